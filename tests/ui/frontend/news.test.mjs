// The news rules: categories and tags, the order, the sheet's filter, the teaser's cut.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { emptyText, newestFirst, normaliseCategory, shortened, shownIn, tagText } from '../../../ui/frontend/news.mjs';

test('a category is known in any letter case, and anything else is an event', () => {
  for (const [category, normalised, tag] of [
    ['promo', 'promo', 'Promo'], ['Promotion', 'promo', 'Promo'], ['update', 'update', 'Update'],
    ['UPDATES', 'update', 'Update'], ['event', 'event', 'Event'], ['Events', 'event', 'Event'],
    ['notice', 'notice', 'Notice'], ['MAINTENANCE', 'notice', 'Notice'], ['Announcement', 'notice', 'Notice'],
    ['guide', 'guide', 'Guide'], ['guides', 'guide', 'Guide'], ['Tutorial', 'guide', 'Guide'],
    ['', 'event', 'Event'], [null, 'event', 'Event'], ['news', 'event', 'Event'], [' update', 'event', 'Event'],
    ['constructor', 'event', 'Event'], ['__proto__', 'event', 'Event'],
  ]) {
    assert.deepEqual([normaliseCategory(category), tagText(category)], [normalised, tag], String(category));
  }
});

test('items are ordered newest first, undated ones last, equal dates in feed order', () => {
  const answer = [
    { title: 'undated' }, { title: 'old', created_at: '2024-01-01T00:00:00Z' }, 'not an item', null,
    { title: 'new', created_at: '2024-06-01T00:00:00Z' }, { title: 'unreadable', created_at: 'soon' },
    { title: 'old too', created_at: '2024-01-01T00:00:00Z' },
  ];
  assert.deepEqual(newestFirst(answer).map((item) => item.title), ['new', 'old', 'old too', 'undated', 'unreadable']);
  assert.deepEqual(newestFirst(null), []);
  assert.deepEqual(newestFirst({ data: [] }), []);
});

test('a list in the sheet follows the filter; a list elsewhere shows every item', () => {
  const news = [{ category: 'Maintenance' }, { category: 'update' }, { category: 'weird' }, {}];
  const categories = (items) => items.map((item) => item.category);
  assert.deepEqual(categories(shownIn(news, 'notice', true)), ['Maintenance']);
  assert.deepEqual(categories(shownIn(news, 'event', true)), ['weird', undefined]);
  assert.deepEqual(categories(shownIn(news, 'all', true)), categories(news));
  assert.deepEqual(categories(shownIn(news, 'guide', false)), categories(news));
  assert.deepEqual(shownIn(news, 'guide', true), []);
  assert.equal(emptyText(news), 'Nothing in this category.');
  assert.equal(emptyText([]), 'No news available.');
});

test('a teaser collapses white space and is cut before a partial word beyond 160 characters', () => {
  const words = (length) => ('word '.repeat(40)).slice(0, length); // a space after every fourth letter
  const exactly160 = words(159) + 'x';
  assert.equal(exactly160.length, 160);
  assert.equal(shortened(exactly160), exactly160, 'exactly 160 characters stand whole');

  const word161 = 'a'.repeat(150) + ' bcdefghijk';
  assert.equal(word161.length, 161);
  assert.equal(shortened(word161), 'a'.repeat(150) + '…', 'the word across the cut goes');

  const spaceAtCut = 'a'.repeat(157) + ' bbb';
  assert.equal(shortened(spaceAtCut), 'a'.repeat(157) + '…', 'a cut that ends a word keeps it');

  const spaceBeforeCut = 'a'.repeat(156) + ' bbbbb';
  assert.equal(shortened(spaceBeforeCut), 'a'.repeat(156) + '…', 'no blank before the mark');

  const oneWord = 'a'.repeat(200);
  assert.equal(shortened(oneWord), 'a'.repeat(157) + '…', 'a text without blanks is cut at 157');

  assert.equal(shortened('  one\n\ttwo   three  '), 'one two three');
  assert.equal(shortened(' \n '), '');
  assert.equal(shortened(null), '');
});
