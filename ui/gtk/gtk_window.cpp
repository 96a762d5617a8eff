// Everything of the window that touches GTK and WebKitGTK: the window "main" (its two URI
// schemes are served by app_scheme.cpp), the page bridge, the host the commands see, the native dialogs and, in the
// test build, the WebDriver hooks. The rules live in the toolkit-free files of ui/.

#include "ui/gtk/gtk_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/log_targets.h"
#include "core/core_error.h"
#include "platform/exe_path.h"
#include "ui/app_origin.h"
#include "ui/bridge_protocol.h"
#include "ui/command_table.h"
#include "ui/dispatcher.h"
#include "ui/embedded_files.h"
#include "ui/gtk/app_scheme.h"
#include "ui/main_queue.h"
#include "ui/scripted_dialogs.h"
#include "ui/window_size.h"

namespace zelk::ui {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = log::targets::ui;
constexpr const char* window_title = "Kestrin Patcher";
constexpr const char* application_id = "com.kestrin.patcher";

// Declared ahead because the host and its shell refer to each other.
struct Shell;

// The host that commands see. Its methods may be called from task threads, while GTK may be used
// on the main thread only: emit and request_exit post their work and return at once, the window
// calls and native dialogs wait for the main thread's result, and resource_dir touches no GTK and
// runs where it is called.
class GtkHost final : public Host {
public:
    explicit GtkHost(Shell& shell) : shell_(shell) {}
    tl::expected<void, std::string> emit(std::string_view event, std::string payload_json) override;
    tl::expected<void, std::string> minimize_window() override;
    tl::expected<void, std::string> close_window() override;
    void request_exit(int status) override;
    std::optional<fs::path> pick_folder(const std::string& title) override;
    std::optional<fs::path> pick_file(const std::string& title, const FileFilter& filter) override;
    void show_message(const std::string& title, const std::string& text, MessageKind kind) override;
    tl::expected<fs::path, std::string> resource_dir() override;

private:
    Shell& shell_;
};

// Declared here since the shell's constructor names it, while its body needs the complete Shell.
gboolean on_wake(gpointer data);

struct Shell {
    Shell(AppState& app_state, const WindowOptions& window_options)
        : state(app_state),
          options(window_options),
          main([this] { g_idle_add(on_wake, this); }),
          host(*this),
          table(build_command_table()),
          dispatcher(table, state, host, main),
          token(make_bridge_token()),
          schemes([this] { return host.resource_dir(); }) {}

    AppState& state;
    const WindowOptions& options;
    MainQueue main;
    GtkHost host;
    CommandTable table;
    Dispatcher dispatcher;
    std::string token;
    AppSchemes schemes;
    // The test build's stand-ins for the native dialogs, when asked for.
    std::unique_ptr<ScriptedDialogs> dialogs;
    // Recorded when the shell is built, which therefore has to happen on the thread that runs
    // gtk_main.
    std::thread::id main_thread = std::this_thread::get_id();

    // Main thread only.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::vector<std::pair<std::string, std::string>> pending_events;
    int exit_status = 0;
    bool view_handed_to_driver = false;

    // Hands the events queued so far to the page in one script, oldest first.
    void flush_events() {
        if (pending_events.empty()) return;
        const auto script = event_delivery_script(pending_events);
        pending_events.clear();
        // After the window is gone there is no page to tell, so the events are dropped.
        if (view != nullptr)
            webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
    }

    // Runs `work` on the main thread and waits for its result; on the main thread itself
    // it runs at once. It gets its own idle source rather than the queue, so that a
    // dialog's nested loop keeps the queue flowing.
    template <typename Work>
    auto on_main_and_wait(Work work) -> decltype(work()) {
        // Waiting here on the main thread would block the very loop that has to run the idle
        // source, so the work is done directly.
        if (std::this_thread::get_id() == main_thread) return work();
        using Result = decltype(work());
        struct Call {
            Work work;
            std::promise<Result> done;
        };
        // On the heap because the pointer travels through a C callback; the idle function takes
        // ownership and deletes it.
        auto* call = new Call{std::move(work), {}};
        // The future is fetched before the source is added: the main thread may run and delete the
        // call before g_idle_add has returned here.
        auto result = call->done.get_future();
        g_idle_add(
            [](gpointer data) -> gboolean {
                std::unique_ptr<Call> owned(static_cast<Call*>(data));
                owned->done.set_value(owned->work());
                // The source must run once only, since its data is deleted on return.
                return G_SOURCE_REMOVE;
            },
            call);
        // Blocks the calling task until the work is done, which lets callers pass closures that
        // refer to their own locals.
        return result.get();
    }
};

// Runs on the main thread after a post to the queue. It hands the drain a way to flush, so that
// events collected from posts go to the page in batches instead of one script per event.
gboolean on_wake(gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    shell->main.drain([shell] { shell->flush_events(); });
    return G_SOURCE_REMOVE;
}

tl::expected<void, std::string> window_closed() { return tl::unexpected(std::string("the window is closed")); }

tl::expected<void, std::string> GtkHost::emit(std::string_view event, std::string payload_json) {
    // Name and payload are copied or moved into the closure, as the caller's string_view may be
    // gone when the main thread gets to it. Success means the event was queued, not that the page
    // received it; with the window closed it is later dropped.
    shell_.main.post([shell = &shell_, name = std::string(event), payload = std::move(payload_json)]() mutable {
        shell->pending_events.emplace_back(std::move(name), std::move(payload));
    });
    return {};
}

tl::expected<void, std::string> GtkHost::minimize_window() {
    return shell_.on_main_and_wait([shell = &shell_]() -> tl::expected<void, std::string> {
        if (shell->window == nullptr) return window_closed();
        gtk_window_iconify(GTK_WINDOW(shell->window));
        return {};
    });
}

tl::expected<void, std::string> GtkHost::close_window() {
    return shell_.on_main_and_wait([shell = &shell_]() -> tl::expected<void, std::string> {
        if (shell->window == nullptr) return window_closed();
        // Closing from inside the page's own request: let the answer leave first.
        shell->main.post([shell] {
            // Tested again, because the window may have been destroyed between the request and
            // this posted step.
            if (shell->window != nullptr) gtk_widget_destroy(shell->window);
        });
        return {};
    });
}

void GtkHost::request_exit(int status) {
    shell_.main.post([shell = &shell_, status] {
        // The status is stored before the loop is told to stop, since run_gtk_window reads it
        // right after gtk_main returns.
        shell->exit_status = status;
        gtk_main_quit();
    });
}

// Shows a file or folder chooser and returns the choice, or nothing when the player cancels or
// closes it. Main thread only. gtk_dialog_run spins a nested main loop, so queued work and events
// go on while the dialog is open.
std::optional<fs::path> picked(GtkFileChooserAction action, GtkWidget* parent, const std::string& title,
                               const FileFilter* filter) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent ? GTK_WINDOW(parent) : nullptr, action,
                                                    "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
                                                    nullptr);
    if (filter != nullptr) {
        // A new filter has a floating reference that the chooser takes over, so it is not released
        // here. An extension is given without its dot: "exe" becomes the pattern "*.exe".
        GtkFileFilter* file_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(file_filter, filter->name.c_str());
        for (const auto& extension : filter->extensions)
            gtk_file_filter_add_pattern(file_filter, fmt::format("*.{}", extension).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), file_filter);
    }
    std::optional<fs::path> answer;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        // The name can be null even after a selection, when the chosen item has no local path. It
        // is copied into the answer before being freed, and g_free accepts null.
        if (name != nullptr) answer = fs::path(name);
        g_free(name);
    }
    gtk_widget_destroy(dialog);
    return answer;
}

std::optional<fs::path> GtkHost::pick_folder(const std::string& title) {
    // Scripted answers involve no GTK, so they are given on the calling thread without a trip to
    // the main one.
    if (shell_.dialogs) return shell_.dialogs->pick_folder(title);
    return shell_.on_main_and_wait(
        [&] { return picked(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, shell_.window, title, nullptr); });
}

std::optional<fs::path> GtkHost::pick_file(const std::string& title, const FileFilter& filter) {
    if (shell_.dialogs) return shell_.dialogs->pick_file(title, filter);
    // Capturing title and filter by reference works because the caller stays blocked until the
    // dialog is closed.
    return shell_.on_main_and_wait([&] { return picked(GTK_FILE_CHOOSER_ACTION_OPEN, shell_.window, title, &filter); });
}

void GtkHost::show_message(const std::string& title, const std::string& text, MessageKind kind) {
    if (shell_.dialogs) return shell_.dialogs->show_message(title, text, kind);
    shell_.on_main_and_wait([&] {
        const GtkMessageType type = kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                                    : kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                   : GTK_MESSAGE_INFO;
        // The text goes through "%s" since the function takes a printf format: a percent sign in a
        // message would otherwise be read as a directive.
        GtkWidget* dialog = gtk_message_dialog_new(shell_.window ? GTK_WINDOW(shell_.window) : nullptr,
                                                   GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        // on_main_and_wait passes the work's result to a promise, which takes no void expression,
        // so a dummy value is returned.
        return 0;
    });
}

tl::expected<fs::path, std::string> GtkHost::resource_dir() {
    auto folder = platform::exe_dir();
    if (!folder) return tl::unexpected(core::CoreError(folder.error()).to_string());
    return *folder;
}

// The main window as the setup step sees it.
class GtkMainWindow final : public MainWindow {
public:
    // Needs both the window and the view to exist, because its methods use them without a null
    // test.
    explicit GtkMainWindow(Shell& shell) : shell_(shell) {}
    void set_inner_size(WindowSize size) override {
        // A window that cannot be resized takes the larger of its default size and its
        // content's request: set both.
        gtk_widget_set_size_request(GTK_WIDGET(shell_.view), size.width, size.height);
        gtk_window_set_default_size(GTK_WINDOW(shell_.window), size.width, size.height);
        gtk_window_resize(GTK_WINDOW(shell_.window), size.width, size.height);
    }
    void centre() override { gtk_window_set_position(GTK_WINDOW(shell_.window), GTK_WIN_POS_CENTER); }

private:
    Shell& shell_;
};

// --- The page ---

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const auto refuse = [&](const std::string& text) {
        log::warn(log_target, "{}", text);
        webkit_script_message_reply_return_error_message(reply, text.c_str());
        return TRUE;
    };
    const char* page = shell->view != nullptr ? webkit_web_view_get_uri(shell->view) : nullptr;
    if (page == nullptr || !is_app_url(page)) return refuse("bridge message refused: not from the app's page");
    if (!jsc_value_is_string(value)) return refuse("malformed bridge message");
    gchar* raw = jsc_value_to_string(value);
    const std::string text(raw);
    g_free(raw);
    auto request = parse_bridge_message(text, shell->token);
    if (!request) return refuse(request.error());

    JSCContext* context = jsc_value_get_context(value);
    if (std::holds_alternative<DragRequest>(*request)) {
        GdkDisplay* display = gtk_widget_get_display(shell->window);
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        gint x = 0;
        gint y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(shell->window), 1, x, y, GDK_CURRENT_TIME);
        JSCValue* null = jsc_value_new_null(context);
        webkit_script_message_reply_return_value(reply, null);
        g_object_unref(null);
        return TRUE;
    }

    auto& invoke = std::get<InvokeRequest>(*request);
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    shell->dispatcher.dispatch(invoke.command, std::move(invoke.args), [shell, reply, context](CommandAnswer answer) {
        // Events emitted before the answer reach the page before it.
        shell->flush_events();
        const auto envelope = reply_envelope(answer);
        JSCValue* text_value = jsc_value_new_string(context, envelope.c_str());
        webkit_script_message_reply_return_value(reply, text_value);
        g_object_unref(text_value);
        g_object_unref(context);
        webkit_script_message_reply_unref(reply);
    });
    return TRUE;
}

// Decides where the view may go. TRUE means the decision was made here, FALSE leaves it to WebKit,
// as for responses. Requests for a new window are dropped, which keeps the program at one window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && navigation_allowed(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        // The address comes from the page, so its control characters are escaped to keep the log
        // entry on one line.
        log::warn(log_target, "navigation refused: {}", uri != nullptr ? log::escape_control(uri) : "");
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// Called when the page closes itself. The program's window goes with the view, and its destroy
// handler ends the main loop.
gboolean on_view_close(WebKitWebView*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (shell->window != nullptr) gtk_widget_destroy(shell->window);
    return TRUE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    // Cleared before the loop stops, so that work still arriving sees null: the window calls then
    // answer "the window is closed" and the flush skips the script.
    shell->window = nullptr;
    shell->view = nullptr;
    gtk_main_quit();
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    // Logged and nothing more: the window stays open and the page is not reloaded.
    log::error(log_target, "the page's process ended ({})", static_cast<int>(reason));
    return FALSE;
}

#if ZELK_AUTOMATION
WebKitWebView* on_driver_wants_view(WebKitAutomationSession*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    // One window: the driver gets the program's own view once.
    if (shell->view_handed_to_driver || shell->view == nullptr) return nullptr;
    // Recorded so that a second request for a view gets null instead of the same one again.
    shell->view_handed_to_driver = true;
    return shell->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, automation_application_name);
    webkit_application_info_set_version(info, 1, 0, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_driver_wants_view), data);
}
#endif

#if ZELK_AUTOMATION
struct AutomationEventsArguments {
    std::uint64_t count = 0;
};
#endif

}  // namespace
}  // namespace zelk::ui

#if ZELK_AUTOMATION
template <>
struct zelk::core::RecordFields<zelk::ui::AutomationEventsArguments> {
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("count", r.count);
    }
};
#endif

namespace zelk::ui {
namespace {

#if ZELK_AUTOMATION
// Driven builds only: a task that emits `count` events "automation-event" with the
// numbers 0 to count - 1, for measuring the event path from a worker to the page.
CommandResult<void> automation_emit_events(CommandContext& context, const AutomationEventsArguments& arguments) {
    for (std::uint64_t i = 0; i < arguments.count; ++i) (void)context.host.emit("automation-event", std::to_string(i));
    return {};
}

void add_automation_commands(CommandTable& table) {
    table.add("automation_emit_events", RunsOn::Task, automation_emit_events);
}
#endif

// Unpacks the bridge script and puts the token into it. Either error means the program was built
// wrongly, and the window is then not opened at all.
tl::expected<std::string, std::string> bridge_source(std::string_view token) {
    const EmbeddedFile* file = find_embedded_file(bridge_files(), "/zelk_host.js");
    if (file == nullptr) return tl::unexpected(std::string("the page bridge is missing from the build"));
    auto bytes = decompress(*file);
    if (!bytes) return tl::unexpected(std::string("the page bridge cannot be read"));
    return bridge_script(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), token);
}

WebKitWebView* build_view(Shell& shell, const std::string& bridge) {
    WebKitWebContext* context = webkit_web_context_new();
    shell.schemes.register_with(context);
#if ZELK_AUTOMATION
    if (shell.options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
    }
    const gboolean automated = shell.options.automation ? TRUE : FALSE;
#else
    const gboolean automated = FALSE;
#endif

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string channel(bridge_channel);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(), nullptr);
    g_signal_connect(content, fmt::format("script-message-with-reply-received::{}", channel).c_str(),
                     G_CALLBACK(on_script_message), &shell);
    const std::string app_pages = std::string(app_origin) + "/*";
    const gchar* allowed[] = {app_pages.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // The page's own music may start by itself when the configuration asks for it; the
    // engine's default lets only silent media start without a click.
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "is-controlled-by-automation", automated,
                                              "website-policies", policies, nullptr));
    g_object_unref(policies);
    g_object_unref(content);
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#if ZELK_AUTOMATION
    // A driven window writes the page's console to the program's output, where the tests
    // read the page's warnings.
    if (shell.options.automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), &shell);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
    return view;
}

}  // namespace

// Opens the window, runs the main loop until it is quit, and returns the exit status; an error
// means the window was not shown. Call it on the thread that is to be the main one, as it blocks
// there for the window's whole life.
tl::expected<int, std::string> run_gtk_window(AppState& state, const WindowOptions& options) {
    // Set ahead of GTK's start, which takes the program name for the window's class, by which
    // desktops match windows to applications.
    g_set_prgname(application_id);
    g_set_application_name(window_title);
    // The checking form returns FALSE without a display, where gtk_init would end the process
    // before an error could be returned.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return tl::unexpected(std::string("failed to initialize GTK: cannot open display ") +
                              (display != nullptr ? display : ""));
    }
    auto shell = std::make_unique<Shell>(state, options);
#if ZELK_AUTOMATION
    if (options.dialog_answers || options.dialog_log)
        shell->dialogs = std::make_unique<ScriptedDialogs>(options.dialog_answers, options.dialog_log);
    // Added after the dispatcher was built, which works because the dispatcher refers to this
    // table and holds no copy of it.
    if (options.automation) add_automation_commands(shell->table);
#endif
    // Prepared before any widget exists, so that a failure can return without a window to take
    // down.
    const auto bridge = bridge_source(shell->token);
    if (!bridge) return tl::unexpected(bridge.error());

    shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(shell->window);
    gtk_window_set_title(window, window_title);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_default_size(window, built_in_window_size.width, built_in_window_size.height);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // Connected before the loop starts, as this handler is what ends the loop when the player
    // closes the window.
    g_signal_connect(shell->window, "destroy", G_CALLBACK(on_window_destroy), shell.get());

    shell->view = build_view(*shell, *bridge);
    // The window cannot be resized and so follows its content's request; without this the view
    // would ask for hardly any room. This size stands unless the setup step below changes it.
    gtk_widget_set_size_request(GTK_WIDGET(shell->view), built_in_window_size.width, built_in_window_size.height);
    gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));

    // The setup step runs before the window is first shown, so the player never sees it
    // jump from the built-in size to the configured one.
    GtkMainWindow main_window(*shell);
    size_main_window(options.layout_width, options.layout_height, &main_window);

    webkit_web_view_load_uri(shell->view, std::string(index_url).c_str());
    gtk_widget_show_all(shell->window);
    // Returns after gtk_main_quit, called either by the window's destroy handler or by
    // request_exit.
    gtk_main();
    const int status = shell->exit_status;
    // Tasks still running hold the shell: it is left to end with the process.
    (void)shell.release();
    return status;
}

}  // namespace zelk::ui
