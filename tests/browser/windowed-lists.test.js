"use strict";
// The contact, product and stock lists and the line picker hold in the DOM only the rows on and
// near the screen; the rest come as they scroll into view, and their searches, keyboard order and
// row actions act on the list's items.
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const fs = require("node:fs");
const { startShellHarness } = require("./support/browser.js");
const { installHostStandIn } = require("./support/host-standin.js");

const COUNT = 2000;
const OUTPUT = path.join(__dirname, "..", "..", "test-output");
const pad = (i) => String(i).padStart(5, "0");

function company() {
  const clients = [];
  const products = [];
  for (let i = 1; i <= COUNT; i += 1) {
    clients.push({ uuid: `c-${i}`, name: `Client ${pad(i)}`, ref: `CLI-${pad(i)}`, role: "Client", phone: `+216 22 ${String(100000 + i)}`, tax: `${1000000 + i}/A/M/000` });
    products.push({ uuid: `p-${i}`, ref: `ART-${pad(i)}`, name: `Article ${pad(i)}`, ar: `سلعة ${i}`, kind: "Produit", unit: "Pièce", vat: 19, price: i, trackStock: true });
  }
  return {
    schemaVersion: 9, storageRevision: 1, savedAt: "2026-03-01T10:00:00+00:00", lang: "fr", lastBackupAt: new Date().toISOString(),
    company: { legalName: "Atlas SARL", currency: "TND", defaultVat: 19 }, docs: [], clients, products, stockMovements: [], payments: [],
  };
}

const FAR = pad(1900);

// Each list: how it is opened, its rows and the key of a row (the attribute `key` of the row, or of
// its element `keyOf`), the page's own order of those keys, the element that scrolls it, the search
// that finds one far row, what choosing that row does, and the element of a row Tab stops on (with
// the Tab presses from one row to the next).
const LISTS = [
  {
    name: "contacts", open: () => { state.route = "clients"; state.partnerFilter = "all"; renderShell(); },
    rows: ".contact-card", key: "data-client", order: "clients.map((contact) => contact.uuid)",
    search: "#partner-search", query: `client ${FAR}`, found: "c-1900",
    chosen: "document.querySelector('.drawer h2').textContent", expected: `Client ${FAR}`, tab: { stop: "", presses: 1 },
  },
  {
    name: "products", open: () => { state.route = "products"; state.catalogFilter = "all"; renderShell(); },
    rows: ".catalog-table tbody tr", key: "data-product", order: "products.map((product) => product.ref)",
    search: "#catalog-search", query: `art-${FAR}`, found: `ART-${FAR}`,
    chosen: "document.querySelector('.drawer h2').textContent", expected: `Article ${FAR}`, tab: null,
  },
  {
    name: "stock", open: () => { state.route = "stock"; state.stockSearch = ""; state.stockFilter = "all"; renderShell(); },
    rows: ".stock-table tbody tr", keyOf: '[data-action="stock-movement"]', key: "data-product", order: "trackedProducts().map((product) => product.uuid)",
    search: "#stock-search", query: "سلعة 1900", found: "p-1900",
    chosen: "state.overlay.type + ' ' + state.overlay.productId", expected: "stock-movement p-1900",
    tab: { stop: '[data-action="stock-movement"]', presses: 2 },
  },
  {
    name: "picker", scroller: ".picker-list",
    // From the editor's first line, opening a new invoice first when no editor is on screen.
    open: () => {
      state.overlay = null;
      if (!document.querySelector('.line-row [data-action="choose-product"]')) beginDocument("invoice", "");
      document.querySelector('.line-row [data-action="choose-product"]').click();
    },
    rows: ".picker-entries .picker-entry", key: "data-id", order: "pickerEntries('product').map((entry) => entry.id)",
    search: "#picker-search", query: `art-${FAR}`, found: "p-1900",
    chosen: "[state.overlay, state.lines[0].productId, state.lines[0].product].join(' ')", expected: ` p-1900 Article ${FAR}`,
    tab: { stop: "", presses: 1 },
  },
];

let harness;
let opened;
before(async () => {
  fs.mkdirSync(OUTPUT, { recursive: true });
  harness = await startShellHarness();
  opened = await harness.openShell({ init: installHostStandIn, initArg: { stored: company() } });
});
after(async () => {
  await opened.close();
  await harness.close();
});

const nextFrames = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

// The keys of the rows in the DOM, in the DOM's order.
const drawnKeys = (page, list) => page.$$eval(list.rows, (rows, { keyOf, key }) => rows.map((row) => (keyOf ? row.querySelector(keyOf) : row).getAttribute(key)),
  { keyOf: list.keyOf || null, key: list.key });

const scrollTo = (page, list, where) => page.evaluate(({ selector, to }) => {
  const scroller = selector ? document.querySelector(selector) : document.scrollingElement;
  scroller.scrollTop = to === "end" ? scroller.scrollHeight : 0;
}, { selector: list.scroller || null, to: where });

const drawnRow = (list, key) => `${list.rows}${list.keyOf ? ` ${list.keyOf}` : ""}[${list.key}="${key}"]`;

const search = (page, list, text) => page.evaluate(({ field, value }) => {
  const input = document.querySelector(field);
  input.value = value;
  input.dispatchEvent(new Event("input", { bubbles: true }));
}, { field: list.search, value: text });

test("each long list holds the rows near the screen, draws the others as they scroll in, and searches, tabs and chooses over its items", async () => {
  const { page, errors } = opened;
  for (const list of LISTS) {
    await page.evaluate(`(${list.open})()`);
    // A second render replaces the first one's list: its rows never join the screen.
    await page.evaluate(() => renderShell());
    await page.waitForSelector(list.rows);
    const order = await page.evaluate(list.order);
    assert.equal(order.length, COUNT, list.name);
    const first = await drawnKeys(page, list);
    assert.ok(first.length >= 20 && first.length <= 200, `${list.name}: ${first.length} rows drawn of ${COUNT}`);
    assert.deepEqual(first, order.slice(0, first.length), `${list.name}: the first rows, in the list's order`);

    // Down to the end: the last rows come in order, those left behind are let go.
    await page.waitForFunction(({ selector, row }) => {
      const scroller = selector ? document.querySelector(selector) : document.scrollingElement;
      scroller.scrollTop = scroller.scrollHeight;
      return document.querySelector(row);
    }, { selector: list.scroller || null, row: drawnRow(list, order[COUNT - 1]) });
    const end = await drawnKeys(page, list);
    assert.ok(end.length <= 200 && !end.includes(order[0]), `${list.name}: ${end.length} rows drawn at the end`);
    assert.deepEqual(end, order.slice(COUNT - end.length), `${list.name}: the last rows, in the list's order, with none missing`);

    if (list.tab) {
      // Tab from the last row drawn reaches the next row of the list, drawn as it comes into view.
      await scrollTo(page, list, "top");
      await nextFrames(page);
      const from = await page.evaluate(async ({ rows, stop }) => {
        const all = document.querySelectorAll(rows);
        const last = all[all.length - 1];
        (stop ? last.querySelector(stop) : last).focus();
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        return all.length;
      }, { rows: list.rows, stop: list.tab.stop });
      for (let press = 0; press < list.tab.presses; press += 1) await page.keyboard.press("Tab");
      const focused = await page.evaluate(({ rows, keyOf, key }) => {
        const row = document.activeElement.closest(rows);
        return row && (keyOf ? row.querySelector(keyOf) : row).getAttribute(key);
      }, { rows: list.rows, keyOf: list.keyOf || null, key: list.key });
      assert.equal(focused, order[from], `${list.name}: Tab goes on to the next row of the list`);
    }

    // A search finds a row far beyond what was drawn; choosing it acts on that row.
    await scrollTo(page, list, "top");
    await search(page, list, list.query);
    assert.deepEqual(await drawnKeys(page, list), [list.found], `${list.name}: the search's one match`);
    await page.click(drawnRow(list, list.found));
    await page.waitForFunction((expression) => { try { return Boolean(new Function(`return ${expression}`)()); } catch { return false; } }, list.chosen);
    assert.equal(await page.evaluate(list.chosen), list.expected, `${list.name}: the row chosen`);
    await page.evaluate(() => { state.overlay = null; state.drawer = null; renderShell(); });

    // An emptied search gives back the whole list.
    await page.evaluate(`(${list.open})()`);
    await search(page, list, list.query);
    await search(page, list, "");
    const again = await drawnKeys(page, list);
    assert.ok(again.length >= 20, `${list.name}: ${again.length} rows drawn again`);
    assert.deepEqual(again, order.slice(0, again.length), `${list.name}: the whole list again`);
    await page.evaluate(() => { state.overlay = null; renderShell(); });
  }
  await page.evaluate(() => { state.overlay = null; state.route = "dashboard"; renderShell(); });
  assert.deepEqual(await page.$$eval("#toast-root .toast-error", (toasts) => toasts.map((toast) => toast.textContent)), []);
  assert.deepEqual(errors, []);
});

test("the parts of each long list join without a seam, in French and in Arabic", async () => {
  const { page, errors } = opened;
  const PART_ROWS = await page.evaluate(() => OndrixListWindow.PART_ROWS);
  for (const lang of ["fr", "ar"]) {
    for (const list of LISTS) {
      await page.evaluate((language) => { state.lang = language; state.overlay = null; window.scrollTo(0, 0); renderShell(); }, lang);
      await page.evaluate(`(${list.open})()`);
      await page.waitForSelector(list.rows);
      const order = await page.evaluate(list.order);
      // Where the first part joins the second, in the middle of what is seen.
      await page.evaluate((row) => document.querySelector(row).scrollIntoView({ block: "center" }), drawnRow(list, order[PART_ROWS - 1]));
      await page.waitForSelector(drawnRow(list, order[PART_ROWS]));
      await nextFrames(page);
      // The first row of the second part lies where one whole list would put it: a row's height
      // below the row of the first part above it, in the same column.
      const [step, pitch, shift] = await page.evaluate(({ rows }) => {
        const all = [...document.querySelectorAll(rows)];
        const box = (index) => all[index].getBoundingClientRect();
        const columns = all.filter((row) => row.getBoundingClientRect().top === box(0).top).length;
        const part = OndrixListWindow.PART_ROWS;
        return [box(part).top - box(part - columns).top, box(columns).top - box(0).top, box(part).left - box(part - columns).left];
      }, { rows: list.rows });
      assert.ok(Math.abs(step - pitch) <= 1 && Math.abs(shift) <= 1, `${list.name} (${lang}): the parts join at ${step}px and ${shift}px, a row is ${pitch}px`);
      await page.screenshot({ path: path.join(OUTPUT, `list-window-${list.name}-${lang}.png`) });
    }
  }
  await page.evaluate(() => { state.lang = "fr"; state.overlay = null; state.route = "dashboard"; window.scrollTo(0, 0); renderShell(); });
  assert.deepEqual(errors, []);
});
