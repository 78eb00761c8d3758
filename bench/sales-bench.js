'use strict';
// The document list and validation in the real window, on companies of 2,000 and 20,000
// documents: (1) from a change of `state` (the kind filter) to the list drawn, renderShell
// included, and (2) from a click on "Confirmer la validation" to the saved answer, the host's
// save of the whole snapshot included. The company is built in the page by the record builder
// the editor uses, as quotes, orders and invoices of a service (no stock), and saved once.
// Each figure is the median of its runs. Run after a build: node bench/sales-bench.js
const h = require('../tests/e2e/support/harness');
const { start, SEED } = require('./support/editor-company');

const SIZES = [2000, 20000];
const LIST_RUNS = 5;
const VALIDATION_RUNS = 3;

const LIST = `
  const runs = arguments[0];
  state.route = 'documents';
  renderShell();
  const times = [];
  for (let i = 0; i < runs; i += 1) {
    const started = performance.now();
    state.documentTypeFilter = i % 2 ? 'invoice' : 'all';
    renderShell();
    document.querySelector('.documents-list').getBoundingClientRect();
    times.push(performance.now() - started);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  state.documentTypeFilter = 'all';
  return times;`;

const VALIDATION = `
  const runs = arguments[0];
  const times = [];
  const settle = (count) => new Promise((resolve) => {
    const poll = () => (!state.validationBusy && docs.length === count ? resolve() : setTimeout(poll, 1));
    poll();
  });
  for (let i = 0; i < runs; i += 1) {
    beginDocument('quote');
    selectClient('c-1');
    selectProduct('p-s', 0);
    renderShell();
    document.querySelector('.editor-summary [data-action="validate-document"]').click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    const before = docs.length;
    const started = performance.now();
    document.querySelector('[data-action="confirm-validate-document"]').click();
    await settle(before + 1);
    times.push(performance.now() - started);
  }
  return times;`;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function main() {
  const x = await h.startDisplay();
  const results = [];
  try {
    for (const size of SIZES) {
      const app = await start(x.display, h.makeDataHome());
      try {
        await app.inPage(SEED, size);
        const list = median(await app.inPage(LIST, LIST_RUNS));
        const validation = median(await app.inPage(VALIDATION, VALIDATION_RUNS));
        results.push({ size, list, validation });
        console.log(`${size} documents: list drawn ${list.toFixed(1)} ms, validation saved ${validation.toFixed(1)} ms`);
      } finally {
        await app.stop();
      }
    }
  } finally {
    await x.stop();
  }
  const [small, large] = results;
  const growth = large.size / small.size;
  console.log(`growth for ${growth}x documents: list ${(large.list / small.list).toFixed(2)}x, validation ${(large.validation / small.validation).toFixed(2)}x`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
