// What the screen shows, as one record, from what the back end answered and what happened.
// `nextScreen(record, event, context)` answers the record after one event; `startScreen()`
// is the page as it loads. Nothing here touches the document or the bridge: app.js keeps
// the record, hands each answer and event in, and paints the parts that the event set.
//
// An event sets whole parts (the fields below one level down, and those of `foot`, `settings`
// and `verify` one level further). A part it does not set is the same object as before, so
// the painter repaints exactly what the event set and leaves the rest as it stands.
//
// The record (every text as shown, after the operator's wording where that applies):
//   headline  {main, accent}            the hero's two lines, the second bold
//   brand     {name, window}            the bar's name and the window's title
//   eyebrow   {text}                    the line over the headline
//   version   {bar, tile}               the version beside the bar's buttons and in its tile
//   state     {text}                    the Status tile's value
//   status    {text, tone}              the console's status line; its tone is also the
//                                       Status tile's dot: 'busy', 'ok', 'warn' (the page
//                                       works without something) or 'bad' (what the player
//                                       asked for failed)
//   right     {key, value}              the console's right-hand pair
//   play      {label, sub, enabled}     the Play button
//   core      {figure, suffix, label, ring}  the energy core; ring is 'spin' or a fill 0-100
//   segments  {count, filled, pulsing}  the segment bar: how many, how many filled, the index
//                                       of the pulsing one (-1 for none)
//   locus     {name}                    the name under the core
//   servers   {chips: {login, char, map: {tone, value, title}}, tile: {figure, text, title},
//              locus}                   the server chips (tone 'busy', 'up', 'down' or ''),
//                                       the Servers tile (figure emphasised, '' for none) and
//                                       the state beside the locus name
//   client    {shown, tone, label, value, title}  the client chip (tone 'busy', 'up',
//                                       'warn', 'down')
//   foot      {client: {text, tone}, sign: {text, tone}, mirrors: {text},
//              brand: {name, version}}  the foot line (tones 'ok', 'warn' or '')
//   settings  {gameDir: {text}, hint: {text}}  the settings sheet's folder and hint
//   verify    {exe: {text, tone}, sha: {text}, summary: {text, tone}, files: [{tone, text}]}
//                                       the verification sheet (tones 'ok', 'warn', 'bad' or
//                                       ''; a file's tone is 'bad' or 'missing')

import { brandName, locusName, sectionOf, translate, versionText } from './config_view.mjs';
import { clampPct, fmtBytes, list, num, overallPercent, patchWord, text } from './format.mjs';

export const SEGMENTS = 24;
const SERVERS = ['login', 'char', 'map'];

export const startScreen = () => ({
  headline: { main: 'Starting', accent: 'up…' },
  brand: { name: 'ZELK PATCHER', window: 'Zelk Patcher' },
  eyebrow: { text: 'Game Client' },
  version: { bar: '', tile: '—' },
  state: { text: 'Checking…' },
  status: { text: 'Starting up…', tone: 'busy' },
  right: { key: 'Downloaded', value: '—' },
  play: { label: 'Play', sub: 'checking…', enabled: false },
  core: { figure: '', suffix: '', label: 'checking', ring: 'spin' },
  segments: { count: SEGMENTS, filled: 0, pulsing: -1 },
  locus: { name: 'Connecting…' },
  servers: {
    chips: {
      login: { tone: 'busy', value: '…', title: 'Login server' },
      char: { tone: 'busy', value: '…', title: 'Char server' },
      map: { tone: 'busy', value: '…', title: 'Map server' },
    },
    tile: { figure: '', text: '—', title: '' },
    locus: '',
  },
  client: { shown: false, tone: '', label: 'Client', value: '', title: 'Client integrity — open Verify for detail' },
  foot: {
    client: { text: 'Checking…', tone: 'ok' },
    sign: { text: 'Unsigned', tone: '' },
    mirrors: { text: '—' },
    brand: { name: 'Zelk', version: '' },
  },
  settings: { gameDir: { text: '—' }, hint: { text: 'Loaded from the game folder. Apply writes them back.' } },
  verify: { exe: { text: '—', tone: '' }, sha: { text: '—' }, summary: { text: 'Not run yet.', tone: '' }, files: [] },
});

// ---- Parts -------------------------------------------------------------------------------
// Each builder takes the wording `t` where its texts pass through the operator's overrides.
const headline = (main, accent) => ({ headline: { main, accent } });
const state = (t, s) => ({ state: { text: t(s) } });
const status = (t, s, tone) => ({ status: { text: t(text(s)), tone } });
const right = (t, key, value) => ({ right: { key: t(key), value: text(value) } });
const play = (t, label, sub, enabled) => ({ play: { label: t(label), sub: t(sub), enabled } });
const core = (figure, suffix, label, ring) => ({
  core: {
    figure: figure === null || figure === undefined ? '' : text(figure),
    suffix: text(suffix),
    label: text(label),
    ring: ring === 'spin' ? 'spin' : clampPct(ring),
  },
});
const segments = (percent, active) => {
  const filled = Math.round((clampPct(percent) / 100) * SEGMENTS);
  return { segments: { count: SEGMENTS, filled, pulsing: active && filled < SEGMENTS ? filled : -1 } };
};
const stillSegments = (record) => ({ segments: { ...record.segments, pulsing: -1 } });
const downloaded = (p) => (num(p.bytes_total) > 0 ? fmtBytes(num(p.bytes_downloaded)) + ' / ' + fmtBytes(num(p.bytes_total)) : '—');

const mirrorsAndSigning = (record, conf) => {
  const patcher = sectionOf(conf, 'patcher');
  const mirrors = list(patcher.mirrors);
  const signed = text(patcher.signing_public_key) !== '';
  return {
    locus: { name: locusName(conf) },
    foot: {
      ...record.foot,
      mirrors: { text: mirrors.length + (mirrors.length === 1 ? ' mirror' : ' mirrors') },
      sign: signed ? { text: 'Ed25519 signed', tone: 'ok' } : { text: 'Unsigned list', tone: 'warn' },
    },
  };
};
const versionPair = (t, conf) => right(t, 'Version', versionText(conf) || '—');

const serverChips = (t, answer) => {
  const s = answer && typeof answer === 'object' ? answer : {};
  const chips = {};
  let online = 0;
  SERVERS.forEach((name) => {
    const up = s[name + '_online'] === true;
    if (up) online += 1;
    chips[name] = { tone: up ? 'up' : 'down', value: up ? 'online' : 'offline', title: name + ': ' + (up ? 'online' : 'offline') };
  });
  const players = s.players;
  const counted = typeof players === 'number' && Number.isFinite(players) && online > 0;
  const tile = counted
    ? { figure: String(players), text: ' ' + (players === 1 ? 'player' : 'players') + ' online' }
    : { figure: String(online), text: ' / 3 online' };
  return { chips, tile: { ...tile, title: online + ' / 3 servers online' }, locus: t(online > 0 ? '· live' : '· offline') };
};
const serversUnknown = (t, record) => {
  const chips = {};
  SERVERS.forEach((name) => { chips[name] = { ...record.servers.chips[name], tone: '', value: '—' }; });
  return { chips, tile: { ...record.servers.tile, figure: '', text: 'unknown' }, locus: t('· offline') };
};

// The game cannot start without its executable: never "ok" while it is missing or doubtful.
const clientChecked = (record, answer, verbose, conf) => {
  const s = answer && typeof answer === 'object' ? answer : {};
  const bad = num(s.corrupted_files);
  const missing = num(s.missing_files);
  const exeStatus = text(s.client_exe_status);
  const exeProblem = exeStatus !== 'OK';
  const exeName = text(sectionOf(conf, 'app').client_exe) || 'client executable';
  let title = 'Client: ' + exeStatus + ' · ' + num(s.files_checked) + ' file(s) checked' + ' · mounts from ' + text(s.grf_source);
  if (bad > 0) title += ' · ' + bad + ' corrupted';
  if (missing > 0) title += ' · ' + missing + ' missing';
  const issues = list(s.issues).map(text);
  if (issues.length) title += '\n' + issues.join('\n');
  const client = {
    shown: true,
    tone: bad > 0 ? 'down' : exeProblem || missing > 0 ? 'warn' : 'up',
    label: 'Client',
    value: bad > 0 ? bad + ' bad' : exeProblem ? (exeStatus === 'Missing' ? 'no exe' : 'exe suspect')
      : missing > 0 ? missing + ' missing' : 'ok',
    title,
  };
  const footClient = bad > 0 ? { text: bad + ' file(s) need repair', tone: 'warn' }
    : exeProblem ? { text: exeName + (exeStatus === 'Missing' ? ' missing' : ': ' + exeStatus), tone: 'warn' }
      : missing > 0 ? { text: missing + ' mounted file(s) missing', tone: 'warn' }
        : { text: 'Client verified', tone: 'ok' };
  const next = { client, foot: { ...record.foot, client: footClient } };
  if (verbose) {
    const size = num(s.client_exe_size);
    next.verify = {
      ...record.verify,
      exe: { text: exeStatus + (size > 0 ? ' · ' + fmtBytes(size) : ''), tone: bad > 0 ? 'bad' : exeProblem ? 'warn' : 'ok' },
      sha: { text: text(s.client_exe_sha256) || 'unavailable' },
    };
  }
  return next;
};

const verified = (record, answer) => {
  const r = answer && typeof answer === 'object' ? answer : {};
  const corrupted = list(r.corrupted).map(text);
  const missing = list(r.missing).map(text);
  const broken = corrupted.length + missing.length;
  return {
    verify: {
      ...record.verify,
      summary: {
        text: num(r.verified) + ' of ' + num(r.total_files) + ' file(s) verified' + (broken > 0 ? ' · ' + broken + ' need repatching' : ' · all good'),
        tone: broken > 0 ? 'bad' : 'ok',
      },
      files: corrupted.map((path) => ({ tone: 'bad', text: 'corrupt · ' + path }))
        .concat(missing.map((path) => ({ tone: 'missing', text: 'missing · ' + path }))),
    },
  };
};

// The check's answer as a count of pending patches: anything but a positive number is none.
export const pendingPatches = (answer) => Math.max(0, Math.floor(num(answer)));
const available = (t, n) => ({
  ...headline('Update', 'available'), ...state(t, patchWord(n)), ...play(t, 'Update', patchWord(n), true),
  ...status(t, n + ' patch' + (n === 1 ? '' : 'es') + ' ready to download', 'ok'),
  ...core(n, '', n === 1 ? 'patch to apply' : 'patches to apply', 0), ...segments(0, false),
});

const settings = (record, part, value) => ({ settings: { ...record.settings, [part]: { text: value } } });

// ---- Events ------------------------------------------------------------------------------
// Each answers the parts it sets. `e` is the event, `c` the context: `t` (the wording) and
// `config` (the configuration view loaded at start-up, or null).
const EVENTS = {
  // The patch check.
  checking: (r, e, { t }) => ({
    ...headline('Checking for', 'updates…'), ...state(t, 'Checking…'), ...play(t, 'Play', 'checking…', false),
    ...status(t, 'Checking for updates…', 'busy'), ...core('', '', 'checking', 'spin'), ...segments(0, false),
  }),
  checked: (r, { answer }, { t }) => (pendingPatches(answer) === 0 ? {
    ...headline('Ready to', 'launch'), ...state(t, 'Up to date'), ...play(t, 'Play', 'up to date', true),
    ...status(t, 'Game is up to date.', 'ok'), ...core(100, '%', 'up to date', 100), ...segments(100, false),
  } : available(t, pendingPatches(answer))),
  'check-failed': (r, { error }, { t }) => ({
    ...headline('Ready to', 'launch'), ...state(t, 'Offline'), ...play(t, 'Play', 'offline', true),
    ...status(t, 'Update check failed — ' + error, 'warn'), ...core('·', '', 'offline', 0), ...segments(0, false),
  }),

  // The patch run.
  'run-started': (r, e, { t }) => ({
    ...headline('Updating', 'client…'), ...state(t, 'Updating'), ...play(t, 'Updating', 'please wait', false),
    ...status(t, 'Preparing…', 'busy'), ...core(0, '%', 'updating', 0), ...segments(0, true), ...right(t, 'Downloaded', '—'),
  }),
  // Every part comes from this one record, so the locus never keeps an earlier event's name
  // beside this one's figures. Until a run's first download reports (current 0) the record
  // still holds the last run's file name: no file is being worked on yet.
  progress: (r, { record: p }, { t, config }) => {
    const current = num(p.current);
    const total = num(p.total);
    const overall = overallPercent(p);
    return {
      ...core(overall, '%', 'updating', overall), ...segments(overall, overall < 100),
      ...status(t, text(p.status) || 'Working…', 'busy'), ...right(t, 'Downloaded', downloaded(p)),
      locus: { name: (current > 0 && text(p.filename)) || locusName(config) },
      ...play(t, 'Updating', total > 0 ? current + ' / ' + total : 'please wait', false),
    };
  },
  'run-done': (r, e, { t }) => ({ ...core(100, '%', 'complete', 100), ...segments(100, false), ...status(t, 'Patching complete.', 'ok') }),
  // The run's headline and pulsing segment would tell the player it is still going.
  'run-failed': (r, { error }, { t }) => ({
    ...headline('Update', 'failed'), ...state(t, 'Update failed'), ...play(t, 'Retry', 'update failed', true),
    ...status(t, 'Update failed — ' + error, 'bad'), ...core('·', '', 'failed', 0), ...stillSegments(r),
  }),
  // However the run ended: the configured version and the primary mirror come back.
  'run-ended': (r, e, { t, config }) => ({ ...(config ? versionPair(t, config) : {}), ...mirrorsAndSigning(r, config || {}) }),
  // A run under way when the page loaded, as `get_progress` answers it.
  resumed: (r, { record: p }, { t }) => {
    if (!(num(p.total) > 0 && num(p.current) < num(p.total))) return {};
    return { ...status(t, p.status, 'busy'), ...(num(p.bytes_total) > 0 ? right(t, 'Downloaded', downloaded(p)) : {}) };
  },

  // The launch.
  launching: (r, e, { t }) => play(t, 'Play', 'launching…', false),
  launched: (r, e, { t }) => play(t, 'Play', 'running', true),
  'launch-failed': (r, { error }, { t }) => ({ ...play(t, 'Play', 'failed', true), ...status(t, 'Launch failed — ' + error, 'bad') }),

  // Start-up.
  'no-bridge': (r, e, { t }) => ({
    ...state(t, 'No backend'), ...play(t, 'Play', 'unavailable', false),
    ...status(t, 'Not running inside the patcher shell.', 'warn'), ...core('·', '', 'no shell', 0),
  }),
  degraded: (r, { error }, { t }) => ({
    ...state(t, 'Degraded'), ...play(t, 'Play', 'degraded', true),
    ...status(t, 'Startup problem — ' + error, 'warn'), ...core('·', '', 'error', 0),
  }),
  configured: (r, e, { t, config }) => {
    const v = versionText(config);
    return { version: { bar: v || 'v', tile: v || '—' }, ...mirrorsAndSigning(r, config), ...versionPair(t, config) };
  },
  branded: (r, e, { config }) => {
    const name = brandName(config) || 'Zelk Patcher';
    const version = text(sectionOf(config, 'app').version);
    return {
      brand: { name, window: text(sectionOf(config, 'app').window_title) || name },
      foot: { ...r.foot, brand: { name, version: version ? ' · v' + version : '' } },
    };
  },
  decorated: (r, e, { config }) => ({ eyebrow: { text: brandName(config) || 'Game Client' } }),

  // The panels.
  servers: (r, { answer }, { t }) => ({ servers: serverChips(t, answer) }),
  'servers-failed': (r, e, { t }) => ({ servers: serversUnknown(t, r) }),
  'client-checking': (r) => ({ client: { ...r.client, shown: true, tone: 'busy', label: 'Client', value: '' } }),
  client: (r, { answer, verbose }, { config }) => clientChecked(r, answer, verbose, config),
  'client-failed': (r, { error, verbose }) => ({
    client: { ...r.client, shown: false },
    foot: { ...r.foot, client: { text: 'Client unchecked', tone: '' } },
    ...(verbose ? { verify: { ...r.verify, exe: { text: error, tone: 'bad' } } } : {}),
  }),
  'game-dir': (r, { dir }) => settings(r, 'gameDir', text(dir) || 'not set — the patcher folder is used'),
  'game-dir-unknown': (r) => settings(r, 'gameDir', 'unknown'),
  'game-dir-chosen': (r, { dir }) => settings(r, 'gameDir', text(dir)),
  'settings-loading': (r) => settings(r, 'hint', 'Loading…'),
  'settings-loaded': (r) => settings(r, 'hint', 'Loaded from the game folder. Apply writes them back.'),
  'settings-load-failed': (r, { error }) => settings(r, 'hint', 'Could not read settings: ' + error),
  'settings-applying': (r) => settings(r, 'hint', 'Applying…'),
  'settings-applied': (r) => settings(r, 'hint', 'Applied to the game folder.'),
  'settings-apply-failed': (r, { error }) => settings(r, 'hint', 'Apply failed: ' + error),
  'verify-running': (r) => ({ verify: { ...r.verify, summary: { text: 'Running…', tone: '' }, files: [] } }),
  verified: (r, { answer }) => verified(r, answer),
  'verify-failed': (r, { error }) => ({ verify: { ...r.verify, summary: { text: error, tone: 'bad' } } }),
};

export const EVENT_KINDS = Object.freeze(Object.keys(EVENTS));

// The record after `event` ({kind, ...its values}); an unknown kind is a fault of the caller.
export const nextScreen = (record, event, context = {}) => {
  if (!Object.prototype.hasOwnProperty.call(EVENTS, event.kind)) throw new Error('the screen knows no event ' + String(event.kind));
  const labels = context.labels || null;
  const c = { t: (s) => translate(labels, s), config: context.config || null };
  return { ...record, ...EVENTS[event.kind](record, event, c) };
};

// The record after a series of events from the start: what a test reads for a history.
export const screenAfter = (events, context) => events.reduce((record, event) => nextScreen(record, event, context), startScreen());
