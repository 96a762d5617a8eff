#pragma once

#include <filesystem>

#include <tl/expected.hpp>

#include "base/io_error.h"

namespace zelk::platform {

// The current user's temporary folder, one per user as on the real target: $TMPDIR when
// set and not empty, else "zelk-<uid>" under /tmp, made ready by prepare_private_folder
// (a link or another user's folder there is refused with its error).
tl::expected<std::filesystem::path, IoError> temp_dir();

}  // namespace zelk::platform
