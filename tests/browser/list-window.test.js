"use strict";
// Long lists hold in the DOM only the rows on and near the screen; the rest come as they scroll
// into view, and what the lists do (totals, selection, search, printing) comes from their model.
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const fs = require("node:fs");
const { startShellHarness } = require("./support/browser.js");
const { installHostStandIn } = require("./support/host-standin.js");

const COUNT = 2000;
const OUTPUT = path.join(__dirname, "..", "..", "test-output");
const pad = (i) => String(i).padStart(5, "0");

// One client with COUNT invoices of January and February and a payment on each, and a
// second client, whose records the first one's figures must leave out.
function company() {
  const docs = [];
  const payments = [];
  const party = { clientId: "c-1", client: "Amel Trabelsi", currency: "TND" };
  for (let i = 1; i <= COUNT; i += 1) {
    const dateIso = i <= COUNT / 2 ? "2026-01-15" : "2026-02-15";
    docs.push({ ...party, type: "invoice", id: `FAC-${pad(i)}`, uuid: `d-${i}`, status: "pending", dateIso, total: 100 + i, saleId: `S-${i}`, lines: [] });
    payments.push({ ...party, id: `p-${i}`, uuid: `p-${i}`, documentId: `FAC-${pad(i)}`, documentUuid: `d-${i}`, saleId: `S-${i}`, amount: i % 7, dateIso, method: "Espèces", kind: "payment" });
  }
  docs.push({ type: "invoice", id: "FAC-OTHER", uuid: "d-other", status: "pending", clientId: "c-2", client: "Sami Ben Salah", currency: "TND", dateIso: "2026-01-15", total: 999, saleId: "S-O", lines: [] });
  return {
    schemaVersion: 9, storageRevision: 1, savedAt: "2026-03-01T10:00:00+00:00", lang: "fr", lastBackupAt: new Date().toISOString(),
    company: { legalName: "Atlas SARL", currency: "TND", defaultVat: 19 }, docs, payments, products: [], stockMovements: [],
    clients: [{ uuid: "c-1", name: "Amel Trabelsi", role: "Client" }, { uuid: "c-2", name: "Sami Ben Salah", role: "Client" }],
  };
}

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

const nextFrame = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

test("a contact's drawer over thousands of records draws a window of its history, with the figures of the whole", async () => {
  const { page, errors } = opened;
  const figures = () => page.$$eval(".drawer .history-totals .drawer-figure strong", (nodes) => nodes.map((node) => node.textContent));
  // What the figures are when worked out afresh over every record.
  const expected = (from, to) => page.evaluate(([start, end]) => {
    const sums = OndrixSettlements.summary(docs, payments, { clientId: "c-1", client: "Amel Trabelsi", currency: "TND", from: start, to: end });
    return [sums.invoiced, sums.received, sums.outstanding].map((value) => formatMoney(value));
  }, [from, to]);
  const rows = () => page.$$eval(".drawer .history-row", (nodes) => nodes.map((node) => node.dataset.historyDoc || node.dataset.historyPayment));
  await page.evaluate(() => openDrawer({ type: "client", name: "c-1" }));
  await page.waitForSelector(".drawer .history-row");
  const first = await rows();
  assert.ok(first.length > 0 && first.length <= 200, `${first.length} rows drawn of ${2 * COUNT}`);
  assert.deepEqual(first.slice(0, 2), ["FAC-00001", "FAC-00002"]);
  assert.deepEqual(await figures(), await expected("", ""));

  await page.evaluate(() => { const drawer = document.querySelector(".drawer"); drawer.scrollTop = drawer.scrollHeight; });
  await page.waitForFunction((last) => document.querySelector(`.drawer [data-history-payment="${last}"]`), `p-${COUNT}`);
  const end = await rows();
  assert.ok(end.length <= 200 && !end.includes("FAC-00001"), "the rows scrolled away are let go");
  assert.deepEqual(end.slice(-2), [`p-${COUNT - 1}`, `p-${COUNT}`], "the history ends on the last payment, in order");

  for (const [field, value] of [["history-from", "2026-02-01"], ["history-to", "2026-02-28"]]) {
    await page.evaluate(([id, text]) => {
      const element = document.getElementById(id);
      element.value = text;
      element.dispatchEvent(new Event("change", { bubbles: true }));
    }, [field, value]);
  }
  assert.deepEqual(await figures(), await expected("2026-02-01", "2026-02-28"));
  assert.equal((await rows())[0], `FAC-${pad(COUNT / 2 + 1)}`);
  // Scrolled to the middle, the drawer stays there and shows rows where it stands.
  const middle = await page.evaluate(() => { const drawer = document.querySelector(".drawer"); drawer.scrollTop = drawer.scrollHeight / 2; return drawer.scrollTop; });
  await nextFrame(page);
  await nextFrame(page);
  assert.deepEqual(await page.evaluate(() => {
    const drawer = document.querySelector(".drawer");
    const box = drawer.getBoundingClientRect();
    const seen = [...drawer.querySelectorAll(".history-row")].filter((row) => row.getBoundingClientRect().bottom > box.top && row.getBoundingClientRect().top < box.bottom);
    return [drawer.scrollTop, seen.length > 5];
  }), [middle, true]);
  for (const lang of ["fr", "ar"]) {
    await page.evaluate((language) => { state.lang = language; renderShell(); }, lang);
    await page.evaluate(() => Promise.all(document.getAnimations().map((animation) => animation.finished)));
    // Halfway down the history, where parts drawn on the way join.
    await page.evaluate(() => { const drawer = document.querySelector(".drawer"); drawer.scrollTop = drawer.scrollHeight / 2; });
    await nextFrame(page);
    await nextFrame(page);
    await page.screenshot({ path: path.join(OUTPUT, `list-window-drawer-${lang}.png`) });
  }
  await page.evaluate(() => { state.lang = "fr"; state.historyFrom = ""; state.historyTo = ""; state.drawer = null; renderShell(); });
  assert.deepEqual(errors, []);
});

test("the document list holds a window of its rows; scrolling, selection, search and printing follow its model", async () => {
  const { page, errors } = opened;
  const drawnIds = () => page.$$eval("[data-document-row]", (rows) => rows.map((row) => row.dataset.documentRow));
  await page.evaluate(() => { state.route = "documents"; state.selectedDocuments = new Set(); renderShell(); });
  const order = await page.evaluate(() => filteredDocuments().map((doc) => doc.id));
  assert.equal(order.length, COUNT + 1);
  const first = await drawnIds();
  assert.ok(first.length >= 20 && first.length <= 200, `${first.length} rows drawn of ${order.length}`);
  assert.deepEqual(first, order.slice(0, first.length), "the first rows, in the list's order");

  // Down to the end: the last rows come in order, those left behind are let go.
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  await page.waitForFunction((last) => document.querySelector(`[data-document-row="${last}"]`), order[order.length - 1]);
  const end = await drawnIds();
  assert.ok(end.length <= 200 && !end.includes(order[0]));
  assert.deepEqual(end, order.slice(order.length - end.length), "the last rows, in the list's order, with none missing");

  // Tab from the last row drawn reaches the next row of the list, drawn as it comes into view.
  const tabbed = await page.evaluate(async () => {
    window.scrollTo(0, 0);
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const boxes = document.querySelectorAll("[data-select-document]");
    boxes[boxes.length - 1].focus();
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return boxes[boxes.length - 1].dataset.selectDocument;
  });
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  const focused = await page.evaluate(() => document.activeElement.dataset.selectDocument);
  assert.equal(focused, order[order.indexOf(tabbed) + 1], "the number's link, then the next row's checkbox");

  // A row ticked, then scrolled far away and let go, stays selected and is printed.
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.click(`[data-select-document="${order[1]}"]`);
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  await page.waitForFunction((last) => document.querySelector(`[data-select-document="${last}"]`), order[order.length - 2]);
  await page.click(`[data-select-document="${order[order.length - 2]}"]`);
  assert.equal(await page.$(`[data-document-row="${order[1]}"]`), null, "the first row ticked is no longer drawn");
  assert.equal(await page.textContent(".selection-count"), "2 sélectionné(s)");
  await page.evaluate(() => {
    window.built = [];
    const build = buildPdf;
    buildPdf = (source, print) => { window.built.push(source.id); return build(source, print); };
    window.printed = 0;
    window.print = () => { window.printed += 1; };
  });
  await page.click('[data-action="batch-print"]');
  await page.waitForFunction(() => window.printed === 1);
  await page.evaluate(() => window.dispatchEvent(new Event("afterprint")));
  assert.deepEqual(await page.evaluate(() => window.built), [order[1], order[order.length - 2]]);

  // “Tous les résultats” selects every row of the list, drawn or not.
  await page.check("#documents-select-all");
  assert.equal(await page.textContent(".selection-count"), `${order.length} sélectionné(s)`);
  assert.equal(await page.$$eval("[data-select-document]:not(:checked)", (boxes) => boxes.length), 0);

  // A search finds a row that was never drawn.
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.fill("#document-search", "FAC-01500");
  await page.waitForFunction(() => document.querySelectorAll("[data-document-row]").length === 1);
  assert.deepEqual(await drawnIds(), ["FAC-01500"]);

  await page.fill("#document-search", "");
  await page.evaluate(() => { state.selectedDocuments = new Set(); renderShell(); });
  for (const lang of ["fr", "ar"]) {
    // Where the first part joins the second, in the middle of the screen.
    await page.evaluate((language) => {
      state.lang = language;
      window.scrollTo(0, 0);
      renderShell();
      document.querySelector(`[data-document-row="${filteredDocuments()[OndrixListWindow.PART_ROWS - 1].id}"]`).scrollIntoView({ block: "center" });
    }, lang);
    await page.waitForFunction((next) => document.querySelector(`[data-document-row="${next}"]`), order[await page.evaluate(() => OndrixListWindow.PART_ROWS)]);
    await page.screenshot({ path: path.join(OUTPUT, `list-window-documents-${lang}.png`) });
  }
  await page.evaluate(() => { state.lang = "fr"; window.scrollTo(0, 0); renderShell(); });
  assert.deepEqual(await page.$$eval("#toast-root .toast-error", (toasts) => toasts.map((toast) => toast.textContent)), []);
  assert.deepEqual(errors, []);
});
