#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "base/io_error.h"
#include "core/config/config.h"
#include "core/core_error.h"
#include "core/json/record_fields.h"

namespace zelk::core {

// What the window's client chip and verification panel show about the game client.
struct ClientStatus {
    std::string client_exe_status;
    // The client's overall summary (it concerns no server, whatever its name says).
    std::string server_status;
    std::uint64_t files_checked = 0;
    std::uint64_t corrupted_files = 0;
    std::uint64_t missing_files = 0;
    std::vector<std::string> issues;
    std::string grf_source;
    // Only when client_exe_status is "OK".
    std::optional<std::string> client_exe_sha256;
    // Absent only when the executable is missing.
    std::optional<std::uint64_t> client_exe_size;
    bool operator==(const ClientStatus&) const = default;
};

template <>
struct RecordFields<ClientStatus> {
    ZELK_RECORD_NAME(ClientStatus);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("client_exe_status", r.client_exe_status);
        v.required("server_status", r.server_status);
        v.required("files_checked", r.files_checked);
        v.required("corrupted_files", r.corrupted_files);
        v.required("missing_files", r.missing_files);
        v.required("issues", r.issues);
        v.required("grf_source", r.grf_source);
        v.optional("client_exe_sha256", r.client_exe_sha256);
        v.optional("client_exe_size", r.client_exe_size);
    }
};

// One entry of DATA.INI's [Data] section: the key and the archive name.
struct DataIniMount {
    std::uint32_t index = 0;
    std::string name;
    bool operator==(const DataIniMount&) const = default;
};

// The [Data] entries of DATA.INI text (UTF-8), sorted stably by index. Lines that do not fit
// the rules are skipped silently.
std::vector<DataIniMount> parse_data_ini_mounts(std::string_view text);

struct DataIniMounts {
    // Archive names in mount order; repeated names stay.
    std::vector<std::string> names;
    // "DATA.INI", "DATA.INI (no [Data] entries)" or "no DATA.INI".
    std::string grf_source;
};

// The mounts of game_directory/DATA.INI, read as windows-1252. A file that cannot be read,
// for whatever reason, counts as absent.
DataIniMounts read_data_ini_mounts(const std::filesystem::path& game_directory);

// The SHA-256 of the file as 64 lower-case hexadecimal digits, or the error of opening or
// reading it.
tl::expected<std::string, IoError> hash_client_exe(const std::filesystem::path& path);

// Examines the client executable, the archives DATA.INI mounts, the setup program and the
// target archive. Fails only with InvalidConfig "Game directory not set"; every other problem
// becomes a status text, a count or an issue. Reads only.
CoreResult<ClientStatus> check_client(const Config& config);

}  // namespace zelk::core
