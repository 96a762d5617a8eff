#include "ui/app_origin.h"

namespace zelk::ui {

bool is_app_url(std::string_view url) {
    if (url.substr(0, app_origin.size()) != app_origin) return false;
    const auto rest = url.substr(app_origin.size());
    // "zelk://app.example/" or "zelk://app:80/" are other origins.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool navigation_allowed(std::string_view url) {
    // An inline frame's document; no top frame can be sent there.
    if (url == "about:srcdoc") return true;
    if (!is_app_url(url)) return false;
    std::string_view path = url.substr(app_origin.size());
    path = path.substr(0, path.find_first_of("?#"));
    return path.empty() || path == "/" || path == "/index.html";
}

}  // namespace zelk::ui
