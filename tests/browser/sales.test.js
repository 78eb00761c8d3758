"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { startShellHarness, toastTexts } = require("./support/browser.js");
const { installHostStandIn } = require("./support/host-standin.js");

const OUTPUT = path.join(__dirname, "..", "..", "test-output");
const YEAR = new Date().getFullYear();

let harness;
before(async () => {
  harness = await startShellHarness();
  fs.mkdirSync(OUTPUT, { recursive: true });
});
after(() => harness.close());

function company() {
  return {
    schemaVersion: 10, storageRevision: 1, savedAt: "2026-03-01T10:00:00+00:00", lang: "fr", lastBackupAt: new Date().toISOString(),
    company: { legalName: "Atlas SARL", currency: "TND", decimals: 3, defaultVat: 19 },
    toggles: { vat: true, fodec: false, stamp: true, autoBackup: false },
    clients: [{ uuid: "c-1", name: "Sami <b>Ben Ali</b>", role: "Client", phone: "+216 22 12 34 56" }],
    products: [
      { uuid: "p-1", ref: "V-1", name: "Vis", unit: "pcs", kind: "Produit", trackStock: true, price: 10, vat: 19 },
      { uuid: "p-2", ref: "S-1", name: "Pose", unit: "h", kind: "Service", price: 30, vat: 19 },
    ],
    docs: [], stockMovements: [], payments: [],
  };
}

async function openCompany(stock = 10) {
  const opened = await harness.openShell({ init: installHostStandIn, initArg: { stored: company() } });
  const { page } = opened;
  await page.evaluate(async (quantity) => {
    if (quantity) {
      await commerceTransaction(() => appendStockMovement(OndrixStock.movement({
        id: "op-entry", kind: "entry", productId: "p-1", quantity, reason: "Réception",
        cost: { amount: 5, status: "actual", source: "entry", currency: "TND" },
      }, products, stockMovements)));
    }
    document.querySelector("#toast-root").replaceChildren();
  }, stock);
  return opened;
}

const clearToasts = (page) => page.evaluate(() => document.querySelector("#toast-root").replaceChildren());

// A new invoice (or document of another kind) for the customer with `qty` screws, through the screens.
async function fillInvoice(page, qty, kind = "invoice") {
  await page.click('.sidebar [data-route="documents"]');
  await page.click('.page-actions [data-action="new-document"]');
  await page.click(`[data-action="select-doc-type"][data-type="${kind}"]`);
  await page.click('[data-action="choose-client"]');
  await page.click('[data-action="pick-client"][data-id="c-1"]');
  await page.click('.line-row [data-action="choose-product"]');
  await page.fill("#picker-search", "vis");
  await page.click('[data-action="pick-product"][data-id="p-1"]');
  await page.fill('[data-line-field="qty"][data-line="0"]', String(qty));
}

function collections(page) {
  return page.evaluate(() => JSON.parse(JSON.stringify({
    docs, stockMovements, payments, clients, products, numbering: state.numbering, pendingValidations: state.pendingValidations,
  })));
}

test("a new invoice saved as a draft twice stays one draft with one identity; customer text is escaped", async () => {
  const { page, errors, close } = await openCompany();
  try {
    await fillInvoice(page, 3);
    assert.equal(await page.textContent(".selected-client"), "Sami <b>Ben Ali</b>");
    assert.match(await page.textContent('[data-total="ht"]'), /^30[.,]000/);
    await page.click('[data-action="save-draft"]');
    await page.waitForFunction(() => !state.validationBusy && state.route === "documents");
    assert.deepEqual(await toastTexts(page), ["Brouillon enregistré localement."]);
    const first = await page.evaluate(() => docs.map((d) => [d.id, d.uuid, d.status]));
    assert.equal(first.length, 1);
    assert.equal(first[0][2], "draft");
    assert.equal(await page.evaluate(() => state.docFilter), "draft");

    await page.click(`[data-action="view-document"][data-doc="${first[0][0]}"]`);
    await page.click('.drawer [data-action="edit-draft"]');
    assert.equal(await page.inputValue("#editor-number"), first[0][0]);
    assert.equal(await page.textContent(".content h1"), "Modifier facture");
    await page.fill('[data-line-field="qty"][data-line="0"]', "4");
    await page.click('[data-action="save-draft"]');
    await page.waitForFunction(() => !state.validationBusy && state.route === "documents");
    const second = await page.evaluate(() => docs.map((d) => [d.id, d.uuid, d.status, d.lines[0].qty]));
    assert.deepEqual(second, [[first[0][0], first[0][1], "draft", 4]]);
    const stored = await page.evaluate(() => hostStore.stored.docs.map((d) => [d.id, d.uuid]));
    assert.deepEqual(stored, [[first[0][0], first[0][1]]]);
    assert.equal(await page.evaluate(() => state.numbering.invoice), 1, "a draft takes no number");
    assert.equal(await page.$$eval(".documents-table b", (nodes) => nodes.length), 0, "no markup from a customer name");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a double click on « Confirmer la validation » gives one document and one number", async () => {
  const { page, errors, close } = await openCompany();
  try {
    await fillInvoice(page, 2);
    await page.screenshot({ path: path.join(OUTPUT, "sales-editor-fr.png"), fullPage: true });
    await page.click('[data-action="validate-document"]');
    assert.equal(await page.textContent("#modal-title"), "Valider facture");
    assert.equal(await page.textContent(".validation-number strong"), `FAC-WIN-0001`);
    await page.evaluate(() => { window.hostStore.holdSaves = true; });
    // Both clicks reach the dispatcher before the first save answers.
    await page.evaluate(() => {
      const button = document.querySelector('[data-action="confirm-validate-document"]');
      button.click();
      button.click();
    });
    await page.dblclick("#app .content", { force: true }).catch(() => {});
    await page.evaluate(() => window.hostStore.release());
    await page.waitForFunction(() => !state.validationBusy && state.route === "documents");
    const listed = await page.evaluate(() => docs.map((d) => [d.id, d.status, d.type]));
    assert.deepEqual(listed, [["FAC-WIN-0001", "pending", "invoice"]]);
    assert.equal(await page.evaluate(() => state.numbering.invoice), 2);
    assert.equal(await page.evaluate(() => hostStore.calls.filter((name) => name === "save_snapshot").length), 2, "the stock entry and one validation");
    const sales = await page.evaluate(() => stockMovements.filter((m) => m.kind === "sale").map((m) => m.lines.map((l) => [l.productId, l.quantity])));
    assert.deepEqual(sales, [[["p-1", -2]]]);
    const frozen = await page.evaluate(() => {
      const record = docs[0];
      return [record.companySnapshot.legalName, record.clientSnapshot.name, record.totals.total, record.fiscalSnapshot !== null, record.numbering_mode];
    });
    assert.deepEqual(frozen, ["Atlas SARL", "Sami <b>Ben Ali</b>", 24.8, true, "offline"]);
    assert.deepEqual(await toastTexts(page), ["Document validé et enregistré."]);
    await clearToasts(page);
    await page.screenshot({ path: path.join(OUTPUT, "sales-list-fr.png"), fullPage: true });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a refused save puts every collection back exactly; a stock refusal changes nothing and sends nothing", async () => {
  const { page, errors, close } = await openCompany(3);
  try {
    await fillInvoice(page, 2);
    const before = await collections(page);
    const calls = await page.evaluate(() => hostStore.calls.length);
    await page.evaluate(() => { window.hostStore.failNext.save_snapshot = "Disque plein."; });
    await page.click('[data-action="validate-document"]');
    await page.click('[data-action="confirm-validate-document"]');
    await page.waitForFunction(() => !state.validationBusy && hostStore.calls.length > 0 && document.querySelector("#toast-root .toast"));
    assert.deepEqual(await toastTexts(page), ["Disque plein."]);
    assert.deepEqual(await collections(page), before);
    assert.equal(await page.evaluate(() => state.route), "editor", "the working copy stays open");
    assert.ok((await page.evaluate(() => hostStore.calls.length)) > calls);

    await clearToasts(page);
    await page.fill('[data-line-field="qty"][data-line="0"]', "5");
    const savesBefore = await page.evaluate(() => hostStore.calls.filter((name) => name === "save_snapshot").length);
    await page.click('[data-action="validate-document"]');
    await page.click('[data-action="confirm-validate-document"]');
    await page.waitForFunction(() => !state.validationBusy && document.querySelector("#toast-root .toast"));
    assert.deepEqual(await toastTexts(page), ["Stock insuffisant : Vis (3 pcs disponible)."]);
    assert.deepEqual(await collections(page), before);
    assert.equal(await page.evaluate(() => hostStore.calls.filter((name) => name === "save_snapshot").length), savesBefore, "nothing sent");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// From the drawer of `from`, "Créer à partir" into `kind`; answers the editor's proposed quantities.
async function convert(page, from, kind) {
  await page.click('.sidebar [data-route="documents"]');
  await page.click(`[data-action="view-document"][data-doc="${from}"]`);
  await page.click('.drawer [data-action="convert-document"]');
  await page.click(`[data-action="select-doc-type"][data-type="${kind}"][data-origin="${from}"]`);
  return page.$$eval('[data-line-field="qty"]', (inputs) => inputs.map((input) => Number(input.value)));
}

async function validateOnScreen(page) {
  await page.click('[data-action="validate-document"]');
  await page.click('[data-action="confirm-validate-document"]');
  await page.waitForFunction(() => !state.validationBusy && state.route === "documents");
  return page.evaluate(() => docs[0].id);
}

test("the sales cycle through the screens: quote, order, delivery note, invoice and a partial credit note", async () => {
  const { page, errors, close } = await openCompany(10);
  try {
    await page.click('.sidebar [data-route="documents"]');
    await page.click('.page-actions [data-action="new-document"]');
    await page.click('[data-action="select-doc-type"][data-type="quote"]');
    await page.click('[data-action="choose-client"]');
    await page.click('[data-action="pick-client"][data-id="c-1"]');
    await page.click('.line-row [data-action="choose-product"]');
    await page.click('[data-action="pick-product"][data-id="p-1"]');
    await page.fill('[data-line-field="qty"][data-line="0"]', "10");
    assert.equal(await validateOnScreen(page), "DEV-WIN-0001");

    assert.deepEqual(await convert(page, "DEV-WIN-0001", "order"), [10]);
    assert.equal(await page.inputValue("#draft-reference"), "Créé à partir de DEV-WIN-0001");
    assert.equal(await validateOnScreen(page), "CMD-WIN-0001");

    assert.deepEqual(await convert(page, "CMD-WIN-0001", "delivery"), [10]);
    await page.fill('[data-line-field="qty"][data-line="0"]', "6");
    assert.equal(await validateOnScreen(page), "BL-WIN-0001");
    assert.deepEqual(await convert(page, "CMD-WIN-0001", "delivery"), [4], "what remains to deliver");
    await page.fill('[data-line-field="qty"][data-line="0"]', "4.001");
    await clearToasts(page);
    await page.click('[data-action="validate-document"]');
    assert.deepEqual(await toastTexts(page), ["La quantité dépasse le solde de l’opération déjà livrée ou facturée."]);
    await clearToasts(page);

    assert.deepEqual(await convert(page, "BL-WIN-0001", "invoice"), [6]);
    assert.equal(await validateOnScreen(page), "FAC-WIN-0001");
    const note = await page.evaluate(() => docs.find((d) => d.id === "BL-WIN-0001"));
    assert.deepEqual([note.status, note.invoicedBy], ["invoiced", "FAC-WIN-0001"]);

    assert.deepEqual(await convert(page, "FAC-WIN-0001", "credit"), [6]);
    await page.fill("#draft-creditReason", "Deux vis abîmées");
    await page.fill('[data-line-field="qty"][data-line="0"]', "2");
    assert.equal(await validateOnScreen(page), "AV-WIN-0001");

    const summary = await page.evaluate(() => ({
      docs: docs.map((d) => [d.id, d.status, d.total]),
      stock: stockQuantity(products[0]),
      kinds: stockMovements.map((m) => m.kind),
      credit: [docs[0].creditOf, docs[0].creditMode, docs[0].lines[0].sourceLineId === docs[1].lines[0].lineId],
      remaining: Object.fromEntries(OndrixSales.commercialRemaining(docs.find((d) => d.id === "CMD-WIN-0001"), "delivery", docs)),
      numbering: state.numbering,
    }));
    assert.deepEqual(summary.docs, [
      ["AV-WIN-0001", "validated", 23.8], ["FAC-WIN-0001", "pending", 72.4],
      ["BL-WIN-0001", "invoiced", 71.4], ["CMD-WIN-0001", "validated", 119], ["DEV-WIN-0001", "validated", 119],
    ]);
    assert.equal(summary.stock, 6);
    assert.deepEqual(summary.kinds, ["entry", "sale", "credit-return"]);
    assert.deepEqual(summary.credit, ["FAC-WIN-0001", "return", true]);
    assert.deepEqual(summary.remaining, { "product:p-1": 4 });
    assert.deepEqual(summary.numbering, { order: 2, quote: 2, delivery: 2, invoice: 2, receipt: 1, credit: 2 });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a receipt beyond the balance of a euro invoice is told in euros; the list keeps a selection that a filter hides", async () => {
  const { page, errors, close } = await openCompany(10);
  try {
    await fillInvoice(page, 1);
    await page.selectOption("#draft-currency", "EUR");
    assert.equal(await validateOnScreen(page), "FAC-WIN-0001");
    assert.deepEqual(await convert(page, "FAC-WIN-0001", "receipt"), []);
    const invoice = await page.evaluate(() => docs[0]);
    assert.equal(invoice.currency, "EUR");
    assert.equal(await page.inputValue("#draft-paymentAmount"), String(invoice.total).replace(".", ","), "a figure shows with the decimal comma in its field");
    await page.fill("#draft-paymentAmount", (invoice.total + 0.01).toFixed(2));
    await clearToasts(page);
    await page.click('.editor-summary [data-action="validate-document"]');
    const balance = await page.evaluate((total) => formatDocumentMoney(total, docs[0]), invoice.total);
    assert.match(balance, /€|EUR/);
    assert.deepEqual(await toastTexts(page), [`Le montant dépasse le reste à recevoir de ${balance}.`]);

    await page.click('.sidebar [data-route="documents"]');
    await page.check("#documents-select-all");
    await page.selectOption("#document-type-filter", "quote");
    assert.equal(await page.textContent(".selection-count"), "1 sélectionné(s)");
    assert.equal(await page.textContent(".documents-list .empty"), "Aucun résultat.");
    await page.selectOption("#document-type-filter", "all");
    await page.type("#document-search", "22 123 456");
    assert.equal(await page.evaluate(() => document.activeElement.id), "document-search", "the search keeps the focus");
    assert.deepEqual(await page.$$eval("[data-document-row]", (rows) => rows.map((row) => row.dataset.documentRow)), ["FAC-WIN-0001"]);
    await page.fill("#document-search", "22 123 45x");
    assert.equal(await page.$$eval("[data-document-row]", (rows) => rows.length), 0, "a letter makes it no telephone");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a credit note in a team account needs \"credit\" among the kinds the status numbers", async () => {
  const { page, errors, close } = await openCompany(10);
  try {
    await fillInvoice(page, 2);
    assert.equal(await validateOnScreen(page), "FAC-WIN-0001");
    await convert(page, "FAC-WIN-0001", "credit");
    await page.fill("#draft-creditReason", "Retour");
    const refusal = (documentTypes) => page.evaluate((types) => {
      state.connect.grant = { companyId: "c1", role: "owner", permissions: ["documents"], active: true, memberActive: true,
        refreshBy: "2999-01-01T00:00:00Z", documentTypes: types };
      return economicDocumentError(false);
    }, documentTypes);
    assert.equal(await refusal(["quote", "invoice"]), "Les avoirs Connect nécessitent la mise à jour du service de numérotation. Le brouillon peut être conservé.");
    assert.equal(await refusal(["quote", "invoice", "credit"]), "");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("the editor and the list in Arabic, right to left", async () => {
  const { page, errors, close } = await openCompany(10);
  try {
    await page.click('[data-action="toggle-lang"]');
    await page.waitForFunction(() => document.documentElement.dir === "rtl");
    await fillInvoice(page, 2);
    assert.equal(await page.textContent(".content h1"), "إنشاء فاتورة");
    assert.equal(await page.inputValue("#editor-number"), "يُسند عند التثبيت");
    assert.deepEqual(await page.$$eval(".editor-section h3", (heads) => heads.map((head) => head.textContent)).then((heads) => heads.filter((head) => /^[123]\./.test(head))),
      ["1. معطيات الوثيقة", "2. المنتجات والخدمات", "3. ملاحظات وشروط"]);
    await clearToasts(page);
    await page.screenshot({ path: path.join(OUTPUT, "sales-editor-ar.png"), fullPage: true });
    assert.equal(await validateOnScreen(page), "FAC-WIN-0001");
    await clearToasts(page);
    await page.screenshot({ path: path.join(OUTPUT, "sales-list-ar.png"), fullPage: true });
    await page.click('[data-action="view-document"][data-doc="FAC-WIN-0001"]');
    await page.screenshot({ path: path.join(OUTPUT, "sales-drawer-ar.png"), fullPage: true });
    const drawerHeads = await page.$$eval(".drawer h3", (heads) => heads.map((head) => head.textContent));
    assert.deepEqual(drawerHeads.slice(-2), ["الإجراءات المتاحة", "السجل"]);
    assert.equal(await page.textContent(".content h1"), "كل الوثائق");
    assert.equal(await page.textContent('[data-action="batch-download"]'), "تنزيل ملفات PDF");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("under a custom tax profile a line takes its own VAT rate and has one working HT / TTC choice", async () => {
  const { page, errors, close } = await openCompany(10);
  try {
    await page.evaluate(() => {
      state.company.taxProfile = OndrixFiscal.fromLegacy({ vat: true, fodec: false, stamp: true, fodecRate: 1, stampAmount: 1 }, state.company);
    });
    await fillInvoice(page, "2,5");
    const vat = '[data-line-field="vat"][data-line="0"]';
    assert.equal(await page.isEnabled(vat), true, "the profile's VAT takes its rate from the line");
    await page.fill(vat, "7");
    await page.dispatchEvent(vat, "change");
    assert.equal(await page.locator('[data-line-field="priceBasis"]').count(), 1, "one HT / TTC choice per line");
    assert.deepEqual(await page.evaluate(() => [state.lines[0].qty, state.lines[0].vat, documentTotals().vat]), [2.5, 7, 1.75]);
    await page.evaluate(() => { document.querySelector(".line-taxes").open = true; });
    await page.selectOption('[data-line-field="priceBasis"]', "TTC");
    assert.deepEqual(await page.evaluate(() => [state.lines[0].priceBasis, documentTotals().ht]), ["TTC", 23.364]);

    // A quantity that is no number is refused at validation, never saved as 0 or as the last figure.
    await page.fill('[data-line-field="qty"][data-line="0"]', "2,5,0");
    await clearToasts(page);
    await page.click('[data-action="save-draft"]');
    assert.deepEqual(await toastTexts(page), ["Qté : « 2,5,0 » n’est pas un nombre. Saisissez des chiffres et une seule virgule, par exemple 45,900."]);
    assert.deepEqual(await page.evaluate(() => [docs.length, state.route]), [0, "editor"]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("« Créer à partir » closes the drawer behind its dialog, which names the origin and explains the choice", async () => {
  const { page, errors, close } = await openCompany(10);
  try {
    await fillInvoice(page, 1);
    const id = await validateOnScreen(page);
    await page.click(`[data-action="view-document"][data-doc="${id}"]`);
    await page.click('.drawer [data-action="convert-document"]');
    assert.deepEqual(await page.evaluate(() => [state.drawer, document.querySelectorAll(".drawer").length]), [null, 0]);
    assert.equal(await page.textContent("#modal-title"), `Créer à partir de ${id}`);
    assert.equal(await page.textContent(".modal-body .page-sub"), "Choisissez un type. Aucun devis, BL ou facture préalable n’est obligatoire.");
    assert.equal(await page.textContent(".modal-body .settings-note"),
      "Plus tard, « Créer à partir de » permet de reprendre les lignes d’une vente. Un reçu reste un justificatif de paiement.");
    assert.ok(await page.$(".modal.modal-wide"));
    await page.click('[data-action="close-overlay"]');
    await page.click('.page-actions [data-action="new-document"]');
    assert.equal(await page.textContent("#modal-title"), "Nouveau document");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a delivery note with a recipient telephone that is no number is refused in the page before any save", async () => {
  const { page, errors, close } = await openCompany(10);
  try {
    await fillInvoice(page, 1, "delivery");
    await page.fill("#draft-recipientPhone", "12");
    const saves = () => page.evaluate(() => hostStore.calls.filter((name) => name === "save_snapshot").length);
    const before = await saves();
    await clearToasts(page);
    await page.click('[data-action="validate-document"]');
    assert.deepEqual(await toastTexts(page), [await page.evaluate(() => OndrixContacts.message("phone", "fr"))]);
    assert.deepEqual(await page.evaluate(() => [docs.length, state.overlay, state.route]), [0, null, "editor"]);
    assert.equal(await saves(), before);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
