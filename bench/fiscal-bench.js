'use strict';
// Time of OndrixFiscal.calculate for documents of 1, 20 and 200 lines under a five-tax profile,
// against the same work in plain floating point (the floor that exact arithmetic pays for).
// Run: node bench/fiscal-bench.js
const { loadScript } = require('../tests/page/load-script');

const F = loadScript('fiscal-core.js').OndrixFiscal;

const PROFILE = {
  version: 2,
  currency: { currency: 'TND' },
  roundingMode: 'half-up',
  roundingScope: 'line',
  taxes: [
    { id: 'fodec', label: 'FODEC', kind: 'percent', value: 1, basis: 'net', scope: 'line' },
    { id: 'eco', label: 'Éco-participation', kind: 'fixed', value: 0.25, basis: 'net', scope: 'unit' },
    { id: 'dc', label: 'Droit de consommation', kind: 'percent', value: 10, basis: 'running', scope: 'line' },
    { id: 'vat', label: 'TVA', kind: 'percent', value: 19, fromLine: true, basis: 'running', scope: 'line' },
    { id: 'stamp', label: 'Timbre fiscal', kind: 'fixed', value: 1, basis: 'net', scope: 'document', types: ['invoice'] },
  ],
};

function documentLines(count) {
  return Array.from({ length: count }, (_, i) => ({
    qty: 1 + (i % 7),
    price: Number((3.125 + i * 1.37).toFixed(3)),
    discountPercent: i % 3 === 0 ? 5 : 0,
    vat: [19, 13, 7][i % 3],
    priceBasis: i % 4 === 0 ? 'TTC' : 'HT',
  }));
}

// The same rules in doubles: coefficients a × N + b per tax, N unwound from the included part.
function floatCalculate(lines, profile) {
  const round = (x) => Math.round(x * 1000);
  let total = 0;
  let ht = 0;
  const taxSums = new Map();
  for (const line of lines) {
    const gross = line.price * line.qty * (1 - (line.discountPercent || 0) / 100);
    let runA = 1; let runB = 0; let incA = 1; let incB = 0;
    const parts = [];
    for (const tax of profile.taxes) {
      if (tax.scope === 'document') continue;
      const rate = tax.fromLine && line.vat != null ? line.vat : tax.value;
      let a = 0; let b = 0;
      if (tax.kind === 'percent') {
        a = tax.basis === 'running' ? runA * rate / 100 : rate / 100;
        b = tax.basis === 'running' ? runB * rate / 100 : 0;
      } else {
        b = tax.scope === 'unit' ? rate * line.qty : rate;
      }
      runA += a; runB += b;
      const included = tax.included === true || line.priceBasis === 'TTC';
      if (included) { incA += a; incB += b; }
      parts.push({ id: tax.id, a, b, included });
    }
    const net = (gross - incB) / incA;
    let base = net; let added = 0;
    ht += round(net);
    for (const part of parts) {
      const amount = part.a * net + part.b;
      taxSums.set(part.id, (taxSums.get(part.id) || 0) + round(amount));
      if (part.included) base += amount; else added += round(amount);
    }
    total += round(base) + added;
  }
  for (const tax of profile.taxes) if (tax.scope === 'document') total += round(tax.value);
  return { ht: ht / 1000, total: total / 1000, taxes: taxSums };
}

function timePerCall(work, minimumMs = 400) {
  for (let i = 0; i < 50; i++) work();
  let calls = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (elapsed < minimumMs * 1e6) {
    for (let i = 0; i < 20; i++) work();
    calls += 20;
    elapsed = Number(process.hrtime.bigint() - start);
  }
  return elapsed / calls / 1e3; // microseconds
}

console.log('lines  exact calculate (µs)  float floor (µs)  ratio  exact total  float total');
for (const count of [1, 20, 200]) {
  const lines = documentLines(count);
  const exact = timePerCall(() => F.calculate(lines, PROFILE, 'invoice'));
  const float = timePerCall(() => floatCalculate(lines, PROFILE));
  const exactTotal = F.calculate(lines, PROFILE, 'invoice').total;
  const floatTotal = floatCalculate(lines, PROFILE).total;
  console.log([
    String(count).padStart(5),
    exact.toFixed(1).padStart(22),
    float.toFixed(2).padStart(17),
    (exact / float).toFixed(0).padStart(6),
    String(exactTotal).padStart(12),
    String(floatTotal).padStart(12),
  ].join(' '));
}
