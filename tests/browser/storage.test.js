"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startShellHarness, toastTexts } = require("./support/browser.js");
const { installHostStandIn } = require("./support/host-standin.js");

const REVISION_CHANGED = "La base a changé pendant l’enregistrement. Rechargez les données avant de réessayer.";
const BLOCKED = "La base locale doit être récupérée avant toute modification.";
const LOAD_FAILED = "La copie locale n’a pas pu être ouverte. Elle est conservée ; les modifications sont bloquées pour protéger vos données.";

let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());

function storedCompany(extra = {}) {
  return {
    schemaVersion: 10, storageRevision: 3, savedAt: "2026-04-01T10:00:00+00:00", lang: "fr",
    docs: [], clients: [{ name: "Atlas", uuid: "c-1" }], products: [], company: { legalName: "Atlas SARL" }, ...extra,
  };
}

const collections = () => JSON.parse(JSON.stringify({ docs, clients, products, payments, stockMovements, revision: state.storageRevision, company: state.company }));

// Runs a transaction in the page; answers its result or the text it failed with.
function transaction(page, body) {
  return page.evaluate(async (source) => {
    try {
      const result = await commerceTransaction(new Function(source));
      return result === undefined ? {} : { result };
    } catch (error) {
      return { error: errorMessage(error) };
    }
  }, body);
}

test("desktop: a refused save leaves the page exactly as before; a write that then failed is reloaded", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: storedCompany() } });
  try {
    const before = await page.evaluate(collections);
    assert.equal(before.revision, 3);
    await page.evaluate(() => { hostStore.failNext.save_snapshot = "Téléphone invalide pour Atlas."; });
    const refused = await transaction(page, 'clients.push({ name: "Nouveau" }); docs.push({ id: "X" }); state.company.legalName = "Autre";');
    assert.deepEqual(refused, { error: "Téléphone invalide pour Atlas." });
    assert.deepEqual(await page.evaluate(collections), before);
    assert.equal(await page.evaluate(() => state.entityBusy), false);

    // The host wrote, then its last step failed: the page must not stay behind the file.
    await page.evaluate(() => { hostStore.writeThenFail = "Enregistrement interrompu. Rechargez les données avant de réessayer."; });
    const interrupted = await transaction(page, 'clients.push({ name: "Écrit" });');
    assert.equal(interrupted.error, "Enregistrement interrompu. Rechargez les données avant de réessayer.");
    assert.deepEqual(await page.evaluate(() => [state.storageRevision, clients.map((c) => c.name)]), [4, ["Atlas", "Écrit"]]);
    assert.deepEqual(await transaction(page, 'clients.push({ name: "Suite" }); return clients.length;'), { result: 3 });
    assert.equal(await page.evaluate(() => hostStore.stored.storageRevision), 5);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("desktop: a revision refusal reloads the stored company and keeps the error", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: storedCompany() } });
  try {
    await page.evaluate(() => {
      hostStore.stored = { ...hostStore.stored, storageRevision: 7, clients: [{ name: "Écrit ailleurs", uuid: "c-9" }] };
    });
    const refused = await transaction(page, 'clients.push({ name: "Refusé" });');
    assert.deepEqual(refused, { error: REVISION_CHANGED });
    assert.deepEqual(await page.evaluate(() => [state.storageRevision, clients.map((c) => c.name)]), [7, ["Écrit ailleurs"]]);
    assert.deepEqual(await transaction(page, 'clients.push({ name: "Après" });'), {});
    assert.deepEqual(await page.evaluate(() => hostStore.stored.clients.map((c) => c.name)), ["Écrit ailleurs", "Après"]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("desktop: quick changes are saved in turn and none is lost, also a language switch during a transaction", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: storedCompany() } });
  try {
    await page.evaluate(() => { hostStore.holdSaves = true; });
    const running = page.evaluate(() => commerceTransaction(() => { clients.push({ name: "Pendant" }); }));
    await page.waitForFunction(() => hostStore.held.length === 1);
    // A second transaction while one awaits its save is refused at once.
    assert.equal(await page.evaluate(() => commerceTransaction(() => { clients.push({ name: "Jamais" }); })), null);
    await page.click('[data-action="toggle-lang"]');
    await page.evaluate(() => { persistData(); persistData(); hostStore.release(); });
    await running;
    await page.waitForFunction(() => document.documentElement.dir === "rtl");
    await page.evaluate(() => persistData());
    const stored = await page.evaluate(() => ({ lang: hostStore.stored.lang, names: hostStore.stored.clients.map((c) => c.name), revision: hostStore.stored.storageRevision }));
    assert.deepEqual(stored, { lang: "ar", names: ["Atlas", "Pendant"], revision: 8 });
    assert.deepEqual(await page.evaluate(() => [state.lang, state.storageRevision]), ["ar", 8]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("desktop: after a successful save a failing later step is shown and the written state stays", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: storedCompany() } });
  try {
    await page.evaluate(() => {
      window.observeStockAlerts = (sound) => {
        if (sound) throw new Error("Alerte de stock impossible");
      };
      document.querySelector("#toast-root").replaceChildren();
    });
    assert.deepEqual(await transaction(page, 'clients.push({ name: "Gardé" }); return "ok";'), { result: "ok" });
    assert.deepEqual(await page.evaluate(() => [state.storageRevision, clients.length, hostStore.stored.clients.length]), [4, 2, 2]);
    assert.ok((await toastTexts(page)).includes("Alerte de stock impossible"));
    assert.deepEqual(errors.filter((text) => !text.includes("Alerte")), []);
  } finally {
    await close();
  }
});

test("desktop boot: an older schema is written back at once; a failed load blocks every write", async () => {
  const migrated = await harness.openShell({ init: installHostStandIn, initArg: { stored: storedCompany({ schemaVersion: 8, lang: "ar" }) } });
  try {
    await migrated.page.waitForFunction(() => hostStore.stored.schemaVersion === 10);
    assert.deepEqual(await migrated.page.evaluate(() => [hostStore.stored.storageRevision, state.storageRevision, document.documentElement.dir]), [4, 4, "rtl"]);
    assert.match(await migrated.page.evaluate(() => hostStore.stored.clients[0].company_id), /^[0-9a-f-]{36}$/);
  } finally {
    await migrated.close();
  }
  const blocked = await harness.openShell({
    init: installHostStandIn,
    initArg: { stored: storedCompany(), failNext: { load_snapshot: "Lecture locale impossible : illisible" } },
  });
  try {
    assert.ok((await toastTexts(blocked.page)).includes(LOAD_FAILED));
    assert.deepEqual(await transaction(blocked.page, "clients.push({});"), { error: BLOCKED });
    await assert.rejects(blocked.page.evaluate(() => persistData()), { message: new RegExp(BLOCKED) });
    assert.equal(await blocked.page.evaluate(() => hostStore.calls.includes("save_snapshot")), false);
    assert.deepEqual(blocked.errors, []);
  } finally {
    await blocked.close();
  }
});

test("browser: IndexedDB first, the newer copy wins, the fallback goes after an IndexedDB save, host members refuse", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    const result = await page.evaluate(async () => {
      const saved = await OndrixStorage.save({ schemaVersion: 9, storageRevision: 0, docs: [], clients: [], products: [], company: {}, mark: "idb" });
      const again = await OndrixStorage.save(saved);
      localStorage.setItem("ondrix-facture-v1:snapshot", JSON.stringify({ ...saved, mark: "fallback", savedAt: new Date(Date.now() + 60000).toISOString() }));
      const newer = (await OndrixStorage.load()).mark;
      localStorage.setItem("ondrix-facture-v1:snapshot", JSON.stringify({ ...saved, mark: "old", savedAt: "2020-01-01T00:00:00.000Z" }));
      const older = (await OndrixStorage.load()).mark;
      await OndrixStorage.save({ ...saved, mark: "idb-2" });
      const refusals = [];
      for (const call of [() => OndrixStorage.restore({}), () => OndrixStorage.costAccess(), () => OndrixStorage.saveBackup(new Blob(["{}"]), "b.ondrix")]) {
        try { await call(); refusals.push("none"); } catch (error) { refusals.push(error.message); }
      }
      return { revisions: [saved.storageRevision, again.storageRevision, "snapshot" in again], newer, older,
        fallbackAfterSave: localStorage.getItem("ondrix-facture-v1:snapshot"), loaded: (await OndrixStorage.load()).mark, refusals, native: OndrixStorage.isNative };
    });
    assert.deepEqual(result, {
      revisions: [0, 0, false], newer: "fallback", older: "idb", fallbackAfterSave: null, loaded: "idb-2",
      refusals: Array(3).fill("Cette opération est disponible dans l’application Windows ou Android."), native: false,
    });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("browser without IndexedDB: the company lives in local storage and survives a reload; an unreadable copy blocks", async () => {
  const { page, errors, close } = await harness.openShell({
    init: () => {
      Object.defineProperty(window, "indexedDB", { value: undefined });
      if (sessionStorage.getItem("damage")) localStorage.setItem("ondrix-facture-v1:snapshot", "{coupé");
    },
  });
  try {
    assert.deepEqual(await transaction(page, 'clients.push({ name: "Local" });'), {});
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem("ondrix-facture-v1:snapshot"))).clients[0].name, "Local");
    await page.reload();
    await page.waitForSelector("#app .sidebar", { state: "attached" });
    assert.deepEqual(await page.evaluate(() => clients.map((c) => c.name)), ["Local"]);

    await page.evaluate(() => sessionStorage.setItem("damage", "1"));
    await page.reload();
    await page.waitForSelector("#app .sidebar", { state: "attached" });
    assert.deepEqual(await page.evaluate(() => [state.storageBlocked, localStorage.getItem("ondrix-facture-v1:snapshot")]), [true, "{coupé"]);
    assert.deepEqual(await transaction(page, "clients.push({});"), { error: BLOCKED });
    assert.equal(await page.evaluate(() => localStorage.getItem("ondrix-facture-v1:snapshot")), "{coupé");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("conflicts: banner and overlay; a product version that changes a protected field is refused and stays open", async () => {
  const product = { ref: "P-1", name: "Vis", unit: "pièce", kind: "product", trackStock: true, uuid: "p-1", _sync: { id: "s-p1", versions: { a: 1 }, updatedAt: "2026-01-01" } };
  const stored = storedCompany({
    products: [product],
    stockMovements: [{ id: "initial:p-1", kind: "initial", lines: [{ productId: "p-1", quantity: 5 }] }],
    syncConflicts: [
      { id: "k-1", kind: "products", status: "open", entityId: "s-p1", local: product, remote: { ...product, unit: "kg", name: "Vis inox", _sync: { id: "s-p1", versions: { b: 2 }, updatedAt: "2026-02-01" } } },
      { id: "k-2", kind: "docs", status: "open", local: { id: "FAC-1" }, remote: { id: "FAC-1" } },
      { id: "k-3", kind: "clients", status: "resolved", local: {}, remote: {} },
    ],
  });
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored } });
  try {
    const notice = await page.evaluate(() => {
      document.querySelector(".content").insertAdjacentHTML("afterbegin", renderConflictNotice());
      return document.querySelector(".conflict-notice").textContent.trim();
    });
    assert.equal(notice, "2 conflit(s) conservé(s). Vérifiez les versions avant de poursuivre.Examiner");
    await page.click('[data-action="review-conflicts"]');
    assert.deepEqual(await page.$$eval(".conflict-card h3", (nodes) => nodes.map((node) => node.textContent)), ["products · Vis", "docs · FAC-1"]);
    assert.match(await page.textContent(".conflict-card:nth-child(2) .conflict-actions"), /aucune version ne sera écrasée/);

    await page.click('[data-action="resolve-conflict"][data-side="remote"]');
    await page.waitForSelector(".toast-error");
    assert.ok((await toastTexts(page)).includes("Le type, l’unité et le suivi du produit sont protégés par des mouvements existants."));
    assert.deepEqual(await page.evaluate(() => [syncConflicts[0].status, products[0].unit, hostStore.calls.includes("save_snapshot")]), ["open", "pièce", false]);

    await page.click('[data-action="resolve-conflict"][data-side="local"]');
    await page.waitForFunction(() => hostStore.stored.syncConflicts[0].status === "resolved");
    const resolved = await page.evaluate(() => ({ choice: syncConflicts[0].choice, uuid: products[0].uuid, versions: products[0]._sync.versions }));
    assert.deepEqual(resolved, { choice: "local", uuid: "p-1", versions: { a: 1, b: 2, "dev-host": 1 } });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
