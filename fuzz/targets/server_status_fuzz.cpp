// The operator's server status document: read as JSON keeping the last of a repeated key,
// then searched for the player count, as the status check does.
#include "core/json/json_document.h"
#include "core/services/server_checker.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto document = zelk::core::parse_json_document(zelk::fuzz::text_of(data, size), zelk::core::DuplicateKeys::KeepLast);
    if (document) (void)zelk::core::find_player_count(*document);
    return 0;
}
