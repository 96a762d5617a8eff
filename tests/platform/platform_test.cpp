/*
 * Checks how the platform code finds the code page, the program's own path and the folder for
 * temporary files. The code page and the program path can be overridden for tests; these overrides
 * and TMPDIR last beyond a single call, so each test puts back what it changed.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/core_error.h"
#include "platform/code_page.h"
#include "platform/exe_path.h"
#include "platform/temp_dir.h"

namespace zelk::platform {
namespace {

TEST(CodePageTest, CharsetsMapToTheirCodePages) {
    struct Case {
        const char* charset;
        unsigned code_page;
    };
    // Both spellings of a name must give the same page, and the charsets here that are not East
    // Asian all give 1252.
    const Case cases[] = {
        {"EUC-KR", 949}, {"SHIFT_JIS", 932}, {"Shift_JIS", 932}, {"GBK", 936},          {"GB2312", 936},
        {"GB18030", 936}, {"BIG5", 950},     {"Big5", 950},      {"UTF-8", 1252},       {"ANSI_X3.4-1968", 1252},
        {"ISO-8859-1", 1252},
    };
    for (const Case& c : cases) EXPECT_EQ(code_page_for_charset(c.charset), c.code_page) << c.charset;
}

TEST(CodePageTest, TestsCanInjectTheCodePage) {
    set_code_page_for_testing(949);
    EXPECT_EQ(system_code_page(), 949u);
    set_code_page_for_testing(std::nullopt);
}

TEST(ExePathTest, RealPathAndInjectedParentless) {
    auto real = exe_path();
    ASSERT_TRUE(real);
    EXPECT_TRUE(real->is_absolute());
    auto folder = exe_dir();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, real->parent_path());

    // A bare file name has an empty parent path, which is what makes exe_dir() fail.
    set_exe_path_for_testing(std::filesystem::path("patcher.exe"));
    // Core callers see the failure as their own error type.
    const core::CoreResult<std::filesystem::path> missing = exe_dir();
    // The override is lifted before the assertions, so a failure here cannot leave it set for
    // later tests.
    set_exe_path_for_testing(std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), core::CoreError::Kind::Io);
    EXPECT_EQ(missing.error().io()->kind(), IoError::Kind::NotFound);
    EXPECT_EQ(missing.error().to_string(), "IO error: Failed to get executable directory");
}

TEST(TempDirTest, FollowsTmpdirElseAFolderOfTheUsersOwnUnderTmp) {
    const char* saved = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer that getenv gave.
    std::string saved_value = saved ? saved : "";
    setenv("TMPDIR", "/var/tmp/x", 1);
    EXPECT_EQ(*temp_dir(), "/var/tmp/x");
    // An empty TMPDIR counts as none, so the fallback folder is chosen.
    setenv("TMPDIR", "", 1);
    auto own = temp_dir();
    if (saved) setenv("TMPDIR", saved_value.c_str(), 1); else unsetenv("TMPDIR");
    ASSERT_TRUE(own) << own.error().to_string();
    EXPECT_EQ(*own, std::filesystem::path("/tmp") / ("zelk-" + std::to_string(::geteuid())));
    struct stat info {};
    // lstat does not follow a link, so a link to a folder would fail the check for a folder.
    ASSERT_EQ(::lstat(own->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
}

}  // namespace
}  // namespace zelk::platform
