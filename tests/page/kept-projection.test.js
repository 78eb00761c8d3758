"use strict";
// A projection brought up to date family by family against one made from
// scratch, over seeded random sales changed a few records at a time: links
// that cross currencies and clients, added, changed and taken away, ids
// shared between documents and renamed onto another's, documents made from
// others at the front of the list, credit notes on another sale, parties
// changed under a family, receipts added and removed, payments that name
// documents by id only, dated before the others or alike, renamed and moved,
// and more documents at once than are brought up to date one by one.
const test = require("node:test");
const assert = require("node:assert/strict");
const { seededRandom } = require("../agreement/pattern-sampler.js");

require("../../dist/settlements.js");
const S = globalThis.OndrixSettlements;

const TYPES = ["quote", "order", "delivery", "invoice", "invoice", "credit", "receipt"];
const STATUSES = ["validated", "pending", "draft", "cancelled", "paid"];

function company(random) {
  const pick = (list) => list[Math.floor(random() * list.length)];
  let made = 0;
  const ids = () => Array.from({ length: made }, (_, index) => `D${index}`);
  const docValues = {
    type: () => pick(TYPES),
    status: () => pick(STATUSES),
    id: () => `D${Math.floor(random() * (made + 2))}`,
    uuid: () => `u${Math.floor(random() * (made + 2))}`,
    saleId: () => pick(["S1", "S2", "S3", "S4", "S5", "S6", ""]),
    clientId: () => pick(["c1", "c2", "c3", "c4", ""]),
    client: () => pick(["Atlas", "Nour", "Sami", ""]),
    currency: () => pick(["TND", "TND", "EUR"]),
    total: () => pick([0, 30, 100, 119.5, 250]),
    dateIso: () => `2026-0${1 + Math.floor(random() * 3)}-1${Math.floor(random() * 3)}`,
    sourceDocumentId: () => (random() < 0.5 ? "" : pick(ids().concat("u1"))),
    linkedDocumentId: () => (random() < 0.7 ? "" : pick(ids())),
    creditOf: () => (random() < 0.5 ? "" : pick(ids().concat("u2"))),
    paymentAmount: () => pick([undefined, 20, 45]),
  };
  function newDoc() {
    const doc = { id: `D${made}`, uuid: `u${made}` };
    made += 1;
    for (const [key, value] of Object.entries(docValues)) if (key !== "id" && key !== "uuid") doc[key] = value();
    return doc;
  }
  let paid = 0;
  // Few dates and creation times, so many entries sort on the next key; a
  // shared uuid now and then makes two entries of equal keys.
  function newPayment() {
    paid += 1;
    const target = random() < 0.8 ? `D${Math.floor(random() * (made + 1))}` : "";
    return { id: `p${paid}`, uuid: random() < 0.05 ? "shared" : `p${paid}`, amount: pick([10, 25, 60.005, 200]), documentId: target,
      documentUuid: random() < 0.5 && target ? `u${target.slice(1)}` : "", saleId: pick(["S1", "S2", ""]),
      clientId: pick(["c1", "c2", "c3", ""]), client: pick(["Atlas", "Nour", "Sami"]), currency: pick(["TND", "TND", "EUR"]),
      dateIso: docValues.dateIso(), createdAt: pick(["", "2026-01-01T08:00", "2026-01-01T09:00"]),
      ...(random() < 0.2 ? { withheldAmount: 5 } : {}) };
  }
  function newReceipt(payments) {
    const receipt = newDoc();
    Object.assign(receipt, { type: "receipt", status: "validated", paymentAmount: pick([undefined, 20, 45]) });
    if (random() < 0.5) receipt.paymentId = pick([pick(payments).id, "r1", "r2"]);
    return receipt;
  }
  return { pick, docValues, newDoc, newPayment, newReceipt };
}

function flat(projection) {
  return JSON.stringify([[...projection.invoices], [...projection.deliveries], projection.journal.map((payment) => payment.id),
    [...projection.groups.values()].map((family) => [family.docs.map((doc) => doc.uuid), family.payments.map((payment) => payment.id)])]);
}

// Every member a later change is worked from: the journal (its entries, in
// order), the links' answers, the families and their order, the credit
// notes' sums and the journal's index.
function members(projection, docs, payments) {
  const { links, index } = projection;
  const byId = (entries) => [...entries].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  // A family is named by its first document: by that document's place.
  const family = (key) => (typeof key === "string" ? key : `head ${docs.indexOf(key)}`);
  return JSON.stringify({
    figures: flat(projection),
    journal: projection.journal.map((entry) => (payments.includes(entry) ? payments.indexOf(entry) : entry)),
    keys: docs.map((doc) => family(links.key(doc))),
    paymentKeys: payments.map((payment) => family(links.paymentKey(payment))),
    paymentDocuments: payments.map((payment) => docs.indexOf(links.paymentDocument(payment))),
    byId: byId(links.byId).map(([id, doc]) => [id, docs.indexOf(doc)]),
    families: [...projection.groups.keys()].map(family),
    credits: docs.map((doc) => projection.creditsOf(doc)),
    placed: byId(index.placed).map(([id, placement]) => [id, projection.journal.indexOf(placement.entry), placement.keys, family(placement.family)]),
    counts: byId(index.counts),
    receipts: byId(index.receipts).map(([id, list]) => [id, list.map((doc) => docs.indexOf(doc))]),
    receiptIds: [index.receiptIds.size, docs.map((doc) => index.receiptIds.get(doc))],
    graph: keptGraph(links.kept, docs),
  });
}

// The entries naming each document identifier and each sale, as kept once
// asked for, against those the journal's entries name.
function namedEntries(projection) {
  const { journal, index } = projection;
  const flatten = (map) => [...map].map(([name, entries]) => [name, entries.map((entry) => journal.indexOf(entry)).sort((a, b) => a - b)])
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  const byDocument = new Map();
  const bySale = new Map();
  const add = (map, key, entry) => map.set(key, [...(map.get(key) || []), entry]);
  for (const entry of journal) {
    for (const name of new Set([entry.documentId, entry.documentUuid])) if (name) add(byDocument, name, entry);
    if (entry.saleId) add(bySale, `${entry.saleId}\u0000${entry.currency || "TND"}`, entry);
  }
  return JSON.stringify([flatten(index.byDocument), flatten(index.bySale)]) === JSON.stringify([flatten(byDocument), flatten(bySale)]);
}

// What the links keep to be brought up to date: every document's place in
// list order, its family's head, what it read, who holds and who names each
// identifier, the credit notes and each sale's documents, in list order.
function keptGraph(kept, docs) {
  const at = (doc) => docs.indexOf(doc);
  const sets = (map) => [...map].map(([name, set]) => [name, [...set].map(at).sort((a, b) => a - b)]).sort(([a], [b]) => (a < b ? -1 : 1));
  return {
    inOrder: docs.every((doc, place) => place === 0 || kept.order.get(docs[place - 1]) < kept.order.get(doc)) && kept.order.size === docs.length,
    head: docs.map((doc) => at(kept.head.get(doc))),
    reads: docs.map((doc) => kept.reads.get(doc)),
    shared: sets(kept.shared),
    namedBy: sets(kept.namedBy),
    creditNamers: sets(kept.creditNamers),
    credits: [...kept.credits].map(([name, notes]) => [name, notes.map(at)]).sort(([a], [b]) => (a < b ? -1 : 1)),
    sales: [...kept.sales].map(([sale, { docs: members }]) => [sale, members.map(at)]).sort(([a], [b]) => (a < b ? -1 : 1)),
  };
}

test("a projection kept across changes equals the projection of the changed records, and settles only the families a change reaches", () => {
  let settledFamilies = 0;
  let families = 0;
  let steps = 0;
  let keptJournals = 0;
  let docSteps = 0;
  let keptLinks = 0;
  for (const seed of [3, 17, 51, 88, 120, 1140, 7001]) {
    const random = seededRandom(seed);
    const { pick, docValues, newDoc, newPayment, newReceipt } = company(random);
    let docs = Array.from({ length: 30 }, newDoc);
    let payments = Array.from({ length: 30 }, newPayment);
    let projection = S.project(docs, payments);
    for (let step = 0; step < 200; step += 1) {
      const touched = { docs: new Set(), payments: new Set(), names: new Set(), paymentIds: new Set() };
      const name = (doc) => {
        touched.docs.add(doc);
        for (const value of [doc.id, doc.uuid, doc.creditOf]) if (value) touched.names.add(value);
      };
      const namePayment = (payment) => {
        touched.payments.add(payment);
        touched.paymentIds.add(payment.id);
      };
      const operation = pick(["edit", "edit", "added", "removed", "receipt added", "receipt removed",
        "paid", "paid", "paid first", "unpaid", "payment edited", "payment edited", "dated before", "dated alike", "payment renamed",
        "moved", "payment moved", "validated", "converted", "shares an identifier", "party split", "link removed", "credit note",
        "renamed", "many", "document and payment"]);
      if (operation === "edit") {
        const doc = pick(docs);
        name(doc);
        const key = pick(Object.keys(docValues));
        doc[key] = docValues[key]();
        name(doc);
      } else if (operation === "added" || operation === "receipt added") {
        const doc = operation === "added" ? newDoc() : newReceipt(payments);
        docs = random() < 0.5 ? [doc, ...docs] : [...docs, doc];
        name(doc);
        // A receipt validated on the page stores the payment it makes.
        if (operation === "receipt added" && random() < 0.5) {
          const payment = { ...S.receiptPayment(doc) };
          payments = [...payments, payment];
          namePayment(payment);
        }
      } else if (operation === "removed" || operation === "receipt removed") {
        const doc = pick(operation === "removed" ? docs : docs.filter((candidate) => candidate.type === "receipt").concat(pick(docs)));
        docs = docs.filter((candidate) => candidate !== doc);
        name(doc);
      } else if (operation === "validated") {
        const doc = pick(docs);
        name(doc);
        doc.status = "validated";
      } else if (operation === "converted") {
        // A document made from another goes in at the front, in its sale,
        // and the source document's status follows.
        const source = pick(docs);
        const made = Object.assign(newDoc(), { type: pick(["delivery", "invoice"]), status: "validated", saleId: source.saleId,
          clientId: source.clientId, client: source.client, currency: source.currency, sourceDocumentId: source.id, creditOf: "" });
        docs = [made, ...docs];
        name(made);
        name(source);
        source.status = pick(["validated", "paid", "cancelled"]);
        if (random() < 0.5) {
          const payment = Object.assign(newPayment(), { documentId: made.id, documentUuid: made.uuid, saleId: made.saleId, currency: made.currency });
          payments = [payment, ...payments];
          namePayment(payment);
        }
      } else if (operation === "shares an identifier") {
        const other = pick(docs);
        const doc = newDoc();
        Object.assign(doc, random() < 0.5 ? { id: other.id } : { uuid: other.uuid });
        docs = random() < 0.5 ? [doc, ...docs] : [...docs, doc];
        name(doc);
      } else if (operation === "party split") {
        const doc = pick(docs);
        name(doc);
        Object.assign(doc, pick([{ clientId: "c9" }, { client: "Autre", clientId: "" }, { currency: doc.currency === "EUR" ? "TND" : "EUR" }]));
      } else if (operation === "link removed") {
        const doc = pick(docs.filter((candidate) => candidate.sourceDocumentId || candidate.linkedDocumentId || candidate.creditOf || candidate.saleId).concat(pick(docs)));
        name(doc);
        doc[pick(["sourceDocumentId", "linkedDocumentId", "creditOf", "saleId"])] = "";
      } else if (operation === "credit note") {
        const invoice = pick(docs);
        const note = Object.assign(newDoc(), { type: "credit", status: "validated", creditOf: random() < 0.5 ? invoice.id : invoice.uuid,
          saleId: pick([invoice.saleId, "S9"]), clientId: invoice.clientId, client: invoice.client, currency: invoice.currency });
        docs = random() < 0.5 ? [note, ...docs] : [...docs, note];
        name(note);
      } else if (operation === "renamed") {
        const doc = pick(docs);
        name(doc);
        Object.assign(doc, random() < 0.5 ? { id: pick(docs).id } : { uuid: pick(docs).uuid });
        name(doc);
      } else if (operation === "many") {
        // More than a few at once, as a load or a restore brings.
        for (let count = 0; count < 70; count += 1) {
          const doc = newDoc();
          docs = [doc, ...docs];
          name(doc);
        }
      } else if (operation === "document and payment") {
        // One turn changes a document and a payment: the payment's family
        // may have no document, and its entry moves in the journal.
        const doc = pick(docs);
        name(doc);
        const key = pick(Object.keys(docValues));
        doc[key] = docValues[key]();
        name(doc);
        const payment = pick(payments);
        namePayment(payment);
        Object.assign(payment, { dateIso: docValues.dateIso(), ...(random() < 0.5 ? { documentId: "", documentUuid: "", saleId: "" } : {}) });
      } else if (operation === "moved") {
        const doc = pick(docs);
        docs = docs.filter((candidate) => candidate !== doc);
        docs.splice(Math.floor(random() * (docs.length + 1)), 0, doc);
        name(doc);
      } else if (operation === "payment moved") {
        const payment = pick(payments);
        payments = payments.filter((candidate) => candidate !== payment);
        payments.splice(Math.floor(random() * (payments.length + 1)), 0, payment);
        namePayment(payment);
      } else if (operation === "paid" || operation === "paid first") {
        const payment = newPayment();
        payments = operation === "paid" ? [...payments, payment] : [payment, ...payments];
        namePayment(payment);
      } else if (operation === "unpaid") {
        const payment = pick(payments);
        payments = payments.filter((candidate) => candidate !== payment);
        namePayment(payment);
      } else {
        const payment = pick(payments);
        const other = pick(payments);
        namePayment(payment);
        Object.assign(payment, {
          "payment edited": () => pick([{ amount: 35 }, { amount: 0 }, { documentId: pick(docs).id }, { saleId: "S3" }, { documentId: "", saleId: "" }]),
          "dated before": () => ({ dateIso: "2025-12-31" }),
          "dated alike": () => ({ dateIso: other.dateIso, createdAt: other.createdAt, ...(random() < 0.5 ? { uuid: other.uuid } : {}) }),
          "payment renamed": () => ({ id: random() < 0.3 ? other.id : `p${payments.length + step + 1000}` }),
        }[operation]());
        namePayment(payment);
      }
      const previousIndex = projection.index;
      const previousLinks = projection.links;
      const kept = S.reproject(projection, docs, payments, touched);
      const whole = S.project(docs, payments);
      assert.equal(members(kept.projection, docs, payments), members(whole, docs, payments), `seed ${seed}, step ${step}: ${operation}`);
      if (kept.projection.index.byDocument) assert.ok(namedEntries(kept.projection), `seed ${seed}, step ${step}: ${operation}, named entries`);
      if (kept.projection.index === previousIndex) keptJournals += 1;
      if (touched.docs.size) {
        docSteps += 1;
        if (kept.projection.links === previousLinks) keptLinks += 1;
      }
      steps += 1;
      settledFamilies += kept.settled.length;
      families += whole.groups.size;
      projection = kept.projection;
    }
  }
  // Most families are taken as they were, and most changes bring the
  // journal up to date rather than sort it again.
  assert.ok(settledFamilies * 3 < families, `${settledFamilies} of ${families}`);
  assert.ok(keptJournals * 3 > steps * 2, `${keptJournals} of ${steps}`);
  // and most changes of documents bring the links up to date.
  assert.ok(keptLinks * 3 > docSteps * 2, `${keptLinks} of ${docSteps}`);
});

test("where the kept journal cannot be trusted, the projection is made whole", () => {
  const invoice = { id: "F1", uuid: "u1", type: "invoice", status: "validated", total: 100, saleId: "S1", currency: "TND" };
  const payment = (id, amount, dateIso) => ({ id, uuid: id, amount, documentId: "F1", currency: "TND", dateIso });
  const cases = [
    {
      name: "made again from a projection already superseded",
      change(docs, payments, first) {
        const later = payment("p2", 30, "2026-01-01");
        S.reproject(first, docs, [...payments, later], { docs: new Set(), payments: new Set([later]), names: new Set(), paymentIds: new Set(["p2"]) });
        const other = payment("p3", 50, "2026-01-01");
        return { payments: [...payments, other], touched: { payments: new Set([other]), paymentIds: new Set(["p3"]) } };
      },
    },
    {
      name: "made again from a projection a change of documents superseded",
      change(docs, payments, first) {
        const other = { id: "F2", uuid: "u2", type: "invoice", status: "validated", total: 80, saleId: "S2", currency: "TND" };
        S.reproject(first, [other, ...docs], payments, { docs: new Set([other]), payments: new Set(), names: new Set(["F2", "u2"]), paymentIds: new Set() });
        payments[1].documentId = "F2";
        return { payments, touched: { payments: new Set([payments[1]]), paymentIds: new Set(["p0"]) } };
      },
    },
    {
      name: "a payment renamed with its old id not named",
      change(docs, payments) {
        payments[0].id = "p9";
        return { payments, touched: { payments: new Set([payments[0]]), paymentIds: new Set(["p9"]) } };
      },
    },
  ];
  for (const { name, change } of cases) {
    const docs = [{ ...invoice }];
    const payments = [payment("p1", 40, "2026-01-02"), payment("p0", 10, "2026-01-03")];
    const first = S.project(docs, payments);
    const after = change(docs, payments, first);
    const { projection } = S.reproject(first, docs, after.payments, { docs: new Set(), names: new Set(), ...after.touched });
    assert.equal(members(projection, docs, after.payments), members(S.project(docs, after.payments), docs, after.payments), name);
  }
});

test("a change reaches the families that read it through another family's records", () => {
  const party = (client, extra) => ({ client, clientId: client, currency: "TND", status: "validated", ...extra });
  const cases = [
    {
      name: "a credit note of another client, on the invoice by its id",
      docs: [{ id: "F1", uuid: "u1", type: "invoice", total: 100, saleId: "S1", ...party("Atlas") },
        { id: "AV1", uuid: "u2", type: "credit", total: 30, saleId: "S2", creditOf: "", ...party("Nour") }],
      touch: 1, change: { creditOf: "F1" },
      invoice: "F1", credits: 30,
    },
    {
      name: "a bill's ancestry, through documents of other clients, reaching the document a payment names",
      docs: [{ id: "F0", uuid: "u0", type: "invoice", total: 100, saleId: "S1", dateIso: "2026-01-01", ...party("Atlas") },
        { id: "Q1", uuid: "uq", type: "quote", total: 100, saleId: "S1", dateIso: "2026-01-02", ...party("Atlas") },
        { id: "F1", uuid: "u1", type: "invoice", total: 100, saleId: "S1", dateIso: "2026-02-01", sourceDocumentId: "BL1", ...party("Atlas") },
        { id: "BL1", uuid: "u2", type: "delivery", total: 100, saleId: "S9", sourceDocumentId: "CMD1", ...party("Nour") },
        { id: "CMD1", uuid: "u3", type: "order", total: 100, saleId: "S8", ...party("Sami") },
        { id: "DV1", uuid: "u4", type: "quote", total: 100, saleId: "S7", ...party("Karim") }],
      payments: [{ id: "p1", amount: 40, documentUuid: "uq", documentId: "DV1", clientId: "Atlas", client: "Atlas", currency: "TND", dateIso: "2026-03-01" }],
      touch: 4, change: { sourceDocumentId: "DV1" },
      invoice: "F1", paid: 40,
    },
    {
      name: "a bill's ancestry through a long chain of other clients' documents",
      docs: [{ id: "F0", uuid: "u0", type: "invoice", total: 100, saleId: "S1", dateIso: "2026-01-01", ...party("Atlas") },
        { id: "Q1", uuid: "uq", type: "quote", total: 100, saleId: "S1", dateIso: "2026-01-02", ...party("Atlas") },
        { id: "F1", uuid: "u1", type: "invoice", total: 100, saleId: "S1", dateIso: "2026-02-01", sourceDocumentId: "BL1", ...party("Atlas") },
        { id: "BL1", uuid: "u2", type: "delivery", total: 100, saleId: "S9", sourceDocumentId: "CMD1", ...party("Nour") },
        ...["CMD1", "O1", "O2", "O3", "O4"].map((id, at, chain) => ({ id, uuid: `u-${id}`, type: "order", total: 100, saleId: `S-${id}`,
          sourceDocumentId: chain[at + 1] || "", ...party(`Client ${id}`) })),
        { id: "DV1", uuid: "u4", type: "quote", total: 100, saleId: "S7", ...party("Karim") }],
      payments: [{ id: "p1", amount: 40, documentUuid: "uq", documentId: "DV1", clientId: "Atlas", client: "Atlas", currency: "TND", dateIso: "2026-03-01" }],
      touch: 8, change: { sourceDocumentId: "DV1" },
      invoice: "F1", paid: 40,
    },
  ];
  for (const { name, docs, payments = [], touch, change, invoice, ...expected } of cases) {
    const previous = S.project(docs, payments);
    const touched = docs[touch];
    const names = new Set();
    const nameOf = () => { for (const value of [touched.id, touched.uuid, touched.creditOf]) if (value) names.add(value); };
    nameOf();
    Object.assign(touched, change);
    nameOf();
    const { projection } = S.reproject(previous, docs, payments, { docs: new Set([touched]), payments: new Set(), names });
    assert.equal(flat(projection), flat(S.project(docs, payments)), name);
    for (const [key, value] of Object.entries(expected)) assert.equal(projection.invoices.get(invoice)[key], value, name);
  }
});

test("a change of a few documents brings the links up to date as a whole graph makes them", () => {
  const doc = (id, extra) => ({ id, uuid: `u-${id}`, type: "invoice", status: "validated", total: 100, currency: "TND", clientId: "c1", client: "Atlas", dateIso: "2026-01-01", ...extra });
  const pay = (id, extra) => ({ id, uuid: id, amount: 30, currency: "TND", clientId: "c1", client: "Atlas", dateIso: "2026-02-01", ...extra });
  const cases = [
    {
      name: "a link taken away splits the family",
      docs: [doc("DV1", { type: "quote" }), doc("F1", { sourceDocumentId: "DV1" })],
      payments: [pay("p1", { documentId: "DV1" })],
      change: ({ docs }) => { docs[1].sourceDocumentId = ""; return { touched: [docs[1]] }; },
      expect: ({ links }, docs) => links.key(docs[0]) !== links.key(docs[1]),
    },
    {
      name: "a later document sharing an id takes the payments made to that id",
      docs: [doc("F1"), doc("F2")],
      payments: [pay("p1", { documentId: "F1" })],
      change: ({ docs }) => { const later = doc("F1", { uuid: "u-other", total: 50 }); return { docs: [...docs, later], touched: [later] }; },
      expect: ({ links, invoices }, docs, payments) => links.paymentDocument(payments[0]) === docs[2] && invoices.get("F1").paid === 30 && invoices.get("F1").total === 50,
    },
    {
      name: "an earlier document sharing an id leaves them where they were",
      docs: [doc("F1"), doc("F2")],
      payments: [pay("p1", { documentId: "F1" })],
      change: ({ docs }) => { const earlier = doc("F1", { uuid: "u-other", total: 50 }); return { docs: [earlier, ...docs], touched: [earlier] }; },
      expect: ({ links, invoices }, docs, payments) => links.paymentDocument(payments[0]) === docs[1] && invoices.get("F1").total === 100,
    },
    {
      name: "a credit note on another family's invoice by its uuid",
      docs: [doc("F1", { saleId: "S1" }), doc("F2", { saleId: "S2" })],
      change: ({ docs }) => { const note = doc("AV1", { type: "credit", total: 20, creditOf: "u-F2", saleId: "S1" }); return { docs: [note, ...docs], touched: [note] }; },
      expect: ({ invoices }) => invoices.get("F2").credits === 20 && invoices.get("F2").balance === 80 && invoices.get("F1").credits === 0,
    },
    {
      name: "a client changed splits a sale",
      docs: [doc("BL1", { type: "delivery", saleId: "S1" }), doc("F1", { saleId: "S1" })],
      payments: [pay("p1", { saleId: "S1" })],
      change: ({ docs }) => { docs[0].clientId = "c2"; return { touched: [docs[0]] }; },
      expect: ({ links }, docs) => links.key(docs[0]) !== links.key(docs[1]),
    },
    {
      name: "a sale id given joins two families",
      docs: [doc("BL1", { type: "delivery", saleId: "S1" }), doc("F1", { saleId: "S2" })],
      payments: [pay("p1", { documentId: "F1" })],
      change: ({ docs }) => { docs[1].saleId = "S1"; return { touched: [docs[1]] }; },
      expect: ({ links, groups }, docs) => links.key(docs[0]) === links.key(docs[1]) && groups.get(links.key(docs[0])).payments.length === 1,
    },
    {
      name: "the first document of a family removed, the next one names it",
      docs: [doc("DV1", { type: "quote", saleId: "S1" }), doc("F1", { saleId: "S1" }), doc("F2")],
      payments: [pay("p1", { saleId: "S1" }), pay("p2", { documentId: "F2" })],
      change: ({ docs }) => ({ docs: docs.slice(1), touched: [docs[0]] }),
      expect: ({ links, groups }, docs) => links.key(docs[0]) === docs[0] && [...groups.keys()][0] === docs[0],
    },
    {
      name: "a payment of a sale alone, the sale's only document removed",
      docs: [doc("F1", { saleId: "S1" }), doc("F2")],
      payments: [pay("p1", { saleId: "S1" }), pay("p0", { dateIso: "2026-01-15" })],
      change: ({ docs }) => ({ docs: docs.slice(1), touched: [docs[0]] }),
      expect: ({ links, groups }, docs, payments) => links.paymentKey(payments[0]) === "payment:p1" && [...groups.keys()].join() === "[object Object],payment:p0,payment:p1",
    },
    {
      name: "a payment waiting for its document, the document added",
      docs: [doc("F2")],
      payments: [pay("p1", { documentId: "F9" })],
      change: ({ docs }) => { const made = doc("F9"); return { docs: [made, ...docs], touched: [made] }; },
      expect: ({ links, invoices }, docs, payments) => links.paymentDocument(payments[0]) === docs[0] && invoices.get("F9").paid === 30,
    },
  ];
  for (const { name, docs: before, payments = [], change, expect } of cases) {
    const previous = S.project(before, payments);
    const links = previous.links;
    const names = new Set();
    const nameOf = (touched) => { for (const record of touched) for (const value of [record.id, record.uuid, record.creditOf]) if (value) names.add(value); };
    const { docs = before, touched } = change({ docs: before });
    nameOf(touched);
    const { projection } = S.reproject(previous, docs, payments, { docs: new Set(touched), payments: new Set(), names, paymentIds: new Set() });
    assert.equal(projection.links, links, `${name}: the links brought up to date`);
    assert.equal(members(projection, docs, payments), members(S.project(docs, payments), docs, payments), name);
    assert.ok(expect(projection, docs, payments), `${name}: the answer`);
  }
});
