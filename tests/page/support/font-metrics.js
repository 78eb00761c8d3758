'use strict';
// A measuring context for node whose widths come from the fonts the page's
// canvas really uses: "Arial" is Liberation Sans through fontconfig, and
// characters it lacks (Arabic) come from fontconfig's fallback for them.
// Advance widths only: no kerning or shaping, which is close enough for
// line breaking tests and is exact for Latin text without kerning pairs.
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

function measureWith(cssFont, text) {
  const match = /^(\d+) (\d+(?:\.\d+)?)px/.exec(cssFont);
  const [weight, px] = match ? [Number(match[1]), Number(match[2])] : [400, 10];
  const chain = faces(weight >= 600);
  let width = 0;
  for (const character of String(text)) {
    const code = character.codePointAt(0);
    // Directional marks and isolates have no width.
    if (/[\u200e\u200f\u202a-\u202e\u2066-\u2069\u061c]/.test(character)) continue;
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
