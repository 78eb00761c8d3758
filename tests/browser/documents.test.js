"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { startShellHarness, toastTexts, clearStartToasts } = require("./support/browser.js");

const OUTPUT = path.join(__dirname, "..", "..", "test-output");
const YEAR = new Date().getFullYear();

let harness;
before(async () => {
  harness = await startShellHarness();
  fs.mkdirSync(OUTPUT, { recursive: true });
});
after(() => harness.close());

async function openSettings(page, tab) {
  await page.evaluate((name) => {
    state.route = "settings";
    state.settingsTab = name;
    renderShell();
  }, tab);
}

async function clickAction(page, action, attributes = "") {
  await page.evaluate(([name, extra]) => {
    document.querySelector("#test-actions")?.remove();
    document.querySelector(".content").insertAdjacentHTML("afterbegin", `<div id="test-actions"><button type="button" data-action="${name}" ${extra}>${name}</button></div>`);
  }, [action, attributes]);
  await page.click("#test-actions button");
}

async function shot(page, name) {
  await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
  await page.screenshot({ path: path.join(OUTPUT, name), fullPage: true });
}

test("numbering settings: series prefix, minimum, live help line and the device prefix", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    await clearStartToasts(page);
    await openSettings(page, "numbering");
    assert.equal(await page.textContent("#settings-panel h2"), "Reprise et numérotation");
    assert.equal(await page.textContent(".numbering-example b[dir]"), `FAC-${YEAR}-0021`);
    assert.deepEqual(await page.$$eval("[data-numbering] ", (inputs) => inputs.map((input) => input.dataset.numbering)),
      ["quote", "order", "delivery", "invoice", "credit", "receipt"]);
    assert.deepEqual(await page.$$eval(".numbering-field label", (labels) => labels.map((label) => label.textContent)), [
      "Devis — prochain numéro", "Commande client — prochain numéro", "Bon de livraison — prochain numéro",
      "Facture — prochain numéro", "Avoir — prochain numéro", "Reçu — prochain numéro",
    ]);

    // An installation with the prefix WIN and invoices up to 20 in its series.
    await page.evaluate(() => {
      state.device.prefix = "WIN";
      state.numbering.invoice = 4;
      docs.push(...[20, 7].map((n) => ({ id: `FAC-WIN-00${String(n).padStart(2, "0")}`, type: "invoice", status: "pending" })),
        { id: "BL-2025-0009", type: "delivery", status: "validated" });
      renderShell();
    });
    const invoice = '[data-numbering="invoice"]';
    assert.deepEqual(await page.$eval(invoice, (input) => [input.min, input.value, input.previousElementSibling.textContent]), ["21", "21", "FAC-WIN-"]);
    assert.equal(await page.textContent('[data-numbering-help="invoice"]'), "Prochain document : FAC-WIN-0021");
    assert.equal(await page.textContent('[data-numbering-help="delivery"]'), "Prochain document : BL-WIN-0001");
    await page.fill(invoice, "35");
    assert.equal(await page.textContent('[data-numbering-help="invoice"]'), "Prochain document : FAC-WIN-0035");
    await page.fill(invoice, "3");
    assert.equal(await page.textContent('[data-numbering-help="invoice"]'), "Prochain document : FAC-WIN-0021");
    await page.press(invoice, "Tab");
    assert.equal(await page.inputValue(invoice), "21", "a committed value below the minimum is replaced");
    assert.equal(await page.evaluate(() => nextAvailableDocumentIdentity("invoice", "2024-05-01").id), "FAC-WIN-0021", "validation never goes back behind the series");
    assert.equal(await page.evaluate(() => nextDraftId()), "BROUILLON-WIN-0001");
    await shot(page, "documents-numbering-fr.png");

    await page.evaluate(() => { state.lang = "ar"; renderShell(); });
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    await shot(page, "documents-numbering-ar.png");

    // In a team account the server numbers documents: no field.
    await page.evaluate(() => {
      state.lang = "fr";
      state.connect.grant = { companyId: "c1", role: "owner", permissions: ["settings"], active: true, memberActive: true, refreshBy: "2999-01-01T00:00:00Z" };
      renderShell();
    });
    assert.equal(await page.textContent("#settings-panel h2"), "Numérotation entreprise");
    assert.equal(await page.$$eval("[data-numbering]", (inputs) => inputs.length), 0);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("custom taxes: the profile from the switches, adding, naming and removing taxes, the limit and the permission", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    await clearStartToasts(page);
    await openSettings(page, "tax");
    assert.equal(await page.textContent("#settings-panel h2"), "Fiscalité", "no profile: the switches of the settings frame");

    await page.evaluate(() => { state.toggles.fodec = true; state.company.fodecRate = 1; });
    await clickAction(page, "f2-custom-taxes");
    assert.equal(await page.textContent("#settings-panel h2"), "Taxes personnalisées");
    assert.deepEqual(await page.$$eval(".tax-card legend", (nodes) => nodes.map((node) => node.textContent)), ["FODEC", "TVA", "Timbre fiscal"]);
    assert.equal(await page.isChecked('[data-tax-row="2"] [data-tax-field="invoiceOnly"]'), true);
    assert.equal(await page.$$eval('[data-tax-field="fromLine"]', (boxes) => boxes.map((box) => box.closest("[data-tax-row]").dataset.taxRow).join()), "1");

    await page.click('[data-action="f2-add-tax"]');
    assert.equal(await page.textContent('[data-tax-row="3"] legend'), "Nouvelle taxe");
    assert.match(await page.evaluate(() => state.company.taxProfile.taxes[3].id), /^tax-[0-9a-f]{8}$/);
    // What the user types is read back before the next change and shown as text.
    await page.fill('[data-tax-row="3"] [data-tax-field="label"]', "Éco <b>taxe</b>");
    await page.fill('[data-tax-row="3"] [data-tax-field="value"]', "0.5");
    await page.selectOption('[data-tax-row="3"] [data-tax-field="kind"]', "fixed");
    await page.selectOption('[data-tax-row="3"] [data-tax-field="scope"]', "unit");
    await page.selectOption('[data-fiscal-option="roundingScope"]', "document");
    await page.click('[data-action="f2-remove-tax"][data-index="0"]');
    assert.deepEqual(await page.$$eval(".tax-card legend", (nodes) => nodes.map((node) => node.textContent)), ["TVA", "Timbre fiscal", "Éco <b>taxe</b>"]);
    assert.deepEqual(await page.evaluate(() => {
      const { roundingScope, taxes } = state.company.taxProfile;
      return [roundingScope, taxes[2].kind, taxes[2].scope, taxes[2].value];
    }), ["document", "fixed", "unit", 0.5]);
    await shot(page, "documents-taxes-fr.png");

    while ((await page.$$(".tax-card")).length < 12) await page.click('[data-action="f2-add-tax"]');
    await page.click('[data-action="f2-add-tax"]');
    await page.waitForSelector(".toast");
    assert.deepEqual(await toastTexts(page), ["Maximum : 12 taxes."]);
    assert.equal(await page.evaluate(() => state.company.taxProfile.taxes.length), 12);

    // An invalid field stops the collection with the engine's message; the profile is kept.
    await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
    await page.fill('[data-tax-row="0"] [data-tax-field="label"]', " ");
    await page.click('[data-action="f2-remove-tax"][data-index="5"]');
    await page.waitForSelector(".toast");
    assert.deepEqual(await toastTexts(page), ["Libellé de taxe obligatoire (100 caractères maximum)."]);
    assert.equal(await page.evaluate(() => state.company.taxProfile.taxes.length), 12);

    // Without the settings permission the action is consumed with the gate's refusal.
    await page.evaluate(() => {
      document.querySelector("#toast-root").replaceChildren();
      state.connect.grant = { companyId: "c1", role: "viewer", permissions: [], active: true, memberActive: true, refreshBy: "2999-01-01T00:00:00Z" };
    });
    await clickAction(page, "f2-custom-taxes");
    await page.waitForSelector(".toast");
    assert.deepEqual(await toastTexts(page), ["Cette action n’est pas autorisée sur cet appareil ou pour votre rôle."]);
    assert.equal(await page.evaluate(() => state.company.taxProfile.taxes.length), 12);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("country, language and currency settings", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    await clearStartToasts(page);
    await page.evaluate(() => { state.company.legalMentions = "Capital <10 000> TND"; });
    await openSettings(page, "language");
    assert.equal(await page.textContent("#settings-panel h2"), "Pays, langue et devise");
    assert.deepEqual(await page.$$eval("[data-company]", (fields) => fields.map((field) => field.dataset.company)), [
      "country", "currency", "documentLanguage", "decimals", "currencySymbol", "symbolPosition", "decimalSeparator",
      "groupSeparator", "dateFormat", "taxIdentifiers", "legalMentions",
    ]);
    assert.deepEqual(await page.$$eval("#settings-language option", (options) => options.map((option) => option.value)), ["fr", "ar"]);
    assert.deepEqual(await page.$$eval('[data-company="groupSeparator"] option', (options) => options.map((option) => [option.value, option.textContent])),
      [["\u202F", "Espace"], [".", "."], [",", ","], ["", "Aucun"]]);
    assert.equal(await page.inputValue('[data-company="currencySymbol"]'), "TND");
    assert.equal(await page.inputValue('[data-company="legalMentions"]'), "Capital <10 000> TND");
    await shot(page, "documents-country-fr.png");
    await page.evaluate(() => { state.lang = "ar"; renderShell(); });
    assert.equal(await page.textContent('label[for="company-country"]'), "البلد");
    await shot(page, "documents-country-ar.png");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("per-line tax controls and the tax rows of the totals", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    await clearStartToasts(page);
    const draw = () => page.evaluate(() => {
      document.querySelector(".content").innerHTML = `<div id="rows">${state.lines.map((line, index) => `<div data-line="${index}">${lineFiscalControls(line, index)}</div>`).join("")}</div>`;
      document.querySelector("details.line-taxes").open = true;
    });
    assert.equal(await page.evaluate(() => lineFiscalControls(state.lines[0], 0)), "", "legacy settings have no line controls");
    await page.evaluate(() => {
      state.draft.taxProfile = OndrixFiscal.fromLegacy({ vat: true, fodec: true, fodecRate: 1, stamp: true }, state.company);
      state.lines = [{ product: "Câble", qty: 1, price: 100, vat: 19, priceBasis: "HT" }];
    });
    await draw();
    assert.deepEqual(await page.$$eval("[data-line-tax]", (boxes) => boxes.map((box) => [box.dataset.lineTax, box.checked])), [["fodec", true], ["vat", true]]);
    await page.click('[data-line-tax="fodec"]');
    assert.deepEqual(await page.evaluate(() => state.lines[0].taxIds), ["vat"]);

    await page.click("[data-line-exempt]");
    await page.waitForSelector(".toast");
    assert.deepEqual(await toastTexts(page), ["Saisissez d’abord le motif de l’exonération."]);
    assert.equal(await page.isChecked("[data-line-exempt]"), false);
    assert.equal(await page.evaluate(() => state.lines[0].taxExempt), false);
    await page.fill("[data-line-exemption-reason]", "Export hors Tunisie");
    await page.press("[data-line-exemption-reason]", "Tab");
    await page.click("[data-line-exempt]");
    assert.deepEqual(await page.evaluate(() => [state.lines[0].exemptionReason, state.lines[0].taxExempt]), ["Export hors Tunisie", true]);

    // FODEC off on the line: VAT 19 % of 100 and the stamp.
    await page.evaluate(() => { state.lines[0].taxExempt = false; });
    const totals = await page.evaluate(() => documentTotals());
    assert.deepEqual([totals.ht, totals.fodec, totals.vat, totals.stamp, totals.total], [100, 0, 19, 1, 120]);
    const rows = await page.evaluate(() => {
      document.querySelector(".content").innerHTML = `<div id="tax-rows">${fiscalTaxRows({ taxes: [{ id: "vat", label: "TVA <19>", rates: [19, 7], amount: 19 }], roundingAdjustment: 0.001 })}</div>`;
      return [...document.querySelectorAll("#tax-rows .summary-row")].map((row) => row.textContent);
    });
    assert.deepEqual(rows, ["TVA <19> (19 / 7 %)19,000 TND", "Ajustement d’arrondi0,001 TND"]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("check lists of an incomplete and a complete invoice", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    await clearStartToasts(page);
    const draw = () => page.evaluate(() => {
      const incomplete = invoiceFiscalReadiness({
        id: "BROUILLON-0002", status: "draft", dateIso: "2026-03-15", lines: [{}], totals: { total: 12 },
        companySnapshot: { legalName: "Atlas SARL", taxId: "1234567A/M/A/000", address: "Tunis", phone: "71 234 567", email: "—" },
        clientSnapshot: { name: "Sami Ben Ali", identifierType: "CIN", tax: "01234567" },
      });
      const complete = invoiceFiscalReadiness({
        id: "FAC-2026-0003", status: "pending", dateIso: "2026-03-15", lines: [{}], totals: { total: 0 },
        companySnapshot: { legalName: "Atlas SARL", taxId: "1234567A/M/A/000", address: "Tunis", phone: "71 234 567", email: "contact@atlas.tn" },
        clientSnapshot: { name: "Café du Port", tax: "7654321B", address: "Sfax", phone: "22 123 456", email: "cafe@port.tn" },
      });
      document.querySelector(".content").innerHTML = `<section id="check-lists"><h2>Facture incomplète</h2>${renderCheckList(incomplete.checks)}
        <h2>Facture prête</h2>${renderCheckList(complete.checks, true)}</section>`;
      return [incomplete.ready, complete.ready];
    });
    assert.deepEqual(await draw(), [false, true]);
    const items = await page.$$eval("#check-lists .fiscal-check-list:first-of-type .fiscal-check", (nodes) => nodes.map((node) => [
      node.className, node.querySelector(".fiscal-check-label").textContent, node.querySelector("small").textContent, node.querySelector("svg").getAttribute("width"),
    ]));
    assert.equal(items.length, 15);
    assert.deepEqual(items[4], ["fiscal-check missing", "Entreprise · E-mail", "À compléter", "13"]);
    assert.deepEqual(items[5], ["fiscal-check ok", "Client · Nom / raison sociale", "Complet", "13"]);
    assert.deepEqual(items[6].slice(0, 2), ["fiscal-check ok", "Client · CIN"]);
    assert.equal(await page.$eval(".fiscal-check-list.compact", (list) => list.querySelectorAll(".fiscal-check.ok").length), 14);
    await shot(page, "documents-checks-fr.png");
    await page.evaluate(() => { state.lang = "ar"; renderShell(); });
    await draw();
    await shot(page, "documents-checks-ar.png");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("the record built from the editor: frozen settings, colour and totals, and a draft that keeps its identity", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    await clearStartToasts(page);
    const built = await page.evaluate(() => {
      state.company.documentColor = "#FFCC00";
      state.company.taxProfile = OndrixFiscal.fromLegacy({ vat: true, stamp: true, stampAmount: 1 }, state.company);
      state.toggles.vat = true;
      state.company.defaultVat = 7;
      const draft = { type: "invoice", id: "BROUILLON-0001", status: "draft", uuid: "draft-uuid", createdAt: "2026-01-02T08:00:00.000Z" };
      docs.push(draft);
      state.docType = "invoice";
      state.editingDocumentId = "BROUILLON-0001";
      state.draft = { ...state.draft, date: "2026-03-15", client: "Passant", currency: "TND", language: "Français", dueDate: "2026-04-14" };
      state.lines = [{ ...blankDocumentLine(), product: "Stylo", qty: 2, price: 10 }];
      // A draft saved again keeps its identifier; a new draft would take the next one.
      const record = currentDocumentRecord({ id: state.editingDocumentId, status: "draft" });
      return {
        id: record.id, next: nextDraftId(), uuid: record.uuid, createdAt: record.createdAt, draftId: record.draftId,
        appearance: record.appearance, total: record.total, snapshotTotals: record.fiscalSnapshot.totals.total,
        vat: record.lines[0].vat, stamp: record.taxSettings.stamp, client: record.client,
        unchanged: docs.length === 1 && state.lines[0].lineId === record.lines[0].lineId,
        missing: invoiceFiscalReadiness(record).missing.map((check) => check.label),
        labels: [typeName("credit"), statusInfo("paid", "receipt").label, documentTypeLabel("invoice", documentLanguageMode({ language: "FR + عربي" }))],
      };
    });
    // 2 × 10 at 7 %: 20 HT, VAT 1.400, stamp 1.000 → 22.400.
    assert.deepEqual(built, {
      id: "BROUILLON-0001", next: "BROUILLON-0002", uuid: "draft-uuid", createdAt: "2026-01-02T08:00:00.000Z", draftId: "BROUILLON-0001",
      appearance: { version: 2, color: "#8e7100", requested: "#ffcc00", invoicePaymentSummary: false },
      total: 22.4, snapshotTotals: 22.4, vat: 7, stamp: false, client: "Passant", unchanged: true,
      missing: ["Entreprise · Raison sociale", "Entreprise · Matricule fiscal", "Entreprise · Adresse complète", "Entreprise · Téléphone",
        "Entreprise · E-mail", "Client · Identifiant fiscal", "Client · Adresse", "Client · Téléphone", "Client · E-mail", "Numéro définitif"],
      labels: ["Avoir", "Payé", "Facture / فاتورة"],
    });
    assert.equal(await page.evaluate(() => { state.lang = "ar"; return [typeName("credit"), statusInfo("paid", "invoice").label].join(" | "); }), "فاتورة إرجاع | مدفوعة");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
