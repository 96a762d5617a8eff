#pragma once

#include <optional>
#include <string_view>

namespace zelk::platform {

// The code page the system uses for names of files in archives, read once: the ANSI
// code page (GetACP) on Windows; on Linux derived from the locale's character set:
// EUC-KR 949, Shift_JIS 932, GBK/GB2312/GB18030 936, Big5 950. Any other gives 1252.
unsigned system_code_page();

// The system's answer, before the mapping to those five (one per platform file).
unsigned read_system_code_page();

// One of the five code pages for the number that Windows gives: itself when it is one of
// them, else 1252.
unsigned supported_code_page(unsigned code_page);

// The mapping used above, for a character set name as nl_langinfo(CODESET) gives it.
unsigned code_page_for_charset(std::string_view charset);

// Tests inject a code page; nullopt goes back to the system's.
void set_code_page_for_testing(std::optional<unsigned> code_page);

}  // namespace zelk::platform
