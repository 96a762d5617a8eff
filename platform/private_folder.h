#pragma once

#include <filesystem>
#include <string_view>

#include <tl/expected.hpp>

#include "base/io_error.h"

namespace zelk::platform {

// Makes folder ready as a folder of the current user's alone: creates it with mode 0700
// (and what is missing above it) when it is missing. Files in it are opened again by path
// later, so a folder that is a symbolic link, is not a folder or belongs to another user
// is refused with a PermissionDenied error "Refusing the {role} {folder}: {why}"; other
// failures are the system's.
tl::expected<void, IoError> prepare_private_folder(const std::filesystem::path& folder, std::string_view role);

}  // namespace zelk::platform
