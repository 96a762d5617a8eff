// How the page turns the back end's values into what it shows. Nothing here touches the
// document or the bridge, so these rules are tested under Node as well as in the window.

// Own properties only, so a key such as "constructor" cannot reach the prototype.
export const own = (obj, key) => obj !== null && typeof obj === 'object' && Object.prototype.hasOwnProperty.call(obj, key);
export const text = (v) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
export const num = (v) => { const n = Number(v); return Number.isFinite(n) ? n : 0; };
export const list = (v) => (Array.isArray(v) ? v : []);

export const esc = (v) => text(v).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

export const fmtBytes = (n) => {
  let v = typeof n === 'number' && Number.isFinite(n) ? n : 0;
  if (v < 1024) return v + ' B';
  const units = ['KB', 'MB', 'GB', 'TB'];
  let unit = -1;
  while (v >= 1024 && unit < units.length - 1) { v /= 1024; unit += 1; }
  const shown = v < 10 ? v.toFixed(2) : v < 100 ? v.toFixed(1) : String(Math.round(v));
  return shown + ' ' + units[unit];
};

export const isRemote = (path) => /^https?:\/\//i.test(text(path));

export const clampPct = (v) => Math.min(100, Math.max(0, num(v)));

// Half a percent rounds up, as the player reads "38 %" half way through the second of four.
export const roundHalfUp = (v) => Math.floor(v + 0.5);

// The whole run's percentage from a progress record: the patches before the current one
// count whole, the current one by its bytes (not at all while its size is unknown).
export const overallPercent = (p) => {
  const current = num(p.current);
  const total = num(p.total);
  const done = num(p.bytes_downloaded);
  const size = num(p.bytes_total);
  const filePct = size > 0 ? roundHalfUp((done / size) * 100) : 0;
  return total > 0 ? clampPct(roundHalfUp(((current - 1) / total) * 100 + filePct / total)) : 0;
};

export const patchWord = (n) => n + (n === 1 ? ' patch' : ' patches');

// The decimal whole number a field starts with; the fallback when it starts with none or
// with 0, which no screen size is.
export const wholeNumber = (value, fallback) => { const n = parseInt(text(value), 10); return Number.isNaN(n) || n === 0 ? fallback : n; };
