'use strict';
// The host as the authority over history, in the real window: whatever a page
// script changes in validated records, the host refuses it and the file stays.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./support/harness');

let x;
test.before(async () => { x = await h.startDisplay(); });
test.after(async () => { await x?.stop(); });

function snapshotPath(dataHome) {
  return path.join(h.dataFolder(dataHome), 'company.snapshot.json');
}

async function start(dataHome) {
  const app = await h.launch({ display: x.display, dataHome });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  app.inPage = (script, ...args) => app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => { ${script} })().then((value) => done({ value }), (e) => done({ error: errorMessage(e) }));`, ...args);
  return app;
}

const cost = (amount) => ({ amount, status: 'actual', source: 'entry', currency: 'TND' });

function companyWithHistory() {
  return {
    schemaVersion: 10, storageRevision: 0, lang: 'fr', company: { legalName: 'Atlas SARL', currency: 'TND' }, clients: [],
    products: [{ uuid: 'p1', id: 'P-1', name: 'Vis', kind: 'Produit', trackStock: true, purchasePrice: 5 }],
    stockMovements: [{ id: 'e1', uuid: 'e1', kind: 'entry', stockOrder: 1, reason: 'Achat', lines: [{ productId: 'p1', quantity: 10, cost: cost(5) }] }],
    docs: [{
      id: 'FAC-0001', uuid: 'i1', type: 'invoice', status: 'validated', saleId: 'S1', currency: 'TND', dateIso: '2024-05-14',
      total: 59.5, totals: { ht: 50, total: 59.5 }, lines: [{ lineId: 'l1', productId: 'p1', product: 'Vis', qty: 5, price: 10, vat: 19 }],
    }],
    payments: [],
  };
}

test('a validated invoice or a stock movement changed by a page script is refused and the page keeps its copy', async () => {
  const dataHome = h.makeDataHome();
  const first = await start(dataHome);
  try {
    const saved = await first.invoke('save_snapshot', { snapshot: companyWithHistory() });
    assert.equal(saved.value.storageRevision, 1);
    assert.deepEqual(saved.value.snapshot.costAccess, { allowed: true, configured: false });
    assert.deepEqual(await first.invoke('cost_access', { operation: 'Lock', pin: '' }),
      { error: 'Action de confidentialité inconnue', errorType: 'string' });
  } finally {
    await first.stop();
  }

  const app = await start(dataHome);
  try {
    const before = fs.readFileSync(snapshotPath(dataHome));
    assert.deepEqual(await app.inPage('return [state.storageRevision, state.costAccess, docs[0].totals.total];'),
      { value: [1, { allowed: true, configured: false }, 59.5] });

    assert.deepEqual(await app.inPage('await commerceTransaction(() => { setRecordMembers("docs", docs[0], { totals: { ...docs[0].totals, total: 1 } }); });'),
      { error: 'Document validé immuable ; utilisez un avoir' });
    assert.deepEqual(await app.inPage(`await commerceTransaction(() => { setRecordMembers("stockMovements", stockMovements[0],
      { lines: [{ ...stockMovements[0].lines[0], quantity: 12 }, ...stockMovements[0].lines.slice(1)] }); });`),
      { error: 'Un mouvement historique est immuable ; ajoutez une correction motivée' });
    assert.deepEqual(await app.inPage('await commerceTransaction(() => { docs.splice(0, 1); });'),
      { error: 'Un document validé ne peut pas être supprimé par une écriture ordinaire' });

    assert.deepEqual(await app.inPage('return [state.storageRevision, docs.length, docs[0].totals.total, stockMovements[0].lines[0].quantity];'),
      { value: [1, 1, 59.5, 10] });
    assert.ok(fs.readFileSync(snapshotPath(dataHome)).equals(before), 'the file is byte for byte the one before');

    // An allowed change still saves.
    assert.deepEqual(await app.inPage('await commerceTransaction(() => { clients.push({ name: "Nouveau client" }); }); return state.storageRevision;'), { value: 2 });
    assert.ok(JSON.parse(fs.readFileSync(snapshotPath(dataHome), 'utf8')).clients.some((c) => c.name === 'Nouveau client'));
  } finally {
    await app.stop();
  }
});

// Companies stored by older versions, with the history they held, migrate in
// the page at start and are written back through every guard of the host.
test('snapshots of schemas 5 and 8 migrate in the page and write back without refusal', async () => {
  const older = (schemaVersion) => {
    const snapshot = companyWithHistory();
    snapshot.schemaVersion = schemaVersion;
    snapshot.storageRevision = 3;
    delete snapshot.docs[0].saleId;
    snapshot.docs.push({ id: 'BL-0001', uuid: 'b1', type: 'delivery', status: 'validated', sourceDocumentId: 'FAC-0001',
      currency: 'TND', lines: [{ lineId: 'bl1', productId: 'p1', product: 'Vis', qty: 5 }] });
    snapshot.stockMovements.push({ id: 'x1', kind: 'exit', reason: 'Casse', lines: [{ productId: 'p1', quantity: -1, cost: cost(5) }] });
    if (schemaVersion >= 8) snapshot.payments = [{ id: 'pay-1', amount: 59.5, documentId: 'FAC-0001', dateIso: '2024-05-20' }];
    else delete snapshot.payments;
    return snapshot;
  };
  for (const schemaVersion of [5, 8]) {
    const dataHome = h.makeDataHome();
    fs.mkdirSync(h.dataFolder(dataHome), { recursive: true });
    fs.writeFileSync(snapshotPath(dataHome), JSON.stringify(older(schemaVersion)));
    const app = await start(dataHome);
    try {
      await h.until('the write-back', () => JSON.parse(fs.readFileSync(snapshotPath(dataHome), 'utf8')).storageRevision === 4);
      assert.deepEqual(await app.inPage('return [state.storageBlocked, state.storageRevision];'), { value: [false, 4] });
      const written = JSON.parse(fs.readFileSync(snapshotPath(dataHome), 'utf8'));
      assert.equal(written.schemaVersion, 10, `from schema ${schemaVersion}`);
      assert.deepEqual(written.stockMovements.map((m) => m.id), ['e1', 'x1']);
      // The invoice's status is now derived from what was paid on it; it stays issued.
      assert.deepEqual(written.docs.map((d) => d.id), ['FAC-0001', 'BL-0001']);
      assert.ok(['pending', 'partial', 'paid', 'overdue'].includes(written.docs[0].status), written.docs[0].status);
      assert.ok(['validated', 'invoiced'].includes(written.docs[1].status), written.docs[1].status);
      const copy = JSON.parse(fs.readFileSync(path.join(h.dataFolder(dataHome), 'before-settlement-migration.json'), 'utf8'));
      assert.equal(copy.schemaVersion, schemaVersion);
    } finally {
      await app.stop();
    }
  }
});

// A save that gives a validated invoice's number to the record of a draft's
// uuid once rewrote the invoice, and a second save deleted it.
test('a validated invoice re-keyed onto a draft by a page script is refused and the file stays byte for byte', async () => {
  const dataHome = h.makeDataHome();
  const stored = companyWithHistory();
  stored.docs.push({ id: 'BROUILLON-0002', uuid: 'd2', type: 'invoice', status: 'draft', saleId: 'S2', currency: 'TND', lines: [] });
  fs.mkdirSync(h.dataFolder(dataHome), { recursive: true });
  fs.writeFileSync(snapshotPath(dataHome), JSON.stringify(stored));
  const app = await start(dataHome);
  try {
    const before = fs.readFileSync(snapshotPath(dataHome));
    const rekeyed = 'Le document validé « FAC-0001 » ne peut pas changer d’identité';
    const rewrites = [
      'docs.splice(0, 2, { ...docs[0], uuid: "d2", total: 1, totals: { ...docs[0].totals, total: 1 } });',
      'docs.splice(0, 2, { ...docs[1], id: "FAC-0001" });',
      'setRecordMembers("docs", docs[1], { id: "FAC-0001" });',
    ];
    for (const rewrite of rewrites) {
      assert.deepEqual(await app.inPage(`await commerceTransaction(() => { ${rewrite} });`), { error: rekeyed }, rewrite);
    }
    assert.deepEqual(await app.inPage('return [state.storageRevision, docs.map((d) => [d.id, d.uuid, d.status === "draft"])];'),
      { value: [0, [['FAC-0001', 'i1', false], ['BROUILLON-0002', 'd2', true]]] });
    assert.ok(fs.readFileSync(snapshotPath(dataHome)).equals(before), 'the file is byte for byte the one before');
  } finally {
    await app.stop();
  }
});

test('a schema-5 company whose validated documents have no uuid migrates, writes back and saves again', async () => {
  const dataHome = h.makeDataHome();
  const older = companyWithHistory();
  older.schemaVersion = 5;
  older.storageRevision = 2;
  delete older.payments;
  for (const doc of older.docs) { delete doc.uuid; delete doc.saleId; }
  older.docs.push({ id: 'AV-0001', type: 'credit', status: 'validated', creditOf: 'FAC-0001', creditMode: 'commercial', currency: 'TND',
    dateIso: '2024-05-15', total: 5, totals: { ht: 5, total: 5 }, lines: [{ lineId: 'c1', product: 'Remise', qty: 1, price: 5 }] });
  for (const movement of older.stockMovements) delete movement.uuid;
  fs.mkdirSync(h.dataFolder(dataHome), { recursive: true });
  fs.writeFileSync(snapshotPath(dataHome), JSON.stringify(older));
  const app = await start(dataHome);
  try {
    await h.until('the write-back', () => JSON.parse(fs.readFileSync(snapshotPath(dataHome), 'utf8')).storageRevision === 3);
    const written = JSON.parse(fs.readFileSync(snapshotPath(dataHome), 'utf8'));
    assert.equal(written.schemaVersion, 10);
    assert.deepEqual(written.docs.map((d) => d.id), ['FAC-0001', 'AV-0001']);
    for (const doc of written.docs) assert.match(doc.uuid, /^[0-9a-f-]{36}$/, doc.id);
    assert.deepEqual(await app.inPage('await commerceTransaction(() => { clients.push({ name: "Après migration" }); }); return state.storageRevision;'),
      { value: 4 });
  } finally {
    await app.stop();
  }
});
