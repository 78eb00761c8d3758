"use strict";
// The home screen, the activity report, its CSV and the report PDFs in the page, over a stand-in host
// (desktop build) or none (browser build, where files are downloads).
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { startShellHarness, toastTexts, clearStartToasts } = require("./support/browser.js");
const { installHostStandIn } = require("./support/host-standin.js");
const { OUTPUT, inspectPdf } = require("./support/pdf-tools.js");

const TODAY = new Date().toISOString().slice(0, 10);
const HOSTILE = '<img src=x onerror="window.injected=1">';

let harness;
before(async () => {
  harness = await startShellHarness();
  fs.mkdirSync(OUTPUT, { recursive: true });
});
after(() => harness.close());

function company({ rows = 3 } = {}) {
  const party = { client: `Atlas ${HOSTILE}`, clientId: "c-1", currency: "TND" };
  const lines = Array.from({ length: rows }, (_, i) => ({
    productId: `p-${i}`, ref: `ART-${String(i).padStart(3, "0")}`, product: i === 0 ? `Huile ${HOSTILE}` : `Article ${i} ${"long ".repeat(i % 7 * 6)}`.trim(),
    qty: rows - i, price: 10, vat: 19,
  }));
  return {
    schemaVersion: 10, storageRevision: 1, lang: "fr", company: { tradeName: `Nour ${HOSTILE}`, currency: "TND" },
    clients: [{ name: `Atlas ${HOSTILE}`, uuid: "c-1", role: "Client", phone: "+216 20 123 456" }, { name: "Fournil", uuid: "s-1", role: "Fournisseur" }],
    products: [{ uuid: "p-0", ref: "ART-000", name: "Huile", kind: "Produit", trackStock: true, lowStockThreshold: 5 }],
    stockMovements: [{ id: "m1", kind: "initial", lines: [{ productId: "p-0", quantity: 3 }], createdAt: `${TODAY}T08:00:00.000Z` }],
    docs: [
      { id: "FAC-2026-0001", uuid: "u1", type: "invoice", status: "pending", total: 1190, totals: { vat: 190 }, dateIso: TODAY, saleId: "S1", lines, taxSettings: { vat: true }, ...party },
      { id: "DEV-2026-0001", uuid: "u2", type: "quote", status: "sent", total: 300, dateIso: TODAY, ...party, client: "=SOMME(A1)", clientId: "" },
      { id: "BROUILLON-1", uuid: "u3", type: "invoice", status: "draft", total: 50, dateIso: TODAY, ...party },
    ],
    payments: [{ id: "pay-1", uuid: "pay-1", amount: 500, documentId: "FAC-2026-0001", documentUuid: "u1", dateIso: TODAY, ...party }],
  };
}

test("home screen and report: figures, tasks, escaped names, French and Arabic", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: company() } });
  try {
    await page.evaluate(() => { state.tasksOpen = true; renderShell(); });
    const cards = await page.$$eval(".dashboard-cards .kpi-card", (nodes) => nodes.map((node) => [node.dataset.card, node.querySelector(".kpi-value").textContent, node.querySelector(".kpi-note").textContent]));
    assert.deepEqual(cards, [
      ["quotePending", "1", "1 à relancer"],
      ["blToInvoice", "0", "Documents indépendants"],
      ["invoiced", "1\u202F190,000 TND", "1 facture"],
      ["received", "500,000 TND", "42 % du facturé"],
      ["outstanding", "690,000 TND", "0 facture en retard"],
    ]);
    assert.equal(await page.textContent(".content h1"), `Bonjour Nour ${HOSTILE}`);
    assert.deepEqual(await page.$$eval(".task-row", (nodes) => nodes.map((node) => node.dataset.doc)), ["FAC-2026-0001", "DEV-2026-0001"]);
    assert.equal(await page.locator(".first-start").count(), 0);
    await page.screenshot({ path: path.join(OUTPUT, "dashboard-fr.png"), fullPage: true });
    await page.click(".task-row[data-doc='DEV-2026-0001']");
    assert.equal(await page.evaluate(() => state.drawer && state.drawer.id), "DEV-2026-0001");
    await page.evaluate(() => { state.drawer = null; navigate("reports"); });

    const figures = await page.$$eval(".report-cards .kpi-value", (nodes) => nodes.map((node) => node.textContent));
    assert.deepEqual(figures, ["1\u202F190,000 TND", "500,000 TND", "690,000 TND", "190,000 TND"]);
    assert.deepEqual(await page.$$eval("#report-client option", (nodes) => nodes.map((node) => [node.value, node.textContent])),
      [["all", "Tous les clients"], ["c-1", `+216 20 123 456 · Atlas ${HOSTILE}`]]);
    assert.deepEqual(await page.$$eval(".ranking-table tbody tr", (rows) => rows.map((row) => row.children[2].textContent)),
      [`Huile ${HOSTILE}`, "Article 1 long long long long long long", "Article 2 long long long long long long long long long long long long"]);
    await page.selectOption("#report-period", "custom");
    assert.equal(await page.locator("#report-from").count(), 1);
    await page.fill("#report-from", "2000-01-01");
    await page.locator("#report-from").dispatchEvent("change");
    await page.selectOption("#ranking-sort", "revenue");
    assert.deepEqual(await page.evaluate(() => [state.reportPeriod, state.reportFrom, state.rankingSort]), ["custom", "2000-01-01", "revenue"]);
    await page.screenshot({ path: path.join(OUTPUT, "report-fr.png"), fullPage: true });

    await page.click('[data-action="toggle-lang"]');
    await page.waitForFunction(() => document.documentElement.dir === "rtl");
    await page.screenshot({ path: path.join(OUTPUT, "report-ar.png"), fullPage: true });
    assert.equal(await page.textContent(".ranking-head h2"), "المنتجات الأكثر مبيعاً");
    await page.evaluate(() => navigate("dashboard"));
    assert.equal(await page.textContent('[data-card="received"] .kpi-note'), "42 % من المفوتر");
    await page.screenshot({ path: path.join(OUTPUT, "dashboard-ar.png"), fullPage: true });

    assert.equal(await page.evaluate(() => window.injected), undefined, "no name reached the page as HTML");
    assert.equal(await page.locator(".content img[src=x]").count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("an empty company sees the first-start panel and no tasks", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    assert.equal(await page.textContent(".first-start h2"), "Votre Ondrix est vierge");
    assert.equal(await page.locator('.first-start [data-action="install-app"]').count(), 1, "the browser build offers the installation");
    await page.click('[data-action="toggle-tasks"]');
    assert.equal(await page.textContent(".task-list"), "Aucune action en attente.");
    assert.equal(await page.textContent(".task-toggle span"), "0 action en attente");
    assert.equal(await page.textContent('[data-card="received"] .kpi-note'), "0 % du facturé");
    assert.equal(await page.textContent(".offline-backup strong"), "Pas encore");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("report CSV: the documents of the period and client, guarded cells, and a refusal when there are none", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    await clearStartToasts(page);
    await page.evaluate((stored) => {
      applySnapshot(stored);
      state.reportPeriod = "all";
      navigate("reports");
    }, company());
    const [download] = await Promise.all([page.waitForEvent("download"), page.click('[data-action="export-report"]')]);
    assert.equal(download.suggestedFilename(), `ondrix-rapport-${TODAY}.csv`);
    const text = fs.readFileSync(await download.path(), "utf8");
    const date = TODAY;
    assert.equal(text, "\uFEFFType;Numéro;Date;Client;Statut;Total;Devise\r\n"
      + `Facture;FAC-2026-0001;${date};"Atlas <img src=x onerror=""window.injected=1"">";Partiellement payée;1190;TND\r\n`
      + `Devis;DEV-2026-0001;${date};'=SOMME(A1);Envoyé;300;TND`);
    assert.deepEqual(await toastTexts(page), ["Rapport CSV téléchargé."]);

    await page.evaluate(() => {
      document.querySelector("#toast-root").replaceChildren();
      state.reportClient = "s-1";
      renderShell();
    });
    const downloads = [];
    page.on("download", (made) => downloads.push(made));
    await page.click('[data-action="export-report"]');
    assert.deepEqual(await page.$$eval("#toast-root .toast-error .toast-text", (nodes) => nodes.map((node) => node.textContent)), ["Aucun document dans la sélection à exporter."]);
    // A report of the whole period comes after anything the refused one could have downloaded.
    await page.evaluate(() => { state.reportClient = "all"; renderShell(); });
    const [later] = await Promise.all([page.waitForEvent("download"), page.click('[data-action="export-report"]')]);
    assert.equal(fs.readFileSync(await later.path(), "utf8"), text);
    assert.deepEqual(downloads.map((made) => made.suggestedFilename()), [`ondrix-rapport-${TODAY}.csv`]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("pressing PDF twice quickly gives one PDF of A4 JPEG pages; print hands the same pages to the print view", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    await page.evaluate((stored) => {
      applySnapshot(stored);
      state.reportPeriod = "all";
      navigate("reports");
      window.printed = 0;
      window.print = () => { window.printed += 1; };
    }, company({ rows: 70 }));
    const downloads = [];
    page.on("download", (download) => downloads.push(download));
    await page.evaluate(() => {
      const button = document.querySelector('[data-action="activity-pdf"]');
      button.click();
      button.click();
    });
    await page.waitForFunction(() => state.batchBusy === false);
    // The report CSV comes after anything the second press could have downloaded.
    await Promise.all([page.waitForEvent("download"), page.click('[data-action="export-report"]')]);
    assert.deepEqual(downloads.map((made) => made.suggestedFilename()), [`Ondrix-activite-${TODAY}.pdf`, `ondrix-rapport-${TODAY}.csv`]);
    const file = path.join(OUTPUT, "chromium-activity.pdf");
    await downloads[0].saveAs(file);
    const pdf = inspectPdf(file);
    assert.ok(pdf.pages >= 2, "seventy products, some of them on several lines, take more than one page");
    assert.match(pdf.pageSize, /^595\.28 x 841\.89 pts/);
    assert.ok(pdf.images.every((image, i) => image.page === i + 1 && image.width === 1240 && image.height === 1754 && image.encoding === "jpeg"));
    assert.equal(pdf.images.length, pdf.pages);

    await page.click('[data-action="activity-print"]');
    await page.waitForFunction(() => window.printed === 1);
    assert.equal(await page.evaluate(() => document.querySelectorAll("#document-print-root img").length), pdf.pages);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("stock PDF follows the stock screen's filters; the margins PDF needs cost access", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    const result = await page.evaluate(async (stored) => {
      applySnapshot(stored);
      products.push({ uuid: "p-9", ref: "ART-009", name: "Sel", kind: "Produit", trackStock: true, lowStockThreshold: 0 });
      stockMovements.push({ id: "m9", kind: "initial", lines: [{ productId: "p-9", quantity: 40 }] });
      state.stockFilter = "low";
      const low = stockReportRows().map((row) => [row.ref, row.quantity, row.state]);
      state.stockFilter = "all";
      const prepared = await buildStockPdf();
      state.costAccess = { allowed: false, configured: true };
      let refused = "";
      try {
        await buildActivityPdf({ profit: true });
      } catch (error) {
        refused = error.message;
      }
      return { low, fileName: prepared.fileName, pages: prepared.printPages.length, type: prepared.blob.type, refused };
    }, company());
    assert.deepEqual(result, { low: [["ART-000", 3, "Stock faible"]], fileName: `Ondrix-stock-${TODAY}.pdf`, pages: 1, type: "application/pdf", refused: "Accès aux coûts interdit." });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
