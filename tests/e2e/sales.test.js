'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const h = require('./support/harness');

const OUTPUT = path.resolve(__dirname, '..', '..', 'test-output');

let x;
test.before(async () => {
  x = await h.startDisplay();
  fs.mkdirSync(OUTPUT, { recursive: true });
});
test.after(async () => { await x?.stop(); });

async function start(dataHome) {
  const app = await h.launch({ display: x.display, dataHome });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  app.click = async (selector) => {
    try {
      await h.until(selector, async () => (await app.driver.findElements(By.css(selector))).length > 0);
      // A drawer or dialog still sliding in is not where a user would click yet.
      await h.until('still layers', () => app.driver.executeScript('return document.getAnimations().every((a) => a.playState !== "running" || a.effect.getComputedTiming().iterations === Infinity);'));
      const element = await app.driver.findElement(By.css(selector));
      try {
        await element.click();
      } catch (error) {
        // WebKitWebDriver misplaces some elements of a right-to-left drawer; the element's
        // own click still goes through the page's dispatch as the user's would.
        if (error.name !== 'ElementNotInteractableError') throw error;
        await app.driver.executeScript('arguments[0].click();', element);
      }
    } catch (error) {
      fs.writeFileSync(path.join(OUTPUT, 'e2e-sales-failure.png'), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
      throw error;
    }
  };
  app.type = async (selector, text) => {
    await h.until(selector, async () => (await app.driver.findElements(By.css(selector))).length > 0);
    const input = await app.driver.findElement(By.css(selector));
    const length = (await input.getAttribute('value') || '').length;
    await input.sendKeys(Key.END, ...Array(length).fill(Key.BACK_SPACE), text);
  };
  app.shot = async (name) => {
    await app.inPage(`document.querySelector('#toast-root').replaceChildren();
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));`);
    fs.writeFileSync(path.join(OUTPUT, name), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
  };
  return app;
}

const CUSTOMER = { uuid: 'c-1', name: 'Café du Port', role: 'Client', phone: '+216 22 12 34 56' };
const PRODUCT = { uuid: 'p-1', ref: 'V-1', name: 'Vis inox', unit: 'pcs', kind: 'Produit', trackStock: true, price: 10, vat: 19 };

async function setUpCompany(app) {
  await app.inPage(`await commerceTransaction(() => {
    clients.push(${JSON.stringify(CUSTOMER)});
    products.push(${JSON.stringify(PRODUCT)});
    Object.assign(state.company, { legalName: 'Atlas SARL', currency: 'TND', decimals: 3 });
    state.lastBackupAt = new Date().toISOString();
  });
  await commerceTransaction(() => appendStockMovement(OndrixStock.movement({
    id: 'op-entry', kind: 'entry', productId: 'p-1', quantity: 10, reason: 'Réception',
    cost: { amount: 5, status: 'actual', source: 'entry', currency: 'TND' },
  }, products, stockMovements)));`);
}

async function validateOnScreen(app) {
  const before = await app.inPage('return docs.length;');
  await app.inPage(`document.querySelector('#toast-root').replaceChildren();`);
  await app.click('.editor-summary [data-action="validate-document"]');
  await h.until('the confirmation', async () => app.inPage(`return Boolean(document.querySelector('[data-action="confirm-validate-document"], #toast-root .toast'));`));
  assert.deepEqual(await app.inPage(`return [...document.querySelectorAll('#toast-root .toast-text')].map((node) => node.textContent);`), []);
  await app.click('[data-action="confirm-validate-document"]');
  await h.until('the validated document', async () => app.inPage(`return !state.validationBusy && state.route === 'documents' && docs.length === ${before + 1};`));
  return app.inPage('return docs[0].id;');
}

async function convert(app, from, kind) {
  // The notice of the last validation lies over the drawer's lower buttons until it leaves.
  await app.inPage("document.querySelector('#toast-root').replaceChildren();");
  await app.click('.sidebar [data-route="documents"]');
  await app.click(`[data-action="view-document"][data-doc="${from}"]`);
  await app.click('.drawer [data-action="convert-document"]');
  await app.click(`[data-action="select-doc-type"][data-type="${kind}"][data-origin="${from}"]`);
  return app.inPage(`return [...document.querySelectorAll('[data-line-field="qty"]')].map((input) => Number(input.value));`);
}

// The whole cycle as a user drives it; `lang` is the interface language.
async function salesCycle(app, lang) {
  await app.click('.sidebar [data-route="documents"]');
  await app.click('.page-actions [data-action="new-document"]');
  await app.click('[data-action="select-doc-type"][data-type="quote"]');
  await app.click('[data-action="choose-client"]');
  await app.type('#picker-search', '22 123');
  await app.click('[data-action="pick-client"][data-id="c-1"]');
  await app.click('.line-row [data-action="choose-product"]');
  await app.click('[data-action="pick-product"][data-id="p-1"]');
  await app.type('[data-line-field="qty"][data-line="0"]', '10');
  await app.shot(`e2e-sales-editor-${lang}.png`);
  assert.equal(await validateOnScreen(app), 'DEV-WIN-0001');

  assert.deepEqual(await convert(app, 'DEV-WIN-0001', 'order'), [10]);
  assert.equal(await validateOnScreen(app), 'CMD-WIN-0001');
  assert.deepEqual(await convert(app, 'CMD-WIN-0001', 'delivery'), [10]);
  await app.type('[data-line-field="qty"][data-line="0"]', '6');
  assert.equal(await validateOnScreen(app), 'BL-WIN-0001');
  assert.deepEqual(await convert(app, 'BL-WIN-0001', 'invoice'), [6]);
  assert.equal(await validateOnScreen(app), 'FAC-WIN-0001');
  assert.deepEqual(await convert(app, 'FAC-WIN-0001', 'credit'), [6]);
  await app.type('#draft-creditReason', 'Deux vis abîmées');
  await app.type('[data-line-field="qty"][data-line="0"]', '2');
  await app.shot(`e2e-sales-credit-${lang}.png`);
  assert.equal(await validateOnScreen(app), 'AV-WIN-0001');
  await app.shot(`e2e-sales-list-${lang}.png`);
}

function companyAfterCycle(app) {
  return app.inPage(`return {
    lang: state.lang,
    docs: docs.map((d) => [d.id, d.status, d.total, d.sourceDocumentId]),
    invoicedBy: docs.find((d) => d.id === 'BL-WIN-0001').invoicedBy,
    stock: stockQuantity(products[0]),
    movements: stockMovements.map((m) => [m.kind, m.lines.map((line) => line.quantity)]),
    toDeliver: Object.fromEntries(OndrixSales.commercialRemaining(docs.find((d) => d.id === 'CMD-WIN-0001'), 'delivery', docs)),
    toInvoice: Object.fromEntries(OndrixSales.commercialRemaining(docs.find((d) => d.id === 'CMD-WIN-0001'), 'invoice', docs)),
    numbering: state.numbering,
  };`);
}

const EXPECTED_DOCS = [
  ['AV-WIN-0001', 'validated', 23.8, 'FAC-WIN-0001'], ['FAC-WIN-0001', 'pending', 72.4, 'BL-WIN-0001'],
  ['BL-WIN-0001', 'invoiced', 71.4, 'CMD-WIN-0001'], ['CMD-WIN-0001', 'validated', 119, 'DEV-WIN-0001'], ['DEV-WIN-0001', 'validated', 119, ''],
];

for (const lang of ['fr', 'ar']) {
  test(`the sales cycle driven through the screens in ${lang === 'fr' ? 'French' : 'Arabic'}, checked after a restart`, async () => {
    const dataHome = h.makeDataHome();
    const first = await start(dataHome);
    try {
      await setUpCompany(first);
      if (lang === 'ar') {
        await first.click('[data-action="toggle-lang"]');
        await h.until('the Arabic shell', async () => first.inPage(`return document.documentElement.dir === 'rtl';`));
      }
      await salesCycle(first, lang);
    } finally {
      await first.stop();
    }
    const second = await start(dataHome);
    try {
      const company = await companyAfterCycle(second);
      assert.deepEqual(company, {
        lang,
        docs: EXPECTED_DOCS,
        invoicedBy: 'FAC-WIN-0001',
        stock: 6,
        movements: [['entry', [10]], ['sale', [-6]], ['credit-return', [2]]],
        toDeliver: { 'product:p-1': 4 },
        toInvoice: { 'product:p-1': 4 },
        numbering: { order: 2, quote: 2, delivery: 2, invoice: 2, receipt: 1, credit: 2 },
      });
      await second.click('.sidebar [data-route="documents"]');
      const rows = await second.inPage(`return [...document.querySelectorAll('[data-document-row]')].map((row) => row.dataset.documentRow);`);
      assert.deepEqual(rows, EXPECTED_DOCS.map(([id]) => id));
    } finally {
      await second.stop();
    }
  });
}

// What a Tunisian user types and reads on one invoice: a price typed with a decimal comma, a 7 % line
// under a custom tax profile, and the document's kind in the editor, the list and the PDF.
const { inspectPdf, rasterise } = require('../browser/support/pdf-tools.js');
const KIND = { fr: 'Facture', ar: 'فاتورة' };

async function typedInvoice(app, lang) {
  await app.inPage(`await commerceTransaction(() => {
    state.company.taxProfile = OndrixFiscal.fromLegacy({ vat: true, fodec: false, stamp: true, fodecRate: 1, stampAmount: 1 }, state.company);
  });`);
  await app.click('.sidebar [data-route="products"]');
  await app.click('.page-actions [data-action="add-product"]');
  await app.type('#new-product-name', 'Huile d’olive');
  await app.type('#new-product-price', '45,900');
  await app.shot(`e2e-typed-price-${lang}.png`);
  await app.click('[data-action="confirm-add-product"]');
  await h.until('the product', async () => app.inPage(`return products.length === 2 && state.overlay === null;`));

  await app.click('.sidebar [data-route="documents"]');
  await app.click('.page-actions [data-action="new-document"]');
  await app.shot(`e2e-new-document-${lang}.png`);
  await app.click('[data-action="select-doc-type"][data-type="invoice"]');
  await app.click('[data-action="choose-client"]');
  await app.click('[data-action="pick-client"][data-id="c-1"]');
  await app.click('.line-row [data-action="choose-product"]');
  await app.type('#picker-search', 'huile');
  await app.click('[data-action="pick-product"]');
  await app.type('[data-line-field="qty"][data-line="0"]', '2');
  await app.type('[data-line-field="vat"][data-line="0"]', '7');
  await app.click('.editor-summary');
  await app.shot(`e2e-typed-invoice-${lang}.png`);
  const editor = await app.inPage(`return {
    title: document.querySelector('.content h1').textContent,
    kind: document.querySelector('[data-editor-type]').selectedOptions[0].textContent,
    line: [state.lines[0].price, state.lines[0].qty, state.lines[0].vat],
    totals: documentTotals(),
  };`);
  const id = await validateOnScreen(app);
  await app.shot(`e2e-typed-list-${lang}.png`);
  const row = await app.inPage(`return document.querySelector('[data-document-row="${id}"] td:nth-child(2)').textContent;`);
  await app.click(`[data-action="view-document"][data-doc="${id}"]`);
  await app.click('.drawer [data-action="convert-document"]');
  await app.shot(`e2e-create-from-${lang}.png`);
  const createFrom = await app.inPage(`return [document.querySelector('#modal-title').textContent, document.querySelectorAll('.drawer').length];`);
  await app.click('[data-action="close-overlay"]');
  const drawn = await app.inPage(`
    const source = docs.find((doc) => doc.id === ${JSON.stringify(id)});
    const { ctx } = pdfCanvas();
    const { pages } = documentPdfLayout(ctx, normalizedPdfDocument(source), null, null);
    const prepared = await buildDocumentPdf(source);
    const bytes = new Uint8Array(await prepared.blob.arrayBuffer());
    let binary = '';
    for (let i = 0; i < bytes.length; i += 32768) binary += String.fromCharCode(...bytes.subarray(i, i + 32768));
    return { pdf: btoa(binary), title: pages[0].commands.filter((c) => c.kind === 'text' && c.font.startsWith('800 ')).map((c) => c.lines.join(' ')) };`);
  const file = path.join(OUTPUT, `e2e-typed-invoice-${lang}.pdf`);
  fs.writeFileSync(file, Buffer.from(drawn.pdf, 'base64'));
  rasterise(file);
  return { id, editor, row, createFrom, drawnTitle: drawn.title, pdf: inspectPdf(file) };
}

for (const lang of ['fr', 'ar']) {
  test(`in ${lang === 'fr' ? 'French' : 'Arabic'} an invoice reads as such everywhere, a typed comma price saves its number and a line takes 7 %`, async () => {
    const dataHome = h.makeDataHome();
    const app = await start(dataHome);
    try {
      await setUpCompany(app);
      if (lang === 'ar') {
        await app.click('[data-action="toggle-lang"]');
        await h.until('the Arabic shell', async () => app.inPage(`return document.documentElement.dir === 'rtl';`));
      }
      const seen = await typedInvoice(app, lang);
      const stored = JSON.parse(fs.readFileSync(path.join(h.dataFolder(dataHome), 'company.snapshot.json'), 'utf8'));
      assert.deepEqual(stored.products.map((product) => [product.name, product.price]), [['Huile d’olive', 45.9], ['Vis inox', 10]]);
      assert.equal(seen.editor.title, lang === 'fr' ? 'Créer facture' : 'إنشاء فاتورة');
      assert.equal(seen.editor.kind, KIND[lang]);
      assert.deepEqual(seen.editor.line, [45.9, 2, 7]);
      assert.deepEqual([seen.editor.totals.ht, seen.editor.totals.vat, seen.editor.totals.total], [91.8, 6.426, 99.226]);
      assert.equal(seen.row, KIND[lang]);
      assert.deepEqual(seen.createFrom, [`${lang === 'fr' ? 'Créer à partir de ' : 'إنشاء وثيقة انطلاقاً من '}${seen.id}`, 0]);
      assert.ok(seen.drawnTitle.includes(KIND[lang]), `the page draws the kind: ${seen.drawnTitle}`);
      assert.equal(seen.pdf.title, `${KIND[lang]} ${seen.id}`);
      const invoice = stored.docs.find((doc) => doc.id === seen.id);
      assert.deepEqual([invoice.lines[0].vat, invoice.total], [7, 99.226]);
    } finally {
      await app.stop();
    }
  });
}
