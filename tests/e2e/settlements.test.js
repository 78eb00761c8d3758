'use strict';
// A payment recorded through the advance dialog in the program's own window is in the store and
// still allocated to its invoice after a restart. Until the documents screens draw a document
// drawer, a test drawer shows the page's own settlement panel of the opened document.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { By, until: driverUntil } = require('selenium-webdriver');
const h = require('./support/harness');

let x;
test.before(async () => { x = await h.startDisplay(); });
test.after(async () => { await x?.stop(); });

function storedFile(dataHome) {
  const file = path.join(h.dataFolder(dataHome), 'company.snapshot.json');
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
}

async function start(dataHome) {
  const app = await h.launch({ display: x.display, dataHome });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  await h.dismissStartReminder(app.driver);
  app.inPage = (script, ...args) => app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => { ${script} })().then((value) => done({ value }), (e) => done({ error: errorMessage(e) }));`, ...args);
  await app.inPage('globalThis.renderDocumentDrawer = (id) => renderSettlementPanel(docs.find((doc) => doc.id === id));');
  return app;
}

async function openInvoice(app) {
  await app.inPage('openDrawer({ type: "document", id: "FAC-2026-0001" });');
  const panel = await app.driver.wait(driverUntil.elementLocated(By.css('.drawer .settlement-panel')), 10000);
  // The drawer slides in; its buttons take clicks once it stands still.
  await h.until('a still drawer', () => app.driver.executeScript('return document.getAnimations().every((a) => a.playState !== "running");'));
  return panel;
}

const balanceText = (app) => app.driver.executeScript('return document.querySelector(\'.drawer [data-figure="balance"] strong\').textContent');

test('a payment saved in the advance dialog is still there, and still counted, after a restart', async () => {
  const dataHome = h.makeDataHome();
  const first = await start(dataHome);
  try {
    const seeded = await first.inPage(`await commerceTransaction(() => {
      docs.push({ id: "FAC-2026-0001", type: "invoice", status: "pending", total: 1000, dateIso: "2026-03-01", saleId: "S-1", client: "Atlas", clientId: "c-1", currency: "TND" });
    }); return state.storageRevision;`);
    assert.deepEqual(seeded, { value: 1 });
    await openInvoice(first);
    await first.driver.findElement(By.css('.drawer [data-action="add-advance"]')).click();
    const amount = await first.driver.wait(driverUntil.elementLocated(By.css('#advance-amount')), 10000);
    await amount.sendKeys('250');
    await first.driver.findElement(By.css('#advance-reference')).sendKeys('VIR 42');
    await first.driver.findElement(By.css('[data-action="save-advance"]')).click();
    await h.until('the stored payment', () => (storedFile(dataHome)?.payments || []).length === 1);
    await h.until('the redrawn panel', async () => (await first.driver.findElements(By.css('.drawer .settlement-row'))).length === 1);
    assert.equal(await balanceText(first), '750,000 TND');
  } finally {
    await first.stop();
  }
  const [payment] = storedFile(dataHome).payments;
  assert.deepEqual([payment.amount, payment.documentId, payment.reference, payment.origin, payment.uuid === payment.id], [250, 'FAC-2026-0001', 'VIR 42', 'advance', true]);

  const second = await start(dataHome);
  try {
    assert.deepEqual(await second.inPage('return [payments.length, payments[0].id, docs[0].paid, docs[0].status];'),
      { value: [1, payment.id, 250, 'partial'] });
    await openInvoice(second);
    assert.equal(await balanceText(second), '750,000 TND');
    assert.equal(await second.driver.executeScript('return document.querySelector(".drawer .settlement-row small").textContent'), 'VIR 42');
  } finally {
    await second.stop();
  }
});
