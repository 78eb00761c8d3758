'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScript } = require('./load-script');

const context = loadScript(['fiscal-core.js', 'economics.js', 'sales-core.js']);
const S = context.OndrixSales;
const E = context.OndrixEconomics;
const plain = (value) => JSON.parse(JSON.stringify(value));
const asObject = (map) => Object.fromEntries(map);

/* ---- A small sale: documents built by hand ---- */

let created = 0;
function doc(type, id, lines, extra = {}) {
  created += 1;
  return {
    type, id, uuid: `u-${id}`, status: type === 'invoice' ? 'pending' : 'validated', saleId: 'sale-1', client: 'Sami', clientId: 'c-1',
    currency: 'TND', createdAt: `2026-03-01T10:00:${String(created).padStart(2, '0')}Z`, dateIso: '2026-03-01', lines, ...extra,
  };
}
const item = (productId, qty, extra = {}) => ({ product: productId.toUpperCase(), productId, qty, price: 10, vat: 19, lineId: `l-${productId}`, ...extra });
const free = (product, qty, extra = {}) => ({ product, qty, price: 5, vat: 19, lineKind: 'free', ...extra });

test('remaining quantities over a sale family, rounded to three decimals', () => {
  const order = doc('order', 'CMD-1', [item('a', 10), item('b', 1)]);
  const cases = [
    {
      name: 'nothing issued yet: the whole order remains',
      docs: [order], source: order, kind: 'delivery', expected: { 'product:a': 10, 'product:b': 1 },
    },
    {
      name: 'two delivery notes are summed; a draft and a cancelled note count for nothing',
      docs: [doc('delivery', 'BL-2', [item('a', 3)], { sourceDocumentId: 'CMD-1' }), doc('delivery', 'BL-1', [item('a', 4), item('b', 0.9)], { sourceDocumentId: 'CMD-1' }),
        doc('delivery', 'BROUILLON-1', [item('a', 3)], { status: 'draft', sourceDocumentId: 'CMD-1' }),
        doc('delivery', 'BL-3', [item('a', 3)], { status: 'cancelled', sourceDocumentId: 'CMD-1' }), order],
      source: order, kind: 'delivery', expected: { 'product:a': 3, 'product:b': 0.1 },
    },
    {
      name: 'invoices made from the order are counted apart from deliveries',
      docs: [doc('invoice', 'FAC-1', [item('a', 6)], { sourceDocumentId: 'CMD-1' }), doc('delivery', 'BL-1', [item('a', 10)], { sourceDocumentId: 'CMD-1' }), order],
      source: order, kind: 'invoice', expected: { 'product:a': 4, 'product:b': 1 },
    },
    {
      name: 'over-issued keys stop at zero',
      docs: [doc('delivery', 'BL-1', [item('a', 12)], { sourceDocumentId: 'CMD-1' }), order],
      source: order, kind: 'delivery', expected: { 'product:a': 0, 'product:b': 1 },
    },
    {
      name: 'a document of another customer is not of the sale',
      docs: [doc('delivery', 'BL-1', [item('a', 4)], { clientId: 'c-2', client: 'Other', sourceDocumentId: 'CMD-1' }), order],
      source: order, kind: 'delivery', expected: { 'product:a': 10, 'product:b': 1 },
    },
  ];
  for (const { name, docs, source, kind, expected } of cases) {
    assert.deepEqual(asObject(S.commercialRemaining(source, kind, docs)), expected, name);
  }
});

test('an invoice made from a delivery note is held to the note less what invoices already cover', () => {
  const order = doc('order', 'CMD-1', [item('a', 10)]);
  const note = doc('delivery', 'BL-1', [item('a', 6)], { sourceDocumentId: 'CMD-1' });
  const first = doc('invoice', 'FAC-1', [item('a', 4)], { sourceDocumentId: 'BL-1' });
  assert.deepEqual(asObject(S.commercialRemaining(note, 'invoice', [note, order])), { 'product:a': 6 });
  assert.deepEqual(asObject(S.commercialRemaining(note, 'invoice', [first, note, order])), { 'product:a': 2 });
  const lines = S.remainingDocumentLines(note, 'invoice', [first, note, order]);
  assert.deepEqual(plain(lines.map((line) => [line.productId, line.qty])), [['a', 2]]);
});

test('proposed lines: an order of 1 delivered 0.9 proposes 0.1, nothing remaining drops the line', () => {
  const order = doc('order', 'CMD-1', [item('a', 1), item('b', 2)]);
  const delivered = doc('delivery', 'BL-1', [item('a', 0.9), item('b', 2)], { sourceDocumentId: 'CMD-1' });
  const lines = S.remainingDocumentLines(order, 'delivery', [delivered, order]);
  assert.deepEqual(plain(lines.map((line) => [line.productId, line.qty])), [['a', 0.1]]);
  assert.equal(lines[0].qty, 0.1, 'exactly 0.1, not 0.09999…');
});

test('commercial keys: one product on two lines stays apart, free lines meet by trimmed lower-case text', () => {
  const order = doc('order', 'CMD-1', [item('a', 5, { lineId: 'x', price: 10 }), item('a', 5, { lineId: 'y', price: 12 }), free('Pose', 1, { lineId: 'p' })]);
  const note = doc('delivery', 'BL-1', [item('a', 5, { lineId: 'n1', saleLineId: 'x', price: 10 }), free('pose ', 1, { lineId: 'n2' })], { sourceDocumentId: 'CMD-1' });
  const remaining = asObject(S.commercialRemaining(order, 'delivery', [note, order]));
  assert.deepEqual(remaining, { 'line:x': 0, 'line:y': 5, 'free:pose': 0 });
  // Without a sale line identity, the only origin line of the same price, VAT and discount decides.
  assert.equal(S.commercialKeyFor(item('a', 1, { lineId: 'z', price: 12 }), order.lines), 'line:y');
  assert.equal(S.commercialKeyFor(item('a', 1, { lineId: 'z', price: 99 }), order.lines), 'product:a');
});

test('the quantity rule: 0.0001 over is accepted, 0.001 over is refused; receipts and linked notes answer their texts', () => {
  const order = doc('order', 'CMD-1', [item('a', 10)]);
  const delivered = doc('delivery', 'BL-1', [item('a', 4)], { sourceDocumentId: 'CMD-1' });
  const docs = [delivered, order];
  const work = (qty, extra = {}) => ({ type: 'delivery', sourceDocumentId: 'CMD-1', lines: [item('a', qty)], ...extra });
  const cases = [
    ['exactly the remainder', work(6), ''],
    ['0.0001 over', work(6.0001), ''],
    ['0.001 over', work(6.001), S.TEXT.overQuantity],
    ['a line the origin does not have is not limited', { ...work(6), lines: [item('a', 6), item('z', 99)] }, ''],
    ['a quote is not held to anything', { ...work(60), type: 'quote' }, ''],
  ];
  for (const [name, input, expected] of cases) assert.equal(S.commercialQuantityError(input, docs), expected, name);

  const receipt = doc('receipt', 'REC-1', [item('a', 1)]);
  assert.equal(S.commercialQuantityError({ type: 'invoice', sourceDocumentId: 'REC-1', lines: [] }, [receipt]),
    'Un reçu ne peut pas devenir une vente. Reprenez le document commercial d’origine.');
  const invoicedNote = doc('delivery', 'BL-9', [item('a', 1)], { invoicedBy: 'FAC-2026-0003' });
  assert.equal(S.commercialQuantityError({ type: 'invoice', sourceDocumentId: 'BL-9', lines: [item('a', 1)] }, [invoicedNote]),
    'Ce bon de livraison est déjà lié à FAC-2026-0003.');
});

test('invoices cover delivery notes: linked notes first, then in their order', () => {
  const order = doc('order', 'CMD-1', [item('a', 10)]);
  const progress = (docs) => plain(S.deliveryProgress(docs)).sort((x, y) => (x.id < y.id ? -1 : 1));
  // One invoice of 10 made from the order covers both notes.
  const bl1 = doc('delivery', 'BL-1', [item('a', 6)], { sourceDocumentId: 'CMD-1' });
  const bl2 = doc('delivery', 'BL-2', [item('a', 4)], { sourceDocumentId: 'CMD-1' });
  const whole = doc('invoice', 'FAC-1', [item('a', 10)], { sourceDocumentId: 'CMD-1' });
  assert.deepEqual(progress([whole, bl2, bl1, order]), [
    { id: 'BL-1', invoicedBy: 'FAC-1', status: 'invoiced' }, { id: 'BL-2', invoicedBy: 'FAC-1', status: 'invoiced' }]);

  // Two invoices of 5, the second made from the second note: each note by its own invoice.
  const n1 = doc('delivery', 'BL-3', [item('a', 5)], { sourceDocumentId: 'CMD-1' });
  const n2 = doc('delivery', 'BL-4', [item('a', 5)], { sourceDocumentId: 'CMD-1' });
  const plainInvoice = doc('invoice', 'FAC-2', [item('a', 5)], { sourceDocumentId: 'CMD-1' });
  const linked = doc('invoice', 'FAC-3', [item('a', 5)], { sourceDocumentId: 'BL-4' });
  assert.deepEqual(progress([linked, plainInvoice, n2, n1, order]), [
    { id: 'BL-3', invoicedBy: 'FAC-2', status: 'invoiced' }, { id: 'BL-4', invoicedBy: 'FAC-3', status: 'invoiced' }]);

  // An invoice of 4 on a note of 6 leaves it validated; a second of 2 completes it and is named.
  const note = doc('delivery', 'BL-5', [item('a', 6)], { sourceDocumentId: 'CMD-1' });
  const four = doc('invoice', 'FAC-4', [item('a', 4)], { sourceDocumentId: 'BL-5' });
  assert.deepEqual(progress([four, note, order]), []);
  const two = doc('invoice', 'FAC-5', [item('a', 2)], { sourceDocumentId: 'BL-5' });
  assert.deepEqual(progress([two, four, note, order]), [{ id: 'BL-5', invoicedBy: 'FAC-5', status: 'invoiced' }]);
  // Coverage that falls away sends an invoiced note back to validated; a legacy note keeps its state.
  assert.deepEqual(progress([{ ...note, status: 'invoiced', invoicedBy: 'FAC-9' }, order]), [{ id: 'BL-5', invoicedBy: '', status: 'validated' }]);
  assert.deepEqual(progress([{ ...note, status: 'invoiced', invoicedBy: 'FAC-9', stockLegacy: true }, order]), []);
});

/* ---- Credit notes ---- */

const invoice = doc('invoice', 'FAC-1', [item('a', 10, { lineId: 'ia' }), item('b', 2, { lineId: 'ib', price: 50 })], {
  taxSettings: { vat: true, fodec: false, stamp: true, stampAmount: 1 },
});
function credit(lines, extra = {}) {
  return doc('credit', `AV-${created}`, lines, { creditOf: 'FAC-1', creditMode: 'return', creditReason: 'Retour', ...extra });
}
const creditLine = (sourceLineId, productId, qty, extra = {}) => ({ ...item(productId, qty, extra), sourceLineId, lineId: `c-${created}` });
function creditError(lines, { mode = 'return', earlier = [], draft = {}, settings = {} } = {}) {
  const work = {
    type: 'credit', lines,
    draft: { creditOf: 'FAC-1', creditMode: mode, creditReason: 'Retour', client: 'Sami', currency: 'TND', ...draft },
    taxSettings: { ...invoice.taxSettings, stamp: false, ...settings },
  };
  return S.economicDocumentError(work, {
    docs: [...earlier, invoice], asDraft: false, connectMode: '', connectKinds: [],
    netLine: (line, tax) => E.netLine(line, tax), fodecRate: () => null,
  });
}

test('credit notes: returns, cumulative commercial credits and full cancellation', () => {
  const firstReturn = credit([creditLine('ia', 'a', 7)]);
  const commercial = credit([creditLine('ia', 'a', 10, { price: 6 })], { creditMode: 'commercial' });
  const cases = [
    ['a return of 3 after 7 returned', [creditLine('ia', 'a', 3)], { earlier: [firstReturn] }, ''],
    ['a return of 3.001 after 7 returned, at a lower price', [creditLine('ia', 'a', 3.001, { price: 9 })], { earlier: [firstReturn] }, S.TEXT.creditQuantity],
    ['a return of 3.001 after 7 returned, at the sale price: the amount is checked first', [creditLine('ia', 'a', 3.001)], { earlier: [firstReturn] }, S.TEXT.creditAmount],
    ['a return beyond the sale', [creditLine('ia', 'a', 11)], {}, S.TEXT.creditAmount],
    ['a commercial credit is not held to the quantity', [creditLine('ia', 'a', 20, { price: 1.5 })], { mode: 'commercial', earlier: [firstReturn] }, ''],
    ['cumulated commercial credits within 0.001 of the sale', [creditLine('ia', 'a', 1, { price: 40.001 })], { mode: 'commercial', earlier: [commercial] }, ''],
    ['cumulated commercial credits beyond the sale', [creditLine('ia', 'a', 1, { price: 40.002 })], { mode: 'commercial', earlier: [commercial] }, S.TEXT.creditAmount],
    ['a full cancellation of every line', [creditLine('ia', 'a', 10), creditLine('ib', 'b', 2, { price: 50 })], { mode: 'cancellation' }, ''],
    ['a cancellation after an earlier credit note', [creditLine('ia', 'a', 3), creditLine('ib', 'b', 2, { price: 50 })], { mode: 'cancellation', earlier: [firstReturn] }, S.TEXT.creditCancellation],
    ['a cancellation missing a line', [creditLine('ia', 'a', 10)], { mode: 'cancellation' }, S.TEXT.creditCancellation],
    ['a line of another invoice', [creditLine('FAC-7:0', 'a', 1)], {}, 'Chaque ligne de l’avoir doit provenir de la facture d’origine.'],
    ['another product on the line', [creditLine('ia', 'b', 1)], {}, S.TEXT.creditProduct],
    ['another VAT rate', [creditLine('ia', 'a', 1, { vat: 7 })], {}, S.TEXT.creditProduct],
    ['no reason', [creditLine('ia', 'a', 1)], { draft: { creditReason: '  ' } }, 'Le motif de l’avoir est obligatoire.'],
    ['another customer', [creditLine('ia', 'a', 1)], { draft: { client: 'Other' } }, S.TEXT.creditParty],
    ['no origin invoice', [creditLine('ia', 'a', 1)], { draft: { creditOf: '' } }, 'Choisissez la facture d’origine de cet avoir.'],
    ['FODEC on without any rate from the invoice', [creditLine('ia', 'a', 1)], { settings: { fodec: true } }, S.TEXT.creditFodec],
    ['a price missing', [creditLine('ia', 'a', 1, { price: null })], {}, S.TEXT.price],
    ['a discount of 101', [creditLine('ia', 'a', 1, { discountPercent: 101 })], {}, 'Remise : choisissez un pourcentage entre 0 et 100.'],
  ];
  for (const [name, lines, options, expected] of cases) assert.equal(creditError(lines, options), expected, name);

  // The credit note's own lines for one origin line are added together.
  assert.equal(creditError([creditLine('ia', 'a', 6), creditLine('ia', 'a', 5)]), S.TEXT.creditAmount);
  // A Connect account without the credit kind keeps the draft only.
  const work = { type: 'credit', lines: [], draft: { creditOf: 'FAC-1' }, taxSettings: {} };
  assert.equal(S.economicDocumentError(work, { docs: [invoice], connectMode: 'connect', connectKinds: ['invoice'], netLine: E.netLine, fodecRate: () => null }), S.TEXT.connectCredit);
  assert.equal(S.economicDocumentError(work, { docs: [invoice], asDraft: true, connectMode: 'connect', connectKinds: [], netLine: E.netLine, fodecRate: () => null }), '');
});

/* ---- The checks of a save ---- */

function validation(work, overrides = {}) {
  const base = {
    type: 'invoice', sourceDocumentId: '',
    draft: { client: 'Sami', clientId: 'c-1', currency: 'TND', date: '2026-03-10', dueDate: '2026-04-09', advances: [] },
    lines: [item('a', 1)],
  };
  const merged = { ...base, ...work, draft: { ...base.draft, ...(work.draft || {}) } };
  return S.documentValidationError(merged, {
    docs: overrides.docs || [], asDraft: overrides.asDraft || false, lang: overrides.lang || 'fr', companyCurrency: 'TND', decimals: 3,
    checkTotals: overrides.checkTotals || (() => {}), phoneError: (phone) => (/^\d{8}$/.test(phone) ? '' : 'Téléphone invalide.'),
    quantityError: () => overrides.quantity || '', economicError: () => overrides.economic || '', canPay: overrides.canPay !== false,
    openConflicts: overrides.conflicts || false, payments: overrides.payments || [],
    balanceOf: (doc) => doc.total - (doc.paid || 0), money: (value) => `${value.toFixed(3)} DT`,
  });
}

test('the checks of a validation, in order, with their texts; a draft skips the validation-only ones', () => {
  const order = doc('order', 'CMD-1', [item('a', 1)]);
  const invoiceDue = doc('invoice', 'FAC-1', [item('a', 1)], { total: 35.5, paid: 0 });
  const cases = [
    ['a sound invoice', {}, {}, ''],
    ['totals that cannot be computed', {}, { checkTotals: () => { throw new Error('Devise invalide.'); } }, 'Devise invalide.'],
    ['a bad recipient telephone', { type: 'delivery', draft: { recipientPhone: '12' } }, {}, 'Téléphone invalide.'],
    ['the quantity rule', {}, { quantity: S.TEXT.overQuantity }, S.TEXT.overQuantity],
    ['the quantity rule does not hold a draft', {}, { quantity: S.TEXT.overQuantity, asDraft: true }, ''],
    ['advances without the payments permission', { draft: { advances: [{ id: 'a1', amount: 5, date: '2026-03-10' }] } }, { canPay: false }, 'Autorisation de paiement requise.'],
    ['another customer than the source', { sourceDocumentId: 'CMD-1', draft: { clientId: 'c-2', client: 'Other' } }, { docs: [order] }, 'Conservez le client et la devise de l’opération d’origine.'],
    ['another currency than the source', { sourceDocumentId: 'CMD-1', draft: { currency: 'EUR' } }, { docs: [order] }, 'Conservez le client et la devise de l’opération d’origine.'],
    ['an advance without a date', { draft: { advances: [{ id: 'a1', amount: 5, date: '10/03/2026' }] } }, {}, 'Vérifiez les montants et les dates des avances.'],
    ['an unknown kind', { type: 'ticket' }, {}, 'Type de document invalide.'],
    ['an open conflict', {}, { conflicts: true }, 'Résolvez les conflits avant de valider un document.'],
    ['an open conflict does not hold a draft', {}, { conflicts: true, asDraft: true }, ''],
    ['no customer', { draft: { client: ' ' } }, {}, 'Choisissez un client.'],
    ['a line without designation', { lines: [{ ...item('a', 1), product: '' }] }, {}, 'Choisissez un article ou un service sur chaque ligne.'],
    ['a line without designation in Arabic', { lines: [{ ...item('a', 1), product: '' }] }, { lang: 'ar' }, 'اختر منتجاً أو خدمة في كل سطر.'],
    ['no line', { lines: [] }, {}, 'Vérifiez les quantités et les prix des lignes.'],
    ['a quantity of 0', { lines: [item('a', 0)] }, {}, 'Vérifiez les quantités et les prix des lignes.'],
    ['a VAT of 101', { lines: [item('a', 1, { vat: 101 })] }, {}, 'Vérifiez les quantités et les prix des lignes.'],
    ['a due date before the date', { draft: { dueDate: '2026-03-09' } }, {}, 'La date d’échéance ne peut pas précéder la date de facture.'],
    ['a receipt of nothing', { type: 'receipt', draft: { paymentAmount: 0 } }, {}, 'Indiquez un montant encaissé supérieur à zéro.'],
    ['a receipt of 10.0005 TND', { type: 'receipt', draft: { paymentAmount: 10.0005 } }, {}, 'Le règlement dépasse la précision de cette devise.'],
    ['a receipt of exactly the balance', { type: 'receipt', draft: { paymentAmount: 35.5, linkedDocumentId: 'FAC-1' } }, { docs: [invoiceDue] }, ''],
    ['a receipt of 0.001 more than the balance', { type: 'receipt', draft: { paymentAmount: 35.501, linkedDocumentId: 'FAC-1' } }, { docs: [invoiceDue] }, 'Le montant dépasse le reste à recevoir de 35.500 DT.'],
    ['a receipt linked to nothing known', { type: 'receipt', draft: { paymentAmount: 5, linkedDocumentId: 'FAC-9' } }, {}, 'Le document lié est introuvable.'],
    ['a receipt of another currency', { type: 'receipt', draft: { paymentAmount: 5, linkedDocumentId: 'FAC-1', currency: 'EUR' } }, { docs: [invoiceDue] }, 'Le client et la devise doivent correspondre au document lié.'],
    ['a receipt of a journal payment with another amount', { type: 'receipt', draft: { paymentAmount: 5, linkedDocumentId: 'FAC-1', paymentId: 'pay-1' } },
      { docs: [invoiceDue], payments: [{ id: 'pay-1', amount: 6 }] }, 'Le reçu doit reprendre exactement le versement existant.'],
  ];
  for (const [name, work, overrides, expected] of cases) assert.equal(validation(work, overrides), expected, name);
  const invoicedNote = doc('delivery', 'BL-1', [item('a', 1)], { invoicedBy: 'FAC-2' });
  assert.equal(validation({ sourceDocumentId: 'BL-1' }, { docs: [invoicedNote] }), 'Ce bon de livraison est déjà lié à FAC-2.');
  assert.equal(validation({ sourceDocumentId: 'BL-1' }, { docs: [invoicedNote], asDraft: true }), '');
});

/* ---- The list ---- */

test('the list: telephone and text search, kinds, status, customer and dates, newest first', () => {
  const contacts = [{ uuid: 'c-1', name: 'Sami', phone: '+216 22 12 34 56' }];
  const ctx = {
    contactOf: (d) => contacts.find((c) => c.uuid === d.clientId) || null,
    phoneMatches: (phone, query) => S.phoneMatchesQuery(phone, query), kindName: (type) => ({ invoice: 'Facture', quote: 'Devis' })[type] || type,
  };
  const list = [
    doc('quote', 'DEV-1', [], { dateIso: '2026-01-05', ref: 'Chantier Nord' }),
    doc('invoice', 'FAC-1', [], { dateIso: '2026-02-05', status: 'overdue' }),
    doc('invoice', 'BROUILLON-1', [], { dateIso: '2026-03-05', status: 'draft', clientId: 'c-2', client: 'Leila' }),
  ];
  const ids = (filters) => S.filteredDocuments(list, filters, ctx).map((d) => d.id);
  assert.deepEqual(ids({}), ['BROUILLON-1', 'FAC-1', 'DEV-1']);
  assert.deepEqual(ids({ query: '22 123 456' }), ['FAC-1', 'DEV-1']);
  assert.deepEqual(ids({ query: '22 123 45a' }), [], 'a query with a letter is never a telephone');
  assert.deepEqual(ids({ query: 'nord' }), ['DEV-1']);
  assert.deepEqual(ids({ query: 'facture' }), ['BROUILLON-1', 'FAC-1']);
  assert.deepEqual(ids({ status: 'draft' }), ['BROUILLON-1']);
  assert.deepEqual(ids({ status: 'validated' }), ['FAC-1', 'DEV-1']);
  assert.deepEqual(ids({ status: 'late' }), ['FAC-1']);
  assert.deepEqual(ids({ kind: 'quote' }), ['DEV-1']);
  assert.deepEqual(ids({ client: 'c-2' }), ['BROUILLON-1']);
  assert.deepEqual(ids({ client: 'Sami' }), ['FAC-1', 'DEV-1']);
  assert.deepEqual(ids({ from: '2026-02-05', to: '2026-02-05' }), ['FAC-1']);
  assert.deepEqual(ids({ from: '2026-02-06' }), ['BROUILLON-1']);
});
