// What a theme's layout may keep. A layout restyles the shell; it never runs code or moves
// the window elsewhere. Its handlers would run with the whole bridge, and a refresh or a
// frame would replace the page.

import { text } from './format.mjs';

const LAYOUT_DROPPED = 'script, iframe, frame, frameset, object, embed, applet, meta, base, portal';
const URL_ATTRIBUTES = new Set(['href', 'xlink:href', 'src', 'srcset', 'action', 'formaction', 'data', 'poster',
  'background', 'cite', 'ping', 'lowsrc', 'dynsrc', 'longdesc', 'codebase', 'manifest', 'usemap']);

// The URL parser ignores blanks, controls, tabs and line breaks, so "java\tscript:" runs too.
export const runsScript = (value) => /^(javascript|vbscript):/.test(text(value).replace(/[\u0000-\u0020]/g, '').toLowerCase());

// Whether an attribute is taken off a layout's element.
export const droppedAttribute = (name, value) => {
  const lower = name.toLowerCase();
  return lower.startsWith('on') || lower === 'srcdoc' || (URL_ATTRIBUTES.has(lower) && runsScript(value));
};

// Whether an SVG animation would write a handler or an address after the markup was checked.
export const writesHandlerOrAddress = (attributeName) => {
  const target = text(attributeName).toLowerCase();
  return target.startsWith('on') || target.endsWith('href');
};

// Every SVG element that changes an attribute of another once the page runs.
const ANIMATIONS = new Set(['set', 'animate', 'animatetransform', 'animatemotion']);
export const isAnimation = (localName) => ANIMATIONS.has(text(localName).toLowerCase());

// Works on an inert template's content, before anything of it is in the page.
export const disarmLayout = (root) => {
  root.querySelectorAll(LAYOUT_DROPPED).forEach((el) => el.remove());
  root.querySelectorAll('*').forEach((el) => {
    Array.from(el.attributes).forEach((attribute) => {
      if (droppedAttribute(attribute.name, attribute.value)) el.removeAttributeNode(attribute);
    });
    if (isAnimation(el.localName) && writesHandlerOrAddress(el.getAttribute('attributeName'))) el.remove();
    // Only an HTML template keeps its markup apart; an SVG or MathML element of that name
    // is an ordinary one, whose children this walk reaches anyway.
    if (el instanceof HTMLTemplateElement) disarmLayout(el.content);
  });
};
