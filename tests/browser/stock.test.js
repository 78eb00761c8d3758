"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startShellHarness } = require("./support/browser.js");
const { installHostStandIn } = require("./support/host-standin.js");

let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());

function olderCompany() {
  return {
    schemaVersion: 6, storageRevision: 2, savedAt: "2026-01-10T10:00:00+00:00", lang: "fr", company: { legalName: "Atlas SARL", currency: "TND" },
    clients: [{ name: "Atlas", uuid: "c-1" }],
    products: [{ uuid: "p-1", ref: "V-1", name: "Vis", unit: "pcs", kind: "Produit", trackStock: true, purchasePrice: 4 }],
    docs: [
      { id: "FAC-2025-0001", uuid: "d-1", type: "invoice", status: "validated", lines: [{ productId: "p-1", product: "Vis", qty: 2, price: 9 }] },
      { id: "BROUILLON-1", uuid: "d-2", type: "invoice", status: "draft", sourceDocumentId: "FAC-2025-0001", lines: [] },
    ],
  };
}

test("an older company opens migrated: legacy documents, product costs, an empty journal, written back at once", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: olderCompany() } });
  try {
    await page.waitForFunction(() => hostStore.calls.includes("save_snapshot"));
    const stored = await page.evaluate(() => hostStore.stored);
    assert.equal(stored.schemaVersion, 10);
    assert.deepEqual(stored.docs.map((d) => [d.id, d.saleId, d.stockLegacy]), [
      ["FAC-2025-0001", "legacy:d-1", true], ["BROUILLON-1", "legacy:d-1", false],
    ]);
    assert.deepEqual(stored.products[0].economics, {
      purchasePrice: 4, manualCost: null, fees: { transport: null, packaging: null, handling: null, other: null },
      status: "actual", basis: "net", vatRate: null, vatRecovery: null, currency: "TND",
    });
    assert.deepEqual([stored.products[0].costCurrency, stored.products[0].stockQuantityKnown], ["TND", true]);
    assert.deepEqual(stored.stockMovements, []);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("movements are stamped, appended in a transaction and saved; a refused save leaves the journal as it was", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: { ...olderCompany(), schemaVersion: 10 } } });
  try {
    const record = (id, kind, quantity) => page.evaluate(({ id, kind, quantity }) => commerceTransaction(() => appendStockMovement(
      OndrixStock.movement({ id, kind, productId: "p-1", quantity, reason: "Réception", cost: { amount: 5, status: "actual", source: "entry", currency: "TND" } },
        products, stockMovements))), { id, kind, quantity });
    await record("op-1", "entry", 10);
    await record("op-2", "exit", 4);
    const journal = await page.evaluate(() => hostStore.stored.stockMovements);
    assert.deepEqual(journal.map((m) => [m.id, m.uuid, m.stockSequence, m.stockOrder, m.device_id, m.deviceLabel]),
      [["op-1", "op-1", 1, 1, "dev-host", "PC Windows"], ["op-2", "op-2", 2, 2, "dev-host", "PC Windows"]]);
    assert.deepEqual(journal[1].stockClock, { "dev-host": 1 });
    assert.equal(await page.evaluate(() => stockQuantity(products[0])), 6);
    assert.equal(await page.evaluate(() => OndrixEconomics.inventory(products[0], stockMovements).unitCost), 5);

    await page.evaluate(() => { hostStore.failNext.save_snapshot = "Stock protégé."; });
    const refused = await page.evaluate(() => commerceTransaction(() => appendStockMovement(
      OndrixStock.movement({ id: "op-3", kind: "exit", productId: "p-1", quantity: 1, reason: "Casse" }, products, stockMovements)))
      .then(() => "saved", (error) => errorMessage(error)));
    assert.equal(refused, "Stock protégé.");
    assert.deepEqual(await page.evaluate(() => stockMovements.map((m) => m.id)), ["op-1", "op-2"]);
    const short = await page.evaluate(() => commerceTransaction(() => appendStockMovement(
      OndrixStock.movement({ id: "op-4", kind: "exit", productId: "p-1", quantity: 7, reason: "Casse" }, products, stockMovements)))
      .then(() => "saved", (error) => errorMessage(error)));
    assert.equal(short, "Stock insuffisant : Vis (6 pcs disponible).");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a snapshot answered without cost access takes the costs off what is on screen", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: { ...olderCompany(), schemaVersion: 10 } } });
  try {
    const shown = await page.evaluate(() => {
      state.drawer = { type: "document", doc: { id: "FAC-2025-0001", economics: { lines: [] }, lines: [{ product: "Vis", cost: { amount: 5 }, margin: 3 }] } };
      applySnapshot({ ...snapshotData(), costAccess: { allowed: false, configured: true } });
      return state.drawer;
    });
    assert.deepEqual(shown, { type: "document", doc: { id: "FAC-2025-0001", lines: [{ product: "Vis" }] } });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
