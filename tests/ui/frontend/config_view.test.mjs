// What the page reads from the configuration view: sections, names, the primary mirror,
// the highlights and the operator's wording.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  brandName, highlightEntries, labelsFrom, locusName, primaryMirror, sectionOf, socialLink, translate, versionText,
} from '../../../ui/frontend/config_view.mjs';

test('a section that is absent or not a record reads as empty', () => {
  for (const conf of [null, undefined, {}, { app: null }, { app: 'x' }, { app: 3 }, 'app', Object.create({ app: { a: 1 } })]) {
    assert.deepEqual(sectionOf(conf, 'app'), {}, JSON.stringify(conf));
  }
  assert.deepEqual(sectionOf({ app: { version: '1' } }, 'app'), { version: '1' });
});

test('the locus names the primary mirror, else the server, else the program, else the patch server', () => {
  const mirrors = (...list) => ({ patcher: { mirrors: list } });
  for (const [conf, name] of [
    [mirrors({ name: 'B', priority: 2 }, { name: 'A', priority: 1 }), 'A'],
    [mirrors({ name: 'first', priority: 1 }, { name: 'second', priority: 1 }), 'first'],
    [mirrors({ name: 'unranked' }, { name: 'ranked', priority: 1 }), 'unranked'],
    [mirrors({ name: 'ranked', priority: 1 }, { name: 'negative', priority: -1 }), 'negative'],
    [mirrors(null, { name: 'after a gap', priority: 5 }), 'after a gap'],
    [{ ...mirrors({ name: '', priority: 0 }), app: { server_name: 'Server', name: 'Program' } }, 'Server'],
    [{ app: { name: 'Program' } }, 'Program'],
    [{ patcher: { mirrors: 'not a list' } }, 'Patch server'],
    [{}, 'Patch server'],
    [null, 'Patch server'],
  ]) {
    assert.equal(locusName(conf), name, JSON.stringify(conf));
  }
  assert.equal(primaryMirror([]), null);
});

test('the version and the brand come from the app section', () => {
  assert.equal(versionText({ app: { version: '1.0.1' } }), 'v1.0.1');
  assert.equal(versionText({ app: {} }), '');
  assert.equal(versionText(null), '');
  assert.equal(brandName({ app: { server_name: 'S', name: 'N' } }), 'S');
  assert.equal(brandName({ app: { server_name: '', name: 'N' } }), 'N');
  assert.equal(brandName({}), '');
});

test('a social slot takes only its own link', () => {
  const app = { discord_url: 'https://d', tiktok_url: '', x_url: 'https://x', constructor: 'https://c' };
  assert.deepEqual(['discord', 'tiktok', 'x', 'constructor', 'toString'].map((slot) => socialLink(app, slot)),
    ['https://d', '', 'https://x', '', '']);
});

test('highlights are the grid images, else the limited items, four at most', () => {
  assert.deepEqual(highlightEntries({ grid_images: ['1', '2', '3', '4', '5'], limited_items: [{ image_url: 'x' }] }),
    ['1', '2', '3', '4'].map((src) => ({ src, label: '' })));
  assert.deepEqual(highlightEntries({ grid_images: [], limited_items: [{ image_url: 'a', label: 'A' }, null, { label: 'C' }] }),
    [{ src: 'a', label: 'A' }, { src: '', label: '' }, { src: '', label: 'C' }]);
  assert.deepEqual(highlightEntries({ grid_images: 'x' }), []);
});

test('the wording overrides take non-empty texts only and never the prototype', () => {
  const labels = labelsFrom({ labels: { Play: 'Spielen', Offline: '', Retry: 7, 'Up to date': 'Aktuell' } });
  for (const [shown, as] of [
    ['Play', 'Spielen'], ['Offline', 'Offline'], ['Retry', 'Retry'], ['Up to date', 'Aktuell'],
    ['constructor', 'constructor'], ['toString', 'toString'], ['__proto__', '__proto__'], ['play', 'play'],
  ]) {
    assert.equal(translate(labels, shown), as);
  }
  assert.equal(translate(labelsFrom({ labels: JSON.parse('{"__proto__": "x"}') }), '__proto__'), 'x');
  assert.equal(translate(labelsFrom({}), 'Play'), 'Play');
  assert.equal(translate(labelsFrom({ labels: 'Play' }), 'Play'), 'Play');
});
