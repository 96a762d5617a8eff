/*
 * Turns the locale's character set name into a code page number by folding its spelling and
 * comparing it with a short list. The locale is read on the first call that needs it and the
 * number kept; an injected number is looked at first on every call.
 */
#include "platform/code_page.h"

#include <atomic>
#include <clocale>
#include <mutex>
#include <string>

#include <langinfo.h>

namespace zelk::platform {

namespace {

// 0 stands for no override, so injecting 0 acts like nullopt.
std::atomic<unsigned> g_override{0};

// Folds ASCII only: "euc-kr" and "EUC_KR" both become "EUCKR".
std::string normalise(std::string_view charset) {
    std::string out;
    for (char c : charset) {
        if (c == '-' || c == '_') continue;
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

unsigned read_system_code_page() {
    // The process starts in the "C" locale; ask for the user's without changing ours.
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (!locale) return 1252;
    // Copied into a string because the returned pointer may not outlive the locale freed next.
    std::string charset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return code_page_for_charset(charset);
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

unsigned system_code_page() {
    if (unsigned injected = g_override.load()) return injected;
    static const unsigned code_page = read_system_code_page();
    return code_page;
}

void set_code_page_for_testing(std::optional<unsigned> code_page) { g_override = code_page.value_or(0); }

}  // namespace zelk::platform
