'use strict';
// The install makes one copy of what it is given and runs the migration chain
// over it with no further whole copy. It must install exactly what the
// install that copied before every step and again for the page's lists
// installed: that install is kept here as the reference.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { loadScript } = require('./load-script.js');
const { seededRandom: random } = require('../agreement/pattern-sampler.js');
const { randomSnapshotText } = require('../shared/random-snapshot.js');

const DIST = path.resolve(__dirname, '..', '..', 'dist');
const DEVICE = { id: 'dev-a', prefix: 'WIN' };
const NOW = '2026-05-01T00:00:00.000Z';

// A company without an identity gets a random one: here the same one for both
// installs of one stored text.
let drawn = 0;
const sameRandom = { randomUUID: () => `00000000-0000-4000-8000-${String(drawn++).padStart(12, '0')}` };

function load() {
  const context = loadScript('fiscal-core.js', { atob, btoa, crypto: sameRandom });
  for (const name of ['connect.js', 'economics.js', 'stock.js', 'settlements.js', 'snapshot-core.js', 'snapshot-changes.js']) {
    const file = path.join(DIST, name);
    vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
  }
  // Run in the page's own realm, so both installs build objects alike.
  context.referenceInstall = vm.runInContext(`(${referenceInstall})`, context);
  context.parse = vm.runInContext('(text) => JSON.parse(text)', context);
  return context;
}

// The install as it was: a whole copy before each step of the chain, and the
// page's lists copied once more.
function referenceInstall(input, device, now) {
  const S = OndrixSnapshot;
  const json = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const deepCopy = (value) => {
    if (Array.isArray(value)) return value.map(deepCopy);
    if (value === null || typeof value !== 'object') return value;
    const copy = {};
    for (const key of Object.keys(value)) copy[key] = deepCopy(value[key]);
    return copy;
  };
  const data = S.outsideCopy(input);
  if (!S.isValid(data)) throw new Error(S.INVALID_SNAPSHOT);
  const version = Number(data.schemaVersion);
  const recordTime = data.savedAt || data.lastSavedAt || now;
  const identified = OndrixConnect.migrate(json(data), device, recordTime);
  const stocked = OndrixStock.migrate(json({ ...identified, schemaVersion: version }));
  const costed = OndrixEconomics.migrate(json(stocked));
  const settled = OndrixSettlements.migrate(deepCopy({ ...costed, schemaVersion: version }));
  const snapshot = { ...settled, issuerImages: S.imageMap(settled.issuerImages), schemaVersion: S.SCHEMA_VERSION };

  const arrayCopy = (value) => (Array.isArray(value) ? S.outsideCopy(value) : []);
  const recordOf = (record) => {
    if (!record || typeof record !== 'object' || Array.isArray(record)) throw new Error(S.INVALID_SNAPSHOT);
    return record;
  };
  const textOf = (...values) => {
    const found = values.find((value) => value !== undefined && value !== null && value !== '');
    return found === undefined ? '' : String(found);
  };
  const collections = {
    supplierInvoices: arrayCopy(snapshot.supplierInvoices),
    payments: arrayCopy(snapshot.payments),
    settlementAudit: arrayCopy(snapshot.settlementAudit),
    docs: arrayCopy(snapshot.docs),
    clients: arrayCopy(snapshot.clients).map(recordOf).map((contact) => ({ ...contact, role: contact.role || 'Client' })),
    products: arrayCopy(snapshot.products).map(recordOf)
      .map((product) => ({ ...product, barcode: textOf(product.barcode, product.ref) })),
    withholdings: arrayCopy(snapshot.withholdings),
    stockMovements: arrayCopy(snapshot.stockMovements),
    syncConflicts: arrayCopy(snapshot.syncConflicts),
    issuerImages: S.imageMap(S.outsideCopy(snapshot.issuerImages)),
  };
  return { snapshot, collections, fromOlderSchema: version < S.SCHEMA_VERSION };
}

function install(context, input) {
  const S = context.OndrixSnapshot;
  const { snapshot, fromOlderSchema } = S.prepare(input, DEVICE, NOW);
  return { snapshot, collections: S.installable(snapshot), fromOlderSchema };
}

// Member by member: the results themselves are made in different realms.
function same(installed, expected, name) {
  for (const key of ['snapshot', 'collections', 'fromOlderSchema']) assert.deepStrictEqual(installed[key], expected[key], `${name}: ${key}`);
}

// Both installs, each of its own parse of the stored text; the new one must
// also leave what it was given as it was.
function compare(context, text, name) {
  let expected;
  let expectedError;
  drawn = 0;
  try {
    expected = context.referenceInstall(context.parse(text), DEVICE, NOW);
  } catch (error) {
    expectedError = error.message;
  }
  const input = context.parse(text);
  let installed;
  drawn = 0;
  try {
    installed = install(context, input);
  } catch (error) {
    assert.equal(error.message, expectedError, name);
    return;
  }
  assert.equal(expectedError, undefined, name);
  same(installed, expected, name);
  assert.equal(JSON.stringify(input), JSON.stringify(JSON.parse(text)), `${name}: the input is unchanged`);
  // No step changes what it is given: the chain shares with each step's input
  // what the step leaves alone.
  for (const step of ['OndrixConnect', 'OndrixStock', 'OndrixEconomics', 'OndrixSettlements']) {
    const given = context.parse(text);
    vm.runInContext(step, context).migrate(given, DEVICE, NOW);
    assert.equal(JSON.stringify(given), JSON.stringify(JSON.parse(text)), `${name}: ${step} leaves its input as it was`);
  }
  // Installed again, as every install runs the whole chain, it still agrees.
  const again = JSON.stringify({ ...installed.snapshot, ...installed.collections });
  drawn = 0;
  const reinstalled = install(context, context.parse(again));
  drawn = 0;
  same(reinstalled, context.referenceInstall(context.parse(again), DEVICE, NOW), `${name}, installed again`);
}

const fixtures = {
  'schema 1 with records missing metadata, role and barcode': {
    schemaVersion: 1, company: { legalName: 'Atlas SARL' },
    docs: [{ id: 'FAC-2026-0001', type: 'invoice', status: 'validated', total: 119, dateIso: '2026-01-03' }],
    clients: [{ name: 'شركة النور' }, { name: 'Atlas', role: 'Fournisseur' }],
    products: [{ ref: 'P-1', name: 'Vis' }, { name: 'Service', kind: 'Service', barcode: '619' }],
    numbering: { invoice: 2 }, savedAt: '2026-02-01T10:00:00+00:00',
  },
  "another device's numbering": {
    schemaVersion: 9, company: {}, docs: [], clients: [], products: [],
    numberingDeviceId: 'dev-b', numbering: { invoice: 40 },
    numberingOffline: { 'dev-b': { prefix: 'AND', counters: { invoice: 40 } } },
    account: { companyId: 'co-1', registered: true },
  },
  'an unsorted journal and a receipt without its payment': {
    schemaVersion: 10, company: { currency: 'TND' }, clients: [], products: [],
    docs: [
      { id: 'FAC-1', uuid: 'u-f1', type: 'invoice', status: 'validated', total: 100, dateIso: '2026-03-01', client: 'Atlas' },
      { id: 'REC-1', uuid: 'u-r1', type: 'receipt', status: 'validated', total: 40, dateIso: '2026-03-05',
        linkedDocumentId: 'FAC-1', client: 'Atlas', paymentMethod: 'Espèces' },
    ],
    payments: [
      { id: 'p-2', amount: 10, dateIso: '2026-03-09', documentId: 'FAC-1' },
      { id: 'p-1', amount: 20, dateIso: '2026-03-02', documentId: 'FAC-1' },
    ],
    settlementAudit: [{ documentId: 'FAC-0', previousPaid: 1, calculatedPaid: 0 }],
  },
  'hostile keys at every depth': JSON.parse('{"schemaVersion":8,"__proto__":{"polluted":true},"company":{"constructor":{"prototype":{"x":1}}},'
    + '"docs":[{"id":"A","type":"quote","__proto__":{"isAdmin":true},"lines":[{"constructor":1,"qty":2}]}],'
    + '"clients":[{"name":"B","__proto__":{"role":"admin"}}],"products":[{"ref":"C","constructor":{"name":"x"}}],'
    + '"issuerImages":{"__proto__":{"k":"v"}}}'),
  'not a company': { schemaVersion: 9, docs: [] },
  'a record that is not an object': { schemaVersion: 9, company: {}, docs: [], clients: ['Atlas'], products: [] },
};

test('the install without copies installs what the copying install did, over every fixture', () => {
  const context = load();
  // Parsed, the hostile keys are own members, which JSON writes back.
  for (const [name, fixture] of Object.entries(fixtures)) compare(context, JSON.stringify(fixture), name);
});

// What the page holds as copied in stands for its stored twin: an installed
// record is one of the install's whole copies exactly when it writes as the
// record of its uuid in the stored text; installed again, no record is made
// anew.
function copiesAgree(context, text, name) {
  const { OndrixSnapshot: S, OndrixSnapshotChanges: C } = context;
  const input = context.parse(text);
  let prepared;
  let installed;
  try {
    prepared = S.prepare(input, DEVICE, NOW);
    installed = { ...prepared.snapshot, ...S.installable(prepared.snapshot) };
  } catch {
    return null;
  }
  for (const [key, list] of Object.entries(input)) {
    const twins = C.keyed(list);
    if (!twins || !Array.isArray(installed[key])) continue;
    const copies = new Set(prepared.copies[key]);
    for (const record of installed[key]) {
      const twin = record && twins.get(record.uuid);
      assert.equal(copies.has(record), twin !== undefined && C.sameJson(record, twin), `${name}: ${key} ${record && record.uuid}`);
    }
  }
  return JSON.stringify(installed);
}

// Then again with a member the copy leaves out in the first record of some
// lists, which no longer equals its twin while no step changes it.
function copiesAgreeTwice(context, text, name) {
  const installed = copiesAgree(context, text, name);
  if (!installed) return;
  copiesAgree(context, installed, `${name}, installed again`);
  const hostile = installed.replace('"docs":[{', '"docs":[{"__proto__":{"polluted":true},')
    .replace('"clients":[{', '"clients":[{"constructor":{"name":"x"},');
  copiesAgree(context, hostile, `${name}, installed again with a member left out`);
}

test('an installed record is held as copied in exactly when it equals its stored twin, over every fixture and seeded random snapshots', () => {
  const context = load();
  for (const [name, fixture] of Object.entries(fixtures)) copiesAgreeTwice(context, JSON.stringify(fixture), name);
  const next = random(53);
  for (let i = 0; i < 200; i += 1) copiesAgreeTwice(context, randomSnapshotText(next), `random snapshot ${i}`);
});

test('the install without copies installs what the copying install did, over seeded random snapshots', () => {
  const context = load();
  const next = random(52);
  for (let i = 0; i < 200; i += 1) compare(context, randomSnapshotText(next), `random snapshot ${i}`);
});
