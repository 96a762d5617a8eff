// The rules of the news lists: categories and their tags, the order, the filter, the teaser.
// Only `teaser` needs the document (to read the feed's markup); the rest runs anywhere.

import { list, own, text } from './format.mjs';

const CATEGORIES = {
  promo: 'promo', promotion: 'promo', update: 'update', updates: 'update', event: 'event', events: 'event',
  notice: 'notice', maintenance: 'notice', announcement: 'notice', guide: 'guide', guides: 'guide', tutorial: 'guide',
};
const TAGS = { promo: 'Promo', update: 'Update', event: 'Event', notice: 'Notice', guide: 'Guide' };
export const normaliseCategory = (c) => { const k = text(c).toLowerCase(); return own(CATEGORIES, k) ? CATEGORIES[k] : 'event'; };
export const tagText = (category) => TAGS[normaliseCategory(category)];

const TEASER_MAX = 160;
const TEASER_CUT = 157;
// White space collapsed; a longer text is cut before its last partial word and marked.
export const shortened = (plainText) => {
  const plain = text(plainText).replace(/\s+/g, ' ').trim();
  if (plain.length <= TEASER_MAX) return plain;
  let cut = plain.slice(0, TEASER_CUT);
  if (plain[TEASER_CUT] !== ' ') { const space = cut.lastIndexOf(' '); if (space > 0) cut = cut.slice(0, space); }
  return cut.trimEnd() + '…';
};
// The feed's markup goes into an inert document: nothing of it runs or loads in the page.
export const teaser = (content) => {
  const doc = new DOMParser().parseFromString(text(content), 'text/html');
  return shortened(doc.body && doc.body.textContent);
};

// An item without a readable date is the oldest.
export const dateOf = (item) => { const ms = Date.parse(text(item && item.created_at)); return Number.isFinite(ms) ? ms : -Infinity; };

// The feed's answer as the lists show it: its items only, newest first, equal dates in feed order.
export const newestFirst = (answer) => list(answer).filter((item) => item && typeof item === 'object')
  .map((item, index) => ({ item, index, when: dateOf(item) }))
  .sort((a, b) => (b.when - a.when) || (a.index - b.index) || 0).map((entry) => entry.item);

// A list inside the news sheet follows its filter; one elsewhere in a layout shows everything.
export const shownIn = (news, filter, inSheet) =>
  news.filter((item) => !inSheet || filter === 'all' || normaliseCategory(item.category) === filter);

export const emptyText = (news) => (news.length ? 'Nothing in this category.' : 'No news available.');
