#include <cerrno>

#include <gtest/gtest.h>

#include "platform/exe_path.h"
#include "ui/resource_path.h"

namespace zelk::ui {
namespace {

// The system's failure cannot be brought about through the test seam, which only ever
// gives a path; the texts are checked on the errors themselves.
TEST(ExeDirFailureTextTest, TheSystemsErrorIsNamedAsThePathsTheMissingFolderStandsAlone) {
    EXPECT_EQ(exe_dir_failure_text(IoError::from_errno(ENOENT)),
              "Failed to get executable path: No such file or directory (os error 2)");
    EXPECT_EQ(exe_dir_failure_text(platform::no_exe_dir_error()), "Failed to get executable directory");
}

}  // namespace
}  // namespace zelk::ui
