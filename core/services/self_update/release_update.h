#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.h"
#include "core/http/http_client.h"
#include "platform/work_file.h"

namespace zelk::core {

// The public releases API, where production always looks.
inline constexpr std::string_view releases_api = "https://api.github.com";

// The lock file beside the program that an update holds (it stays there, as the game
// folder's lock file does; start-up's clean-up leaves it).
inline constexpr const char* update_lock_name = ".zelk-patcher.update.lock";

// What the self-updater reports when it finishes without an error.
struct UpdateOutcome {
    enum class Kind { Updated, UpToDate };
    Kind kind = Kind::UpToDate;
    std::string version;
    bool operator==(const UpdateOutcome&) const = default;
    // Updated("1.2.0") or UpToDate("1.0.1").
    std::string to_string() const;
};

struct ReleaseAsset {
    std::string name;
    std::string url;
    std::uint64_t size = 0;
    bool operator==(const ReleaseAsset&) const = default;
};

struct Release {
    std::string tag;
    std::vector<ReleaseAsset> assets;
};

// Where one update looks and what it replaces. Production passes the fixed values (the
// public API, the platform's target, the running program, no one to ask, standard output);
// tests pass a loopback server and a program of their own.
struct ReleaseEnvironment {
    std::string api_base;
    std::string target;
    std::filesystem::path executable;
    // Where the answer to the confirmation question comes from; with none, no question is
    // written and the update goes on.
    std::istream* input;
    std::ostream& output;
};

// What to update from: the repository, the program's name in a release, the running version.
struct ReleaseSource {
    std::string owner;
    std::string name;
    std::string bin_name;
    std::string current_version;
};

// The settings of the one client an update uses, from the check to the download: the
// program's User-Agent (the releases API requests send their own), no time limit, only a
// transfer that stalls ends.
HttpClientOptions update_client_options();

// The update of the running program from the releases at `api_base`, with the rest of the
// production environment: the window's, which asks no question.
CoreResult<UpdateOutcome> run_github_update(HttpClient& client, std::string_view api_base, const ReleaseSource& source);

// Takes the latest release; when it is newer than the running version, asks for
// confirmation when there is an input to answer, downloads its asset for the target, takes
// the program out of it and puts it in place of `environment.executable`. Fails with
// UpdateFailed. Status lines and error texts carry the server's text with its control
// characters escaped. One update runs at a time in the process; a second waits for the first.
// Across processes the update holds update_lock_name beside the program from its start to its
// end: a second update of a program in that folder fails at once, changing nothing.
CoreResult<UpdateOutcome> run_release_update(HttpClient& client, const ReleaseEnvironment& environment,
                                             const ReleaseSource& source);

// The steps, each on its own.

// The latest-release document: `tag_name` and `assets[]` with `name`, `url`, `size`, read by
// the rules of every server document (parse_json_document).
CoreResult<Release> parse_release(std::string_view document);

CoreResult<Release> fetch_latest_release(HttpClient& client, std::string_view api_base, const ReleaseSource& source);

// The first asset whose name holds the target.
std::optional<ReleaseAsset> choose_asset(const Release& release, std::string_view target);

// One line of answer: empty, end of input, "y" or "Y" go on.
bool read_confirmation(std::istream& input);

// Downloads the asset (Accept: application/octet-stream, following its redirect) into
// `destination`, a fresh work file; a length other than the asset's `size` is an error. The
// request names the updater of `current_version` as its User-Agent, as the release request does.
CoreResult<void> download_asset(HttpClient& client, const ReleaseAsset& asset, std::string_view current_version,
                                platform::WorkFile& destination);

// The executable's name on this system: `bin_name` with the platform's suffix unless it has it.
std::string executable_name(std::string_view bin_name);

}  // namespace zelk::core
