'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadStockRules, plain } = require('./load-stock-rules.js');

const context = loadStockRules();
const E = context.OndrixEconomics;

const TND = (amount, status = 'actual', source = 'entry') => ({ amount, status, source, currency: 'TND' });
const line = (productId, quantity, cost) => (cost === undefined ? { productId, quantity } : { productId, quantity, cost });
// A journal movement of one product line; stockOrder follows the list order unless given.
const mv = (id, kind, quantity, cost, extra = {}) => ({ id, kind, lines: [line('p1', quantity, cost)], ...extra });
const journal = (...movements) => movements.map((movement, i) => ({ stockOrder: i + 1, ...movement }));
const PRODUCT = { uuid: 'p1', name: 'Vis', kind: 'Produit', trackStock: true, costCurrency: 'TND', economics: { currency: 'TND' } };
const UNKNOWN = { amount: null, status: 'unknown', source: 'unknown', reason: 'missing' };

test('round adds the small epsilon and sends ties up; optional and missing are the amount input rules', () => {
  for (const [n, decimals, expected] of [
    [1.0005, 3, 1.001], [2.0004, 3, 2], [0.5005, 3, 0.501], [0.0001245, 6, 0.000125], [-1.0005, 3, -1], [0.1 + 0.2, 3, 0.3],
    [1.23456789, 6, 1.234568],
  ]) assert.equal(E.round(n, decimals), expected, `round(${n}, ${decimals})`);
  assert.equal(E.round(7.0004), 7, 'three decimals by default');

  for (const [value, expected] of [[undefined, null], [null, null], ['', null], ['  ', null], [0, 0], ['12.5', 12.5],
    [1.23456789, 1.234568], [10000000000, 10000000000]]) assert.equal(E.optional(value), expected, JSON.stringify(value));
  for (const value of [-1, 'abc', Infinity, 10000000000.5, true, {}]) {
    assert.throws(() => E.optional(value), { message: 'Montant invalide.' }, JSON.stringify(value));
  }
  assert.throws(() => E.optional(101, 'TVA', 100), { message: 'TVA invalide.' });
  assert.equal(E.optional(100, 'TVA', 100), 100);
  assert.deepEqual([null, undefined, '', ' \t', 0, 'x', false].map(E.missing), [true, true, true, true, false, false, false]);
  assert.deepEqual(plain(E.unknown()), UNKNOWN);
  assert.deepEqual(plain(E.unknown('currency')), { ...UNKNOWN, reason: 'currency' });
});

test('reference cost: purchase price and fees, the non-recoverable VAT, a manual cost', () => {
  const fees = { transport: 10 };
  const cases = [
    ['TTC with all the VAT recoverable', { purchasePrice: 100, fees, basis: 'TTC', vatRate: 19, vatRecovery: 100 }, { amount: 92.436975, status: 'actual', source: 'purchase', currency: 'TND' }],
    ['TTC without recovery keeps the price', { purchasePrice: 100, fees, basis: 'TTC', vatRate: 19, vatRecovery: 0 }, { amount: 110, status: 'actual', source: 'purchase', currency: 'TND' }],
    ['HT with 40 % recovered', { purchasePrice: 100, basis: 'HT', vatRate: 19, vatRecovery: 40 }, { amount: 111.4, status: 'actual', source: 'purchase', currency: 'TND' }],
    ['HT without recovery share', { purchasePrice: 100, fees, basis: 'HT', vatRate: 19 }, { ...UNKNOWN, reason: 'tax-profile' }],
    ['HT without rate', { purchasePrice: 100, basis: 'HT', vatRecovery: 50 }, { ...UNKNOWN, reason: 'tax-profile' }],
    ['HT at 0 % needs no recovery share', { purchasePrice: 100, fees, basis: 'HT', vatRate: 0 }, { amount: 110, status: 'actual', source: 'purchase', currency: 'TND' }],
    ['net ignores the VAT', { purchasePrice: 100, basis: 'net', vatRate: 19 }, { amount: 100, status: 'actual', source: 'purchase', currency: 'TND' }],
    ['every fee adds up', { purchasePrice: 80, fees: { transport: 5, packaging: 2.5, handling: 1, other: 0.25 } }, { amount: 88.75, status: 'actual', source: 'purchase', currency: 'TND' }],
    ['numeric text is read', { purchasePrice: '100' }, { amount: 100, status: 'actual', source: 'purchase', currency: 'TND' }],
    ['estimated in EUR', { purchasePrice: 50, status: 'estimated', currency: 'EUR' }, { amount: 50, status: 'estimated', source: 'purchase', currency: 'EUR' }],
    ['a manual cost of 0 is known', { manualCost: 0, purchasePrice: 100 }, { amount: 0, status: 'actual', source: 'manual', currency: 'TND' }],
    ['a manual cost wins, at six decimals', { manualCost: '12.3456789', purchasePrice: 100, status: 'estimated' }, { amount: 12.345679, status: 'estimated', source: 'manual', currency: 'TND' }],
    ['no purchase price', { fees }, UNKNOWN],
    ['no economics at all', undefined, UNKNOWN],
  ];
  for (const [name, economics, expected] of cases) assert.deepEqual(plain(E.reference(economics)), expected, name);
});

test('normalize lays the input over the previous economics and checks every amount', () => {
  const previous = { purchasePrice: 40, vatRate: 19, vatRecovery: 60, fees: { transport: 3 }, currency: 'EUR', status: 'estimated' };
  assert.deepEqual(plain(E.normalize({ purchasePrice: '42.5', basis: 'HT', status: 'bizarre' }, previous, { purchaseVatRecovery: 100 })), {
    purchasePrice: 42.5, manualCost: null, fees: { transport: 3, packaging: null, handling: null, other: null },
    status: 'actual', basis: 'HT', vatRate: 19, vatRecovery: 60, currency: 'EUR',
  });
  const fresh = plain(E.normalize({ purchasePrice: 10, basis: 'brut', vatRecovery: '' }, {}, { purchaseVatRecovery: 100, currency: 'USD' }));
  assert.equal(fresh.basis, 'net');
  assert.equal(fresh.vatRecovery, 100, 'the company default when neither input nor previous has one');
  assert.equal(fresh.currency, 'USD');
  assert.equal(plain(E.normalize({}, {}, {})).currency, 'TND');
  for (const [input, message] of [[{ purchasePrice: -1 }, 'Montant invalide.'], [{ fees: { packaging: 'x' } }, 'Montant invalide.'],
    [{ vatRate: 120 }, 'TVA invalide.'], [{ vatRecovery: 101 }, 'TVA récupérable invalide.']]) {
    assert.throws(() => E.normalize(input, {}, {}), { message }, JSON.stringify(input));
  }
});

test('weighted-average valuation: entries, exits, counts, restarts after zero, returns and reversals', () => {
  const at = (amount, status) => TND(amount, status);
  const cases = [
    ['two entries and an exit', journal(mv('a', 'entry', 10, at(5)), mv('b', 'entry', 10, at(8)), mv('c', 'exit', -5)),
      { quantity: 15, knownValue: 97.5, unknownQuantity: 0, value: 97.5, unitCost: 6.5, status: 'actual' }],
    ['an entry without cost leaves the valuation incomplete', journal(mv('a', 'entry', 10, at(5)), mv('b', 'entry', 10)),
      { quantity: 20, knownValue: 50, unknownQuantity: 10, value: null, unitCost: null, status: 'unknown' }],
    ['until the stock falls to zero', journal(mv('a', 'entry', 10), mv('b', 'exit', -10), mv('c', 'entry', 4, at(3))),
      { quantity: 4, knownValue: 12, unknownQuantity: 0, value: 12, unitCost: 3, status: 'actual' }],
    ['zero stock is complete without unit cost', journal(mv('a', 'entry', 10), mv('b', 'exit', -10)),
      { quantity: 0, knownValue: 0, unknownQuantity: 0, value: 0, unitCost: null, status: 'actual' }],
    ['an exit below zero is incomplete', journal(mv('a', 'entry', 3, at(4)), mv('b', 'exit', -5)),
      { quantity: -2, knownValue: 0, unknownQuantity: 0, value: null, unitCost: null, status: 'unknown' }],
    ['the next entry fills the deficit first', journal(mv('a', 'entry', 3, at(9)), mv('b', 'exit', -5), mv('c', 'entry', 5, at(4))),
      { quantity: 3, knownValue: 12, unknownQuantity: 0, value: 12, unitCost: 4, status: 'actual' }],
    ['a count with a cost restarts the valuation', journal(mv('a', 'entry', 10, at(5)), mv('b', 'inventory', -4, at(3), { countedQuantity: 6 })),
      { quantity: 6, knownValue: 18, unknownQuantity: 0, value: 18, unitCost: 3, status: 'actual' }],
    ['a count without cost below the balance leaves at the average', journal(mv('a', 'entry', 10, at(5)), mv('b', 'inventory', -4, undefined, { countedQuantity: 6 })),
      { quantity: 6, knownValue: 30, unknownQuantity: 0, value: 30, unitCost: 5, status: 'actual' }],
    ['a count without cost above the balance adds a surplus without cost', journal(mv('a', 'entry', 10, at(5)), mv('b', 'inventory', 2, undefined, { countedQuantity: 12 })),
      { quantity: 12, knownValue: 50, unknownQuantity: 2, value: null, unitCost: null, status: 'unknown' }],
    ['a credit return comes back at the cost the goods left', journal(mv('a', 'entry', 10, at(5)), mv('b', 'sale', -4, at(5)),
      mv('c', 'entry', 10, at(8)), mv('d', 'credit-return', 2, at(5))),
    // 6 × 5 + 10 × 8 = 110 for 16, then + 2 × 5 = 120 for 18.
    { quantity: 18, knownValue: 120, unknownQuantity: 0, value: 120, unitCost: 6.666667, status: 'actual' }],
    ['a reversal puts an exit back', journal(mv('a', 'entry', 10, at(5)), mv('b', 'exit', -3, at(5)), mv('c', 'reversal', 3, at(5), { reverses: 'b' })),
      { quantity: 10, knownValue: 50, unknownQuantity: 0, value: 50, unitCost: 5, status: 'actual' }],
    ['an estimated entry makes the value estimated', journal(mv('a', 'entry', 10, at(5, 'estimated')), mv('b', 'entry', 10, at(7))),
      { quantity: 20, knownValue: 120, unknownQuantity: 0, value: 120, unitCost: 6, status: 'estimated' }],
    ['a cost in another currency than the stock counts as unknown', journal(mv('a', 'entry', 10, { amount: 5, status: 'actual', source: 'entry', currency: 'EUR' })),
      { quantity: 10, knownValue: 0, unknownQuantity: 10, value: null, unitCost: null, status: 'unknown' }],
    ['a cost without currency is taken in the stock currency', journal(mv('a', 'entry', 4, { amount: 2.5, status: 'actual', source: 'entry' })),
      { quantity: 4, knownValue: 10, unknownQuantity: 0, value: 10, unitCost: 2.5, status: 'actual' }],
    ['lines of other products are ignored', journal(mv('a', 'entry', 2, at(5)), { id: 'x', kind: 'entry', lines: [line('p2', 50, at(1))] }),
      { quantity: 2, knownValue: 10, unknownQuantity: 0, value: 10, unitCost: 5, status: 'actual' }],
  ];
  for (const [name, movements, expected] of cases) {
    assert.deepEqual(plain(E.inventory(PRODUCT, movements)), { quantityKnown: true, currency: 'TND', ...expected }, name);
  }
});

test('an uncounted product stays unknown until a count or an initial stock', () => {
  const uncounted = { ...PRODUCT, stockQuantityKnown: false };
  const entries = journal(mv('a', 'entry', 10, TND(5)));
  assert.equal(E.quantityKnown(uncounted, entries), false);
  assert.deepEqual(plain(E.inventory(uncounted, entries)),
    { quantity: 10, quantityKnown: false, knownValue: 50, unknownQuantity: 0, value: null, unitCost: null, status: 'unknown', currency: 'TND' });
  // A count without cost while the quantity is unknown restarts at the count, all of it without cost.
  const counted = journal(mv('a', 'entry', 10, TND(5)), mv('b', 'inventory', -3, undefined, { countedQuantity: 7 }));
  assert.equal(E.quantityKnown(uncounted, counted), true);
  assert.deepEqual(plain(E.inventory(uncounted, counted)),
    { quantity: 7, quantityKnown: true, knownValue: 0, unknownQuantity: 7, value: null, unitCost: null, status: 'unknown', currency: 'TND' });
  assert.equal(E.inventory(uncounted, journal(mv('i', 'initial', 2, TND(4)))).unitCost, 4);
  assert.equal(E.quantityKnown(PRODUCT, []), true);
});

test('stock chronology: stockOrder, then the time of writing, then the journal position', () => {
  // Written out of order: the exit was merged after the entries it follows.
  const merged = [mv('c', 'exit', -5, undefined, { stockOrder: 3 }), mv('a', 'entry', 10, TND(5), { stockOrder: 1 }), mv('b', 'entry', 10, TND(8), { stockOrder: 2 })];
  assert.equal(E.inventory(PRODUCT, merged).unitCost, 6.5);
  // The same date on both: journal order. The exit comes first, so the entry at 2 fills the deficit.
  const sameDate = [mv('a', 'entry', 1, TND(1)), mv('b', 'exit', -5, undefined, { createdAt: '2026-03-01T10:00:00.000Z' }),
    mv('c', 'entry', 10, TND(2), { createdAt: '2026-03-01T10:00:00.000Z' })];
  assert.deepEqual(plain(E.inventory(PRODUCT, sameDate)).value, 12, 'no stockOrder: the empty date sorts first, then journal order');
  const byTime = [mv('b', 'entry', 10, TND(8), { createdAt: '2026-03-02T00:00:00.000Z' }), mv('a', 'entry', 10, TND(5), { createdAt: '2026-03-01T00:00:00.000Z' }),
    mv('c', 'inventory', -15, undefined, { countedQuantity: 5, createdAt: '2026-03-02T00:00:00.000Z' })];
  assert.equal(E.inventory(PRODUCT, byTime).unitCost, 6.5, 'the count leaves at the average, whatever order they were stored in');
});

test('a later cost correction revalues every later outflow but keeps the stored costs', () => {
  const movements = journal(mv('e1', 'entry', 10, TND(5)), mv('s1', 'sale', -4, TND(5)),
    { id: 'k1', kind: 'cost-correction', corrects: 'e1', lines: [line('p1', 0, TND(6))] });
  const stored = JSON.stringify(movements);
  assert.deepEqual(plain(E.inventory(PRODUCT, movements)),
    { quantity: 6, quantityKnown: true, knownValue: 36, unknownQuantity: 0, value: 36, unitCost: 6, status: 'actual', currency: 'TND' });
  assert.equal(JSON.stringify(movements), stored, 'the journal is not changed');
  // A second correction of the same entry replaces the first.
  movements.push({ id: 'k2', kind: 'cost-correction', corrects: 'e1', stockOrder: 9, lines: [line('p1', 0, TND(7))] });
  assert.equal(E.inventory(PRODUCT, movements).unitCost, 7);
});

test('observation: the basis, and a device clock over the other device’s sequence', () => {
  const b = { id: 'b', device_id: 'dev-b', stockSequence: 3 };
  const cases = [
    ['named in the basis', { basis: ['b'] }, b, true],
    ['clock at the sequence', { basis: [], stockClock: { 'dev-b': 3 } }, b, true],
    ['clock above', { basis: [], stockClock: { 'dev-b': 4 } }, b, true],
    ['clock below', { basis: [], stockClock: { 'dev-b': 2 } }, b, false],
    ['clock of another device', { basis: [], stockClock: { 'dev-a': 9 } }, b, false],
    ['the record stamp names the device', { stockClock: { 'dev-c': 1 } }, { id: 'c', device_id: '', _sync: { deviceId: 'dev-c' }, stockSequence: 1 }, true],
    ['a sequence of 0 is no sequence', { stockClock: { 'dev-b': 5 } }, { id: 'z', device_id: 'dev-b', stockSequence: 0 }, false],
    ['no sequence and not in the basis', { basis: ['x'], stockClock: { 'dev-b': 5 } }, { id: 'y', device_id: 'dev-b' }, false],
  ];
  for (const [name, a, other, expected] of cases) assert.equal(E.observes(a, other), expected, name);
});

test('valuation conflicts: concurrent inflow and outflow of one product, until a reset count observes both', () => {
  const entryB = { id: 'entry-b', kind: 'entry', device_id: 'dev-b', basis: [], stockClock: {}, stockSequence: 1, stockOrder: 2, lines: [line('p1', 10, TND(5)), line('p2', 1, TND(1))] };
  const saleA = { id: 'sale:s1', kind: 'sale', device_id: 'dev-a', basis: [], stockClock: {}, stockSequence: 1, stockOrder: 1, lines: [line('p2', -1, TND(1)), line('p1', -2, TND(4))] };
  const movements = [saleA, entryB];
  const conflicts = plain(E.valuationConflicts(movements));
  assert.deepEqual(conflicts.map((c) => c.id), ['valuation:p2:entry-b:sale:s1', 'valuation:p1:entry-b:sale:s1'], 'in the order of the earlier movement’s lines');
  assert.deepEqual([conflicts[0].local.id, conflicts[0].remote.id], ['sale:s1', 'entry-b']);
  assert.equal(E.valuationConflicts(movements), E.valuationConflicts(movements), 'cached while the journal keeps its length');
  assert.equal(E.inventory(PRODUCT, movements).status, 'unknown');
  assert.equal(E.inventory(PRODUCT, movements).value, null);

  // The resolution's count observes both and restarts the product at its confirmed cost.
  movements.push({ id: 'resolution:x', kind: 'inventory', valuationReset: true, device_id: 'dev-a', basis: [], stockClock: { 'dev-a': 1, 'dev-b': 1 },
    stockSequence: 2, stockOrder: 3, countedQuantity: 8, previousQuantity: 8, lines: [line('p1', 0, { amount: 5, status: 'actual', source: 'inventory', currency: 'TND' })] });
  assert.deepEqual(plain(E.valuationConflicts(movements)).map((c) => c.productId), ['p2'], 'only the product the count names is resolved');
  assert.deepEqual(plain(E.inventory(PRODUCT, movements)),
    { quantity: 8, quantityKnown: true, knownValue: 40, unknownQuantity: 0, value: 40, unitCost: 5, status: 'actual', currency: 'TND' });
});

test('valuation conflicts: which pairs qualify', () => {
  const stamp = (id, kind, device, sequence, clock, extra = {}) => ({
    id, kind, device_id: device, basis: [], stockClock: clock, stockSequence: sequence, lines: [line('p1', 1, TND(1))], ...extra,
  });
  const cases = [
    ['same device, one after the other', [stamp('a', 'entry', 'A', 1, {}), stamp('b', 'sale', 'A', 2, { A: 1 })], 0],
    ['other device that saw it', [stamp('a', 'entry', 'A', 1, {}), stamp('b', 'exit', 'B', 1, { A: 1 })], 0],
    ['other device that did not', [stamp('a', 'entry', 'A', 1, {}), stamp('b', 'exit', 'B', 1, {})], 1],
    ['an earlier movement that saw the later one', [stamp('a', 'entry', 'A', 2, { B: 1 }), stamp('b', 'exit', 'B', 1, {})], 0],
    ['two inflows', [stamp('a', 'entry', 'A', 1, {}), stamp('b', 'initial', 'B', 1, {})], 0],
    ['two outflows', [stamp('a', 'sale', 'A', 1, {}), stamp('b', 'inventory', 'B', 1, {})], 0],
    ['corrections of one movement', [stamp('a', 'cost-correction', 'A', 1, {}, { corrects: 'e' }), stamp('b', 'cost-correction', 'B', 1, {}, { corrects: 'e' })], 1],
    ['corrections of two movements', [stamp('a', 'cost-correction', 'A', 1, {}, { corrects: 'e' }), stamp('b', 'cost-correction', 'B', 1, {}, { corrects: 'f' })], 0],
    ['a correction against a count', [stamp('a', 'cost-correction', 'A', 1, {}, { corrects: 'e' }), stamp('b', 'inventory', 'B', 1, {})], 1],
    ['written before stamps existed', [{ id: 'a', kind: 'entry', lines: [line('p1', 1)] }, { id: 'b', kind: 'exit', lines: [line('p1', -1)] }], 0],
    ['a movement without sequence named in the basis', [{ ...stamp('a', 'entry', 'A', 0, {}) }, stamp('b', 'exit', 'B', 1, {}, { basis: ['a'] })], 0],
    ['a movement without sequence missing from the basis', [{ ...stamp('a', 'entry', 'A', 0, {}) }, stamp('b', 'exit', 'B', 1, { A: 9 })], 1],
    ['different products', [stamp('a', 'entry', 'A', 1, {}), stamp('b', 'exit', 'B', 1, {}, { lines: [line('p2', -1)] })], 0],
    ['a device’s sequences merged out of order', [stamp('a2', 'entry', 'A', 2, {}), stamp('a1', 'entry', 'A', 1, {}), stamp('b', 'exit', 'B', 1, { A: 1 })], 1],
  ];
  for (const [name, movements, count] of cases) assert.equal(E.valuationConflicts(movements).length, count, name);

  // Three devices, one late merge: each unseen pair once, in the order of a walk over every pair.
  const three = [stamp('a1', 'entry', 'A', 1, {}), stamp('b1', 'sale', 'B', 1, { A: 1 }), stamp('c1', 'exit', 'C', 1, {}), stamp('a2', 'entry', 'A', 2, { A: 1, B: 1 })];
  assert.deepEqual(plain(E.valuationConflicts(three)).map((c) => c.id), ['valuation:p1:a1:c1', 'valuation:p1:a2:c1']);
  three.push(stamp('c2', 'exit', 'C', 2, { A: 2, B: 1, C: 1 }));
  assert.equal(E.valuationConflicts(three).length, 2, 'recomputed once the journal grew: c2 saw everything');
});

test('valuation conflicts are exactly those of a walk over every pair, on merged journals of three devices', () => {
  // The definition as it reads, pair by pair, to hold the indexed search to it.
  const inflow = ['initial', 'entry', 'cost-correction'];
  const outflow = ['sale', 'exit', 'reversal', 'credit-return', 'inventory'];
  const ids = (m) => [...new Set(m.lines.map((l) => l.productId))];
  function everyPair(movements) {
    const found = [];
    for (let i = 0; i < movements.length; i += 1) {
      for (let j = i + 1; j < movements.length; j += 1) {
        const [l, r] = [movements[i], movements[j]];
        if (!Array.isArray(l.basis) || !Array.isArray(r.basis) || E.observes(l, r) || E.observes(r, l)) continue;
        const pair = (l.kind === 'cost-correction' && r.kind === 'cost-correction') ? l.corrects === r.corrects
          : (inflow.includes(l.kind) && outflow.includes(r.kind)) || (outflow.includes(l.kind) && inflow.includes(r.kind));
        if (!pair) continue;
        for (const productId of ids(l)) {
          if (!ids(r).includes(productId)) continue;
          const reset = movements.some((m) => m.kind === 'inventory' && m.valuationReset === true && E.observes(m, l) && E.observes(m, r)
            && m.lines.some((x) => x.productId === productId));
          if (!reset) found.push(`valuation:${productId}:${[l.id, r.id].sort().join(':')}`);
        }
      }
    }
    return found;
  }
  let seed = 7;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const kinds = ['entry', 'exit', 'sale', 'inventory', 'cost-correction', 'initial', 'reversal'];
  for (let trial = 0; trial < 60; trial += 1) {
    const devices = ['A', 'B', 'C'];
    const written = { A: [], B: [], C: [] };
    const movements = [];
    for (let i = 0; i < 14; i += 1) {
      const device = devices[random(3)];
      // What this device saw: a prefix of each device's own movements.
      const stockClock = {};
      for (const other of devices) {
        const all = written[other].length;
        stockClock[other] = other === device || random(2) === 0 ? all : random(all + 1);
      }
      const kind = kinds[random(kinds.length)];
      const products = random(3) === 0 ? ['p1', 'p2'] : [['p1', 'p2'][random(2)]];
      movements.push({
        id: `m${i}`, kind, device_id: device, basis: random(5) === 0 ? [`m${random(i + 1)}`] : [], stockClock,
        stockSequence: random(8) === 0 ? 0 : written[device].length + 1, corrects: kind === 'cost-correction' ? `e${random(2)}` : undefined,
        valuationReset: kind === 'inventory' && random(2) === 0, lines: products.map((productId) => line(productId, 1, TND(1))),
      });
      written[device].push(i);
    }
    // Merges reorder what devices wrote: shuffle a few neighbours.
    for (let swap = 0; swap < 3; swap += 1) {
      const at = random(movements.length - 1);
      [movements[at], movements[at + 1]] = [movements[at + 1], movements[at]];
    }
    assert.deepEqual(plain(E.valuationConflicts(movements)).map((c) => c.id), everyPair(movements), `trial ${trial}`);
  }
});

test('applicable: the PMP of a stock product, the reference cost of the others, never converted', () => {
  const movements = journal(mv('a', 'entry', 10, TND(5)), mv('b', 'entry', 10, TND(8)), mv('c', 'exit', -5));
  const service = { uuid: 's1', kind: 'Service', trackStock: true, economics: { purchasePrice: 30, currency: 'TND' } };
  const cases = [
    ['stock product', PRODUCT, 'TND', { amount: 6.5, status: 'actual', source: 'pmp', currency: 'TND', reason: 'incomplete-stock' }],
    ['stock product asked in EUR', PRODUCT, 'EUR', { ...UNKNOWN, reason: 'currency' }],
    ['uncounted stock product', { ...PRODUCT, stockQuantityKnown: false }, 'TND', { amount: null, status: 'unknown', source: 'pmp', currency: 'TND', reason: 'unknown-quantity' }],
    ['a service takes its reference cost even when tracked', service, 'TND', { amount: 30, status: 'actual', source: 'purchase', currency: 'TND' }],
    ['untracked product', { ...PRODUCT, trackStock: false, economics: { purchasePrice: 12, currency: 'EUR' } }, 'EUR', { amount: 12, status: 'actual', source: 'purchase', currency: 'EUR' }],
    ['reference cost in EUR asked in TND', { ...service, economics: { purchasePrice: 12, currency: 'EUR' } }, 'TND', { ...UNKNOWN, reason: 'currency' }],
    ['no product', undefined, 'TND', UNKNOWN],
  ];
  for (const [name, product, currency, expected] of cases) assert.deepEqual(plain(E.applicable(product, movements, currency)), expected, name);
  assert.equal(E.applicable({ ...PRODUCT, costCurrency: '', economics: { currency: 'EUR' } }, [], 'EUR').currency, 'EUR', 'an empty stock currency falls back to the economics');
});

test('netLine: the net revenue of a line under legacy settings or a tax profile', () => {
  const cases = [
    ['HT with discount', { qty: 3, price: 10, discountPercent: 10 }, { vat: true }, 27],
    ['TTC at 19 %', { qty: 1, price: 119, vat: 19, priceBasis: 'TTC' }, { vat: true }, 100],
    ['TTC with FODEC', { qty: 1, price: 120.19, vat: 19, priceBasis: 'TTC' }, { vat: true, fodec: true, fodecRate: 1 }, 100],
    ['TTC, FODEC not on the line', { qty: 1, price: 119, vat: 19, priceBasis: 'TTC', fodecApplicable: false }, { vat: true, fodec: true, fodecRate: 1 }, 100],
    ['TTC with the VAT off', { qty: 1, price: 119, vat: 19, priceBasis: 'TTC' }, { vat: false }, 119],
    ['three decimals', { qty: 3, price: 0.3335 }, {}, 1.001],
    ['no settings', { qty: 2, price: 4.5 }, undefined, 9],
    ['missing price', { qty: 2, price: '' }, {}, null],
    ['profile of version 2', { qty: 2, price: 10.5, vat: 19 }, { version: 2, currency: {}, roundingMode: 'half-up', roundingScope: 'line',
      taxes: [{ id: 'vat', label: 'TVA', kind: 'percent', value: 19, fromLine: true, basis: 'net', scope: 'line' }] }, 21],
  ];
  for (const [name, value, settings, expected] of cases) assert.equal(E.netLine(value, settings), expected, name);
});

test('publicValue removes the fourteen cost keys at every depth and keeps the rest', () => {
  const costKeys = ['costAccess', 'economics', 'purchasePrice', 'manualCost', 'fees', 'cost', 'costTotal', 'unitCost',
    'knownValue', 'margin', 'knownMargin', 'knownCost', 'estimatedCost', 'estimatedMargin'];
  const hidden = Object.fromEntries(costKeys.map((key) => [key, { amount: 1 }]));
  const value = {
    id: 'FAC-1', ...hidden, supplierInvoices: [{ number: 'A1' }],
    lines: [{ product: 'Vis', qty: 2, ...hidden, nested: [[{ price: 3, ...hidden }]] }],
    drawer: { product: { name: 'Vis', economics: { purchasePrice: 4 }, price: 9 } },
  };
  const copy = plain(E.publicValue(value));
  assert.deepEqual(copy, {
    id: 'FAC-1', supplierInvoices: [{ number: 'A1' }],
    lines: [{ product: 'Vis', qty: 2, nested: [[{ price: 3 }]] }],
    drawer: { product: { name: 'Vis', price: 9 } },
  });
  assert.equal(value.lines[0].cost.amount, 1, 'the original keeps its costs');
  assert.deepEqual([E.publicValue(null), E.publicValue(3), E.publicValue('x')], [null, 3, 'x']);
});

test('migration to schema 8 gives every product its economics, a numeric price and its stock currency', () => {
  const snapshot = {
    schemaVersion: 7, company: { currency: 'EUR', purchaseVatRecovery: 100 },
    products: [
      { uuid: 'p1', price: '12.5', purchasePrice: 4 },
      { uuid: 'p2', price: '', stockQuantityKnown: false, costCurrency: 'TND', economics: { purchasePrice: 1, currency: 'USD', basis: 'net' } },
      { uuid: 'p3', purchasePrice: -3, stockQuantityKnown: 'non' },
    ],
  };
  const migrated = plain(E.migrate(snapshot));
  assert.equal(migrated.schemaVersion, 8);
  assert.deepEqual(migrated.products[0], {
    uuid: 'p1', price: 12.5, purchasePrice: 4, stockQuantityKnown: true, costCurrency: 'EUR',
    economics: { purchasePrice: 4, manualCost: null, fees: { transport: null, packaging: null, handling: null, other: null },
      status: 'actual', basis: 'net', vatRate: null, vatRecovery: 100, currency: 'EUR' },
  });
  assert.deepEqual(migrated.products[1], { ...snapshot.products[1], price: null }, 'existing economics and stock currency are kept');
  assert.equal(migrated.products[2].economics.purchasePrice, null, 'a stored price that fails the rule does not block the load');
  assert.equal(migrated.products[2].purchasePrice, -3, 'and stays on the product as it was');
  assert.equal(migrated.products[2].stockQuantityKnown, true);
  assert.deepEqual(plain(E.migrate(migrated)), migrated, 'repeatable');
  assert.equal(snapshot.products[0].economics, undefined, 'the input is not changed');
});

test('the script publishes only its frozen namespace', () => {
  const alone = require('./load-script.js').loadScript('economics.js');
  assert.deepEqual(Object.keys(alone), ['OndrixEconomics']);
  assert.ok(Object.isFrozen(E));
});

test('capture: what only the page does, and the documents it leaves alone', () => {
  const products = [PRODUCT];
  const movements = journal(mv('a', 'entry', 10, TND(5)));
  const record = { id: 'FAC-1', type: 'invoice', status: 'validated', saleId: 's9', lines: [{ productId: 'p1', product: 'Vis', qty: 2, price: 9 }] };
  const captured = plain(E.capture(record, products, movements, []));
  assert.equal(captured.lines[0].lineId, 'FAC-1:0', 'without uuid the identifier names the line');
  assert.equal(captured.lines[0].saleLineId, null);
  assert.equal(captured.currency, 'TND');
  assert.match(captured.capturedAt, /^\d{4}-\d\d-\d\dT/, 'the time of capture without createdAt');
  assert.deepEqual(captured.lines[0].cost, { amount: 5, status: 'actual', source: 'pmp', currency: 'TND', reason: 'incomplete-stock' });
  assert.deepEqual([captured.lines[0].costTotal, captured.lines[0].margin], [10, 8]);
  for (const other of [{ ...record, status: 'draft' }, { ...record, type: 'quote' }, { ...record, type: 'order' }, { ...record, type: 'receipt' }]) {
    assert.equal(E.capture(other, products, movements, []), null, `${other.type} ${other.status}`);
  }
  // Sale lines that issued nothing give an unknown cost rather than a division by zero.
  const empty = [...movements, { id: 'sale:s9', kind: 'sale', saleId: 's9', stockOrder: 5, lines: [{ productId: 'p1', quantity: 0, cost: TND(5, 'actual', 'pmp') }] }];
  assert.deepEqual(plain(E.capture(record, products, empty, [])).lines[0].cost, { amount: null, status: 'unknown', source: 'unknown', reason: 'historical' });
});

test('summary: known, estimated and unknown margins of invoices and credit notes, one currency at a time', () => {
  const row = (productId, product, quantity, revenue, costTotal, margin, status = 'actual', category = '') => ({
    lineId: `${productId}-${quantity}`, productId, product, category, quantity, revenue, costTotal, margin,
    cost: { amount: costTotal === null ? null : costTotal / quantity, status, source: 'pmp', currency: 'TND' },
  });
  const captured = (id, type, createdAt, rows, extra = {}) => ({
    id, uuid: id, type, status: 'validated', currency: 'TND', createdAt, dateIso: createdAt.slice(0, 10), economics: { lines: rows }, ...extra,
  });
  const docs = [
    captured('FAC-1', 'invoice', '2026-01-01T08:00:00Z', [row('p1', 'Vis', 5, 50, 32.5, 17.5, 'actual', 'Quincaillerie'), row('s1', 'Pose', 2, 60, 40, 20)]),
    captured('FAC-2', 'invoice', '2026-01-02T08:00:00Z', [row('p1', 'Vis', 2, 20, 12, 8, 'estimated')]),
    captured('AV-1', 'credit', '2026-01-03T08:00:00Z', [row('p1', 'Vis', 2, 20, 13, 7)], { creditMode: 'return' }),
    captured('AV-2', 'credit', '2026-01-04T08:00:00Z', [row('p1', 'Vis', 2, 6, 0, 6)], { creditMode: 'commercial' }),
    { id: 'FAC-3', uuid: 'FAC-3', type: 'invoice', status: 'validated', currency: 'TND', createdAt: '2026-01-05T08:00:00Z', dateIso: '2026-01-05',
      taxSettings: {}, lines: [{ product: 'Article libre', qty: 1, price: 10 }] },
    captured('FAC-1', 'invoice', '2026-01-06T08:00:00Z', [row('p1', 'Vis', 99, 990, 0, 990)]),
    captured('BL-1', 'delivery', '2026-01-01T09:00:00Z', [row('p1', 'Vis', 5, 50, 32.5, 17.5)]),
    captured('BROUILLON-1', 'invoice', '2026-01-01T10:00:00Z', [row('p1', 'Vis', 5, 50, 32.5, 17.5)], { status: 'draft' }),
    captured('FAC-E', 'invoice', '2026-01-01T11:00:00Z', [row('p1', 'Vis', 1, 10, 5, 5)], { currency: 'EUR' }),
  ];
  assert.throws(() => E.summary(docs, {}), { message: 'Sélectionnez une devise ; les devises ne sont pas additionnées.' });
  const all = plain(E.summary(docs, { currency: 'TND' }));
  const totals = Object.fromEntries(Object.entries(all).filter(([key]) => !['rows', 'products'].includes(key)));
  assert.deepEqual(totals, {
    revenue: 114, knownRevenue: 84, knownCost: 59.5, knownMargin: 24.5, unknownRevenue: 10, unknownSales: 1, unknownCredits: 0,
    estimatedSales: 1, estimatedRevenue: 20, estimatedCost: 12, estimatedMargin: 8, quantity: 8, unknownAmounts: 0,
    excluded: ['FAC-1'], partial: true, margin: null, markupOnRevenue: 29.17, markupOnCost: 41.18,
  });
  assert.deepEqual(all.rows.map((r) => [r.documentId, r.sign]), [['FAC-1', 1], ['FAC-1', 1], ['FAC-2', 1], ['AV-1', -1], ['AV-2', -1], ['FAC-3', 1]]);
  assert.deepEqual(all.rows[5].cost, { amount: null, status: 'unknown', source: 'unknown', reason: 'historical' });
  assert.deepEqual(all.products, [
    { product: 'Vis', productId: 'p1', category: 'Quincaillerie', revenue: 44, cost: 31.5, margin: 12.5, unknownRows: 0, knownRows: 4, unknownRevenue: 0, estimated: true, quantity: 5 },
    { product: 'Pose', productId: 's1', category: '', revenue: 60, cost: 40, margin: 20, unknownRows: 0, knownRows: 1, unknownRevenue: 0, estimated: false, quantity: 2 },
    { product: 'Article libre', productId: '', category: '', revenue: 10, cost: 0, margin: 0, unknownRows: 1, knownRows: 0, unknownRevenue: 10, estimated: false, quantity: 1 },
  ]);
  const screws = plain(E.summary(docs, { currency: 'TND', product: 'p1' }));
  assert.deepEqual([screws.revenue, screws.knownRevenue, screws.knownCost, screws.knownMargin, screws.partial], [44, 24, 19.5, 4.5, true]);
  assert.equal(E.summary(docs, { currency: 'TND', from: '2026-01-02', to: '2026-01-03' }).revenue, 0, 'an invoice and its credit note');
  assert.equal(E.summary(docs, { currency: 'TND', category: 'Quincaillerie' }).rows.length, 1);
  const one = plain(E.summary(docs.slice(0, 1), {}));
  assert.deepEqual([one.partial, one.margin, one.markupOnRevenue, one.markupOnCost], [false, 37.5, 34.09, 51.72]);
  const nothing = plain(E.summary([], {}));
  assert.deepEqual([nothing.revenue, nothing.margin, nothing.markupOnRevenue, nothing.markupOnCost], [0, 0, null, null]);
});
