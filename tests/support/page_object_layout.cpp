// The page object's layout, motion, picture and theme checks: the long readings of the
// document that only a few tests make.

#include "support/page_object.h"

#include <gtest/gtest.h>

namespace zelk::test {

using nlohmann::json;

// ---- Layout, motion, pictures -----------------------------------------------------------

json AppPage::inner_size() { return eval("[innerWidth, innerHeight]"); }
// At least the viewport's width, and more once content overflows sideways: in a window 1100 wide,
// an answer of 1120 means something sticks out by 20 pixels. Compare it with the first value of
// inner_size().
int AppPage::page_width() { return eval("document.documentElement.scrollWidth"); }
// eval answers JSON, which converts to the declared return type here and in the one-line readings
// below. A null or a value of another type throws at that conversion.
std::string AppPage::location() { return eval("location.href"); }
json AppPage::title() { return eval("document.title"); }
std::string AppPage::headline_font_size() { return eval("getComputedStyle(el('htitle')).fontSize"); }

// Fetches the page again and parses it into a detached document, where DOMParser runs no script,
// so the answer is independent of what the live page has become. Missing texts come back as null.
// A failed fetch arrives as a value holding "error", not as the error side of Wait. The "hidden"
// entry lists those of its five ids that are not hidden, so an empty list means all of them are.
AppPage::Wait AppPage::served_start_state() {
    // No arguments are passed, so the callback that WebDriver appends is the first one. The script
    // looks elements up in the parsed document through its own g and t, because the live page's
    // elements must not be mixed in.
    return window().execute_async(R"JS(
  const [done] = arguments;
  fetch('/index.html').then((r) => r.text()).then((html) => {
    const d = new DOMParser().parseFromString(html, 'text/html');
    const g = (id) => d.getElementById(id);
    const t = (id) => (g(id) ? g(id).textContent : null);
    const body = d.body.children;
    done({
      lang: d.documentElement.lang, charset: d.characterSet, title: d.title,
      styles: d.head.querySelectorAll('style').length, bodyStyles: d.body.querySelectorAll('style').length,
      lastScript: body[body.length - 1].outerHTML,
      remote: Array.from(d.querySelectorAll('[src],[href]')).map((e) => e.getAttribute('src') || e.getAttribute('href'))
        .filter((v) => /^(https?:)?\/\//i.test(v)).concat(/@import|url\(\s*['"]?(https?:)?\/\//i.test(html) ? ['css'] : []),
      sprite: Array.from(d.querySelectorAll('svg symbol')).map((s) => s.id),
      chips: ['login', 'char', 'map'].map((n) => [g('chip-' + n).className, t('val-' + n)]),
      clientHidden: g('chip-client').hidden,
      sheetsOn: Array.from(d.querySelectorAll('.sheet')).filter((s) => s.classList.contains('on')).map((s) => s.id.replace(/^sheet-/, '')),
      sheets: Array.from(d.querySelectorAll('.sheet')).map((s) => s.id.replace(/^sheet-/, '')),
      play: [t('play-label'), t('play-sub'), g('play').hasAttribute('disabled')],
      headline: g('htitle').innerHTML, tile: t('gc-state-val'), status: t('deploy-status'),
      core: [g('core-prog').className, t('c-pct'), t('c-lab')], locus: t('locus-name'),
      foot: [t('foot-client'), g('foot-client').className, t('foot-sign'), t('foot-mirrors'), t('foot-brand')],
      volume: [g('vol-range').min, g('vol-range').max, g('vol-range').value],
      hidden: ['brand-logo', 'patch-notes', 'mascot', 'mascot-bubble', 'highlights-wrap'].filter((id) => !g(id).hidden),
      social: Array.from(d.querySelectorAll('[data-social]')).map((b) => [b.dataset.social, b.title, b.hidden]),
      segments: g('seg').children.length, news: t('news-body'),
      acts: Array.from(d.querySelectorAll('[data-act]')).map((b) => b.dataset.act),
    });
  }, (e) => done({error: String(e)}));
)JS");
}

// Measures whatever text the status line holds at the time, so a test has to bring the long text
// in first. A text 900 pixels wide in a box of 600 gives cut true, which is acceptable as long as
// ellipsis reads "ellipsis". Unlike fit_report(), the view check has no tolerance for fractions of
// a pixel.
json AppPage::status_layout() {
    return eval(
        "(() => { const box = (id) => el(id).getBoundingClientRect(); const s = el('deploy-status');"
        " const inView = (r) => r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;"
        " return {length: s.textContent.length, cut: s.scrollWidth > s.clientWidth,"
        "  ellipsis: getComputedStyle(s).textOverflow, play: inView(box('play')), core: inView(box('core-prog')),"
        "  verify: inView(document.querySelector('[data-act=open-verify]').getBoundingClientRect()),"
        "  pageWidth: document.documentElement.scrollWidth, headline: getComputedStyle(el('htitle')).fontSize}; })()");
}

// Changes the page to get its readings: the ring is set spinning, the first segment becomes the
// current one and an extra busy chip stays in the top bar. Call it after other display or layout
// checks. At least one segment must exist, which wait_for_segments() can ensure.
json AppPage::animations() {
    // Computed styles are brought up to date when read, so the classes set just before already
    // count. A part without an animation reads "none"; the reduced flag tells which outcome to
    // expect.
    return eval(R"JS((() => {
    el('core-prog').classList.add('spin');
    el('seg').firstElementChild.className = 'cur';
    const chip = document.createElement('span');
    chip.className = 'chip busy';
    chip.innerHTML = '<span class="dot"></span>';
    el('nav').appendChild(chip);
    const name = (e) => getComputedStyle(e).animationName;
    return {reduced: matchMedia('(prefers-reduced-motion: reduce)').matches, ring: name(el('core-prog')),
      ticks: name(document.querySelector('.ticks')), orbs: Array.from(document.querySelectorAll('.orb')).map(name),
      dot: name(document.querySelector('.pulse-dot')), segment: name(el('seg').firstElementChild),
      busy: name(chip.firstElementChild)};
  })())JS");
}

// dispatchEvent answers false when a listener called preventDefault, so the negation makes true
// mean suppressed. The event must be cancelable, or the answer would be the same everywhere, and
// must bubble to reach listeners on ancestors.
json AppPage::context_menu_suppressed() {
    // The sample file row is added because the list may be empty, and it stays in the sheet
    // afterwards. The event starts at the span inside the row, as a right click on its text would.
    return eval(R"JS((() => {
    const f = document.createElement('div'); f.className = 'file'; f.id = 'a-file';
    f.innerHTML = '<span id="in-file">x</span>'; el('ver-files').appendChild(f);
    const parts = {'brand name': 'brand-name', 'Play label': 'play-label', headline: 'htitle', 'width input': 'set-w',
      'verification summary': 'ver-summary', 'file row': 'in-file', status: 'deploy-status'};
    return Object.fromEntries(Object.entries(parts).map(([name, id]) =>
      [name, !el(id).dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true}))]));
  })())JS");
}

// Combines three tests: a box lies within another, the element at a box's centre is the one
// expected or lies inside it, and text either fits or ends in an ellipsis. The centre test catches
// controls that are in place but covered. Parts that are not displayed have all-zero boxes, so the
// notes and mascot readings mean something only once both are shown.
json AppPage::fit_report() {
    // Boxes can have fractional edges, hence the half pixel of tolerance: against a container
    // starting at 10.4, a left edge of 10 passes (limit 9.9) and 9.8 fails. elementFromPoint
    // answers null outside the window, so its result is tested before use.
    return eval(R"JS((() => {
  const r = (e) => e.getBoundingClientRect();
  const inside = (a, b) => a.left >= b.left - 0.5 && a.top >= b.top - 0.5 && a.right <= b.right + 0.5 && a.bottom <= b.bottom + 0.5;
  const win = {left: 0, top: 0, right: innerWidth, bottom: innerHeight};
  const hit = (e) => { const b = r(e); const at = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
    return !!at && (at === e || e.contains(at)); };
  const shown = (e) => getComputedStyle(e).display !== 'none' && !e.hidden && r(e).width > 0;
  const cut = (e) => e.scrollWidth > e.clientWidth;
  const fitsOrEllipsis = (e) => !cut(e) || getComputedStyle(e).textOverflow === 'ellipsis';
  const bar = document.querySelector('.bar');
  const nav = el('nav');
  const name = el('brand-name');
  const news = document.querySelector('.bar [data-act=open-news]');
  const controls = ['open-news', 'open-settings', 'minimize', 'close'].map((a) => {
    const b = document.querySelector('.bar [data-act=' + a + ']');
    return [a, inside(r(b), win) && inside(r(b), r(bar)), hit(b)];
  });
  const chips = Array.from(nav.children).filter(shown).map((c) => [c.id, inside(r(c), r(nav)) && !cut(c)]);
  const hero = document.querySelector('.hero');
  const signIn = document.querySelector('#hero-social [data-act=sso-login]');
  const core = document.querySelector('.core');
  const coreHit = (() => { const b = r(core); const at = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
    return !!at && core.contains(at); })();
  const foot = document.querySelector('.foot');
  const ver = document.querySelector('#foot-brand .ver');
  const footName = document.querySelector('#foot-brand .name');
  const notesKey = document.querySelector('#patch-notes .k');
  const bubble = el('mascot-bubble');
  const extras = el('extras');
  return {
    page: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
    controls,
    chips,
    clientChip: shown(el('chip-client')),
    name: [r(name).right <= r(nav).left + 0.5 || !shown(nav), fitsOrEllipsis(name), r(nav).right <= r(news).left + 0.5],
    hero: [!!signIn && inside(r(signIn), r(hero)) && hit(signIn), inside(r(el('core-prog')), r(hero)) && coreHit,
           inside(r(el('eyebrow')), r(document.querySelector('.hero-text'))) && fitsOrEllipsis(el('eyebrow'))],
    foot: [!!ver && inside(r(ver), r(foot)) && inside(r(ver), win) && hit(ver), !!footName && fitsOrEllipsis(footName),
           inside(r(el('foot-client')), r(foot)) && fitsOrEllipsis(el('foot-client'))],
    notes: [r(notesKey).height < 15, inside(r(el('notes-title')), r(el('patch-notes'))) && fitsOrEllipsis(el('notes-title'))],
    mascot: [inside(r(bubble), r(extras)) && inside(r(bubble), win), r(bubble).height <= r(el('mascot-img')).height + 0.5],
    dock: inside(r(el('console')), win) && inside(r(el('play')), win) && hit(el('play')),
  };
})())JS");
}

// Only left and right edges are compared, because the list may scroll vertically. The dates are
// stricter: their centre must also be the topmost point there, so a date scrolled out of the
// window reads false. Each item needs a title element for the script to finish.
json AppPage::news_report() {
    return eval(R"JS((() => {
  const r = (e) => e.getBoundingClientRect();
  const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5;
  const hit = (e) => { const b = r(e); const at = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
    return !!at && (at === e || e.contains(at)); };
  const body = document.querySelector('#sheet-news .sheet-body');
  const card = document.querySelector('#sheet-news .card');
  const items = Array.from(document.querySelectorAll('#sheet-news .news-item'));
  return {
    count: items.length,
    sideways: body.scrollWidth > body.clientWidth,
    items: items.map((i) => inside(r(i), r(card))),
    dates: items.map((i) => { const d = i.querySelector('.news-date'); return !!d && inside(r(d), r(body)) && hit(d); }),
    titles: items.map((i) => { const t = i.querySelector('.news-title');
      return inside(r(t), r(i)) && (t.scrollWidth <= t.clientWidth || getComputedStyle(t).textOverflow === 'ellipsis'); }),
    card: r(card).right <= innerWidth && r(card).left >= 0,
  };
})())JS");
}

std::string AppPage::volume_display() { return eval("getComputedStyle(el('vol')).display"); }

// The expression stays false until the slider's title changes, then becomes the array, which both
// ends the wait and is its answer. All three values are therefore read in the same evaluation as
// the title.
AppPage::Wait AppPage::wait_for_music_off() {
    return wait_for("el('vol-range').title === 'Music is off' && [getComputedStyle(el('vol')).display,"
                    " el('vol-icon').querySelector('use').getAttribute('href'), el('vol-range').value]");
}

// Asks in addition that the volume control is displayed, and answers just true;
// wait_for_music_off() ends whatever the display is and reports it.
AppPage::Wait AppPage::wait_for_music_off_shown() {
    return wait_for("el('vol-range').title === 'Music is off' && getComputedStyle(el('vol')).display !== 'none'");
}

// Compares the element's clock with itself 400 ms later, since an element can be unpaused and
// still not advance. The other values are read at the end of that interval. Volume is rounded to
// two decimals to drop floating-point noise: 0.30000000000000004 becomes 0.3. An absent element
// gives null.
json AppPage::media_clock(Media media) {
    auto read = window().execute_async(R"JS(
  const [id, done] = arguments;
  const media = document.getElementById(id);
  if (!media) { done(null); return; }
  const before = media.currentTime;
  setTimeout(() => done({moved: media.currentTime !== before, paused: media.paused, volume: Math.round(media.volume * 100) / 100,
                         blob: media.currentSrc.startsWith('blob:'),
                         icon: document.querySelector('#vol-icon use').getAttribute('href'),
                         title: document.getElementById('vol-range').title}), 400);
)JS",
                                       json::array({media == Media::Music ? "bgm" : "bg-video"}));
    // The message is evaluated only when the expectation fails, so error() is not read on a
    // successful result. ASSERT_TRUE cannot be used in a function that returns a value.
    EXPECT_TRUE(read) << read.error();
    // A failed script gives the same null as an absent element; the recorded test failure tells
    // them apart.
    return read ? *read : json(nullptr);
}

// The music element may not exist yet while this polls, so it is tested before its clock is read.
// Both clocks must have left zero, which shows actual playback rather than a play request.
AppPage::Wait AppPage::wait_for_media_playing() {
    return wait_for("el('bgm') && el('bgm').currentTime > 0.2 && el('bg-video').currentTime > 0");
}

std::string AppPage::background_video_class() { return eval("cls('bg-video')"); }

// getAttribute gives the address as written, or null when there is none; the src property would
// give a resolved address instead.
json AppPage::background_video() { return eval("[el('bg-video').getAttribute('src'), cls('bg-video')]"); }

// The class shows that the page has switched to the picture, and complete that the browser is no
// longer loading it.
AppPage::Wait AppPage::wait_for_still_picture() { return wait_for("cls('bg-image') === 'on' && el('bg-image').complete"); }

// Setting a range's value from script fires no event, so the input event is sent by hand and
// bubbles to listeners higher up. The slider limits the value to its own min and max. Losing focus
// keeps a focus outline out of the screenshot.
json AppPage::slide_volume(int value) {
    // The box is rounded outwards with 4 pixels added above and below. A track at top 20.6 and
    // 15.2 high gives top 16 and height 24, covering 16 to 40 around its real end at 35.8.
    return eval("(() => { const r = el('vol-range'); r.value = '" + std::to_string(value) +
                "'; r.dispatchEvent(new Event('input', {bubbles: true})); r.blur();"
                " const b = r.getBoundingClientRect(); return [Math.floor(b.left),"
                " Math.floor(b.top) - 4, Math.ceil(b.width), Math.ceil(b.height) + 8]; })()");
}

// Rounded up like the third value of slide_volume(), so the two can be compared directly.
int AppPage::volume_width() { return eval("Math.ceil(el('vol-range').getBoundingClientRect().width)"); }

json AppPage::ring_box() {
    return eval("(() => { const r = el('core-prog').getBoundingClientRect();"
                " return [Math.round(r.left), Math.round(r.top), Math.round(r.width)]; })()");
}

// Reads the computed value and accepts anything from the percentage up, because the arc may pass
// the exact figure between two polls. An unset property reads as an empty string, which Number
// turns into 0, so the wait continues for any percent above 0.
AppPage::Wait AppPage::wait_for_ring_drawn(int percent) {
    return wait_for("Number(getComputedStyle(el('core-prog')).getPropertyValue('--pct')) >= " + std::to_string(percent));
}

// A refusal is also a value: the name of the play error, or a text starting with "fetch: " when
// the file could not be read. The error side is left for a script that gave no answer, so tests
// must compare with "played" and not just check for success.
tl::expected<json, std::string> AppPage::play_from_memory(const std::string& path) {
    // From memory, as the page plays its music: the media player loads no address of the
    // asset scheme, and an element whose source fails may never settle its play().
    return window().execute_async(
        "const done = arguments[1];"
        " fetch(window.zelkHost.convertFileSrc(arguments[0])).then((r) => r.blob()).then((b) => {"
        "   const music = new Audio(URL.createObjectURL(b));"
        "   return music.play().then(() => done('played'), (e) => done(e.name)); })"
        " .catch((e) => done('fetch: ' + e));",
        json::array({path}));
}

// ---- A theme ----------------------------------------------------------------------------

json AppPage::theme_overlay() {
    // Takes the last element of the head instead of searching by id, because position matters:
    // among rules of equal specificity the later one wins. The custom property is trimmed since
    // its value can keep surrounding spaces.
    return eval("[document.head.lastElementChild.id, document.head.lastElementChild.textContent,"
                " getComputedStyle(document.documentElement).getPropertyValue('--accent').trim(),"
                " getComputedStyle(document.querySelector('.sheet-head h2')).color]");
}

AppPage::Wait AppPage::wait_for_theme_overlay() { return wait_for("!!document.getElementById('theme-overlay')"); }

// Splitting on a marker gives one piece more than there are markers, so two embedded pictures make
// three pieces and the answer 2.
json AppPage::overlay_size() {
    return eval("(() => { const css = document.getElementById('theme-overlay').textContent;"
                " return [css.length, css.split(';base64,').length - 1]; })()");
}

// Reading the custom property directly would give its text as written. Using it as the colour of a
// temporary element makes the browser resolve it to a plain colour. The element has to be in the
// document to inherit the property, and the colour is read before it is removed.
std::string AppPage::light_accent() {
    return eval("(() => { const probe = document.createElement('span');"
                " probe.style.color = 'var(--em-2)'; document.body.appendChild(probe);"
                " const colour = getComputedStyle(probe).color; probe.remove(); return colour; })()");
}

// Answers the background image, which is "none" when the class sets none. Dumping the name as JSON
// yields a quoted and escaped script string, so quotes in it cannot break the expression; the
// id-based readings below do the same.
std::string AppPage::background_of_class(const std::string& class_name) {
    return eval("(() => { const probe = document.createElement('div'); probe.className = " + json(class_name).dump() +
                "; document.body.appendChild(probe); const image = getComputedStyle(probe).backgroundImage;"
                " probe.remove(); return image; })()");
}

// The news lists are counted with an attribute selector because a layout may repeat the id, and a
// lookup by id would find just one element.
json AppPage::themed_shell() {
    return eval("[document.querySelector('.app').classList.contains('themed-layout'),"
                " document.querySelectorAll('.app script').length, document.title,"
                " ['sheet-news', 'sheet-settings', 'sheet-verify', 'sheet-image'].every((id) => !!el(id)),"
                " document.querySelectorAll('[id=news-body]').length, !!document.querySelector('svg.sprite')]");
}

// The layout's class alone is not enough: Play must also exist in it and be enabled before a test
// can use the page.
AppPage::Wait AppPage::wait_for_themed_layout() {
    return wait_for("document.querySelector('.app').classList.contains('themed-layout') && el('play') && !el('play').disabled");
}

json AppPage::ran_markers() {
    return eval("Array.from(document.documentElement.attributes).map((a) => a.name)"
                ".filter((n) => n.startsWith('data-ran'))");
}

int AppPage::code_elements() {
    return eval("document.querySelectorAll('.app :is(script, iframe, frame, object, embed, meta, base)').length");
}

// Looks at everything below the app element and answers attribute names, repeats included.
// Whitespace is removed before the scheme test because browsers ignore tabs and line breaks inside
// an address, so a scheme split over two lines still counts. Titles are exempt from that test,
// being plain text.
json AppPage::code_attributes() {
    return eval("Array.from(document.querySelectorAll('.app *')).flatMap((e) => Array.from(e.attributes))"
                ".filter((a) => a.name.startsWith('on') || a.name === 'srcdoc' ||"
                " (a.name !== 'title' && /^javascript:/i.test(a.value.replace(/\\s/g, '')))).map((a) => a.name)");
}

// An element without attributeName, as is usual for animateMotion, contributes null, so the list
// still has one entry for each animation.
json AppPage::kept_animations() {
    return eval("Array.from(document.querySelectorAll('.app :is(set, animate, animateTransform, animateMotion)'))"
                ".map((a) => a.getAttribute('attributeName'))");
}

// Null stands for an absent attribute; the element itself must exist.
json AppPage::attribute(const std::string& id, const std::string& name) {
    return eval("el(" + json(id).dump() + ").getAttribute(" + json(name).dump() + ")");
}

// A missing element counts as having handlers, so a test that expects false also fails when the
// layout lost the element.
bool AppPage::has_handlers(const std::string& id) {
    return eval("!el(" + json(id).dump() + ") || Array.from(el(" + json(id).dump() +
                ").attributes).some((a) => a.name.startsWith('on'))");
}

// Accepts names such as backgroundColor or background-color. Custom properties cannot be read by
// index and need getPropertyValue.
std::string AppPage::computed_style(const std::string& id, const std::string& property) {
    return eval("getComputedStyle(el(" + json(id).dump() + "))[" + json(property).dump() + "]");
}

std::string AppPage::text_of(const std::string& id) { return eval("text(" + json(id).dump() + ")"); }

// Zero until the picture has loaded, and still zero if loading failed. Call it after
// wait_for_image_settled(), which ends in both cases, to tell them apart.
int AppPage::natural_width(const std::string& id) { return eval("el(" + json(id).dump() + ").naturalWidth"); }

AppPage::Wait AppPage::wait_for_image_settled(const std::string& id) {
    return wait_for("el(" + json(id).dump() + ") && el(" + json(id).dump() + ").complete");
}

std::string AppPage::first_stylesheet_link() {
    return eval("document.querySelector('.app link[rel=stylesheet]').getAttribute('href')");
}

// Must run before the clicks that wait_for_clicks_handled() looks for. Listening in the capture
// phase records a click before handlers further down can stop it. A click on an inner shape is
// stored under its nearest ancestor with an id, or as null if there is none. The list belongs to
// the current window object, so loading another document loses it.
void AppPage::record_clicks() {
    eval("(() => { window.__clicked = []; document.addEventListener('click', (e) => {"
         " const t = e.target instanceof Element ? e.target.closest('[id]') : null; window.__clicked.push(t ? t.id : null);"
         " }, true); return true; })()");
}

// Polls every 50 ms and gives up after 20 seconds, reporting the load state, the clicks seen and
// the pictures still pending. Two animation frames follow the queued task so that a frame can be
// drawn before the answer. An empty list of ids waits for the document and its pictures alone.
AppPage::Done AppPage::wait_for_clicks_handled(const std::vector<std::string>& ids) {
    // A task queued after the clicks runs after what they queued (a navigation, a form's
    // submission); by then the document has loaded and every picture has settled or failed.
    auto settled = window().execute_async(
        "const [ids, done] = arguments; const start = Date.now();"
        " const poll = () => {"
        "  const clicked = window.__clicked || [];"
        "  const pending = Array.from(document.querySelectorAll('.app img')).filter((i) => !i.complete).map((i) => i.id);"
        "  const ready = document.readyState === 'complete' && ids.every((id) => clicked.includes(id)) && !pending.length;"
        "  if (ready) setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => done({clicked}))), 0);"
        "  else if (Date.now() - start > 20000) done({late: {state: document.readyState, clicked, pending}});"
        "  else setTimeout(poll, 50);"
        " };"
        " poll();",
        json::array({ids}));
    if (!settled) return tl::unexpected(settled.error());
    // Running out of time is a normal answer of the script, so it has to be turned into an error
    // here, apart from the script failure handled above.
    if (settled->contains("late")) return tl::unexpected("never handled: " + (*settled)["late"].dump());
    return {};
}

}  // namespace zelk::test
