#include "platform/code_page.h"

#include <clocale>
#include <string>

#include <langinfo.h>

namespace zelk::platform {

unsigned read_system_code_page() {
    // The process starts in the "C" locale; ask for the user's without changing ours.
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (!locale) return 1252;
    // Copied into a string because the returned pointer may not outlive the locale freed next.
    std::string charset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return code_page_for_charset(charset);
}

}  // namespace zelk::platform
