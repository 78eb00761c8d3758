"use strict";
// Long lists show their first screenful at once and the rest in the frames after it; in the end
// every row is in the DOM, in order, once, and follows what was selected or searched meanwhile.
// The document list draws only the rows on and near the screen: it acts on its model.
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

// Each list: its route, its rows, and the key that names a row in the page's own order.
const LISTS = [
  { route: "clients", rows: ".contact-card", key: "row.dataset.client", order: "clients.map((contact) => contact.uuid)" },
  { route: "products", rows: ".catalog-table tbody tr", key: "row.dataset.product", order: "products.map((product) => product.ref)" },
  { route: "stock", rows: ".stock-table tbody tr", key: "row.querySelector('[data-product]').dataset.product", order: "trackedProducts().map((product) => product.uuid)" },
];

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

const drawn = (page, list) => page.evaluate(({ rows, key }) => [...document.querySelectorAll(rows)].map((row) => new Function("row", `return ${key}`)(row)), list);

test("each long list draws a first screenful at once, then every row once and in order", async () => {
  const { page, errors } = opened;
  for (const list of LISTS) {
    // Two renders in a row: the second replaces the screen, and the first one's rows never join it.
    const [waiting, now] = await page.evaluate(({ route, rows }) => {
      state.route = route;
      renderShell();
      renderShell();
      return [document.querySelectorAll("[data-list-fill]").length, document.querySelectorAll(rows).length];
    }, { route: list.route, rows: list.rows });
    assert.equal(waiting, 1, `${list.route}: one list waits to be filled`);
    assert.ok(now >= 20 && now < COUNT, `${list.route}: ${now} rows at once`);
    await page.waitForFunction(({ rows, count }) => document.querySelectorAll(rows).length >= count, { rows: list.rows, count: COUNT });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.deepEqual(await drawn(page, list), await page.evaluate((order) => new Function(`return ${order}`)(), list.order), list.route);
  }
  assert.deepEqual(errors, []);
});

test("rows drawn later are selected by “Tous les résultats” and follow a search typed before they came", async () => {
  const { page, errors } = opened;
  await page.click('.sidebar [data-route="documents"]');
  await page.check("#documents-select-all");
  assert.equal(await page.textContent(".selection-count"), `${COUNT} sélectionné(s)`);
  assert.equal(await page.evaluate(() => state.selectedDocuments.size), COUNT);
  assert.equal(await page.$$eval("[data-select-document]:not(:checked)", (boxes) => boxes.length), 0, "every row drawn is ticked");
  await page.check(`[data-select-document="DEV-0001"]`);
  await page.uncheck(`[data-select-document="DEV-0001"]`);
  assert.equal(await page.textContent(".selection-count"), `${COUNT - 1} sélectionné(s)`);

  const searches = [["clients", "#partner-search", ".contact-card", "client 0250"], ["products", "#catalog-search", ".catalog-table tbody tr", "article 0250"],
    ["stock", "#stock-search", ".stock-table tbody tr", "article 0250"]];
  for (const [route, field, rows, query] of searches) {
    // Typed while only the first screenful is drawn: the one row it finds comes later.
    await page.evaluate(({ name, input, text }) => {
      state.route = name;
      renderShell();
      const search = document.querySelector(input);
      search.value = text;
      search.dispatchEvent(new Event("input", { bubbles: true }));
    }, { name: route, input: field, text: query });
    await page.waitForFunction(({ selector, count }) => document.querySelectorAll(selector).length === count, { selector: rows, count: COUNT });
    const shown = await page.$$eval(`${rows}:not([hidden])`, (nodes) => nodes.length);
    assert.equal(shown, 1, `${route}: only the matching row shows`);
  }
  assert.deepEqual(errors, []);
});

test("the parts of a long list join without a seam, in French and in Arabic", async () => {
  const { page, errors } = opened;
  const OUTPUT = require("node:path").join(__dirname, "..", "..", "test-output");
  require("node:fs").mkdirSync(OUTPUT, { recursive: true });
  for (const lang of ["fr", "ar"]) {
    for (const [route, rows] of [["clients", ".contact-card"]]) {
      await page.evaluate(({ name, language }) => { state.lang = language; state.route = name; renderShell(); }, { name: route, language: lang });
      await page.waitForFunction((selector) => document.querySelectorAll(selector).length === 300 && !fillingLists.length, rows);
      // The first part ends at row 60: put that boundary in the middle of the screen.
      await page.evaluate((selector) => document.querySelectorAll(selector)[56].scrollIntoView({ block: "center" }), rows);
      await page.screenshot({ path: require("node:path").join(OUTPUT, `long-list-${route}-${lang}.png`) });
    }
  }
  await page.evaluate(() => { state.lang = "fr"; renderShell(); });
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
