'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const { loadScript } = require('./load-script');

// Named in the script's own context, whether it is a global property or a script-wide binding.
const A = vm.runInContext('OndrixAppearance', loadScript('document-appearance.js'));
const plain = (value) => JSON.parse(JSON.stringify(value));

test('colours: six hexadecimal digits, stored in lower case, else the legacy violet', () => {
  const cases = [['#6554E8', '#6554e8'], ['#164e80', '#164e80'], ['6554e8', '#6554e8'], ['', '#6554e8'],
    ['#abc', '#6554e8'], ['#12345g', '#6554e8'], [null, '#6554e8'], [0x6554e8, '#6554e8'], [' #164e80', '#6554e8']];
  for (const [value, expected] of cases) assert.equal(A.color(value), expected, String(value));
  assert.equal(A.legacy, '#6554e8');
  assert.ok(Object.isFrozen(A));
});

test('relative luminance as WCAG 2 defines it', () => {
  assert.equal(A.luminance('#ffffff'), 1);
  assert.equal(A.luminance('#000000'), 0);
  // Pure red: 0.2126 of a full channel.
  assert.ok(Math.abs(A.luminance('#ff0000') - 0.2126) < 1e-12);
});

test('snapshots darken light colours until white text on them reaches 4.5', () => {
  const cases = [
    // The four themes are dark enough and print unchanged.
    ['#6554e8', '#6554e8'], ['#164e80', '#164e80'], ['#166454', '#166454'], ['#334155', '#334155'],
    // 255 → 239 → 224: two steps.
    ['#ff0000', '#e00000'],
    // Nine steps of 0.94 (each rounded down) for yellow, twelve for white.
    ['#ffcc00', '#8e7100'], ['#FFFFFF', '#757575'],
    ['#abc', '#6554e8'],
  ];
  for (const [chosen, printed] of cases) {
    assert.deepEqual(plain(A.snapshot(chosen)), { version: 2, color: printed, requested: A.color(chosen), invoicePaymentSummary: false }, chosen);
  }
  assert.equal(A.snapshot('#ffffff').requested, '#ffffff');
  assert.equal(A.snapshot('#000000').color, '#000000');
});
