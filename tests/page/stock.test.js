'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadStockRules, plain } = require('./load-stock-rules.js');

const context = loadStockRules();
const S = context.OndrixStock;
const E = context.OndrixEconomics;

const TND = (amount, status = 'actual', source = 'entry') => ({ amount, status, source, currency: 'TND' });
const PMP = (amount) => ({ amount, status: 'actual', source: 'pmp', currency: 'TND', reason: 'incomplete-stock' });
const HISTORICAL = { amount: null, status: 'unknown', source: 'unknown', reason: 'historical' };
const VIS = { uuid: 'p1', name: 'Vis', unit: 'pcs', kind: 'Produit', trackStock: true, costCurrency: 'TND', economics: { currency: 'TND' } };
const ECROU = { uuid: 'p2', name: 'Écrou', unit: 'pcs', kind: 'Produit', trackStock: true, costCurrency: 'TND', economics: { currency: 'TND' } };
const POSE = { uuid: 's1', name: 'Pose', kind: 'Service', trackStock: false, economics: { purchasePrice: 20, currency: 'TND' } };
const CARTON = { uuid: 'p3', name: 'Carton', kind: 'Produit', trackStock: false };
const PRODUCTS = [VIS, ECROU, POSE, CARTON];
// 20 screws valued at 6.5 and 4 nuts at 2.
const STOCKED = [
  { id: 'e1', kind: 'entry', stockOrder: 1, lines: [{ productId: 'p1', quantity: 10, cost: TND(5) }] },
  { id: 'e2', kind: 'entry', stockOrder: 2, lines: [{ productId: 'p1', quantity: 10, cost: TND(8) }] },
  { id: 'e3', kind: 'entry', stockOrder: 3, lines: [{ productId: 'p2', quantity: 4, cost: TND(2) }] },
];
const sold = (...lines) => lines.map(([productId, qty]) => ({ productId, product: productId === 'p1' ? 'Vis' : 'Écrou', qty, price: 10 }));
const doc = (type, uuid, lines, extra = {}) => ({
  id: `${type}-${uuid}`, uuid, type, status: 'validated', saleId: 's1', currency: 'TND', lines, ...extra,
});
const saleMovement = (id, documentUuid, lines) => ({ id, kind: 'sale', saleId: 's1', documentUuid, lines });

test('round, the stock number rule, managed products and balances', () => {
  assert.deepEqual([1.0005, 2.0004, 0.1 + 0.2, -2.0005].map(S.round), [1.001, 2, 0.3, -2]);
  for (const [value, minimum, expected] of [[5, 0, 5], ['2.5', 0, 2.5], [0, 0, 0], [1.23456, 0.001, 1.235], [-10000000000, -Infinity, -10000000000]]) {
    assert.equal(S.number(value, 'Quantité', minimum), expected, JSON.stringify(value));
  }
  for (const [value, minimum] of [[0, 0.001], [-1, 0], ['', 0], [null, 0], ['abc', 0], [Infinity, 0], [10000000000.5, 0], [true, 0]]) {
    assert.throws(() => S.number(value, 'Quantité', minimum), { message: 'Quantité invalide.' }, JSON.stringify(value));
  }
  assert.throws(() => S.number(-1, 'Seuil'), { message: 'Seuil invalide.' }, 'the minimum is 0 by default');
  assert.deepEqual([VIS, ECROU, POSE, CARTON, { ...POSE, trackStock: true }, { ...VIS, trackStock: 'oui' }, null].map(S.managed),
    [true, true, false, false, false, false, false]);
  assert.equal(S.balance('p1', []), 0);
  assert.equal(S.balance('p1', STOCKED), 20);
  assert.equal(S.balance('p2', [...STOCKED, { id: 'x', kind: 'exit', lines: [{ productId: 'p2', quantity: -0.1 }, { productId: 'p2', quantity: -0.2 }] }]), 3.7);
});

test('quantities of document lines: stock products only, summed and sorted', () => {
  const lines = [
    { productId: 'p2', product: 'Écrou', qty: 1.5 }, { productId: 'p1', product: 'Vis', qty: 2 }, { productId: 'p1', product: 'Vis', qty: '0.5' },
    { productId: 'p1', product: 'Vis', qty: 9, lineKind: 'free' }, { productId: 's1', product: 'Pose', qty: 1, kind: 'Service' },
    { product: 'Article libre', qty: 4 }, { productId: 'p3', product: 'Carton', qty: 3 },
  ];
  assert.deepEqual(plain(S.quantities(lines, PRODUCTS)), [{ productId: 'p1', quantity: 2.5 }, { productId: 'p2', quantity: 1.5 }]);
  assert.throws(() => S.quantities([{ productId: 'gone', product: 'Boulon', qty: 1 }], PRODUCTS), { message: 'Article introuvable : Boulon.' });
  assert.throws(() => S.quantities([{ productId: 'p1', product: 'Vis', qty: 0 }], PRODUCTS), { message: 'Quantité invalide.' });
  assert.equal(S.sameQuantities([{ productId: 'p1', quantity: -2 }, { productId: 'p2', quantity: 1 }], [{ productId: 'p2', quantity: 1 }, { productId: 'p1', quantity: 2 }]), true);
  assert.equal(S.sameQuantities([{ productId: 'p1', quantity: -2 }], [{ productId: 'p1', quantity: 3 }]), false);
  assert.equal(S.sameQuantities([{ productId: 'p1', quantity: 2 }], [{ productId: 'p1', quantity: 2 }, { productId: 'p2', quantity: 1 }]), false);
});

test('sale exit: a delivery note issues once, and the invoice of the same sale only the difference', () => {
  const delivery = doc('delivery', 'd1', sold(['p1', 5]));
  const exit = plain(S.issue(delivery, PRODUCTS, STOCKED, []));
  assert.deepEqual(exit, {
    id: 'sale:s1', kind: 'sale', saleId: 's1', documentId: 'delivery-d1', documentUuid: 'd1', reason: 'Vente validée delivery-d1',
    lines: [{ productId: 'p1', quantity: -5, cost: PMP(6.5) }],
  });
  const journal = [...STOCKED, { ...exit, stockOrder: 4 }];
  assert.equal(S.issue(delivery, PRODUCTS, journal, [delivery]), null, 'validating again finds its own exit');
  assert.equal(S.issue(doc('invoice', 'i1', sold(['p1', 5])), PRODUCTS, journal, [delivery]), null, 'equal quantities move nothing');
  assert.equal(S.issue(doc('invoice', 'i1', sold(['p1', 3])), PRODUCTS, journal, [delivery]), null, 'a smaller invoice moves nothing');
  assert.deepEqual(plain(S.issue(doc('invoice', 'i1', sold(['p1', 7])), PRODUCTS, journal, [delivery])), {
    id: 'sale:s1:i1', kind: 'sale', saleId: 's1', documentId: 'invoice-i1', documentUuid: 'i1', reason: 'Vente validée invoice-i1',
    lines: [{ productId: 'p1', quantity: -2, cost: PMP(6.5) }],
  });
  // A draft of the sale does not count; its quantities are not issued.
  assert.equal(S.issue(doc('invoice', 'i1', sold(['p1', 5])), PRODUCTS, journal, [delivery, doc('delivery', 'd2', sold(['p1', 9]), { status: 'draft' })]), null);
});

test('sale exit: invoiced products first, each for the larger of invoiced and delivered', () => {
  const invoice = doc('invoice', 'i1', sold(['p1', 3]));
  const delivery = doc('delivery', 'd1', sold(['p2', 1], ['p1', 2]));
  assert.deepEqual(plain(S.issue(delivery, PRODUCTS, STOCKED, [invoice])).lines,
    [{ productId: 'p1', quantity: -3, cost: PMP(6.5) }, { productId: 'p2', quantity: -1, cost: PMP(2) }]);
});

test('sale exit: what is refused and what has nothing to record', () => {
  const invoice = doc('invoice', 'i1', sold(['p1', 5]));
  assert.equal(S.issue({ ...invoice, status: 'draft' }, PRODUCTS, STOCKED, []), null);
  assert.equal(S.issue({ ...invoice, type: 'quote' }, PRODUCTS, STOCKED, []), null);
  assert.equal(S.issue({ ...invoice, stockLegacy: true }, PRODUCTS, STOCKED, []), null);
  assert.throws(() => S.issue({ ...invoice, saleId: '' }, PRODUCTS, STOCKED, []), { message: 'Identifiant de vente absent.' });
  const reversed = [...STOCKED, { id: 'return:s1', kind: 'reversal', saleId: 's1', lines: [] }];
  assert.throws(() => S.issue(invoice, PRODUCTS, reversed, []), { message: 'Cette sortie a déjà été annulée avec retour en stock. Créez une nouvelle vente.' });
  assert.throws(() => S.issue(doc('invoice', 'i1', sold(['p1', 25])), PRODUCTS, STOCKED, []), { message: 'Stock insuffisant : Vis (20 pcs disponible).' });
  const uncounted = [{ ...VIS, stockQuantityKnown: false }, ECROU];
  assert.equal(S.issue(doc('invoice', 'i1', sold(['p1', 25])), uncounted, STOCKED, []).lines[0].quantity, -25, 'an uncounted quantity is never refused');
  const counted = [...STOCKED, { id: 'inv', kind: 'inventory', stockOrder: 4, countedQuantity: 20, previousQuantity: 20, lines: [{ productId: 'p1', quantity: 0 }] }];
  assert.throws(() => S.issue(doc('invoice', 'i1', sold(['p1', 25])), uncounted, counted, []), { message: 'Stock insuffisant : Vis (20 pcs disponible).' }, 'once counted it is');

  // Without the documents: the first exit of the sale decides.
  const issued = [...STOCKED, saleMovement('sale:s1', 'd1', [{ productId: 'p1', quantity: -5, cost: PMP(6.5) }])];
  assert.equal(S.issue(invoice, PRODUCTS, issued), null);
  assert.throws(() => S.issue(doc('invoice', 'i1', sold(['p1', 4])), PRODUCTS, issued), { message: 'Les quantités suivies diffèrent du document lié.' });
});

test('sale exit: the family of the settlement rules joins documents of different sale ids', () => {
  const key = (d) => d.family || d.uuid;
  const family = { family: (docs, record) => docs.filter((d) => key(d) === key(record)) };
  const joined = loadStockRules({ OndrixSettlements: family }).OndrixStock;
  const delivery = doc('delivery', 'd1', sold(['p1', 5]), { family: 'F' });
  const invoice = doc('invoice', 'i1', sold(['p1', 5]), { saleId: 's2', family: 'F' });
  const journal = [...STOCKED, saleMovement('sale:s1', 'd1', [{ productId: 'p1', quantity: -5, cost: PMP(6.5) }])];
  assert.equal(joined.issue(invoice, PRODUCTS, journal, [delivery]), null, 'the delivery of the family already issued the goods');
  assert.equal(S.issue(invoice, PRODUCTS, journal, [delivery]).lines[0].quantity, -5, 'without the settlement rules only the sale id joins');
});

test('manual movements: reason, identity, product, kind and quantity, in that order', () => {
  const input = { id: 'op-1', kind: 'exit', productId: 'p1', quantity: 3, reason: '  Casse  ' };
  assert.deepEqual(plain(S.movement(input, PRODUCTS, STOCKED)),
    { id: 'op-1', kind: 'exit', reason: 'Casse', lines: [{ productId: 'p1', quantity: -3, cost: { amount: null, status: 'unknown', source: 'unknown', reason: 'missing' } }] });
  const refusals = [
    [{ ...input, reason: '   ' }, 'Le motif est obligatoire.'],
    [{ ...input, productId: 's1' }, 'Choisissez un produit suivi en stock. Les services sont exclus.'],
    [{ ...input, productId: 'p3' }, 'Choisissez un produit suivi en stock. Les services sont exclus.'],
    [{ ...input, productId: 'gone' }, 'Choisissez un produit suivi en stock. Les services sont exclus.'],
    [{ ...input, kind: 'sale' }, 'Mouvement invalide.'],
    [{ ...input, quantity: 0 }, 'Quantité invalide.'],
    [{ ...input, kind: 'entry', quantity: '' }, 'Quantité invalide.'],
    [{ ...input, productId: 'p2', quantity: 5 }, 'Stock insuffisant : Écrou (4 pcs disponible).'],
  ];
  for (const [value, message] of refusals) assert.throws(() => S.movement(value, PRODUCTS, STOCKED), { message }, JSON.stringify(value));
  assert.equal(S.movement({ ...input, id: 'e1' }, PRODUCTS, STOCKED), null, 'an id already in the journal was already recorded');
  assert.throws(() => S.movement({ ...input, id: 'e1', reason: '' }, PRODUCTS, STOCKED), { message: 'Le motif est obligatoire.' });

  assert.deepEqual(plain(S.movement({ id: 'op-2', kind: 'inventory', productId: 'p1', quantity: '7', reason: 'Comptage', cost: TND(6) }, PRODUCTS,
    [{ id: 'e', kind: 'entry', lines: [{ productId: 'p1', quantity: 10 }] }])),
  { id: 'op-2', kind: 'inventory', reason: 'Comptage', lines: [{ productId: 'p1', quantity: -3, cost: TND(6) }], countedQuantity: 7, previousQuantity: 10 });
  assert.equal(S.movement({ id: 'initial:p1', kind: 'initial', productId: 'p1', quantity: 0, reason: 'Stock initial' }, PRODUCTS, []).lines[0].quantity, 0);
  assert.equal(S.movement({ ...input, id: 'op-3', quantity: 30 }, [{ ...VIS, stockQuantityKnown: false }], STOCKED).lines[0].quantity, -30);
  assert.equal(S.movement({ ...input, kind: 'entry', quantity: 2.5, cost: TND(4) }, PRODUCTS, STOCKED).lines[0].quantity, 2.5);
});

test('reversal of a sale takes back the whole sale, less its credit-note returns', () => {
  const journal = [
    ...STOCKED,
    saleMovement('sale:s1', 'd1', [{ productId: 'p1', quantity: -5, cost: PMP(6.5) }]),
    saleMovement('sale:s1:i1', 'i1', [{ productId: 'p1', quantity: -2, cost: { ...PMP(7.2), status: 'estimated' } }]),
    { id: 'credit-return:c1', kind: 'credit-return', saleId: 's1', documentId: 'AV-1', lines: [{ productId: 'p1', quantity: 2, cost: PMP(6.7) }] },
  ];
  // (5 × 6.5 + 2 × 7.2) / 7 = 6.7; 7 issued, 2 back already.
  const reversal = plain(S.reverse(journal[4], ' Erreur de saisie ', journal, PRODUCTS));
  assert.deepEqual(reversal, {
    id: 'return:s1', kind: 'reversal', reverses: 'sale:s1:i1', saleId: 's1', documentId: '', reason: 'Erreur de saisie',
    lines: [{ productId: 'p1', quantity: 5, cost: { ...PMP(6.7), status: 'estimated' } }],
  });
  assert.throws(() => S.reverse(journal[3], 'Encore', [...journal, reversal], PRODUCTS), { message: 'Ce mouvement a déjà été annulé.' });
  assert.throws(() => S.reverse(reversal, 'Encore', journal, PRODUCTS), { message: 'Corrigez avec un nouveau mouvement motivé.' });
  assert.throws(() => S.reverse(undefined, 'Encore', journal, PRODUCTS), { message: 'Mouvement introuvable.' });
  assert.throws(() => S.reverse(journal[3], ' ', journal, PRODUCTS), { message: 'Le motif est obligatoire.' });
  const allBack = [...journal.slice(0, 4), { id: 'credit-return:c1', kind: 'credit-return', saleId: 's1', lines: [{ productId: 'p1', quantity: 5 }] }];
  assert.throws(() => S.reverse(journal[3], 'Retour', allBack, PRODUCTS), { message: 'Ces quantités ont déjà été retournées.' });
  const mixed = [...STOCKED, saleMovement('sale:s1', 'd1', [{ productId: 'p1', quantity: -1, cost: PMP(6.5) }]),
    saleMovement('sale:s1:i1', 'i1', [{ productId: 'p1', quantity: -1, cost: { ...PMP(7), currency: 'EUR' } }])];
  assert.deepEqual(plain(S.reverse(mixed[3], 'Retour', mixed, PRODUCTS)).lines, [{ productId: 'p1', quantity: 2, cost: HISTORICAL }], 'costs in two currencies do not merge');
});

test('reversal of any other movement negates its lines and keeps their cost', () => {
  assert.deepEqual(plain(S.reverse(STOCKED[0], 'Doublon', STOCKED, PRODUCTS)), {
    id: 'reverse:e1', kind: 'reversal', reverses: 'e1', saleId: '', documentId: '', reason: 'Doublon',
    lines: [{ productId: 'p1', quantity: -10, cost: TND(5) }],
  });
  const spent = [...STOCKED, { id: 'x1', kind: 'exit', lines: [{ productId: 'p1', quantity: -15 }] }];
  assert.throws(() => S.reverse(STOCKED[0], 'Doublon', spent, PRODUCTS), { message: 'Stock insuffisant : Vis (5 pcs disponible).' });
});

test('credit-note return: goods back at the cost they left, never more than was sold', () => {
  const journal = [...STOCKED, saleMovement('sale:s1', 'd1', [{ productId: 'p1', quantity: -5, cost: PMP(6.5) }])];
  const credit = { id: 'AV-1', uuid: 'c1', type: 'credit', status: 'validated', saleId: 's1', creditMode: 'return', creditReason: 'Défaut', lines: sold(['p1', 2]) };
  assert.deepEqual(plain(S.creditReturn(credit, PRODUCTS, journal)), {
    id: 'credit-return:c1', kind: 'credit-return', saleId: 's1', documentId: 'AV-1', reason: 'Défaut',
    lines: [{ productId: 'p1', quantity: 2, cost: PMP(6.5) }],
  });
  for (const [name, record, movements] of [
    ['commercial', { ...credit, creditMode: 'commercial' }, journal],
    ['draft', { ...credit, status: 'draft' }, journal],
    ['legacy', { ...credit, stockLegacy: true }, journal],
    ['not a credit note', { ...credit, type: 'invoice' }, journal],
    ['already returned', credit, [...journal, { id: 'credit-return:c1', kind: 'credit-return', saleId: 's1', lines: [] }]],
    ['the sale was reversed', credit, [...journal, { id: 'return:s1', kind: 'reversal', saleId: 's1', lines: [] }]],
    ['no goods left for the sale', credit, STOCKED],
  ]) assert.equal(S.creditReturn(record, PRODUCTS, movements), null, name);
  const earlier = [...journal, { id: 'credit-return:c0', kind: 'credit-return', saleId: 's1', lines: [{ productId: 'p1', quantity: 4 }] }];
  assert.throws(() => S.creditReturn(credit, PRODUCTS, earlier), { message: 'La quantité retournée dépasse la sortie d’origine.' });
  assert.equal(S.creditReturn({ ...credit, lines: sold(['p1', 1]) }, PRODUCTS, earlier).lines[0].quantity, 1, 'exactly what is left');
});

test('migration to schema 7: products, sale ids along the chain, the legacy flag of old documents', () => {
  const snapshot = {
    schemaVersion: 6, stockMovements: null,
    products: [
      { uuid: 'p1', kind: 'Service', trackStock: true, purchasePrice: '', lowStockThreshold: 'abc' },
      { uuid: 'p2', kind: 'Produit', trackStock: 'oui', active: false, category: 'Quincaillerie', purchasePrice: '4.5', lowStockThreshold: '3' },
    ],
    docs: [
      { id: 'DEV-1', uuid: 'q', type: 'quote', status: 'validated', saleId: 'S-Q' },
      { id: 'CMD-1', uuid: 'o', type: 'order', status: 'validated', sourceDocumentId: 'DEV-1' },
      { id: 'BL-1', uuid: 'b', type: 'delivery', status: 'validated', sourceDocumentId: 'CMD-1' },
      { id: 'FAC-9', uuid: 'f', type: 'invoice', status: 'validated', sourceDocumentId: 'gone' },
      { id: 'AV-1', type: 'credit', status: 'validated', stockLegacy: false },
      { id: 'X', uuid: 'x', type: 'invoice', status: 'validated', sourceDocumentId: 'Y' },
      { id: 'Y', uuid: 'y', type: 'invoice', status: 'validated', sourceDocumentId: 'X' },
      { id: 'BROUILLON-1', uuid: 'd', type: 'invoice', status: 'draft', sourceDocumentId: 'BL-1' },
    ],
  };
  const migrated = plain(S.migrate(snapshot));
  assert.equal(migrated.schemaVersion, 7);
  assert.deepEqual([migrated.stockMovements, migrated.syncConflicts], [[], []]);
  assert.deepEqual(migrated.products, [
    { uuid: 'p1', kind: 'Service', trackStock: false, active: true, category: '', purchasePrice: null, lowStockThreshold: 0 },
    { uuid: 'p2', kind: 'Produit', trackStock: true, active: false, category: 'Quincaillerie', purchasePrice: 4.5, lowStockThreshold: 3 },
  ]);
  assert.deepEqual(migrated.docs.map((d) => [d.id, d.saleId, d.stockLegacy]), [
    ['DEV-1', 'S-Q', true], ['CMD-1', 'S-Q', true], ['BL-1', 'S-Q', true], ['FAC-9', 'legacy:f', true], ['AV-1', 'legacy:AV-1', false],
    ['X', 'legacy:y', true], ['Y', 'legacy:x', true], ['BROUILLON-1', 'S-Q', false],
  ]);
  assert.deepEqual(plain(S.migrate(migrated)), migrated, 'repeatable');
  assert.equal(plain(S.migrate({ ...snapshot, schemaVersion: 9 })).docs[1].stockLegacy, false, 'documents of a newer schema issue stock');

  // The draft, validated after the migration, issues stock normally.
  const products = [{ ...VIS }];
  const draft = { ...migrated.docs[7], status: 'validated', lines: sold(['p1', 1]) };
  assert.equal(S.issue(draft, products, STOCKED, migrated.docs).id, 'sale:S-Q');
});

test('the snapshot chain runs the stock step then the economics step on every load', () => {
  const fs = require('node:fs');
  const path = require('node:path');
  const vm = require('node:vm');
  const file = path.join(__dirname, '..', '..', 'dist', 'snapshot-core.js');
  const chain = loadStockRules();
  vm.runInContext(fs.readFileSync(file, 'utf8'), chain, { filename: file });
  const input = {
    schemaVersion: 5, company: { currency: 'TND' }, clients: [],
    products: [{ ref: 'V', name: 'Vis', trackStock: 1, purchasePrice: '2' }],
    docs: [{ id: 'FAC-2025-0001', type: 'invoice', status: 'validated' }, { id: 'BROUILLON-1', type: 'invoice', status: 'draft' }],
  };
  const { snapshot } = plain(chain.OndrixSnapshot.prepare(input, { id: 'dev-a' }, '2026-05-01T00:00:00.000Z'));
  assert.deepEqual(snapshot.docs.map((d) => d.stockLegacy), [true, false]);
  assert.ok(snapshot.docs.every((d) => d.saleId === `legacy:${d.uuid}`));
  assert.equal(snapshot.products[0].trackStock, true);
  assert.equal(snapshot.products[0].economics.purchasePrice, 2);
  assert.deepEqual(snapshot.stockMovements, []);
  const again = plain(chain.OndrixSnapshot.prepare({ ...snapshot, schemaVersion: 9 }, { id: 'dev-a' }, '2027-01-01T00:00:00.000Z').snapshot);
  assert.deepEqual(again.docs, snapshot.docs, 'a second load changes nothing');
  assert.deepEqual(again.products, snapshot.products);
});

test('stockEvent stamps what the writing device saw; appendStockMovement only appends', () => {
  const state = { device: { id: 'dev-a', label: 'Caisse 1', platform: 'windows' }, account: { companyId: 'co-1' } };
  const page = loadStockRules({ state, stockMovements: [] });
  const run = (code) => require('node:vm').runInContext(code, page);
  const entry = { id: 'op-1', kind: 'entry', reason: 'Achat', lines: [{ productId: 'p1', quantity: 2, cost: TND(5) }] };
  const first = plain(page.appendStockMovement(entry));
  assert.deepEqual(
    { basis: first.basis, stockClock: first.stockClock, stockSequence: first.stockSequence, stockOrder: first.stockOrder, uuid: first.uuid,
      deviceLabel: first.deviceLabel, device_id: first.device_id, company_id: first.company_id, sync_status: first.sync_status },
    { basis: [], stockClock: {}, stockSequence: 1, stockOrder: 1, uuid: 'op-1', deviceLabel: 'Caisse 1', device_id: 'dev-a', company_id: 'co-1', sync_status: 'pending' });
  assert.match(first.createdAt, /^\d{4}-\d\d-\d\dT/);
  assert.equal(entry.stockOrder, undefined, 'the movement given is not changed');
  const second = plain(page.appendStockMovement({ ...entry, id: 'op-2' }));
  assert.deepEqual([second.basis, second.stockClock, second.stockSequence, second.stockOrder], [[], { 'dev-a': 1 }, 2, 2]);
  assert.equal(E.observes(second, first), true);
  assert.equal(E.observes(first, second), false);
  assert.equal(page.appendStockMovement(null), null);
  assert.equal(run('stockMovements.length'), 2);
  assert.equal(page.stockQuantity({ uuid: 'p1' }), 4);

  // A journal merged from another device, with a movement written before stamps existed.
  run(`stockMovements = [
    { id: 'old', kind: 'initial', lines: [] },
    { id: 'b1', device_id: 'dev-b', stockSequence: 4, stockOrder: 7, lines: [] },
    { id: 'b0', device_id: '', _sync: { deviceId: 'dev-b' }, stockSequence: 2, stockOrder: 3, lines: [] },
  ]`);
  const merged = plain(page.stockEvent({ id: 'op-3', kind: 'exit', lines: [] }));
  assert.deepEqual([merged.basis, merged.stockClock, merged.stockSequence, merged.stockOrder], [['old'], { 'dev-b': 4 }, 1, 8]);

  // Without a device id the sequence still rises under the key the record stamp names.
  state.device = { platform: 'windows', label: '' };
  run('stockMovements = []');
  page.appendStockMovement({ id: 'w1', kind: 'entry', lines: [] });
  const next = plain(page.stockEvent({ id: 'w2', kind: 'entry', lines: [] }));
  assert.deepEqual([next.device_id, next.stockClock, next.stockSequence], ['windows', { windows: 1 }, 2]);
});

test('the stock rules publish one frozen namespace beside the page functions', () => {
  assert.ok(Object.isFrozen(S));
  assert.deepEqual(Object.keys(S).sort(), ['balance', 'balances', 'creditReturn', 'issue', 'managed', 'migrate', 'movement', 'number', 'quantities',
    'reverse', 'round', 'sameQuantities']);
});
