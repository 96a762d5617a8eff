#include "platform/program_swap.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/positioned_file.h"

namespace zelk::platform {
namespace {

using Step = ProgramSwapError::Step;

tl::unexpected<ProgramSwapError> failed(Step step, IoError error) {
    return tl::unexpected(ProgramSwapError{step, std::move(error)});
}

// Where hard links fail (file systems without them), a synced copy renamed into place.
tl::expected<void, IoError> copy_program(const std::filesystem::path& executable, const std::filesystem::path& old_name) {
    auto source = PositionedFile::open_read(executable);
    if (!source) return tl::unexpected(source.error());
    auto length = source->size();
    if (!length) return tl::unexpected(length.error());
    struct stat status {};
    const unsigned mode = ::stat(executable.c_str(), &status) == 0 ? status.st_mode & 07777 : 0755;
    auto copy = WorkFile::create(old_name);
    if (!copy) return tl::unexpected(copy.error());
    if (auto copied = copy->append_copy(*source, 0, *length); !copied) return copied;
    return copy->commit(mode);
}

}  // namespace

tl::expected<void, ProgramSwapError> swap_in_program(WorkFile& new_program, const std::filesystem::path& executable,
                                                     const std::filesystem::path& old_name,
                                                     const ProgramSwapOperations& operations) {
    auto rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
        return operations.rename ? operations.rename(from, to) : rename_path(from, to);
    };
    auto link = [&](const std::filesystem::path& existing, const std::filesystem::path& name) {
        return operations.link ? operations.link(existing, name) : link_path(existing, name);
    };

    // unlink removes a file or a link, never what a link points to, and refuses a folder.
    if (::unlink(old_name.c_str()) != 0 && errno != ENOENT) return failed(Step::KeepOld, IoError::last_os_error());
    if (auto linked = link(executable, old_name); !linked) {
        if (linked.error().kind() == IoError::Kind::AlreadyExists) return failed(Step::KeepOld, linked.error());
        if (auto copied = copy_program(executable, old_name); !copied) return failed(Step::KeepOld, copied.error());
    }
    if (auto replaced = rename(new_program.path(), executable); !replaced) {
        (void)delete_file(old_name);
        return failed(Step::PutNew, replaced.error());
    }
    new_program.dismiss();
    (void)sync_directory(executable.parent_path().empty() ? std::filesystem::path(".") : executable.parent_path());
    return {};
}

}  // namespace zelk::platform
