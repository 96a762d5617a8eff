/*
 * Checks how a game folder is judged: how DATA.INI becomes an ordered list of archives, how that
 * file is read from disk, and which verdict check_client forms from the executable, the setup
 * program and the archives. The parser's test works on text alone, while the others build small
 * folders, with sparse files where size matters. Status texts, issues and log messages are
 * compared word for word, so a changed message fails here.
 */
#include "core/json/record_json.h"
#include "core/services/client_checker.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "support/fifo_guard.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

using test::TempDir;

// The log target by which captured messages are filtered; records under other targets do not enter
// the comparisons.
constexpr std::string_view checker = "zelk_core::client_checker";
// SHA-256 of 1 MiB of zero bytes.
constexpr std::string_view one_mib_of_zeros = "30e14955ebf1352266dc2ff8067e68104607e750abb9d3b36582b8af909fcb58";

// The size stat gives a folder.
std::uint64_t queried_folder_size(const std::filesystem::path& path) {
    // The word struct is needed because stat is also the name of the function. A failed call
    // yields 0, which a caller waiting for a minimum size takes as not yet reached.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// A sparse file of that many zero bytes.
void make_file(const std::filesystem::path& path, std::uint64_t size) {
    // resize_file needs an existing file, so an empty one is written first. Growing it fills it
    // with zeros, which makes the digest of a 1 MiB file known in advance.
    test::write_file(path, "");
    std::filesystem::resize_file(path, size);
}

// The rows show where the section begins and ends. Its name is matched without regard to case or
// surrounding spaces, so [ data ] and [DATA] both open it and the entries of both are collected,
// while [Data2] or an empty [] closes it. Entries before the first such header are ignored, and a
// last line without a line break still counts.
TEST(DataIniMounts, ParsesTheDataSectionByItsRules) {
    struct Case {
        const char* text;
        // In ascending order of number, with equal numbers in the order of the text: 1=second.grf,
        // 1=third.grf, 0=first.grf gives first, second, third.
        std::vector<DataIniMount> expected;
    };
    // A key has to fit 32 unsigned bits: 4294967295 is kept and 4294967296 dropped. +3 reads as 3,
    // but -1, x and a lone + are no numbers. The value starts after the first equals sign and is
    // trimmed, Unicode spaces included, so " 0 = a=b.grf ;x " gives the name "a=b.grf ;x" with its
    // tail kept. An empty value drops the entry, and lines starting with # or ; yield nothing.
    const Case cases[] = {
        {"[Data]\n2=b.grf\n0=a.grf\n1=\n", {{0, "a.grf"}, {2, "b.grf"}}},
        {"[Data]\n+3=plus.grf\n-1=minus.grf\nx=letter.grf\n4294967296=over.grf\n4294967295=max.grf\n+=sign.grf\n",
         {{3, "plus.grf"}, {4294967295u, "max.grf"}}},
        {"0=before.grf\n[ data ]\n1=a.grf\n[Data2]\n2=b.grf\n[DATA]\n3=c.grf\n", {{1, "a.grf"}, {3, "c.grf"}}},
        // A header followed by a comment is no header: it neither opens nor closes the section.
        {"[Data] ; mounts\n0=a.grf\n", {}},
        {"[Data]\n[Other] ; x\n0=a.grf\n", {{0, "a.grf"}}},
        {"[Data]\r\n 0 = a=b.grf ;x \r\n# 1=c.grf\n;2=d.grf\nnoequals\n", {{0, "a=b.grf ;x"}}},
        {"[Data]\n1=second.grf\n1=third.grf\n0=first.grf", {{0, "first.grf"}, {1, "second.grf"}, {1, "third.grf"}}},
        {"[Data]\n0=a.grf\u00a0\n\u30001=b.grf\n", {{0, "a.grf"}, {1, "b.grf"}}},
        {"[Data]\n1=rdata.grf\n[]\n2=no.grf\n", {{1, "rdata.grf"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_data_ini_mounts(c.text), c.expected) << c.text;
}

TEST(DataIniMounts, ReadsTheFileAsWindows1252AndNamesItsSource) {
    TempDir game;
    log::Capture capture;
    EXPECT_EQ(read_data_ini_mounts(game.path()).grf_source, "no DATA.INI");

    // A folder of that name counts as no file at all.
    std::filesystem::create_directory(game / "DATA.INI");
    EXPECT_EQ(read_data_ini_mounts(game.path()).grf_source, "no DATA.INI");
    std::filesystem::remove(game / "DATA.INI");

    // The entry stands outside [Data], so the file is read but mounts nothing. The source text
    // tells this apart from a missing file, and nothing is logged.
    test::write_file(game / "DATA.INI", "[Setting]\n0=a.grf\n");
    EXPECT_EQ(read_data_ini_mounts(game.path()).grf_source, "DATA.INI (no [Data] entries)");
    EXPECT_TRUE(capture.records().empty());

    // The bytes e9 and e0 are é and à in Windows-1252 and have to come out as UTF-8. The trailing
    // a0 is a no-break space there and is trimmed from the name. Entry 0 comes first although it
    // stands second in the file.
    test::write_file(game / "DATA.INI", "[Data]\r\n1=b.grf\r\n0=d\xe9j\xe0.grf\xa0\r\n");
    DataIniMounts mounts = read_data_ini_mounts(game.path());
    EXPECT_EQ(mounts.grf_source, "DATA.INI");
    EXPECT_EQ(mounts.names, (std::vector<std::string>{"d\u00e9j\u00e0.grf", "b.grf"}));
    EXPECT_EQ(capture.messages(log::Level::Info, checker),
              std::vector<std::string>{"DATA.INI mounts 2 GRF(s): d\u00e9j\u00e0.grf, b.grf"});
}

TEST(DataIniMounts, ADataIniThatIsNoFileOrLargerThanAnyCountsAsAbsentWithoutWaiting) {
    TempDir game;
    log::Capture capture;
    // /dev/zero has no end, so reading it through without a limit would never finish.
    std::filesystem::create_symlink("/dev/zero", game / "DATA.INI");
    EXPECT_EQ(read_data_ini_mounts(game.path()).grf_source, "no DATA.INI");
    std::filesystem::remove(game / "DATA.INI");
    // The 15 bytes of text before the filler put the file just over 1 MiB. Cut to exactly 1024 *
    // 1024 bytes below, it is accepted with its entry intact, so the limit itself is still
    // allowed.
    test::write_file(game / "DATA.INI", "[Data]\n0=a.grf\n" + std::string(1024 * 1024, ';'));
    EXPECT_EQ(read_data_ini_mounts(game.path()).grf_source, "no DATA.INI");
    std::filesystem::resize_file(game / "DATA.INI", 1024 * 1024);
    EXPECT_EQ(read_data_ini_mounts(game.path()).grf_source, "DATA.INI");
    std::filesystem::remove(game / "DATA.INI");
    // A plain open of a fifo for reading blocks until a writer appears. The guard tells whether
    // the check got stuck that way.
    test::FifoGuard fifo(game / "DATA.INI");
    ASSERT_TRUE(fifo.made());
    EXPECT_EQ(read_data_ini_mounts(game.path()).grf_source, "no DATA.INI");
    EXPECT_FALSE(fifo.released()) << "the check waited on the fifo";
}

// Gives each test an empty game folder and captures the log from the start, so a test that
// compares messages after a second check has to clear the capture in between.
class ClientCheckTest : public ::testing::Test {
protected:
    TempDir game;
    log::Capture capture;

    // Names the files the check looks for, so the tests do not depend on the defaults. None of
    // them is created here.
    Config config() {
        Config c = default_config();
        c.app.game_directory = game.path().string();
        c.app.client_exe = "Ragnarok.exe";
        c.app.setup_exe = "setup.exe";
        c.patcher.target_grf = "data.grf";
        return c;
    }

    // A failure is reported here and replaced by an empty status, so the test goes on to its own
    // comparisons without touching a missing value.
    ClientStatus check(const Config& c) {
        auto status = check_client(c);
        EXPECT_TRUE(status) << status.error().to_string();
        return status.value_or(ClientStatus{});
    }

    std::vector<std::string> warnings() const { return capture.messages(log::Level::Warn, checker); }
    std::vector<std::string> infos() const { return capture.messages(log::Level::Info, checker); }
};

TEST_F(ClientCheckTest, WithoutAGameDirectoryFailsBeforeReadingOrLogging) {
    Config c = config();
    // Leaves the directory unset, which is a configuration error and not the same as a folder
    // without files.
    c.app.game_directory.reset();
    auto status = check_client(c);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().to_string(), "Invalid configuration: Game directory not set");
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(ClientCheckTest, JudgesTheExecutableBySizeAndHashesOnlyFromOneMebibyte) {
    struct Case {
        // No value means that no file is made, as distinct from a file of 0 bytes.
        std::optional<std::uint64_t> size;
        std::string status;
        std::optional<std::string> digest;
    };
    // The boundary is 1048576 bytes: one byte less is still called a possible stub and gets no
    // digest, while the exact size is OK and hashed.
    const Case cases[] = {
        {std::nullopt, "Missing", std::nullopt},
        {0, "Empty (0 bytes)", std::nullopt},
        {1, "Suspicious size (1 bytes) \u2014 possible stub", std::nullopt},
        {1048575, "Suspicious size (1048575 bytes) \u2014 possible stub", std::nullopt},
        {1048576, "OK", std::string(one_mib_of_zeros)},
    };
    // Everything else in order, and one critical file missing: the summary still repeats a
    // status that is not "OK".
    test::write_file(game / "DATA.INI", "[Data]\n0=data.grf\n1=gone.grf\n");
    make_file(game / "data.grf", 10);
    make_file(game / "setup.exe", 10);
    for (const Case& c : cases) {
        // Starts each case without the file left by the one before; removing an absent file is no
        // error.
        std::filesystem::remove(game / "Ragnarok.exe");
        if (c.size) make_file(game / "Ragnarok.exe", *c.size);
        ClientStatus status = check(config());
        EXPECT_EQ(status.client_exe_status, c.status);
        EXPECT_EQ(status.server_status, c.status == "OK" ? "1 file(s) missing" : c.status);
        EXPECT_EQ(status.client_exe_size, c.size);
        EXPECT_EQ(status.client_exe_sha256, c.digest);
        // The three names checked are setup.exe, data.grf and gone.grf, of which gone.grf is
        // missing. The executable is judged apart, so both counts stay the same even when it is
        // absent.
        EXPECT_EQ(status.missing_files, 1u);
        EXPECT_EQ(status.files_checked, 3u);
    }
}

TEST_F(ClientCheckTest, AnExecutableThatCannotBeReadIsReportedWithTheSystemsError) {
    // A folder answers stat with its own size and fails at the first read. Long names let
    // it pass 1 MiB after a few thousand entries on most file systems.
    const std::filesystem::path exe = game / "Ragnarok.exe";
    std::filesystem::create_directory(exe);
    std::uint64_t size = 0;
    // The size is asked for only at every 256th entry to save system calls. The limit of 100,000
    // ends the loop on file systems whose folders do not grow with their entries.
    for (int i = 0; i < 100'000 && size < 1048576; ++i) {
        test::write_file(exe / fmt::format("{:0>200}", i), "");
        if (i % 256 == 0) size = queried_folder_size(exe);
    }
    if (size < 1048576) GTEST_SKIP() << "this file system keeps folders below 1 MiB";
    ClientStatus status = check(config());
    // The folder passes the size test, so the error arises while hashing. The size is still
    // reported, but there is no digest.
    EXPECT_EQ(status.client_exe_status, "Unreadable: Is a directory (os error 21)");
    EXPECT_EQ(status.server_status, status.client_exe_status);
    EXPECT_EQ(status.client_exe_size, queried_folder_size(exe));
    EXPECT_EQ(status.client_exe_sha256, std::nullopt);
    // The order matters too: the executable comes first, then the mounts, then the critical files.
    // The absent data.grf gives no warning because nothing mounts it.
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              fmt::format("Failed to hash {}: Is a directory (os error 21)", exe.string()),
                              "No GRF mounts found in DATA.INI; falling back to the configured target GRF",
                              "Missing critical file: setup.exe"}));
}

TEST_F(ClientCheckTest, WithoutDataIniFallsBackToTheTargetArchive) {
    make_file(game / "Ragnarok.exe", 1048576);
    make_file(game / "setup.exe", 5);
    make_file(game / "data.grf", 5);
    ClientStatus status = check(config());
    EXPECT_EQ(status.grf_source, "no DATA.INI");
    // Counts setup.exe and the target archive, which is checked although nothing mounts it.
    EXPECT_EQ(status.files_checked, 2u);
    EXPECT_EQ(status.missing_files + status.corrupted_files, 0u);
    // An issue can be a mere remark: with nothing missing or corrupted, the summary below stays
    // "OK".
    EXPECT_EQ(status.issues, std::vector<std::string>{
                                 "data.grf \u2014 present but not mounted by DATA.INI; the client will not read it"});
    EXPECT_EQ(status.server_status, "OK");
    EXPECT_EQ(warnings(),
              std::vector<std::string>{"No GRF mounts found in DATA.INI; falling back to the configured target GRF"});

    // An unmounted target that is absent is expected before the first patch: no count, no message.
    std::filesystem::remove(game / "data.grf");
    // Without this the warning of the first check would be counted again below.
    capture.clear();
    status = check(config());
    EXPECT_EQ(status.issues,
              std::vector<std::string>{"data.grf \u2014 not created yet (first patch will create it)"});
    EXPECT_EQ(status.server_status, "OK");
    EXPECT_EQ(warnings().size(), 1u);
    EXPECT_TRUE(infos().empty());
}

TEST_F(ClientCheckTest, AMountedTargetThatIsAbsentIsNoFault) {
    make_file(game / "Ragnarok.exe", 1048576);
    make_file(game / "setup.exe", 5);
    make_file(game / "rdata.grf", 5);
    // The configuration spells the target data.grf. The names are matched without regard to case,
    // and the messages use the spelling of DATA.INI.
    test::write_file(game / "DATA.INI", "[Data]\n0=Data.grf\n1=rdata.grf\n");
    ClientStatus status = check(config());
    // The absent target counts as checked but not as missing, since the first patch creates it.
    EXPECT_EQ(status.files_checked, 3u);
    EXPECT_EQ(status.missing_files, 0u);
    EXPECT_EQ(status.issues,
              std::vector<std::string>{"Data.grf \u2014 not created yet (first patch will create it)"});
    EXPECT_EQ(status.server_status, "OK");
    EXPECT_EQ(infos(), (std::vector<std::string>{"DATA.INI mounts 2 GRF(s): Data.grf, rdata.grf",
                                                 "Patch target Data.grf not present yet \u2014 the first patch creates it"}));
    EXPECT_TRUE(warnings().empty());
}

TEST_F(ClientCheckTest, AnEmptyTargetIsCorruptedWhetherMountedOrNot) {
    make_file(game / "Ragnarok.exe", 1048576);
    make_file(game / "setup.exe", 5);
    make_file(game / "data.grf", 0);
    // The second text mounts another existing file, so data.grf is left out while DATA.INI still
    // has an entry.
    for (const char* data_ini : {"[Data]\n0=data.grf\n", "[Data]\n0=setup.exe\n"}) {
        test::write_file(game / "DATA.INI", data_ini);
        ClientStatus status = check(config());
        EXPECT_EQ(status.corrupted_files, 1u) << data_ini;
        EXPECT_EQ(status.server_status, "1 file(s) corrupted") << data_ini;
        // Being empty outweighs being unmounted: there is a single issue, with no remark about the
        // mount.
        EXPECT_EQ(status.issues, std::vector<std::string>{"data.grf \u2014 empty (0 bytes)"}) << data_ini;
    }
}

TEST_F(ClientCheckTest, CountsEachCriticalNameOnceAndNamesOnlyTheCorruptedCount) {
    make_file(game / "Ragnarok.exe", 1048576);
    make_file(game / "a.grf", 0);
    make_file(game / "data.grf", 7);
    // The setup program is missing, a.grf is mounted twice in two spellings.
    test::write_file(game / "DATA.INI", "[Data]\n0=a.grf\n1=A.GRF\n2=SETUP.EXE\n");
    ClientStatus status = check(config());
    // Names are compared without regard to case: setup.exe with SETUP.EXE is one, a.grf with A.GRF
    // is another, and the unmounted data.grf is the third.
    EXPECT_EQ(status.files_checked, 3u);
    EXPECT_EQ(status.missing_files, 1u);
    EXPECT_EQ(status.corrupted_files, 1u);
    // One file is missing and one is corrupted, but the summary names the corrupted one alone. The
    // missing file shows in its count and in the issues.
    EXPECT_EQ(status.server_status, "1 file(s) corrupted");
    EXPECT_EQ(status.issues, (std::vector<std::string>{
                                 "setup.exe \u2014 missing", "a.grf \u2014 empty (0 bytes)",
                                 "data.grf \u2014 present but not mounted by DATA.INI; the client will not read it"}));
    // The log lists the mounts as read, before repeated names are merged, while the issues use the
    // first spelling met.
    EXPECT_EQ(infos(), std::vector<std::string>{"DATA.INI mounts 3 GRF(s): a.grf, A.GRF, SETUP.EXE"});
    EXPECT_EQ(warnings(), (std::vector<std::string>{"Missing critical file: setup.exe", "Critical file is empty: a.grf"}));
}

TEST_F(ClientCheckTest, JsonFormHasItsNineKeysInOrderWithNulls) {
    ClientStatus missing = check(config());
    // ordered_json keeps the order in which keys were added; the plain json type would sort them
    // and hide a wrong order.
    nlohmann::ordered_json form = core::record_json(missing);
    std::vector<std::string> keys;
    for (const auto& item : form.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"client_exe_status", "server_status", "files_checked", "corrupted_files",
                                              "missing_files", "issues", "grf_source", "client_exe_sha256",
                                              "client_exe_size"}));
    EXPECT_EQ(form["client_exe_status"], "Missing");
    // A value that is not set is written as null and not left out, so the keys are the same for a
    // missing executable.
    EXPECT_TRUE(form["client_exe_sha256"].is_null());
    EXPECT_TRUE(form["client_exe_size"].is_null());
    // The one missing file is setup.exe: the executable has a status of its own, and an absent
    // target that is not mounted is not counted.
    EXPECT_EQ(form["missing_files"], 1);

    make_file(game / "Ragnarok.exe", 1048576);
    form = core::record_json(check(config()));
    EXPECT_EQ(form["client_exe_sha256"], one_mib_of_zeros);
    EXPECT_EQ(form["client_exe_size"], 1048576);
}

}  // namespace
}  // namespace zelk::core
