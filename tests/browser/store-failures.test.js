"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { startShellHarness, toastTexts, clearStartToasts } = require("./support/browser.js");
const { installHostStandIn } = require("./support/host-standin.js");

const OUTPUT = path.join(__dirname, "..", "..", "test-output");
const INVALID = "Ce fichier n’est pas une sauvegarde Ondrix valide.";
const REVISION_CHANGED = "La base a changé pendant l’enregistrement. Rechargez les données avant de réessayer.";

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

async function reload(page) {
  await page.reload();
  await page.waitForSelector("#app .sidebar", { state: "attached" });
}

// An IndexedDB whose every open fails, as in a private window or with a broken profile.
function failingIndexedDb() {
  Object.defineProperty(window, "indexedDB", {
    value: {
      open() {
        const request = {};
        setTimeout(() => {
          request.error = new DOMException("Ouverture refusée", "UnknownError");
          if (request.onerror) request.onerror();
        }, 0);
        return request;
      },
    },
  });
}

test("browser: IndexedDB failing to open on a first start, the page saves to local storage and a reload brings the company back", async () => {
  const { page, errors, close } = await harness.openShell({ init: failingIndexedDb });
  try {
    assert.equal(await page.evaluate(() => state.storageBlocked), false);
    assert.deepEqual(await transaction(page, 'clients.push({ name: "Première" });'), {});
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem("ondrix-facture-v1:snapshot"))).clients[0].name, "Première");
    await reload(page);
    assert.deepEqual(await page.evaluate(() => [state.storageBlocked, clients.map((c) => c.name)]), [false, ["Première"]]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("browser: an unreadable fallback key gives way to a good IndexedDB copy", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    assert.deepEqual(await transaction(page, 'clients.push({ name: "Gardée" });'), {});
    await page.evaluate(() => localStorage.setItem("ondrix-facture-v1:snapshot", "{coupé"));
    await reload(page);
    assert.deepEqual(await page.evaluate(() => [state.storageBlocked, clients.map((c) => c.name)]), [false, ["Gardée"]]);
    assert.deepEqual(await transaction(page, 'clients.push({ name: "Ensuite" });'), {});
    await reload(page);
    assert.deepEqual(await page.evaluate(() => clients.map((c) => c.name)), ["Gardée", "Ensuite"]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a snapshot with a record that is not an object is refused and the page stays exactly as it was", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: storedCompany() } });
  try {
    const pageState = () => JSON.stringify({ docs, clients, products, payments, supplierInvoices, settlementAudit, stockMovements, state });
    const before = await page.evaluate(pageState);
    const outcomes = await page.evaluate(() => {
      const broken = (extra) => ({
        schemaVersion: 10, storageRevision: 9, lang: "ar", docs: [{ id: "D-1" }], products: [], company: { legalName: "Autre" },
        payments: [{ id: "p-1" }], supplierInvoices: [{ id: "s-1" }], clients: [{ name: "Autre" }], ...extra,
      });
      return [broken({ clients: [null, { name: "Autre" }] }), broken({ products: [{ ref: "P" }, 4] }), broken({ clients: [["x"]] })]
        .map((snapshot) => {
          try {
            applySnapshot(snapshot);
            return "installed";
          } catch (error) {
            return error.message;
          }
        });
    });
    assert.deepEqual(outcomes, [INVALID, INVALID, INVALID]);
    assert.equal(await page.evaluate(pageState), before);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("desktop: a revision refusal during a quiet save keeps the change in memory and no toast says what did not happen", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: storedCompany() } });
  try {
    // The backup reminder of a fresh start comes shortly after boot; it is cleared once it is there.
    await clearStartToasts(page);
    await page.evaluate(() => {
      hostStore.stored = { ...hostStore.stored, storageRevision: 7, clients: [{ name: "Écrit ailleurs", uuid: "c-9" }] };
    });
    const loads = await page.evaluate(() => hostStore.calls.filter((name) => name === "load_snapshot").length);
    await page.evaluate(async () => {
      clients.push({ name: "Pas encore enregistré" });
      await persistData();
    });
    assert.deepEqual(await page.evaluate(() => [state.storageRevision, clients.map((c) => c.name)]), [3, ["Atlas", "Pas encore enregistré"]]);

    await page.click('[data-action="toggle-lang"]');
    await page.waitForSelector("#toast-root .toast");
    assert.deepEqual(await page.evaluate(() => [state.lang, document.documentElement.dir, clients.map((c) => c.name)]),
      ["ar", "rtl", ["Atlas", "Pas encore enregistré"]]);
    assert.deepEqual(await toastTexts(page), ["تم تغيير اللغة إلى العربية"]);
    assert.equal(await page.evaluate(() => hostStore.calls.filter((name) => name === "load_snapshot").length), loads);

    // A transaction still reloads what is stored and tells why.
    assert.deepEqual(await transaction(page, 'clients.push({ name: "Refusé" });'), { error: REVISION_CHANGED });
    assert.deepEqual(await page.evaluate(() => [state.storageRevision, clients.map((c) => c.name)]), [7, ["Écrit ailleurs"]]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a read-only data folder: the company shows, a notice says so, every change and the restore are refused in its words, in French and Arabic", async () => {
  const READ_ONLY = "Dossier de données en lecture seule : aucune modification ne peut être enregistrée.";
  const READ_ONLY_AR = "مجلد البيانات للقراءة فقط: لا يمكن حفظ أي تعديل.";
  // A schema-9 company would be written back at once in a writable folder.
  const { page, errors, close } = await harness.openShell({
    init: installHostStandIn,
    initArg: { stored: storedCompany({ schemaVersion: 9 }), answers: { local_folder_status: { readOnly: true } } },
  });
  try {
    await clearStartToasts(page);
    assert.deepEqual(await page.evaluate(() => [state.storageReadOnly, state.storageBlocked, clients.map((c) => c.name),
      hostStore.calls.filter((call) => call.startsWith("save")),
      document.querySelector(".read-only-notice").textContent.trim(), document.querySelector(".topbar .status-pill").textContent.trim()]),
    [true, false, ["Atlas"], [], READ_ONLY, "Lecture seule"]);
    await page.screenshot({ path: path.join(OUTPUT, "read-only-folder-fr.png") });
    assert.deepEqual(await transaction(page, 'clients.push({ name: "Refusé" });'), { error: READ_ONLY });
    assert.deepEqual(await page.evaluate(() => clients.map((c) => c.name)), ["Atlas"]);

    await page.evaluate(() => navigate("clients"));
    await page.click('[data-action="add-client"]');
    assert.deepEqual(await toastTexts(page), [READ_ONLY]);
    await page.evaluate(() => navigate("backup"));
    assert.equal(await page.locator('[data-action="restore-backup"], [data-action="recover-backup"]').count(), 0);

    await page.click('[data-action="toggle-lang"]');
    assert.equal(await page.evaluate(() => document.querySelector(".read-only-notice").textContent.trim()), READ_ONLY_AR);
    await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
    await page.screenshot({ path: path.join(OUTPUT, "read-only-folder-ar.png") });
    assert.deepEqual(await transaction(page, 'clients.push({ name: "Refusé" });'), { error: READ_ONLY_AR });
    assert.deepEqual(await page.evaluate(() => hostStore.calls.filter((call) => call.startsWith("save"))), []);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
