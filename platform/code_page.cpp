/*
 * Maps charset names and code page numbers to one of five code pages, and answers system_code_page
 * from a test override or else from a value computed once.
 */
#include "platform/code_page.h"

#include <atomic>
#include <string>

namespace zelk::platform {

namespace {

// Zero means no override, so injecting 0 acts like nullopt.
std::atomic<unsigned> g_override{0};

// Drops '-' and '_' and upper-cases ASCII letters whatever the locale: "euc-kr" and "EUC_KR" both
// become "EUCKR".
std::string normalise(std::string_view charset) {
    std::string out;
    for (char c : charset) {
        if (c == '-' || c == '_') continue;
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

}  // namespace

unsigned code_page_for_charset(std::string_view charset) {
    std::string name = normalise(charset);
    if (name == "EUCKR" || name == "CP949" || name == "UHC") return 949;
    if (name == "SHIFTJIS" || name == "SJIS" || name == "CP932" || name == "WINDOWS31J") return 932;
    if (name == "GBK" || name == "GB2312" || name == "GB18030" || name == "CP936" || name == "EUCCN") return 936;
    if (name == "BIG5" || name == "BIG5HKSCS" || name == "CP950") return 950;
    return 1252;
}

unsigned supported_code_page(unsigned code_page) {
    switch (code_page) {
    case 949:
    case 932:
    case 936:
    case 950: return code_page;
    default: return 1252;
    }
}

unsigned system_code_page() {
    if (unsigned injected = g_override.load()) return injected;
    // Initialised on the first call without an override; later overrides still win, as they are
    // checked first.
    static const unsigned code_page = supported_code_page(read_system_code_page());
    return code_page;
}

void set_code_page_for_testing(std::optional<unsigned> code_page) { g_override = code_page.value_or(0); }

}  // namespace zelk::platform
