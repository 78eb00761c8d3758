'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadStockRules, plain } = require('./load-stock-rules.js');
const { loadScript } = require('./load-script.js');

const stockContext = loadStockRules();
const A = loadScript('archive-core.js').OndrixArchive;
const readNumber = stockContext.OndrixStock.number;

const thrown = (run) => {
  try {
    run();
    return null;
  } catch (error) {
    return error.message;
  }
};
const ids = (list) => Array.from(list, (record) => record.id);

test('isSupplier: a role holding "fournisseur" in any case', () => {
  const rows = [
    ['a supplier', { role: 'Fournisseur' }, true],
    ['client and supplier', { role: 'Client + fournisseur' }, true],
    ['upper case', { role: 'FOURNISSEUR' }, true],
    ['a customer', { role: 'Client' }, false],
    ['no role', {}, false],
    ['no contact', null, false],
  ];
  for (const [name, contact, expected] of rows) assert.equal(A.isSupplier(contact), expected, name);
});

const contact = { uuid: 'c-1', name: 'Amel Trabelsi' };
const docs = [
  { id: 'FAC-1', type: 'invoice', clientId: 'c-1', client: 'Amel Trabelsi', dateIso: '2026-01-10' },
  { id: 'FAC-2', type: 'invoice', client: 'Amel Trabelsi', dateIso: '2026-02-01' },
  { id: 'DEV-1', type: 'quote', clientId: 'c-1', client: 'Amel', dateIso: '2026-01-31' },
  { id: 'FAC-3', type: 'invoice', clientId: 'c-2', client: 'Amel Trabelsi', dateIso: '2026-01-12' },
  { id: 'FAC-4', type: 'invoice', client: 'Autre', dateIso: '2026-01-12' },
];

test('customerDocuments: by client id, and by name for documents made before the contact had one', () => {
  assert.deepEqual(ids(A.customerDocuments(docs, contact)), ['FAC-1', 'FAC-2', 'DEV-1']);
  assert.deepEqual(ids(A.customerDocuments(docs, { name: 'Autre' })), ['FAC-4']);
  assert.deepEqual(ids(A.customerDocuments(docs, null)), []);
});

test('historyDocuments: each date bound only when given, the kind, and the document search', () => {
  const matches = (doc, query) => doc.id.includes(query);
  const rows = [
    ['no filter', {}, ['FAC-1', 'FAC-2', 'DEV-1']],
    ['both bounds are inclusive', { from: '2026-01-10', to: '2026-01-31' }, ['FAC-1', 'DEV-1']],
    ['only a start', { from: '2026-01-31' }, ['FAC-2', 'DEV-1']],
    ['only an end', { to: '2026-01-10' }, ['FAC-1']],
    ['one kind', { type: 'quote' }, ['DEV-1']],
    ['"payments" keeps no document', { type: 'payments' }, []],
    ['the query', { type: 'all', query: ' FAC ' }, ['FAC-1', 'FAC-2']],
  ];
  for (const [name, filter, expected] of rows) assert.deepEqual(ids(A.historyDocuments(docs, contact, filter, matches)), expected, name);
});

test('historyPayments: the contact\u2019s payments within the dates, listed for "all" and "payments" only', () => {
  const journal = [
    { id: 'p1', clientId: 'c-1', client: 'Amel', dateIso: '2026-01-05' },
    { id: 'p2', client: 'Amel Trabelsi', dateIso: '2026-01-20' },
    { id: 'p3', clientId: 'c-2', client: 'Amel Trabelsi', dateIso: '2026-01-20' },
    { id: 'p4', clientId: 'c-1', dateIso: '2026-03-01' },
  ];
  const rows = [
    ['all', { type: 'all' }, ['p1', 'p2', 'p4']],
    ['payments within January', { type: 'payments', from: '2026-01-01', to: '2026-01-31' }, ['p1', 'p2']],
    ['a document kind lists none', { type: 'invoice' }, []],
  ];
  for (const [name, filter, expected] of rows) assert.deepEqual(ids(A.historyPayments(journal, contact, filter)), expected, name);
});

test('filteredInvoices: the supplier\u2019s records within the dates whose number, file name or note hold the query', () => {
  const records = [
    { id: 'a', supplierId: 's-1', dateIso: '2025-12-31', number: 'F-100', fileName: 'scan.pdf', note: '' },
    { id: 'b', supplierId: 's-1', dateIso: '2026-01-01', number: 'F-101', fileName: 'photo.jpg', note: 'Ciment Gabès' },
    { id: 'c', supplierId: 's-1', dateIso: '2026-01-31', number: '', fileName: 'Facture-Janvier.PDF', note: '' },
    { id: 'd', supplierId: 's-2', dateIso: '2026-01-15', number: 'F-101', fileName: 'x.png', note: '' },
    { id: 'e', supplierId: 's-1', dateIso: '2026-02-01', number: 'F-102', fileName: 'y.png', note: '' },
  ];
  const rows = [
    ['January only', { from: '2026-01-01', to: '2026-01-31' }, ['b', 'c']],
    ['the note, in any case', { query: 'ciment' }, ['b']],
    ['the file name', { query: 'janvier' }, ['c']],
    ['the number', { query: 'F-10' }, ['a', 'b', 'e']],
    ['nothing found', { query: 'zzz' }, []],
  ];
  for (const [name, filter, expected] of rows) assert.deepEqual(ids(A.filteredInvoices(records, 's-1', filter)), expected, name);
  assert.equal(A.wholeSelection([], new Set()), false, 'an empty list is never wholly selected');
  assert.equal(A.wholeSelection(records.slice(1, 3), new Set(['b', 'c'])), true);
  assert.equal(A.wholeSelection(records.slice(1, 3), new Set(['b'])), false);
});

test('itemFields: a YYYY-MM-DD date is required; an empty amount is null, any other the stock number rule', () => {
  const item = (extra) => ({ dateIso: '2026-01-05', number: ' F-1 ', amount: '', note: ' Livraison ', ...extra });
  assert.deepEqual(plain(A.itemFields(item(), readNumber)), { dateIso: '2026-01-05', number: 'F-1', amount: null, note: 'Livraison' });
  const amounts = [['12.3456', 12.346], [' 0 ', 0], ['10000000000', 1e10]];
  for (const [typed, expected] of amounts) assert.equal(A.itemFields(item({ amount: typed }), readNumber).amount, expected, typed);
  const refusals = [
    ['an empty date', { dateIso: '' }, 'Indiquez la date de chaque facture.'],
    ['a French date', { dateIso: '05/01/2026' }, 'Indiquez la date de chaque facture.'],
    ['a negative amount', { amount: '-1' }, 'Montant invalide.'],
    ['letters', { amount: 'douze' }, 'Montant invalide.'],
    ['above 1e10', { amount: '10000000001' }, 'Montant invalide.'],
  ];
  for (const [name, extra, message] of refusals) assert.equal(thrown(() => A.itemFields(item(extra), readNumber)), message, name);
});

test('invoiceRecord and newRecords: the record as stored, and each id appended once', () => {
  const record = A.invoiceRecord({
    id: 'i-1', supplierId: 's-1', fileName: 'scan.pdf', currency: 'TND', createdAt: '2026-01-05T10:00:00.000Z',
    fields: { dateIso: '2026-01-05', number: '', amount: null, note: '' },
    stored: { id: 'a'.repeat(64), type: 'application/pdf', size: 1234 },
  });
  assert.deepEqual(plain(record), {
    id: 'i-1', supplierId: 's-1', dateIso: '2026-01-05', number: '', amount: null, currency: 'TND', note: '',
    attachmentId: 'a'.repeat(64), mimeType: 'application/pdf', byteSize: 1234, fileName: 'scan.pdf', archiveSchema: 1,
    extraction: { version: 1, state: 'manual', proposal: null, validatedAt: null }, createdAt: '2026-01-05T10:00:00.000Z',
  });
  const added = A.newRecords([{ id: 'i-1' }], [{ id: 'i-1' }, { id: 'i-2' }, { id: 'i-2' }, { id: 'i-3' }]);
  assert.deepEqual(ids(added), ['i-2', 'i-3']);
});

test('imagePlacement: scaled by the smaller ratio within 20-point margins of A4, centred', () => {
  const close = (actual, expected, name) => {
    for (const key of Object.keys(expected)) assert.ok(Math.abs(actual[key] - expected[key]) < 1e-9, `${name}: ${key} ${actual[key]}`);
  };
  // 1000 x 500: 555.28 / 1000 = 0.55528 is the smaller ratio; height 277.64, (841.89 - 277.64) / 2 = 282.125.
  close(A.imagePlacement(1000, 500), { x: 20, y: 282.125, width: 555.28, height: 277.64 }, 'a wide photo');
  // 100 x 200 is enlarged by 801.89 / 200 = 4.00945: width 400.945, (595.28 - 400.945) / 2 = 97.1675.
  close(A.imagePlacement(100, 200), { x: 97.1675, y: 20, width: 400.945, height: 801.89 }, 'a small tall image');
  assert.equal(A.mergedFileName('2026-12-16'), 'Ondrix-achats-2026-12-16.pdf');
});
