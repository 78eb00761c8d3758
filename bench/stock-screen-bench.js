'use strict';
// The stock alerts and the figures of the stock and margins screens (balances, valuation at
// weighted-average cost, returns without their credit note) over 2,000 and 20,000 products with
// ten movements each, and a credit note for every tenth sale. Each timed run gets journal and
// document arrays it has never seen, so every per-journal index is built inside the timing. Ten
// times the data should take about ten times as long.
// Run: node bench/stock-screen-bench.js
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

for (const name of ['fiscal-core.js', 'economics.js', 'stock.js', 'navigation-alerts.js', 'profitability.js']) {
  const file = path.join(__dirname, '..', 'dist', name);
  vm.runInThisContext(fs.readFileSync(file, 'utf8'), { filename: file });
}
const RUNS = 5;
const cost = (amount) => ({ amount, status: 'actual', source: 'entry', currency: 'TND' });

function company(productCount) {
  const products = Array.from({ length: productCount }, (_, i) => ({
    uuid: `p${i}`, ref: `R${i}`, name: `Produit ${i}`, kind: 'Produit', trackStock: true, costCurrency: 'TND', stockQuantityKnown: true,
    lowStockThreshold: 5, unit: i % 2 ? 'pcs' : 'kg',
  }));
  const movements = [];
  const docs = [];
  for (let i = 0; i < productCount * 10; i += 1) {
    const productId = `p${i % productCount}`;
    const step = Math.floor(i / productCount);
    const order = { stockOrder: i + 1, stockSequence: i + 1, stockClock: { dev: i }, device_id: 'dev', basis: [] };
    if (step < 4) movements.push({ id: `e${i}`, kind: 'entry', ...order, lines: [{ productId, quantity: 5, cost: cost(2 + step) }] });
    else if (step < 8) movements.push({ id: `s${i}`, kind: 'sale', saleId: `sale${i}`, ...order, lines: [{ productId, quantity: -4, cost: cost(3) }] });
    else movements.push({ id: `r${i}`, kind: 'reversal', saleId: `sale${i - 4 * productCount}`, ...order, lines: [{ productId, quantity: 1 }] });
    if (step === 8 && i % 10 === 0) {
      docs.push({ id: `AV${i}`, type: 'credit', status: 'validated', saleId: `sale${i - 4 * productCount}`, lines: [{ productId, qty: 1 }] });
    }
  }
  return { products, movements, docs };
}

function figures({ products, movements, docs }) {
  const journal = movements.slice();
  const tracked = products.filter((product) => OndrixStock.managed(product));
  const alerts = OndrixStockAlerts.alerts(products, journal);
  const balances = OndrixStock.balances(journal);
  const value = OndrixProfit.valuation(tracked, journal);
  const units = OndrixProfit.unitQuantities(tracked, journal, balances);
  return [alerts.length, value.totals[0].value, units.units.length, OndrixProfit.pendingReturns(journal, docs.slice())];
}

function timed(data) {
  figures(data);
  const times = [];
  for (let run = 0; run < RUNS; run += 1) {
    const start = process.hrtime.bigint();
    figures(data);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

const small = company(2000);
const large = company(20000);
const [a, b] = [timed(small), timed(large)];
console.log(`figures of 2,000 products / 20,000 movements: ${a.toFixed(1)} ms (${figures(small).join(', ')})`);
console.log(`figures of 20,000 products / 200,000 movements: ${b.toFixed(1)} ms (${figures(large).join(', ')})`);
console.log(`growth for ten times the data: ${(b / a).toFixed(1)}x`);
