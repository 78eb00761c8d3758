'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Key } = require('selenium-webdriver');
const h = require('./support/harness');

const OUTPUT = path.resolve(__dirname, '..', '..', 'test-output');

let x;
let app;
test.before(async () => {
  x = await h.startDisplay();
  app = await h.launch({ display: x.display, dataHome: h.makeDataHome() });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  // The backup reminder of a new installation comes once, shortly after start.
  await h.until('the reminder', () => app.driver.executeScript('return Boolean(document.querySelector("#toast-root .toast"))'));
  fs.mkdirSync(OUTPUT, { recursive: true });
});
test.after(async () => {
  await app?.stop();
  await x?.stop();
});

const inPage = (script, ...args) => app.driver.executeAsyncScript(
  `const done = arguments[arguments.length - 1];
   (async () => { ${script} })().then((value) => done({ value }), (e) => done({ error: String(e && e.message || e) }));`, ...args);

// Two frames later the web view has painted what the script drew.
async function screenshot(name) {
  await inPage('await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));');
  fs.writeFileSync(path.join(OUTPUT, name), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
}

test('the numbering settings of the desktop series and a readiness check list in the real window', async () => {
  // The device record of a new installation numbers in the series WIN.
  const shown = await inPage(`
    const head = (title, subtitle) => '<h2>' + title + '</h2><p class="page-sub">' + subtitle + '</p>';
    const readiness = invoiceFiscalReadiness({
      id: 'BROUILLON-0001', status: 'draft', dateIso: '2026-03-15', lines: [{}], totals: { total: 12.5 },
      companySnapshot: { legalName: 'Atlas SARL', taxId: '1234567A/M/A/000', address: 'Tunis', phone: '71 234 567', email: '' },
      clientSnapshot: { name: 'Café du Port', identifierType: 'MF', tax: '7654321B', address: 'Sfax', phone: '22 123 456', email: 'cafe@port.tn' },
    });
    document.querySelector('#toast-root').replaceChildren();
    document.querySelector('.content').innerHTML = renderNumberingSettings(head)
      + '<h2>Préparation fiscale</h2>' + renderCheckList(readiness.checks);
    window.scrollTo(0, 0);
    return {
      prefix: state.device.prefix,
      example: document.querySelector('.numbering-example b[dir]').textContent,
      invoicePrefix: document.querySelector('[data-numbering="invoice"]').previousElementSibling.textContent,
      help: document.querySelector('[data-numbering-help="receipt"]').textContent,
      draft: nextDraftId(),
      missing: readiness.missing.map((check) => check.label),
      items: document.querySelectorAll('.fiscal-check').length,
    };
  `);
  assert.deepEqual(shown.value, {
    prefix: 'WIN',
    example: 'FAC-WIN-0021',
    invoicePrefix: 'FAC-WIN-',
    help: 'Prochain document : REC-WIN-0001',
    draft: 'BROUILLON-WIN-0001',
    missing: ['Entreprise · E-mail', 'Numéro définitif'],
    items: 14,
  });
  await screenshot('e2e-documents-numbering.png');

  // The help line follows the keys typed in the real web view.
  const field = await app.driver.findElement({ css: '[data-numbering="invoice"]' });
  await field.sendKeys(Key.END, Key.BACK_SPACE, '42');
  const help = await app.driver.findElement({ css: '[data-numbering-help="invoice"]' }).getText();
  assert.equal(help, 'Prochain document : FAC-WIN-0042');

  const checks = await inPage(`
    document.querySelector('#toast-root').replaceChildren();
    document.querySelector('.fiscal-check-list').scrollIntoView();
    return [...document.querySelectorAll('.fiscal-check.missing .fiscal-check-label')].map((node) => node.textContent);
  `);
  assert.deepEqual(checks.value, ['Entreprise · E-mail', 'Numéro définitif']);
  await screenshot('e2e-documents-checks.png');
});
