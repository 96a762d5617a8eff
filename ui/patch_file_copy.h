#pragma once

#include <filesystem>

#include <tl/expected.hpp>

#include "base/io_error.h"

namespace zelk::ui {

// Puts a copy of source at target, replacing a file there. The bytes go to a work file
// of its own beside the target (see platform::WorkFile) that is synced and renamed over the
// target, so an interrupted copy never leaves half a patch under the real name. When source already is the target (same file,
// through any path) nothing is done: copying would empty it first. Fails with the system's
// error; the work file is removed then.
tl::expected<void, IoError> copy_patch_file(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace zelk::ui
