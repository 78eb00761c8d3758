"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { startShellHarness, toastTexts } = require("./support/browser.js");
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
async function saveDraft(page, { reviewed = true } = {}) {
  await page.click('[data-route="fiscal"]');
  await page.click('[data-action="add-withholding"]');
  await page.waitForSelector("#withholding-gross");
  await page.fill("#withholding-date", "2026-11-05");
  await page.fill("#withholding-reference", "VIR-1");
  await page.selectOption("#withholding-category", "PM");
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

test("the TEJ screen in Arabic, and the notice for a company outside Tunisia", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: storedCompany({ lang: "ar" }) } });
  try {
    await page.click('[data-route="fiscal"]');
    await page.waitForSelector(".tej-panel");
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    await page.click('[data-action="add-withholding"]');
    await page.waitForSelector("#withholding-gross");
    await page.screenshot({ path: path.join(OUTPUT, "tej-form-ar.png") });
    await page.evaluate(() => { state.overlay = null; state.company.country = "France"; renderShell(); });
    assert.match(await page.locator("main").innerText(), /TEJ concerne le profil Tunisie/);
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
