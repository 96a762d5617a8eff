#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/windows_names.h"
#include "core/core_error.h"

namespace zelk::core {

// The code page in which entry names are re-read.
enum class CodePage { Windows1252, EucKr, ShiftJis, Gbk, Big5 };

// The system's ANSI code page by the table 949 EucKr, 932 ShiftJis, 936 Gbk, 950 Big5,
// anything else Windows1252.
CodePage code_page_from_number(unsigned code_page);
unsigned code_page_number(CodePage code_page);
CodePage system_code_page();

// Decodes a component's windows-1252 bytes as the system code page reads them (byte order
// marks included, see text::decode_with_code_page); nullopt keeps the component as it came.
using MultibyteDecoder = std::function<std::optional<std::string>(unsigned code_page, std::string_view bytes)>;

// The decoder sanitize_entry_path uses by default.
const MultibyteDecoder& default_multibyte_decoder();

// Turns a patch entry name into a path under base: components split at '\' and '/', empty
// and "." components skipped; on a multibyte code page each component is re-read from its
// windows-1252 bytes in that code page (kept as it came when that fails). Fails with
// PatchFailed "Patch entry '{}' tries to escape the game directory" for a ".." component or
// one holding ':' or NUL (or, after re-reading, '/' or '\'), and "Patch entry '{}' has no
// usable file name" when no component is left (a re-read that leaves "" or "." counts as none).
// Under NameRules::Windows a component that Windows would change or refuse (a device name,
// a trailing dot or space, a character it forbids) fails with PatchFailed naming the entry.
// Under either rules a path to one of the patcher's own files in the game folder (see
// is_patcher_own_file) fails with PatchFailed. The first form uses the system's code page
// and name rules; the second takes both as given.
CoreResult<std::filesystem::path> sanitize_entry_path(const std::filesystem::path& base, std::string_view name);
CoreResult<std::filesystem::path> sanitize_entry_path(const std::filesystem::path& base, std::string_view name,
                                                      CodePage code_page, const MultibyteDecoder& decoder,
                                                      text::NameRules rules = text::NameRules::Exact);

// Whether the components of a path inside the game folder (as sanitize_entry_path makes
// them, compared under `rules`) name a file the patcher keeps there: the folder lock, the
// .patch_cache folder or anything in it, or a work file of the pattern "<name>.tmp-XXXXXX".
bool is_patcher_own_file(const std::vector<std::string>& components, text::NameRules rules);

}  // namespace zelk::core
