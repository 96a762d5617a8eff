/*
 * Hands over the ANSI code page unmapped; system_code_page narrows it.
 */
#include "platform/code_page.h"

#include "platform/win32_support.h"

namespace zelk::platform {

unsigned read_system_code_page() { return ::GetACP(); }

}  // namespace zelk::platform
