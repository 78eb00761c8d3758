"use strict";
// The change log against the deep comparison it stands for: seeded random
// operations of the page, each through its own code, and at every save the
// message the log builds must be the one a comparison of every record with
// its stored twin builds, and the contact check of the records it names must
// give the verdict of the check of every record.
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startShellHarness } = require("./support/browser.js");
const { installHostStandIn } = require("./support/host-standin.js");

let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());

const PARTY = { client: "Atlas", clientId: "c-1", currency: "TND" };
const STORED = {
  schemaVersion: 10, storageRevision: 4, savedAt: "2026-11-02T08:00:00+00:00", lang: "fr",
  company: { legalName: "Atlas SARL", currency: "TND" },
  clients: [{ uuid: "c-1", name: "Atlas", role: "Client", phone: "+216 22 123 456" },
    { uuid: "c-2", name: "Béja Froid", role: "Client + fournisseur" }],
  products: [{ uuid: "p-1", name: "Câble", ref: "ART-000001", kind: "Produit", unit: "pièce", trackStock: true, price: 10 }],
  docs: [
    { uuid: "d-1", id: "FAC-WIN-0001", type: "invoice", status: "validated", saleId: "s-1", date: "2026-10-01", dateIso: "2026-10-01",
      dueDate: "2026-11-20", total: 119, lines: [], ...PARTY },
    { uuid: "d-2", id: "FAC-WIN-0002", type: "invoice", status: "validated", saleId: "s-2", date: "2026-10-02", dateIso: "2026-10-02",
      dueDate: "2026-12-20", total: 300, lines: [], ...PARTY },
    { uuid: "d-3", id: "DEV-BROUILLON-1", type: "quote", status: "draft", date: "2026-10-03", dateIso: "2026-10-03", total: 50, lines: [], ...PARTY },
  ],
  payments: [], stockMovements: [], withholdings: [], supplierInvoices: [], syncConflicts: [], settlementAudit: [],
};

// Each operation is run in the page with a number drawn from the seed.
const OPERATIONS = {
  payment: async (n) => {
    const open = docs.filter((doc) => doc.type === "invoice" && doc.status !== "draft" && doc.status !== "paid");
    if (open.length) await addAdvance({ amount: 1 + (n % 5), dateIso: `2026-11-${String(3 + (n % 20)).padStart(2, "0")}`, method: "Espèces" }, open[n % open.length].id);
  },
  contactEdited: async (n) => {
    const contact = clients[n % clients.length];
    await saveContact({ name: contact.name, role: contact.role, email: `contact${n}@atlas.tn` }, { editId: contact.uuid });
  },
  contactAdded: async (n) => {
    await saveContact({ name: `Client ${n}`, role: "Client" });
  },
  invoiceValidated: async (n) => {
    beginDocument("invoice");
    state.draft = { ...state.draft, client: "Atlas", clientId: "c-1", date: "2026-11-06", dueDate: "2026-11-25" };
    state.lines = [{ product: "Pose", kind: "Service", lineKind: "free", qty: 1 + (n % 3), price: 100, vat: 19, lineId: `l-${n}` }];
    renderShell();
    await validateDocument(false);
  },
  // The render refreshes what the documents derive, outside any store turn.
  dayChanged: async (n) => {
    const day = `2026-${n % 2 ? "12" : "11"}-${String(1 + (n % 28)).padStart(2, "0")}`;
    globalThis.todayIso = () => day;
    renderShell();
    await persistData();
  },
  language: async () => {
    await persistLanguage((previous) => (previous === "fr" ? "ar" : "fr"));
  },
  // A quiet save that fails keeps its change for the next save to send.
  quietFailure: async (n) => {
    hostStore.failNext.save_snapshot_changes = "Écriture impossible.";
    await inStoreTurn(() => { setRecordMembers("clients", clients[n % clients.length], { notes: `note ${n}` }); return writeSnapshot(); });
  },
  // A phone the contact check refuses, put right by the next save.
  invalidPhone: async (n) => {
    const contact = clients[n % clients.length];
    const phone = contact.phone;
    await inStoreTurn(() => { setRecordMembers("clients", contact, { phone: "12" }); return writeSnapshot(); });
    await inStoreTurn(() => { setRecordMembers("clients", contact, { phone }); return writeSnapshot(); });
  },
  // A draft taken out, and the next time that very object put back: the
  // stored version no longer holds it then, so it must go as a new record.
  draftOutOrBack: async () => {
    const draft = docs.find((doc) => doc.status === "draft");
    if (draft) globalThis.removedDraft = draft;
    const next = draft ? docs.filter((doc) => doc !== draft) : [...docs, globalThis.removedDraft];
    await inStoreTurn(() => { replaceDocuments(next, draft ? { added: [], removed: [draft] } : { added: [globalThis.removedDraft] }); return writeSnapshot(); });
  },
  refusedChange: async (n) => {
    hostStore.failNext.save_snapshot_changes = "Écriture impossible.";
    await saveContact({ name: `Refusé ${n}`, role: "Client" }).catch(() => {});
  },
};

// At every save of changes, the held map updated for what the save changed
// must be the map a fresh hold of the page's lists would make.
test("at every save of seeded random operations, the message from the change log is the one the deep comparison builds", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: STORED, changes: true } });
  try {
    const result = await page.evaluate(async (operations) => {
      const rules = OndrixSnapshotChanges;
      const differing = [];
      let compared = 0;
      globalThis.OndrixSnapshotChanges = Object.freeze({ ...rules, changes: (next, stored, savedAt, mayDiffer) => {
        const fromLog = rules.changes(next, stored, savedAt, mayDiffer);
        const deep = rules.changes(next, stored, savedAt);
        compared += 1;
        if (JSON.stringify(fromLog) !== JSON.stringify(deep)) differing.push({ fromLog, deep });
        return fromLog;
      } });
      const contactRules = OndrixContacts;
      const verdict = (check) => {
        try {
          check();
          return "accepted";
        } catch (error) {
          return error.message;
        }
      };
      const verdicts = [];
      const checked = Object.freeze({ ...contactRules, assertSnapshot: (next, baseline, language) => {
        const read = verdict(() => contactRules.assertSnapshot(next, baseline, language));
        const whole = verdict(() => contactRules.assertSnapshot({ ...next, clients, docs }, baseline, language));
        verdicts.push(read);
        if (read !== whole) differing.push({ read, whole });
        if (read !== "accepted") throw new Error(read);
      } });
      globalThis.contactRules = () => checked;
      const install = installChanges;
      let held = 0;
      globalThis.installChanges = (...args) => {
        install(...args);
        const fresh = OndrixChangeLog.create();
        OndrixChangeLog.hold(fresh, pageCollections());
        held += 1;
        for (const key of Object.keys(storedVersion.collections)) {
          const kept = changeLog.held.get(key) || new Map();
          const whole = fresh.held.get(key);
          const apart = [...new Set([...kept.keys(), ...whole.keys()])].filter((uuid) => kept.get(uuid) !== whole.get(uuid));
          if (apart.length) differing.push({ held: key, apart });
        }
      };
      const run = Object.fromEntries(Object.entries(operations).map(([name, source]) => [name, new Function(`return (${source});`)()]));
      const names = Object.keys(run).sort();
      let seed = 51;
      const draw = (count) => {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        return Math.floor((seed / 2147483648) * count);
      };
      const done = [];
      for (let step = 0; step < 40; step += 1) {
        const name = names[draw(names.length)];
        await run[name](draw(1000));
        done.push(name);
        if (differing.length) break;
      }
      await persistData();
      const page = JSON.parse(JSON.stringify(snapshotData({ refresh: false })));
      const file = hostStore.stored;
      const records = (snapshot) => ["docs", "clients", "payments"].map((key) => JSON.stringify(snapshot[key]));
      return { differing, compared, held, done, refusedPhones: verdicts.filter((text) => text !== "accepted").length, sameAsFile: JSON.stringify(records(page)) === JSON.stringify(records(file)),
        changeSaves: hostStore.calls.filter((call) => call === "save_snapshot_changes").length };
    }, Object.fromEntries(Object.entries(OPERATIONS).map(([name, operation]) => [name, operation.toString()])));
    assert.deepEqual(result.differing, [], result.done.join(", "));
    assert.ok(result.compared >= 30 && result.changeSaves >= 30 && result.held >= 25, JSON.stringify(result));
    assert.ok(new Set(result.done).size === Object.keys(OPERATIONS).length, result.done.join(", "));
    assert.ok(result.sameAsFile);
    assert.ok(result.refusedPhones > 0, JSON.stringify(result));
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a save inside a running turn is a commit point: the turn's undo puts the page back as that save wrote it", async () => {
  for (const changes of [true, false]) {
    const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: STORED, changes } });
    try {
      const result = await page.evaluate(async () => {
        await inStoreTurn(async (turn) => {
          const undo = undoPoint();
          setRecordMembers("clients", clients[0], { notes: "written" });
          await turn.save({ strict: true });
          setRecordMembers("clients", clients[0], { notes: "not written" });
          clients.unshift({ uuid: "c-3", name: "Sfax Pièces", role: "Client" });
          undo();
        });
        await persistData();
        return { page: clients.map((contact) => [contact.uuid, contact.notes]), file: hostStore.stored.clients.map((contact) => [contact.uuid, contact.notes]) };
      });
      assert.deepEqual(result.page, [["c-1", "written"], ["c-2", undefined]], `changes: ${changes}`);
      assert.deepEqual(result.file, result.page);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  }
});

// Each a change through the page's own code whose save the host refuses,
// and the records its undo may leave as objects other than the page's own:
// those it named, and no other.
const REFUSED_CHANGES = [
  ["a payment", `await addAdvance({ amount: 5, dateIso: "2026-11-10", method: "Espèces" }, "FAC-WIN-0001")`],
  ["a contact edited", `await saveContact({ name: "Atlas", role: "Client", email: "compta@atlas.tn" }, { editId: "c-1" })`],
  ["a contact added", `await saveContact({ name: "Gafsa Bois", role: "Client" })`],
  ["an invoice validated", `beginDocument("invoice");
    state.draft = { ...state.draft, client: "Atlas", clientId: "c-1", date: "2026-11-06", dueDate: "2026-11-25" };
    state.lines = [{ product: "Pose", kind: "Service", lineKind: "free", qty: 2, price: 100, vat: 19, lineId: "l-1" }];
    renderShell();
    await validateDocument(false)`],
  ["a record written in place, then the company", `await commerceTransaction(() => {
      setRecordMembers("docs", docs[0], { notes: "relancé" });
      state.company.legalName = "Atlas SA";
      state.lang = "ar";
    })`],
];

test("a refused change is undone to the page as it stood, and only the records it named come back as new objects", async () => {
  for (const [name, change] of REFUSED_CHANGES) {
    const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: STORED, changes: true } });
    try {
      const result = await page.evaluate(`(async () => {
        await persistData();
        const lists = () => ({ docs, clients, payments, products });
        // What a save would send, less the moment it would be sent at.
        const page = () => JSON.stringify([{ ...snapshotData({ refresh: false }), lastSavedAt: null }, state.company, state.lang]);
        const own = Object.fromEntries(Object.entries(lists()).map(([key, list]) => [key, new Set(list)]));
        const before = page();
        const saves = hostStore.calls.length;
        hostStore.failNext.save_snapshot_changes = "Écriture impossible.";
        hostStore.failNext.save_snapshot = "Écriture impossible.";
        try { ${change}; } catch {}
        renderShell();
        const after = page();
        const replaced = Object.entries(lists()).flatMap(([key, list]) => list.filter((record) => !own[key].has(record)).map((record) => key + " " + record.uuid));
        return { same: after === before, replaced, tried: hostStore.calls.slice(saves) };
      })()`);
      assert.ok(result.tried.some((call) => call.startsWith("save_snapshot")), `${name}: ${result.tried}`);
      assert.ok(result.same, name);
      assert.ok(result.replaced.length <= 2, `${name}: ${result.replaced}`);
      assert.deepEqual(errors, [], name);
    } finally {
      await close();
    }
  }
});

// Stored files each needing one of the install's normalisations, made from a
// file that needs none: the first save after loading one compares and sends
// exactly the records normalised, and its message is the one the comparison
// of every record builds.
// Each case: [name, [list, place, member, value (none: the member left out)], what the save
// compares, sends and places (a payment by its place in the journal), by list]. The list
// reversed when no place is given.
const NORMALISED = [
  ["a file that needs none", null, {}],
  ["a contact without a role", ["clients", 1, "role"], { clients: [["c-2"], ["c-2"], []] }],
  ["a contact without its company", ["clients", 0, "company_id"], { clients: [["c-1"], ["c-1"], []] }],
  ["a member the page does not take in", ["clients", 0, "constructor", "Atlas"], { clients: [["c-1"], ["c-1"], []] }],
  ["a product without a barcode", ["products", 0, "barcode"], { products: [["p-1"], ["p-1"], []] }],
  ["a product without a reference", ["products", 0, "ref", ""], { products: [["p-1"], ["p-1"], []] }],
  ["a product without its economics", ["products", 0, "economics"], { products: [["p-1"], ["p-1"], []] }],
  ["a document without its stock flag", ["docs", 1, "stockLegacy"], { docs: [["d-2"], ["d-2"], []] }],
  ["an invoice whose paid amount is out of date", ["docs", 0, "paid", 99], { docs: [["d-1"], ["d-1"], []] }],
  ["payments out of the journal's order", ["payments"], { payments: [[], [], [0]] }],
];

test("the first save after loading a file sends exactly what the install normalised, and compares nothing else", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: STORED, changes: true } });
  try {
    const results = await page.evaluate(async (cases) => {
      const rules = OndrixSnapshotChanges;
      let save = null;
      globalThis.OndrixSnapshotChanges = Object.freeze({ ...rules, changes: (next, stored, savedAt, mayDiffer) => {
        const compared = {};
        const fromLog = rules.changes(next, stored, savedAt, (key, record) => {
          const differs = mayDiffer(key, record);
          if (differs) compared[key] = [...(compared[key] || []), record.uuid];
          return differs;
        });
        save = { fromLog, compared, deep: JSON.stringify(rules.changes(next, stored, savedAt)) };
        return fromLog;
      } });
      await addAdvance({ amount: 10, dateIso: "2026-10-05", method: "Espèces" }, "FAC-WIN-0001");
      await addAdvance({ amount: 20, dateIso: "2026-10-09", method: "Espèces" }, "FAC-WIN-0001");
      await persistData();
      const clean = JSON.stringify(hostStore.stored);
      const results = [];
      for (const [name, change] of cases) {
        const file = JSON.parse(clean);
        const [list, place, member, value] = change || [];
        if (change && place === undefined) file[list].reverse();
        else if (change && value === undefined) delete file[list][place][member];
        else if (change) file[list][place][member] = value;
        hostStore.stored = file;
        await readStoredCompany();
        save = null;
        await persistData();
        const { fromLog, compared, deep } = save;
        const sent = Object.fromEntries(Object.entries(fromLog.collections).map(([key, change]) => [key, [compared[key] || [],
          change.records.map((record) => record.uuid), change.placed.map(([uuid]) => (key === "payments" ? payments.findIndex((payment) => payment.uuid === uuid) : uuid))]]));
        for (const key of Object.keys(compared)) if (!sent[key]) sent[key] = [compared[key], [], []];
        results.push({ name, sent, deep: JSON.stringify(fromLog) === deep, file: JSON.stringify(hostStore.stored.clients) });
      }
      return results;
    }, NORMALISED);
    for (const [index, [name, , sent]] of NORMALISED.entries()) {
      assert.deepEqual(results[index].sent, sent, name);
      assert.ok(results[index].deep, name);
    }
    assert.ok(!results[3].file.includes("constructor"));
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// The test build's check is what proves the log trustworthy: a save sends
// only what the log names, so a write to a record in place that it does not
// name, in any form, never reaches the file; the check finds it at the save
// and keeps it where the real window's tests read it.
const UNNAMED_WRITES = [
  ["a member set", 'clients[0].address = "Zone industrielle, Gabès";', "clients c-1"],
  ["a line pushed into a record's list", 'docs[1].lines.push({ product: "Pose", qty: 1, price: 10 });', "docs d-2"],
  ["members assigned at once", "Object.assign(products[0], { price: 12, unit: \"m\" });", "products p-1"],
  ["a member of a nested object", 'clients[1].address = "Béja"; clients[1].bank = { rib: "1" }; clients[1].bank.rib = "2";', "clients c-2"],
];

test("a record written in place without naming it is reported at the save, whichever way it was written", async () => {
  for (const [name, write, named] of UNNAMED_WRITES) {
    const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: STORED, changes: true } });
    try {
      // Saved once first, so that no record is pending from the install's normalisations.
      const { faults, file, before } = await page.evaluate(`(async () => {
        await persistData();
        const before = JSON.stringify(hostStore.stored);
        await commerceTransaction(() => { ${write} }).catch(() => {});
        return { faults: globalThis.ondrixChangeLogFaults || [], file: JSON.stringify(hostStore.stored), before };
      })()`);
      assert.deepEqual(faults, [`Records changed outside the change log: ${named}`], name);
      assert.deepEqual(errors, faults, name);
      const records = (text) => JSON.parse(text)[named.split(" ")[0]];
      assert.deepEqual(records(file), records(before), name);
    } finally {
      await close();
    }
  }
});
