"use strict";
// A long document list acts on its model: every row of it is selected, and a row ticked far down
// keeps its place. (The document, contact, product and stock lists and the picker draw only the rows
// near the screen: tests/browser/list-window.test.js and windowed-lists.test.js.)
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startShellHarness } = require("./support/browser.js");
const { installHostStandIn } = require("./support/host-standin.js");

const COUNT = 300;
const pad = (i) => String(i).padStart(4, "0");

function company() {
  const docs = [];
  const clients = [];
  const products = [];
  for (let i = 1; i <= COUNT; i += 1) {
    docs.push({ id: `DEV-${pad(i)}`, uuid: `d-${i}`, type: "quote", status: "draft", client: `Client ${pad(i)}`, dateIso: "2026-03-01", total: i, lines: [] });
    clients.push({ uuid: `c-${i}`, name: `Client ${pad(i)}`, ref: `CLI-${pad(i)}`, role: "Client", phone: `+216 22 ${String(100000 + i)}` });
    products.push({ uuid: `p-${i}`, ref: `ART-${pad(i)}`, name: `Article ${pad(i)}`, kind: "Produit", unit: "Pièce", vat: 19, price: 1, trackStock: true });
  }
  return {
    schemaVersion: 9, storageRevision: 1, savedAt: "2026-03-01T10:00:00+00:00", lang: "fr", lastBackupAt: new Date().toISOString(),
    company: { legalName: "Atlas SARL", currency: "TND", defaultVat: 19 }, docs, clients, products, stockMovements: [], payments: [],
  };
}

let harness;
let opened;
before(async () => {
  harness = await startShellHarness();
  opened = await harness.openShell({ init: installHostStandIn, initArg: { stored: company() } });
});
after(async () => {
  await opened.close();
  await harness.close();
});

test("every row of a long list is selected by “Tous les résultats”, drawn or not", async () => {
  const { page, errors } = opened;
  await page.click('.sidebar [data-route="documents"]');
  await page.check("#documents-select-all");
  assert.equal(await page.textContent(".selection-count"), `${COUNT} sélectionné(s)`);
  assert.equal(await page.evaluate(() => state.selectedDocuments.size), COUNT);
  assert.equal(await page.$$eval("[data-select-document]:not(:checked)", (boxes) => boxes.length), 0, "every row drawn is ticked");
  await page.check(`[data-select-document="DEV-0001"]`);
  await page.uncheck(`[data-select-document="DEV-0001"]`);
  assert.equal(await page.textContent(".selection-count"), `${COUNT - 1} sélectionné(s)`);
  assert.deepEqual(errors, []);
});

test("ticking a row far down the list redraws the list with that row where it was", async () => {
  const { page, errors } = opened;
  await page.evaluate(() => { state.route = "documents"; state.selectedDocuments = new Set(); renderShell(); });
  // Scrolled down a screen at a time until the row comes into the list drawn.
  const id = await page.evaluate(() => filteredDocuments()[250].id);
  while (!(await page.$(`[data-document-row="${id}"]`))) {
    await page.evaluate(() => new Promise((resolve) => {
      window.scrollBy(0, window.innerHeight);
      requestAnimationFrame(() => requestAnimationFrame(resolve));
    }));
  }
  const before = await page.evaluate((key) => {
    const row = document.querySelector(`[data-document-row="${key}"]`);
    row.scrollIntoView({ block: "center" });
    return [window.scrollY, row.getBoundingClientRect().top];
  }, id);
  assert.ok(before[0] > 5000, "the row lies far beyond the first screenful");
  await page.click(`[data-select-document="${id}"]`);
  const after = await page.evaluate((key) => [window.scrollY, document.querySelector(`[data-document-row="${key}"]`).getBoundingClientRect().top,
    document.querySelector(`[data-select-document="${key}"]`).checked], id);
  assert.deepEqual(after, [...before, true]);
  await page.evaluate(() => window.scrollTo(0, 0));
  assert.deepEqual(errors, []);
});
