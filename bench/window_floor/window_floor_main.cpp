// The floor for the window benchmarks: the least a GTK/WebKitGTK program does to show the
// same embedded page with a bridge that answers one command. It serves the embedded
// files, injects the same bridge script, answers every invoke with the initial progress
// record, and lets WebKitWebDriver drive it as the patcher is driven.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "ui/bridge_protocol.h"
#include "ui/embedded_files.h"
#include "ui/media_type.h"
#include "ui/patch_progress.h"

namespace {

using namespace zelk::ui;

// Filled once in main, before bridge_script builds the injected text from it.
std::string token;

void on_request(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path == "/") path = "/index.html";
    const EmbeddedFile* file = find_embedded_file(frontend_files(), path);
    auto bytes = file != nullptr ? decompress(*file) : std::nullopt;
    if (!bytes) bytes.emplace();
    // The bytes move to the heap because WebKit may read the stream after this function returns.
    // The GBytes owns the vector and deletes it when its last reference goes.
    auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
    GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                              owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    // The stream holds its own reference to the bytes, so owned->size() below stays valid until
    // the stream is released.
    g_bytes_unref(data);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(owned->size()),
                                     std::string(media_type_for(path)).c_str());
    g_object_unref(stream);
}

// The message content is not read: each call gets a default PatchProgress in the reply envelope.
// Returning TRUE tells WebKit that the message has been handled.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    const std::string answer = reply_envelope(serialize_patch_progress(PatchProgress{}));
    JSCValue* text = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
    webkit_script_message_reply_return_value(reply, text);
    g_object_unref(text);
    return TRUE;
}

// Set in main before gtk_main starts, so it is ready when an automation session asks for a view.
// Handing back this one makes the driver control the window already on screen.
WebKitWebView* view = nullptr;

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return view; }

// The application info has to be set inside this signal, before the session is complete, because
// WebKit matches it against the capabilities the driver requested.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "zelk-patcher");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // Without a usable display GTK cannot start, and the program leaves with status 101.
    if (!gtk_init_check(&argc, &argv)) return 101;
    token = make_bridge_token();
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "zelk", on_request, nullptr, nullptr);
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The handler name must equal the detail after "::" in the signal below, or on_message would
    // not be called.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "zelk", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::zelk", G_CALLBACK(on_message), nullptr);
    const EmbeddedFile* bridge_file = find_embedded_file(bridge_files(), "/zelk_host.js");
    const auto bridge_bytes = decompress(*bridge_file);
    // The length is passed explicitly because the decompressed bytes carry no terminating NUL.
    const std::string bridge =
        bridge_script(std::string_view(reinterpret_cast<const char*>(bridge_bytes->data()), bridge_bytes->size()), token);
    // Injected at document start, so the bridge exists before the page's own scripts run, and in
    // the top frame only.
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);

    // These properties can be set only at construction, so the context, the content manager and
    // the automation flag must be ready here.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "is-controlled-by-automation", TRUE, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_widget_set_size_request(GTK_WIDGET(view), 853, 480);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // Shutdown is a chain: the page's close destroys the window, the window's destroy signal quits
    // gtk_main, and main returns 0.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                     window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(view, "zelk://app/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
