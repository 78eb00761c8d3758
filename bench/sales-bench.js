'use strict';
// The document list and validation in the real window, on companies of 2,000 and 20,000
// documents: (1) from a change of `state` (the kind filter) to the list drawn, renderShell
// included, and (2) from a click on "Confirmer la validation" to the saved answer, the host's
// save of the whole snapshot included. The company is built in the page by the record builder
// the editor uses, as quotes, orders and invoices of a service (no stock), and saved once.
// Each figure is the median of its runs. Run after a build: node bench/sales-bench.js
const h = require('../tests/e2e/support/harness');

const SIZES = [2000, 20000];
const LIST_RUNS = 5;
const VALIDATION_RUNS = 3;

async function start(display, dataHome) {
  const app = await h.launch({ display, dataHome });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  await app.driver.manage().setTimeouts({ script: 600000 });
  app.inPage = async (script, ...args) => {
    const answer = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       (async () => { ${script} })().then((value) => done({ value }), (e) => done({ error: errorMessage(e) }));`, ...args);
    if (answer.error) throw new Error(answer.error);
    return answer.value;
  };
  return app;
}

// Builds `count` validated documents in sale families of three, then one save.
const SEED = `
  const count = arguments[0];
  await commerceTransaction(() => {
    clients.push({ uuid: 'c-1', name: 'Café du Port', role: 'Client', phone: '+216 22 12 34 56' });
    products.push({ uuid: 'p-s', ref: 'S-1', name: 'Pose', unit: 'h', kind: 'Service', price: 30, vat: 19 });
    Object.assign(state.company, { legalName: 'Atlas SARL' });
    state.lastBackupAt = new Date().toISOString();
  });
  const kinds = ['quote', 'order', 'invoice'];
  const built = [];
  for (let i = 0; i < count; i += 1) {
    const type = kinds[i % 3];
    state.docType = type;
    state.draft = { ...state.draft, client: 'Café du Port', clientId: 'c-1', saleId: 'sale-' + Math.floor(i / 3), date: '2026-03-01',
      dueDate: type === 'invoice' ? '2026-03-31' : '', taxProfile: undefined, creditOf: '' };
    state.lines = [{ product: 'Pose', productId: 'p-s', kind: 'Service', lineKind: 'catalog', qty: 1 + (i % 5), price: 30, vat: 19, lineId: 'l' + i }];
    state.sourceDocumentId = null;
    state.editingDocumentId = null;
    const record = withSyncMetadata(currentDocumentRecord({ status: type === 'invoice' ? 'pending' : 'validated' }));
    record.id = OndrixDocuments.documentNumber(type, 'WIN', Math.floor(i / 3) + 1);
    record.numbering_mode = 'offline';
    built.push(record);
  }
  await commerceTransaction(() => {
    docs = built.reverse();
    for (const type of kinds) state.numbering[type] = Math.floor(count / 3) + 2;
  });
  return docs.length;`;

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
