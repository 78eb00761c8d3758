'use strict';
// Draws national numbers that match a numbering-plan pattern, for the
// syntax the telephone metadata uses: alternation, capturing and
// non-capturing groups, classes with ranges and \d, and the quantifiers
// ?, *, +, {n}, {n,} and {n,m}.

function parse(pattern) {
  let at = 0;
  const peek = () => pattern[at];
  const take = () => pattern[at++];

  function alternation() {
    const branches = [sequence()];
    while (peek() === '|') {
      take();
      branches.push(sequence());
    }
    return { kind: 'or', branches };
  }

  function sequence() {
    const items = [];
    while (at < pattern.length && peek() !== '|' && peek() !== ')') items.push(quantified(atom()));
    return { kind: 'seq', items };
  }

  function atom() {
    const c = take();
    if (c === '(') {
      if (pattern.startsWith('?:', at)) at += 2;
      const inner = alternation();
      if (take() !== ')') throw new Error(`unclosed group in ${pattern}`);
      return inner;
    }
    if (c === '[') return characterClass();
    if (c === '\\') {
      const e = take();
      if (e === 'd') return { kind: 'set', chars: '0123456789' };
      return { kind: 'set', chars: e };
    }
    return { kind: 'set', chars: c };
  }

  function characterClass() {
    let chars = '';
    while (peek() !== ']') {
      let c = take();
      if (c === '\\') {
        const e = take();
        chars += e === 'd' ? '0123456789' : e;
        continue;
      }
      if (peek() === '-' && pattern[at + 1] !== ']') {
        take();
        const end = take();
        for (let code = c.charCodeAt(0); code <= end.charCodeAt(0); code++) chars += String.fromCharCode(code);
        continue;
      }
      chars += c;
    }
    take();
    return { kind: 'set', chars };
  }

  function quantified(node) {
    const c = peek();
    if (c === '?') return take(), { kind: 'repeat', node, min: 0, max: 1 };
    if (c === '*') return take(), { kind: 'repeat', node, min: 0, max: 3 };
    if (c === '+') return take(), { kind: 'repeat', node, min: 1, max: 3 };
    if (c === '{') {
      const end = pattern.indexOf('}', at);
      const [low, high] = pattern.slice(at + 1, end).split(',');
      at = end + 1;
      const min = Number(low);
      const max = high === undefined ? min : high === '' ? min + 3 : Number(high);
      return { kind: 'repeat', node, min, max };
    }
    return node;
  }

  const tree = alternation();
  if (at !== pattern.length) throw new Error(`unexpected ${pattern[at]} in ${pattern}`);
  return tree;
}

function draw(node, random) {
  switch (node.kind) {
    case 'or': return draw(node.branches[Math.floor(random() * node.branches.length)], random);
    case 'seq': return node.items.map((item) => draw(item, random)).join('');
    case 'set': return node.chars[Math.floor(random() * node.chars.length)];
    case 'repeat': {
      const times = node.min + Math.floor(random() * (node.max - node.min + 1));
      let text = '';
      for (let i = 0; i < times; i++) text += draw(node.node, random);
      return text;
    }
  }
  throw new Error(`unknown node ${node.kind}`);
}

// A small deterministic generator, so that every run checks the same numbers.
function seededRandom(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

module.exports = { parse, draw, seededRandom };
