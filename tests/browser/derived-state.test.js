"use strict";
// The derived state the page keeps per sale family and per contact against a
// refresh of everything: seeded random operations of the page, each through
// its own code, and after each one (and the redraw that follows it) every
// invoice's paid amount and status, every delivery note's progress, every
// contact's totals and the projection the screens read must be what a
// projection of all the records made from scratch gives.
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startShellHarness } = require("./support/browser.js");
const { installHostStandIn } = require("./support/host-standin.js");

let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());

const ATLAS = { client: "Atlas", clientId: "c-1", currency: "TND" };
const BEJA = { client: "Béja Froid", clientId: "c-2", currency: "TND" };
const invoice = (number, party, extra) => ({ uuid: `d-${number}`, id: `FAC-2026-000${number}`, type: "invoice", status: "validated",
  date: "2026-10-01", dateIso: "2026-10-01", total: 119 * number, lines: [], ...party, ...extra });
const STORED = {
  schemaVersion: 10, storageRevision: 4, savedAt: "2026-11-02T08:00:00+00:00", lang: "fr",
  company: { legalName: "Atlas SARL", currency: "TND" },
  clients: [{ uuid: "c-1", name: "Atlas", role: "Client" }, { uuid: "c-2", name: "Béja Froid", role: "Client + fournisseur" },
    { uuid: "c-3", name: "Nour", role: "Client" }],
  products: [],
  docs: [
    invoice(1, ATLAS, { saleId: "s-1", dueDate: "2026-11-20" }),
    invoice(2, ATLAS, { saleId: "s-2", dueDate: "2026-12-20", dateIso: "2026-10-02" }),
    invoice(3, BEJA, { saleId: "s-3", dueDate: "2026-11-10" }),
    { uuid: "d-4", id: "AV-2026-0001", type: "credit", status: "validated", saleId: "s-1", creditOf: "FAC-2026-0001", total: 19, dateIso: "2026-10-03", lines: [], ...ATLAS },
    { uuid: "d-5", id: "REC-2026-0001", type: "receipt", status: "validated", saleId: "s-2", linkedDocumentId: "FAC-2026-0002", total: 40,
      paymentAmount: 40, dateIso: "2026-10-04", lines: [], ...ATLAS },
  ],
  payments: [{ id: "op-1", uuid: "op-1", amount: 50, documentId: "FAC-2026-0003", documentUuid: "d-3", dateIso: "2026-10-05", method: "Espèces",
    origin: "advance", saleId: "s-3", ...BEJA }],
  stockMovements: [], withholdings: [], supplierInvoices: [], syncConflicts: [], settlementAudit: [],
};

// The host's restore over the snapshot stand-in: the restored file is written as the next revision.
function restoreStandIn() {
  const base = window.__ONDRIX__;
  const host = window.hostStore;
  const clone = (value) => JSON.parse(JSON.stringify(value));
  async function invoke(name, args = {}) {
    if (name !== "restore_snapshot") return base.invoke(name, args);
    host.calls.push(name);
    const { snapshot } = await host.asBridgeSends(args);
    if (snapshot.storageRevision !== host.stored.storageRevision) throw "La base a changé ; rechargez avant de restaurer";
    host.stored = { ...clone(snapshot), storageRevision: host.stored.storageRevision + 1 };
    delete host.stored.costAccess;
    return { ...clone(host.stored), costAccess: { allowed: true, configured: false } };
  }
  window.__ONDRIX__ = Object.freeze({ invoke, listen: base.listen });
}

// Each operation is run in the page with a number drawn from the seed.
const OPERATIONS = {
  payment: async (n) => {
    const open = docs.filter((doc) => doc.type === "invoice" && doc.status !== "draft" && doc.status !== "paid");
    // Some are dated before the payments already in the journal.
    const month = ["09", "10", "11"][n % 3];
    if (open.length) await addAdvance({ amount: 1 + (n % 7), dateIso: `2026-${month}-${String(1 + (n % 27)).padStart(2, "0")}`, method: "Espèces" }, open[n % open.length].id);
  },
  invoiceValidated: async (n) => {
    const [client, clientId] = n % 2 ? ["Atlas", "c-1"] : ["Béja Froid", "c-2"];
    beginDocument("invoice");
    state.draft = { ...state.draft, client, clientId, date: "2026-11-06", dueDate: `2026-11-${String(10 + (n % 15)).padStart(2, "0")}` };
    state.lines = [{ product: "Pose", kind: "Service", lineKind: "free", qty: 1 + (n % 3), price: 100, vat: 19, lineId: `l-${n}` }];
    renderShell();
    await validateDocument(false);
  },
  // A new document joins an existing sale: two families become one when their parties agree.
  saleJoined: async (n) => {
    const sales = docs.filter((doc) => doc.saleId && doc.type === "invoice");
    const joined = sales[n % sales.length];
    const added = { uuid: `d-join-${n}`, id: `FAC-2026-J${n}`, type: "invoice", status: "validated", saleId: joined.saleId, date: "2026-11-07",
      dateIso: "2026-11-07", dueDate: "2026-11-15", total: 60, lines: [], client: joined.client, clientId: joined.clientId, currency: "TND" };
    await commerceTransaction(() => replaceDocuments([added, ...docs], { added: [added] })).catch(() => {});
  },
  // A credit note of another client, so of another family, on an invoice.
  creditElsewhere: async (n) => {
    const invoices = docs.filter((doc) => doc.type === "invoice" && doc.status !== "draft");
    const target = invoices[n % invoices.length];
    const party = target.clientId === "c-1" ? { client: "Béja Froid", clientId: "c-2" } : { client: "Atlas", clientId: "c-1" };
    const credit = { uuid: `d-credit-${n}`, id: `AV-2026-X${n}`, type: "credit", status: "validated", saleId: `s-credit-${n}`, creditOf: target.id,
      total: 5 + (n % 30), date: "2026-11-08", dateIso: "2026-11-08", lines: [], ...party, currency: "TND" };
    await commerceTransaction(() => replaceDocuments([credit, ...docs], { added: [credit] })).catch(() => {});
  },
  // Renamed to a new name, to a name that comes back, or to another contact's name (which may be refused).
  contactRenamed: async (n) => {
    const contact = clients[n % clients.length];
    const name = ["Atlas", "Nour", "Béja Froid", `Client ${n % 4}`][n % 4];
    await saveContact({ name, role: contact.role }, { editId: contact.uuid }).catch(() => {});
  },
  contactAdded: async (n) => {
    await saveContact({ name: `Client ${n % 4}`, role: "Client" }).catch(() => {});
  },
  dayChanged: async (n) => {
    // Either side of the due dates, from October to December.
    const day = `2026-${["10", "11", "12"][n % 3]}-${String(1 + (Math.floor(n / 3) % 28)).padStart(2, "0")}`;
    globalThis.todayIso = () => day;
    renderShell();
  },
  currencyChanged: async () => {
    await inStoreTurn(() => {
      state.company.currency = state.company.currency === "EUR" ? "TND" : "EUR";
      return writeSnapshot();
    });
  },
  decimalsChanged: async () => {
    await inStoreTurn(() => {
      state.company.decimals = state.company.decimals === 2 ? 3 : 2;
      return writeSnapshot();
    });
  },
  // An earlier copy of the file restored, then the stored company read again.
  restored: async () => {
    await inStoreTurn(() => installBackup(JSON.parse(JSON.stringify(globalThis.earlierFile)), false));
  },
  reloaded: async () => {
    await loadLocalData();
  },
  refusedPayment: async (n) => {
    hostStore.failNext.save_snapshot_changes = "Écriture impossible.";
    const open = docs.filter((doc) => doc.type === "invoice" && doc.status !== "draft" && doc.status !== "paid");
    if (open.length) await addAdvance({ amount: 2, dateIso: "2026-11-09", method: "Virement" }, open[n % open.length].id).catch(() => {});
  },
};

test("after every one of seeded random operations, the kept derived state is what a refresh of everything gives", async () => {
  const init = `(${installHostStandIn})(${JSON.stringify({ stored: STORED, changes: true })}); (${restoreStandIn})();`;
  const { page, errors, close } = await harness.openShell({ init: { content: init } });
  try {
    const result = await page.evaluate(async (operations) => {
      const rules = OndrixSettlements;
      const work = { projections: 0, settled: 0, families: 0 };
      globalThis.OndrixSettlements = Object.freeze({ ...rules,
        project: (...args) => { work.projections += 1; return rules.project(...args); },
        reproject: (...args) => { const kept = rules.reproject(...args); work.settled += kept.settled.length; return kept; } });
      const flat = (projection) => JSON.stringify([[...projection.invoices], [...projection.deliveries], projection.journal.map((payment) => payment.id),
        [...projection.groups.values()].map((family) => [family.docs.map((doc) => doc.uuid), family.payments.map((payment) => payment.id)])]);
      // Written out as the rule reads, apart from the page's own functions.
      const statusOf = (doc, entry, today) => {
        if (entry && entry.balance === 0 && entry.total > 0) return "paid";
        if (doc.dueDate && String(doc.dueDate) < today) return "overdue";
        return entry && entry.paid > 0 ? "partial" : "pending";
      };
      const differences = () => {
        const whole = rules.project(docs, payments);
        const found = [];
        if (flat(settlementProjection()) !== flat(whole)) found.push("the projection");
        const today = todayIso();
        for (const doc of docs) {
          if (!rules.valid(doc)) continue;
          if (doc.type === "invoice") {
            const entry = whole.invoices.get(doc.id);
            const expected = [entry ? entry.paid : 0, statusOf(doc, entry, today)];
            if (doc.paid !== expected[0] || doc.status !== expected[1]) found.push(`${doc.id}: ${doc.paid} ${doc.status}, not ${expected.join(" ")}`);
          }
          if (doc.type === "receipt" && doc.status !== "paid") found.push(`${doc.id}: ${doc.status}`);
        }
        if (OndrixSales.deliveryProgress(docs).length) found.push("delivery progress");
        for (const contact of clients) {
          const figures = rules.summary(docs, payments, { clientId: contact.uuid || "", client: contact.name || "", currency: companyCurrency() });
          const kept = [contact.invoiced, contact.received, contact.due];
          const expected = [figures.invoiced, figures.received, figures.outstanding];
          if (kept.join() !== expected.join()) found.push(`${contact.uuid} ${contact.name}: ${kept.join()} not ${expected.join()}`);
        }
        work.families += whole.groups.size;
        return found;
      };
      const run = Object.fromEntries(Object.entries(operations).map(([name, source]) => [name, new Function(`return (${source});`)()]));
      const names = Object.keys(run).sort();
      let seed = 40;
      const draw = (count) => {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        return Math.floor((seed / 2147483648) * count);
      };
      globalThis.earlierFile = JSON.parse(JSON.stringify(hostStore.stored));
      const done = [];
      let found = differences();
      for (let step = 0; step < 60 && !found.length; step += 1) {
        const name = names[draw(names.length)];
        if (step % 10 === 5) globalThis.earlierFile = JSON.parse(JSON.stringify(hostStore.stored));
        await run[name](draw(1000));
        renderShell();
        done.push(name);
        found = differences();
      }
      return { found, done, faults: globalThis.ondrixChangeLogFaults || [], work, docs: docs.length, clients: clients.length };
    }, Object.fromEntries(Object.entries(OPERATIONS).map(([name, operation]) => [name, operation.toString()])));
    assert.deepEqual(result.found, [], result.done.join(", "));
    assert.deepEqual(result.faults, []);
    assert.deepEqual(new Set(result.done), new Set(Object.keys(OPERATIONS)), result.done.join(", "));
    assert.ok(result.docs > STORED.docs.length + 5 && result.clients > STORED.clients.length, JSON.stringify(result));
    // Each step refreshes two or three times (the change, its save, the answer's install and the
    // redraw): settling every family at every refresh would settle more than there are families.
    assert.ok(result.work.settled < result.work.families, JSON.stringify(result.work));
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// A document moved in its list, as a restore can leave it: the families
// follow the list's order, so a moved record counts as changed.
test("a document moved in its list is followed by the kept derived state", async () => {
  const init = `(${installHostStandIn})(${JSON.stringify({ stored: STORED, changes: true })});`;
  const { page, errors, close } = await harness.openShell({ init: { content: init } });
  try {
    const seen = await page.evaluate(async () => {
      const flat = (projection) => JSON.stringify([[...projection.invoices], [...projection.deliveries], projection.journal.map((payment) => payment.id),
        [...projection.groups.values()].map((family) => [family.docs.map((doc) => doc.uuid), family.payments.map((payment) => payment.id)])]);
      renderShell();
      const before = flat(settlementProjection());
      await inStoreTurn(() => replaceDocuments([...docs.slice(1), docs[0]], { added: [] }));
      renderShell();
      const after = flat(settlementProjection());
      return { moved: after !== before, same: after === flat(OndrixSettlements.project(docs, payments)), faults: globalThis.ondrixChangeLogFaults || [] };
    });
    assert.deepEqual(seen, { moved: true, same: true, faults: [] });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
