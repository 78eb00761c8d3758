'use strict';
// A measuring context for node whose widths come from the fonts the page's
// canvas really uses: "Arial" is Liberation Sans through fontconfig, and
// characters it lacks (Arabic) come from fontconfig's fallback for them.
// Advance widths of the joined forms, without kerning: Chromium's canvas
// measures the same for Latin and regular Arabic text. (WebKitGTK rounds each
// glyph to whole pixels and Chromium draws bold Arabic with the regular
// fallback's advances, so both stray by a few pixels a line.)
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');

function fontFile(pattern) {
  return execFileSync('fc-match', ['-f', '%{file}', pattern], { encoding: 'utf8' });
}

function readFont(file) {
  const data = fs.readFileSync(file);
  const tables = {};
  const count = data.readUInt16BE(4);
  for (let i = 0; i < count; i += 1) {
    const record = 12 + i * 16;
    tables[data.toString('latin1', record, record + 4)] = data.readUInt32BE(record + 8);
  }
  const unitsPerEm = data.readUInt16BE(tables.head + 18);
  const metricCount = data.readUInt16BE(tables.hhea + 34);
  const advance = (glyph) => data.readUInt16BE(tables.hmtx + 4 * Math.min(glyph, metricCount - 1));
  return { unitsPerEm, advance, glyph: cmapOf(data, tables.cmap) };
}

// The Unicode subtable of the character map: format 12 when present, else 4.
function cmapOf(data, cmap) {
  const count = data.readUInt16BE(cmap + 2);
  let format4 = null;
  let format12 = null;
  for (let i = 0; i < count; i += 1) {
    const platform = data.readUInt16BE(cmap + 4 + i * 8);
    const encoding = data.readUInt16BE(cmap + 6 + i * 8);
    const offset = cmap + data.readUInt32BE(cmap + 8 + i * 8);
    const format = data.readUInt16BE(offset);
    if (format === 12 && (platform === 3 && encoding === 10 || platform === 0)) format12 = offset;
    if (format === 4 && (platform === 3 && encoding === 1 || platform === 0)) format4 = offset;
  }
  if (format12 !== null) {
    const groups = data.readUInt32BE(format12 + 12);
    return (code) => {
      for (let g = 0; g < groups; g += 1) {
        const at = format12 + 16 + g * 12;
        const start = data.readUInt32BE(at);
        const end = data.readUInt32BE(at + 4);
        if (code >= start && code <= end) return data.readUInt32BE(at + 8) + code - start;
      }
      return 0;
    };
  }
  const segments = data.readUInt16BE(format4 + 6) / 2;
  const ends = format4 + 14;
  const starts = ends + segments * 2 + 2;
  const deltas = starts + segments * 2;
  const ranges = deltas + segments * 2;
  return (code) => {
    if (code > 0xffff) return 0;
    for (let s = 0; s < segments; s += 1) {
      if (code > data.readUInt16BE(ends + s * 2)) continue;
      const start = data.readUInt16BE(starts + s * 2);
      if (code < start) return 0;
      const delta = data.readInt16BE(deltas + s * 2);
      const rangeOffset = data.readUInt16BE(ranges + s * 2);
      if (rangeOffset === 0) return (code + delta) & 0xffff;
      const glyph = data.readUInt16BE(ranges + s * 2 + rangeOffset + (code - start) * 2);
      return glyph === 0 ? 0 : (glyph + delta) & 0xffff;
    }
    return 0;
  };
}

const fonts = new Map();
function font(pattern) {
  if (!fonts.has(pattern)) fonts.set(pattern, readFont(fontFile(pattern)));
  return fonts.get(pattern);
}

function faces(bold) {
  const style = bold ? ':bold' : '';
  return [font('Arial' + style), font('Liberation Sans' + style + ':charset=0627')];
}

// Arabic letters take their joined forms, as the canvas's shaper gives them:
// each letter's presentation form (Arabic Presentation Forms-B) by whether
// its neighbours join it, and lam with alef as one ligature.
const ARABIC_FORMS = {
  0x0621: [0xfe80, 1], 0x0622: [0xfe81, 2], 0x0623: [0xfe83, 2], 0x0624: [0xfe85, 2], 0x0625: [0xfe87, 2], 0x0626: [0xfe89, 4],
  0x0627: [0xfe8d, 2], 0x0628: [0xfe8f, 4], 0x0629: [0xfe93, 2], 0x062a: [0xfe95, 4], 0x062b: [0xfe99, 4], 0x062c: [0xfe9d, 4],
  0x062d: [0xfea1, 4], 0x062e: [0xfea5, 4], 0x062f: [0xfea9, 2], 0x0630: [0xfeab, 2], 0x0631: [0xfead, 2], 0x0632: [0xfeaf, 2],
  0x0633: [0xfeb1, 4], 0x0634: [0xfeb5, 4], 0x0635: [0xfeb9, 4], 0x0636: [0xfebd, 4], 0x0637: [0xfec1, 4], 0x0638: [0xfec5, 4],
  0x0639: [0xfec9, 4], 0x063a: [0xfecd, 4], 0x0641: [0xfed1, 4], 0x0642: [0xfed5, 4], 0x0643: [0xfed9, 4], 0x0644: [0xfedd, 4],
  0x0645: [0xfee1, 4], 0x0646: [0xfee5, 4], 0x0647: [0xfee9, 4], 0x0648: [0xfeed, 2], 0x0649: [0xfeef, 2], 0x064a: [0xfef1, 4],
};
const LAM_ALEF = { 0x0622: 0xfef5, 0x0623: 0xfef7, 0x0625: 0xfef9, 0x0627: 0xfefb };
const isMark = (code) => code >= 0x064b && code <= 0x065f;

function shaped(text) {
  const codes = Array.from(String(text), (character) => character.codePointAt(0)).filter((code) => !isMark(code));
  const joinsForward = (code) => code !== undefined && ARABIC_FORMS[code] && ARABIC_FORMS[code][1] === 4;
  const result = [];
  for (let i = 0; i < codes.length; i += 1) {
    const code = codes[i];
    const forms = ARABIC_FORMS[code];
    if (!forms) {
      result.push(code);
      continue;
    }
    const before = joinsForward(codes[i - 1]);
    if (code === 0x0644 && LAM_ALEF[codes[i + 1]]) {
      result.push(LAM_ALEF[codes[i + 1]] + (before ? 1 : 0));
      i += 1;
      continue;
    }
    const after = forms[1] === 4 && codes[i + 1] !== undefined && ARABIC_FORMS[codes[i + 1]] && ARABIC_FORMS[codes[i + 1]][1] > 1;
    const form = forms[1] === 1 ? 0 : before ? (after ? 3 : 1) : after ? 2 : 0;
    result.push(forms[0] + form);
  }
  return result;
}

function measureWith(cssFont, text) {
  const match = /^(\d+) (\d+(?:\.\d+)?)px/.exec(cssFont);
  const [weight, px] = match ? [Number(match[1]), Number(match[2])] : [400, 10];
  const chain = faces(weight >= 600);
  let width = 0;
  for (const code of shaped(text)) {
    // Directional marks, embeddings and isolates have no width.
    if (/[\u200e\u200f\u202a-\u202e\u2066-\u2069\u061c]/.test(String.fromCodePoint(code))) continue;
    const face = chain.find((each) => each.glyph(code)) || chain[0];
    width += face.advance(face.glyph(code)) * px / face.unitsPerEm;
  }
  return width;
}

// A 2D context stand-in: measures with the real metrics and records drawing.
function measuringContext() {
  const calls = [];
  const state = { font: '10px sans-serif', fillStyle: '#000', textAlign: 'start', direction: 'inherit', textBaseline: 'alphabetic',
    strokeStyle: '#000', lineWidth: 1, globalAlpha: 1 };
  const stack = [];
  const ctx = {
    calls,
    measureText: (text) => ({ width: measureWith(ctx.font, text) }),
    save: () => stack.push({ ...pick(ctx) }),
    restore: () => Object.assign(ctx, stack.pop()),
    fillText: (text, x, y) => calls.push({ op: 'fillText', text, x, y, font: ctx.font, fillStyle: ctx.fillStyle, textAlign: ctx.textAlign, direction: ctx.direction }),
    fillRect: (x, y, w, h) => calls.push({ op: 'fillRect', x, y, w, h, fillStyle: ctx.fillStyle }),
    strokeRect: (x, y, w, h) => calls.push({ op: 'strokeRect', x, y, w, h, strokeStyle: ctx.strokeStyle }),
    drawImage: (image, x, y, w, h) => calls.push({ op: 'drawImage', image, x, y, w, h }),
    translate: (x, y) => calls.push({ op: 'translate', x, y }),
    rotate: (angle) => calls.push({ op: 'rotate', angle }),
    ...state,
  };
  function pick(source) {
    return Object.fromEntries(Object.keys(state).map((key) => [key, source[key]]));
  }
  return ctx;
}

module.exports = { measuringContext, measureWith };
