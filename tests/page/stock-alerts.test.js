'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { loadStockRules, plain } = require('./load-stock-rules.js');

// An audio context that has run since a first gesture, counting the tones it was asked to play.
const tones = [];
class RunningAudio {
  constructor() {
    this.state = 'running';
    this.currentTime = 1;
    this.destination = {};
  }
  createOscillator() {
    return { frequency: {}, connect() {}, start: (at) => tones.push(at), stop() {} };
  }
  createGain() {
    return { gain: { setValueAtTime() {}, exponentialRampToValueAtTime() {} }, connect() {} };
  }
}

const page = { state: { toggles: {} }, products: [], stockMovements: [], AudioContext: RunningAudio };
const context = loadStockRules(page);
vm.runInContext(fs.readFileSync(path.join(__dirname, '..', '..', 'dist', 'navigation-alerts.js'), 'utf8'), context);
const A = context.OndrixStockAlerts;

const product = (uuid, extra = {}) => ({ uuid, ref: uuid.toUpperCase(), name: uuid, kind: 'Produit', trackStock: true, stockQuantityKnown: true, ...extra });
const moved = (productId, quantity, kind = 'entry') => ({ id: `${kind}-${productId}-${Math.random()}`, kind, lines: [{ productId, quantity }] });

test('only tracked, active products of known quantity alert: empty at 0 or below, low at or under the threshold', () => {
  const products = [
    product('a', { lowStockThreshold: 3 }), product('b', { lowStockThreshold: 3 }), product('c', { lowStockThreshold: 3 }),
    product('d'), product('e'), product('archived', { active: false }), product('service', { kind: 'Service', trackStock: false }),
    product('untracked', { trackStock: false }), product('uncounted', { stockQuantityKnown: false }),
    product('counted', { stockQuantityKnown: false }),
  ];
  const movements = [moved('a', 5), moved('b', 3), moved('c', 4), moved('c', -5, 'exit'), moved('d', 1), moved('counted', 0, 'inventory')];
  const levels = plain(A.alerts(products, movements).map((alert) => [alert.product.uuid, alert.quantity, alert.level]));
  assert.deepEqual(levels, [['b', 3, 'low'], ['c', -1, 'empty'], ['e', 0, 'empty'], ['counted', 0, 'empty']],
    'in product order; no threshold alerts only at 0');
});

test('one pass over the journal gives every balance as the product alone would', () => {
  const movements = [moved('a', 0.1), moved('b', 2), moved('a', 0.2), { kind: 'x' }, null, moved('a', -0.3, 'exit'), moved('b', 1.25)];
  const sums = context.OndrixStock.balances(movements);
  for (const id of ['a', 'b']) assert.equal(sums.get(id), context.OndrixStock.balance(id, movements), id);
  assert.deepEqual([sums.get('a'), sums.get('b')], [0, 3.25]);
});

test('alert changes sound only after the first observation, for a new level, and only while the tone is on', () => {
  const vis = product('vis', { lowStockThreshold: 3 });
  context.products = [vis];
  context.stockMovements = [moved('vis', 2)];
  const step = (quantity, audible = true) => {
    if (quantity) context.stockMovements.push(moved('vis', quantity, quantity < 0 ? 'exit' : 'entry'));
    const before = tones.length;
    const changed = context.observeStockAlerts(audible);
    return [changed, tones.length - before];
  };
  assert.deepEqual(step(0), [true, 0], 'a save while the page opens (a migrated company written back) does not sound');
  assert.deepEqual(step(0, false), [false, 0], 'the first observation after the first render takes the baseline silently');
  assert.deepEqual(step(3), [false, 0], 'back to 5: an alert going away plays nothing');
  assert.deepEqual(step(-3), [true, 1], '5 sold down to 2 under the threshold 3: one tone');
  assert.deepEqual(step(-2), [true, 1], 'down to 0: "low" to "empty" plays again');
  assert.deepEqual(step(0), [false, 0], 'a save that changes nothing is silent');

  context.state.toggles.stockSound = false;
  assert.deepEqual(step(1), [true, 0], 'with the tone off the level changes silently');
  context.state.toggles.stockSound = true;
  assert.deepEqual(step(0), [false, 0], 'the baseline followed, so switching the tone on replays nothing');
  assert.deepEqual(step(9), [false, 0]);
  assert.deepEqual(step(-9), [true, 1], 'a later fall under the threshold plays again');
});

test('without a running audio context nothing plays and nothing is queued', () => {
  const silent = loadStockRules({ state: { toggles: {} }, products: [product('vis')], stockMovements: [] });
  vm.runInContext(fs.readFileSync(path.join(__dirname, '..', '..', 'dist', 'navigation-alerts.js'), 'utf8'), silent);
  assert.equal(silent.observeStockAlerts(true), true, 'the change is still told, for the banner');
  assert.doesNotThrow(() => silent.playStockSound());
});
