// Who may open a work file on Windows: its owner only while it is written (the counterpart
// of the 0600 a Linux work file has), the folder's rules once it is finished.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/work_file.h"
#include "support/temp_dir.h"

namespace zelk::platform {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Gives the SID in its S-1-... string form, the form the test's expected trustees are written in.
// A failed conversion gives "?", which matches none of them.
std::wstring sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) return L"?";
    // Copied first, because the API allocated the text and the caller has to release it with
    // LocalFree.
    std::wstring result = text;
    ::LocalFree(text);
    return result;
}

std::wstring current_user() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return L"?";
    DWORD length = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &length);
    // The call above is given no buffer, so it only reports the length needed; the second call
    // fills a buffer of that size.
    std::vector<std::uint8_t> user(length);
    const bool got = ::GetTokenInformation(token, TokenUser, user.data(), length, &length);
    ::CloseHandle(token);
    return got ? sid_text(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) : L"?";
}

// A DACL's entries as (type, trustee, rights), as the system reports them for the file.
using Rule = std::tuple<int, std::wstring, ACCESS_MASK>;

// The DACL pointer refers into the descriptor, so the entries are read before the descriptor is
// freed. Being a set, the result ignores entry order and repeats.
std::set<Rule> rules_of(const fs::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::set<Rule> rules;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor) != ERROR_SUCCESS) {
        ADD_FAILURE() << "no security information for " << path;
        return rules;
    }
    // A null DACL leaves the set empty, just as a DACL without entries does.
    for (DWORD index = 0; dacl != nullptr && index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (!::GetAce(dacl, index, &entry)) continue;
        const auto* header = static_cast<ACE_HEADER*>(entry);
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            // Allowed and denied entries share one layout, so a single cast serves both. The
            // inheritance flags are left out, so an inherited rule equals an explicit one with the
            // same type, trustee and rights.
            rules.emplace(header->AceType, sid_text(&allowed->SidStart), allowed->Mask);
        } else {
            // An entry of another type is kept with an empty trustee, so it still counts as a rule
            // outside the owner's set.
            rules.emplace(header->AceType, L"", 0);
        }
    }
    ::LocalFree(descriptor);
    return rules;
}

TEST(Win32WorkFile, IsItsOwnersOnlyWhileWrittenThenTakesTheFoldersRules) {
    TempDir dir;
    // A folder whose files everybody may read, so that a file made the plain way there has a
    // rule for somebody other than its owner.
    const fs::path folder = dir / "shared";
    fs::create_directory(folder);
    const std::wstring user = current_user();
    // P shuts out rules from the parent folder, and OICI passes each entry on to files and folders
    // made inside. The user and SYSTEM get full access (FA), Everyone (WD) gets read (FR).
    const std::wstring folder_rules = L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)(A;OICI;FR;;;WD)";
    PSECURITY_DESCRIPTOR shared = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(folder_rules.c_str(), SDDL_REVISION_1, &shared,
                                                                       nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL shared_dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(shared, &present, &shared_dacl, &defaulted));
    ASSERT_EQ(::SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, shared_dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    ::LocalFree(shared);

    // Written only after the folder has its DACL, since a file takes its inherited rules when it
    // is created.
    test::write_file(folder / "plain.txt", "made the plain way");
    const std::set<Rule> plain = rules_of(folder / "plain.txt");
    const std::set<std::wstring> owner_only = {user, L"S-1-5-18" /* SYSTEM */, L"S-1-5-32-544" /* Administrators */};
    bool plain_has_another = false;
    // The Everyone entry reads back as S-1-1-0, which is not in owner_only, so it sets the flag.
    for (const auto& [type, trustee, rights] : plain) plain_has_another |= owner_only.count(trustee) == 0;
    EXPECT_TRUE(plain_has_another) << "a plain file in the folder is open to others";

    const fs::path target = folder / "config.yml";
    auto work = WorkFile::create(target);
    ASSERT_TRUE(work) << work.error().to_string();
    ASSERT_TRUE(work->append(test::bytes_of("app: {}\n")));
    // Read before commit, while the data is still in the work file.
    const std::set<Rule> written = rules_of(work->path());
    bool user_allowed = false;
    for (const auto& [type, trustee, rights] : written) {
        EXPECT_EQ(type, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(owner_only.count(trustee), 1u) << "a rule for another trustee while it is written";
        user_allowed |= trustee == user && rights == FILE_ALL_ACCESS;
    }
    // The loop passes trivially on an empty set; this check makes the user's full-access entry a
    // requirement.
    EXPECT_TRUE(user_allowed) << "its owner may use it";

    ASSERT_TRUE(work->commit());
    EXPECT_EQ(rules_of(target), plain) << "the finished file has the folder's rules, as a plain one";
}

}  // namespace
}  // namespace zelk::platform
