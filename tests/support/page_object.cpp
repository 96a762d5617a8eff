/*
 * Lets tests act on the application's page and read it without knowing its markup. Real input goes
 * through window() and reports a Done, scripted input and reads go through eval(), and conditions
 * that take time are scripts passed to wait_for(), which end in the value to hand back. Reads use
 * either the page's own record, screen(), or the document itself, so the two can be compared. The
 * scripts call el, text, cls and screen by name, so these must be in scope where a script runs.
 * Text from a test enters a script through literal(), which quotes it.
 */
#include "support/page_object.h"

#include <array>
#include <utility>

#include <gtest/gtest.h>

namespace zelk::test {
namespace {

using nlohmann::json;

// A value as a JavaScript literal.
std::string literal(const json& value) { return value.dump(); }

// Ties an action to the CSS selector of the element that triggers it. An action without an entry
// in the table below cannot be clicked.
struct ActionButton {
    AppPage::Action action;
    const char* selector;
};
constexpr std::array action_buttons = {
    ActionButton{AppPage::Action::OpenNews, "[data-act=open-news]"},
    ActionButton{AppPage::Action::OpenSettings, "[data-act=open-settings]"},
    ActionButton{AppPage::Action::OpenVerify, "[data-act=open-verify]"},
    ActionButton{AppPage::Action::RunVerify, "[data-act=run-verify]"},
    ActionButton{AppPage::Action::Play, "#play"},
    ActionButton{AppPage::Action::Setup, "[data-act=setup]"},
    ActionButton{AppPage::Action::ManualPatch, "[data-act=manual-patch]"},
    ActionButton{AppPage::Action::ResetCache, "[data-act=reset-cache]"},
    ActionButton{AppPage::Action::PickGameFolder, "[data-act=pick-gamedir]"},
    ActionButton{AppPage::Action::LoadSettings, "[data-act=load-settings]"},
    ActionButton{AppPage::Action::ApplySettings, "[data-act=apply-settings]"},
    ActionButton{AppPage::Action::Mute, "[data-act=mute]"},
    ActionButton{AppPage::Action::SignIn, "[data-act=sso-login]"},
};

// ADD_FAILURE records the failure but does not stop the test, so a selector is still answered; the
// click that follows then has no real button to find.
std::string selector_of(AppPage::Action action) {
    for (const ActionButton& button : action_buttons)
        if (button.action == action) return button.selector;
    ADD_FAILURE() << "no button for action " << static_cast<int>(action);
    return "#no-such-button";
}

// Answers the bare id, without '#', because it is used both inside selectors and as an argument of
// el(). A new sheet needs a case here.
std::string sheet_id(AppPage::Sheet sheet) {
    switch (sheet) {
    case AppPage::Sheet::News: return "sheet-news";
    case AppPage::Sheet::Settings: return "sheet-settings";
    case AppPage::Sheet::Verify: return "sheet-verify";
    case AppPage::Sheet::Image: return "sheet-image";
    }
    return "";
}

// The main display as the page keeps it, from its screen record.
constexpr const char* recorded_display = R"JS(((r) => ({title: r.headline.main + '<br><b>' + r.headline.accent + '</b>',
  tile: r.state.text, play: [r.play.label, r.play.sub, r.play.enabled], status: r.status.text,
  core: [r.core.figure, r.core.suffix, r.core.label, r.core.ring], filled: r.segments.filled, pulsing: r.segments.pulsing,
  right: [r.right.key, r.right.value]}))(screen()))JS";

// The main display as painted, read from the document; every part is null where a theme's
// layout left its element out.
constexpr const char* painted_display_reader = R"JS((() => {
  const prog = el('core-prog');
  const parts = el('seg') ? Array.from(el('seg').children) : [];
  return {title: el('htitle') ? el('htitle').innerHTML : null, tile: text('gc-state-val'),
    play: [text('play-label'), text('play-sub'), el('play') ? !el('play').disabled : null], status: text('deploy-status'),
    core: [text('c-pct'), text('c-suffix'), text('c-lab'),
           prog ? (prog.classList.contains('spin') ? 'spin' : Number(prog.style.getPropertyValue('--pct') || 0)) : null],
    filled: parts.filter((p) => p.classList.contains('f')).length,
    pulsing: parts.findIndex((p) => p.classList.contains('cur')),
    right: [text('deploy-right-k'), text('deploy-right-v')]};
})())JS";

}  // namespace

AppPage::AppPage(const core::Config& config, PageSession::Options options) : session_(config, std::move(options)) {}

// ---- Actions ----------------------------------------------------------------------------

AppPage::Done AppPage::click(Action action) { return window().click(selector_of(action)); }

// Both clicks happen within one script, so no timer or host message can run between them. If the
// first click's handler disables the button, the second does nothing, since click() is ignored on
// a disabled button.
void AppPage::double_click_play() { eval("(() => { el('play').click(); el('play').click(); return true; })()"); }

// The event starts at the card and bubbles to the sheet around it, so the sheet's handlers see a
// click whose target is the card, not the background.
void AppPage::click_sheet_card(Sheet sheet) {
    eval("document.querySelector('#" + sheet_id(sheet) +
         " .card').dispatchEvent(new MouseEvent('click', {bubbles: true}))");
}

// Here the sheet itself is the event's target, which is what sets a background click apart from
// one that bubbled up from the card.
void AppPage::click_sheet_background(Sheet sheet) {
    eval("el('" + sheet_id(sheet) + "').dispatchEvent(new MouseEvent('click', {bubbles: true}))");
}

// The sheet's id is part of the selector because the close attribute alone does not say which
// sheet it belongs to.
AppPage::Done AppPage::click_sheet_cross(Sheet sheet) {
    return window().click("#" + sheet_id(sheet) + " [data-act=close-sheet]");
}

// Sends a synthetic event straight to the document, whatever has the focus. press_escape() goes
// through the window's key input instead.
void AppPage::dispatch_escape() {
    eval("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))");
}

// Keys that produce no character are given as the private-use code points WebDriver assigns to
// them.
AppPage::Done AppPage::press_escape() { return window().press_key("\uE00C"); }
AppPage::Done AppPage::press_enter() { return window().press_key("\uE007"); }

// Takes the class away directly, so whatever the page does when a sheet is closed by its cross or
// by Escape does not run.
void AppPage::close_all_sheets() {
    eval("(() => { document.querySelectorAll('.sheet').forEach((s) => s.classList.remove('on')); return 1; })()");
}

// The filter stands unquoted in the selector, so it must be a plain CSS identifier, without spaces
// or a leading digit.
AppPage::Done AppPage::click_news_filter(const std::string& filter) {
    return window().click("[data-filter=" + filter + "]");
}

// Clicks the title inside the item, so the item itself gets the click by bubbling. The address
// sits between single quotes in the selector and must not contain one.
AppPage::Done AppPage::click_news_item(const std::string& url) {
    return window().click("[data-url='" + url + "'] .news-title");
}

AppPage::Done AppPage::click_first_highlight() { return window().click("#highlights .thumb"); }

// Finds the button by its title, or by its text when it has no title, skipping hidden ones. The
// position is counted among all children, hidden ones included, because :nth-child counts them
// too.
AppPage::Done AppPage::click_hero_button(const std::string& label) {
    const json index = eval("Array.from(el('hero-social').children).findIndex((b) => !b.hidden && (b.title || b.textContent) === " +
                            literal(label) + ")");
    // findIndex answers -1 when nothing matches, and a failed script may give no number at all;
    // both become an error naming the label.
    if (!index.is_number_integer() || index.get<int>() < 0) return tl::unexpected("no hero button " + label);
    // The index starts at 0 and :nth-child at 1, so the button found at index 2 is clicked as
    // :nth-child(3).
    return window().click("#hero-social > :nth-child(" + std::to_string(index.get<int>() + 1) + ")");
}

// Each element is a triple of id, action and whether it is marked disabled. They are placed 24
// pixels apart, the first at 200px and the second at 224px, so that one does not cover the next.
// On a span the disabled attribute has no effect of its own in the browser: clicks still arrive,
// and only the page's handling can refuse them.
void AppPage::add_action_elements(const json& elements) {
    eval(literal(elements) +
         ".forEach(([id, act, off], i) => { const s = document.createElement('span');"
         " s.id = id; s.dataset.act = act; if (off) s.setAttribute('disabled', ''); s.textContent = id;"
         " s.style.cssText = `position:fixed;left:300px;top:${200 + 24 * i}px;z-index:5`;"
         " document.body.appendChild(s); })");
}

AppPage::Done AppPage::click_element(const std::string& id) { return window().click("#" + id); }
// The click lands on an SVG rect inside the element, so the event's target is the shape and not
// the element that carries the id.
AppPage::Done AppPage::click_shape_in(const std::string& id) { return window().click("#" + id + " rect"); }

// The address travels as a script argument and needs no quoting. The result is dropped, so a
// navigation that fails is not reported here.
void AppPage::navigate(const std::string& address) {
    (void)window().execute("location.href = arguments[0]", json::array({address}));
}

// The record is serialised twice: dump() makes JSON text and literal() makes that text a
// JavaScript string. {"a":1} thus arrives as a string to be parsed, not as an object. The outer
// array is a batch holding one pair of event name and payload.
void AppPage::deliver_progress(const json& record) {
    eval("window.zelkHost.__deliver([['patch-progress', " + literal(record.dump()) + "]])");
}

// ---- What the screen shows --------------------------------------------------------------

json AppPage::display() { return eval(recorded_display); }

json AppPage::painted_display() { return eval(painted_display_reader); }

// Lets the browser resolve each colour variable on a temporary element and compares the result
// with the dot's computed colour. Answers the variable's name, such as --ok, or the raw colour
// when none matches; if two variables share a colour, the earlier one wins. The probe's colour is
// read before removal, as a detached element has no computed style.
std::string AppPage::status_dot_tone() {
    return eval("(() => { const colour = (token) => { const probe = document.createElement('i');"
                " probe.style.backgroundColor = 'var(' + token + ')'; document.body.appendChild(probe);"
                " const c = getComputedStyle(probe).backgroundColor; probe.remove(); return c; };"
                " const dot = getComputedStyle(document.querySelector('#gc-state .pulse-dot')).backgroundColor;"
                " return ['--ok', '--warn', '--bad'].find((token) => colour(token) === dot) || dot; })()");
}

// The pointer is a path into display(): "/core/0" splits into an empty part, which slice(1) drops,
// then core and 0, giving the figure. A step that does not exist gives undefined instead of an
// error. Both sides are compared as JSON text, so arrays match by content, while objects also need
// the same key order. On a match the whole display is handed back, not just the part compared.
AppPage::Wait AppPage::wait_for_display(const std::string& pointer, const json& value, std::chrono::milliseconds limit) {
    return wait_for("(() => { const d = " + std::string(recorded_display) + "; const v = " + literal(pointer) +
                        ".split('/').slice(1).reduce((o, k) => (o == null ? undefined : o[k]), d);"
                        " return JSON.stringify(v) === JSON.stringify(" + literal(value) + ") && d; })()",
                    limit);
}

// An empty status is falsy and so keeps the wait going, even though it differs from the given
// text.
AppPage::Wait AppPage::wait_for_status_other_than(const std::string& text) {
    return wait_for("screen().status.text !== " + literal(text) + " && screen().status.text");
}

// The range includes low and excludes high: with 40 and 60, a figure of 40 ends the wait and 60
// does not. A figure that is not a number becomes NaN and fails both comparisons.
AppPage::Wait AppPage::wait_for_core_figure_between(int low, int high) {
    return wait_for("(() => { const figure = screen().core.figure; return Number(figure) >= " + std::to_string(low) +
                    " && Number(figure) < " + std::to_string(high) + " && figure; })()");
}

// The third entry is the negated enabled flag, so true means the play button is disabled.
json AppPage::play_and_headline() {
    return eval("((r) => [r.play.label, r.play.sub, !r.play.enabled, r.headline.main + r.headline.accent])(screen())");
}

json AppPage::progress_figures() {
    return eval("((r) => [r.core.figure, r.right.value, r.status.text, r.play.sub])(screen())");
}

json AppPage::locus_and_status() { return eval("((r) => [r.locus.name, r.status.text, r.play.sub])(screen())"); }

// The JSON result converts to std::string implicitly, which throws if the script did not give a
// string.
std::string AppPage::locus_name() { return eval("screen().locus.name"); }

// A chip is answered as the class string it would carry: tone "up" gives "chip up", and an empty
// tone gives just "chip". Chips come in the order login, char, map.
json AppPage::server_panel() {
    return eval("((s) => [['login', 'char', 'map'].map((n) => (s.chips[n].tone ? 'chip ' + s.chips[n].tone : 'chip')),"
                " ['login', 'char', 'map'].map((n) => s.chips[n].value), s.tile.figure + s.tile.text, s.tile.title,"
                " s.locus])(screen().servers)");
}

json AppPage::client_panel() {
    return eval("((r) => [r.client.tone ? 'chip ' + r.client.tone : 'chip', r.client.value, r.foot.client.text, r.foot.client.tone])(screen())");
}

json AppPage::road_panel() {
    return eval("((r) => [r.servers.tile.figure + r.servers.tile.text, r.locus.name, r.servers.locus, r.state.text,"
                " r.foot.sign.text, r.foot.mirrors.text, r.foot.client.text])(screen())");
}

// The last entry comes from the computed style, not the record: it is true unless the console is
// styled with display none.
json AppPage::decorations() {
    return eval("((r) => [r.foot.mirrors.text, r.locus.name, r.foot.sign.text, r.foot.sign.tone,"
                " getComputedStyle(el('console')).display !== 'none'])(screen())");
}

json AppPage::operator_texts() {
    return eval("((r) => [r.play.label, r.version.bar, r.version.tile, r.eyebrow.text, r.brand.name,"
                " r.foot.brand.name + r.foot.brand.version, r.right.key, r.right.value])(screen())");
}

// Text alone cannot show whether markup in the notes was turned into elements, so the b and u
// elements are counted as well. A count of 0 means such tags stayed plain text or were left out.
// The last entry does the same for i elements in the hero and brand name.
json AppPage::patch_notes() {
    return eval("[text('notes-title'), Array.from(el('notes-list').children).map((li) => li.textContent),"
                " el('patch-notes').querySelectorAll('b, u').length, el('extras').classList.contains('on'),"
                " document.querySelectorAll('.hero i, #brand-name i').length]");
}

json AppPage::custom_buttons() {
    return eval("Array.from(document.querySelectorAll('.custom-btn')).map((b) => [b.textContent,"
                " Array.from(b.querySelectorAll('use')).map((u) => u.getAttribute('href')), b.dataset.url,"
                " b.style.left, b.style.top, b.parentElement.className, b.querySelectorAll('img').length,"
                " b.hasAttribute('onclick')])");
}

// Uses the same rule for visibility and labels as click_hero_button(), so a label listed here can
// be passed to it. The last entry is the button's address, or its action when it has none.
json AppPage::hero_buttons() {
    return eval("Array.from(el('hero-social').children).filter((b) => !b.hidden).map((b) => [b.className,"
                " b.title || b.textContent, b.dataset.url || b.dataset.act])");
}

// naturalWidth is above 0 only once an image has loaded and decoded, so a broken picture reads as
// false. The mascot entry is looser: having a src attribute is enough. The parentheses around the
// braces make the script an object expression and not a block.
json AppPage::pictures() {
    return eval(
        "({logo: [el('brand-logo').naturalWidth > 0, getComputedStyle(el('brand-name')).display],"
        " backdrop: [cls('bg-image'), el('bg-image').naturalWidth > 0, cls('bg-video')],"
        " highlights: [el('highlights-wrap').hidden, Array.from(el('highlights').children).map((b) =>"
        "  [b.className, b.dataset.act, b.dataset.label, b.querySelector('img').naturalWidth > 0])],"
        " mascot: [el('mascot').hidden, el('mascot-bubble').hidden, text('mascot-bubble'),"
        "  el('mascot-img').naturalWidth > 0 || el('mascot-img').getAttribute('src') !== null, cls('extras')],"
        " button: Array.from(document.querySelectorAll('.custom-btn')).map((b) => [b.textContent,"
        "  b.querySelectorAll('use').length, b.querySelectorAll('img').length])})");
}

// The last entry tells whether the large image shows the address stored on the first highlight. At
// least one highlight must exist, or the script fails on a null element.
json AppPage::preview() {
    return eval("[Array.from(document.querySelectorAll('.sheet.on')).map((s) => s.id.replace(/^sheet-/, '')),"
                " text('image-title'), el('image-full').getAttribute('src') === el('highlights').firstElementChild.dataset.src]");
}

json AppPage::open_sheets() {
    return eval("Array.from(document.querySelectorAll('.sheet.on')).map((s) => s.id.replace(/^sheet-/, ''))");
}

AppPage::Wait AppPage::wait_for_segments(int count) {
    return wait_for("el('seg').children.length === " + std::to_string(count));
}

// Looks at the login chip alone. Both an empty tone and "busy" count as unsettled; the char and
// map chips may still be changing.
AppPage::Wait AppPage::wait_for_server_chips_settled() {
    return wait_for("!['busy', ''].includes(screen().servers.chips.login.tone)");
}

AppPage::Wait AppPage::wait_for_client_checked() {
    return wait_for("screen().client.tone !== 'busy' && screen().foot.client.text !== 'Checking…'");
}

AppPage::Wait AppPage::wait_for_server_chips_up() {
    return wait_for("['login', 'char', 'map'].every((n) => screen().servers.chips[n].tone === 'up')");
}

AppPage::Wait AppPage::wait_for_logo() { return wait_for("!el('brand-logo').hidden"); }

// complete is also true for an image that failed to load, so this wait does not prove that the
// picture is there.
AppPage::Wait AppPage::wait_for_mascot() { return wait_for("!el('mascot').hidden && el('mascot-img').complete"); }

// ---- The sheets -------------------------------------------------------------------------

AppPage::Wait AppPage::wait_for_settings_loaded() {
    // The hint must match the page's wording exactly, so changing that sentence in the page makes
    // this wait run out. The width check makes sure the fields are filled too.
    return wait_for("text('set-hint') === 'Loaded from the game folder. Apply writes them back.' &&"
                    " el('set-w').value !== ''");
}

std::string AppPage::settings_game_folder() { return eval("text('set-gamedir')"); }

AppPage::Wait AppPage::wait_for_settings_game_folder(const std::string& folder) {
    return wait_for("text('set-gamedir') === " + literal(folder));
}

// Assigning value and checked from a script fires no input or change events, so handlers listening
// for those do not run.
void AppPage::fill_settings(const std::string& width, const std::string& height, bool fullscreen, bool mouse_freedom) {
    eval("(() => { el('set-w').value = " + literal(width) + "; el('set-h').value = " + literal(height) +
         "; el('set-fullscreen').checked = " + literal(fullscreen) + "; el('set-mouse').checked = " +
         literal(mouse_freedom) + "; return true; })()");
}

void AppPage::set_settings_width(const std::string& width) { eval("el('set-w').value = " + literal(width)); }

AppPage::Wait AppPage::wait_for_settings_hint(const std::string& hint) {
    return wait_for("text('set-hint') === " + literal(hint));
}

// Once the hint is emptied, a following wait_for_settings_hint() cannot be satisfied by a message
// left from an earlier step.
void AppPage::clear_settings_hint() { eval("el('set-hint').textContent = ''"); }

// Compares the fields as text, so "0800" does not match "800".
AppPage::Wait AppPage::wait_for_settings_size(const std::string& width, const std::string& height) {
    return wait_for("el('set-w').value === " + literal(width) + " && el('set-h').value === " + literal(height));
}

AppPage::Wait AppPage::wait_for_executable_row() {
    // The dash is what the row shows before a result arrives. An array is always truthy, so once
    // the dash is gone the wait ends with the texts and class, even if one of them is empty.
    return wait_for("text('ver-exe') !== '—' && [text('ver-exe'), cls('ver-exe'), text('ver-sha')]");
}

// Ends when the summary contains "verified" and hands back the summary, its class and each file
// row as a pair of class and text. A summary left from an earlier run would end it at once, unless
// clear_verification_summary() is called first.
AppPage::Wait AppPage::wait_for_verification() {
    return wait_for("text('ver-summary').includes('verified') && [text('ver-summary'), cls('ver-summary'),"
                    " Array.from(el('ver-files').querySelectorAll('.files > .file')).map((f) =>"
                    " [f.className, f.textContent])]");
}

void AppPage::clear_verification_summary() { eval("el('ver-summary').textContent = ''"); }

// Counts the direct children of the list's container, which need not equal the number of file rows
// wait_for_verification() answers.
int AppPage::verification_file_count() { return eval("el('ver-files').children.length"); }

AppPage::Wait AppPage::wait_for_news_items(int count) {
    return wait_for("document.querySelectorAll('#news-body .news-item').length === " + std::to_string(count));
}

// A missing summary or address is answered as null, which keeps it distinct from an empty text.
// The count of img and b elements shows whether markup in an item became real elements.
json AppPage::news_items() {
    return eval(
        "Array.from(document.querySelectorAll('#news-body .news-item')).map((b) => [b.querySelector('.news-tag').textContent,"
        " b.querySelector('.news-title').textContent, b.querySelector('.news-sum') ? b.querySelector('.news-sum').textContent : null,"
        " !!b.querySelector('.news-date'), b.querySelectorAll('img, b').length, b.dataset.url || null])");
}

json AppPage::news_titles_and_filters() {
    return eval("[Array.from(document.querySelectorAll('#news-body .news-title')).map((t) => t.textContent),"
                " Array.from(document.querySelectorAll('.nfil.on')).map((b) => b.dataset.filter)]");
}

std::string AppPage::news_text() { return eval("text('news-body')"); }

AppPage::Wait AppPage::wait_for_news_text_starting(const std::string& start) {
    return wait_for("text('news-body').startsWith(" + literal(start) + ")");
}

// Expects the news body to have at least one child element; with none, the script fails instead of
// answering.
json AppPage::news_failure() {
    return eval("[el('news-body').firstElementChild.className, el('news-body').querySelectorAll('br').length]");
}

// The attribute selector finds every element with this id, where a lookup by id would give only
// the first. every() is true for an empty list, so with no such element the wait ends at once.
AppPage::Wait AppPage::wait_for_every_news_list(const std::string& text) {
    return wait_for("Array.from(document.querySelectorAll('[id=news-body]')).every((l) => l.textContent === " +
                    literal(text) + ")");
}

// ---- The page's own dialog --------------------------------------------------------------

AppPage::Wait AppPage::wait_for_question() {
    // Answers null until the dialog exists, then a description of it. hit() asks which element is
    // topmost at a button's centre, so a button covered by something else reads as false even
    // though it is in the document. focused is the index of the button holding the focus, or -1
    // when none does. inWindow needs all four edges of the card inside the viewport, and overSheet
    // compares stacking order with the settings sheet.
    return wait_for(R"JS((() => {
  const box = el('ask');
  if (!box) return null;
  const r = (e) => e.getBoundingClientRect();
  const card = box.querySelector('.card');
  const buttons = Array.from(box.querySelectorAll('button'));
  const c = r(card);
  const hit = (e) => { const b = r(e); const at = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
    return at === e || e.contains(at); };
  return {text: box.querySelector('.ask-text').textContent, buttons: buttons.map((b) => [b.textContent, hit(b)]),
    focused: buttons.indexOf(document.activeElement),
    inWindow: c.left >= 0 && c.top >= 0 && c.right <= innerWidth && c.bottom <= innerHeight,
    body: getComputedStyle(card).backgroundColor, overSheet: Number(getComputedStyle(box).zIndex) >
      Number(getComputedStyle(el('sheet-settings')).zIndex)};
})())JS");
}

AppPage::Wait AppPage::wait_for_no_question() { return wait_for("!el('ask')"); }

// The double negation turns the element or null into true or false, which the JSON result needs in
// order to convert to bool.
bool AppPage::question_shown() { return eval("!!el('ask')"); }

bool AppPage::sheet_shown(Sheet sheet) { return eval("el('" + sheet_id(sheet) + "').classList.contains('on')"); }

// ---- The page outside the patcher -------------------------------------------------------

AppPage::Wait AppPage::wait_for_framed_tile(const std::string& tile) {
    // The framed window's zelkScreen() answers its record as JSON text, so it is parsed before the
    // tile is compared.
    return wait_for("JSON.parse(" + std::string(PageSession::framed_document) + ".defaultView.zelkScreen()).state.text === " +
                    literal(tile));
}

// Every read goes through the framed document or its window, because el, text and screen would
// describe the outer page. The first entry is true when the framed page has no zelkHost.
json AppPage::framed_state() {
    return eval("(() => { const d = " + std::string(PageSession::framed_document) +
                "; const t = (id) => d.getElementById(id).textContent; const r = JSON.parse(d.defaultView.zelkScreen());"
                " const login = r.servers.chips.login;"
                " return [d.defaultView.zelkHost === undefined, r.status.text, r.play.label, r.play.sub, !r.play.enabled,"
                " r.core.figure, r.core.suffix, r.core.label, d.getElementById('core-prog').className, t('news-body'),"
                " r.servers.tile.figure + r.servers.tile.text, login.tone ? 'chip ' + login.tone : 'chip', login.value];"
                " })()");
}

// A scripted click() inside the frame, so unlike click() it does not depend on the button being
// visible or uncovered. It answers no Done.
void AppPage::click_framed(Action action) {
    eval(std::string(PageSession::framed_document) + ".querySelector(" + literal(selector_of(action)) + ").click()");
}

AppPage::Wait AppPage::wait_for_framed_question() {
    return wait_for("(() => { const box = " + std::string(PageSession::framed_document) + ".getElementById('ask');"
                    " return box && [box.querySelector('h2').textContent, box.querySelector('.ask-text').textContent,"
                    " Array.from(box.querySelectorAll('button')).map((b) => b.textContent)]; })()");
}

// Checks every 50 milliseconds until the version is no longer the dash, then finishes the script
// through its callback. The polling sets no limit of its own. It takes the window session directly
// and uses only standard document calls, so it needs neither an AppPage nor the page's helper
// functions.
tl::expected<json, std::string> shown_version(WindowSession& window) {
    return window.execute_async(
        "const done = arguments[0]; const poll = () => { const v = document.getElementById('gc-version').textContent;"
        " if (v !== '—') done(v); else setTimeout(poll, 50); }; poll();");
}

}  // namespace zelk::test
