#include "core/services/self_update/release_update.h"

#include <csignal>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "core/services/self_update/release_install.h"
#include "platform/exe_path.h"
#include "support/fake_releases.h"
#include "support/release_assets.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/version_probes.h"

namespace zelk::core {
namespace {

namespace fs = std::filesystem;
using test::FakeAsset;

constexpr std::string_view linux_target = "x86_64-unknown-linux-gnu";

std::string run_program(const fs::path& program) {
    auto result = test::run_process(program, {});
    EXPECT_EQ(result.status, 0) << program;
    return result.standard_output;
}

std::vector<std::string> folder_listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A copy of a program with one header byte changed.
std::vector<std::uint8_t> with_byte(std::vector<std::uint8_t> bytes, std::size_t offset, std::uint8_t value) {
    bytes.at(offset) = value;
    return bytes;
}

class ReleaseUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(test::old_version_probe(), program);
        old_bytes = test::read_file(program);
        new_bytes = test::read_file(test::new_version_probe());
    }

    CoreResult<UpdateOutcome> update(std::string answer = "") {
        input.clear();
        input.str(answer);
        const ReleaseEnvironment environment{server.url(), std::string(linux_target), program, &input, output};
        return run_release_update(*client, environment, ReleaseSource{"acme", "zelk", "zelk-patcher", "1.0.1"});
    }

    // The program is the old one, untouched and runnable, and the updater left nothing behind
    // but the lock file it held (none where only the replacement ran).
    void expect_untouched(const std::vector<std::string>& listing = {update_lock_name, "zelk-patcher"}) {
        EXPECT_EQ(test::read_file(program), old_bytes);
        EXPECT_EQ(folder_listing(folder.path()), listing);
        EXPECT_EQ(run_program(program), "1.0.1\n");
    }

    std::string asset_name(std::string_view ending) const {
        return "zelk-patcher-" + std::string(linux_target) + std::string(ending);
    }

    test::TempDir folder;
    fs::path program = folder / "zelk-patcher";
    std::vector<std::uint8_t> old_bytes;
    std::vector<std::uint8_t> new_bytes;
    test::FakeReleases server;
    std::shared_ptr<HttpClient> client = *HttpClient::create(update_client_options());
    std::istringstream input;
    std::ostringstream output;
};

TEST_F(ReleaseUpdateTest, EveryPackingPutsTheNewProgramInPlace) {
    test::TempDir outside;
    const fs::path absolute_entry = outside / "absolute-evil";
    struct Case {
        std::string ending;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        // Entries with paths of their own come first: they must never be written anywhere.
        {".zip", test::zip_archive({{"../evil", {'x'}}, {absolute_entry.string(), {'x'}}, {"README.md", {'r'}},
                                    {"zelk-patcher", new_bytes}})},
        {".tar.gz", test::tar_gz_archive({{"../evil", {'x'}}, {"./zelk-patcher", new_bytes}})},
        {".tgz", test::tar_gz_archive({{"bin/zelk-patcher", {'x'}}, {"zelk-patcher", new_bytes}})},
        {".gz", test::gzip_file(new_bytes)},
        {"", new_bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        fs::remove(program);
        fs::remove(folder / "zelk-patcher.old");
        fs::copy_file(test::old_version_probe(), program);
        // An asset for another system comes first and must be passed over.
        server.set_release("v1.2.0", {FakeAsset{"zelk-patcher-x86_64-pc-windows-msvc.zip", {'M', 'Z'}, {}},
                                      FakeAsset{asset_name(c.ending), c.bytes, {}}});

        auto outcome = update();
        ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
        EXPECT_EQ(outcome->to_string(), "Updated(\"1.2.0\")");
        EXPECT_EQ(test::read_file(program), new_bytes);
        EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms(0755));
        EXPECT_EQ(test::read_file(folder / "zelk-patcher.old"), old_bytes);
        EXPECT_EQ(folder_listing(folder.path()),
                  (std::vector<std::string>{update_lock_name, "zelk-patcher", "zelk-patcher.old"}));
        EXPECT_EQ(run_program(program), "1.2.0\n");
        EXPECT_FALSE(fs::exists(folder.path().parent_path() / "evil"));
        EXPECT_FALSE(fs::exists(absolute_entry));
    }
    // The API refuses requests without a User-Agent; ours names the program.
    EXPECT_TRUE(server.release_user_agent().starts_with("zelk-patcher-updater/")) << server.release_user_agent();
}

TEST_F(ReleaseUpdateTest, ALatestReleaseThatIsNotNewerChangesNothing) {
    for (std::string tag : {"v1.0.1", "1.0.1-beta", "v1.0.0"}) {
        server.set_release(tag, {FakeAsset{asset_name(".zip"), test::zip_archive({{"zelk-patcher", new_bytes}}), {}}});
        auto outcome = update();
        ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
        EXPECT_EQ(*outcome, (UpdateOutcome{UpdateOutcome::Kind::UpToDate, "1.0.1"})) << tag;
    }
    EXPECT_EQ(server.blob_requests(), 0);
    expect_untouched();
}

TEST_F(ReleaseUpdateTest, RefusalsLeaveTheOldProgramAndNoFiles) {
    const auto zip = [](std::vector<std::uint8_t> bytes) { return test::zip_archive({{"zelk-patcher", std::move(bytes)}}); };
    const auto good_zip = zip(new_bytes);
    struct Case {
        std::string name;
        std::vector<FakeAsset> assets;
        std::string answer;
        std::string error_part;
    };
    const Case cases[] = {
        {"no asset for the target", {FakeAsset{"zelk-patcher-x86_64-pc-windows-msvc.zip", good_zip, {}}}, "",
         "has no asset for x86_64-unknown-linux-gnu"},
        {"no executable in the archive",
         {FakeAsset{asset_name(".zip"), test::zip_archive({{"../zelk-patcher", new_bytes}, {"zelk", new_bytes}}), {}}},
         "", "No executable named zelk-patcher"},
        {"short download", {FakeAsset{asset_name(".zip"), good_zip, good_zip.size() + 1}}, "", "the release lists"},
        {"long download", {FakeAsset{asset_name(".zip"), good_zip, good_zip.size() - 1}}, "", "longer than the"},
        {"not a program of this system", {FakeAsset{asset_name(".zip"), zip(test::bytes_of("MZ\x90")), {}}}, "",
         "is not a program of this system"},
        {"a script", {FakeAsset{asset_name(""), test::bytes_of("#!/bin/sh\necho 6.6.6\n"), {}}}, "",
         "is not a program of this system"},
        // The new program's own header, cut or changed where a loader would refuse it.
        {"the ELF magic alone", {FakeAsset{asset_name(""), test::bytes_of("\x7f" "ELF"), {}}}, "",
         "is not a program of this system"},
        {"the ELF header alone",
         {FakeAsset{asset_name(""), std::vector<std::uint8_t>(new_bytes.begin(), new_bytes.begin() + 64), {}}}, "",
         "is not a program of this system"},
        {"32-bit class", {FakeAsset{asset_name(""), with_byte(new_bytes, 4, 1), {}}}, "", "is not a program of this system"},
        {"big-endian", {FakeAsset{asset_name(""), with_byte(new_bytes, 5, 2), {}}}, "", "is not a program of this system"},
        {"a relocatable object", {FakeAsset{asset_name(""), with_byte(new_bytes, 16, 1), {}}}, "",
         "is not a program of this system"},
        {"another machine (AArch64)", {FakeAsset{asset_name(".zip"), zip(with_byte(new_bytes, 18, 183)), {}}}, "",
         "is not a program of this system"},
        {"unpacks past 256 MiB",
         {FakeAsset{asset_name(".gz"), test::gzip_zero_filled(new_bytes, max_program_size + 1), {}}}, "",
         "is larger than 256 MiB"},
        {"empty", {FakeAsset{asset_name(".tar.gz"), test::tar_gz_archive({{"zelk-patcher", {}}}), {}}}, "", "is empty"},
        {"broken archive", {FakeAsset{asset_name(".zip"), std::vector<std::uint8_t>(good_zip.begin(), good_zip.begin() + 40), {}}},
         "", "release archive"},
        {"answered no", {FakeAsset{asset_name(".zip"), good_zip, {}}}, "n\n", "Update aborted"},
        {"answered yes in full", {FakeAsset{asset_name(".zip"), good_zip, {}}}, "yes\n", "Update aborted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_release("v1.2.0", c.assets);
        auto outcome = update(c.answer);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_NE(outcome.error().text().find(c.error_part), std::string::npos) << outcome.error().text();
        expect_untouched();
    }
}

TEST_F(ReleaseUpdateTest, AProgramOfExactlyTheLargestSizeIsTaken) {
    test::TempDir work;
    const fs::path asset = work / "asset.gz";
    // The program is unpacked into a work file beside the program it is to replace.
    const fs::path destination = work / "zelk-patcher";
    for (const auto& [total, taken] : {std::pair{max_program_size, true}, std::pair{max_program_size + 1, false}}) {
        SCOPED_TRACE(total);
        test::write_file(asset, test::gzip_zero_filled(new_bytes, total));
        auto extracted = extract_executable(asset, AssetPacking::Gzip, "zelk-patcher", destination);
        ASSERT_EQ(extracted.has_value(), taken) << (extracted ? "" : extracted.error().text());
        EXPECT_EQ(test::work_files_of(destination).size(), taken ? 1u : 0u) << "a refused program is removed";
        if (taken) {
            EXPECT_EQ(fs::file_size(extracted->path()), total);
        }
    }
}

TEST_F(ReleaseUpdateTest, ServerTextReachesTheTerminalWithItsControlCharactersEscaped) {
    // A tag that is a version once its white space is trimmed, and an asset name that moves
    // the cursor and starts a line of its own.
    const std::string asset = asset_name("") + "\x1b[2K\rUpdate aborted\n";
    server.set_release("\r\nv1.2.0\r\n", {FakeAsset{asset, new_bytes, {}}});
    auto outcome = update();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
    const std::string text = output.str();
    EXPECT_NE(text.find("latest release \\r\\nv1.2.0\\r\\n\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Downloading " + asset_name("") + "\\x1b[2K\\rUpdate aborted\\n\n"), std::string::npos) << text;
    for (char c : text) EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)) << text;

    // A tag that is no version fails with the tag quoted, escaped too.
    output.str("");
    server.set_release("\x1b]0;owned\x07v9", {FakeAsset{asset_name(""), new_bytes, {}}});
    auto refused = update();
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().text().starts_with("Version '\\x1b]0;owned\\x07v9' is not valid semver: ")) << refused.error().text();
    for (char c : refused.error().text()) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) << refused.error().text();
}

TEST_F(ReleaseUpdateTest, RepositoryNamesCannotReshapeTheRequest) {
    for (std::string owner : {"", "..", "acme/zelk/releases/latest#", "acme?x=1", "ac me"}) {
        const ReleaseEnvironment environment{server.url(), std::string(linux_target), program, &input, output};
        auto outcome = run_release_update(*client, environment, ReleaseSource{owner, "zelk", "zelk-patcher", "1.0.1"});
        ASSERT_FALSE(outcome.has_value()) << owner;
        EXPECT_EQ(outcome.error().text(), "Invalid repository name '" + owner + "'");
    }
    EXPECT_EQ(server.release_requests(), 0);
}

TEST(ReadConfirmationTest, EmptyEndOfInputAndYGoOn) {
    const std::pair<std::string, bool> cases[] = {{"", true},     {"\n", true},   {"y\n", true}, {"Y\n", true},
                                                  {"Y", true},    {"y\r\n", true}, {"n\n", false}, {"N\n", false},
                                                  {" y\n", false}, {"yes\n", false}, {"\ny\n", true}};
    for (const auto& [answer, goes_on] : cases) {
        std::istringstream input(answer);
        EXPECT_EQ(read_confirmation(input), goes_on) << answer;
    }
}

TEST_F(ReleaseUpdateTest, AFailedSwapLeavesTheOldProgramInPlace) {
    auto new_program = platform::WorkFile::create(program);
    ASSERT_TRUE(new_program.has_value());
    ASSERT_TRUE(new_program->append(new_bytes));
    ASSERT_TRUE(new_program->finish(0755));
    int calls = 0;
    // The folder refuses the rename, as a folder that stopped taking new names would.
    platform::ProgramSwapOperations refuse;
    refuse.rename = [&](const fs::path&, const fs::path&) -> tl::expected<void, IoError> {
        ++calls;
        return tl::unexpected(IoError::from_errno(EROFS));
    };
    auto replaced = replace_executable(*new_program, program, refuse);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_NE(replaced.error().text().find("Failed to put the new program in place"), std::string::npos) << replaced.error().text();
    // One rename puts the new program in place; nothing else moves the old one.
    EXPECT_EQ(calls, 1);
    new_program = tl::unexpected(IoError::from_errno(EINVAL));
    expect_untouched({"zelk-patcher"});
}

// A child doing the replacement is killed before each of its file operations in turn, and
// once after the last, with and without hard links: every time a startable program is at
// the program's name, and the next start removes what the child left.
TEST_F(ReleaseUpdateTest, AKillAtAnyStepOfTheReplacementLeavesAProgramAtItsName) {
    platform::set_exe_path_for_testing(program);
    for (const bool links : {true, false}) {
        bool replaced = false;
        for (int stop_at = 1; !replaced && stop_at < 6; ++stop_at) {
            SCOPED_TRACE(testing::Message() << (links ? "with links" : "without links") << ", killed at step " << stop_at);
            fs::remove(program);
            fs::remove(folder / "zelk-patcher.old");
            fs::copy_file(test::old_version_probe(), program);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                int calls = 0;
                const auto step = [&] {
                    if (++calls == stop_at) ::raise(SIGKILL);
                };
                platform::ProgramSwapOperations operations;
                operations.rename = [&](const fs::path& from, const fs::path& to) {
                    step();
                    return platform::rename_path(from, to);
                };
                operations.link = [&](const fs::path& existing, const fs::path& name) -> tl::expected<void, IoError> {
                    step();
                    if (!links) return tl::unexpected(IoError::from_errno(EPERM));
                    return platform::link_path(existing, name);
                };
                auto new_program = platform::WorkFile::create(program);
                if (new_program && new_program->append(new_bytes) && new_program->finish(0755))
                    (void)replace_executable(*new_program, program, operations);
                ::raise(SIGKILL);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status));
            const std::string version = run_program(program);
            EXPECT_TRUE(version == "1.0.1\n" || version == "1.2.0\n") << version;
            replaced = version == "1.2.0\n";
            if (replaced) {
                EXPECT_EQ(run_program(folder / "zelk-patcher.old"), "1.0.1\n");
            }
            app::remove_old_executable();
            EXPECT_EQ(folder_listing(folder.path()), std::vector<std::string>{"zelk-patcher"});
        }
        EXPECT_TRUE(replaced) << "the replacement never completed";
    }
    platform::set_exe_path_for_testing(std::nullopt);
}

TEST_F(ReleaseUpdateTest, LinksPlantedAtTheUpdatersFileNamesAreNeverWrittenThrough) {
    test::TempDir outside;
    const std::vector<std::pair<std::string, fs::path>> planted = {
        {".zelk-patcher.download", outside / "download victim"},
        {".zelk-patcher.new", outside / "new victim"},
        {"zelk-patcher.tmp-Plant3", outside / "leftover victim"},
    };
    for (const auto& [name, victim] : planted) {
        test::write_file(victim, "not the patcher's");
        fs::create_symlink(victim, folder / name);
    }
    server.set_release("v1.2.0", {FakeAsset{asset_name(".zip"), test::zip_archive({{"zelk-patcher", new_bytes}}), {}}});
    auto outcome = update();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(program)));
    EXPECT_EQ(test::read_file(program), new_bytes);
    EXPECT_EQ(run_program(program), "1.2.0\n");
    for (const auto& [name, victim] : planted) EXPECT_EQ(test::read_file(victim), test::bytes_of("not the patcher's")) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "zelk-patcher.tmp-Plant3")));
}

TEST_F(ReleaseUpdateTest, AnOldNameThatCannotBeTakenStopsBeforeTheProgramMoves) {
    // A non-empty folder where "<program>.old" goes: the first rename fails, also for root.
    fs::create_directories(folder / "zelk-patcher.old" / "held");
    server.set_release("v1.2.0", {FakeAsset{asset_name(".zip"), test::zip_archive({{"zelk-patcher", new_bytes}}), {}}});
    auto outcome = update();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_NE(outcome.error().text().find("Failed to move"), std::string::npos) << outcome.error().text();
    fs::remove_all(folder / "zelk-patcher.old");
    expect_untouched();
}

TEST_F(ReleaseUpdateTest, TwoUpdatesAtOnceRunOneAfterTheOther) {
    server.set_release("v1.2.0", {FakeAsset{asset_name(".tar.gz"), test::tar_gz_archive({{"zelk-patcher", new_bytes}}), {}}});
    std::istringstream inputs[2];
    std::ostringstream outputs[2];
    CoreResult<UpdateOutcome> outcomes[2];
    {
        std::vector<std::jthread> threads;
        for (int index = 0; index < 2; ++index) {
            threads.emplace_back([&, index] {
                const ReleaseEnvironment environment{server.url(), std::string(linux_target), program,
                                                     &inputs[index], outputs[index]};
                outcomes[index] = run_release_update(*client, environment, ReleaseSource{"acme", "zelk", "zelk-patcher", "1.0.1"});
            });
        }
    }
    for (const auto& outcome : outcomes) EXPECT_TRUE(outcome.has_value()) << outcome.error().text();
    EXPECT_EQ(test::read_file(program), new_bytes);
    EXPECT_EQ(folder_listing(folder.path()), (std::vector<std::string>{update_lock_name, "zelk-patcher", "zelk-patcher.old"}));
}

// Two programs of one folder updating at once, in two processes: the second fails at once and
// changes nothing, so "<program>.old" keeps the original program for a way back.
TEST_F(ReleaseUpdateTest, ASecondUpdateInAnotherProcessFailsAtOnceAndTheOriginalIsKept) {
    server.set_release("v1.2.0", {FakeAsset{asset_name(".zip"), test::zip_archive({{"zelk-patcher", new_bytes}}), {}}});
    // The first update waits at its download until the second has run.
    server.hold_next_blob();
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        std::istringstream no_answer;
        std::ostringstream quiet;
        auto own_client = HttpClient::create(update_client_options());
        const ReleaseEnvironment environment{server.url(), std::string(linux_target), program, &no_answer, quiet};
        const bool updated =
            own_client &&
            run_release_update(**own_client, environment, ReleaseSource{"acme", "zelk", "zelk-patcher", "1.0.1"});
        ::_exit(updated ? 0 : 1);
    }
    const bool held = server.wait_for_held_blob();
    std::optional<CoreResult<UpdateOutcome>> second;
    if (held)
        second = update();
    else
        ::kill(first, SIGKILL);
    server.release_held_blob();
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    ASSERT_TRUE(held) << "the first update never asked for its download";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first update failed";
    EXPECT_EQ(test::read_file(program), new_bytes);
    EXPECT_EQ(run_program(folder / "zelk-patcher.old"), "1.0.1\n");
    EXPECT_EQ(server.blob_requests(), 1);
    ASSERT_FALSE(second->has_value()) << "the second update ran beside the first";
    EXPECT_EQ(second->error().text(),
              "An update of " + program.string() + " is in progress elsewhere; this one changed nothing");
}

TEST_F(ReleaseUpdateTest, StatusLinesAndTheQuestionGoToTheOutput) {
    server.set_release("v1.2.0", {FakeAsset{asset_name(".zip"), test::zip_archive({{"zelk-patcher", new_bytes}}), {}}});
    ASSERT_TRUE(update("n\n").has_value() == false);
    const std::string text = output.str();
    EXPECT_NE(text.find("Running version 1.0.1, latest release v1.2.0"), std::string::npos) << text;
    EXPECT_NE(text.find("? [Y/n] "), std::string::npos) << text;
    EXPECT_EQ(text.find("Downloading"), std::string::npos) << "nothing is fetched after a no";
    EXPECT_EQ(server.blob_requests(), 0);
}

// A releases API over TLS with a certificate made for the test: asset 0 redirects to the
// plain-http blob of `plain`, asset 1 to a blob on this server; a full address is listed as given.
class TlsReleases {
public:
    TlsReleases(const test::TempDir& folder, const test::FakeReleases& plain, std::vector<std::uint8_t> blob)
        : certificate_(folder / "server.pem"), key_(folder / "server.key") {
        auto made = test::run_process("/usr/bin/openssl",
                                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                       "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                       "subjectAltName=IP:127.0.0.1", "-keyout", key_.string(), "-out",
                                       certificate_.string()});
        if (made.status != 0) throw std::runtime_error("openssl req failed: " + made.standard_error);
        server_ = std::make_unique<httplib::SSLServer>(certificate_.c_str(), key_.c_str());
        server_->Get("/repos/acme/zelk/releases/latest", [this, size = blob.size()](const httplib::Request&, httplib::Response& response) {
            nlohmann::json document{{"tag_name", "v1.2.0"},
                                    {"assets", {{{"name", "zelk-patcher-x86_64-unknown-linux-gnu"}, {"url", asset_.starts_with("http") ? asset_ : url() + "/assets/" + asset_}, {"size", size}}}}};
            response.set_content(document.dump(), "application/json");
        });
        server_->Get("/assets/0", [&plain](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(plain.url() + "/blob/0", 302);
        });
        server_->Get("/assets/1", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(url() + "/blob", 302);
        });
        server_->Get("/blob", [blob = std::move(blob)](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(blob.begin(), blob.end()), "application/octet-stream");
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TlsReleases() {
        server_->stop();
        thread_.join();
    }

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string certificate() const { return certificate_.string(); }
    void use_asset(std::string asset) { asset_ = std::move(asset); }

private:
    fs::path certificate_;
    fs::path key_;
    std::string asset_ = "0";
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
};

TEST_F(ReleaseUpdateTest, OverHttpsTheCertificateIsCheckedAndNoRedirectLeadsToHttp) {
    test::TempDir certificates;
    server.set_release("v1.2.0", {FakeAsset{asset_name(""), new_bytes, {}}});
    TlsReleases tls(certificates, server, new_bytes);
    const auto update_over_tls = [&](std::optional<std::string> trusted) {
        input.clear();
        input.str("");
        HttpClientOptions options = update_client_options();
        options.certificate_authorities = std::move(trusted);
        auto tls_client = HttpClient::create(std::move(options));
        if (!tls_client) return CoreResult<UpdateOutcome>(tl::unexpect, tls_client.error());
        const ReleaseEnvironment environment{tls.url(), std::string(linux_target), program, &input, output};
        return run_release_update(**tls_client, environment, ReleaseSource{"acme", "zelk", "zelk-patcher", "1.0.1"});
    };

    auto untrusted = update_over_tls(std::nullopt);
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_NE(untrusted.error().text().find("Failed to ask for the latest release"), std::string::npos) << untrusted.error().text();
    EXPECT_NE(untrusted.error().text().find("certificate"), std::string::npos) << untrusted.error().text();
    auto downgraded = update_over_tls(tls.certificate());
    ASSERT_FALSE(downgraded.has_value());
    EXPECT_NE(downgraded.error().text().find("Failed to download"), std::string::npos) << downgraded.error().text();
    EXPECT_NE(downgraded.error().text().find("request refused"), std::string::npos) << downgraded.error().text();
    tls.use_asset(server.url() + "/blob/0");
    auto listed_plain = update_over_tls(tls.certificate());
    ASSERT_FALSE(listed_plain.has_value());
    EXPECT_NE(listed_plain.error().text().find("its address is not https"), std::string::npos) << listed_plain.error().text();
    EXPECT_EQ(server.blob_requests(), 0) << "the plain-http address was never asked";
    expect_untouched();

    tls.use_asset("1");
    auto secure = update_over_tls(tls.certificate());
    ASSERT_TRUE(secure.has_value()) << secure.error().text();
    EXPECT_EQ(run_program(program), "1.2.0\n");
}

TEST(ParseReleaseTest, RefusesDocumentsWithoutTheNeededMembers) {
    auto release = parse_release(R"({"tag_name":"v2.0.0","assets":[{"name":"a","url":"https://x/1","size":5,"id":1}]})");
    ASSERT_TRUE(release.has_value()) << release.error().text();
    EXPECT_EQ(release->tag, "v2.0.0");
    EXPECT_EQ(release->assets, (std::vector<ReleaseAsset>{{"a", "https://x/1", 5}}));
    for (std::string document : {R"({"assets":[]})", R"({"tag_name":"v2.0.0"})", R"({"tag_name":2,"assets":[]})",
                                 R"({"tag_name":"v2","assets":[{"name":"a","url":"u","size":-1}]})",
                                 R"({"tag_name":"v2","assets":[{"name":"a","size":1}]})", "[]", "not json"}) {
        EXPECT_FALSE(parse_release(document).has_value()) << document;
    }
}

}  // namespace
}  // namespace zelk::core
