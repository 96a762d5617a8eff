// A theme stylesheet whose url(...) references are inlined from its folder. The folder holds
// two small images, a link to one of them, and a link to a file outside it: that file's bytes
// never reach the rewritten stylesheet.
#include <cstdlib>
#include <span>
#include <string>

#include "base/base64.h"
#include "fuzz_input.h"
#include "ui/theme_assets.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view outside_content = "bytes of a file outside the theme folder";

void put(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) std::abort();
}

const fs::path& theme_folder() {
    static const fs::path folder = [] {
        const fs::path root = zelk::fuzz::scratch_folder();
        put(root / "theme" / "img" / "bg.png", "PNG!");
        put(root / "theme" / "img" / "icon.svg", "<svg/>");
        put(root / "elsewhere" / "secret.png", outside_content);
        fs::create_symlink("bg.png", root / "theme" / "img" / "linked.png");
        fs::create_symlink("../../elsewhere/secret.png", root / "theme" / "img" / "out.png");
        return root / "theme";
    }();
    return folder;
}

std::size_t count(std::string_view text, std::string_view part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string outside_base64 = zelk::encode_base64(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(outside_content.data()), outside_content.size()));
    const std::string_view stylesheet = zelk::fuzz::text_of(data, size);
    const std::string rewritten = zelk::ui::inline_theme_assets(stylesheet, theme_folder());
    if (count(rewritten, outside_base64) > count(stylesheet, outside_base64)) std::abort();
    return 0;
}
