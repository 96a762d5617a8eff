#pragma once

// The page in the real window as its tests see it: the one place that knows the page's
// element ids, its selectors and the scripts that read its document. A test clicks the
// page's actions, reads what the screen shows and checks layout, focus and pictures through
// it, and never writes a script or a selector of its own. What the screen shows (titles,
// status, chips, Play, progress, foot) comes from the page's screen record
// (ui/frontend/screen.mjs); the sheets' contents, layout, motion and pictures from the
// document.
//
//   test::AppPage page(test::window_config(game_folder));
//   ASSERT_TRUE(page.started()) << page.failure();
//   ASSERT_TRUE(page.wait_for_play_sub("offline"));     // the patch check has ended
//   ASSERT_TRUE(page.click(test::AppPage::Action::OpenNews));
//   EXPECT_EQ(page.open_sheets(), json({"news"}));
//   EXPECT_EQ(page.display()["status"], "...");
//
// Waits answer the value that ended them, or an error naming what never came, the last
// value seen and the program's log.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/config/config.h"
#include "support/page_session.h"

namespace zelk::test {

class AppPage {
public:
    using Wait = tl::expected<nlohmann::json, std::string>;
    using Done = tl::expected<void, std::string>;
    static constexpr std::chrono::milliseconds wait_limit = std::chrono::seconds(45);

    // The page's buttons, by the action they run.
    enum class Action {
        OpenNews,
        OpenSettings,
        OpenVerify,
        RunVerify,
        Play,
        Setup,
        ManualPatch,
        ResetCache,
        PickGameFolder,
        LoadSettings,
        ApplySettings,
        Mute,
        SignIn,
    };
    // The sheets over the page; open_sheets() names them so.
    enum class Sheet { News, Settings, Verify, Image };
    // The page's media elements.
    enum class Media { Music, BackgroundVideo };

    using Options = PageSession::Options;
    explicit AppPage(const core::Config& config, Options options = {});

    bool started() const { return session_.started(); }
    const std::string& failure() const { return session_.failure(); }
    WindowSession& window() { return session_.window(); }
    std::vector<nlohmann::json> dialogs() const { return session_.dialogs(); }
    std::string log_text() const { return session_.window().log_text(); }
    tl::expected<std::filesystem::path, std::string> save_screenshot(const std::filesystem::path& relative) {
        return session_.save_screenshot(relative);
    }

    // ---- Actions ------------------------------------------------------------------------
    // A WebDriver click on the first button that runs `action` (the one in the top bar
    // where there are two).
    Done click(Action action);
    // Two clicks on Play within one script turn, as a double click sends them.
    void double_click_play();
    // A click on a sheet's card, on its dimmed background, or on its cross.
    void click_sheet_card(Sheet sheet);
    void click_sheet_background(Sheet sheet);
    Done click_sheet_cross(Sheet sheet);
    // Escape dispatched to the document, and keys pressed on the player's keyboard.
    void dispatch_escape();
    Done press_escape();
    Done press_enter();
    // Closes every sheet at once, as the page does when another part of it takes over.
    void close_all_sheets();
    // The news sheet's filter of that name ("all", "notice", "guide", ...).
    Done click_news_filter(const std::string& filter);
    // The title of the news item that links to `url`.
    Done click_news_item(const std::string& url);
    // The first highlight picture of the news sheet.
    Done click_first_highlight();
    // The button of the hero's row labelled so (its title, else its text).
    Done click_hero_button(const std::string& label);
    // Elements of the test's own, as a theme layout could carry them: [id, action, disabled].
    void add_action_elements(const nlohmann::json& elements);
    // A WebDriver click on an element of the test's own (its id), or on the first shape in it.
    Done click_element(const std::string& id);
    Done click_shape_in(const std::string& id);
    // Moves the window to another address, as a script of the page could.
    void navigate(const std::string& address);
    // A progress record handed to the page the way the host delivers events.
    void deliver_progress(const nlohmann::json& record);

    // ---- What the screen shows ----------------------------------------------------------
    // The main display: title (markup), tile, play [label, sub, enabled], status, core
    // [figure, suffix, label, ring: "spin" or the fill], filled segments, the pulsing one's
    // index (-1: none), right [key, value].
    nlohmann::json display();
    // The same display as the page painted it, read from its elements: equal to display()
    // when the page shows the record it keeps.
    nlohmann::json painted_display();
    // Which state colour the Status tile's dot shows: "--ok", "--warn", "--bad" (else the colour).
    std::string status_dot_tone();
    // The display part a JSON pointer names ("/play/1") equals `value`; answers the display.
    Wait wait_for_display(const std::string& pointer, const nlohmann::json& value,
                          std::chrono::milliseconds limit = wait_limit);
    Wait wait_for_play_sub(const std::string& sub) { return wait_for_display("/play/1", sub); }
    Wait wait_for_play_label(const std::string& label) { return wait_for_display("/play/0", label); }
    Wait wait_for_play_enabled() { return wait_for_display("/play/2", true); }
    Wait wait_for_tile(const std::string& tile, std::chrono::milliseconds limit = wait_limit) {
        return wait_for_display("/tile", tile, limit);
    }
    Wait wait_for_status(const std::string& status) { return wait_for_display("/status", status); }
    Wait wait_for_core_figure(const std::string& figure) { return wait_for_display("/core/0", figure); }
    Wait wait_for_right_key(const std::string& key) { return wait_for_display("/right/0", key); }
    // The status line once it says something else than `text`; answers it.
    Wait wait_for_status_other_than(const std::string& text);
    // The core's figure once it lies in [low, high); answers it.
    Wait wait_for_core_figure_between(int low, int high);
    // [Play's label, its sub, whether it is disabled, the headline's text].
    nlohmann::json play_and_headline();
    // [core figure, right-hand value, status, Play's sub].
    nlohmann::json progress_figures();
    // [locus name, status, Play's sub].
    nlohmann::json locus_and_status();
    std::string locus_name();
    // [chip classes (login, char, map), their values, servers tile, its title, locus state].
    nlohmann::json server_panel();
    // [client chip classes, its value, foot's client text, its class].
    nlohmann::json client_panel();
    // [servers tile, locus name, locus state, tile, foot's signing, mirrors, client].
    nlohmann::json road_panel();
    // [foot's mirrors, locus name, foot's signing text, its class, whether the dock shows].
    nlohmann::json decorations();
    // [Play's label, brand version, tile version, eyebrow, brand name, foot brand, right key, value].
    nlohmann::json operator_texts();
    // [notes title, notes items, markup elements in the notes, extras shown, markup in the hero].
    nlohmann::json patch_notes();
    // Each custom button: [text, icon hrefs, link, left, top, parent's class, images, onclick].
    nlohmann::json custom_buttons();
    // Each visible button of the hero's row: [class, title or text, link or action].
    nlohmann::json hero_buttons();
    // The pictures the configuration named: logo, backdrop, highlights, mascot, button.
    nlohmann::json pictures();
    // [open sheets, the preview's title, whether it shows the first highlight].
    nlohmann::json preview();
    // The sheets shown, by name ("news", "settings", "verify", "image").
    nlohmann::json open_sheets();
    // The waits for the panels the back end fills.
    Wait wait_for_segments(int count);
    Wait wait_for_server_chips_settled();
    Wait wait_for_client_checked();
    Wait wait_for_server_chips_up();
    Wait wait_for_logo();
    Wait wait_for_mascot();

    // ---- The sheets ---------------------------------------------------------------------
    Wait wait_for_settings_loaded();
    std::string settings_game_folder();
    Wait wait_for_settings_game_folder(const std::string& folder);
    // Fills the settings form without applying it.
    void fill_settings(const std::string& width, const std::string& height, bool fullscreen, bool mouse_freedom);
    void set_settings_width(const std::string& width);
    Wait wait_for_settings_hint(const std::string& hint);
    void clear_settings_hint();
    Wait wait_for_settings_size(const std::string& width, const std::string& height);
    // The verification sheet's executable row once it is filled: [text, classes, checksum].
    Wait wait_for_executable_row();
    // The verification's result once it is shown: [summary, its classes, [[class, text]...]].
    Wait wait_for_verification();
    void clear_verification_summary();
    int verification_file_count();
    // The news list (of the sheet and of the page alike).
    Wait wait_for_news_items(int count);
    // Each item: [tag, title, summary or null, dated, pictures and bold, link or null].
    nlohmann::json news_items();
    // [the sheet's titles shown, the filters on].
    nlohmann::json news_titles_and_filters();
    std::string news_text();
    Wait wait_for_news_text_starting(const std::string& start);
    // [the list's first child's class, its line breaks].
    nlohmann::json news_failure();
    // Every news list on the page (the sheet's and a layout's own) says `text`.
    Wait wait_for_every_news_list(const std::string& text);

    // ---- The page's own dialog ----------------------------------------------------------
    // The question box once it shows: text, buttons [text, clickable], focused button's
    // index, whether it lies in the window, its colour, whether it is over the sheets.
    Wait wait_for_question();
    Wait wait_for_no_question();
    bool question_shown();
    bool sheet_shown(Sheet sheet);

    // ---- The page outside the patcher ---------------------------------------------------
    // Loads the page again in a frame over the window, where the bridge is not defined.
    Done open_framed_page() { return session_.open_framed_page(); }
    Wait wait_for_framed_tile(const std::string& tile);
    // [no bridge, status, Play's label, sub, disabled, figure, suffix, label (from the
    //  framed page's record), ring class, news, servers tile, login chip class, its value].
    nlohmann::json framed_state();
    void click_framed(Action action);
    // The framed page's question box: [title, text, buttons].
    Wait wait_for_framed_question();

    // ---- Layout, motion, pictures -------------------------------------------------------
    // [innerWidth, innerHeight], the document's scroll width, the page's location.
    nlohmann::json inner_size();
    int page_width();
    std::string location();
    nlohmann::json title();
    std::string headline_font_size();
    // The markup as served, before the script has changed anything.
    Wait served_start_state();
    // The long status line: its length, cut, ellipsis, what stays in view.
    nlohmann::json status_layout();
    // The animations of the ring, ticks, orbs, dot, a pulsing segment and a busy chip.
    nlohmann::json animations();
    // Which parts suppress the context menu, by name.
    nlohmann::json context_menu_suppressed();
    // Every box a player depends on: inside the window, inside its container, clickable.
    nlohmann::json fit_report();
    // The news sheet's items: inside the sheet, dates in view, titles cut.
    nlohmann::json news_report();
    std::string volume_display();
    // The music set up silent: [the volume's display, its icon, its value], once so.
    Wait wait_for_music_off();
    Wait wait_for_music_off_shown();
    // A media element's clock over 400 ms: moved, paused, volume, blob, icon, title.
    nlohmann::json media_clock(Media media);
    Wait wait_for_media_playing();
    std::string background_video_class();
    // [the background video's src attribute, its class].
    nlohmann::json background_video();
    Wait wait_for_still_picture();
    // Sets the volume slider as the player would; the track's box with a margin
    // [left, top, width, height] for the screenshot.
    nlohmann::json slide_volume(int value);
    int volume_width();
    // The ring's box [left, top, width], and a wait for its arc to reach `percent`.
    nlohmann::json ring_box();
    Wait wait_for_ring_drawn(int percent);
    // The music of the configuration played from memory as the page plays it: "played" or
    // why not.
    tl::expected<nlohmann::json, std::string> play_from_memory(const std::string& path);

    // ---- A theme ------------------------------------------------------------------------
    // [last head element's id, its text, --accent, a sheet title's colour].
    nlohmann::json theme_overlay();
    Wait wait_for_theme_overlay();
    // [the overlay's length, the pictures it carries].
    nlohmann::json overlay_size();
    // The computed colour of the light accent, and the background of an element of `class_name`.
    std::string light_accent();
    std::string background_of_class(const std::string& class_name);
    // [themed layout, layout scripts, title, all sheets kept, news lists, sprite kept].
    nlohmann::json themed_shell();
    Wait wait_for_themed_layout();
    // After a layout's tricks: the names the tricks left on the document element, the
    // elements that run code or navigate, the attributes that do, and the animations kept.
    nlohmann::json ran_markers();
    int code_elements();
    nlohmann::json code_attributes();
    nlohmann::json kept_animations();
    // Elements of the layout, by their ids: an attribute (null when absent), handlers.
    nlohmann::json attribute(const std::string& id, const std::string& name);
    bool has_handlers(const std::string& id);
    // The element's computed style property, text, and whether an image has settled.
    std::string computed_style(const std::string& id, const std::string& property);
    std::string text_of(const std::string& id);
    int natural_width(const std::string& id);
    Wait wait_for_image_settled(const std::string& id);
    std::string first_stylesheet_link();
    // Waits until the document has loaded, every picture of the layout has settled, and
    // each element of `ids` has had the click the player gave it.
    Done wait_for_clicks_handled(const std::vector<std::string>& ids);
    // Starts recording the clicks that reach the document.
    void record_clicks();

private:
    nlohmann::json eval(const std::string& expression) { return session_.eval(expression); }
    Wait wait_for(const std::string& expression, std::chrono::milliseconds limit = wait_limit) {
        return session_.wait_for(expression, limit);
    }

    PageSession session_;
};

// The version the page shows once its own call has answered it (a window driven without a
// page object).
tl::expected<nlohmann::json, std::string> shown_version(WindowSession& window);

}  // namespace zelk::test
