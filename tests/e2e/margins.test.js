'use strict';
// The margins and stock screens in the program's own window, in French and in Arabic, a movement
// written through the stock dialog and the real host's guards, and the security tab setting and
// lifting the host's cost lock.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { By, until: driverUntil } = require('selenium-webdriver');
const h = require('./support/harness');

const OUTPUT = path.join(__dirname, '..', '..', 'test-output');

let x;
test.before(async () => { x = await h.startDisplay(); });
test.after(async () => { await x?.stop(); });

function snapshotPath(dataHome) {
  return path.join(h.dataFolder(dataHome), 'company.snapshot.json');
}

const stored = (dataHome) => JSON.parse(fs.readFileSync(snapshotPath(dataHome), 'utf8'));
const TND = (amount, status = 'actual', source = 'entry') => ({ amount, status, source, currency: 'TND' });

function soldLine(lineId, productId, product, quantity, revenue, costTotal, status = 'actual') {
  return { lineId, productId, product, category: 'Quincaillerie', kind: 'product', quantity, revenue, costTotal,
    margin: costTotal === null ? null : revenue - costTotal,
    cost: costTotal === null ? { amount: null, status: 'unknown', source: 'unknown', reason: 'missing' } : TND(costTotal / quantity, status, 'pmp') };
}

// A hardware shop: screws below their threshold, bolts at an estimated cost, glue never priced, a
// service; one invoice of this month with a loss on the bolts.
function shop(lang = 'fr') {
  const today = new Date().toISOString().slice(0, 10);
  const product = (uuid, ref, name, ar, extra) => ({ uuid, ref, name, ar, unit: 'pcs', kind: 'Produit', trackStock: true, costCurrency: 'TND',
    stockQuantityKnown: true, category: 'Quincaillerie', active: true, ...extra });
  return {
    schemaVersion: 10, storageRevision: 0, lang, lastBackupAt: new Date().toISOString(),
    company: { legalName: 'Quincaillerie Atlas SARL', tradeName: 'Atlas', currency: 'TND' }, clients: [{ uuid: 'c-1', name: 'Société Nour', role: 'Client' }],
    products: [
      product('p-1', 'V-10', 'Vis inox 4x30', 'براغي', { lowStockThreshold: 10 }),
      product('p-2', 'B-08', 'Boulon M8', 'صامولة', { lowStockThreshold: 5 }),
      product('p-3', 'C-01', 'Colle néoprène', 'غراء', { lowStockThreshold: 2 }),
      { uuid: 'p-4', ref: 'S-01', name: 'Pose', kind: 'Service', trackStock: false, active: true },
    ],
    stockMovements: [
      { id: 'm-1', uuid: 'm-1', kind: 'entry', stockOrder: 1, createdAt: '2026-12-01T08:00:00.000Z', deviceLabel: 'PC', reason: 'Réception fournisseur', lines: [{ productId: 'p-1', quantity: 20, cost: TND(0.25) }] },
      { id: 'm-2', uuid: 'm-2', kind: 'entry', stockOrder: 2, createdAt: '2026-12-01T08:05:00.000Z', deviceLabel: 'PC', reason: 'Réception fournisseur', lines: [{ productId: 'p-2', quantity: 40, cost: TND(0.9, 'estimated') }] },
      { id: 'm-3', uuid: 'm-3', kind: 'initial', stockOrder: 3, createdAt: '2026-12-01T08:10:00.000Z', deviceLabel: 'PC', reason: 'Stock initial', lines: [{ productId: 'p-3', quantity: 6 }] },
    ],
    docs: [{
      id: 'FAC-2026-0001', uuid: 'd-1', type: 'invoice', status: 'pending', saleId: 's-1', currency: 'TND', dateIso: today, client: 'Société Nour', clientId: 'c-1',
      stockLegacy: true, lines: [],
      economics: { lines: [soldLine('l-1', 'p-1', 'Vis inox 4x30', 12, 6, 3), soldLine('l-2', 'p-2', 'Boulon M8', 10, 8, 9, 'estimated'), soldLine('l-3', 'p-3', 'Colle néoprène', 1, 12, null)] },
    }],
    payments: [],
  };
}

async function start(dataHome) {
  const app = await h.launch({ display: x.display, dataHome });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  app.inPage = (script, ...args) => app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => { ${script} })().then((value) => done({ value }), (e) => done({ error: errorMessage(e) }));`, ...args);
  app.click = async (css) => {
    const element = await app.driver.wait(driverUntil.elementLocated(By.css(css)), 10000);
    await app.driver.wait(driverUntil.elementIsVisible(element), 10000);
    await element.click();
  };
  app.text = (css) => app.driver.executeScript('const node = document.querySelector(arguments[0]); return node ? node.textContent : null;', css);
  app.screenshot = async (name) => {
    fs.mkdirSync(OUTPUT, { recursive: true });
    await h.until('a still screen', () => app.driver.executeScript('return document.getAnimations().every((a) => a.playState !== "running");'));
    fs.writeFileSync(path.join(OUTPUT, name), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
  };
  return app;
}

function seeded(company = shop()) {
  const dataHome = h.makeDataHome();
  fs.mkdirSync(h.dataFolder(dataHome), { recursive: true });
  fs.writeFileSync(snapshotPath(dataHome), JSON.stringify(company));
  return dataHome;
}

test('margins and stock screens in French; a stock exit goes through the dialog and the host', async () => {
  const dataHome = seeded();
  const app = await start(dataHome);
  try {
    await app.click('[data-route="profitability"]');
    await app.driver.wait(driverUntil.elementLocated(By.css('.cost-cards')), 10000);
    assert.equal(await app.text('.cost-notice.warning'), 'Rentabilité partielle ou non calculable : les ventes à coût inconnu et estimé sont séparées.');
    await app.screenshot('e2e-margins-fr.png');

    await app.click('[data-route="stock"]');
    await app.click('.stock-table [data-action="stock-movement"][data-product="p-1"]');
    await app.driver.wait(driverUntil.elementLocated(By.css('#stock-kind')), 10000);
    await app.driver.executeScript('document.getElementById("stock-kind").value = "exit";');
    await app.driver.findElement(By.css('#stock-quantity')).sendKeys('12');
    await app.driver.findElement(By.css('#stock-reason')).sendKeys('Chantier Nour');
    await app.click('[data-action="stock-save"]');
    await h.until('the stored exit', () => stored(dataHome).stockMovements.length === 4);
    const exit = stored(dataHome).stockMovements[3];
    assert.deepEqual([exit.kind, exit.reason, exit.lines[0].productId, exit.lines[0].quantity], ['exit', 'Chantier Nour', 'p-1', -12]);
    await h.until('the banner', async () => /Stock faible : 1/.test(await app.text('.stock-alert-banner summary') || ''));
    await app.click('.stock-alert-banner summary');
    await app.screenshot('e2e-stock-fr.png');
  } finally {
    await app.stop();
  }
});

test('margins and stock screens in Arabic, right to left', async () => {
  const company = shop('ar');
  company.stockMovements.push({ id: 'm-4', uuid: 'm-4', kind: 'exit', stockOrder: 4, createdAt: '2026-12-02T09:00:00.000Z', deviceLabel: 'PC',
    reason: 'ورشة', lines: [{ productId: 'p-1', quantity: -12, cost: TND(0.25, 'actual', 'pmp') }] });
  const app = await start(seeded(company));
  try {
    await app.click('[data-route="stock"]');
    await h.until('the Arabic stock screen', async () => (await app.text('.page-head h1')) === 'المخزون الأساسي');
    assert.equal(await app.driver.executeScript('return document.documentElement.dir;'), 'rtl');
    await app.click('.stock-alert-banner summary');
    assert.equal(await app.text('.stock-alert-banner summary'), 'مخزون ضعيف : 1 · نفاد المخزون : 0');
    await app.screenshot('e2e-stock-ar.png');
    await app.click('[data-route="profitability"]');
    await h.until('the Arabic margins screen', async () => (await app.text('.page-head h1')) === 'الربحية / الهوامش');
    await app.screenshot('e2e-margins-ar.png');
  } finally {
    await app.stop();
  }
});

test('the security tab sets the cost lock on the real host, which then hides and restores the costs', async () => {
  const dataHome = seeded();
  const app = await start(dataHome);
  const lockFile = path.join(h.dataFolder(dataHome), 'cost-access.json');
  try {
    await app.inPage('state.settingsTab = "security"; navigate("settings");');
    await app.driver.wait(driverUntil.elementLocated(By.css('.cost-access-status')), 10000);
    assert.equal(await app.text('.cost-access-status'), 'Consultation autorisée.');
    assert.equal(await app.driver.executeScript('return document.querySelector(\'[data-action="cost-lock"]\');'), null, 'no code yet, nothing to lock');

    await app.driver.findElement(By.css('#cost-pin')).sendKeys('atlas-2026');
    await app.click('[data-action="cost-configure"]');
    await h.until('the lock file', () => fs.existsSync(lockFile));
    assert.deepEqual(Object.keys(JSON.parse(fs.readFileSync(lockFile, 'utf8'))).sort(), ['hash', 'salt', 'version']);
    assert.ok(!fs.readFileSync(lockFile, 'utf8').includes('atlas-2026'), 'the code itself is never stored');
    await app.click('[data-action="cost-lock"]');
    await h.until('locked costs', async () => (await app.text('.cost-access-status')) === 'Coûts verrouillés. La création et la facturation restent disponibles.');
    // What the host handed over holds no cost: the page's own blank economics of a product stay empty.
    assert.deepEqual(await app.inPage('return [state.costAccess, products[0].economics?.purchasePrice ?? null, stockMovements[0].lines[0].cost ?? null, docs[0].economics ?? null];'),
      { value: [{ allowed: false, configured: true }, null, null, null] });
    await app.screenshot('e2e-cost-security-locked-fr.png');

    await app.click('[data-route="profitability"]');
    assert.equal(await app.text('.cost-panel p'), 'Coûts et rentabilité protégés.');
    await app.click('[data-action="cost-security"]');
    await app.driver.findElement(By.css('#cost-pin')).sendKeys('pas-le-bon');
    await app.click('[data-action="cost-unlock"]');
    await h.until('the refusal', async () => (await app.text('#toast-root .toast-error .toast-text')) === 'Code incorrect');

    await app.driver.findElement(By.css('#cost-pin')).clear();
    await app.driver.findElement(By.css('#cost-pin')).sendKeys('atlas-2026');
    await app.click('[data-action="cost-unlock"]');
    await h.until('open costs', async () => (await app.text('.cost-access-status')) === 'Consultation autorisée.');
    assert.deepEqual(await app.inPage('return [state.costAccess, stockMovements[0].lines[0].cost.amount];'), { value: [{ allowed: true, configured: true }, 0.25] });
    assert.equal(stored(dataHome).stockMovements[0].lines[0].cost.amount, 0.25, 'the stored costs never left the file');
  } finally {
    await app.stop();
  }
});
