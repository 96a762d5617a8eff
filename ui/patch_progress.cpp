#include "ui/patch_progress.h"

#include <nlohmann/json.hpp>

namespace zelk::ui {

std::string serialize_patch_progress(const PatchProgress& progress) {
    nlohmann::ordered_json object;
    object["current"] = progress.current;
    object["total"] = progress.total;
    object["filename"] = progress.filename;
    object["bytes_downloaded"] = progress.bytes_downloaded;
    object["bytes_total"] = progress.bytes_total;
    object["status"] = progress.status;
    // Names come from the patch list; bytes that are not UTF-8 must not make the dump throw.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zelk::ui
