'use strict';
// The cost cases shared with the host's engine: the page must give every "page" answer; the host
// runs the same file and expects "host" where a listed difference applies, else the page's answer.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { loadStockRules, plain } = require('./load-stock-rules.js');

const table = require(path.join(__dirname, '..', 'shared', 'cost-cases.json'));
const E = loadStockRules().OndrixEconomics;

const calls = {
  cost: ({ product, journal, currency }) => E.applicable(product, journal, currency),
  capture: ({ document, products, journal, documents }) => E.capture(document, products, journal, documents),
};

test('every shared case gives the page answer', () => {
  for (const entry of table.cases) {
    assert.ok(calls[entry.call], `${entry.name}: call ${entry.call}`);
    assert.deepEqual(plain(calls[entry.call](entry.input)), entry.page, entry.name);
  }
});

test('a host answer is given only with the difference that explains it, and differs from the page', () => {
  const names = new Set();
  for (const entry of table.cases) {
    assert.ok(!names.has(entry.name), `one case per name: ${entry.name}`);
    names.add(entry.name);
    assert.equal('host' in entry, 'difference' in entry, entry.name);
    if ('host' in entry) {
      assert.notDeepEqual(entry.host, entry.page, entry.name);
      assert.ok(entry.difference.length > 0, entry.name);
    }
  }
  assert.ok(table.cases.some((entry) => !('host' in entry)), 'some cases hold for both as they stand');
});
