#include "core/http/body_text.h"

#include <array>

#include "base/text/utf8.h"
#include "base/text/windows1252.h"

namespace zelk::core {
namespace {

// The WHATWG encoding labels of windows-1252.
constexpr std::array<std::string_view, 17> windows1252_labels = {
    "ansi_x3.4-1968", "ascii",  "cp1252",     "cp819",       "csisolatin1", "ibm819",
    "iso-8859-1",     "iso-ir-100", "iso8859-1", "iso88591",  "iso_8859-1",  "iso_8859-1:1987",
    "l1",             "latin1", "us-ascii",   "windows-1252", "x-cp1252",
};

}  // namespace

std::string decode_body_text(std::span<const std::uint8_t> body, std::string_view charset) {
    std::string_view bytes(reinterpret_cast<const char*>(body.data()), body.size());
    if (bytes.starts_with("\xEF\xBB\xBF")) return text::decode_utf8_lossy(bytes.substr(3));
    for (std::string_view label : windows1252_labels) {
        if (charset == label) return text::decode_windows1252(bytes);
    }
    return text::decode_utf8_lossy(bytes);
}

}  // namespace zelk::core
