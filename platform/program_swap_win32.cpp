#include "platform/program_swap.h"

#include <fmt/format.h>

#include "platform/positioned_file.h"
#include "platform/win32_support.h"

namespace zelk::platform {
namespace {

using Step = ProgramSwapError::Step;

tl::unexpected<ProgramSwapError> failed(Step step, IoError error) {
    return tl::unexpected(ProgramSwapError{step, std::move(error)});
}

bool is_folder(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(win32::system_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

// A running program cannot be replaced or deleted on Windows, but it can be renamed: so
// the old one moves aside first and the new one takes the freed name. Between the two
// moves no program is at the executable's name, which is why a failure of the second
// moves the old one back at once.
tl::expected<void, ProgramSwapError> swap_in_program(WorkFile& new_program, const std::filesystem::path& executable,
                                                     const std::filesystem::path& old_name,
                                                     const ProgramSwapOperations& operations) {
    auto rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
        return operations.rename ? operations.rename(from, to) : rename_path(from, to);
    };

    // MoveFileExW would refuse a folder too, but only after nothing had moved is it clear
    // which step failed.
    if (is_folder(old_name))
        return failed(Step::KeepOld,
                      IoError::custom(IoError::Kind::IsADirectory,
                                      fmt::format("{} is a folder", win32::utf8_from_wide(old_name.native()))));
    // A file or link at old_name is replaced: MoveFileExW replaces the entry itself.
    if (auto aside = rename(executable, old_name); !aside) return failed(Step::KeepOld, aside.error());
    if (auto replaced = rename(new_program.path(), executable); !replaced) {
        (void)rename_path(old_name, executable);
        return failed(Step::PutNew, replaced.error());
    }
    new_program.dismiss();
    return {};
}

}  // namespace zelk::platform
