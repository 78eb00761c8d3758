'use strict';
// Time spent inside refreshDerivedState for one payment recorded from an invoice and one invoice
// validated, at 2,000 and 20,000 documents (sales of five documents, two payments per document,
// 400 contacts), in headless Chromium over the host stand-in with the test build's checks off.
// The floor, measured in the same run, is one refresh with nothing changed: what every refresh
// pays whatever the change. Each figure is the median of its runs after one warm-up.
// Run: node bench/derived-refresh-bench.js [sizes, e.g. 2000,20000]
const { startShellHarness } = require('../tests/browser/support/browser.js');
const { installHostStandIn } = require('../tests/browser/support/host-standin.js');

const SIZES = (process.argv[2] || '2000,20000').split(',').map(Number);
const RUNS = Number(process.env.RUNS || 5);

// Built in the page, so the company does not cross as one init script.
function company(documentCount) {
  const day = (index) => new Date(Date.UTC(2024, 0, 1) + (index % 900) * 86400000).toISOString().slice(0, 10);
  const clients = Array.from({ length: 400 }, (_, index) => ({ uuid: `c-${index}`, name: `Client ${index}`, role: 'Client' }));
  const docs = [];
  const payments = [];
  for (let sale = 0; docs.length < documentCount; sale += 1) {
    const contact = clients[sale % clients.length];
    const base = { saleId: `S-${sale}`, clientId: contact.uuid, client: contact.name, currency: 'TND', date: day(sale), dateIso: day(sale), lines: [] };
    const made = [
      { ...base, id: `DEV-${sale}`, uuid: `u-dev-${sale}`, type: 'quote', status: 'validated', total: 1190 },
      { ...base, id: `CMD-${sale}`, uuid: `u-cmd-${sale}`, type: 'order', status: 'validated', total: 1190, sourceDocumentId: `DEV-${sale}` },
      { ...base, id: `BL-${sale}`, uuid: `u-bl-${sale}`, type: 'delivery', status: 'validated', total: 1190, sourceDocumentId: `CMD-${sale}` },
      { ...base, id: `FAC-${sale}`, uuid: `u-fac-${sale}`, type: 'invoice', status: 'pending', total: 1190, sourceDocumentId: `BL-${sale}`, dueDate: day(sale + 30) },
      sale % 2
        ? { ...base, id: `AV-${sale}`, uuid: `u-av-${sale}`, type: 'credit', status: 'validated', total: 119, creditOf: `FAC-${sale}` }
        : { ...base, id: `REC-${sale}`, uuid: `u-rec-${sale}`, type: 'receipt', status: 'validated', total: 100, paymentAmount: 100, linkedDocumentId: `FAC-${sale}` },
    ];
    docs.unshift(...made.reverse());
    made.slice(1, 5).forEach((doc, index) => {
      for (const part of [0, 1]) {
        payments.push({ ...base, id: `p-${sale}-${index}-${part}`, uuid: `p-${sale}-${index}-${part}`, amount: 90 + part * 10,
          documentId: doc.id, documentUuid: doc.uuid, method: 'Espèces', origin: 'advance' });
      }
    });
  }
  return {
    schemaVersion: 10, storageRevision: 1, savedAt: '2026-11-02T08:00:00+00:00', lang: 'fr',
    company: { legalName: 'Atlas SARL', currency: 'TND' }, clients, products: [],
    docs: docs.slice(0, documentCount), payments: payments.slice(0, documentCount * 2),
    stockMovements: [], withholdings: [], supplierInvoices: [], syncConflicts: [], settlementAudit: [],
  };
}

const MEASURE = async (runs) => {
  const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const refresh = globalThis.refreshDerivedState;
  let inside = 0;
  globalThis.refreshDerivedState = () => {
    const started = performance.now();
    try {
      return refresh();
    } finally {
      inside += performance.now() - started;
    }
  };
  const invoice = docs.find((doc) => doc.type === 'invoice');
  const operations = {
    nothing: async () => { refreshDerivedState(); },
    payment: async (n) => {
      await addAdvance({ amount: 1, dateIso: `2024-0${1 + (n % 9)}-15`, method: 'Espèces' }, invoice.id);
      renderShell();
    },
    validation: async (n) => {
      beginDocument('invoice');
      state.draft = { ...state.draft, client: invoice.client, clientId: invoice.clientId, date: '2026-11-06', dueDate: '2026-12-06' };
      state.lines = [{ product: 'Pose', kind: 'Service', lineKind: 'free', qty: 1 + (n % 3), price: 100, vat: 19, lineId: `l-${n}` }];
      renderShell();
      await validateDocument(false);
    },
  };
  const result = {};
  for (const [name, operation] of Object.entries(operations)) {
    const times = [];
    for (let run = 0; run <= runs; run += 1) {
      inside = 0;
      await operation(run);
      if (run > 0) times.push(inside);
    }
    result[name] = Math.round(median(times) * 10) / 10;
  }
  return { ...result, docs: docs.length, payments: payments.length };
};

async function main() {
  const harness = await startShellHarness();
  try {
    for (const size of SIZES) {
      const init = `(${installHostStandIn})({ stored: (${company})(${size}), changes: true });
        globalThis.ONDRIX_CHECK_CHANGE_LOG = false; globalThis.ondrixChecks = false;`;
      const { page, errors, close } = await harness.openShell({ init: { content: init } });
      try {
        await page.waitForFunction((count) => typeof docs !== 'undefined' && docs.length >= count, size, { timeout: 600000 });
        const figures = await page.evaluate(MEASURE, RUNS);
        if (errors.length) throw new Error(errors.join('\n'));
        console.log(JSON.stringify({ size, ...figures, load: require('node:os').loadavg().map((value) => value.toFixed(1)).join(' ') }));
      } finally {
        await close();
      }
    }
  } finally {
    await harness.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
