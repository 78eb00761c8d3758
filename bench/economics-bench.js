'use strict';
// Inventory valuation (OndrixEconomics.inventory) of 200 products over a stamped journal of 10,000
// and 100,000 movements written by two devices, against a plain loop over the same journal that
// only sums the quantities per product. Every timed valuation gets a journal array it has never
// seen, so the per-journal index and the conflict cache are built inside the timing.
// The rules run in this realm, beside the journal, as they run in the page beside its data.
// Run: node bench/economics-bench.js
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

for (const name of ['fiscal-core.js', 'economics.js']) {
  const file = path.join(__dirname, '..', 'dist', name);
  vm.runInThisContext(fs.readFileSync(file, 'utf8'), { filename: file });
}
const E = globalThis.OndrixEconomics;
const PRODUCT_COUNT = 200;
const RUNS = 15;
const WARM_UPS = 5;

const products = Array.from({ length: PRODUCT_COUNT }, (_, i) => ({
  uuid: `p${i}`, name: `Produit ${i}`, kind: 'Produit', trackStock: true, costCurrency: 'TND', economics: { currency: 'TND' },
}));

// Entries at varied costs, exits and sales at the running average, a count now and then, each
// movement stamped as the page stamps it: both devices see everything written before.
function stampedJournal(count) {
  const sequences = { 'dev-a': 0, 'dev-b': 0 };
  const start = Date.parse('2026-01-01T00:00:00Z');
  const movements = [];
  for (let i = 0; i < count; i += 1) {
    const device = i % 3 === 0 ? 'dev-b' : 'dev-a';
    const productId = `p${(i * 7) % PRODUCT_COUNT}`;
    const step = i % 10;
    let kind = 'entry';
    let quantity = 5 + (i % 4);
    const extra = {};
    if (step === 3 || step === 7) { kind = 'exit'; quantity = -(1 + (i % 3)); }
    if (step === 5 || step === 8) { kind = 'sale'; quantity = -(1 + (i % 2)); extra.saleId = `s${i}`; }
    if (step === 9 && i % 50 === 9) { kind = 'inventory'; quantity = 0; extra.countedQuantity = 10; }
    const cost = kind === 'entry' ? { amount: 2 + (i % 13) * 0.5, status: 'actual', source: 'entry', currency: 'TND' }
      : { amount: null, status: 'unknown', source: 'unknown', reason: 'missing' };
    const stockClock = { ...sequences };
    sequences[device] += 1;
    movements.push({
      id: `m${i}`, uuid: `m${i}`, kind, reason: 'Banc', lines: [{ productId, quantity, cost }], ...extra,
      basis: [], stockClock, stockSequence: sequences[device], stockOrder: i + 1,
      createdAt: new Date(start + i * 1000).toISOString(), device_id: device, deviceLabel: device,
    });
  }
  return movements;
}

function valueEveryProduct(movements) {
  let total = 0;
  for (const product of products) total += E.inventory(product, movements).knownValue;
  return total;
}

function sumQuantities(movements) {
  const sums = new Map();
  for (const movement of movements) {
    for (const line of movement.lines) sums.set(line.productId, (sums.get(line.productId) || 0) + line.quantity);
  }
  let total = 0;
  for (const product of products) total += sums.get(product.uuid) || 0;
  return total;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function millisecondsOf(work, movements) {
  const start = process.hrtime.bigint();
  const result = work(movements);
  const elapsed = Number(process.hrtime.bigint() - start) / 1e6;
  if (!Number.isFinite(result)) throw new Error('unexpected result');
  return elapsed;
}

// The two loops run in turn on fresh copies of the same journal, so a busy machine slows both
// alike; the figures are medians over the runs after the warm-up.
function measure(movements) {
  const valuation = [];
  const plain = [];
  const ratios = [];
  for (let run = 0; run < WARM_UPS + RUNS; run += 1) {
    const v = millisecondsOf(valueEveryProduct, movements.slice());
    const p = millisecondsOf(sumQuantities, movements.slice());
    if (run < WARM_UPS) continue;
    valuation.push(v);
    plain.push(p);
    ratios.push(v / p);
  }
  return { valuation: median(valuation), plain: median(plain), ratio: median(ratios) };
}

const results = {};
for (const count of [10000, 100000]) {
  const result = measure(stampedJournal(count));
  results[count] = result;
  console.log(`${String(count).padStart(7)} movements: valuation of ${PRODUCT_COUNT} products ${result.valuation.toFixed(2)} ms, `
    + `plain quantity sum ${result.plain.toFixed(3)} ms, ratio ${result.ratio.toFixed(1)}x`);
}
const growth = results[100000].valuation / results[10000].valuation;
console.log(`growth of the valuation from 10,000 to 100,000 movements: ${growth.toFixed(1)}x (linear: 10x)`);
console.log(`growth of the plain sum: ${(results[100000].plain / results[10000].plain).toFixed(1)}x`);
