// What the page reads from the configuration view (`get_config`) and the operator's wording
// overrides. A value that is absent or of another type reads as empty, never as a fault:
// the view comes from an operator's file.

import { list, num, own, text } from './format.mjs';

export const sectionOf = (conf, name) => (own(conf, name) && conf[name] && typeof conf[name] === 'object' ? conf[name] : {});

export const versionText = (conf) => { const v = text(sectionOf(conf, 'app').version); return v ? 'v' + v : ''; };

export const brandName = (conf) => { const app = sectionOf(conf, 'app'); return text(app.server_name) || text(app.name); };

// The lowest priority wins, an absent one counting as 0; ties go to the first listed.
export const primaryMirror = (mirrors) => {
  let best = null;
  mirrors.forEach((m) => { if (m && (best === null || num(m.priority) < num(best.priority))) best = m; });
  return best;
};

export const locusName = (conf) => {
  const primary = primaryMirror(list(sectionOf(conf, 'patcher').mirrors));
  return (primary && text(primary.name)) || brandName(conf) || 'Patch server';
};

const SOCIAL = { discord: 'discord_url', tiktok: 'tiktok_url', x: 'x_url' };
export const socialLink = (app, slot) => (own(SOCIAL, slot) ? text(app[SOCIAL[slot]]) : '');

// The news sheet's four highlights: the grid images, else the limited items with their labels.
export const highlightEntries = (app) => {
  const grid = list(app.grid_images);
  return (grid.length ? grid.map((src) => ({ src: text(src), label: '' }))
    : list(app.limited_items).map((it) => ({ src: text(it && it.image_url), label: text(it && it.label) }))).slice(0, 4);
};

// The overrides keep only texts, in a map without a prototype.
export const labelsFrom = (ui) => {
  const labels = Object.create(null);
  if (ui.labels && typeof ui.labels === 'object') {
    Object.keys(ui.labels).forEach((k) => { if (typeof ui.labels[k] === 'string') labels[k] = ui.labels[k]; });
  }
  return labels;
};

// A text in the operator's wording: the override when there is a non-empty one, else the text.
export const translate = (labels, s) => (own(labels, s) && typeof labels[s] === 'string' && labels[s] !== '' ? labels[s] : s);
