#pragma once

#include <optional>
#include <string_view>

namespace zelk::platform {

// The code page the system uses for names of files in archives (the ANSI code page on
// Windows). Here it is derived once from the locale's character set: EUC-KR 949,
// Shift_JIS 932, GBK/GB2312/GB18030 936, Big5 950, anything else 1252.
unsigned system_code_page();

// The mapping used above, for a character set name as nl_langinfo(CODESET) gives it.
unsigned code_page_for_charset(std::string_view charset);

// Tests inject a code page; nullopt goes back to the system's.
void set_code_page_for_testing(std::optional<unsigned> code_page);

}  // namespace zelk::platform
