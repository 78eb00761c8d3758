"use strict";
// The settlement rules over small sales whose figures are worked out by hand in each row.
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadScript } = require("./load-script.js");

// Loaded in this realm (the script publishes on the global object) so results compare as plain values.
require("../../dist/settlements.js");
const S = globalThis.OndrixSettlements;
const plain = (value) => JSON.parse(JSON.stringify(value));

function invoice(id, total, extra = {}) {
  return { id, uuid: `u-${id}`, type: "invoice", status: "pending", total, client: "Atlas", clientId: "c1", saleId: "S1", ...extra };
}
function doc(id, type, total, extra = {}) {
  return { id, uuid: `u-${id}`, type, status: "validated", total, client: "Atlas", clientId: "c1", saleId: "S1", ...extra };
}
function pay(id, amount, documentId, dateIso, extra = {}) {
  return { id, uuid: id, amount, documentId, documentUuid: `u-${documentId}`, currency: "TND", clientId: "c1", client: "Atlas", dateIso, ...extra };
}
function invoicesOf(projection) {
  return Object.fromEntries([...projection.invoices].map(([id, entry]) => [id, plain(entry)]));
}

test("allocation to invoices: explicit pass, priorities, spill-over, credits and withholding", () => {
  const cases = [
    {
      name: "a payment larger than its invoice fills it first, then the older invoice of the sale",
      docs: [invoice("F1", 100, { dateIso: "2026-01-01" }), invoice("F2", 150, { dateIso: "2026-02-01" })],
      payments: [pay("p1", 200, "F2", "2026-02-02")],
      expected: {
        F1: { total: 100, credits: 0, paid: 50, balance: 50, allocations: [{ paymentId: "p1", amount: 50 }] },
        F2: { total: 150, credits: 0, paid: 150, balance: 0, allocations: [{ paymentId: "p1", amount: 150 }] },
      },
    },
    {
      // pF (on an invoice, priority 0) goes before the older pQ (on a quote, priority 2) in the second pass too.
      name: "invoice payments come before older payments on a quote in both passes",
      docs: [invoice("F1", 100, { dateIso: "2026-01-01" }), invoice("F2", 100, { dateIso: "2026-02-01" }), doc("Q", "quote", 500, { dateIso: "2025-12-01" })],
      payments: [pay("pQ", 80, "Q", "2026-01-05"), pay("pF", 150, "F2", "2026-03-01")],
      expected: {
        F1: { total: 100, credits: 0, paid: 100, balance: 0, allocations: [{ paymentId: "pF", amount: 50 }, { paymentId: "pQ", amount: 50 }] },
        F2: { total: 100, credits: 0, paid: 100, balance: 0, allocations: [{ paymentId: "pF", amount: 100 }] },
      },
    },
    {
      name: "partial and full payment",
      docs: [invoice("F1", 100, { saleId: "A" }), invoice("F2", 50, { saleId: "B" })],
      payments: [pay("p1", 40, "F1", "2026-01-02"), pay("p2", 50, "F2", "2026-01-03")],
      expected: {
        F1: { total: 100, credits: 0, paid: 40, balance: 60, allocations: [{ paymentId: "p1", amount: 40 }] },
        F2: { total: 50, credits: 0, paid: 50, balance: 0, allocations: [{ paymentId: "p2", amount: 50 }] },
      },
    },
    {
      name: "an advance on an order flows to the invoices made from it, oldest first",
      docs: [doc("O", "order", 300, { dateIso: "2026-01-01" }), invoice("F1", 200, { sourceDocumentId: "O", dateIso: "2026-01-10" }),
        invoice("F2", 100, { sourceDocumentId: "O", dateIso: "2026-01-20" })],
      payments: [pay("pO", 250, "O", "2026-01-02")],
      expected: {
        F1: { total: 200, credits: 0, paid: 200, balance: 0, allocations: [{ paymentId: "pO", amount: 200 }] },
        F2: { total: 100, credits: 0, paid: 50, balance: 50, allocations: [{ paymentId: "pO", amount: 50 }] },
      },
    },
    {
      name: "credit notes reduce balances (by id or uuid), never below zero; drafts and other invoices' credits do not count",
      docs: [invoice("F1", 100, { saleId: "A" }), doc("AV1", "credit", 30, { creditOf: "F1", saleId: "A" }),
        doc("AV2", "credit", 5, { creditOf: "F1", saleId: "A", status: "draft" }),
        invoice("F2", 100, { saleId: "B" }), doc("AV3", "credit", 60, { creditOf: "u-F2", saleId: "B" }), doc("AV4", "credit", 90, { creditOf: "F2", saleId: "B" })],
      payments: [pay("p1", 20, "F1", "2026-01-02")],
      expected: {
        F1: { total: 100, credits: 30, paid: 20, balance: 50, allocations: [{ paymentId: "p1", amount: 20 }] },
        F2: { total: 100, credits: 150, paid: 0, balance: 0, allocations: [] },
      },
    },
    {
      name: "withheld tax counts as settled and is consumed first",
      docs: [invoice("F1", 1000)],
      payments: [pay("p1", 900, "F1", "2026-01-02", { withheldAmount: 100, withholdingReference: "RS-1" })],
      expected: { F1: { total: 1000, credits: 0, paid: 1000, balance: 0, withheld: 100, allocations: [{ paymentId: "p1", amount: 1000 }] } },
    },
    {
      name: "withheld part split over two invoices: the first takes it all",
      docs: [invoice("F1", 60, { dateIso: "2026-01-01" }), invoice("F2", 60, { dateIso: "2026-01-02" })],
      payments: [pay("p1", 40, "F1", "2026-01-03", { withheldAmount: 80 })],
      expected: {
        F1: { total: 60, credits: 0, paid: 60, balance: 0, withheld: 60, allocations: [{ paymentId: "p1", amount: 60 }] },
        F2: { total: 60, credits: 0, paid: 60, balance: 0, withheld: 20, allocations: [{ paymentId: "p1", amount: 60 }] },
      },
    },
    {
      name: "an advance on a delivery note counts on the invoice made from it",
      docs: [doc("BL", "delivery", 200, { dateIso: "2026-01-01", invoicedBy: "F1" }), invoice("F1", 200, { sourceDocumentId: "BL", dateIso: "2026-01-05" })],
      payments: [pay("pB", 80, "BL", "2026-01-02")],
      expected: { F1: { total: 200, credits: 0, paid: 80, balance: 120, allocations: [{ paymentId: "pB", amount: 80 }] } },
    },
    {
      name: "another client, another currency or a cancelled invoice stays out of the sale",
      docs: [invoice("F1", 100), invoice("F2", 100, { clientId: "c2" }), invoice("F3", 100, { currency: "EUR" }),
        invoice("F4", 100, { status: "cancelled" }), invoice("F5", 100, { status: "draft" })],
      payments: [pay("p1", 500, "F1", "2026-01-02")],
      expected: {
        F1: { total: 100, credits: 0, paid: 100, balance: 0, allocations: [{ paymentId: "p1", amount: 100 }] },
        F2: { total: 100, credits: 0, paid: 0, balance: 100, allocations: [] },
        F3: { total: 100, credits: 0, paid: 0, balance: 100, allocations: [] },
      },
    },
  ];
  for (const { name, docs, payments, expected } of cases) {
    assert.deepEqual(invoicesOf(S.project(docs, payments)), expected, name);
  }
});

test("delivery notes are funded apart from invoices, first from their own sale line", () => {
  const docs = [doc("BL1", "delivery", 100, { dateIso: "2026-01-01" }), doc("BL2", "delivery", 100, { dateIso: "2026-01-02" }),
    invoice("F2", 100, { sourceDocumentId: "BL2", dateIso: "2026-01-03" })];
  // On F2: explicit to BL2 (it lies in F2's ancestry), then BL1; the same 150 also pays F2 in full.
  const projection = S.project(docs, [pay("p1", 150, "F2", "2026-01-04")]);
  assert.deepEqual(plain(Object.fromEntries(projection.deliveries)), {
    BL1: { total: 100, paid: 50, balance: 50 },
    BL2: { total: 100, paid: 100, balance: 0 },
  });
  assert.equal(projection.invoices.get("F2").paid, 100);
  // An advance on BL1 is not reused on BL2: explicit on BL1, the leftover 0.
  const advance = S.project(docs, [pay("p2", 80, "BL1", "2026-01-01")]);
  assert.deepEqual(plain(Object.fromEntries(advance.deliveries)), {
    BL1: { total: 100, paid: 80, balance: 20 }, BL2: { total: 100, paid: 0, balance: 100 },
  });
});

test("the journal: only positive amounts with an id, later duplicates in place, receipts implied once, in date order", () => {
  const docs = [
    invoice("F1", 100),
    { id: "REC-1", uuid: "u-r1", type: "receipt", status: "paid", total: 30, paymentAmount: 25, paymentWithheld: 5, withholdingReference: "RS", linkedDocumentId: "F1", dateIso: "2026-01-05", paymentMethod: "Chèque", paymentReference: "CH 12", saleId: "S1", clientId: "c1", client: "Atlas" },
    { id: "REC-2", type: "receipt", status: "paid", total: 40, dateIso: "2026-01-01", paymentId: "p-old" },
    { id: "REC-3", type: "receipt", status: "draft", total: 40, dateIso: "2026-01-01" },
    { id: "REC-4", type: "receipt", status: "paid", total: 0, dateIso: "2026-01-01" },
  ];
  const payments = [
    pay("p-old", 10, "F1", "2026-01-03"),
    pay("zero", 0, "F1", "2026-01-01"), pay("negative", -5, "F1", "2026-01-01"), pay("", 5, "F1", "2026-01-01"),
    pay("text", "5", "F1", "2026-01-01"), pay("nan", NaN, "F1", "2026-01-01"), null,
    pay("p2", 7, "F1", "2026-01-04"), pay("p-old", 12, "F1", "2026-01-02"),
  ];
  const journal = S.events(docs, payments);
  assert.deepEqual(journal.map((entry) => [entry.id, entry.amount]), [["p-old", 12], ["p2", 7], ["receipt:u-r1", 25]]);
  assert.deepEqual(plain(journal[2]), {
    id: "receipt:u-r1", uuid: "receipt:u-r1", documentId: "F1", documentUuid: "", saleId: "S1", clientId: "c1", client: "Atlas", currency: "TND",
    amount: 25, withheldAmount: 5, withholdingReference: "RS", dateIso: "2026-01-05", method: "Chèque", reference: "CH 12", createdAt: "",
    origin: "receipt", receiptId: "REC-1",
  });
  // Same date: by entry time, then identity.
  const tie = S.events([], [pay("b", 1, "F1", "2026-01-01"), pay("a", 1, "F1", "2026-01-01"), pay("c", 1, "F1", "2026-01-01", { createdAt: "2026-01-01T08:00:00Z" })]);
  assert.deepEqual(tie.map((entry) => entry.id), ["a", "b", "c"]);
  assert.deepEqual([S.valid(null), S.valid({ status: "draft" }), S.valid({ status: "cancelled" }), S.valid({ status: "pending" }), S.valid({})],
    [false, false, false, true, true]);
  assert.deepEqual([S.round(1.0005), S.round(2.675), S.round(-1.0005), S.round(0.1 + 0.2)], [1.001, 2.675, -1, 0.3]);
});

test("a receipt on no document forms its own payment; it reduces an invoice only in the same sale", () => {
  const receipt = { id: "REC-1", type: "receipt", status: "paid", total: 40, dateIso: "2026-01-02", client: "Atlas", clientId: "c1", saleId: "S9" };
  const lone = S.project([invoice("F1", 100), receipt], []);
  assert.equal(lone.invoices.get("F1").balance, 100);
  assert.deepEqual(S.summary([invoice("F1", 100), receipt], [], { clientId: "c1" }), { invoiced: 100, received: 40, outstanding: 100, vat: 0 });
  const shared = S.project([invoice("F1", 100), { ...receipt, saleId: "S1" }], []);
  assert.equal(shared.invoices.get("F1").balance, 60);
});

test("families: links, the first earlier same-party sale document, later ids win, and payments placed without a document", () => {
  const docs = [
    { id: "A", type: "order", saleId: "S", clientId: "c1", client: "Atlas" },
    { id: "B", type: "invoice", saleId: "S", clientId: "c2", client: "Atlas" }, // other client id: not with A
    { id: "C", type: "invoice", saleId: "S", client: "Atlas" }, // no client id: names agree with A (first earlier)
    { id: "D", type: "invoice", saleId: "S", client: "Other", clientId: "c2" }, // same client id as B
    { id: "E", type: "credit", creditOf: "B", clientId: "c2" },
    { id: "F", type: "invoice", linkedDocumentId: "A", clientId: "c1", currency: "EUR" }, // link refused: currency
    { id: "A", uuid: "uA2", type: "quote" }, // a later document takes the shared key
  ];
  const g = S.graph(docs);
  const family = (index) => g.key(docs[index]);
  assert.equal(family(0), family(2));
  assert.equal(family(1), family(3));
  assert.equal(family(1), family(4));
  assert.notEqual(family(0), family(1));
  assert.notEqual(family(5), family(0));
  assert.equal(g.byId.get("A"), docs[6]);
  assert.equal(g.paymentKey({ id: "p", documentUuid: "uA2", documentId: "B" }), family(6));
  assert.equal(g.paymentKey({ id: "p", documentUuid: "nowhere", documentId: "B" }), family(1));
  assert.equal(g.paymentKey({ id: "p", saleId: "S", clientId: "c2" }), family(1));
  assert.equal(g.paymentKey({ id: "p", saleId: "S" }), family(0));
  assert.equal(g.paymentKey({ id: "p", saleId: "S", currency: "EUR" }), "payment:p");
});

test("families match the plain reading of the rule (first earlier same-party document) on random collections", () => {
  let seed = 7;
  const next = (count) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % count;
  };
  const pick = (values) => values[next(values.length)];
  const sameParty = (a, b) => (a.currency || "TND") === (b.currency || "TND")
    && (a.clientId && b.clientId ? a.clientId === b.clientId : a.client && b.client ? a.client === b.client : true);
  for (let round = 0; round < 200; round += 1) {
    const docs = Array.from({ length: 12 }, (_, index) => ({
      id: `D${index}`, type: "invoice", saleId: pick(["S1", "S2", ""]), currency: pick(["TND", "TND", "EUR"]),
      clientId: pick(["", "c1", "c2"]), client: pick(["", "Atlas", "Bora"]),
      ...(next(4) === 0 ? { sourceDocumentId: `D${next(12)}` } : {}),
    }));
    const parent = docs.map((_, index) => index);
    const find = (index) => (parent[index] === index ? index : find(parent[index]));
    const join = (a, b) => { parent[find(a)] = find(b); };
    docs.forEach((doc, index) => {
      const source = docs.findIndex((other) => other.id === doc.sourceDocumentId);
      if (source >= 0 && sameParty(doc, docs[source])) join(index, source);
      if (!doc.saleId) return;
      const earlier = docs.slice(0, index).findIndex((other) => other.saleId === doc.saleId && sameParty(doc, other));
      if (earlier >= 0) join(index, earlier);
    });
    const g = S.graph(docs);
    for (let a = 0; a < docs.length; a += 1) {
      for (let b = a + 1; b < docs.length; b += 1) {
        assert.equal(g.key(docs[a]) === g.key(docs[b]), find(a) === find(b), `round ${round}: ${JSON.stringify([docs[a], docs[b]])}`);
      }
    }
  }
});

// One document's family, worked out from the documents it can reach, against
// the whole graph's grouping, for every document of random collections with
// shared identifiers, links in every direction, chains and other parties.
test("one document's family is what the whole graph groups with it", () => {
  let seed = 23;
  const next = (count) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % count;
  };
  const pick = (values) => values[next(values.length)];
  const refs = ["D0", "D1", "D2", "D3", "D4", "D5", "u1", "u2", "nowhere", ""];
  for (let round = 0; round < 150; round += 1) {
    const docs = Array.from({ length: 4 + next(20) }, () => {
      const doc = { id: pick(refs.slice(0, 7)), uuid: pick(["u1", "u2", "u3", "u4", "u5", "D1", "", undefined]), type: "invoice",
        saleId: pick(["S1", "S2", "S3", "", undefined]), currency: pick(["TND", "TND", "EUR", undefined]),
        clientId: pick(["", "c1", "c1", "c2"]), client: pick(["", "Atlas", "Bora"]) };
      for (const link of ["sourceDocumentId", "linkedDocumentId", "creditOf"]) if (next(3) === 0) doc[link] = pick(refs);
      return doc;
    });
    if (next(5) === 0) docs.splice(next(docs.length), 0, null);
    const g = S.graph(docs);
    for (const doc of docs.filter(Boolean)) {
      const whole = docs.filter((other) => other && g.key(other) === g.key(doc));
      const own = S.family(docs, doc);
      assert.ok(own.length === whole.length && own.every((member, index) => member === whole[index]),
        `round ${round}: ${JSON.stringify(doc)} in ${JSON.stringify(docs)}`);
    }
  }
});

test("allocation matches the plain reading of the two passes on random sales", () => {
  let seed = 11;
  const next = (count) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % count;
  };
  // The rule read literally: every fund against every bill, in both passes.
  function plainInvoices(docs, payments) {
    const byId = new Map();
    docs.forEach((doc) => { byId.set(doc.id, doc); byId.set(doc.uuid, doc); });
    const ancestry = (doc) => {
      const found = [doc];
      for (let index = 0; index < found.length; index += 1) {
        for (const link of [found[index].sourceDocumentId, found[index].linkedDocumentId]) {
          const next = byId.get(link);
          if (next && !found.includes(next)) found.push(next);
        }
      }
      return found;
    };
    const journal = S.events(docs, payments);
    const bills = docs.filter((doc) => doc.type === "invoice").sort((a, b) => a.dateIso.localeCompare(b.dateIso))
      .map((doc) => ({ doc, total: doc.total, credits: 0, paid: 0, balance: doc.total, withheld: 0, allocations: [] }));
    const priority = (payment) => ({ invoice: 0, delivery: 1 }[(byId.get(payment.documentUuid) || byId.get(payment.documentId) || {}).type] ?? 2);
    const funds = journal.map((payment) => ({ payment, left: S.round(payment.amount + (payment.withheldAmount || 0)), withheldLeft: payment.withheldAmount || 0 }))
      .sort((a, b) => priority(a.payment) - priority(b.payment));
    const allocate = (bill, fund) => {
      const amount = Math.min(bill.balance, fund.left);
      if (amount <= 0) return;
      const retained = Math.min(fund.withheldLeft, amount);
      if (retained) { bill.withheld = S.round(bill.withheld + retained); fund.withheldLeft = S.round(fund.withheldLeft - retained); }
      bill.allocations.push({ paymentId: fund.payment.id, amount });
      bill.paid = S.round(bill.paid + amount);
      bill.balance = S.round(bill.balance - amount);
      fund.left = S.round(fund.left - amount);
    };
    for (const fund of funds) {
      for (const bill of bills) {
        if (ancestry(bill.doc).some((doc) => doc.id === fund.payment.documentId || doc.uuid === fund.payment.documentUuid)) allocate(bill, fund);
      }
    }
    for (const fund of funds) for (const bill of bills) allocate(bill, fund);
    return Object.fromEntries(bills.map(({ doc, withheld, allocations, ...figures }) => [doc.id, { ...figures, ...(withheld ? { withheld } : {}), allocations }]));
  }
  const kinds = ["invoice", "invoice", "invoice", "delivery", "order", "quote"];
  for (let round = 0; round < 300; round += 1) {
    const docs = Array.from({ length: 2 + next(9) }, (_, index) => ({
      id: `D${index}`, uuid: `u${index}`, type: kinds[next(kinds.length)], status: "pending", total: next(5) * 50 + next(3),
      saleId: "S", clientId: "c1", dateIso: `2026-01-${String(10 + index).padStart(2, "0")}`,
      ...(index && next(2) ? { sourceDocumentId: `D${next(index)}` } : {}),
    }));
    const payments = Array.from({ length: next(12) }, (_, index) => {
      const target = next(docs.length + 2);
      const on = docs[target];
      return {
        id: `p${index}`, amount: 1 + next(120), saleId: "S", clientId: "c1", currency: "TND", dateIso: `2026-02-${String(10 + next(20)).padStart(2, "0")}`,
        documentId: on ? on.id : "", documentUuid: on && next(2) ? on.uuid : "", ...(next(4) === 0 ? { withheldAmount: 1 + next(30) } : {}),
      };
    });
    assert.deepEqual(invoicesOf(S.project(docs, payments)), plainInvoices(docs, payments), `round ${round}`);
  }
});

test("situation of one document: its invoice or delivery entry, else its total less every payment of its sale", () => {
  const docs = [doc("Q", "quote", 500, { dateIso: "2026-01-01" }), invoice("F1", 300, { sourceDocumentId: "Q", dateIso: "2026-01-03" })];
  const payments = [pay("p1", 200, "Q", "2026-01-02"), pay("p2", 150, "F1", "2026-01-04")];
  assert.deepEqual(plain(S.situation(docs[0], docs, payments)), { total: 500, credits: 0, paid: 350, balance: 150 });
  const f1 = S.situation(docs[1], docs, payments);
  assert.deepEqual([f1.paid, f1.balance], [300, 0]);
  // An invoice not yet in the collection is projected with it, as if validated.
  const unsaved = S.situation({ type: "invoice", status: "editing", id: "BROUILLON-1", total: 100, saleId: "S1", clientId: "c1", client: "Atlas" }, docs, payments);
  assert.deepEqual([unsaved.total, unsaved.paid, unsaved.balance], [100, 50, 50]);
  // A stored draft is projected as the stored draft: its total less the sale's payments.
  const draft = invoice("BROUILLON-2", 1000, { status: "draft" });
  assert.deepEqual(plain(S.situation({ ...draft, status: "validated" }, [...docs, draft], payments)), { total: 1000, credits: 0, paid: 350, balance: 650 });
  // A zero total with nothing paid is not settled by a negative balance.
  assert.deepEqual(plain(S.situation(doc("O", "order", 0, { saleId: "Z" }), docs, payments)), { total: 0, credits: 0, paid: 0, balance: 0 });

  // A projection the caller holds of these records answers a stored document alike, handing out
  // a copy of its entry; a document not stored is still projected with the records.
  const held = S.project(docs, payments);
  for (const subject of [docs[0], docs[1], { ...draft, status: "validated" }]) {
    const list = subject.id === "BROUILLON-2" ? [...docs, draft] : docs;
    const projection = subject.id === "BROUILLON-2" ? S.project(list, payments) : held;
    assert.deepEqual(plain(S.situation(subject, list, payments, projection)), plain(S.situation(subject, list, payments)), subject.id);
  }
  S.situation(docs[1], docs, payments, held).paid = 0;
  assert.equal(held.invoices.get("F1").paid, 300);
  const notStored = { type: "invoice", status: "editing", id: "BROUILLON-1", total: 100, saleId: "S1", clientId: "c1", client: "Atlas" };
  assert.deepEqual(plain(S.situation(notStored, docs, payments, held)), plain(unsaved));
});

test("summary: issued invoices less credit notes, money received in the period, open balances and VAT", () => {
  const docs = [
    invoice("F1", 119, { dateIso: "2026-03-01", totals: { vat: 19 } }),
    invoice("F2", 238, { dateIso: "2026-03-15", totals: { vat: 38 }, clientId: "", client: "Atlas" }),
    doc("AV1", "credit", 59.5, { dateIso: "2026-03-20", creditOf: "F1", totals: { vat: 9.5 } }),
    invoice("F3", 100, { dateIso: "2026-04-02", totals: { vat: 16 } }),
    invoice("F4", 50, { dateIso: "2026-03-05", client: "Bora", clientId: "c9", saleId: "B" }),
    invoice("F5", 70, { dateIso: "2026-03-05", currency: "EUR" }),
  ];
  const payments = [pay("p1", 40, "F1", "2026-03-02", { withheldAmount: 1 }), pay("p2", 100, "F3", "2026-04-03"), pay("p3", 10, "F4", "2026-03-06", { clientId: "c9", client: "Bora" })];
  // March, Atlas by id c1 (F2 has no id: matched by name): invoiced 119 + 238 - 59.5; received 40; VAT 19 + 38 - 9.5.
  // Balances: F1 119 - 59.5 credit - 41 paid = 18.5; F2 238 (p2 filled F3 and its leftover 0).
  const march = { from: "2026-03-01", to: "2026-03-31", clientId: "c1", client: "Atlas" };
  assert.deepEqual(S.summary(docs, payments, march), { invoiced: 297.5, received: 40, outstanding: 256.5, vat: 47.5 });
  assert.deepEqual(S.summary(docs, payments, {}), { invoiced: 447.5, received: 150, outstanding: 296.5, vat: 63.5 });
  assert.deepEqual(S.summary(docs, payments, { client: "Bora" }), { invoiced: 50, received: 10, outstanding: 40, vat: 0 });
  assert.deepEqual(S.summary(docs, payments, { currency: "EUR" }), { invoiced: 70, received: 0, outstanding: 70, vat: 0 });
  const projection = S.project(docs, payments);
  assert.deepEqual(S.summary(docs, payments, march, projection), S.summary(docs, payments, march));
});

test("schema 9 migration: the journal rebuilt, one audit entry per invoice whose stored paid differs", () => {
  const reason = "Reconstructed from payment evidence; original documents retained";
  const data = {
    schemaVersion: 8,
    docs: [
      invoice("F1", 800, { paid: 500, saleId: "A" }),
      { id: "REC-1", type: "receipt", status: "paid", total: 300, linkedDocumentId: "F1", dateIso: "2026-01-02", saleId: "A", clientId: "c1", client: "Atlas" },
      invoice("F2", 200, { paid: 100, saleId: "B" }),
      invoice("F3", 200, { paid: 50, saleId: "C" }),
      invoice("F4", 200, { paid: "beaucoup", saleId: "D" }),
      invoice("F5", 200, { paid: 80, saleId: "E", status: "draft" }),
    ],
    payments: [pay("p2", 150, "F2", "2026-01-03"), pay("p3", 50, "F3", "2026-01-04"), pay("bad", 0, "F3", "2026-01-04")],
  };
  const migrated = S.migrate(data);
  assert.equal(migrated.schemaVersion, 9);
  assert.deepEqual(migrated.payments.map((entry) => entry.id), ["receipt:REC-1", "p2", "p3"]);
  assert.deepEqual(migrated.settlementAudit, [
    { documentId: "F1", previousPaid: 500, calculatedPaid: 300, reason, reviewRequired: true },
    { documentId: "F2", previousPaid: 100, calculatedPaid: 150, reason, reviewRequired: false },
  ]);
  assert.equal(data.schemaVersion, 8, "the input is not changed");
  assert.equal(data.settlementAudit, undefined);
  // A second load from the older schema adds nothing; a load at 9 never audits.
  assert.deepEqual(S.migrate({ ...migrated, schemaVersion: 8 }).settlementAudit, migrated.settlementAudit);
  assert.deepEqual(S.migrate({ ...data, schemaVersion: 9 }).settlementAudit, []);
  assert.deepEqual(S.migrate({ schemaVersion: 8, settlementAudit: "x" }), { schemaVersion: 9, payments: [], settlementAudit: [] });
});

test("the snapshot chain brings schema 8 through the settlement step to the current schema", () => {
  const context = loadScript("connect.js");
  const vm = require("node:vm");
  const fs = require("node:fs");
  const path = require("node:path");
  for (const name of ["settlements.js", "snapshot-core.js"]) {
    const file = path.join(__dirname, "..", "..", "dist", name);
    vm.runInContext(fs.readFileSync(file, "utf8"), context, { filename: file });
  }
  const input = {
    schemaVersion: 8, company: { legalName: "Atlas SARL" }, clients: [], products: [],
    docs: [invoice("F1", 800, { paid: 500 }), { id: "REC-1", type: "receipt", status: "paid", total: 300, linkedDocumentId: "F1", dateIso: "2026-01-02" }],
  };
  const { snapshot, fromOlderSchema } = plain(vm.runInContext("OndrixSnapshot", context).prepare(input, { id: "dev" }, "2026-05-01T00:00:00Z"));
  assert.equal(fromOlderSchema, true);
  assert.equal(snapshot.schemaVersion, 10);
  // The receipt was given its record uuid by the identity step before, so its payment is named by it.
  const receiptUuid = snapshot.docs[1].uuid;
  assert.deepEqual(snapshot.payments.map((entry) => [entry.id, entry.receiptId, entry.amount]), [[`receipt:${receiptUuid}`, "REC-1", 300]]);
  assert.deepEqual(snapshot.settlementAudit.map((entry) => [entry.documentId, entry.previousPaid, entry.calculatedPaid, entry.reviewRequired]), [["F1", 500, 300, true]]);
});
