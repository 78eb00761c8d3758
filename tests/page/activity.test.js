'use strict';
// The report period, the home screen's and the activity report's figures, best sellers and the
// stock report's rows, over small companies whose figures are worked out by hand in each case.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { loadStockRules, plain } = require('./load-stock-rules.js');
const { loadScript } = require('./load-script.js');

const DIST = path.resolve(__dirname, '..', '..', 'dist');
const TODAY = '2026-11-05';

// The rule scripts as the page loads them, with the page state and the shell's date and currency helpers.
function loadReports(globals = {}) {
  const context = loadStockRules({
    state: { company: { currency: 'TND' }, reportPeriod: 'month', reportClient: 'all' },
    docs: [], payments: [], clients: [], products: [], stockMovements: [],
    todayIso: () => TODAY,
    companyCurrencyCode: () => 'TND',
    ...globals,
  });
  for (const name of ['settlements.js', 'stock-report.js', 'activity.js']) {
    const file = path.join(DIST, name);
    vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
  }
  return context;
}

const context = loadReports();
const A = context.OndrixActivity;

test('report periods run from their first day to today', () => {
  const cases = [
    ['month', {}, TODAY, { from: '2026-11-01', to: TODAY }],
    ['quarter', {}, TODAY, { from: '2026-10-01', to: TODAY }],
    ['quarter', {}, '2026-03-31', { from: '2026-01-01', to: '2026-03-31' }],
    ['quarter', {}, '2026-12-31', { from: '2026-10-01', to: '2026-12-31' }],
    ['year', {}, TODAY, { from: '2026-01-01', to: TODAY }],
    ['all', {}, TODAY, { from: '', to: '' }],
    ['custom', { from: '2026-02-10', to: '2026-03-01' }, TODAY, { from: '2026-02-10', to: '2026-03-01' }],
    ['custom', {}, TODAY, { from: '', to: '' }],
    ['anything else is the month', {}, TODAY, { from: '2026-11-01', to: TODAY }],
  ];
  for (const [kind, dates, today, expected] of cases) {
    assert.deepEqual(plain(A.period(kind, { ...dates, today })), expected, `${kind} on ${today}`);
  }
});

// One client, Atlas (c1), in dinars; figures of each case are given beside the records.
const party = { client: 'Atlas', clientId: 'c1', currency: 'TND' };
const COMPANY_DOCS = [
  // 1000 invoiced on 2 November, 900 received with 100 withheld: paid 1000.
  { id: 'F1', uuid: 'uF1', type: 'invoice', status: 'paid', total: 1000, totals: { vat: 160 }, dateIso: '2026-11-02', saleId: 'S1', ...party },
  // 500 on 10 October with a credit of 100: 400 due, 200 advanced and a receipt of 100 leave 100.
  { id: 'F2', uuid: 'uF2', type: 'invoice', status: 'overdue', total: 500, totals: { vat: 80 }, dateIso: '2026-10-10', saleId: 'S2', dueDate: '2026-10-20', ...party },
  { id: 'AV1', uuid: 'uAV1', type: 'credit', status: 'validated', total: 100, totals: { vat: 16 }, dateIso: '2026-10-20', saleId: 'S2', creditOf: 'F2', ...party },
  { id: 'R2', uuid: 'uR2', type: 'receipt', status: 'paid', total: 100, paymentAmount: 100, dateIso: '2026-11-01', linkedDocumentId: 'F2', saleId: 'S2', ...party },
  // 50 received on no invoice.
  { id: 'R1', uuid: 'uR1', type: 'receipt', status: 'paid', total: 50, paymentAmount: 50, dateIso: '2026-11-04', ...party },
  // Not counted: a draft, another currency, and documents that are not turnover.
  { id: 'BROUILLON-1', uuid: 'uB', type: 'invoice', status: 'draft', total: 9000, dateIso: '2026-11-03', ...party },
  { id: 'F4', uuid: 'uF4', type: 'invoice', status: 'pending', total: 300, dateIso: '2026-11-03', saleId: 'S4', ...party, currency: 'EUR' },
  { id: 'D1', uuid: 'uD1', type: 'quote', status: 'sent', total: 700, dateIso: '2026-11-01', ...party },
  { id: 'D2', uuid: 'uD2', type: 'quote', status: 'draft', total: 700, dateIso: '2026-11-01', ...party },
  { id: 'D3', uuid: 'uD3', type: 'quote', status: 'accepted', total: 700, dateIso: '2026-11-01', ...party },
  { id: 'BL1', uuid: 'uBL1', type: 'delivery', status: 'validated', total: 200, dateIso: '2026-11-01', saleId: 'S5', ...party },
  { id: 'BL2', uuid: 'uBL2', type: 'delivery', status: 'invoiced', total: 500, dateIso: '2026-10-09', saleId: 'S2', invoicedBy: 'F2', ...party },
];
const COMPANY_PAYMENTS = [
  { id: 'p1', uuid: 'p1', amount: 900, withheldAmount: 100, withholdingReference: 'RS-1', documentId: 'F1', documentUuid: 'uF1', dateIso: '2026-11-03', ...party },
  { id: 'p2', uuid: 'p2', amount: 200, documentId: 'F2', documentUuid: 'uF2', dateIso: '2026-10-15', ...party },
];

test('home screen figures: turnover from invoices and credit notes, cash from the journal, never counted twice', () => {
  const commercial = context.commercialDocuments(COMPANY_DOCS, 'TND');
  const figures = plain(A.dashboard(COMPANY_DOCS, COMPANY_PAYMENTS, { currency: 'TND', commercial }));
  assert.deepEqual(figures, {
    quotePending: 2, // the sent and the accepted quote
    quotesToFollow: 1,
    blToInvoice: 1,
    invoiced: 1400, // 1000 + 500 - 100; receipts add nothing
    invoiceCount: 2,
    received: 1250, // 900 + 200 + 100 + 50; the 100 withheld is not money received
    invoiceCash: 1300, // F1 paid 1000 (withholding included), F2 paid 300
    receivedRate: 93, // 1300 / 1400 = 92.86 %
    independentCash: 0, // 1250 - 1300 is negative
    outstanding: 100,
    overdue: 1,
  });
});

test('home screen: 1000 paid 900 in cash and 100 withheld, and 50 on no invoice, shows no independent cash; no invoices is 0 %', () => {
  const docs = COMPANY_DOCS.filter((doc) => doc.id === 'F1' || doc.id === 'R1');
  const payments = COMPANY_PAYMENTS.filter((payment) => payment.id === 'p1');
  const figures = A.dashboard(docs, payments, { currency: 'TND', commercial: context.commercialDocuments(docs, 'TND') });
  assert.deepEqual([figures.received, figures.invoiceCash, figures.independentCash, figures.receivedRate], [950, 1000, 0, 100]);

  const receiptsOnly = COMPANY_DOCS.filter((doc) => doc.id === 'R1');
  const bare = A.dashboard(receiptsOnly, [], { currency: 'TND', commercial: [] });
  assert.deepEqual([bare.invoiced, bare.received, bare.receivedRate, bare.independentCash], [0, 50, 0, 50]);
});

test('activity report figures follow the period and the client filter, an older client name included', () => {
  const ctx = loadReports({
    docs: COMPANY_DOCS, payments: COMPANY_PAYMENTS,
    clients: [{ uuid: 'c1', name: 'Atlas', role: 'Client' }, { uuid: 'c2', name: 'Nour', role: 'client' }],
  });
  const cases = [
    // 2 to 5 November: F1 only; cash p1 900, R2 100, R1 50.
    ['month', 'all', { invoiced: 1000, received: 1050, outstanding: 0, vat: 160 }],
    ['quarter', 'all', { invoiced: 1400, received: 1250, outstanding: 100, vat: 224 }],
    ['quarter', 'c1', { invoiced: 1400, received: 1250, outstanding: 100, vat: 224 }],
    ['quarter', 'Atlas', { invoiced: 1400, received: 1250, outstanding: 100, vat: 224 }],
    ['quarter', 'c2', { invoiced: 0, received: 0, outstanding: 0, vat: 0 }],
  ];
  for (const [period, client, expected] of cases) {
    Object.assign(ctx.state, { reportPeriod: period, reportClient: client });
    assert.deepEqual(plain(ctx.activityData()), expected, `${period} / ${client}`);
  }
  Object.assign(ctx.state, { reportPeriod: 'quarter', reportClient: 'c1' });
  assert.deepEqual(plain(ctx.reportClientFilter()), { clientId: 'c1', client: 'Atlas' });
  assert.deepEqual(plain(ctx.selectedReportDocuments().map((doc) => doc.id)), ['F1', 'F2', 'AV1', 'R2', 'R1', 'F4', 'D1', 'D3', 'BL1', 'BL2']);
  Object.assign(ctx.state, { reportPeriod: 'custom', reportFrom: '2026-11-02', reportTo: '2026-11-03', reportClient: 'Atlas' });
  assert.deepEqual(plain(ctx.reportClientFilter()), { client: 'Atlas' });
  assert.deepEqual(plain(ctx.selectedReportDocuments().map((doc) => doc.id)), ['F1', 'F4']);
});

const line = (productId, qty, price, extra = {}) => ({ productId, ref: productId.toUpperCase(), product: `Produit ${productId}`, qty, price, vat: 19, ...extra });
const sale = (id, type, lines, extra = {}) => ({ id, uuid: `u${id}`, type, status: 'validated', dateIso: '2026-11-02', saleId: 'S', lines, taxSettings: { vat: true }, ...party, ...extra });
const reversal = (id, productId, quantity, extra = {}) => ({ id, kind: 'reversal', saleId: 'S', createdAt: '2026-11-03T09:00:00.000Z', lines: [{ productId, quantity }], ...extra });
const rowsOf = (result) => plain(result.rows.map((row) => [row.key, row.quantity, row.revenue]));

test('best sellers: commercial and return credit notes, sorting, filters, free lines', () => {
  const invoice = sale('F', 'invoice', [line('p1', 10, 10), line('p2', 5, 30), { product: 'Pose', qty: 1, price: 40 }]);
  const docs = [
    invoice,
    invoice, // the same document twice counts once
    sale('A1', 'credit', [line('p1', 2, 5)], { creditMode: 'commercial' }), // revenue -10, quantity kept
    sale('A2', 'credit', [line('p2', 1, 30)], { creditMode: 'return' }), // revenue -30, quantity -1
    sale('F-old', 'invoice', [line('p1', 100, 1)], { dateIso: '2026-09-30' }),
    sale('F-eur', 'invoice', [line('p1', 100, 1)], { currency: 'EUR' }),
    sale('F-draft', 'invoice', [line('p1', 100, 1)], { status: 'draft' }),
    sale('F-nour', 'invoice', [line('p1', 100, 1)], { client: 'Nour', clientId: 'c2' }),
    sale('F-named', 'invoice', [line('p3', 1, 7)], { clientId: '' }), // no id: the name decides
  ];
  const products = [{ uuid: 'p1', ref: 'REF-P1', name: 'Vis' }];
  const filter = { from: '2026-11-01', to: TODAY, client: 'Atlas', clientId: 'c1' };
  const byQuantity = A.bestSellers(docs, [], products, filter);
  assert.deepEqual(rowsOf(byQuantity), [['p1', 10, 90], ['p2', 4, 120], ['free:Pose', 1, 40], ['p3', 1, 7]]);
  assert.deepEqual(plain(byQuantity.rows[2]), { key: 'free:Pose', ref: '—', name: 'Pose', quantity: 1, revenue: 40 });
  assert.equal(byQuantity.uncreditedReturns, 0);
  const byRevenue = A.bestSellers(docs, [], products, { ...filter, sort: 'revenue' });
  assert.deepEqual(rowsOf(byRevenue), [['p2', 4, 120], ['p1', 10, 90], ['free:Pose', 1, 40], ['p3', 1, 7]]);
  // Without a client filter the other client's invoice counts; in euros only the euro invoice does.
  assert.deepEqual(rowsOf(A.bestSellers(docs, [], products, { from: '2026-11-01', to: TODAY }))[0], ['p1', 110, 190]);
  assert.deepEqual(rowsOf(A.bestSellers(docs, [], products, { currency: 'EUR' })), [['p1', 100, 100]]);
});

test('best sellers: a physical return waits for its credit note in revenue, not in quantity', () => {
  const invoice = sale('F', 'invoice', [line('p1', 5, 10)]);
  const returnCredit = sale('A', 'credit', [line('p1', 2, 10)]);
  const cases = [
    ['a return of 2 without credit note lowers the quantity now', [invoice], [reversal('r1', 'p1', 2)], [['p1', 3, 50]], 2],
    ['its return credit note of 2 takes the drop over', [invoice, returnCredit], [reversal('r1', 'p1', 2)], [['p1', 3, 30]], 0],
    ['a commercial credit note leaves the return uncredited', [invoice, { ...returnCredit, creditMode: 'commercial' }], [reversal('r1', 'p1', 2)], [['p1', 3, 30]], 2],
    ['a credit note whose goods came back by its own credit return covers no other return',
      [invoice, returnCredit], [{ id: 'cr', kind: 'credit-return', saleId: 'S', lines: [{ productId: 'p1', quantity: 2 }] }, reversal('r1', 'p1', 2)], [['p1', 1, 30]], 2],
    ['a return outside the period is not counted', [invoice], [reversal('r1', 'p1', 2, { createdAt: '2026-12-01T00:00:00Z' })], [['p1', 5, 50]], 0],
    ['a return of another client\u2019s sale is not counted', [{ ...invoice, clientId: 'c2', client: 'Nour' }], [reversal('r1', 'p1', 2)], [], 0],
  ];
  for (const [name, docs, movements, rows, uncredited] of cases) {
    const result = A.bestSellers(docs, movements, [], { from: '2026-11-01', to: TODAY, client: 'Atlas', clientId: 'c1' });
    assert.deepEqual([rowsOf(result), result.uncreditedReturns], [rows, uncredited], name);
  }
});

test('CSV cells of the report: formulas guarded, numbers never, separators and quotes wrapped', () => {
  const { OndrixShell } = loadScript('shell-core.js');
  const cases = [
    ['=1+1', "'=1+1"],
    ['  -5', "'  -5"],
    [-3, '-3'],
    ['a;b', '"a;b"'],
    ['dit "oui"', '"dit ""oui"""'],
    ['\n=A1', '"\'\n=A1"'],
    [null, ''],
  ];
  for (const [value, cell] of cases) assert.equal(OndrixShell.csvCell(value), cell, JSON.stringify(value));
});

test('stock report rows: managed products filtered like the stock screen, with their state', () => {
  const product = (uuid, extra) => ({ uuid, ref: uuid.toUpperCase(), name: `Article ${uuid}`, kind: 'Produit', trackStock: true, ...extra });
  const products = [
    product('a', { lowStockThreshold: 5, category: 'Visserie' }), // 10: available
    product('b', { lowStockThreshold: 5, category: 'Visserie' }), // 5: at the threshold
    product('c', { category: 'Outils' }), // -1: out of stock
    product('d', { stockQuantityKnown: false }), // never counted
    product('e', { active: false, name: 'Vieux marteau' }), // archived, 2
    product('s', { kind: 'Service', trackStock: true }),
    product('u', { trackStock: false }),
  ];
  const movements = [
    { id: 'm1', kind: 'initial', lines: [{ productId: 'a', quantity: 10 }, { productId: 'b', quantity: 5 }, { productId: 'e', quantity: 2 }] },
    { id: 'm2', kind: 'exit', lines: [{ productId: 'c', quantity: -1 }] },
  ];
  const rows = (filters) => plain(context.OndrixStockReport.rows(products, movements, filters)).map((row) => [row.ref, row.quantity, row.threshold, row.state]);
  assert.deepEqual(rows({}), [['A', 10, 5, 'Disponible'], ['B', 5, 5, 'Stock faible'], ['C', -1, 0, 'Rupture'], ['D', null, 0, 'À vérifier'], ['E', 2, 0, 'Disponible']]);
  assert.deepEqual(rows({ filter: 'active' }).map((row) => row[0]), ['A', 'B', 'C', 'D']);
  assert.deepEqual(rows({ filter: 'low' }).map((row) => row[0]), ['B', 'C']);
  assert.deepEqual(rows({ category: 'Visserie' }).map((row) => row[0]), ['A', 'B']);
  assert.deepEqual(rows({ search: 'E VIEUX' }).map((row) => row[0]), ['E']);
});
