#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "ui/embedded_files.h"

namespace zelk::ui {

// The window's two URI schemes: the app's own, which serves the embedded page, and the
// local one, which serves files of the resource folder. Both answer byte ranges and are
// answered on the main thread.
class AppSchemes {
public:
    using ResourceFolder = std::function<tl::expected<std::filesystem::path, std::string>()>;

    explicit AppSchemes(ResourceFolder resource_folder) : resource_folder_(std::move(resource_folder)) {}
    AppSchemes(const AppSchemes&) = delete;
    AppSchemes& operator=(const AppSchemes&) = delete;

    // Registers both schemes with the context, as secure and as allowed across origins; the
    // schemes must outlive the context.
    void register_with(WebKitWebContext* context);

    void serve_app_file(WebKitURISchemeRequest* request);
    void serve_local_file(WebKitURISchemeRequest* request);

private:
    ResourceFolder resource_folder_;
    const EmbeddedFile* last_served_ = nullptr;
    std::shared_ptr<const std::vector<std::uint8_t>> last_served_bytes_;
};

}  // namespace zelk::ui
