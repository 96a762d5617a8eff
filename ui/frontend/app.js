// The page's main module: its screen and the flows behind every `data-act`. The rules that
// need neither the document nor the bridge live in the modules it imports. Being a module,
// it declares nothing at the global level, where a name could collide with one the host
// defines and that redeclaration error would leave a dead window.

import { connect, errText } from './bridge.mjs';
import {
  highlightEntries, labelsFrom, sectionOf, socialLink,
} from './config_view.mjs';
import {
  esc, fmtBytes, isRemote, list, num, own, text, wholeNumber,
} from './format.mjs';
import { dateOf, emptyText, newestFirst, normaliseCategory, shownIn, tagText, teaser } from './news.mjs';
import { nextScreen, pendingPatches, startScreen } from './screen.mjs';
import { disarmLayout } from './theme.mjs';

// ---- Host bridge -------------------------------------------------------------------------
const host = connect(window.zelkHost);
const { invoke, canListen, fileUrl } = host;

// ---- Script state ------------------------------------------------------------------------
let cfg = null;
let news = [];
let newsFilter = 'all';
let patchCount = 0;
let upToDate = false;
let patching = false;
let bgm = null;
let volume = 0.3;
let audible = false;
let labels = Object.create(null);
let shown = startScreen();
const actions = Object.create(null);

// ---- Helpers -----------------------------------------------------------------------------
const missingStub = document.createElement('div');
missingStub.className = 'missing-element-stub';
const warnedMissing = new Set();
const $ = (id) => {
  const el = document.getElementById(id);
  if (el) return el;
  if (!warnedMissing.has(id)) {
    warnedMissing.add(id);
    console.warn('layout is missing #' + id + ' — that part of the UI stays inert');
  }
  return missingStub;
};
const $$ = (selector) => Array.from(document.querySelectorAll(selector));
const section = (name) => sectionOf(cfg, name);

const resolveAsset = async (path) => {
  const p = text(path);
  if (!p) return null;
  if (isRemote(p) || !host.present) return p;
  try {
    return fileUrl(await invoke('resolve_resource_path', { path: p }));
  } catch (e) {
    console.warn('asset not found:', p, errText(e));
    return null;
  }
};

// The engine's media player loads no address of the local-file scheme (it fails before
// reading a byte), so music and video are read through the scheme and played from memory.
// The caps keep a mistaken path (a whole film, a disk image) from filling the web process.
const MUSIC_MAX_BYTES = 32 * 1024 * 1024;
const VIDEO_MAX_BYTES = 64 * 1024 * 1024;
const readCapped = async (url, cap) => {
  const response = await fetch(url);
  if (!response.ok) throw new Error('answered ' + response.status);
  const type = response.headers.get('content-type') || '';
  const reader = response.body.getReader();
  const parts = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > cap) {
      reader.cancel().catch(() => {});
      throw new Error('larger than ' + fmtBytes(cap));
    }
    parts.push(value);
  }
  return new Blob(parts, { type });
};
const resolveMedia = async (path, cap) => {
  const url = await resolveAsset(path);
  if (!url || isRemote(url) || !host.present) return url;
  try {
    return URL.createObjectURL(await readCapped(url, cap));
  } catch (e) {
    console.warn('media not loaded:', text(path), errText(e));
    return null;
  }
};

// The page's own question box, styled like the sheets and above them. The engine's stock
// boxes would name the page's address, look foreign and stop the whole page while open.
// Enter takes the first answer, Escape the last; the promise settles with the chosen value.
let asking = Promise.resolve();
const askInPage = (title, message, answers) => {
  const shown = asking.then(() => new Promise((settle) => {
    const box = element('div', 'ask on');
    box.id = 'ask';
    box.setAttribute('role', 'alertdialog');
    const card = element('div', 'card');
    const head = element('div', 'sheet-head');
    head.appendChild(element('h2', '', title));
    const body = element('div', 'sheet-body ask-text', message);
    const foot = element('div', 'sheet-foot');
    const answer = (value) => {
      document.removeEventListener('keydown', onKey, true);
      box.remove();
      settle(value);
    };
    const buttons = answers.map(([label, value], i) => {
      const b = element('button', i === 0 ? 'btn primary' : 'btn', label);
      b.addEventListener('click', (event) => { event.stopPropagation(); answer(value); });
      return b;
    });
    // The first answer sits right, where the sheets keep their main button.
    buttons.slice().reverse().forEach((b) => foot.appendChild(b));
    const onKey = (event) => {
      if (event.key !== 'Enter' && event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.key === 'Escape') { answer(answers[answers.length - 1][1]); return; }
      const focused = buttons.indexOf(document.activeElement);
      answer(answers[focused >= 0 ? focused : 0][1]);
    };
    document.addEventListener('keydown', onKey, true);
    card.append(head, body, foot);
    box.appendChild(card);
    document.body.appendChild(box);
    buttons[0].focus();
  }));
  asking = shown.catch(() => {});
  return shown;
};
const confirmInPage = (message) => askInPage('Zelk Patcher', message, [['Yes', true], ['No', false]]);

const showMessage = (message, title, kind) => {
  const t0 = title || 'Zelk Patcher';
  if (!host.present) return askInPage(t0, text(message), [['OK', undefined]]);
  return invoke('show_message', { title: t0, message: text(message), kind: kind || 'info' }).then(() => {}, () => {});
};

const openExternal = async (link) => {
  const url = text(link);
  if (!url) return;
  try { await invoke('open_url', { url }); } catch (e) { await showMessage(errText(e), 'Link not opened', 'error'); }
};

const element = (tag, className, content) => {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (content !== undefined) el.textContent = content;
  return el;
};
const show = (el, on) => { el.hidden = !on; el.style.display = on ? '' : 'none'; };
const icon = (name) => {
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('class', 'i');
  const use = document.createElementNS('http://www.w3.org/2000/svg', 'use');
  use.setAttribute('href', '#' + name);
  svg.appendChild(use);
  return svg;
};
const button = (classes, iconName, label, title) => {
  const b = document.createElement('button');
  b.className = classes;
  if (iconName) b.appendChild(icon(iconName));
  if (label) b.appendChild(document.createTextNode(label));
  if (title) b.title = title;
  return b;
};

// ---- Painting the screen ------------------------------------------------------------------
// What each part of the screen record (screen.mjs) writes into the page.
const toned = (base, tone) => (tone ? base + ' ' + tone : base);
const PAINTERS = [
  [(r) => r.headline, (p) => { $('htitle').innerHTML = esc(p.main) + '<br><b>' + esc(p.accent) + '</b>'; }],
  [(r) => r.brand, (p) => { $('brand-name').textContent = p.name; document.title = p.window; }],
  [(r) => r.eyebrow, (p) => { $('eyebrow').textContent = p.text; }],
  [(r) => r.version, (p) => { $('bver').textContent = p.bar; $('gc-version').textContent = p.tile; }],
  [(r) => r.state, (p) => { $('gc-state-val').textContent = p.text; }],
  [(r) => r.status, (p) => { $('deploy-status').textContent = p.text; $('gc-state').setAttribute('data-tone', p.tone); }],
  [(r) => r.right, (p) => { $('deploy-right-k').textContent = p.key; $('deploy-right-v').textContent = p.value; }],
  [(r) => r.play, (p) => { $('play-label').textContent = p.label; $('play-sub').textContent = p.sub; $('play').disabled = !p.enabled; }],
  [(r) => r.core, (p) => {
    const prog = $('core-prog');
    if (p.ring === 'spin') {
      prog.classList.add('spin');
    } else {
      prog.classList.remove('spin');
      prog.style.setProperty('--pct', String(p.ring));
    }
    $('c-pct').textContent = p.figure;
    $('c-suffix').textContent = p.suffix;
    $('c-lab').textContent = p.label;
  }],
  [(r) => r.segments, (p) => {
    Array.from($('seg').children).forEach((part, i) => { part.className = i < p.filled ? 'f' : i === p.pulsing ? 'cur' : ''; });
  }],
  [(r) => r.locus, (p) => { $('locus-name').textContent = p.name; }],
  [(r) => r.servers, (p) => {
    Object.keys(p.chips).forEach((name) => {
      const chip = $('chip-' + name);
      chip.className = toned('chip', p.chips[name].tone);
      chip.title = p.chips[name].title;
      $('val-' + name).textContent = p.chips[name].value;
    });
    const tile = $('gc-servers');
    tile.textContent = '';
    if (p.tile.figure !== '') tile.appendChild(element('b', '', p.tile.figure));
    tile.appendChild(document.createTextNode(p.tile.text));
    if (p.tile.title) tile.title = p.tile.title;
    $('locus-state').textContent = p.locus;
  }],
  [(r) => r.client, (p) => {
    const chip = $('chip-client');
    show(chip, p.shown);
    chip.className = toned('chip', p.tone);
    chip.title = p.title;
    $('text-client').textContent = p.label;
    $('val-client').textContent = p.value;
  }],
  [(r) => r.foot.client, (p) => { const foot = $('foot-client'); foot.textContent = p.text; foot.className = p.tone; }],
  [(r) => r.foot.sign, (p) => { const sign = $('foot-sign'); sign.textContent = p.text; sign.className = p.tone; }],
  [(r) => r.foot.mirrors, (p) => { $('foot-mirrors').textContent = p.text; }],
  [(r) => r.foot.brand, (p) => {
    const foot = $('foot-brand');
    foot.textContent = '';
    foot.appendChild(element('span', 'name', p.name));
    if (p.version) foot.appendChild(element('span', 'ver', p.version));
  }],
  [(r) => r.settings.gameDir, (p) => { $('set-gamedir').textContent = p.text; }],
  [(r) => r.settings.hint, (p) => { $('set-hint').textContent = p.text; }],
  [(r) => r.verify.exe, (p) => { const exe = $('ver-exe'); exe.textContent = p.text; exe.className = toned('row-val', p.tone); }],
  [(r) => r.verify.sha, (p) => { $('ver-sha').textContent = p.text; }],
  [(r) => r.verify.summary, (p) => { const summary = $('ver-summary'); summary.textContent = p.text; summary.className = toned('row-val', p.tone); }],
  [(r) => r.verify.files, (files) => {
    const box = $('ver-files');
    box.textContent = '';
    if (!files.length) return;
    const list = element('div', 'files');
    files.forEach((f) => list.appendChild(element('div', 'file ' + f.tone, f.text)));
    box.appendChild(list);
  }],
];
// Hands one event to the screen and repaints the parts it set.
const update = (kind, values) => {
  const next = nextScreen(shown, { kind, ...values }, { labels, config: cfg });
  PAINTERS.forEach(([part, paint]) => { if (part(next) !== part(shown)) paint(part(next)); });
  shown = next;
};
// A driven window reads the whole record in one call.
if (navigator.webdriver === true) Object.defineProperty(window, 'zelkScreen', { value: () => JSON.stringify(shown) });

const buildSeg = () => {
  const seg = $('seg');
  seg.textContent = '';
  for (let i = 0; i < shown.segments.count; i += 1) seg.appendChild(document.createElement('i'));
};
// The bar keeps its window controls in view: when the chips do not fit beside the name,
// they drop their labels, and then their values.
const fitNav = () => {
  const nav = document.getElementById('nav');
  if (!nav) return;
  nav.classList.remove('compact', 'tight');
  for (const step of ['compact', 'tight']) {
    if (nav.scrollWidth <= nav.clientWidth) return;
    nav.classList.add(step);
  }
};
window.addEventListener('resize', fitNav);
const openSheet = (id) => { $(id).classList.add('on'); };
const closeSheets = () => { $$('.sheet').forEach((s) => s.classList.remove('on')); };

// ---- Patch check, patch run, launch ------------------------------------------------------
const checkPatches = async () => {
  update('checking');
  try {
    const answer = await invoke('check_patches_available');
    patchCount = pendingPatches(answer);
    upToDate = patchCount === 0;
    update('checked', { answer });
  } catch (e) {
    upToDate = true;
    patchCount = 0;
    update('check-failed', { error: errText(e) });
  }
};

const showProgress = (payload) => {
  const record = typeof payload === 'string' ? JSON.parse(payload) : payload || {};
  update('progress', { record });
};

const startPatching = async () => {
  if (patching) return;
  patching = true;
  update('run-started');
  let unlisten = null;
  let finished = false;
  try {
    // Subscribe first and wait until delivery stands, so no event of the run is missed.
    if (canListen()) unlisten = await host.listen('patch-progress', (event) => showProgress(event && event.payload));
    await invoke('start_patching');
    finished = true;
    update('run-done');
  } catch (e) {
    update('run-failed', { error: errText(e) });
    await showMessage(errText(e), 'Update failed', 'error');
  } finally {
    if (typeof unlisten === 'function') { try { await unlisten(); } catch (_) { /* already gone */ } }
    patching = false;
    update('run-ended');
  }
  if (finished) await checkPatches();
};

const launchGame = async () => {
  update('launching');
  try {
    // The page holds no sign-in token of its own; the back end ignores the value.
    await invoke('launch_game', { token: 'anon_ticket' });
    update('launched');
  } catch (e) {
    update('launch-failed', { error: errText(e) });
    await showMessage(errText(e), 'Could not launch the game', 'error');
  }
};

actions.play = () => (upToDate || patchCount === 0 ? launchGame() : startPatching());
actions.minimize = () => invoke('window_minimize').catch(() => {});
actions.close = () => invoke('window_close').catch(() => {});
actions['open-news'] = () => openSheet('sheet-news');
actions['close-sheet'] = () => closeSheets();
actions.preview = (el) => {
  $('image-full').setAttribute('src', text(el.getAttribute('data-src')));
  $('image-title').textContent = text(el.getAttribute('data-label')) || 'Preview';
  openSheet('sheet-image');
};

// ---- Server status -----------------------------------------------------------------------
const refreshServerStatus = async () => {
  try {
    update('servers', { answer: await invoke('get_server_status') });
  } catch (_) {
    update('servers-failed');
  }
  fitNav();
};

// ---- Client status -----------------------------------------------------------------------
const refreshClientStatus = (verbose) => {
  const shown = clientStatus(verbose);
  fitNav();
  return shown.finally(fitNav);
};
const clientStatus = async (verbose) => {
  update('client-checking');
  try {
    const s = (await invoke('get_client_status')) || {};
    update('client', { answer: s, verbose });
    return s;
  } catch (e) {
    update('client-failed', { error: errText(e), verbose });
    return undefined;
  }
};

// ---- News --------------------------------------------------------------------------------
const newsItem = (item) => {
  const b = element('button', 'news-item');
  if (text(item.url)) b.setAttribute('data-url', text(item.url));
  if (isRemote(item.image_url)) {
    b.classList.add('has-thumb');
    const img = element('img', 'news-thumb');
    img.loading = 'lazy';
    img.alt = '';
    img.addEventListener('error', () => { img.remove(); b.classList.remove('has-thumb'); });
    img.setAttribute('src', text(item.image_url));
    b.appendChild(img);
  }
  b.appendChild(element('span', 'news-tag ' + normaliseCategory(item.category), tagText(item.category)));
  const copy = element('span', 'news-copy');
  copy.appendChild(element('span', 'news-title', text(item.title) || 'Untitled'));
  const when = dateOf(item);
  if (when !== -Infinity) {
    copy.appendChild(element('span', 'news-date',
      new Date(when).toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' })));
  }
  const sum = teaser(item.content);
  if (sum) copy.appendChild(element('span', 'news-sum', sum));
  b.appendChild(copy);
  return b;
};
const fillNewsLists = (fill) => { $$('[id="news-body"]').forEach((el) => { el.textContent = ''; fill(el, !!el.closest('.sheet')); }); };
const renderNews = () => {
  fillNewsLists((el, inSheet) => {
    const shown = shownIn(news, newsFilter, inSheet);
    if (!shown.length) { el.appendChild(element('div', 'news-empty', emptyText(news))); return; }
    shown.forEach((item) => el.appendChild(newsItem(item)));
  });
};
const newsMessage = (first, second) => fillNewsLists((el) => {
  const line = element('div', 'news-empty', first);
  if (second !== undefined) { line.appendChild(document.createElement('br')); line.appendChild(document.createTextNode(second)); }
  el.appendChild(line);
});
const loadNews = async () => {
  try {
    news = newestFirst(await invoke('get_news'));
    renderNews();
  } catch (e) {
    newsMessage('News unavailable.', errText(e));
  }
};

// ---- Background music --------------------------------------------------------------------
const paintVolume = () => {
  const sounding = audible && volume > 0;
  $('vol-range').style.setProperty('--vol', String(Math.round(volume * 100)));
  const use = $('vol-icon').querySelector ? $('vol-icon').querySelector('use') : null;
  if (use) use.setAttribute('href', sounding ? '#p-vol' : '#p-mute');
  $('vol-range').title = sounding ? 'Volume' : 'Music is off';
};
const playBgm = () => {
  if (!bgm) return;
  audible = true;
  paintVolume();
  Promise.resolve(bgm.play()).catch(() => { audible = false; paintVolume(); });
};
const pauseBgm = () => { if (bgm) bgm.pause(); audible = false; paintVolume(); };
const setVolume = (v) => {
  volume = Math.min(1, Math.max(0, num(v)));
  if (bgm) {
    bgm.volume = volume;
    if (volume === 0) pauseBgm(); else if (!audible) playBgm();
  }
  paintVolume();
};
const hideVolume = () => show($('vol'), false);
const setupBgm = async (path, autoplay) => {
  const url = await resolveMedia(path, MUSIC_MAX_BYTES);
  if (!url) { hideVolume(); return; }
  bgm = new Audio(url);
  bgm.id = 'bgm';
  bgm.loop = true;
  // In the document like the backdrop's video, so the player's state is part of the page.
  bgm.hidden = true;
  document.body.appendChild(bgm);
  bgm.volume = volume;
  $('vol-range').value = String(Math.round(volume * 100));
  if (autoplay) playBgm(); else paintVolume();
};
actions.mute = () => { if (!bgm) return; if (audible) pauseBgm(); else playBgm(); };

// ---- Settings, verification, maintenance, self-update ------------------------------------
const refreshGameDir = async () => {
  try {
    update('game-dir', { dir: await invoke('get_game_directory') });
  } catch (_) {
    update('game-dir-unknown');
  }
};
const SWITCHES = [['set-fullscreen', 'fullscreen'], ['set-sound', 'sound_enabled'], ['set-bgm', 'bgm_enabled'],
  ['set-mouse', 'mouse_freedom'], ['set-vsync', 'vsync']];
const loadGameSettings = async () => {
  update('settings-loading');
  try {
    const s = (await invoke('load_game_settings')) || {};
    $('set-w').value = String(num(s.resolution_width));
    $('set-h').value = String(num(s.resolution_height));
    SWITCHES.forEach(([id, key]) => { $(id).checked = s[key] === true; });
    update('settings-loaded');
  } catch (e) {
    update('settings-load-failed', { error: errText(e) });
  }
};
const applyGameSettings = async () => {
  const settings = {
    resolution_width: wholeNumber($('set-w').value, 1920),
    resolution_height: wholeNumber($('set-h').value, 1080),
  };
  SWITCHES.forEach(([id, key]) => { settings[key] = $(id).checked === true; });
  update('settings-applying');
  try {
    await invoke('apply_game_settings', { settings });
    update('settings-applied');
  } catch (e) {
    update('settings-apply-failed', { error: errText(e) });
  }
};
const runVerify = async () => {
  update('verify-running');
  try {
    update('verified', { answer: (await invoke('verify_game_files')) || {} });
  } catch (e) {
    update('verify-failed', { error: errText(e) });
  }
};
const checkSelfUpdate = async () => {
  let version;
  try {
    version = text(await invoke('check_updates'));
  } catch (e) {
    console.warn('update check failed:', errText(e));
    return;
  }
  if (!version) return;
  await showMessage('Patcher version ' + version + ' is available.\n\nIt will be installed now. The patcher restarts when it finishes.', 'Patcher update', 'info');
  try {
    await invoke('perform_update');
    await showMessage('Updated to ' + version + '. Please restart the patcher.', 'Update complete', 'info');
  } catch (e) {
    await showMessage('Could not install the update: ' + errText(e) + '\n\nThe patcher will continue on the current version.', 'Update failed', 'warning');
  }
};
// A failure whose text names the player's cancellation is passed over silently.
const unlessCancelled = (cancelText, title) => (e) => {
  const message = errText(e);
  return message.includes(cancelText) ? undefined : showMessage(message, title, 'error');
};
const confirmReset = () => confirmInPage('Reset the patch cache?\n\nEvery patch will be downloaded again.');

actions.setup = () => invoke('open_setup').catch((e) => showMessage(errText(e), 'Could not open setup', 'error'));
actions['manual-patch'] = () => invoke('manual_patch')
  .then(() => showMessage('Patch file copied into the game folder.', 'Manual patch', 'info'),
    unlessCancelled('No file selected', 'Manual patch failed'));
actions['reset-cache'] = async () => {
  if (!(await confirmReset())) return;
  try {
    await invoke('reset_cache');
  } catch (e) {
    await showMessage(errText(e), 'Cache reset failed', 'error');
    return;
  }
  await showMessage('Patch cache cleared.', 'Cache reset', 'info');
  await checkPatches();
};
actions['open-settings'] = () => { openSheet('sheet-settings'); return Promise.all([refreshGameDir(), loadGameSettings()]); };
actions['open-verify'] = () => { openSheet('sheet-verify'); return refreshClientStatus(true); };
actions['run-verify'] = () => runVerify();
actions['client-status'] = () => refreshClientStatus(true);
actions['load-settings'] = () => loadGameSettings();
actions['apply-settings'] = () => applyGameSettings();
actions['pick-gamedir'] = async () => {
  let dir;
  try {
    dir = await invoke('select_game_directory');
  } catch (e) {
    await unlessCancelled('No directory selected', 'Could not set the game directory')(e);
    return;
  }
  update('game-dir-chosen', { dir });
  await checkPatches();
};
actions['sso-login'] = async () => {
  try { await openExternal(text(await invoke('get_login_url'))); } catch (e) { await showMessage(errText(e), 'Sign-in unavailable', 'error'); }
};

// ---- Decoration from the configuration ---------------------------------------------------
const applyLinks = () => {
  const app = section('app');
  $$('[data-social]').forEach((el) => {
    const slot = el.getAttribute('data-social');
    const link = socialLink(app, slot);
    if (!link) return;
    el.classList.remove('off');
    show(el, true);
    el.setAttribute('data-url', link);
  });
  const social = $('hero-social');
  list(app.social_links).forEach((entry) => {
    if (!entry || typeof entry !== 'object') return;
    const b = button('btn sm ic ghost', 'p-link', '', text(entry.name) || 'Link');
    b.setAttribute('data-url', text(entry.url));
    social.appendChild(b);
  });
  if (text(app.register_url)) {
    const b = button('btn sm ghost', 'p-user', 'Register');
    b.setAttribute('data-url', text(app.register_url));
    social.appendChild(b);
  }
};
const applyBrand = async () => {
  update('branded');
  fitNav();
  const logo = await resolveAsset(section('ui').logo);
  if (!logo) return;
  const img = $('brand-logo');
  img.addEventListener('load', () => { show(img, true); show($('brand-name'), false); fitNav(); }, { once: true });
  img.setAttribute('src', logo);
};
const applyBackdrop = async () => {
  const app = section('app');
  if (app.video_background_enabled === true && text(app.video_background_file)) {
    const video = await resolveMedia(app.video_background_file, VIDEO_MAX_BYTES);
    if (video) {
      const v = $('bg-video');
      v.setAttribute('src', video);
      if (typeof v.load === 'function') v.load();
      v.classList.add('on');
      if (typeof v.play === 'function') Promise.resolve(v.play()).catch(() => {});
      return;
    }
  }
  const still = text(section('ui').background) ? await resolveAsset(section('ui').background) : null;
  if (still) { const img = $('bg-image'); img.setAttribute('src', still); img.classList.add('on'); }
};
const applyHighlights = async () => {
  const entries = highlightEntries(section('app'));
  const resolved = await Promise.all(entries.map((e) => resolveAsset(e.src)));
  const thumbs = [];
  entries.forEach((entry, i) => {
    if (!resolved[i]) return;
    const b = element('button', 'thumb');
    b.setAttribute('data-act', 'preview');
    b.setAttribute('data-src', resolved[i]);
    b.setAttribute('data-label', entry.label);
    const img = element('img');
    img.alt = '';
    img.setAttribute('src', resolved[i]);
    b.appendChild(img);
    if (entry.label) b.appendChild(element('span', 'thumb-label', entry.label));
    thumbs.push(b);
  });
  if (!thumbs.length) return;
  const box = $('highlights');
  box.textContent = '';
  thumbs.forEach((b) => box.appendChild(b));
  show($('highlights-wrap'), true);
};
// The allow-list keeps a mistyped icon name from referencing anything else in the page.
const ICONS = ['globe', 'discord', 'forum', 'user', 'link', 'tiktok', 'x', 'folder', 'gear', 'shield', 'refresh', 'check', 'image'];
const applyCustomButtons = async () => {
  const entries = list(section('ui').custom_buttons).filter((e) => e && typeof e === 'object');
  const images = await Promise.all(entries.map((e) => (text(e.image) ? resolveAsset(e.image) : null)));
  const row = document.getElementById('custom-buttons');
  const over = document.querySelector('.hero') || document.querySelector('.app');
  entries.forEach((entry, i) => {
    const b = element('button', 'custom-btn btn sm');
    const iconName = text(entry.icon).toLowerCase();
    if (ICONS.includes(iconName)) b.appendChild(icon('p-' + iconName));
    else if (images[i]) { const img = element('img'); img.alt = ''; img.setAttribute('src', images[i]); b.appendChild(img); }
    b.insertAdjacentHTML('beforeend', esc(text(entry.label) || 'Open'));
    b.setAttribute('data-url', text(entry.url));
    if (row) { b.classList.add('in-row'); row.appendChild(b); return; }
    const pos = entry.position && typeof entry.position === 'object' ? entry.position : {};
    b.style.left = text(pos.x) || '50%';
    b.style.top = text(pos.y) || '50%';
    if (over) over.appendChild(b);
  });
};
const applyPatchNotes = () => {
  const notes = section('ui').patch_notes;
  if (!notes || typeof notes !== 'object') return;
  const items = list(notes.items);
  if (!items.length && !text(notes.title)) return;
  $('notes-title').textContent = text(notes.title);
  const ul = $('notes-list');
  ul.textContent = '';
  items.forEach((line) => ul.appendChild(element('li', '', text(line))));
  show($('patch-notes'), true);
  $('extras').classList.add('on');
};
const applyPromo = async () => {
  const promo = section('ui').promo;
  if (!promo || typeof promo !== 'object' || !text(promo.image) || !text(promo.url)) return;
  const img = await resolveAsset(promo.image);
  const box = document.getElementById('promo');
  if (!img || !box || !document.body.contains(box)) return;
  const label = text(promo.label);
  const pic = $('promo-img');
  pic.setAttribute('src', img);
  pic.setAttribute('alt', label || 'Promo');
  box.title = label;
  box.setAttribute('data-url', text(promo.url));
  show(box, true);
};
const applyMascot = async () => {
  const mascot = section('ui').mascot;
  if (!mascot || typeof mascot !== 'object' || !text(mascot.image)) return;
  const img = await resolveAsset(mascot.image);
  if (!img) return;
  $('mascot-img').setAttribute('src', img);
  if (text(mascot.message)) {
    const bubble = $('mascot-bubble');
    bubble.textContent = '';
    bubble.appendChild(element('span', '', text(mascot.message)));
    show(bubble, true);
  }
  show($('mascot'), true);
  $('extras').classList.add('on');
};

// ---- Start-up ----------------------------------------------------------------------------
const applyTheme = async () => {
  if (!host.present) return;
  try {
    const css = await invoke('load_theme_css');
    if (typeof css !== 'string' || !css) return;
    const style = document.createElement('style');
    style.id = 'theme-overlay';
    style.textContent = css;
    document.head.appendChild(style);
  } catch (e) {
    console.error('theme not applied:', errText(e));
    await showMessage(errText(e), 'Theme could not be loaded', 'warning');
  }
};
const applyLayout = async () => {
  if (!host.present) return;
  try {
    const markup = await invoke('load_theme_layout');
    const shell = document.querySelector('.app');
    if (typeof markup !== 'string' || !markup || !shell) return;
    // Parsed into an inert template, so nothing in it runs or loads before it is made safe.
    const template = document.createElement('template');
    template.innerHTML = markup;
    disarmLayout(template.content);
    shell.textContent = '';
    shell.appendChild(template.content);
    shell.classList.add('themed-layout');
  } catch (e) {
    console.error('layout not applied:', errText(e));
    await showMessage(errText(e), 'Layout could not be loaded', 'warning');
  }
};

const firstRun = async (loaded) => {
  await showMessage('Welcome! Choose your game directory to continue.\n\nThe patcher looks for the client in that folder and in its own folder.', 'First run', 'info');
  try {
    await invoke('select_game_directory');
    return await invoke('get_config');
  } catch (_) {
    await showMessage('No directory selected. The patcher will look for the game in its own folder.\n\nYou can set it later from Settings.', 'Setup skipped', 'warning');
    return loaded;
  }
};

const resumeProgress = async () => {
  try {
    update('resumed', { record: (await invoke('get_progress')) || {} });
  } catch (_) { /* a missing record only means nothing to resume */ }
};

const SERVER_POLL_MS = 30000;
const bootAfterLayout = async () => {
  buildSeg();
  fitNav();
  refreshServerStatus();
  setInterval(refreshServerStatus, SERVER_POLL_MS);
  if (!host.present) {
    update('no-bridge');
    newsMessage('No backend connection.');
    return;
  }
  try {
    let conf = await invoke('get_config');
    if ((await invoke('check_initial_setup')) === true) conf = await firstRun(conf);
    cfg = conf && typeof conf === 'object' ? conf : {};
    const ui = section('ui');
    if (ui.show_progress === false) show($('console'), false);
    if (section('sso').enabled === true) $('hero-social').appendChild(button('btn sm ghost', 'p-user', 'Sign in')).setAttribute('data-act', 'sso-login');
    labels = labelsFrom(ui);
    refreshServerStatus();
    update('configured');
    applyLinks();
    await Promise.all([applyBrand(), applyBackdrop(), applyHighlights(), applyCustomButtons(), applyPatchNotes(), applyPromo(), applyMascot()]);
    const app = section('app');
    update('decorated');
    loadNews();
    refreshClientStatus(false);
    if (text(app.bgm_file)) setupBgm(app.bgm_file, app.bgm_autoplay === true); else hideVolume();
    await resumeProgress();
    await checkSelfUpdate();
    await checkPatches();
  } catch (e) {
    update('degraded', { error: errText(e) });
    console.error('startup problem:', errText(e));
  }
};

const boot = () => { Promise.allSettled([applyTheme(), applyLayout()]).then(bootAfterLayout); };

// ---- Page-wide wiring --------------------------------------------------------------------
const runAction = (el) => {
  const name = el.getAttribute('data-act');
  if (!own(actions, name)) return;
  Promise.resolve().then(() => actions[name](el)).catch((e) => console.error('action ' + name + ' failed:', errText(e)));
};
document.addEventListener('click', (event) => {
  const target = event.target instanceof Element ? event.target : event.target && event.target.parentElement;
  if (!target) return;
  if (target.classList.contains('sheet')) { closeSheets(); return; }
  const link = target.closest('[data-url]');
  if (link) { event.preventDefault(); openExternal(link.getAttribute('data-url')); return; }
  // Links never navigate the window: a plain or SVG anchor (href, or xlink:href, in any
  // namespace) opens in the browser like any other link.
  const anchor = target.closest('a[*|href]');
  if (anchor) {
    event.preventDefault();
    const href = anchor.getAttribute('href') ?? anchor.getAttributeNS('http://www.w3.org/1999/xlink', 'href');
    if (isRemote(href)) openExternal(href);
    return;
  }
  const filter = target.closest('[data-filter]');
  if (filter) {
    newsFilter = text(filter.getAttribute('data-filter'));
    $$('.nfil').forEach((b) => b.classList.toggle('on', b === filter));
    renderNews();
    return;
  }
  const act = target.closest('[data-act]');
  if (act && !act.disabled && !act.hasAttribute('disabled')) runAction(act);
});
document.addEventListener('keydown', (event) => { if (event.key === 'Escape') closeSheets(); });
document.addEventListener('contextmenu', (event) => {
  const target = event.target instanceof Element ? event.target : null;
  if (!target || !target.closest('input, textarea, .row-val, .file')) event.preventDefault();
});
document.addEventListener('submit', (event) => event.preventDefault());
// A file dropped on the window would replace the page with it.
document.addEventListener('dragover', (event) => event.preventDefault());
document.addEventListener('drop', (event) => event.preventDefault());
document.addEventListener('input', (event) => {
  if (event.target && event.target.id === 'vol-range') setVolume(num(event.target.value) / 100);
});

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot, { once: true });
else boot();
