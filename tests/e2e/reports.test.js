'use strict';
// The home screen and the activity report in the program's own window: the activity and stock PDFs
// and the report CSV are saved where the user chooses in the save dialog, and the screens are
// photographed in French and Arabic for checking by eye.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./support/harness');
const desktop = require('./support/desktop');

const OUTPUT = path.join(__dirname, '..', '..', 'test-output');
const TODAY = new Date().toISOString().slice(0, 10);

let x, bus, app, root;

test.before(async () => {
  x = await h.startDisplay();
  bus = await desktop.startSessionBus();
  root = h.makeDataHome();
  const tmp = path.join(root, 'tmp');
  fs.mkdirSync(tmp);
  fs.mkdirSync(path.join(root, 'chosen'));
  fs.mkdirSync(OUTPUT, { recursive: true });
  app = await h.launch({ display: x.display, dataHome: root, env: { DBUS_SESSION_BUS_ADDRESS: bus.address, TMPDIR: tmp } });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  app.inPage = (script, ...args) => app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => { ${script} })().then((value) => done({ value }), (e) => done({ error: errorMessage(e) }));`, ...args);
  // A company saved through the real store: a tracked product with its opening stock, an invoice
  // of forty lines (two report pages) partly paid.
  const seeded = await app.inPage(`
    state.company.tradeName = 'Nour Distribution';
    await saveProduct({ name: 'Huile d’olive 1 L', kind: 'Produit', trackStock: true, initialQuantity: '3', lowStockThreshold: '5' });
    await saveProduct({ name: 'Savon', kind: 'Produit', trackStock: true, initialQuantity: '40' });
    const lines = Array.from({ length: 40 }, (_, i) => ({ product: 'Article ' + (i + 1) + (i % 4 ? '' : ' avec une désignation assez longue pour tenir sur deux lignes du rapport'), ref: 'ART-' + String(i + 1).padStart(3, '0'), qty: 40 - i, price: 10, vat: 19 }));
    await commerceTransaction(() => {
      docs.push({ id: 'FAC-2026-0001', type: 'invoice', status: 'pending', total: 9758, totals: { vat: 1558 }, dateIso: '${TODAY}', saleId: 'S-1',
        client: 'Amel Trabelsi', clientId: 'c-1', currency: 'TND', lines, taxSettings: { vat: true } });
      payments.push({ id: 'pay-1', uuid: 'pay-1', amount: 4000, documentId: 'FAC-2026-0001', documentUuid: '', dateIso: '${TODAY}',
        client: 'Amel Trabelsi', clientId: 'c-1', currency: 'TND', method: 'Espèces', reference: '', createdAt: new Date().toISOString(), origin: 'advance' });
    });
    renderShell();
    return [products.length, stockMovements.length, docs.length];`);
  assert.deepEqual(seeded, { value: [2, 2, 1] });
});

test.after(async () => {
  await app?.stop();
  await bus?.stop();
  await x?.stop();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

function chosen(name) {
  return path.join(root, 'chosen', name);
}

async function clearToasts() {
  await app.driver.executeScript("document.querySelector('#toast-root').replaceChildren();");
}

async function toastSaying(text) {
  return h.until(`the toast "${text}"`, () => app.driver.executeScript(
    `return [...document.querySelectorAll('#toast-root .toast-text')].map((node) => node.textContent).find((t) => t.includes(arguments[0])) || null;`, text), 60000);
}

// The page's toast lives 3.4 s, less than a loaded machine may take to answer a probe; the saved
// file and the released output flag are what last.
async function savedPdf(file) {
  await h.until(`the saved ${path.basename(file)}`, async () => fs.existsSync(file) && fs.statSync(file).size > 0
    && (await app.driver.executeScript('return state.batchBusy === false;')), 60000);
}

async function clickAction(action) {
  await app.driver.executeScript('document.querySelector(`.content [data-action="${arguments[0]}"]`).click();', action);
}

async function screenshot(name) {
  fs.writeFileSync(path.join(OUTPUT, name), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
}

// Every page A4 and one 1240 x 1754 JPEG, as poppler reads the file.
async function pdfPages(file) {
  const info = await desktop.run('pdfinfo', [file]);
  assert.match(info, /^Page size:\s+595\.28 x 841\.89 pts \(A4\)$/m);
  const pages = Number(/^Pages:\s+(\d+)$/m.exec(info)[1]);
  const images = (await desktop.run('pdfimages', ['-list', file])).split('\n').slice(2).filter(Boolean)
    .map((row) => row.trim().split(/\s+/)).map((cells) => [Number(cells[0]), Number(cells[3]), Number(cells[4]), cells[8]]);
  assert.deepEqual(images, Array.from({ length: pages }, (_, i) => [i + 1, 1240, 1754, 'jpeg']));
  return pages;
}

test('the activity PDF is saved where the save dialog says, as A4 pages of one JPEG each', async () => {
  await app.inPage('state.reportPeriod = "all"; navigate("reports");');
  await clearToasts();
  await clickAction('activity-pdf');
  const target = chosen('activite.pdf');
  await desktop.answerDialog(x.display, 'Enregistrer sous', [{ key: 'ctrl+a' }, { type: target }, { key: 'Return' }]);
  await savedPdf(target);
  assert.equal(await pdfPages(target), 2);
  fs.copyFileSync(target, path.join(OUTPUT, 'e2e-activity.pdf'));
});

test('the stock PDF lists the tracked products with their state', async () => {
  await clearToasts();
  await app.inPage('state.stockFilter = "all"; navigate("stock");');
  // The stock screen is not drawn by this build's report script; the action is the same from anywhere.
  await app.driver.executeScript(`const button = document.createElement('button');
    button.dataset.action = 'stock-pdf';
    document.querySelector('.content').append(button);
    button.click();
    button.remove();`);
  const target = chosen('stock.pdf');
  await desktop.answerDialog(x.display, 'Enregistrer sous', [{ key: 'ctrl+a' }, { type: target }, { key: 'Return' }]);
  await savedPdf(target);
  assert.equal(await pdfPages(target), 1);
  fs.copyFileSync(target, path.join(OUTPUT, 'e2e-stock.pdf'));
  const rows = await app.inPage('return stockReportRows().map((row) => [row.name, row.quantity, row.threshold, row.state]);');
  assert.deepEqual(rows, { value: [['Savon', 40, 0, 'Disponible'], ['Huile d’olive 1 L', 3, 5, 'Stock faible']] });
});

test('the report CSV goes through the same dialog and holds the documents of the period', async () => {
  await app.inPage('navigate("reports");');
  await clearToasts();
  await clickAction('export-report');
  // The page's toast comes at once and is gone before a user has answered the dialog.
  await toastSaying('Rapport CSV téléchargé.');
  const target = chosen('rapport.csv');
  await desktop.answerDialog(x.display, 'Enregistrer sous', [{ key: 'ctrl+a' }, { type: target }, { key: 'Return' }]);
  await h.until('the saved report', () => fs.existsSync(target) && fs.statSync(target).size > 0, 20000);
  assert.equal(fs.readFileSync(target, 'utf8'), '\uFEFFType;Numéro;Date;Client;Statut;Total;Devise\r\n'
    + `Facture;FAC-2026-0001;${TODAY};Amel Trabelsi;Partiellement payée;9758;TND`);
});

test('home screen and report in French and Arabic', async () => {
  await app.inPage('state.tasksOpen = true; navigate("dashboard");');
  await clearToasts();
  const cards = await app.driver.executeScript('return [...document.querySelectorAll(".dashboard-cards .kpi-value")].map((node) => node.textContent);');
  assert.deepEqual(cards, ['0', '0', '9\u202F758,000 TND', '4\u202F000,000 TND', '5\u202F758,000 TND']);
  await screenshot('e2e-dashboard-fr.png');
  await app.inPage('navigate("reports");');
  await screenshot('e2e-report-fr.png');
  await app.driver.executeScript('document.querySelector(\'[data-action="toggle-lang"]\').click();');
  await h.until('the Arabic shell', () => app.driver.executeScript('return document.documentElement.dir === "rtl";'));
  await clearToasts();
  await screenshot('e2e-report-ar.png');
  await app.inPage('navigate("dashboard");');
  await screenshot('e2e-dashboard-ar.png');
  assert.equal(await app.driver.executeScript('return document.querySelector(".content h1").textContent;'), 'مرحباً Nour Distribution');
});
