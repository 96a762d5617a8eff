#pragma once

// Tests sign with the tools' key pair (benchmarks and the demo's helpers use it too).
#include "lib/signing_key_pair.h"

namespace zelk::test {

using tools::base64_encode;
using tools::SigningKeyPair;

}  // namespace zelk::test
