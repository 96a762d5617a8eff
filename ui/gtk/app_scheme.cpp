#include "ui/gtk/app_scheme.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "platform/regular_file.h"
#include "ui/app_origin.h"
#include "ui/byte_range.h"
#include "ui/local_file_scope.h"
#include "ui/media_type.h"

namespace zelk::ui {
namespace {

// An open-ended range of a large local file is answered in pieces of at most this size;
// media players ask for the rest as they go.
constexpr std::uint64_t max_range_piece = 4U << 20;

const char* reason_of(guint status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        default: return "Internal Server Error";
    }
}

void respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, guint status,
             std::string_view media_type, SoupMessageHeaders* headers) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, status, reason_of(status));
    if (headers == nullptr) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Headers given replace the response's own, the content type among them.
    soup_message_headers_replace(headers, "Content-Type", std::string(media_type).c_str());
    // The page reads local files across the two schemes; only the app's origin is shown.
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", std::string(app_origin).c_str());
    webkit_uri_scheme_response_set_content_type(response, std::string(media_type).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void respond_status(WebKitURISchemeRequest* request, guint status) {
    respond(request, g_memory_input_stream_new(), 0, status, "text/plain", nullptr);
}

std::optional<std::string_view> range_header(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* range = headers != nullptr ? soup_message_headers_get_one(headers, "Range") : nullptr;
    if (range == nullptr) return std::nullopt;
    return std::string_view(range);
}

SoupMessageHeaders* range_headers(std::optional<ByteRange> range, std::uint64_t size) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    if (range) {
        const auto text = fmt::format("bytes {}-{}/{}", range->first, range->last, size);
        soup_message_headers_append(headers, "Content-Range", text.c_str());
    }
    return headers;
}

void respond_not_satisfiable(WebKitURISchemeRequest* request, std::uint64_t size) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Range", fmt::format("bytes */{}", size).c_str());
    respond(request, g_memory_input_stream_new(), 0, 416, "text/plain", headers);
}

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// A stream over part of bytes that stay shared while the stream reads them.
GInputStream* stream_of(const SharedBytes& bytes, ByteRange part) {
    auto* owner = new SharedBytes(bytes);
    GBytes* data = g_bytes_new_with_free_func(bytes->data() + part.first, part.length(),
                                              [](gpointer p) { delete static_cast<SharedBytes*>(p); }, owner);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    return stream;
}

void serve_bytes(WebKitURISchemeRequest* request, const SharedBytes& bytes, std::string_view media_type) {
    const std::uint64_t size = bytes->size();
    const auto range = parse_byte_range(range_header(request), size);
    if (!range) return respond_not_satisfiable(request, size);
    if (size == 0) return respond(request, g_memory_input_stream_new(), 0, 200, media_type, range_headers(std::nullopt, 0));
    if (*range)
        return respond(request, stream_of(bytes, **range), static_cast<gint64>((*range)->length()), 206, media_type,
                       range_headers(**range, size));
    respond(request, stream_of(bytes, ByteRange{0, size - 1}), static_cast<gint64>(size), 200, media_type,
            range_headers(std::nullopt, size));
}

// A stream over part of a local file, read from the file opened for the request (never
// opened again by name, so a name swapped meanwhile changes nothing that is served). The
// engine reads it on a worker thread; positioned reads share no cursor.
struct LocalFileStream {
    GInputStream parent_instance;
    platform::RegularFile* file;
    std::uint64_t position;
    std::uint64_t end;  // one past the last byte served
};

struct LocalFileStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(LocalFileStream, local_file_stream, G_TYPE_INPUT_STREAM)

gssize local_file_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
    auto* self = reinterpret_cast<LocalFileStream*>(stream);
    const std::uint64_t left = self->end - self->position;
    if (left == 0) return 0;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
    const auto got = self->file->read_some_at(self->position, std::span(static_cast<std::uint8_t*>(buffer), wanted));
    if (!got) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, got.error().to_string().c_str());
        return -1;
    }
    self->position += *got;
    return static_cast<gssize>(*got);
}

void local_file_stream_finalize(GObject* object) {
    delete reinterpret_cast<LocalFileStream*>(object)->file;
    G_OBJECT_CLASS(local_file_stream_parent_class)->finalize(object);
}

void local_file_stream_class_init(LocalFileStreamClass* type) {
    G_INPUT_STREAM_CLASS(type)->read_fn = local_file_stream_read;
    G_OBJECT_CLASS(type)->finalize = local_file_stream_finalize;
}

void local_file_stream_init(LocalFileStream* self) {
    self->file = nullptr;
    self->position = 0;
    self->end = 0;
}

GInputStream* local_file_stream_new(platform::RegularFile file, ByteRange part) {
    auto* stream = static_cast<LocalFileStream*>(g_object_new(local_file_stream_get_type(), nullptr));
    stream->file = new platform::RegularFile(std::move(file));
    stream->position = part.first;
    stream->end = part.last + 1;
    return G_INPUT_STREAM(stream);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<AppSchemes*>(data)->serve_app_file(request);
}

void on_local_file_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<AppSchemes*>(data)->serve_local_file(request);
}

}  // namespace

void AppSchemes::register_with(WebKitWebContext* context) {
    const std::string app_scheme_name(app_scheme);
    const std::string local_scheme_name(local_file_scheme);
    webkit_web_context_register_uri_scheme(context, app_scheme_name.c_str(), on_app_request, this, nullptr);
    webkit_web_context_register_uri_scheme(context, local_scheme_name.c_str(), on_local_file_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const auto& scheme : {app_scheme_name, local_scheme_name}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
}

void AppSchemes::serve_app_file(WebKitURISchemeRequest* request) {
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_url(uri)) return respond_status(request, 404);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    const EmbeddedFile* file = find_embedded_file(frontend_files(), path);
    if (file == nullptr) return respond_status(request, 404);
    // Music and video are read in many ranges as they play and seek: the last file
    // served stays decompressed for the next request.
    if (last_served_ != file) {
        auto bytes = decompress(*file);
        if (!bytes) return respond_status(request, 500);
        last_served_ = file;
        last_served_bytes_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    }
    serve_bytes(request, last_served_bytes_, media_type_for(path));
}

void AppSchemes::serve_local_file(WebKitURISchemeRequest* request) {
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (uri.substr(0, local_file_url_base.size()) != local_file_url_base) return respond_status(request, 404);
    uri.remove_prefix(local_file_url_base.size());
    uri = uri.substr(0, uri.find_first_of("?#"));
    const auto folder = resource_folder_();
    if (!folder) return respond_status(request, 404);
    auto local = open_local_file(*folder, uri);
    if (!local) {
        switch (local.error()) {
            case LocalFileRefusal::BadRequest: return respond_status(request, 400);
            case LocalFileRefusal::OutsideScope: return respond_status(request, 403);
            case LocalFileRefusal::Missing:
            case LocalFileRefusal::NotAFile: return respond_status(request, 404);
        }
    }
    const std::uint64_t size = local->file.size();
    const auto media_type = media_type_for(local->asked.string());
    const auto range = parse_byte_range(range_header(request), size);
    if (!range) return respond_not_satisfiable(request, size);
    if (!*range) {
        // An empty stream would be read for nothing.
        GInputStream* stream = size == 0 ? g_memory_input_stream_new()
                                         : local_file_stream_new(std::move(local->file), ByteRange{0, size - 1});
        return respond(request, stream, static_cast<gint64>(size), 200, media_type, range_headers(std::nullopt, size));
    }
    ByteRange part = **range;
    if (part.length() > max_range_piece) part.last = part.first + max_range_piece - 1;
    respond(request, local_file_stream_new(std::move(local->file), part), static_cast<gint64>(part.length()), 206,
            media_type, range_headers(part, size));
}

}  // namespace zelk::ui
