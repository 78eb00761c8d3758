"use strict";
// The settlement panel, the advance dialog and the migration audit in the page, over a stand-in host.
// The document drawer belongs to the documents screens; until it is part of the page a test drawer
// shows the settlement panel of the opened document, drawn by the page's own renderer.
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { startShellHarness, toastTexts, actionToastTexts, actionToastShown } = require("./support/browser.js");
const { installHostStandIn } = require("./support/host-standin.js");

const OUTPUT = path.join(__dirname, "..", "..", "test-output");
const OVER_BALANCE = "Le montant dépasse le reste à recevoir.";

let harness;
before(async () => {
  harness = await startShellHarness();
  fs.mkdirSync(OUTPUT, { recursive: true });
});
after(() => harness.close());

function company(extra = {}) {
  const party = { client: "Atlas <SARL>", clientId: "c-1", currency: "TND" };
  return {
    schemaVersion: 10, storageRevision: 1, lang: "fr", products: [], company: { legalName: "Atlas SARL" },
    clients: [{ name: "Atlas <SARL>", uuid: "c-1" }],
    docs: [
      { id: "FAC-2026-0001", uuid: "u-fac-1", type: "invoice", status: "pending", total: 1000, dateIso: "2026-03-01", saleId: "S-1", ...party },
      { id: "CMD-2026-0001", uuid: "u-cmd-1", type: "order", status: "validated", total: 500, dateIso: "2026-03-02", saleId: "S-2", ...party },
      { id: "FAC-2026-0002", uuid: "u-fac-2", type: "invoice", status: "pending", total: 100, dateIso: "2026-03-03", saleId: "S-3", ...party,
        currency: "EUR", fiscalSnapshot: { currency: { currency: "EUR", decimals: 2 } } },
    ],
    payments: [],
    ...extra,
  };
}

async function openWithDrawer(stored) {
  const shell = await harness.openShell({ init: installHostStandIn, initArg: { stored } });
  await shell.page.evaluate(() => {
    globalThis.renderDocumentDrawer = (id) => renderSettlementPanel(docs.find((doc) => doc.id === id));
    document.querySelector("#toast-root").replaceChildren();
  });
  return shell;
}

async function openDocument(page, id) {
  await page.evaluate((docId) => openDrawer({ type: "document", id: docId }), id);
  await page.waitForSelector(".drawer .settlement-panel");
}

function figures(page) {
  return page.$$eval(".drawer .settlement-figure", (nodes) => Object.fromEntries(nodes.map((node) => [node.dataset.figure, node.querySelector("strong").textContent])));
}

async function fillAdvance(page, values) {
  for (const [id, value] of Object.entries(values)) {
    if (id === "advance-method") await page.selectOption(`#${id}`, value);
    else await page.fill(`#${id}`, value);
  }
  await page.click('[data-action="save-advance"]');
}

const storedPayments = (page) => page.evaluate(() => (hostStore.stored.payments || []).map((p) => ({ ...p })));

test("recording a payment on an invoice and an advance on an order updates the panel, the balance and the store", async () => {
  const { page, errors, close } = await openWithDrawer(company());
  try {
    await openDocument(page, "FAC-2026-0001");
    assert.equal(await page.textContent(".drawer .settlement-panel h3"), "Situation du règlement");
    assert.deepEqual(await figures(page), { total: "1\u202F000,000 TND", received: "0,000 TND", balance: "1\u202F000,000 TND" });

    await page.click('.drawer [data-action="add-advance"]');
    await page.waitForSelector("#advance-amount");
    assert.equal(await page.textContent("#modal-title"), "Enregistrer un versement");
    assert.equal(await page.inputValue("#advance-date"), await page.evaluate(() => todayIso()));
    assert.deepEqual(await page.$$eval("#advance-method option", (options) => options.map((option) => option.value)),
      ["Espèces", "Carte bancaire", "Virement", "Chèque", "Traite", "Autre"]);

    // Refused amounts: each message shown, the dialog kept, nothing saved.
    const refusals = [
      { amount: "1200", message: OVER_BALANCE },
      { amount: "0", message: "Montant invalide." },
      { amount: "", message: "Montant invalide." },
      { amount: "10", withheld: "5", certificate: "", message: "Référence du certificat de retenue requise." },
    ];
    for (const { amount, withheld = "0", certificate = "", message } of refusals) {
      await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
      await fillAdvance(page, { "advance-amount": amount, "advance-withheld": withheld, "advance-certificate": certificate });
      await page.waitForSelector("#toast-root .toast-error");
      assert.deepEqual(await toastTexts(page), [message], `amount ${amount}`);
      assert.ok(await page.$("#advance-amount"), "the dialog stays open");
    }
    assert.deepEqual(await storedPayments(page), []);
    assert.equal(await page.evaluate(() => hostStore.calls.filter((name) => name === "save_snapshot").length), 0);

    await fillAdvance(page, { "advance-amount": "400", "advance-withheld": "0", "advance-date": "2026-03-05",
      "advance-method": "Virement", "advance-reference": "<b>VIR 77</b>" });
    await page.waitForFunction(() => !document.querySelector("#advance-amount"));
    await page.waitForSelector(".drawer .settlement-row");
    assert.deepEqual(await figures(page), { total: "1\u202F000,000 TND", received: "400,000 TND", balance: "600,000 TND" });
    assert.equal(await page.textContent(".drawer .settlement-row small"), "<b>VIR 77</b>", "the reference is shown as text");
    assert.equal(await page.$(".drawer .settlement-row b"), null);
    const [stored] = await storedPayments(page);
    assert.equal(stored.amount, 400);
    assert.equal(stored.uuid, stored.id);
    assert.deepEqual([stored.documentId, stored.documentUuid, stored.saleId, stored.clientId, stored.client, stored.currency, stored.origin, stored.method, stored.dateIso],
      ["FAC-2026-0001", "u-fac-1", "S-1", "c-1", "Atlas <SARL>", "TND", "advance", "Virement", "2026-03-05"]);
    assert.equal(stored.sync_status, "pending");
    assert.deepEqual(await page.evaluate(() => [docs[0].paid, docs[0].status, clients[0].invoiced, clients[0].received, clients[0].due]),
      [400, "partial", 1000, 400, 600]);
    assert.equal(await page.evaluate(() => invoiceBalance(docs[0])), 600);

    // The rest: more than the 600 left is refused, exactly 600 settles the invoice.
    await page.click('.drawer [data-action="add-advance"]');
    await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
    await fillAdvance(page, { "advance-amount": "600.001" });
    await page.waitForSelector("#toast-root .toast-error");
    assert.deepEqual(await toastTexts(page), [OVER_BALANCE]);
    await fillAdvance(page, { "advance-amount": "600" });
    await page.waitForFunction(() => !document.querySelector("#advance-amount"));
    await page.waitForFunction(() => document.querySelector('.drawer [data-figure="balance"] strong').textContent === "0,000 TND");
    assert.deepEqual(await page.evaluate(() => [docs[0].status, hostStore.stored.docs[0].status, hostStore.stored.payments.length]), ["paid", "paid", 2]);

    // An advance on an order: the panel of the order's own kind.
    await openDocument(page, "CMD-2026-0001");
    assert.equal(await page.textContent(".drawer .settlement-panel h3"), "Avances reçues");
    await page.click('.drawer [data-action="add-advance"]');
    await fillAdvance(page, { "advance-amount": "200", "advance-method": "Chèque", "advance-reference": "CH 1" });
    await page.waitForFunction(() => !document.querySelector("#advance-amount"));
    await page.waitForFunction(() => document.querySelectorAll(".drawer .settlement-row").length === 1);
    assert.deepEqual(await figures(page), { total: "500,000 TND", received: "200,000 TND", balance: "300,000 TND" });
    assert.equal(await page.textContent('.drawer .settlement-panel [data-action="add-advance"]'), "Ajouter une avance");
    await page.waitForTimeout(400); // the drawer slides in
    await page.screenshot({ path: path.join(OUTPUT, "settlements-panel-fr.png") });

    await page.keyboard.press("Escape");
    await page.click('[data-action="toggle-lang"]');
    await page.waitForFunction(() => document.documentElement.dir === "rtl");
    await openDocument(page, "FAC-2026-0001");
    assert.equal(await page.textContent(".drawer .settlement-panel h3"), "وضعية الخلاص");
    await page.click('.drawer [data-action="add-advance"]');
    await page.waitForSelector("#advance-amount");
    await page.screenshot({ path: path.join(OUTPUT, "settlements-dialog-ar.png") });
    // The methods are named in Arabic and stored as the payments know them.
    assert.deepEqual(await page.$$eval("#advance-method option", (options) => options.map((option) => [option.value, option.textContent])),
      [["Espèces", "نقداً"], ["Carte bancaire", "بطاقة بنكية"], ["Virement", "تحويل"], ["Chèque", "صك"], ["Traite", "كمبيالة"], ["Autre", "أخرى"]]);
    await page.keyboard.press("Escape");
    await openDocument(page, "FAC-2026-0001");
    assert.match(await page.textContent(".drawer .settlement-row strong"), /تحويل/);
    await page.waitForTimeout(400); // the drawer slides in
    await page.screenshot({ path: path.join(OUTPUT, "settlements-panel-ar.png") });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// An invoice keeps the advances it was validated with; the journal holds them as payments.
// Only an advance the journal lacks makes its panel project the company with it.
const ADVANCE_CASES = [
  { name: "an advance the journal holds counts once", advances: ["op-1"], received: "100,000 TND", balance: "900,000 TND", projections: 0 },
  { name: "an advance the journal does not hold counts as typed", advances: ["op-1", "op-9"], received: "150,000 TND", balance: "850,000 TND", projections: 1 },
  { name: "no advance", advances: [], received: "100,000 TND", balance: "900,000 TND", projections: 0 },
];

test("a document's own advances count once when the journal holds them, and as typed when it does not", async () => {
  for (const { name, advances, received, balance, projections } of ADVANCE_CASES) {
    const typed = { "op-1": 100, "op-9": 50 };
    const stored = company({ payments: [{ id: "op-1", uuid: "op-1", amount: 100, documentId: "FAC-2026-0001", dateIso: "2026-03-02", method: "Espèces",
      origin: "advance", saleId: "S-1", client: "Atlas <SARL>", clientId: "c-1", currency: "TND" }] });
    stored.docs[0].advances = advances.map((id) => ({ id, amount: typed[id], dateIso: "2026-03-02", method: "Espèces", reference: "" }));
    const { page, errors, close } = await openWithDrawer(stored);
    try {
      await page.evaluate(() => {
        settlementProjection();
        const rules = OndrixSettlements;
        globalThis.projections = 0;
        // A situation asked without a projection projects the company itself.
        globalThis.OndrixSettlements = Object.freeze({ ...rules,
          project: (...args) => { globalThis.projections += 1; return rules.project(...args); },
          situation: (document, list, journal, held) => { globalThis.projections += held ? 0 : 1; return rules.situation(document, list, journal, held); } });
      });
      await openDocument(page, "FAC-2026-0001");
      const shown = await figures(page);
      assert.deepEqual([shown.received, shown.balance, await page.evaluate(() => globalThis.projections)], [received, balance, projections], name);
      assert.deepEqual(errors, [], name);
    } finally {
      await close();
    }
  }
});

test("the dialog's operation id makes a repeated save store one payment; editor advances are staged, shown and removable", async () => {
  const { page, errors, close } = await openWithDrawer(company());
  try {
    const repeated = await page.evaluate(async () => {
      const input = { id: "op-1", amount: "50", dateIso: "2026-03-05", method: "Espèces" };
      const first = await addAdvance(input, "FAC-2026-0001");
      const second = await addAdvance(input, "FAC-2026-0001");
      return [first.id, second.id, payments.length, hostStore.stored.payments.length];
    });
    assert.deepEqual(repeated, ["op-1", "op-1", 1, 1]);

    // In the editor of a new invoice of the same sale: staged, counted, not stored.
    const editor = await page.evaluate(async () => {
      await addAdvance({ id: "op-2", amount: "30", dateIso: "2026-03-06", method: "Espèces", reference: "guichet" });
      const draft = { type: "invoice", status: "editing", id: "", total: 300, saleId: "S-9", clientId: "c-1", client: "Atlas <SARL>", currency: "TND", advances: state.draft.advances };
      const figures = settlementSituation(draft);
      document.querySelector(".content").innerHTML = renderSettlementPanel(draft, true);
      return { figures, stored: hostStore.stored.payments.length, staged: state.draft.advances.map((advance) => advance.id) };
    });
    assert.deepEqual([editor.figures.total, editor.figures.paid, editor.figures.balance], [300, 30, 270]);
    assert.deepEqual([editor.stored, editor.staged], [1, ["op-2"]]);
    assert.equal(await page.textContent(".content .settlement-note"), "Les nouveaux versements sont enregistrés à la validation du document.");
    assert.equal(await page.getAttribute('.content [data-action="add-advance"]', "data-doc"), "");
    await page.click('.content [data-action="remove-draft-advance"][data-payment="op-2"]');
    assert.deepEqual(await page.evaluate(() => state.draft.advances), []);

    // A withholding needs a validated document.
    const refused = await page.evaluate(() => addAdvance({ amount: "30", withheldAmount: "3", withholdingReference: "RS-1", dateIso: "2026-03-06" }).catch(errorMessage));
    assert.equal(refused, "Enregistrez la retenue sur une facture validée.");
    const badDate = await page.evaluate(() => addAdvance({ amount: "30", dateIso: "2026-02-30" }, "FAC-2026-0001").catch(errorMessage));
    assert.equal(badDate, "Date invalide.");
    const tooPrecise = await page.evaluate(() => addAdvance({ amount: "10.005", dateIso: "2026-03-06" }, "FAC-2026-0002").catch(errorMessage));
    assert.equal(tooPrecise, "Le règlement dépasse la précision de cette devise.");
    const missing = await page.evaluate(() => addAdvance({ amount: "30", dateIso: "2026-03-06" }, "FAC-9999").catch(errorMessage));
    assert.equal(missing, "Document de vente introuvable.");
    assert.equal(await page.evaluate(() => hostStore.stored.payments.length), 1);

    // Statuses derived from the journal on every refresh.
    const statuses = await page.evaluate(() => {
      docs.push(
        { id: "FAC-OLD", type: "invoice", status: "pending", total: 80, dueDate: "2020-01-31", saleId: "S-7" },
        { id: "FAC-ZERO", type: "invoice", status: "paid", total: 0, saleId: "S-8" },
        { id: "BL-1", type: "delivery", status: "validated", total: 10, invoicedBy: "FAC-OLD", saleId: "S-9", stockLegacy: true },
        { id: "REC-1", type: "receipt", status: "validated", total: 10, saleId: "S-10" },
        { id: "FAC-DRAFT", type: "invoice", status: "draft", total: 10, saleId: "S-11" },
      );
      refreshDerivedState();
      return docs.slice(-5).map((doc) => [doc.id, doc.status, doc.paid]);
    });
    assert.deepEqual(statuses, [["FAC-OLD", "overdue", 0], ["FAC-ZERO", "pending", 0], ["BL-1", "invoiced", undefined],
      ["REC-1", "paid", undefined], ["FAC-DRAFT", "draft", undefined]]);

    // A receipt for a journal payment: none for an unknown id; a new receipt carries the payment's figures.
    const receipt = await page.evaluate(async () => {
      const missing = await settlementAction("receipt-for-payment", { dataset: { payment: "nope" } }).catch(errorMessage);
      let begun = null;
      globalThis.beginDocument = (type, origin) => { begun = [type, origin]; };
      await settlementAction("receipt-for-payment", { dataset: { payment: "op-1" } });
      const { paymentId, paymentAmount, paymentWithheld, paymentMethod, date } = state.draft;
      return { missing, begun, draft: { paymentId, paymentAmount, paymentWithheld, paymentMethod, date } };
    });
    assert.deepEqual(receipt, { missing: "Versement introuvable.", begun: ["receipt", "FAC-2026-0001"],
      draft: { paymentId: "op-1", paymentAmount: 50, paymentWithheld: 0, paymentMethod: "Espèces", date: "2026-03-05" } });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a withholding justified by a certificate settles a Tunisian TND invoice; elsewhere it is refused", async () => {
  const { page, errors, close } = await openWithDrawer(company());
  try {
    await openDocument(page, "FAC-2026-0001");
    await page.click('.drawer [data-action="add-advance"]');
    await fillAdvance(page, { "advance-amount": "900", "advance-withheld": "100", "advance-certificate": " RS-2026-0001 " });
    await page.waitForFunction(() => !document.querySelector("#advance-amount"));
    await page.waitForSelector('.drawer [data-figure="withheld"]');
    assert.deepEqual(await figures(page), { total: "1\u202F000,000 TND", received: "900,000 TND", withheld: "100,000 TND", balance: "0,000 TND" });
    const [stored] = await storedPayments(page);
    assert.deepEqual([stored.amount, stored.withheldAmount, stored.withholdingReference], [900, 100, "RS-2026-0001"]);
    assert.deepEqual(await page.evaluate(() => [docs[0].paid, docs[0].status]), [1000, "paid"]);

    // An invoice in euros, then an order.
    const refused = await page.evaluate(async () => [
      await addAdvance({ amount: "10", withheldAmount: "1", withholdingReference: "RS-2", dateIso: "2026-03-06" }, "FAC-2026-0002").catch(errorMessage),
      await addAdvance({ amount: "10", withheldAmount: "1", withholdingReference: "RS-3", dateIso: "2026-03-06" }, "CMD-2026-0001").catch(errorMessage),
    ]);
    assert.deepEqual(refused, ["Retenue tunisienne : facture TND du profil Tunisie requise.", "Retenue tunisienne : facture TND du profil Tunisie requise."]);
    assert.equal((await storedPayments(page)).length, 1);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a schema-8 company is audited on load; the audit panel lists it until the review is recorded", async () => {
  const older = company({
    schemaVersion: 8,
    docs: [
      { id: "FAC-2025-0007", type: "invoice", status: "paid", paid: 500, total: 800, dateIso: "2025-11-01", client: "Atlas <SARL>", clientId: "c-1" },
      { id: "REC-2025-0003", type: "receipt", status: "paid", total: 300, linkedDocumentId: "FAC-2025-0007", dateIso: "2025-11-02", client: "Atlas <SARL>", clientId: "c-1" },
    ],
  });
  const { page, errors, close } = await openWithDrawer(older);
  try {
    // Loaded from an older schema: written back at once with the rebuilt journal and the audit.
    await page.waitForFunction(() => hostStore.stored.schemaVersion === 10);
    const stored = await page.evaluate(() => hostStore.stored);
    assert.deepEqual(stored.settlementAudit.map((entry) => [entry.documentId, entry.previousPaid, entry.calculatedPaid, entry.reviewRequired]),
      [["FAC-2025-0007", 500, 300, true]]);
    assert.deepEqual(stored.payments.map((payment) => [payment.origin, payment.amount, payment.documentId]), [["receipt", 300, "FAC-2025-0007"]]);
    assert.deepEqual([stored.docs[0].paid, stored.docs[0].status], [300, "partial"]);

    await page.evaluate(() => { document.querySelector(".content").innerHTML = renderSettlementAudit(); });
    assert.equal(await page.textContent(".settlement-audit summary"), "Anciens règlements à rapprocher · 1");
    assert.match(await page.textContent(".settlement-audit-row"), /FAC-2025-0007[\s\S]*Ancien montant : 500[\s\S]*Justifié : 300/);
    await page.click('[data-action="settlement-reviewed"][data-doc="FAC-2025-0007"]');
    await page.waitForFunction(() => Boolean(hostStore.stored.settlementAudit[0].reviewedAt));
    assert.equal(await page.evaluate(() => renderSettlementAudit()), "");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("what a redraw shows follows the day and the records: a due date passed at midnight, a payment made in a store turn", async () => {
  const { page, errors, close } = await openWithDrawer(company({
    docs: [{ ...company().docs[0], dueDate: "2026-03-31" }],
  }));
  try {
    const statuses = await page.evaluate(async () => {
      const invoice = () => docs.find((doc) => doc.id === "FAC-2026-0001");
      const seen = [];
      const today = globalThis.todayIso;
      try {
        globalThis.todayIso = () => "2026-03-31";
        renderShell();
        seen.push(invoice().status);
        globalThis.todayIso = () => "2026-04-01";
        renderShell();
        seen.push(invoice().status);
      } finally {
        globalThis.todayIso = today;
      }
      await inStoreTurn(() => { invoice().dueDate = ""; });
      renderShell();
      seen.push(invoice().status);
      return seen;
    });
    assert.deepEqual(statuses, ["pending", "overdue", "pending"]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a render projects nothing when no record changed, a named change settles its own family again, and the screen's figures are those of a projection of everything", async () => {
  const party = { client: "Atlas <SARL>", clientId: "c-1", currency: "TND" };
  const { page, errors, close } = await openWithDrawer(company({
    docs: [
      ...company().docs,
      { id: "BL-2026-0001", uuid: "u-bl-1", type: "delivery", status: "validated", total: 300, dateIso: "2026-03-04", saleId: "S-4", ...party },
      { id: "FAC-2026-0003", uuid: "u-fac-3", type: "invoice", status: "pending", total: 300, dateIso: "2026-03-05", saleId: "S-4", sourceDocumentId: "BL-2026-0001", dueDate: "2020-01-01", ...party },
      { id: "AV-2026-0001", uuid: "u-av-1", type: "credit", status: "validated", total: 50, dateIso: "2026-03-06", saleId: "S-4", creditOf: "FAC-2026-0003", ...party },
      { id: "REC-2026-0001", uuid: "u-rec-1", type: "receipt", status: "validated", total: 40, paymentAmount: 40, dateIso: "2026-03-07", saleId: "S-4", linkedDocumentId: "FAC-2026-0003", ...party },
      { id: "FAC-DRAFT", uuid: "u-fac-d", type: "invoice", status: "draft", total: 70, saleId: "S-5", ...party },
    ],
    payments: [
      { id: "op-1", uuid: "op-1", amount: 400, documentId: "FAC-2026-0001", dateIso: "2026-03-02", method: "Espèces", origin: "advance", saleId: "S-1", ...party },
      { id: "op-2", uuid: "op-2", amount: 120, documentId: "CMD-2026-0001", dateIso: "2026-03-03", method: "Virement", origin: "advance", saleId: "S-2", ...party },
      { id: "op-3", uuid: "op-3", amount: 25, dateIso: "2026-03-08", method: "Espèces", origin: "advance", ...party },
    ],
  }));
  try {
    const seen = await page.evaluate(async () => {
      const rules = OndrixSettlements;
      const work = { projections: 0, settled: 0 };
      globalThis.OndrixSettlements = Object.freeze({ ...rules,
        project: (...args) => { work.projections += 1; return rules.project(...args); },
        reproject: (...args) => { const kept = rules.reproject(...args); work.settled += kept.settled.length; return kept; } });
      const counted = {};
      const measured = async (name, change) => {
        Object.assign(work, { projections: 0, settled: 0 });
        await change();
        renderShell();
        counted[name] = [work.projections, work.settled];
      };
      let drawn = false;
      for (const route of ["dashboard", "reports"]) {
        Object.assign(state, { route, reportPeriod: "all" });
        // The same records in a list of its own.
        await measured(route, () => { payments = [...payments]; });
        drawn = document.querySelector(".content").textContent.includes(formatMoney(activityData().received, "TND"));
        await measured(`${route} again`, () => {});
      }
      await measured("a payment named in a store turn", () => inStoreTurn(() => setRecordMembers("payments", payments[0], { amount: 500 })));
      await measured("after it", () => {});
      globalThis.OndrixSettlements = rules;
      // The figures drawn from the kept projection are those of a projection made now.
      const flat = (projection) => JSON.stringify([[...projection.invoices], [...projection.deliveries], projection.journal.map((payment) => payment.id)]);
      const same = flat(settlementProjection()) === flat(rules.project(docs, payments));
      const dashboard = JSON.stringify(OndrixActivity.dashboard(docs, payments, { currency: "TND", commercial: commercialDocuments() }));
      const keptDashboard = JSON.stringify(OndrixActivity.dashboard(docs, payments, { currency: "TND", commercial: commercialDocuments(), projection: settlementProjection() }));
      const report = JSON.stringify(activityData());
      const freshReport = JSON.stringify(rules.summary(docs, payments, { ...reportDateRange(), ...reportClientFilter(), currency: companyCurrencyCode() }));
      return { counted, same, sameDashboard: dashboard === keptDashboard, sameReport: report === freshReport,
        drawn, paid: docs.find((doc) => doc.id === "FAC-2026-0001").paid };
    });
    assert.deepEqual(seen, {
      counted: { dashboard: [0, 0], "dashboard again": [0, 0], reports: [0, 0], "reports again": [0, 0],
        "a payment named in a store turn": [0, 1], "after it": [0, 0] },
      same: true, sameDashboard: true, sameReport: true, drawn: true, paid: 500,
    });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a payment recorded from a document's panel never projects the whole company: its balance check and the redrawn panel read the kept projection", async () => {
  const { page, errors, close } = await openWithDrawer(company({
    payments: [{ id: "op-1", uuid: "op-1", amount: 300, documentId: "FAC-2026-0001", dateIso: "2026-03-02", method: "Espèces", origin: "advance",
      saleId: "S-1", client: "Atlas <SARL>", clientId: "c-1", currency: "TND" }],
  }));
  try {
    await openDocument(page, "FAC-2026-0001");
    await page.evaluate(() => {
      const rules = OndrixSettlements;
      const refresh = globalThis.refreshDerivedState;
      globalThis.projections = 0;
      globalThis.refreshes = 0;
      // A situation asked without a projection projects the company itself.
      globalThis.OndrixSettlements = Object.freeze({ ...rules,
        project: (...args) => { globalThis.projections += 1; return rules.project(...args); },
        situation: (document, list, journal, held) => { globalThis.projections += held ? 0 : 1; return rules.situation(document, list, journal, held); } });
      globalThis.refreshDerivedState = () => { globalThis.refreshes += 1; return refresh(); };
    });
    const ownProjections = () => page.evaluate(() => [globalThis.refreshes > 0, globalThis.projections]);
    const record = async (amount) => {
      await page.click('.drawer [data-action="add-advance"]');
      await page.evaluate(() => { document.querySelector("#toast-root").replaceChildren(); globalThis.projections = 0; globalThis.refreshes = 0; });
      await fillAdvance(page, { "advance-amount": amount });
    };

    await record("500");
    await page.waitForFunction(() => !document.querySelector("#advance-amount"));
    await page.waitForFunction(() => document.querySelectorAll(".drawer .settlement-row").length === 2);
    assert.deepEqual(await figures(page), { total: "1\u202F000,000 TND", received: "800,000 TND", balance: "200,000 TND" });
    assert.deepEqual(await ownProjections(), [true, 0]);

    // The check reads the records as they are after that payment: 200 is left.
    await record("200.001");
    await page.waitForSelector("#toast-root .toast-error");
    assert.deepEqual(await toastTexts(page), [OVER_BALANCE]);
    assert.deepEqual(await ownProjections(), [true, 0], "the refusal's rollback refreshes, its check does not project");
    await fillAdvance(page, { "advance-amount": "200" });
    await page.waitForFunction(() => !document.querySelector("#advance-amount"));
    await page.waitForFunction(() => document.querySelector('.drawer [data-figure="balance"] strong').textContent === "0,000 TND");
    assert.deepEqual(await page.evaluate(() => [docs[0].status, hostStore.stored.payments.map((payment) => payment.amount)]), ["paid", [300, 500, 200]]);

    // A balance read in a turn sees the turn's change so far, a record named or a list cut short.
    const balances = await page.evaluate(async () => {
      const counted = async (change) => {
        renderShell();
        globalThis.projections = 0;
        const balance = await inStoreTurn(change);
        return [balance, globalThis.projections];
      };
      return [await counted(() => invoiceBalance(docs[0])),
        await counted(() => { setRecordMembers("payments", payments[2], { amount: 150 }); return invoiceBalance(docs[0]); }),
        await counted(() => { payments = payments.slice(0, 1); return invoiceBalance(docs[0]); })];
    });
    assert.deepEqual(balances, [[0, 0], [50, 0], [700, 0]]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a contact's totals count its own records and those that name it without a client id", async () => {
  const atlas = { client: "Atlas <SARL>", currency: "TND" };
  const { page, errors, close } = await openWithDrawer(company({
    clients: [{ name: "Atlas <SARL>", uuid: "c-1" }, { name: "Nour", uuid: "c-2" }],
    docs: [
      { id: "FAC-2026-0001", uuid: "u-fac-1", type: "invoice", status: "pending", total: 1000, dateIso: "2026-03-01", saleId: "S-1", ...atlas, clientId: "c-1" },
      { id: "FAC-2026-0009", uuid: "u-fac-9", type: "invoice", status: "pending", total: 200, dateIso: "2026-03-02", saleId: "S-9", ...atlas, clientId: "" },
      { id: "FAC-2026-0008", uuid: "u-fac-8", type: "invoice", status: "pending", total: 50, dateIso: "2026-03-03", saleId: "S-8", client: "Nour", clientId: "c-2", currency: "TND" },
    ],
    payments: [
      { id: "op-1", uuid: "op-1", amount: 100, documentId: "FAC-2026-0009", dateIso: "2026-03-04", method: "Espèces", origin: "advance", saleId: "S-9", ...atlas, clientId: "" },
      { id: "op-2", uuid: "op-2", amount: 300, documentId: "FAC-2026-0001", dateIso: "2026-03-05", method: "Espèces", origin: "advance", saleId: "S-1", ...atlas, clientId: "c-1" },
    ],
  }));
  try {
    const totals = await page.evaluate(() => {
      refreshDerivedState();
      return clients.map((contact) => [contact.uuid, contact.invoiced, contact.received, contact.due]);
    });
    assert.deepEqual(totals, [["c-1", 1200, 400, 800], ["c-2", 50, 0, 50]]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// A program left open past midnight, or woken from sleep: the statuses are those of the new day,
// without a click, but never while something is being typed.
test("statuses follow the change of day: the minute's check and the page shown again", async () => {
  const party = { client: "Atlas <SARL>", clientId: "c-1", currency: "TND" };
  const due = (id, dueDate) => ({ id, uuid: `u-${id}`, type: "invoice", status: "pending", total: 100, dateIso: "2026-03-01", dueDate, saleId: `S-${id}`, ...party });
  const { page, errors, close } = await harness.openShell({
    init: installHostStandIn,
    initArg: { stored: company({ docs: [due("FAC-2026-0001", "2026-03-10"), due("FAC-2026-0002", "2026-03-11"), due("FAC-2026-0003", "2026-03-12")] }) },
    clock: new Date("2026-03-10T23:58:00Z"),
  });
  const seen = () => page.evaluate(() => ({
    today: todayIso(),
    overdue: document.querySelector(".dashboard-cards").textContent.match(/(\d+) factures? en retard/)[1],
    statuses: docs.map((doc) => doc.status),
  }));
  try {
    await page.clock.pauseAt(new Date("2026-03-10T23:59:00Z"));
    assert.deepEqual(await seen(), { today: "2026-03-10", overdue: "0", statuses: ["pending", "pending", "pending"] });

    // Past midnight (UTC), the next minute's check redraws.
    await page.clock.runFor(120000);
    assert.deepEqual(await seen(), { today: "2026-03-11", overdue: "1", statuses: ["overdue", "pending", "pending"] });

    // Woken from sleep two days later: the page shown again redraws at once.
    await page.clock.setSystemTime(new Date("2026-03-12T08:00:00Z"));
    await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    assert.deepEqual(await seen(), { today: "2026-03-12", overdue: "2", statuses: ["overdue", "overdue", "pending"] });

    // A field being typed in keeps its focus and its screen until it is left.
    await page.evaluate(() => {
      navigate("documents");
      document.querySelector("#document-search").focus();
      document.querySelector("#document-search").dataset.kept = "yes";
    });
    await page.clock.runFor(24 * 3600 * 1000);
    assert.deepEqual(await page.evaluate(() => [document.activeElement.dataset.kept, todayIso(),
      document.querySelector('[data-document-row="FAC-2026-0003"] .status').textContent]), ["yes", "2026-03-13", "En attente"]);
    await page.evaluate(() => document.activeElement.blur());
    await page.clock.runFor(60000);
    assert.equal(await page.textContent('[data-document-row="FAC-2026-0003"] .status'), "En retard");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a payment saved on a document says it was saved on this device, in French and in Arabic; one staged in the editor does not", async () => {
  for (const [lang, saved] of [["fr", "Données enregistrées sur cet appareil."], ["ar", "حُفظت المعطيات على هذا الجهاز."]]) {
    const { page, errors, close } = await openWithDrawer(company({ lang }));
    try {
      await openDocument(page, "FAC-2026-0001");
      await page.click('.drawer [data-action="add-advance"]');
      await fillAdvance(page, { "advance-amount": "250" });
      await page.waitForFunction(() => !document.querySelector("#advance-amount") && hostStore.stored.payments.length === 1);
      await actionToastShown(page);
      assert.deepEqual(await actionToastTexts(page), [saved], lang);

      await page.evaluate(() => { beginDocument("invoice"); document.querySelector("#toast-root").replaceChildren(); });
      await page.click('.content [data-action="add-advance"]');
      await fillAdvance(page, { "advance-amount": "30" });
      await page.waitForFunction(() => !document.querySelector("#advance-amount") && state.draft.advances.length === 1);
      assert.deepEqual(await actionToastTexts(page), [], `${lang}: a staged advance is stored only with its document`);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  }
});
