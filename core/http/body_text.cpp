/*
 * Converts the raw bytes of an HTTP body into text by the encoding that the caller names. A table
 * lookup turns the charset label into a decoder, a byte order mark at the start may override that
 * choice, and a switch hands the remaining bytes to the matching text routine. No step reports an
 * error: an unknown label falls back to UTF-8, and the result is a plain string.
 */
#include "core/http/body_text.h"

#include <array>
#include <optional>

#include "base/text/code_page_decoder.h"
#include "base/text/utf8.h"
#include "base/text/windows1252.h"

namespace zelk::core {
namespace {

// The decoders that labels can lead to. Many labels share one value, and a new value needs both
// table entries and a case in decode_body_text.
enum class Decoder { Utf8, Windows1252, Utf16Le, Utf16Be, EucKr, ShiftJis, Gb18030, Big5 };

struct Label {
    std::string_view name;
    Decoder decoder;
};

// The WHATWG Encoding Standard's labels of the encodings we have decoders for. GBK and
// gb18030 share one decoder in the Standard.
constexpr std::array<Label, 66> labels = {{
    {"unicode-1-1-utf-8", Decoder::Utf8}, {"unicode11utf8", Decoder::Utf8}, {"unicode20utf8", Decoder::Utf8},
    {"utf-8", Decoder::Utf8}, {"utf8", Decoder::Utf8}, {"x-unicode20utf8", Decoder::Utf8},

    {"ansi_x3.4-1968", Decoder::Windows1252}, {"ascii", Decoder::Windows1252}, {"cp1252", Decoder::Windows1252},
    {"cp819", Decoder::Windows1252}, {"csisolatin1", Decoder::Windows1252}, {"ibm819", Decoder::Windows1252},
    {"iso-8859-1", Decoder::Windows1252}, {"iso-ir-100", Decoder::Windows1252}, {"iso8859-1", Decoder::Windows1252},
    {"iso88591", Decoder::Windows1252}, {"iso_8859-1", Decoder::Windows1252},
    {"iso_8859-1:1987", Decoder::Windows1252}, {"l1", Decoder::Windows1252}, {"latin1", Decoder::Windows1252},
    {"us-ascii", Decoder::Windows1252}, {"windows-1252", Decoder::Windows1252}, {"x-cp1252", Decoder::Windows1252},

    {"csunicode", Decoder::Utf16Le}, {"iso-10646-ucs-2", Decoder::Utf16Le}, {"ucs-2", Decoder::Utf16Le},
    {"unicode", Decoder::Utf16Le}, {"unicodefeff", Decoder::Utf16Le}, {"utf-16", Decoder::Utf16Le},
    {"utf-16le", Decoder::Utf16Le},
    {"unicodefffe", Decoder::Utf16Be}, {"utf-16be", Decoder::Utf16Be},

    {"cseuckr", Decoder::EucKr}, {"csksc56011987", Decoder::EucKr}, {"euc-kr", Decoder::EucKr},
    {"iso-ir-149", Decoder::EucKr}, {"korean", Decoder::EucKr}, {"ks_c_5601-1987", Decoder::EucKr},
    {"ks_c_5601-1989", Decoder::EucKr}, {"ksc5601", Decoder::EucKr}, {"ksc_5601", Decoder::EucKr},
    {"windows-949", Decoder::EucKr},

    {"csshiftjis", Decoder::ShiftJis}, {"ms932", Decoder::ShiftJis}, {"ms_kanji", Decoder::ShiftJis},
    {"shift-jis", Decoder::ShiftJis}, {"shift_jis", Decoder::ShiftJis}, {"sjis", Decoder::ShiftJis},
    {"windows-31j", Decoder::ShiftJis}, {"x-sjis", Decoder::ShiftJis},

    {"chinese", Decoder::Gb18030}, {"csgb2312", Decoder::Gb18030}, {"csiso58gb231280", Decoder::Gb18030},
    {"gb2312", Decoder::Gb18030}, {"gb_2312", Decoder::Gb18030}, {"gb_2312-80", Decoder::Gb18030},
    {"gbk", Decoder::Gb18030}, {"iso-ir-58", Decoder::Gb18030}, {"x-gbk", Decoder::Gb18030},
    {"gb18030", Decoder::Gb18030},

    {"big5", Decoder::Big5}, {"big5-hkscs", Decoder::Big5}, {"cn-big5", Decoder::Big5}, {"csbig5", Decoder::Big5},
    {"x-x-big5", Decoder::Big5},
}};

// Compares labels exactly, and the table holds them in lower case without blanks around them. The
// caller must pass the charset in that form: "euc-kr" finds EucKr, whereas "EUC-KR" finds nothing
// and is read as UTF-8.
Decoder decoder_for(std::string_view charset) {
    for (const Label& label : labels)
        if (label.name == charset) return label.decoder;
    return Decoder::Utf8;
}

}  // namespace

std::string decode_body_text(std::span<const std::uint8_t> body, std::string_view charset) {
    // A view of the caller's bytes, not a copy, so dropping a mark below just moves its start.
    std::string_view bytes(reinterpret_cast<const char*>(body.data()), body.size());
    Decoder decoder = decoder_for(charset);
    // A byte order mark wins over the declared charset and is not part of the text.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        // With the charset "euc-kr" the body EF BB BF 68 69 still becomes "hi", decoded as UTF-8.
        bytes.remove_prefix(3);
        decoder = Decoder::Utf8;
    } else if (bytes.starts_with("\xFF\xFE")) {
        // The body FF FE 41 00 leaves 41 00, which is "A" with the low byte first.
        bytes.remove_prefix(2);
        decoder = Decoder::Utf16Le;
    } else if (bytes.starts_with("\xFE\xFF")) {
        // The same letter in the other byte order arrives as FE FF 00 41.
        bytes.remove_prefix(2);
        decoder = Decoder::Utf16Be;
    }
    using text::MultibyteEncoding;
    switch (decoder) {
    case Decoder::Utf8: return text::decode_utf8_lossy(bytes);
    // The ASCII and Latin-1 labels lead here too. The difference shows in 0x80 to 0x9F: byte 0x80
    // is the euro sign in windows-1252 but a control character in Latin-1.
    case Decoder::Windows1252: return text::decode_windows1252(bytes);
    case Decoder::Utf16Le: return text::decode_replacing(MultibyteEncoding::Utf16Le, bytes);
    case Decoder::Utf16Be: return text::decode_replacing(MultibyteEncoding::Utf16Be, bytes);
    case Decoder::EucKr: return text::decode_replacing(MultibyteEncoding::EucKr, bytes);
    case Decoder::ShiftJis: return text::decode_replacing(MultibyteEncoding::ShiftJis, bytes);
    case Decoder::Gb18030: return text::decode_replacing(MultibyteEncoding::Gb18030, bytes);
    case Decoder::Big5: return text::decode_replacing(MultibyteEncoding::Big5, bytes);
    }
    // Each enumerator returns above, so this line serves only a value outside the enum and gives
    // the function a result on every path.
    return text::decode_utf8_lossy(bytes);
}

}  // namespace zelk::core
