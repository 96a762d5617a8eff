// The page's wrapper around the host: the one list of names, the page without a host, and
// errors turned into the texts the page shows.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { COMMANDS, EVENTS, NO_BRIDGE, connect, errText } from '../../../ui/frontend/bridge.mjs';

// A host that records what reaches it and answers as told.
const recordingHost = (answer = (command) => command.toUpperCase()) => {
  const calls = [];
  return {
    calls,
    invoke: (command, args) => { calls.push([command, args]); return answer(command, args); },
    listen: (event, handler) => { calls.push([event, typeof handler]); return Promise.resolve(() => 'unlistened'); },
    convertFileSrc: (path) => 'local://' + path,
  };
};

test('without a host every command fails with the shell text and a path stays a path', async () => {
  for (const absent of [undefined, null, {}, { invoke: 'not a function' }]) {
    const bridge = connect(absent);
    assert.equal(bridge.present, false);
    assert.equal(bridge.canListen(), false);
    await assert.rejects(bridge.invoke('get_config'), (e) => e === NO_BRIDGE);
    await assert.rejects(bridge.listen('patch-progress', () => {}), (e) => e === NO_BRIDGE);
    assert.equal(bridge.fileUrl('C:/game/bg.png'), 'C:/game/bg.png');
  }
  assert.equal(NO_BRIDGE, 'not running inside the patcher shell');
});

test('a listed command reaches the host with its arguments, or with none as an empty record', async () => {
  const host = recordingHost();
  const bridge = connect(host);
  assert.equal(bridge.present, true);
  assert.equal(await bridge.invoke('get_config'), 'GET_CONFIG');
  assert.equal(await bridge.invoke('open_url', { url: 'https://a' }), 'OPEN_URL');
  assert.deepEqual(host.calls, [['get_config', {}], ['open_url', { url: 'https://a' }]]);
  assert.equal(bridge.fileUrl('bg.png'), 'local://bg.png');
  assert.equal(await (await bridge.listen('patch-progress', () => {}))(), 'unlistened');
});

test('a name off the list is refused before it reaches the host', async () => {
  const host = recordingHost();
  const bridge = connect(host);
  await assert.rejects(bridge.invoke('get_confg'), (e) => e === 'the page calls no command get_confg');
  await assert.rejects(bridge.invoke('constructor'), (e) => e === 'the page calls no command constructor');
  await assert.rejects(bridge.listen('patch_progress', () => {}), (e) => e === 'the page hears no event patch_progress');
  assert.deepEqual(host.calls, []);
  assert.throws(() => { COMMANDS.push('x'); }, TypeError);
  assert.throws(() => { EVENTS.push('x'); }, TypeError);
});

test('a host that throws at once still answers with a rejected promise', async () => {
  const bridge = connect(recordingHost(() => { throw new Error('host gone'); }));
  const answer = bridge.invoke('get_config');
  assert.ok(answer instanceof Promise);
  await assert.rejects(answer, /host gone/);
  await assert.rejects(connect(recordingHost(() => Promise.reject('Config not loaded'))).invoke('get_config'),
    (e) => e === 'Config not loaded');
});

test('an error becomes its text', () => {
  for (const [error, shown] of [
    ['Failed to fetch news: timeout', 'Failed to fetch news: timeout'], [new Error('boom'), 'boom'],
    [{ message: 'plain record' }, 'plain record'], [{ message: 3 }, '[object Object]'], [null, 'null'],
    [undefined, 'undefined'], [42, '42'],
  ]) {
    assert.equal(errText(error), shown);
  }
});

// The list is the page's: each name the main module calls or hears is on it, and nothing
// on it is left over from a flow that has gone.
test('the list holds exactly the commands and events the main module uses', () => {
  const main = readFileSync(new URL('../../../ui/frontend/app.js', import.meta.url), 'utf8');
  const used = (pattern) => [...new Set([...main.matchAll(pattern)].map((m) => m[1]))].sort();
  assert.deepEqual(used(/\binvoke\('([^']+)'/g), [...COMMANDS].sort());
  assert.deepEqual(used(/\blisten\('([^']+)'/g), [...EVENTS].sort());
});
