'use strict';
// A payment recorded through the advance dialog in the program's own window is in the store and
// still allocated to its invoice after a restart. Until the documents screens draw a document
// drawer, a test drawer shows the page's own settlement panel of the opened document.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { By, Key, until: driverUntil } = require('selenium-webdriver');
const h = require('./support/harness');

let x;
test.before(async () => { x = await h.startDisplay(); });
test.after(async () => { await x?.stop(); });

function storedFile(dataHome) {
  const file = path.join(h.dataFolder(dataHome), 'company.snapshot.json');
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
}

async function start(dataHome, { testDrawer = true } = {}) {
  const app = await h.launch({ display: x.display, dataHome });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  await h.dismissStartReminder(app.driver);
  app.inPage = (script, ...args) => app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => { ${script} })().then((value) => done({ value }), (e) => done({ error: errorMessage(e) }));`, ...args);
  if (testDrawer) await app.inPage('globalThis.renderDocumentDrawer = (id) => renderSettlementPanel(docs.find((doc) => doc.id === id));');
  app.click = async (selector) => {
    await h.until(selector, async () => (await app.driver.findElements(By.css(selector))).length > 0);
    // A drawer or dialog still sliding in is not where a user would click yet.
    await h.until('still layers', () => app.driver.executeScript('return document.getAnimations().every((a) => a.playState !== "running" || a.effect.getComputedTiming().iterations === Infinity);'));
    const element = await app.driver.findElement(By.css(selector));
    try {
      await element.click();
    } catch (error) {
      // WebKitWebDriver misplaces some elements of a right-to-left layout; the element's
      // own click still goes through the page's dispatch as the user's would.
      if (error.name !== 'ElementNotInteractableError') throw error;
      await app.driver.executeScript('arguments[0].click();', element);
    }
  };
  app.type = async (selector, text) => {
    await h.until(selector, async () => (await app.driver.findElements(By.css(selector))).length > 0);
    const input = await app.driver.findElement(By.css(selector));
    const length = (await input.getAttribute('value') || '').length;
    await input.sendKeys(Key.END, ...Array(length).fill(Key.BACK_SPACE), text);
  };
  app.value = async (script, ...args) => {
    const answer = await app.inPage(script, ...args);
    if (answer.error) throw new Error(answer.error);
    return answer.value;
  };
  return app;
}

const toasts = (app) => app.value("return [...document.querySelectorAll('#toast-root .toast-text')].map((node) => node.textContent);");
const clearToasts = (app) => app.value("document.querySelector('#toast-root').replaceChildren();");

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

const ATLAS = { uuid: 'c-1', name: 'Atlas', role: 'Client' };
const INVOICE = { id: 'FAC-2026-0001', uuid: 'u-fac-1', type: 'invoice', status: 'pending', total: 1000, dateIso: '2026-03-01', saleId: 'S-1', client: 'Atlas', clientId: 'c-1', currency: 'TND' };

async function openDocumentDrawer(app, id) {
  await clearToasts(app);
  await app.click('.sidebar [data-route="documents"]');
  await app.click(`[data-action="view-document"][data-doc="${id}"]`);
  await h.until('the drawer', () => app.value('return Boolean(document.querySelector(".drawer .settlement-panel"));'));
}

test('« Reçu » of a recorded payment begins a receipt on its document with its figures; once covered it opens that receipt', async () => {
  const dataHome = h.makeDataHome();
  const app = await start(dataHome, { testDrawer: false });
  try {
    await app.value(`await commerceTransaction(() => {
      clients.push(${JSON.stringify(ATLAS)});
      docs.push(${JSON.stringify(INVOICE)});
      state.lastBackupAt = new Date().toISOString();
    });`);
    await openDocumentDrawer(app, 'FAC-2026-0001');
    await app.click('.drawer [data-action="add-advance"]');
    await app.type('#advance-amount', '250');
    await app.click('#advance-method option[value="Virement"]');
    await app.type('#advance-reference', 'VIR 42');
    await clearToasts(app);
    await app.click('[data-action="save-advance"]');
    await h.until('the stored payment', () => (storedFile(dataHome)?.payments || []).length === 1);
    assert.deepEqual(await h.until('the notice', async () => ((texts) => (texts.length ? texts : null))(await toasts(app))),
      ['Données enregistrées sur cet appareil.']);
    const [payment] = storedFile(dataHome).payments;

    await app.click(`.drawer [data-action="receipt-for-payment"][data-payment="${payment.id}"]`);
    await h.until('the receipt editor', () => app.value('return state.route === "editor" && state.docType === "receipt";'));
    const editor = await app.value(`const field = (key) => document.getElementById('draft-' + key);
      return {
        linked: field('linkedDocumentId').value,
        choices: [...field('linkedDocumentId').options].map((option) => option.value),
        client: state.draft.client, amount: field('paymentAmount').value, method: field('paymentMethod').value,
        reference: field('paymentReference').value, date: field('date').value, paymentId: state.draft.paymentId,
        followed: document.querySelector('[data-total="linked"]') && document.querySelector('[data-total="linked"]').textContent,
      };`);
    assert.deepEqual(editor, {
      linked: 'FAC-2026-0001', choices: ['', 'FAC-2026-0001'], client: 'Atlas', amount: '250', method: 'Virement',
      reference: 'VIR 42', date: payment.dateIso, paymentId: payment.id, followed: 'FAC-2026-0001',
    });

    await clearToasts(app);
    await app.click('.editor-summary [data-action="validate-document"]');
    await app.click('[data-action="confirm-validate-document"]');
    await h.until('the validated receipt', () => app.value('return !state.validationBusy && state.route === "documents" && docs.length === 2;'));
    const stored = storedFile(dataHome);
    const receipt = stored.docs.find((doc) => doc.type === 'receipt');
    assert.deepEqual([receipt.linkedDocumentId, receipt.paymentId, receipt.client, receipt.clientId, receipt.paymentAmount, receipt.paymentMethod, receipt.paymentReference],
      ['FAC-2026-0001', payment.id, 'Atlas', 'c-1', 250, 'Virement', 'VIR 42']);
    assert.deepEqual(stored.payments.map((entry) => entry.id), [payment.id], 'the money is counted once');
    assert.equal(stored.docs.find((doc) => doc.id === 'FAC-2026-0001').paid, 250);

    // The payment is covered now: « Reçu » shows that receipt.
    await openDocumentDrawer(app, 'FAC-2026-0001');
    await app.click(`.drawer [data-action="receipt-for-payment"][data-payment="${payment.id}"]`);
    await h.until('the preview', () => app.value('return Boolean(state.overlay && state.overlay.type === "preview" && document.querySelector("#modal-title"));'));
    assert.deepEqual(await app.value('return [state.previewDocument.id, state.route, docs.length];'), [receipt.id, 'documents', 2]);
  } finally {
    await app.stop();
  }
});

test('the editor’s payment box follows the quantities as they are typed, in French and in Arabic', async () => {
  const dataHome = h.makeDataHome();
  const app = await start(dataHome, { testDrawer: false });
  const box = (figure) => app.value(`return document.querySelector('.content .settlement-panel [data-figure="${figure}"] strong').textContent;`);
  const summary = () => app.value('return document.querySelector(\'.editor-summary [data-total="total"]\').textContent;');
  try {
    await app.value('await commerceTransaction(() => { state.lastBackupAt = new Date().toISOString(); });');
    for (const lang of ['fr', 'ar']) {
      if (lang === 'ar') {
        await app.click('[data-action="toggle-lang"]');
        await h.until('the Arabic shell', () => app.value('return document.documentElement.dir === "rtl";'));
      }
      await app.click('.sidebar [data-route="documents"]');
      await app.click('.page-actions [data-action="new-document"]');
      await app.click('[data-action="select-doc-type"][data-type="invoice"]');
      await app.click('.quick-actions [data-action="free-line"]');
      await app.type('[data-line-field="product"][data-line="0"]', 'Conseil');
      await app.type('[data-line-field="price"][data-line="0"]', '10');
      const seen = [];
      for (const qty of ['3', '12']) {
        await app.type('[data-line-field="qty"][data-line="0"]', qty);
        seen.push([await summary(), await box('total'), await box('balance')]);
      }
      assert.notEqual(seen[0][0], seen[1][0], 'the quantity changed the total');
      for (const [total, boxTotal, balance] of seen) assert.deepEqual([boxTotal, balance], [total, total], lang);
      assert.equal(await app.value('return document.activeElement.dataset.lineField;'), 'qty', 'the field typed in keeps its focus');
    }
  } finally {
    await app.stop();
  }
});
