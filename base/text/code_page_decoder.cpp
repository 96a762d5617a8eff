#include "base/text/code_page_decoder.h"

#include <cstdint>

#include "base/text/code_page_index.h"
#include "base/text/utf8.h"

// glibc's iconv and ICU differ from the WHATWG decoders in many places (Shift_JIS 0x5C,
// 0x7E and 0x80, GBK's 0x80 and four-byte codes, the Big5 HKSCS additions and the code
// pairs), so the four decoders below follow the Standard's algorithms over its own
// indexes. Fatal error mode needs no "prepend to the stream" step: the first error ends
// the whole decode.
namespace zelk::text {

namespace {

using Bytes = std::string_view;

unsigned char byte_at(Bytes bytes, std::size_t position) { return static_cast<unsigned char>(bytes[position]); }

bool in_range(unsigned value, unsigned low, unsigned high) { return value >= low && value <= high; }

constexpr char32_t kReplacement = 0xFFFD;

// What an error does: in fatal mode it ends the whole decode; in replacement mode U+FFFD
// stands for it and decoding goes on, as a browser reads a document.
enum class OnError { Fail, Replace };

// Every two-byte decoder below shares this shape: ASCII stands for itself, a lead byte
// needs one more byte, and the pair is looked up. `single` handles a byte that is not a
// lead (returns 0 for an error), `pair` a lead and its trail byte (false for an error,
// appending nothing). After a failed pair an ASCII trail byte is read again on its own.
template <typename Single, typename Lead, typename Pair>
std::optional<std::string> decode_two_byte(Bytes bytes, OnError on_error, Single single, Lead is_lead, Pair pair) {
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    for (std::size_t position = 0; position < bytes.size();) {
        unsigned char byte = byte_at(bytes, position++);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
            continue;
        }
        if (!is_lead(byte)) {
            char32_t code_point = single(byte);
            if (code_point == 0) {
                if (on_error == OnError::Fail) return std::nullopt;
                code_point = kReplacement;
            }
            append_utf8(out, code_point);
            continue;
        }
        if (position >= bytes.size()) {
            if (on_error == OnError::Fail) return std::nullopt;
            append_utf8(out, kReplacement);
            break;
        }
        unsigned char trail = byte_at(bytes, position++);
        if (!pair(byte, trail, out)) {
            if (on_error == OnError::Fail) return std::nullopt;
            append_utf8(out, kReplacement);
            if (trail < 0x80) --position;
        }
    }
    return out;
}

std::optional<std::string> decode_euc_kr(Bytes bytes, OnError on_error) {
    return decode_two_byte(
        bytes, on_error, [](unsigned char) -> char32_t { return 0; },
        [](unsigned char byte) { return in_range(byte, 0x81, 0xFE); },
        [](unsigned lead, unsigned byte, std::string& out) {
            if (!in_range(byte, 0x41, 0xFE)) return false;
            char32_t code_point = index_code_point(CodePageIndex::EucKr, (lead - 0x81) * 190 + (byte - 0x41));
            if (code_point == 0) return false;
            append_utf8(out, code_point);
            return true;
        });
}

std::optional<std::string> decode_shift_jis(Bytes bytes, OnError on_error) {
    return decode_two_byte(
        bytes, on_error,
        [](unsigned char byte) -> char32_t {
            if (byte == 0x80) return 0x80;
            if (in_range(byte, 0xA1, 0xDF)) return 0xFF61 - 0xA1 + byte;
            return 0;
        },
        [](unsigned char byte) { return in_range(byte, 0x81, 0x9F) || in_range(byte, 0xE0, 0xFC); },
        [](unsigned lead, unsigned byte, std::string& out) {
            if (!in_range(byte, 0x40, 0x7E) && !in_range(byte, 0x80, 0xFC)) return false;
            unsigned offset = byte < 0x7F ? 0x40 : 0x41;
            unsigned lead_offset = lead < 0xA0 ? 0x81 : 0xC1;
            std::size_t pointer = (lead - lead_offset) * 188 + byte - offset;
            // The user-defined area of the Windows code page maps onto the Private Use Area.
            char32_t code_point = in_range(static_cast<unsigned>(pointer), 8836, 10715)
                                      ? static_cast<char32_t>(0xE000 - 8836 + pointer)
                                      : index_code_point(CodePageIndex::Jis0208, pointer);
            if (code_point == 0) return false;
            append_utf8(out, code_point);
            return true;
        });
}

std::optional<std::string> decode_big5(Bytes bytes, OnError on_error) {
    return decode_two_byte(
        bytes, on_error, [](unsigned char) -> char32_t { return 0; },
        [](unsigned char byte) { return in_range(byte, 0x81, 0xFE); },
        [](unsigned lead, unsigned byte, std::string& out) {
            if (!in_range(byte, 0x40, 0x7E) && !in_range(byte, 0xA1, 0xFE)) return false;
            unsigned offset = byte < 0x7F ? 0x40 : 0x62;
            std::size_t pointer = (lead - 0x81) * 157 + (byte - offset);
            // Four codes stand for a letter followed by a combining mark.
            switch (pointer) {
                case 1133: append_utf8(out, 0x00CA); append_utf8(out, 0x0304); return true;
                case 1135: append_utf8(out, 0x00CA); append_utf8(out, 0x030C); return true;
                case 1164: append_utf8(out, 0x00EA); append_utf8(out, 0x0304); return true;
                case 1166: append_utf8(out, 0x00EA); append_utf8(out, 0x030C); return true;
                default: break;
            }
            char32_t code_point = index_code_point(CodePageIndex::Big5, pointer);
            if (code_point == 0) return false;
            append_utf8(out, code_point);
            return true;
        });
}

// GBK decodes with the gb18030 decoder, so besides 0x80 (the euro sign) it reads the
// four-byte codes: lead 81-FE, digit, 81-FE, digit. A four-byte code broken off by a
// wrong third or fourth byte is read again from its second byte.
std::optional<std::string> decode_gbk(Bytes bytes, OnError on_error) {
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    // False when the decode must end (fatal mode); otherwise U+FFFD is written.
    auto error = [&] {
        if (on_error == OnError::Fail) return false;
        append_utf8(out, kReplacement);
        return true;
    };
    for (std::size_t position = 0; position < bytes.size();) {
        unsigned char first = byte_at(bytes, position++);
        if (first < 0x80) {
            out += static_cast<char>(first);
            continue;
        }
        if (first == 0x80) {
            append_utf8(out, 0x20AC);
            continue;
        }
        if (first == 0xFF) {
            if (!error()) return std::nullopt;
            continue;
        }
        if (position >= bytes.size()) return error() ? std::optional(out) : std::nullopt;
        unsigned second = byte_at(bytes, position++);
        if (in_range(second, 0x30, 0x39)) {
            if (position >= bytes.size()) return error() ? std::optional(out) : std::nullopt;
            unsigned third = byte_at(bytes, position++);
            if (!in_range(third, 0x81, 0xFE)) {
                if (!error()) return std::nullopt;
                position -= 2;
                continue;
            }
            if (position >= bytes.size()) return error() ? std::optional(out) : std::nullopt;
            unsigned fourth = byte_at(bytes, position++);
            if (!in_range(fourth, 0x30, 0x39)) {
                if (!error()) return std::nullopt;
                position -= 3;
                continue;
            }
            std::uint32_t pointer = (((first - 0x81) * 10 + second - 0x30) * 126 + third - 0x81) * 10 + fourth - 0x30;
            auto code_point = gb18030_ranges_code_point(pointer);
            if (!code_point) {
                if (!error()) return std::nullopt;
                continue;
            }
            append_utf8(out, *code_point);
            continue;
        }
        char32_t code_point = 0;
        if (in_range(second, 0x40, 0x7E) || in_range(second, 0x80, 0xFE)) {
            unsigned offset = second < 0x7F ? 0x40 : 0x41;
            code_point = index_code_point(CodePageIndex::Gb18030, (first - 0x81) * 190 + (second - offset));
        }
        if (code_point == 0) {
            if (!error()) return std::nullopt;
            if (second < 0x80) --position;
            continue;
        }
        append_utf8(out, code_point);
    }
    return out;
}

// A lead surrogate followed by anything but a trail surrogate is an error, and that code
// unit is read again; a lone trail surrogate, and bytes left over at the end, are errors.
std::optional<std::string> decode_utf16(Bytes bytes, bool big_endian, OnError on_error) {
    auto unit = [&](std::size_t position) -> unsigned {
        unsigned a = byte_at(bytes, position), b = byte_at(bytes, position + 1);
        return big_endian ? (a << 8) | b : (b << 8) | a;
    };
    std::string out;
    std::optional<unsigned> lead;
    std::size_t position = 0;
    while (bytes.size() - position >= 2) {
        unsigned code_unit = unit(position);
        position += 2;
        if (lead) {
            unsigned high = *lead;
            lead.reset();
            if (in_range(code_unit, 0xDC00, 0xDFFF)) {
                append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (code_unit - 0xDC00));
                continue;
            }
            if (on_error == OnError::Fail) return std::nullopt;
            append_utf8(out, kReplacement);
            position -= 2;
            continue;
        }
        if (in_range(code_unit, 0xD800, 0xDBFF)) {
            lead = code_unit;
            continue;
        }
        if (in_range(code_unit, 0xDC00, 0xDFFF)) {
            if (on_error == OnError::Fail) return std::nullopt;
            append_utf8(out, kReplacement);
            continue;
        }
        append_utf8(out, code_unit);
    }
    if (lead || position < bytes.size()) {
        if (on_error == OnError::Fail) return std::nullopt;
        append_utf8(out, kReplacement);
    }
    return out;
}

}  // namespace

std::optional<std::string> decode_with_code_page(unsigned code_page, std::string_view bytes) {
    if (code_page != 949 && code_page != 932 && code_page != 936 && code_page != 950) return std::nullopt;
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
        if (!is_valid_utf8(bytes)) return std::nullopt;
        return std::string(bytes);
    }
    if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false, OnError::Fail);
    if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true, OnError::Fail);
    switch (code_page) {
        case 949: return decode_euc_kr(bytes, OnError::Fail);
        case 932: return decode_shift_jis(bytes, OnError::Fail);
        case 936: return decode_gbk(bytes, OnError::Fail);
        default: return decode_big5(bytes, OnError::Fail);
    }
}

std::string decode_replacing(MultibyteEncoding encoding, std::string_view bytes) {
    std::optional<std::string> text;
    switch (encoding) {
        case MultibyteEncoding::Utf16Le: text = decode_utf16(bytes, false, OnError::Replace); break;
        case MultibyteEncoding::Utf16Be: text = decode_utf16(bytes, true, OnError::Replace); break;
        case MultibyteEncoding::EucKr: text = decode_euc_kr(bytes, OnError::Replace); break;
        case MultibyteEncoding::ShiftJis: text = decode_shift_jis(bytes, OnError::Replace); break;
        case MultibyteEncoding::Gb18030: text = decode_gbk(bytes, OnError::Replace); break;
        case MultibyteEncoding::Big5: text = decode_big5(bytes, OnError::Replace); break;
    }
    return text.value_or(std::string());
}

}  // namespace zelk::text
