'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScript } = require('./load-script.js');

const { OndrixNumberText: N } = loadScript('number-text.js');

test('a typed number reads with either separator, Arabic-Indic digits and group spaces', () => {
  const cases = [
    ['comma decimals', '45,900', 45.9],
    ['point decimals', '45.900', 45.9],
    ['whole number', '19', 19],
    ['zero', '0', 0],
    ['surrounding spaces', '  7,5 ', 7.5],
    ['Arabic-Indic digits and comma', '٤٥,٩٠٠', 45.9],
    ['Arabic-Indic digits and point', '١٢.٥', 12.5],
    ['space groups', '1 234 567,891', 1234567.891],
    ['no-break space groups', '2\u00a0380,000', 2380],
    ['narrow no-break space groups', '2\u202f380', 2380],
    ['a comma between thousands is the decimal separator', '1,234', 1.234],
    ['leading zeros', '007,50', 7.5],
    ['blank', '   ', null],
    ['absent', undefined, null],
  ];
  for (const [name, text, expected] of cases) assert.equal(N.read(text), expected, name);
});

test('the plain form keeps every digit typed, for the readers that count exactly', () => {
  const cases = [
    ['comma', '45,900', '45.900'],
    ['groups and Arabic-Indic digits', '١ ٢٣٤,٥٠', '1234.50'],
    ['many digits', '12345678901234567,891', '12345678901234567.891'],
    ['blank', ' ', ''],
    ['refused', '4,5,6', null],
  ];
  for (const [name, text, expected] of cases) assert.equal(N.plain(text), expected, name);
});

test('a text that is not one plain number is refused, never read as blank or as part of itself', () => {
  const refused = [
    ['both separators', '1.234,5'],
    ['two commas', '1,234,5'],
    ['two points', '1.2.3'],
    ['letters', '45,9x'],
    ['currency after it', '12 TND'],
    ['a sign', '-5'],
    ['a plus sign', '+5'],
    ['an exponent', '1e3'],
    ['separator without decimals', '45,'],
    ['separator without units', ',5'],
    ['a group of two', '12 34'],
    ['a leading group of four', '1234 567'],
    ['mixed group spaces', '1 234\u00a0567'],
    ['a space in the decimals', '1,234 5'],
    ['a tab between groups', '1\t234'],
    ['the Arabic decimal separator', '١٢٫٥'],
  ];
  for (const [name, text] of refused) assert.ok(Number.isNaN(N.read(text)), name);
});

test('numbers on screen take the decimal comma and narrow group spaces, and a field reads back its own text', () => {
  const cases = [
    ['quantity at three decimals', N.decimal(57, 3), '57,000'],
    ['grouped thousands', N.decimal(2380, 3), '2\u202f380,000'],
    ['shortest form', N.decimal(2.5), '2,5'],
    ['rounded half up', N.decimal(1.0005, 3), '1,001'],
    ['negative', N.decimal(-1234.5, 1), '-1\u202f234,5'],
    ['no number', N.decimal(null), '—'],
    ['percentage', N.percent(51.64, 2), '51,64 %'],
    ['whole percentage', N.percent(19), '19 %'],
    ['field text', N.fieldText(45.9), '45,9'],
    ['blank field', N.fieldText(null), ''],
  ];
  for (const [name, actual, expected] of cases) assert.equal(actual, expected, name);
  for (const value of [45.9, 0.001, 1234567.891, 0]) assert.equal(N.read(N.fieldText(value)), value);
});
