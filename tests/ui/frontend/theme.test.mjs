// What a theme's layout may keep of its attributes.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { droppedAttribute, isAnimation, runsScript, writesHandlerOrAddress } from '../../../ui/frontend/theme.mjs';

test('an address runs script when it names a script scheme, whatever blanks or controls hide it', () => {
  for (const [value, runs] of [
    ['javascript:alert(1)', true], ['JavaScript:x', true], ['  javascript:x', true], ['java\tscript:x', true],
    ['java\nscript:x', true], ['j\u0000avascript:x', true], ['vbscript:msgbox', true], ['VBScript :x', true],
    ['https://example.test/a.png', false], ['media/javascript:x', false], ['data:text/html,x', false],
    ['javascript', false], ['', false], [null, false], ['\u00a0javascript:x', false],
  ]) {
    assert.equal(runsScript(value), runs, JSON.stringify(value));
  }
});

test('handlers, inline documents and script addresses are dropped; other attributes stay', () => {
  for (const [name, value, dropped] of [
    ['onclick', 'x()', true], ['ONLOAD', 'x()', true], ['onpointerdown', '', true], ['srcdoc', '<p>', true],
    ['SRCDOC', '', true], ['href', 'javascript:x', true], ['xlink:href', ' javascript:x', true],
    ['formaction', 'vbscript:x', true], ['poster', 'javascript:x', true], ['srcset', 'javascript:x 1x', true],
    ['href', 'https://a', false], ['src', 'media/a.png', false], ['title', 'javascript:x', false],
    ['class', 'on', false], ['data-act', 'play', false], ['id', 'onward', false],
  ]) {
    assert.equal(droppedAttribute(name, value), dropped, name + '=' + value);
  }
});

test('an animation that would write a handler or an address goes', () => {
  for (const [target, goes] of [
    ['onclick', true], ['ONLOAD', true], ['href', true], ['xlink:href', true], ['XLINK:HREF', true],
    ['fill', false], ['opacity', false], ['', false], [null, false],
  ]) {
    assert.equal(writesHandlerOrAddress(target), goes, String(target));
  }
});

test('every SVG animation element counts as one, in the case the parser gives it or any other', () => {
  for (const [name, animates] of [
    ['set', true], ['animate', true], ['animateTransform', true], ['animatetransform', true], ['animateMotion', true],
    ['ANIMATEMOTION', true], ['animateColor', false], ['mpath', false], ['a', false], ['template', false], ['', false],
    [null, false],
  ]) {
    assert.equal(isAnimation(name), animates, String(name));
  }
});
