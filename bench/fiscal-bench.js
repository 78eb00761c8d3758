'use strict';
// Time of OndrixFiscal.calculate for documents of 1, 20 and 200 lines under a five-tax profile,
// against the same work in plain floating point (the floor that exact arithmetic pays for).
// Run: node bench/fiscal-bench.js [path of another fiscal-core.js to time in its place]
const fs = require('fs');
const vm = require('vm');
const { loadScript } = require('../tests/page/load-script');

const F = process.argv[2] ? loadFile(process.argv[2]) : loadScript('fiscal-core.js').OndrixFiscal;

function loadFile(file) {
  const context = {};
  context.globalThis = context;
  vm.createContext(context);
  vm.runInContext(fs.readFileSync(file, 'utf8'), context);
  return context.OndrixFiscal;
}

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

// CPU time per call over a batch of at least 20 ms, so that other work on a shared machine does not
// count; exact and float batches alternate, and each figure is the median of its rounds.
function cpuMicrosecondsPerCall(work, minimumMs = 20) {
  let calls = 0;
  const start = process.cpuUsage();
  let elapsed = 0;
  while (elapsed < minimumMs * 1e3) {
    for (let i = 0; i < 10; i++) work();
    calls += 10;
    const used = process.cpuUsage(start);
    elapsed = used.user + used.system;
  }
  return elapsed / calls;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function interleavedMedians(exactWork, floatWork, rounds = 15) {
  for (let i = 0; i < 50; i++) { exactWork(); floatWork(); }
  const exact = [];
  const float = [];
  for (let round = 0; round < rounds; round++) {
    exact.push(cpuMicrosecondsPerCall(exactWork));
    float.push(cpuMicrosecondsPerCall(floatWork));
  }
  return { exact: median(exact), float: median(float) };
}

console.log('lines  exact calculate (µs)  float floor (µs)  ratio  exact total  float total');
for (const count of [1, 20, 200]) {
  const lines = documentLines(count);
  const { exact, float } = interleavedMedians(
    () => F.calculate(lines, PROFILE, 'invoice'),
    () => floatCalculate(lines, PROFILE),
  );
  const exactTotal = F.calculate(lines, PROFILE, 'invoice').total;
  const floatTotal = floatCalculate(lines, PROFILE).total;
  console.log([
    String(count).padStart(5),
    exact.toFixed(1).padStart(22),
    float.toFixed(2).padStart(17),
    (exact / float).toFixed(1).padStart(6),
    String(exactTotal).padStart(12),
    String(floatTotal).padStart(12),
  ].join(' '));
}
