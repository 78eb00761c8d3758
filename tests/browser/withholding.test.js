"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { startShellHarness, toastTexts, actionToastTexts, actionToastShown } = require("./support/browser.js");
const { installHostStandIn } = require("./support/host-standin.js");

const OUTPUT = path.join(__dirname, "..", "..", "test-output");
let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());

const SUPPLIER = {
  name: "Fournisseur <b>& Fils</b>", uuid: "c-2", role: "Fournisseur", identifierType: "MF", tax: "7654321B",
  phone: "71 000 000", email: "contact@fournisseur.tn", address: "Rue de Marseille, Tunis",
};

function storedCompany(extra = {}) {
  return {
    schemaVersion: 10, storageRevision: 1, savedAt: "2026-11-01T10:00:00+00:00", lang: "fr",
    docs: [], clients: [SUPPLIER], products: [], withholdings: [],
    company: { legalName: "Atlas SARL", taxId: "1234567/A/M/000", country: "Tunisie", taxpayerCategory: "PM" },
    fiscal: { period: "2026-11", nextCertificate: 3 },
    ...extra,
  };
}

// Fills the form as a user would and saves the draft.
async function saveDraft(page, { reviewed = true, declarantCategory = null } = {}) {
  await page.click('[data-route="fiscal"]');
  await page.click('[data-action="add-withholding"]');
  await page.waitForSelector("#withholding-gross");
  await page.fill("#withholding-date", "2026-11-05");
  await page.fill("#withholding-reference", "VIR-1");
  await page.selectOption("#withholding-category", "PM");
  if (declarantCategory) await page.selectOption("#withholding-declarant-category", declarantCategory);
  await page.selectOption("#withholding-operation-code", "RS7_000001");
  await page.selectOption("#withholding-year", "2026");
  await page.fill("#withholding-gross", "1180");
  await page.fill("#withholding-ht", "1000");
  await page.fill("#withholding-vat-amount", "180");
  await page.fill("#withholding-vat-percent", "18");
  await page.fill("#withholding-income-rate", "1.5");
  await page.selectOption("#withholding-vat-rate", "25");
  await page.check("#withholding-public");
  if (reviewed) await page.check("#withholding-reviewed");
  await page.click('[data-action="confirm-add-withholding"]');
  await page.waitForFunction(() => !state.overlay && withholdings.length === 1);
}

test("a withholding saved as a draft, then validated with the next free certificate number", async () => {
  const stored = storedCompany({ withholdings: [] });
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored } });
  try {
    await saveDraft(page);
    const draft = await page.evaluate(() => hostStore.stored.withholdings[0]);
    assert.equal(draft.status, "draft");
    assert.equal(draft.certificateNumber, "");
    assert.deepEqual([draft.incomeTaxWithheld, draft.vatWithheld, draft.totalWithheld, draft.netPaid], [17.7, 45, 62.7, 1117.3]);
    assert.equal(draft.companySnapshot.taxpayerCategory, "PM");
    assert.equal(draft.beneficiarySnapshot.name, SUPPLIER.name);
    assert.equal(draft.auditTrail[0].action, "created");
    // The supplier's name reaches the screen as text, never as markup.
    assert.equal(await page.locator(".tej-table b").count(), 0);
    assert.match(await page.locator(".tej-table").innerText(), /Fournisseur <b>& Fils<\/b>/);

    // Another record already carries RS-2026-0003: the counter moves past it.
    await page.evaluate(() => withholdings.push({ id: "rs-old", fiscalVersion: 1, certificateNumber: "RS-2026-0003", dateIso: "2026-01-02" }));
    await page.click(`[data-action="view-withholding"][data-record="${draft.id}"]`);
    await page.click('[data-action="validate-withholding"]');
    await page.waitForFunction(() => hostStore.stored.withholdings.some((record) => record.status === "ready"));
    const ready = await page.evaluate(() => hostStore.stored.withholdings.find((record) => record.status === "ready"));
    assert.equal(ready.certificateNumber, "RS-2026-0004");
    assert.equal(await page.evaluate(() => hostStore.stored.fiscal.nextCertificate), 5);
    assert.deepEqual(ready.auditTrail.map((entry) => entry.action), ["created", "locally-validated"]);
    // The detail stays open on the validated record.
    await page.screenshot({ path: path.join(OUTPUT, "tej-detail-fr.png") });
    await page.click('[data-action="close-overlay"]');
    await page.screenshot({ path: path.join(OUTPUT, "tej-screen-fr.png") });

    // A correction starts as a fresh draft of the same certificate, without its validation.
    await page.click(`[data-action="view-withholding"][data-record="${ready.id}"]`);
    await page.click('[data-action="tej-correct"]');
    await page.waitForFunction(() => hostStore.stored.withholdings.length === 3);
    const correction = await page.evaluate(() => hostStore.stored.withholdings[0]);
    assert.equal(correction.status, "draft");
    assert.equal(correction.corrects, ready.id);
    assert.equal(correction.certificateNumber, "RS-2026-0004");
    assert.equal(correction.validatedAt, undefined);
    assert.equal(correction.certificateAttachmentId, undefined);
    assert.deepEqual(correction.auditTrail.map((entry) => entry.action), ["correction-created"]);
    assert.notEqual(correction.uuid, ready.uuid);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a validation that breaks a rule is refused with its text and changes nothing", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: storedCompany() } });
  try {
    await saveDraft(page, { reviewed: false });
    const before = await page.evaluate(() => JSON.stringify(hostStore.stored));
    const id = await page.evaluate(() => withholdings[0].id);
    await page.click(`[data-action="view-withholding"][data-record="${id}"]`);
    await page.click('[data-action="validate-withholding"]');
    await page.waitForFunction(() => document.querySelector("#toast-root .toast-error"));
    assert.ok((await toastTexts(page)).includes("Confirmez la vérification du régime, du taux et des exceptions."));
    assert.equal(await page.evaluate(() => JSON.stringify(hostStore.stored)), before);
    assert.equal(await page.evaluate(() => [withholdings[0].status, state.fiscal.nextCertificate].join()), "draft,3");

    // A draft whose gross has a fourth decimal is refused before anything is saved.
    await page.evaluate(() => { state.overlay = { type: "add-withholding", id: withholdings[0].id }; renderOverlay(); });
    await page.fill("#withholding-gross", "1180.0001");
    await page.click('[data-action="confirm-add-withholding"]');
    await page.waitForFunction(() => [...document.querySelectorAll("#toast-root .toast-text")].some((node) => node.textContent.includes("trois décimales")));
    assert.equal(await page.evaluate(() => JSON.stringify(hostStore.stored)), before);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// French words of two letters or more, outside the names the platform and its files keep (TEJ, XML,
// CSV, TND, MF, CIN, IR/IS, FODEC, PDF, ISO, HT, TTC, PM, PP), the codes and the user's own data.
const FRENCH_WORD = /\b(?!(?:TEJ|XML|CSV|TND|MF|CIN|IR|IS|PDF|ISO|HT|TTC|FODEC|RS|PM|PP)\b)[A-Za-zÀ-ÿ’]{2,}\b/;

test("the TEJ screen, form and detail in Arabic, and the notice for a company outside Tunisia", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn,
    initArg: { stored: storedCompany({ lang: "ar", withholdings: [readyRecord()] }) } });
  try {
    await page.click('[data-route="fiscal"]');
    await page.waitForSelector(".tej-panel");
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    // Every text of the screen is Arabic but the beneficiary's name, kept in its own direction.
    const screenTexts = await page.evaluate(() => [...document.querySelectorAll("main h1, main h2, main p, main label, main th, main option, main button")]
      .map((node) => node.textContent.trim()).filter(Boolean));
    assert.deepEqual(screenTexts.filter((text) => FRENCH_WORD.test(text)), []);
    assert.equal(await page.locator(".tej-table td bdi").innerText(), "Fournisseur & Fils");
    await page.screenshot({ path: path.join(OUTPUT, "tej-screen-ar.png") });

    await page.click('[data-action="view-withholding"][data-record="rs-1"]');
    const detailTexts = await page.evaluate(() => [...document.querySelectorAll(".modal dt, .modal label, .modal p, .modal h2, .modal option, .modal button")]
      .map((node) => node.textContent.trim()).filter(Boolean));
    assert.deepEqual(detailTexts.filter((text) => FRENCH_WORD.test(text)), []);
    await page.screenshot({ path: path.join(OUTPUT, "tej-detail-ar.png") });
    await page.click('[data-action="close-overlay"]');

    await page.click('[data-action="add-withholding"]');
    await page.waitForSelector("#withholding-gross");
    // The operation codes keep their official French labels; every other text of the form is Arabic.
    const formTexts = await page.evaluate(() => [...document.querySelectorAll(".modal label, .modal p, .modal h2, .modal button, .modal option")]
      .filter((node) => !node.closest("#withholding-operation-code, #withholding-supplier"))
      .map((node) => node.textContent.trim()).filter(Boolean));
    assert.deepEqual(formTexts.filter((text) => FRENCH_WORD.test(text)), []);
    // Displayed labels are Arabic; the stored values stay as the files know them.
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#withholding-identifier-type option")].map((node) => node.value)),
      ["MF", "CIN", "PASSPORT", "RESIDENCE", "OTHER"]);
    await page.screenshot({ path: path.join(OUTPUT, "tej-form-ar.png") });
    await page.evaluate(() => { const body = document.querySelector(".modal-body"); if (body) body.scrollTop = body.scrollHeight; });
    // A rule's French refusal keeps its own direction on the Arabic page.
    await page.click('[data-action="confirm-add-withholding"]');
    await page.waitForSelector("#toast-root .toast-error");
    assert.equal(await page.getAttribute("#toast-root .toast-error .toast-text", "dir"), "auto");
    await page.screenshot({ path: path.join(OUTPUT, "tej-form-end-ar.png") });
    await page.evaluate(() => { state.overlay = null; state.company.country = "France"; renderShell(); });
    assert.match(await page.locator("main").innerText(), /منصة تاج تخص الملف التونسي/);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

function readyRecord(overrides = {}) {
  return {
    id: "rs-1", uuid: "u-rs-1", fiscalVersion: 2, status: "ready", certificateNumber: "RS-2026-0001", dateIso: "2026-11-05", period: "2026-11",
    currency: "TND", sourceReference: "VIR-1", operationCode: "RS7_000001", operationLabel: "", invoiceYear: "2026",
    htAmount: 1000, vatRate: 18, grossAmount: 1180, baseAmount: 1180, vatBase: 180, incomeTaxRate: 1.5, vatWithholdingRate: 25,
    incomeTaxWithheld: 17.7, vatWithheld: 45, totalWithheld: 62.7, netPaid: 1117.3, publicPayer: true, taxReviewed: true,
    companySnapshot: { legalName: "Atlas SARL", taxId: "1234567/A/M/000", country: "Tunisie", taxpayerCategory: "PM" },
    beneficiarySnapshot: { name: "Fournisseur & Fils", identifierType: "MF", tax: "7654321B", category: "PM", resident: true,
      countryCode: "TN", phone: "71 000 000", email: "contact@fournisseur.tn", address: "Tunis" },
    tej: { status: "to_prepare", officialReference: "", reason: "" }, auditTrail: [],
    ...overrides,
  };
}

// Clicks the export of the ticked certificates; answers the file and the store as it was when the download began.
async function exportTicked(page) {
  await page.click('[data-route="fiscal"]');
  await page.check('[data-tej-select="rs-1"]');
  const downloading = page.waitForEvent("download");
  await page.click('[data-action="export-tej-xml"]');
  const download = await downloading;
  const storedAtDownload = await page.evaluate(() => JSON.parse(JSON.stringify(hostStore.stored)));
  const xml = require("node:fs").readFileSync(await download.path(), "utf8");
  return { name: download.suggestedFilename(), xml, storedAtDownload };
}

test("an XML export archives the file and marks its certificates before the download starts", async () => {
  const stored = storedCompany({ withholdings: [readyRecord(), readyRecord({ id: "rs-2", uuid: "u-rs-2", status: "draft", certificateNumber: "" })] });
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored } });
  try {
    await page.click('[data-route="fiscal"]');
    assert.equal(await page.locator('[data-tej-select="rs-2"]').isDisabled(), true, "a draft cannot be selected");
    const { name, xml, storedAtDownload } = await exportTicked(page);
    assert.equal(name, "1234567A-2026-11-0.xml");
    assert.match(xml, /^<\?xml version="1.0" encoding="UTF-8"\?>\n<DeclarationsRS VersionSchema="1.0">/);
    const [archive] = storedAtDownload.fiscal.tejExports;
    assert.equal(archive.xml, xml);
    assert.equal(archive.filename, name);
    assert.deepEqual(archive.certificateIds, ["rs-1"]);
    assert.equal(archive.count, 1);
    assert.equal(archive.submitted, false);
    assert.equal(archive.schema, "TEJ September 2026");
    const exported = storedAtDownload.withholdings.find((record) => record.id === "rs-1");
    assert.equal(exported.tej.status, "exported");
    assert.equal(exported.auditTrail.at(-1).action, "tej-exported");
    assert.ok((await toastTexts(page)).includes("XML préparé. Déposez-le puis enregistrez la réponse TEJ."));

    // The preparation file lists the month's validated certificates only.
    const downloading = page.waitForEvent("download");
    await page.click('[data-action="export-tej-csv"]');
    const csv = await downloading;
    assert.equal(csv.suggestedFilename(), "ondrix-tej-preparation-2026-11.csv");
    const text = require("node:fs").readFileSync(await csv.path(), "utf8");
    assert.equal(text.split("\r\n").length, 2);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("the export takes the certificates ticked, kept by the screen across a redraw, and only those of the period", async () => {
  const stored = storedCompany({ withholdings: [readyRecord(), readyRecord({ id: "rs-2", uuid: "u-rs-2", certificateNumber: "RS-2026-0002" })] });
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored } });
  try {
    await page.click('[data-route="fiscal"]');
    await page.check('[data-tej-select="rs-2"]');
    await page.evaluate(() => renderShell());
    assert.deepEqual(await page.$$eval("[data-tej-select]", (boxes) => boxes.map((box) => [box.dataset.tejSelect, box.checked])), [["rs-1", false], ["rs-2", true]]);
    const downloading = page.waitForEvent("download");
    await page.click('[data-action="export-tej-xml"]');
    const xml = require("node:fs").readFileSync(await (await downloading).path(), "utf8");
    assert.match(xml, /RS-2026-0002/);
    assert.doesNotMatch(xml, /RS-2026-0001/);
    assert.deepEqual(await page.evaluate(() => state.fiscal.tejExports.map((archive) => archive.certificateIds)), [["rs-2"]]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("without the payments permission the file is produced and nothing is archived; a refused build downloads nothing", async () => {
  const stored = storedCompany({ withholdings: [readyRecord()] });
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored } });
  try {
    const before = await page.evaluate(() => JSON.stringify(hostStore.stored));
    await page.evaluate(() => {
      state.connect.grant = { active: true, memberActive: true, role: "sales", permissions: ["documents"], refreshBy: new Date(Date.now() + 3600e3).toISOString() };
    });
    const { xml } = await exportTicked(page);
    assert.match(xml, /RS-2026-0001/);
    assert.equal(await page.evaluate(() => JSON.stringify(hostStore.stored)), before);

    let downloads = 0;
    page.on("download", () => { downloads += 1; });
    await page.selectOption("#tej-action", "modify");
    await page.check('[data-tej-select="rs-1"]');
    await page.click('[data-action="export-tej-xml"]');
    await page.waitForFunction(() => document.querySelector("#toast-root .toast-error"));
    assert.ok((await toastTexts(page)).includes("Une correction ou annulation exige un acte rectificatif."));
    await page.evaluate(() => { state.fiscal.period = "2026-12"; renderShell(); });
    await page.click('[data-action="export-tej-csv"]');
    await page.waitForFunction(() => [...document.querySelectorAll("#toast-root .toast-text")].some((node) => node.textContent === "Aucun certificat validé pour cette période."));
    assert.equal(downloads, 0);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("choosing another supplier in the form brings its identifier and coordinates into the form and the record", async () => {
  const other = {
    name: "Sahel Bois", uuid: "c-3", role: "Client, Fournisseur", identifierType: "MF", tax: "1112223C",
    phone: "73 111 222", email: "achats@sahelbois.tn", address: "Zone industrielle, Sousse",
  };
  const stored = storedCompany({ clients: [SUPPLIER, other] });
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored } });
  try {
    await page.click('[data-route="fiscal"]');
    await page.click('[data-action="add-withholding"]');
    await page.waitForSelector("#withholding-gross");
    const beneficiaryFields = () => page.evaluate(() => ["tax", "phone", "email", "address"]
      .map((name) => document.getElementById("withholding-" + name).value));
    assert.deepEqual(await beneficiaryFields(), [SUPPLIER.tax, SUPPLIER.phone, SUPPLIER.email, SUPPLIER.address]);
    await page.selectOption("#withholding-supplier", other.name);
    assert.deepEqual(await beneficiaryFields(), [other.tax, other.phone, other.email, other.address]);
    // A re-render of the open form keeps the second supplier's values.
    await page.evaluate(() => renderOverlay());
    assert.deepEqual(await beneficiaryFields(), [other.tax, other.phone, other.email, other.address]);
    await page.screenshot({ path: path.join(OUTPUT, "tej-form-supplier-fr.png") });

    await page.fill("#withholding-reference", "VIR-2");
    await page.fill("#withholding-gross", "1180");
    await page.fill("#withholding-ht", "1000");
    await page.fill("#withholding-income-rate", "1.5");
    await page.click('[data-action="confirm-add-withholding"]');
    await page.waitForFunction(() => !state.overlay && withholdings.length === 1);
    const draft = await page.evaluate(() => hostStore.stored.withholdings[0].beneficiarySnapshot);
    assert.deepEqual([draft.name, draft.tax, draft.phone, draft.email, draft.address],
      [other.name, other.tax, other.phone, other.email, other.address]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("validation reads the declarant again from the company settings and keeps the chosen category", async () => {
  const stored = storedCompany({ company: { legalName: "Atlas SARL", taxId: "123", country: "Tunisie", taxpayerCategory: "PM" } });
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored } });
  try {
    await saveDraft(page, { declarantCategory: "PP" });
    const id = await page.evaluate(() => withholdings[0].id);
    await page.click(`[data-action="view-withholding"][data-record="${id}"]`);
    await page.click('[data-action="validate-withholding"]');
    await page.waitForFunction(() => document.querySelector("#toast-root .toast-error"));
    assert.ok((await toastTexts(page)).includes("Matricule fiscal / NIF de l’entreprise (Réglages → Entreprise) : 7 chiffres et une lettre requis."));

    // The number is put right in the settings; the draft is validated without being edited again.
    await page.evaluate(() => { state.company.taxId = "1234567 a a m 000"; state.company.legalName = "Atlas Tunisie SARL"; });
    await page.click('[data-action="validate-withholding"]');
    await page.waitForFunction(() => hostStore.stored.withholdings[0].status === "ready");
    const ready = await page.evaluate(() => hostStore.stored.withholdings[0]);
    assert.deepEqual([ready.companySnapshot.taxId, ready.companySnapshot.legalName, ready.companySnapshot.taxpayerCategory],
      ["1234567 a a m 000", "Atlas Tunisie SARL", "PP"]);

    // Once validated, later settings never reach the record.
    await page.evaluate(() => { state.company.legalName = "Autre SARL"; });
    await page.evaluate((record) => validateWithholdingRecord(record), id);
    assert.equal(await page.evaluate(() => hostStore.stored.withholdings[0].companySnapshot.legalName), "Atlas Tunisie SARL");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("an exported certificate shows as exported in its follow-up, and saving the follow-up keeps it so", async () => {
  const exported = readyRecord({ tej: { status: "exported", officialReference: "", reason: "" },
    auditTrail: [{ action: "tej-exported", at: "2026-11-30T10:00:00.000Z", reference: "", reason: "" }] });
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: storedCompany({ withholdings: [exported] }) } });
  try {
    await page.click('[data-route="fiscal"]');
    assert.match(await page.locator(".tej-table").innerText(), /Fichier exporté/);
    await page.click('[data-action="view-withholding"][data-record="rs-1"]');
    assert.equal(await page.locator("#tej-status").inputValue(), "exported");
    await page.screenshot({ path: path.join(OUTPUT, "tej-detail-exported-fr.png") });
    const before = await page.evaluate(() => JSON.stringify(hostStore.stored));
    await page.click('[data-action="tej-save-status"]');
    await page.waitForFunction(() => !state.overlay);
    assert.equal(await page.evaluate(() => JSON.stringify(hostStore.stored)), before);

    // A real answer from the platform still moves it on.
    await page.click('[data-action="view-withholding"][data-record="rs-1"]');
    await page.selectOption("#tej-status", "submitted");
    await page.fill("#tej-reference", "TEJ-2026-77");
    await page.click('[data-action="tej-save-status"]');
    await page.waitForFunction(() => hostStore.stored.withholdings[0].tej.status === "submitted");
    assert.deepEqual(await page.evaluate(() => hostStore.stored.withholdings[0].auditTrail.map((entry) => entry.action)), ["tej-exported", "tej-submitted"]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a document's drawer shows every date in one form, in French and in Arabic", async () => {
  const invoice = {
    id: "FAC-2026-0007", type: "invoice", status: "pending", client: "Client Démo", currency: "TND", total: 119, paid: 0,
    date: "16/12/2026", dateIso: "2026-12-16", dueDate: "2027-01-05", createdAt: "2026-12-16T08:05:00.000Z", lines: [],
  };
  for (const lang of ["fr", "ar"]) {
    const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: storedCompany({ lang, docs: [invoice] }) } });
    try {
      await page.evaluate(() => openDrawer({ type: "document", id: "FAC-2026-0007" }));
      await page.waitForSelector(".drawer-figures");
      const dates = await page.evaluate(() => document.querySelector(".drawer").innerText.match(/\d{1,4}[/\-.]\d{1,2}[/\-.]\d{1,4}/g));
      assert.deepEqual(dates.filter((date) => !/^\d{2}\/\d{2}\/\d{4}$/.test(date)), [], lang);
      assert.ok(dates.includes("05/01/2027") && dates.includes("16/12/2026"), lang);
      assert.doesNotMatch(await page.evaluate(() => document.querySelector(".drawer").textContent), /[\u200E\u200F\u061C]/);
      await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
      await page.waitForTimeout(600);
      await page.screenshot({ path: path.join(OUTPUT, `document-drawer-dates-${lang}.png`) });
      await page.evaluate(() => { const drawer = document.querySelector(".drawer"); drawer.scrollTop = drawer.scrollHeight; });
      await page.screenshot({ path: path.join(OUTPUT, `document-drawer-history-${lang}.png`) });
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  }
});

test("in Arabic the supplier added from the TEJ screen is named in Arabic on screen and stored as the files know it", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: storedCompany({ lang: "ar", clients: [] }) } });
  try {
    await page.click('[data-route="fiscal"]');
    await page.click('[data-action="add-withholding"]');
    await page.click('[data-action="fiscal-add-supplier"]');
    await page.waitForSelector("#client-role");
    const options = await page.$$eval("#client-role option", (nodes) => nodes.map((node) => [node.value, node.textContent]));
    assert.deepEqual(options, [["Client", "حريف"], ["Fournisseur", "مزوّد"], ["Client + fournisseur", "حريف + مزوّد"]]);
    assert.equal(await page.inputValue("#client-role"), "Fournisseur");
    await page.screenshot({ path: path.join(OUTPUT, "tej-add-supplier-ar.png") });
    await page.fill("#client-name", "Sahel Bois");
    await page.fill("#client-phone", "73 111 222");
    await page.click('[data-action="confirm-add-client"]');
    await page.waitForFunction(() => hostStore.stored.clients.length === 1);
    assert.equal(await page.evaluate(() => hostStore.stored.clients[0].role), "Fournisseur");
    await page.click('.sidebar [data-route="clients"]');
    await page.waitForSelector(".contact-main");
    assert.equal(await page.textContent(".contact-main small span"), "مؤسسة");
    await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
    await page.screenshot({ path: path.join(OUTPUT, "contacts-ar.png") });
    // The supplier is found by its stored role, so the form now offers it.
    await page.click('[data-route="fiscal"]');
    await page.click('[data-action="add-withholding"]');
    await page.waitForSelector("#withholding-supplier");
    assert.equal(await page.inputValue("#withholding-supplier"), "Sahel Bois");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a validated preparation says it was saved on this device, in French and in Arabic", async () => {
  for (const [lang, saved] of [["fr", "Données enregistrées sur cet appareil."], ["ar", "حُفظت المعطيات على هذا الجهاز."]]) {
    const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: storedCompany({ lang }) } });
    try {
      await saveDraft(page);
      const id = await page.evaluate(() => withholdings[0].id);
      await page.click(`[data-action="view-withholding"][data-record="${id}"]`);
      await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
      await page.click('[data-action="validate-withholding"]');
      await actionToastShown(page);
      assert.deepEqual(await actionToastTexts(page), [saved], lang);
      assert.equal(await page.evaluate(() => hostStore.stored.withholdings[0].status), "ready");
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  }
});
