"use strict";
// A projection brought up to date family by family against one made from
// scratch, over seeded random sales changed one record at a time: links that
// cross currencies and clients, ids shared between documents, credit notes on
// another sale, receipts, and payments that name documents by id only.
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
  function newPayment() {
    paid += 1;
    const target = random() < 0.8 ? `D${Math.floor(random() * (made + 1))}` : "";
    return { id: `p${paid}`, uuid: `p${paid}`, amount: pick([10, 25, 60.005, 200]), documentId: target,
      documentUuid: random() < 0.5 && target ? `u${target.slice(1)}` : "", saleId: pick(["S1", "S2", ""]),
      clientId: pick(["c1", "c2", "c3", ""]), client: pick(["Atlas", "Nour", "Sami"]), currency: pick(["TND", "TND", "EUR"]),
      dateIso: docValues.dateIso(), ...(random() < 0.2 ? { withheldAmount: 5 } : {}) };
  }
  return { pick, docValues, newDoc, newPayment };
}

function flat(projection) {
  return JSON.stringify([[...projection.invoices], [...projection.deliveries], projection.journal.map((payment) => payment.id),
    [...projection.groups.values()].map((family) => [family.docs.map((doc) => doc.uuid), family.payments.map((payment) => payment.id)])]);
}

test("a projection kept across changes equals the projection of the changed records, and settles only the families a change reaches", () => {
  let settledFamilies = 0;
  let families = 0;
  for (const seed of [3, 17, 51, 88]) {
    const random = seededRandom(seed);
    const { pick, docValues, newDoc, newPayment } = company(random);
    let docs = Array.from({ length: 30 }, newDoc);
    let payments = Array.from({ length: 30 }, newPayment);
    let projection = S.project(docs, payments);
    for (let step = 0; step < 150; step += 1) {
      const touched = { docs: new Set(), payments: new Set(), names: new Set(), receipts: false };
      const name = (doc) => {
        touched.docs.add(doc);
        for (const value of [doc.id, doc.uuid, doc.creditOf]) if (value) touched.names.add(value);
        if (doc.type === "receipt") touched.receipts = true;
      };
      const operation = pick(["edit", "edit", "edit", "added", "removed", "paid", "unpaid", "payment edited"]);
      if (operation === "edit") {
        const doc = pick(docs);
        name(doc);
        const key = pick(Object.keys(docValues));
        doc[key] = docValues[key]();
        name(doc);
      } else if (operation === "added") {
        const doc = newDoc();
        docs = random() < 0.5 ? [doc, ...docs] : [...docs, doc];
        name(doc);
      } else if (operation === "removed") {
        const doc = pick(docs);
        docs = docs.filter((candidate) => candidate !== doc);
        name(doc);
      } else if (operation === "paid") {
        const payment = newPayment();
        payments = [...payments, payment];
        touched.payments.add(payment);
      } else if (operation === "unpaid") {
        const payment = pick(payments);
        payments = payments.filter((candidate) => candidate !== payment);
        touched.payments.add(payment);
      } else {
        const payment = pick(payments);
        Object.assign(payment, pick([{ amount: 35 }, { dateIso: "2026-01-01" }, { documentId: pick(docs).id }, { saleId: "S3" }]));
        touched.payments.add(payment);
      }
      const kept = S.reproject(projection, docs, payments, touched);
      const whole = S.project(docs, payments);
      assert.equal(flat(kept.projection), flat(whole), `seed ${seed}, step ${step}: ${operation}`);
      settledFamilies += kept.settled.length;
      families += whole.groups.size;
      projection = kept.projection;
    }
  }
  // Most families are taken as they were: the kept projection is not a projection of everything.
  assert.ok(settledFamilies * 3 < families, `${settledFamilies} of ${families}`);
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
