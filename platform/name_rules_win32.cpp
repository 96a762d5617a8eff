/*
 * Answers with the Windows rules unconditionally; nothing is probed at run time.
 */
#include "platform/name_rules.h"

namespace zelk::platform {

text::NameRules system_name_rules() { return text::NameRules::Windows; }

}  // namespace zelk::platform
