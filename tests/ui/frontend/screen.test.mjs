// The screen record: every display state the big button moves through, the progress of a
// run, the panels, the operator's wording, and the tones that tell success from failure.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { EVENT_KINDS, nextScreen, pendingPatches, screenAfter, startScreen } from '../../../ui/frontend/screen.mjs';

const ev = (kind, values) => ({ kind, ...values });
const config = {
  app: { version: '1.2.0', server_name: 'Realm', client_exe: 'game.exe' },
  patcher: { mirrors: [{ name: 'Backup', priority: 2 }, { name: 'Main', priority: 1 }], signing_public_key: 'key' },
};
const context = { config, labels: null };
// The main display as the state table names it: headline, tile, Play, status, core, segments.
const main = (r) => ({
  headline: [r.headline.main, r.headline.accent], tile: r.state.text, play: [r.play.label, r.play.sub, r.play.enabled],
  status: r.status.text, core: [r.core.figure, r.core.suffix, r.core.label, r.core.ring],
  segments: [r.segments.filled, r.segments.pulsing],
});
const run = (events, ctx = context) => screenAfter(events, ctx);

test('every display state sets what its row names and leaves the rest as it was', () => {
  const checked = (answer) => [ev('checking'), ev('checked', { answer })];
  const running = [...checked(2), ev('run-started')];
  const upToDate = checked(0);
  for (const [name, before, event, shown] of [
    ['start', [], null, {
      headline: ['Starting', 'up…'], tile: 'Checking…', play: ['Play', 'checking…', false], status: 'Starting up…',
      core: ['', '', 'checking', 'spin'], segments: [0, -1],
    }],
    ['checking', upToDate, ev('checking'), {
      headline: ['Checking for', 'updates…'], tile: 'Checking…', play: ['Play', 'checking…', false],
      status: 'Checking for updates…', core: ['', '', 'checking', 'spin'], segments: [0, -1],
    }],
    ['one patch available', [ev('checking')], ev('checked', { answer: 1 }), {
      headline: ['Update', 'available'], tile: '1 patch', play: ['Update', '1 patch', true], status: '1 patch ready to download',
      core: ['1', '', 'patch to apply', 0], segments: [0, -1],
    }],
    ['three patches available', [ev('checking')], ev('checked', { answer: 3 }), {
      headline: ['Update', 'available'], tile: '3 patches', play: ['Update', '3 patches', true],
      status: '3 patches ready to download', core: ['3', '', 'patches to apply', 0], segments: [0, -1],
    }],
    ['up to date', [ev('checking')], ev('checked', { answer: 0 }), {
      headline: ['Ready to', 'launch'], tile: 'Up to date', play: ['Play', 'up to date', true], status: 'Game is up to date.',
      core: ['100', '%', 'up to date', 100], segments: [24, -1],
    }],
    ['offline', [ev('checking')], ev('check-failed', { error: 'no route' }), {
      headline: ['Ready to', 'launch'], tile: 'Offline', play: ['Play', 'offline', true], status: 'Update check failed — no route',
      core: ['·', '', 'offline', 0], segments: [0, -1],
    }],
    ['updating', checked(2), ev('run-started'), {
      headline: ['Updating', 'client…'], tile: 'Updating', play: ['Updating', 'please wait', false], status: 'Preparing…',
      core: ['0', '%', 'updating', 0], segments: [0, 0],
    }],
    ['patch run done', [...running, ev('progress', { record: { current: 2, total: 2, bytes_downloaded: 5, bytes_total: 10, status: 'Patch 2/2' } })],
      ev('run-done'), { status: 'Patching complete.', core: ['100', '%', 'complete', 100], segments: [24, -1] }],
    // The filled segments stay, but nothing pulses, and the headline no longer says the run goes on.
    ['update failed', [...running, ev('progress', { record: { current: 1, total: 2, bytes_downloaded: 1, bytes_total: 2, status: 'x' } })],
      ev('run-failed', { error: 'refused' }), {
        headline: ['Update', 'failed'], tile: 'Update failed', play: ['Retry', 'update failed', true], status: 'Update failed — refused',
        core: ['·', '', 'failed', 0], segments: [6, -1],
      }],
    ['launching', upToDate, ev('launching'), { play: ['Play', 'launching…', false] }],
    ['running', [...upToDate, ev('launching')], ev('launched'), { play: ['Play', 'running', true] }],
    ['launch failed', [...upToDate, ev('launching')], ev('launch-failed', { error: 'no client' }), {
      play: ['Play', 'failed', true], status: 'Launch failed — no client',
    }],
    ['degraded', [], ev('degraded', { error: 'bad view' }), {
      tile: 'Degraded', play: ['Play', 'degraded', true], status: 'Startup problem — bad view', core: ['·', '', 'error', 0],
    }],
    ['no bridge', [], ev('no-bridge'), {
      tile: 'No backend', play: ['Play', 'unavailable', false], status: 'Not running inside the patcher shell.',
      core: ['·', '', 'no shell', 0],
    }],
  ]) {
    const previous = main(run(before));
    const after = main(event ? nextScreen(run(before), event, context) : run(before));
    assert.deepEqual(after, { ...previous, ...shown }, name);
  }
});

test('a failure is never shown in the tone of success or of work going on', () => {
  const upToDate = [ev('checking'), ev('checked', { answer: 0 })];
  const running = [ev('checking'), ev('checked', { answer: 2 }), ev('run-started')];
  for (const [name, events, tone] of [
    ['offline', [ev('checking'), ev('check-failed', { error: 'e' })], 'warn'],
    ['update failed', [...running, ev('run-failed', { error: 'e' })], 'bad'],
    ['update failed, after the run ended', [...running, ev('run-failed', { error: 'e' }), ev('run-ended')], 'bad'],
    ['launch failed', [...upToDate, ev('launching'), ev('launch-failed', { error: 'e' })], 'bad'],
    ['launched again after a failed start: the status line still tells of it', [...upToDate, ev('launching'),
      ev('launch-failed', { error: 'e' }), ev('launching'), ev('launched')], 'bad'],
    ['degraded', [ev('degraded', { error: 'e' })], 'warn'],
    ['no bridge', [ev('no-bridge')], 'warn'],
    // And the others keep the look they had.
    ['start', [], 'busy'],
    ['checking', [ev('checking')], 'busy'],
    ['updating', running, 'busy'],
    ['available', [ev('checking'), ev('checked', { answer: 2 })], 'ok'],
    ['up to date', upToDate, 'ok'],
    ['patch run done', [...running, ev('run-done')], 'ok'],
  ]) {
    assert.equal(run(events).status.tone, tone, name);
  }
});

test('a run shows each progress record whole: figures, segments, bytes, locus and Play', () => {
  const running = run([ev('checking'), ev('checked', { answer: 4 }), ev('run-started')]);
  const KiB = 1024;
  for (const [record, shown] of [
    // Before the first download reports, the record may still name the last run's file.
    [{ current: 0, total: 4, filename: 'old.thor', bytes_downloaded: 0, bytes_total: 0, status: 'Found 4 patches' },
      ['0', 0, 0, 0, 'Found 4 patches', '—', 'Main', '0 / 4']],
    // Half of the second of four: round(25 + 12.5).
    [{ current: 2, total: 4, filename: 'b.thor', bytes_downloaded: 15 * KiB, bytes_total: 30 * KiB, status: 'Patch 2/4: b.thor' },
      ['38', 38, 9, 9, 'Patch 2/4: b.thor', '15.0 KB / 30.0 KB', 'b.thor', '2 / 4']],
    // A byte total of 0 counts the file at 0 % and shows a dash; an empty status is "Working…".
    [{ current: 3, total: 4, filename: 'x.thor', bytes_downloaded: 500, bytes_total: 0, status: '' },
      ['50', 50, 12, 12, 'Working…', '—', 'x.thor', '3 / 4']],
    [{ current: 3, total: 4, filename: '', bytes_downloaded: 0, bytes_total: 0, status: 'Checking' },
      ['50', 50, 12, 12, 'Checking', '—', 'Main', '3 / 4']],
    [{ current: 4, total: 4, filename: 'd.thor', bytes_downloaded: 10, bytes_total: 10, status: 'Applying' },
      ['100', 100, 24, -1, 'Applying', '10 B / 10 B', 'd.thor', '4 / 4']],
    [{ current: 1, total: 0, filename: '', status: 'Starting' }, ['0', 0, 0, 0, 'Starting', '—', 'Main', 'please wait']],
  ]) {
    const r = nextScreen(running, ev('progress', { record }), context);
    assert.deepEqual([r.core.figure, r.core.ring, r.segments.filled, r.segments.pulsing, r.status.text,
      r.right.value, r.locus.name, r.play.sub], shown, JSON.stringify(record));
    assert.deepEqual([r.core.suffix, r.core.label, r.right.key, r.play.label, r.play.enabled, r.status.tone],
      ['%', 'updating', 'Downloaded', 'Updating', false, 'busy']);
  }
  // However it ended, the run gives back the version, the primary mirror and the signing.
  const during = nextScreen(running, ev('progress', { record: { current: 1, total: 4, filename: 'a.thor' } }), context);
  for (const [ctx, shown] of [
    [context, [['Version', 'v1.2.0'], 'Main', '2 mirrors', 'Ed25519 signed', 'ok']],
    // No configuration was loaded: the pair stays, and an empty one is drawn.
    [{ config: null }, [['Downloaded', '—'], 'Patch server', '0 mirrors', 'Unsigned list', 'warn']],
  ]) {
    const r = nextScreen(during, ev('run-ended'), ctx);
    assert.deepEqual([[r.right.key, r.right.value], r.locus.name, r.foot.mirrors.text, r.foot.sign.text, r.foot.sign.tone], shown);
  }
});

test('a run under way at start-up shows its status and bytes; any other record changes nothing', () => {
  const start = startScreen();
  for (const [record, shown] of [
    [{ current: 1, total: 3, status: 'Patch 1/3', bytes_downloaded: 1536, bytes_total: 3072 }, ['Patch 1/3', 'busy', '1.50 KB / 3.00 KB']],
    [{ current: 1, total: 3, status: 'Patch 1/3', bytes_total: 0 }, ['Patch 1/3', 'busy', '—']],
    [{ current: 3, total: 3, status: 'Done' }, ['Starting up…', 'busy', '—']],
    [{ current: 0, total: 0, status: 'Idle' }, ['Starting up…', 'busy', '—']],
    [{}, ['Starting up…', 'busy', '—']],
  ]) {
    const r = nextScreen(start, ev('resumed', { record }), context);
    assert.deepEqual([r.status.text, r.status.tone, r.right.value], shown, JSON.stringify(record));
  }
});

test('an event leaves the parts it does not set as the same objects, so only those are repainted', () => {
  const before = run([ev('checking'), ev('checked', { answer: 0 })]);
  for (const [event, set] of [
    [ev('launching'), ['play']],
    [ev('launch-failed', { error: 'e' }), ['play', 'status']],
    [ev('run-done'), ['core', 'segments', 'status']],
    [ev('servers', { answer: {} }), ['servers']],
    [ev('client-checking'), ['client']],
    [ev('client', { answer: {}, verbose: false }), ['client', 'foot']],
    [ev('verify-failed', { error: 'e' }), ['verify']],
  ]) {
    const after = nextScreen(before, event, context);
    const changed = Object.keys(after).filter((part) => after[part] !== before[part]);
    assert.deepEqual(changed.sort(), set.sort(), event.kind);
  }
  // Inside the foot, the settings and the verification sheet, each line is its own part.
  const after = nextScreen(before, ev('client', { answer: {}, verbose: true }), context);
  assert.deepEqual(Object.keys(after.foot).filter((k) => after.foot[k] !== before.foot[k]), ['client']);
  assert.deepEqual(Object.keys(after.verify).filter((k) => after.verify[k] !== before.verify[k]), ['exe', 'sha']);
});

test('the operator\'s wording reaches the status line, the right key, the tile, Play and the locus state only', () => {
  const labels = {
    'Checking for updates…': 'Looking…', Checking: 'unused', 'Checking…': 'Hold on', Play: 'Go', 'checking…': 'wait',
    'Game is up to date.': 'All set', 'Up to date': 'Fresh', 'up to date': 'fresh', Version: 'Build', '· live': 'up!',
    checking: 'never', 'Checking for': 'never', launch: 'never', 'Ready to': 'never', Downloaded: '',
  };
  const r = run([ev('configured'), ev('servers', { answer: { login_online: true } }), ev('checking')], { config, labels });
  assert.deepEqual([r.status.text, r.state.text, r.play.label, r.play.sub, r.right.key, r.servers.locus, r.core.label,
    r.headline.main], ['Looking…', 'Hold on', 'Go', 'wait', 'Build', 'up!', 'checking', 'Checking for']);
  const done = nextScreen(r, ev('checked', { answer: 0 }), { config, labels });
  assert.deepEqual([done.status.text, done.state.text, done.play.sub, done.headline.accent], ['All set', 'Fresh', 'fresh', 'launch']);
  // A text with an error inside passes whole, and an empty override is no override.
  const failed = run([ev('check-failed', { error: 'e' }), ev('run-started')], { config, labels: { 'Update check failed — ': 'x' } });
  assert.equal(nextScreen(failed, ev('check-failed', { error: 'e' }), { config, labels }).status.text, 'Update check failed — e');
  assert.equal(run([ev('run-started')], { config, labels }).right.key, 'Downloaded');
});

test('the configuration names the version, the brand, the mirrors and the signing', () => {
  for (const [conf, shown] of [
    [config, ['v1.2.0', 'v1.2.0', 'Realm', 'Realm', 'Realm', ' · v1.2.0', 'Main', '2 mirrors', 'Ed25519 signed']],
    [{ app: { name: 'Program', window_title: 'Window' }, patcher: { mirrors: [{ name: 'Only' }] } },
      ['v', '—', 'Program', 'Window', 'Program', '', 'Only', '1 mirror', 'Unsigned list']],
    [{}, ['v', '—', 'Zelk Patcher', 'Zelk Patcher', 'Game Client', '', 'Patch server', '0 mirrors', 'Unsigned list']],
  ]) {
    const r = run([ev('configured'), ev('branded'), ev('decorated')], { config: conf });
    assert.deepEqual([r.version.bar, r.version.tile, r.brand.name, r.brand.window, r.eyebrow.text, r.foot.brand.version,
      r.locus.name, r.foot.mirrors.text, r.foot.sign.text], shown, JSON.stringify(conf));
  }
});

test('the server chips, the servers tile and the locus state follow the status document', () => {
  const chips = (r) => ['login', 'char', 'map'].map((n) => r.servers.chips[n].tone + ' ' + r.servers.chips[n].value).join(', ');
  for (const [answer, shown] of [
    [{ login_online: true, char_online: true, map_online: true, players: 1 },
      ['up online, up online, up online', '1', ' player online', '3 / 3 servers online', '· live']],
    [{ login_online: true, char_online: false, map_online: 'yes', players: 42 },
      ['up online, down offline, down offline', '42', ' players online', '1 / 3 servers online', '· live']],
    // A player count while every server is down shows the server count instead.
    [{ players: 7 }, ['down offline, down offline, down offline', '0', ' / 3 online', '0 / 3 servers online', '· offline']],
    [{ login_online: true, players: null }, ['up online, down offline, down offline', '1', ' / 3 online', '1 / 3 servers online', '· live']],
    [null, ['down offline, down offline, down offline', '0', ' / 3 online', '0 / 3 servers online', '· offline']],
  ]) {
    const r = run([ev('servers', { answer })]);
    assert.deepEqual([chips(r), r.servers.tile.figure, r.servers.tile.text, r.servers.tile.title, r.servers.locus], shown,
      JSON.stringify(answer));
  }
  // A failed refresh makes the chips neutral and keeps the titles of the last answer.
  const r = run([ev('servers', { answer: { login_online: true } }), ev('servers-failed')]);
  assert.deepEqual([chips(r), r.servers.chips.login.title, r.servers.tile.figure, r.servers.tile.text, r.servers.tile.title,
    r.servers.locus], [' —,  —,  —', 'login: online', '', 'unknown', '1 / 3 servers online', '· offline']);
});

test('the client chip, the foot and the verification rows follow the client check', () => {
  const ok = { client_exe_status: 'OK', files_checked: 3, grf_source: 'DATA.INI', client_exe_sha256: 'ab', client_exe_size: 2048 };
  for (const [answer, shown] of [
    [ok, ['up', 'ok', 'Client verified', 'ok', 'OK · 2.00 KB', 'ok', 'ab']],
    // A damaged file is the only finding that turns the chip red; it shows that count only.
    [{ ...ok, corrupted_files: 2, missing_files: 1 }, ['down', '2 bad', '2 file(s) need repair', 'warn', 'OK · 2.00 KB', 'bad', 'ab']],
    [{ ...ok, missing_files: 4 }, ['warn', '4 missing', '4 mounted file(s) missing', 'warn', 'OK · 2.00 KB', 'ok', 'ab']],
    [{ ...ok, client_exe_status: 'Missing', client_exe_size: 0, client_exe_sha256: null },
      ['warn', 'no exe', 'game.exe missing', 'warn', 'Missing', 'warn', 'unavailable']],
    [{ ...ok, client_exe_status: 'Unreadable' }, ['warn', 'exe suspect', 'game.exe: Unreadable', 'warn', 'Unreadable · 2.00 KB', 'warn', 'ab']],
  ]) {
    const r = run([ev('client-checking'), ev('client', { answer, verbose: true })]);
    assert.deepEqual([r.client.tone, r.client.value, r.foot.client.text, r.foot.client.tone, r.verify.exe.text,
      r.verify.exe.tone, r.verify.sha.text], shown, JSON.stringify(answer));
    assert.equal(r.client.shown, true);
  }
  const titled = run([ev('client', { answer: { ...ok, corrupted_files: 1, missing_files: 2, issues: ['one', 'two'] }, verbose: false })]);
  assert.equal(titled.client.title, 'Client: OK · 3 file(s) checked · mounts from DATA.INI · 1 corrupted · 2 missing\none\ntwo');
  assert.deepEqual(titled.verify, startScreen().verify, 'a quiet check leaves the verification rows alone');
  for (const verbose of [false, true]) {
    const r = run([ev('client-checking'), ev('client-failed', { error: 'no folder', verbose })]);
    assert.deepEqual([r.client.shown, r.foot.client.text, r.foot.client.tone, r.verify.exe.text, r.verify.exe.tone],
      [false, 'Client unchecked', '', verbose ? 'no folder' : '—', verbose ? 'bad' : '']);
  }
});

test('the manifest check lists what needs repatching; the settings sheet shows folder and hint', () => {
  for (const [answer, summary, files] of [
    [{ verified: 3, total_files: 3, corrupted: [], missing: [] }, ['3 of 3 file(s) verified · all good', 'ok'], []],
    [{ verified: 1, total_files: 3, corrupted: ['data\\a.spr'], missing: ['data\\b.act'] },
      ['1 of 3 file(s) verified · 2 need repatching', 'bad'],
      [{ tone: 'bad', text: 'corrupt · data\\a.spr' }, { tone: 'missing', text: 'missing · data\\b.act' }]],
    [{}, ['0 of 0 file(s) verified · all good', 'ok'], []],
  ]) {
    const r = run([ev('verified', { answer: { verified: 0, total_files: 1, missing: ['stale'] } }), ev('verify-running'),
      ev('verified', { answer })]);
    assert.deepEqual([[r.verify.summary.text, r.verify.summary.tone], r.verify.files], [summary, files]);
  }
  const running = run([ev('verified', { answer: { missing: ['x'] } }), ev('verify-running')]);
  assert.deepEqual([running.verify.summary, running.verify.files], [{ text: 'Running…', tone: '' }, []]);
  assert.deepEqual(run([ev('verify-failed', { error: 'no list' })]).verify.summary, { text: 'no list', tone: 'bad' });

  for (const [events, dir, hint] of [
    [[ev('game-dir', { dir: '/games/realm' })], '/games/realm', 'Loaded from the game folder. Apply writes them back.'],
    [[ev('game-dir', { dir: null })], 'not set — the patcher folder is used', 'Loaded from the game folder. Apply writes them back.'],
    [[ev('game-dir-unknown'), ev('settings-loading')], 'unknown', 'Loading…'],
    [[ev('game-dir-chosen', { dir: '/new' }), ev('settings-load-failed', { error: 'no DATA.INI' })], '/new', 'Could not read settings: no DATA.INI'],
    [[ev('settings-applying')], '—', 'Applying…'],
    [[ev('settings-applying'), ev('settings-applied')], '—', 'Applied to the game folder.'],
    [[ev('settings-apply-failed', { error: 'read-only' })], '—', 'Apply failed: read-only'],
    [[ev('settings-loading'), ev('settings-loaded')], '—', 'Loaded from the game folder. Apply writes them back.'],
  ]) {
    const r = run(events);
    assert.deepEqual([r.settings.gameDir.text, r.settings.hint.text], [dir, hint], events.map((e) => e.kind).join(', '));
  }
});

test('the check counts whole pending patches; an event the screen does not know is refused', () => {
  for (const [answer, count] of [[3, 3], [2.9, 2], ['4', 4], [-1, 0], [null, 0], ['x', 0], [Infinity, 0]]) {
    assert.equal(pendingPatches(answer), count, String(answer));
  }
  assert.throws(() => nextScreen(startScreen(), ev('chekced', { answer: 1 })), /chekced/);
  assert.ok(EVENT_KINDS.includes('checked'));
});
