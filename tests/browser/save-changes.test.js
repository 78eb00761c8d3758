"use strict";
// A save that sends only what changed leaves the page exactly where the whole
// answer, installed whole, would leave it: after each change below, the page's
// state is compared with what installing the stored snapshot whole gives.
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startShellHarness } = require("./support/browser.js");
const { installHostStandIn } = require("./support/host-standin.js");

let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());

const STORED = {
  schemaVersion: 10, storageRevision: 4, savedAt: "2026-11-02T08:00:00+00:00", lang: "fr",
  company: { legalName: "Atlas SARL", currency: "TND" },
  clients: [{ uuid: "c-1", name: "Atlas", role: "Client", phone: "+216 22 123 456" }],
  products: [{ uuid: "p-1", name: "Câble", ref: "ART-000001", kind: "Produit", unit: "pièce", trackStock: true, price: 10 }],
  docs: [
    { uuid: "d-1", id: "FAC-WIN-0001", type: "invoice", status: "validated", saleId: "s-1", client: "Atlas", clientId: "c-1",
      date: "2026-10-01", dateIso: "2026-10-01", currency: "TND", total: 119, lines: [] },
  ],
  payments: [], stockMovements: [], withholdings: [], supplierInvoices: [], syncConflicts: [], settlementAudit: [],
};

// The state an install sets, each object's members in one order, so that two
// installs compare equal exactly when they hold the same JSON.
const INSTALLED_STATE = () => {
  const sorted = (value) => {
    if (Array.isArray(value)) return value.map(sorted);
    if (!value || typeof value !== "object") return value;
    return Object.fromEntries(Object.keys(value).sort().filter((key) => value[key] !== undefined).map((key) => [key, sorted(value[key])]));
  };
  const { costAccess, storageRevision, account, numberingOffline, numberingConnect, pendingValidations, company, toggles, fiscal,
    labels, numbering, lang, lastBackupAt, lastSavedAt } = state;
  return JSON.stringify(sorted({
    docs, clients, products, withholdings, stockMovements, syncConflicts, payments, settlementAudit, supplierInvoices, issuerImages,
    contactBaseline, costAccess, storageRevision, account, numberingOffline, numberingConnect, pendingValidations, company, toggles,
    fiscal, labels, numbering, lang, lastBackupAt, lastSavedAt,
  }));
};

// Runs one change as a transaction, then answers the page's state and the
// state after installing the stored snapshot whole.
function changeAndCompare(page, body) {
  return page.evaluate(async ([source, stateSource]) => {
    const installedState = new Function(`return (${stateSource})();`);
    await commerceTransaction(new Function(source));
    const changed = installedState();
    applySnapshot({ ...JSON.parse(JSON.stringify(hostStore.stored)), costAccess: hostStore.costAccess });
    return { changed, whole: installedState(), revision: state.storageRevision };
  }, [body, INSTALLED_STATE.toString()]);
}

const CHANGES = [
  ["a contact added without a role or metadata", 'clients.push({ name: "Béja Froid", phone: "+216 98 765 432" });'],
  ["a contact edited in place", 'setRecordMembers("clients", clients[0], { email: "contact@atlas.tn", name: "Atlas Tunisie" });'],
  ["a product with a reference another one has", 'products.push({ name: "Câble bis", ref: "art-000001", kind: "Produit", unit: "pièce", trackStock: true });'],
  ["a draft that takes its sale from nowhere", 'docs.push({ id: "BROUILLON-1", type: "quote", status: "draft", client: "Atlas", dateIso: "2026-11-03", lines: [] });'],
  ["a receipt that brings a payment into the journal", `docs.push({ uuid: "d-r1", id: "REC-WIN-0001", type: "receipt", status: "validated", saleId: "s-1", client: "Atlas", clientId: "c-1",
    date: "2026-11-04", dateIso: "2026-11-04", currency: "TND", total: 50, paymentAmount: 50, linkedDocumentId: "FAC-WIN-0001", lines: [] });`],
  ["a payment recorded", `payments.push({ id: "pay-1", uuid: "pay-1", kind: "payment", amount: 20, currency: "TND", clientId: "c-1", client: "Atlas",
    date: "2026-11-05", dateIso: "2026-11-05", method: "Espèces", allocations: [{ documentId: "FAC-WIN-0001", amount: 20 }] });`],
  ["a draft removed and the contacts reordered", 'docs.splice(docs.findIndex((doc) => doc.id === "BROUILLON-1"), 1); clients.reverse();'],
  ["the company's settings changed", 'state.company.legalName = "Atlas Tunisie SARL"; state.labels = { ...state.labels, quote: "Offre" };'],
];

test("each change installed from the answer to its changes equals the whole answer installed whole", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: STORED, changes: true } });
  try {
    let revision = STORED.storageRevision;
    for (const [name, body] of CHANGES) {
      const result = await changeAndCompare(page, body);
      assert.equal(result.revision, revision + 1, name);
      revision = result.revision;
      assert.equal(result.changed, result.whole, name);
    }
    const calls = await page.evaluate(() => hostStore.calls.filter((call) => call.startsWith("save_snapshot")));
    assert.ok(calls.filter((call) => call === "save_snapshot_changes").length >= CHANGES.length, calls.join(", "));
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// A validation refreshes what the documents derive (paid amounts, statuses,
// contact totals) as it installs the record, and the save sends that refresh:
// an advance that settles the new invoice shows in what is sent and installed.
test("a validated invoice settled by its advance is sent and installed paid, as the whole answer installs it", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: STORED, changes: true } });
  try {
    const result = await page.evaluate(async (stateSource) => {
      const installedState = new Function(`return (${stateSource})();`);
      beginDocument("invoice");
      state.draft = { ...state.draft, client: "Atlas", clientId: "c-1", date: "2026-11-06", dueDate: "2099-12-31",
        advances: [{ id: "adv-1", amount: 120, date: "2026-11-06", dateIso: "2026-11-06", method: "Espèces", reference: "" }] };
      state.lines = [{ product: "Pose", kind: "Service", lineKind: "free", qty: 1, price: 100, vat: 19, lineId: "l-1" }];
      renderShell();
      await validateDocument(false);
      const figures = (list) => list.filter((doc) => doc.type === "invoice").map((doc) => [doc.id, doc.total, doc.paid, doc.status]);
      const contact = (list) => list.filter((item) => item.uuid === "c-1").map((item) => [item.invoiced, item.received, item.due]);
      const shown = { docs: figures(docs), contacts: contact(clients) };
      const stored = { docs: figures(hostStore.stored.docs), contacts: contact(hostStore.stored.clients) };
      const changed = installedState();
      applySnapshot({ ...JSON.parse(JSON.stringify(hostStore.stored)), costAccess: hostStore.costAccess });
      return { shown, stored, changed, whole: installedState(), calls: hostStore.calls.filter((call) => call.startsWith("save_snapshot")),
        toast: document.querySelector("#toast-root").textContent };
    }, INSTALLED_STATE.toString());
    assert.match(result.toast, /Document validé/);
    assert.deepEqual(result.calls, ["save_snapshot_changes"]);
    assert.equal(result.shown.docs.length, 2);
    assert.deepEqual(result.shown.docs[0].slice(1), [120, 120, "paid"]);
    assert.deepEqual(result.shown.docs[1], ["FAC-WIN-0001", 119, 0, "pending"]);
    assert.deepEqual(result.shown.contacts, [[239, 120, 119]]);
    assert.deepEqual(result.stored, result.shown);
    assert.equal(result.changed, result.whole);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a refused save of changes leaves the page as before, and a host that lost track gets the whole snapshot", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: STORED, changes: true } });
  try {
    // A rollback, like any install of a snapshot the page made, dates the page from that snapshot.
    const withoutTime = (text) => ({ ...JSON.parse(text), lastSavedAt: null });
    await changeAndCompare(page, 'setRecordMembers("clients", clients[0], { email: "contact@atlas.tn" });');
    const before = withoutTime(await page.evaluate(`(${INSTALLED_STATE.toString()})()`));
    await page.evaluate(() => { hostStore.failNext.save_snapshot_changes = "Téléphone invalide pour Atlas."; });
    const refused = await page.evaluate(async () => {
      try {
        await commerceTransaction(() => {
          setRecordMembers("clients", clients[0], { email: "autre@atlas.tn" });
          setRecordMembers("docs", docs[0], { total: 1 });
          clients.push({ name: "Autre" });
        });
        return null;
      } catch (error) {
        return errorMessage(error);
      }
    });
    assert.equal(refused, "Téléphone invalide pour Atlas.");
    assert.deepEqual(withoutTime(await page.evaluate(`(${INSTALLED_STATE.toString()})()`)), before);

    // Another writer moved the file on: the base no longer matches and the whole snapshot goes.
    await page.evaluate(() => { hostStore.stored.savedAt = "2026-11-02T09:00:00+00:00"; });
    const saved = await changeAndCompare(page, 'clients.push({ name: "Sfax Pièces" });');
    assert.equal(saved.changed, saved.whole);
    assert.deepEqual(await page.evaluate(() => hostStore.calls.slice(-2)), ["save_snapshot_changes", "save_snapshot"]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// The table the page's and the host's tests run: the stand-in, holding each
// case's company, answers its message as the real host answered it, holds
// the file the host wrote, or refuses as the host refuses.
test("the stand-in answers, keeps and refuses each shared case as the host does", async () => {
  const table = require("../shared/snapshot-changes-cases.json");
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { changes: true } });
  try {
    for (const entry of table.cases) {
      const result = await page.evaluate(async ({ stored, message, answer }) => {
        hostStore.stored = stored;
        const { costAccess, ...rewrites } = answer ? answer.snapshot : {};
        hostStore.rewrites = rewrites;
        hostStore.now = () => answer && answer.savedAt;
        try {
          return { answer: await window.__ONDRIX__.invoke("save_snapshot_changes", { changes: message }), stored: hostStore.stored };
        } catch (error) {
          return { refusal: error, stored: hostStore.stored };
        }
      }, { stored: table.companies[entry.stored], message: entry.message, answer: entry.answer });
      if (entry.refusal) {
        assert.deepEqual(result, { refusal: entry.refusal, stored: table.companies[entry.stored] }, entry.name);
        continue;
      }
      const written = { ...(entry.written || entry.page), savedAt: entry.answer.savedAt, storageRevision: entry.answer.storageRevision };
      assert.deepEqual(result, { answer: entry.answer, stored: written }, entry.name);
    }
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
