// The page's figures: sizes, percentages and the whole numbers of the settings sheet.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { esc, fmtBytes, isRemote, overallPercent, patchWord, text, wholeNumber } from '../../../ui/frontend/format.mjs';

const KiB = 1024;
const MiB = KiB * KiB;

test('sizes keep two decimals below 10, one below 100, none above, and stop at TB', () => {
  for (const [bytes, shown] of [
    [0, '0 B'], [1023, '1023 B'], [1024, '1.00 KB'], [1536, '1.50 KB'], [10 * KiB, '10.0 KB'], [99.94 * KiB, '99.9 KB'],
    [100 * KiB, '100 KB'], [1023.4 * KiB, '1023 KB'], [50 * MiB, '50.0 MB'], [3.25 * MiB * KiB, '3.25 GB'],
    [1024 ** 4, '1.00 TB'], [1024 ** 5, '1024 TB'],
    // Anything but a finite number counts as nothing.
    [NaN, '0 B'], [Infinity, '0 B'], ['2048', '0 B'], [null, '0 B'], [undefined, '0 B'],
  ]) {
    assert.equal(fmtBytes(bytes), shown, String(bytes));
  }
});

test('the run figure counts the patches before the current one whole and the current one by its bytes', () => {
  const four = (current, done, size) => overallPercent({ current, total: 4, bytes_downloaded: done, bytes_total: size });
  for (const [record, percent] of [
    [four(1, 0, 100), 0],
    [four(2, 50, 100), 38], // 25 + 12.5, half rounding up
    [four(4, 100, 100), 100],
    [four(2, 100, 0), 25], // a file of unknown size counts at 0 %
    [four(0, 0, 0), 0], // before the run's first download reports
    [four(9, 100, 100), 100],
    [overallPercent({ current: 1, total: 0 }), 0],
    [overallPercent({ current: '2', total: '4', bytes_downloaded: 'x', bytes_total: 100 }), 25],
    [overallPercent({}), 0],
  ]) {
    assert.equal(record, percent);
  }
});

test('a whole number is read from the start of the field and falls back when there is none or it is 0', () => {
  for (const [field, read] of [
    ['1280', 1280], ['abc', 1920], ['', 1920], ['0', 1920], ['00', 1920], ['1280x', 1280], [' 1024', 1024],
    ['+1024', 1024], ['1.5e3', 1], ['-5', -5], [null, 1920], [undefined, 1920],
  ]) {
    assert.equal(wholeNumber(field, 1920), read, JSON.stringify(field));
  }
});

test('markup characters are escaped and absent values become empty text', () => {
  assert.equal(esc(`<b a="1" b='2'>&</b>`), '&lt;b a=&quot;1&quot; b=&#39;2&#39;&gt;&amp;&lt;/b&gt;');
  assert.equal(esc(null), '');
  assert.equal(esc(undefined), '');
  assert.equal(esc(12), '12');
  assert.deepEqual([text(null), text(undefined), text(false), text(0)], ['', '', 'false', '0']);
});

test('only http and https addresses are remote, in any letter case', () => {
  for (const [path, remote] of [
    ['http://a/b.png', true], ['HTTPS://a/b.png', true], ['https:/a', false], ['ftp://a', false],
    ['media/http://a', false], ['', false], [null, false],
  ]) {
    assert.equal(isRemote(path), remote, String(path));
  }
});

test('one patch is singular, any other count plural', () => {
  assert.deepEqual([0, 1, 2].map(patchWord), ['0 patches', '1 patch', '2 patches']);
});
