#include "core/apply/entry_path.h"

#include "base/utf8_path.h"
#include <fmt/format.h>

#include "base/text/code_page_decoder.h"
#include "formats/entry_name.h"
#include "platform/code_page.h"

namespace zelk::core {

namespace {

CoreError escapes(std::string_view name) {
    return CoreError::patch_failed(fmt::format("Patch entry '{}' tries to escape the game directory", name));
}

}  // namespace

CodePage code_page_from_number(unsigned code_page) {
    switch (code_page) {
    case 949: return CodePage::EucKr;
    case 932: return CodePage::ShiftJis;
    case 936: return CodePage::Gbk;
    case 950: return CodePage::Big5;
    default: return CodePage::Windows1252;
    }
}

unsigned code_page_number(CodePage code_page) {
    switch (code_page) {
    case CodePage::EucKr: return 949;
    case CodePage::ShiftJis: return 932;
    case CodePage::Gbk: return 936;
    case CodePage::Big5: return 950;
    case CodePage::Windows1252: return 1252;
    }
    return 1252;
}

CodePage system_code_page() { return code_page_from_number(platform::system_code_page()); }

const MultibyteDecoder& default_multibyte_decoder() {
    static const MultibyteDecoder decoder = text::decode_with_code_page;
    return decoder;
}

CoreResult<std::filesystem::path> sanitize_entry_path(const std::filesystem::path& base, std::string_view name) {
    return sanitize_entry_path(base, name, system_code_page(), default_multibyte_decoder());
}

CoreResult<std::filesystem::path> sanitize_entry_path(const std::filesystem::path& base, std::string_view name,
                                                      CodePage code_page, const MultibyteDecoder& decoder) {
    std::filesystem::path path = base;
    bool appended = false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = name.size();
        std::string component(name.substr(start, end - start));
        start = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == ".." || component.find(':') != std::string::npos) return tl::unexpected(escapes(name));
        if (code_page != CodePage::Windows1252 && decoder) {
            if (auto bytes = formats::encode_entry_name(component))
                if (auto decoded = decoder(code_page_number(code_page), *bytes)) component = std::move(*decoded);
            if (component == ".." || component.find_first_of("/:\\") != std::string::npos)
                return tl::unexpected(escapes(name));
            // A byte order mark alone, or one before ".", reads as what the split skips; appended,
            // it would name the folder itself.
            if (component.empty() || component == ".") continue;
        }
        // The system reads a name only up to a NUL, so "..\0x" would act as "..".
        if (component.find('\0') != std::string::npos) return tl::unexpected(escapes(name));
        path /= path_from_utf8(component);
        appended = true;
    }
    if (!appended)
        return tl::unexpected(CoreError::patch_failed(fmt::format("Patch entry '{}' has no usable file name", name)));
    return path;
}

}  // namespace zelk::core
