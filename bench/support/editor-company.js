'use strict';
// A company as the editor builds it, for the benchmarks of the real window: quotes, orders and
// invoices of one service line (no stock, no logo), made by the editor's record builder.
const h = require('../../tests/e2e/support/harness');

// How long a benchmark waits for the program to show the shell of a company of `documents` it opens:
// the tests' 20 s for an empty one, and 10 ms more for each document the page reads and installs
// before it draws (20,000 documents took 16 s on a quiet machine, 66 s on a loaded one).
function shellWaitMs(documents) {
  return 20000 + 10 * documents;
}

// The program started on a data folder, with inPage(script, ...args) to run an async script in it.
async function start(display, dataHome) {
  const app = await h.launch({ display, dataHome });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  await app.driver.manage().setTimeouts({ script: 900000 });
  return app;
}

// `count` documents in sale families of three and `paymentCount` payments of 1 TND spread over the
// invoices, saved at once. Run by inPage.
const SEED = `
  const [count, paymentCount = 0] = arguments;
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
  const invoices = built.filter((doc) => doc.type === 'invoice');
  const paid = [];
  for (let i = 0; i < paymentCount; i += 1) {
    const invoice = invoices[i % invoices.length];
    paid.push({ id: 'pay-' + i, uuid: 'pay-' + i, amount: 1, method: 'Espèces', origin: 'advance', dateIso: '2026-03-02', currency: 'TND',
      client: invoice.client, clientId: invoice.clientId, documentId: invoice.id, documentUuid: invoice.uuid });
  }
  await commerceTransaction(() => {
    docs = built.reverse();
    payments = paid;
    for (const type of kinds) state.numbering[type] = Math.floor(count / 3) + 2;
  });
  return { docs: docs.length, payments: payments.length };`;

module.exports = { start, shellWaitMs, SEED };
