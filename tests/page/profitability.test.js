'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { loadStockRules, plain } = require('./load-stock-rules.js');

// The page functions of the margins script find the page's collections among the globals.
const page = { state: { lang: 'fr', company: { currency: 'TND' }, costAccess: { allowed: true, configured: false }, account: { registered: false }, connect: { grant: null } },
  docs: [], stockMovements: [], products: [] };
const context = loadStockRules(page);
vm.runInContext(fs.readFileSync(path.join(__dirname, '..', '..', 'dist', 'profitability.js'), 'utf8'), context);
const P = context.OndrixProfit;

const cost = (amount, status = 'actual') => ({ amount, status, source: 'pmp', currency: 'TND' });
const row = (productId, quantity, revenue, costTotal, status = 'actual') => ({
  productId, product: productId, category: '', quantity, revenue, costTotal,
  margin: costTotal === null ? null : revenue - costTotal, cost: costTotal === null ? { amount: null, status: 'unknown' } : cost(costTotal / quantity, status),
});
const doc = (id, type, dateIso, lines, extra = {}) => ({ id, uuid: id, type, status: 'validated', currency: 'TND', dateIso, economics: { lines }, ...extra });

// A known sale (100, cost 60), an estimated one (50, cost 30), one without a cost (20), and a
// return credit note of part of the known one (10, cost 6).
const DOCS = [
  doc('FAC-1', 'invoice', '2026-12-02', [row('vis', 4, 100, 60), row('clou', 5, 50, 30, 'estimated'), row('colle', 1, 20, null)], { saleId: 's-1' }),
  doc('AV-1', 'credit', '2026-12-03', [row('vis', 1, 10, 6)], { saleId: 's-1', creditMode: 'return' }),
];

// The reasons both sides trim with JavaScript's trim set; the host runs the same table.
const REASONS = require(path.join(__dirname, '..', 'shared', 'correction-reasons.json')).cases;

test('a correction reason that trims to nothing is refused like an empty one; any other is kept trimmed', () => {
  const journal = [{ id: 'm-1', kind: 'entry', lines: [{ productId: 'p-1', quantity: 10, cost: cost(5) }] }];
  for (const { name, reason, blank } of REASONS) {
    assert.equal(reason.trim() === '', blank, `the table follows trim: ${name}`);
    const input = { id: 'c-1', corrects: 'm-1', reason };
    if (blank) assert.throws(() => P.correction(input, journal, 'fr'), { message: 'Entrée et motif obligatoires.' }, name);
    else assert.equal(P.correction(input, journal, 'fr').reason, reason.trim(), name);
  }
});

test('margins keep known, estimated and unknown costs apart; a stock return without its credit note makes them partial', () => {
  context.docs = DOCS;
  context.stockMovements = [];
  context.state.profitPeriod = 'custom';
  context.state.profitFrom = '2026-12-01';
  context.state.profitTo = '2026-12-31';
  const report = plain(context.profitReport());
  const figures = ['revenue', 'knownRevenue', 'knownCost', 'knownMargin', 'estimatedRevenue', 'estimatedMargin', 'unknownRevenue', 'unknownSales',
    'quantity', 'markupOnRevenue', 'markupOnCost', 'partial', 'margin', 'pendingReturns'];
  assert.deepEqual(figures.map((key) => report[key]), [160, 90, 54, 36, 50, 20, 20, 1, 9, 40, 66.67, true, null, 0]);
  const byProduct = Object.fromEntries(report.products.map((group) => [group.productId, [group.revenue, group.cost, group.margin, group.unknownRows, group.estimated]]));
  assert.deepEqual(byProduct, { vis: [90, 54, 36, 0, false], clou: [50, 30, 20, 0, true], colle: [20, 0, 0, 1, false] });

  // Without the estimated and unknown sales the margin is whole; a stock return whose credit is only commercial takes it away.
  context.docs = [doc('FAC-2', 'invoice', '2026-12-02', [row('vis', 4, 100, 60)], { saleId: 's-2' })];
  assert.deepEqual([context.profitReport().partial, context.profitReport().margin], [false, 40]);
  context.stockMovements = [{ id: 'return:s-2', kind: 'reversal', saleId: 's-2', lines: [{ productId: 'vis', quantity: 3 }] }];
  const pending = plain(context.profitReport());
  assert.deepEqual([pending.pendingReturns, pending.partial, pending.margin, pending.knownMargin], [1, true, null, 40]);

  context.state.costAccess = { allowed: false, configured: true };
  assert.throws(() => context.profitReport(), { message: 'Accès aux coûts interdit.' });
  context.state.costAccess = { allowed: true, configured: false };
});

test('a stock return counts as pending until non-draft, non-commercial credit notes of its sale give the quantity back', () => {
  const reversal = (quantity, extra = {}) => ({ id: 'r', kind: 'reversal', saleId: 's-1', lines: [{ productId: 'vis', quantity }], ...extra });
  const credit = (qty, extra = {}) => ({ id: 'AV', type: 'credit', status: 'validated', saleId: 's-1', creditMode: 'return', lines: [{ productId: 'vis', qty }], ...extra });
  for (const [name, movements, documents, expected] of [
    ['a return credit note of the same 3', [reversal(3)], [credit(3)], 0],
    ['two credit notes adding up to 3', [reversal(3)], [credit(1), credit(2)], 0],
    ['a commercial credit note of 3', [reversal(3)], [credit(3, { creditMode: 'commercial' })], 1],
    ['a draft credit note', [reversal(3)], [credit(3, { status: 'draft' })], 1],
    ['a credit note of 2 for 3 back', [reversal(3)], [credit(2)], 1],
    ['a credit note of another sale', [reversal(3)], [credit(3, { saleId: 's-9' })], 1],
    ['a reversal without a sale', [reversal(3, { saleId: '' })], [], 0],
    ['an exit cancelled, no line back in stock', [reversal(-2)], [], 0],
    ['an entry that is not a reversal', [{ id: 'e', kind: 'entry', saleId: 's-1', lines: [{ productId: 'vis', quantity: 3 }] }], [], 0],
  ]) assert.equal(P.pendingReturns(movements, documents), expected, name);
});

test('margin periods run on the local calendar; a week starts on Monday, six days before a Sunday', () => {
  const sunday = new Date(2026, 11, 20, 15, 30);
  const wednesday = new Date(2026, 11, 16, 0, 5);
  for (const [choice, now, expected] of [
    ['week', sunday, { from: '2026-12-14', to: '2026-12-20' }],
    ['week', wednesday, { from: '2026-12-14', to: '2026-12-16' }],
    ['week', new Date(2026, 11, 14), { from: '2026-12-14', to: '2026-12-14' }],
    ['month', wednesday, { from: '2026-12-01', to: '2026-12-16' }],
    ['today', wednesday, { from: '2026-12-16', to: '2026-12-16' }],
    ['anything else', wednesday, { from: '2026-12-16', to: '2026-12-16' }],
  ]) assert.deepEqual(plain(P.period(choice, {}, now)), expected, `${choice} on ${now}`);
  assert.deepEqual(plain(P.period('custom', { from: '2026-10-01', to: '2026-11-05' }, wednesday)), { from: '2026-10-01', to: '2026-11-05' });
});

test('the margins CSV signs credit notes and leaves unknown figures empty', () => {
  const report = context.OndrixEconomics.summary(DOCS, { currency: 'TND' });
  const rows = plain(P.csvRows(report));
  assert.deepEqual(rows, [
    ['Document', 'Date', 'Article', 'Quantité signée', 'CA net HT', 'Coût des ventes', 'Marge brute', 'Fiabilité'],
    ['FAC-1', '2026-12-02', 'vis', 4, 100, 60, 40, 'actual'],
    ['FAC-1', '2026-12-02', 'clou', 5, 50, 30, 20, 'estimated'],
    ['FAC-1', '2026-12-02', 'colle', 1, 20, '', '', 'Coût non renseigné'],
    ['AV-1', '2026-12-03', 'vis', -1, -10, -6, -4, 'actual'],
  ]);
});

test('the stock dialog checks: the stock currency, and corrections of entries only, with a reason, once', () => {
  const entry = { id: 'm-1', kind: 'entry', lines: [{ productId: 'p-1', quantity: 10, cost: cost(5) }] };
  const sale = { id: 'm-2', kind: 'sale', lines: [{ productId: 'p-1', quantity: -2 }] };
  const journal = [entry, sale];
  const eur = { amount: 2, status: 'actual', source: 'entry', currency: 'EUR' };
  const currencyText = 'Utilisez la devise du stock ; aucune conversion automatique.';
  assert.throws(() => P.assertCostCurrency(eur, { costCurrency: 'TND' }, 'TND', 'fr'), { message: currencyText });
  assert.throws(() => P.assertCostCurrency({ ...eur, currency: 'TND' }, { costCurrency: '' }, 'EUR', 'ar'), { message: 'استعمل عملة المخزون؛ لا يوجد تحويل آلي.' });
  for (const accepted of [{ amount: null, currency: 'EUR' }, undefined, { ...eur, currency: 'TND' }]) {
    assert.doesNotThrow(() => P.assertCostCurrency(accepted, { costCurrency: 'TND' }, 'TND', 'fr'));
  }

  const refused = 'Entrée et motif obligatoires.';
  for (const input of [{ id: 'c', corrects: 'm-2', reason: 'x' }, { id: 'c', corrects: 'm-1', reason: '  ' }, { id: 'c', corrects: 'm-9', reason: 'x' }]) {
    assert.throws(() => P.correction(input, journal, 'fr'), { message: refused }, JSON.stringify(input));
  }
  assert.deepEqual(plain(P.correction({ id: 'c-1', corrects: 'm-1', reason: ' Facture ', cost: cost(6) }, journal, 'fr')),
    { id: 'c-1', kind: 'cost-correction', corrects: 'm-1', reason: 'Facture', lines: [{ productId: 'p-1', quantity: 0, cost: cost(6) }] });
  assert.deepEqual(plain(P.correction({ id: 'c-1', corrects: 'm-1', reason: 'x' }, journal, 'fr').lines[0].cost),
    { amount: null, status: 'unknown', source: 'unknown', reason: 'missing' }, 'no cost is an unknown cost, never zero');
  assert.equal(P.correction({ id: 'm-2', corrects: 'm-1', reason: 'x' }, journal, 'fr'), null, 'an id already in the journal stores nothing');
  assert.deepEqual(plain(P.MOVEMENT_KINDS.map((kind) => P.movementLabel(kind, 'ar'))),
    ['مخزون أولي', 'دخول', 'خروج', 'جرد', 'بيع', 'إلغاء / إرجاع', 'إرجاع بفاتورة', 'تصحيح التكلفة']);
  assert.equal(P.movementLabel('transfer', 'fr'), 'transfer');
});
