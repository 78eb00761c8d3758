'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const h = require('./support/harness');

let x;
test.before(async () => { x = await h.startDisplay(); });
test.after(async () => { await x?.stop(); });

async function start(dataHome) {
  const app = await h.launch({ display: x.display, dataHome });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  await h.dismissStartReminder(app.driver);
  app.inPage = (script, ...args) => app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => { ${script} })().then((value) => done({ value }), (e) => done({ error: errorMessage(e) }));`, ...args);
  app.click = async (selector) => {
    await h.until(selector, async () => (await app.driver.findElements(By.css(selector))).length > 0);
    await app.driver.findElement(By.css(selector)).click();
  };
  return app;
}

const SUPPLIER = {
  name: 'Fournisseur & Fils', uuid: 'c-2', role: 'Fournisseur', identifierType: 'MF', tax: '7654321B', category: 'PM',
  phone: '71 000 000', email: 'contact@fournisseur.tn', address: 'Rue de Marseille, Tunis',
};

const FORM = {
  date: '2026-11-05', reference: 'VIR-1', category: 'PM', 'operation-code': 'RS7_000001', year: '2026',
  gross: '1180', ht: '1000', 'vat-amount': '180', 'vat-percent': '18', 'income-rate': '1.5', 'vat-rate': '25',
};

// A small PDF: what matters to the store is its signature and its bytes.
const CERTIFICATE = Buffer.from('%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n');

test('a withholding recorded, validated with its number, its certificate attached and read back after a restart', async () => {
  const dataHome = h.makeDataHome();
  const first = await start(dataHome);
  let id;
  try {
    await first.inPage(`await commerceTransaction(() => {
      clients.push(${JSON.stringify(SUPPLIER)});
      Object.assign(state.company, { legalName: 'Atlas SARL', taxId: '1234567/A/M/000', country: 'Tunisie', taxpayerCategory: 'PM' });
    });`);
    await first.click('[data-route="fiscal"]');
    await first.click('[data-action="add-withholding"]');
    await first.driver.executeScript(`for (const [name, value] of Object.entries(arguments[0])) {
      document.getElementById('withholding-' + name).value = value;
    }
    document.getElementById('withholding-public').checked = true;
    document.getElementById('withholding-reviewed').checked = true;`, FORM);
    await first.click('[data-action="confirm-add-withholding"]');
    await h.until('the draft', async () => (await first.inPage('return withholdings.length;')).value === 1);
    id = (await first.inPage('return withholdings[0].id;')).value;

    await first.click(`[data-action="view-withholding"][data-record="${id}"]`);
    await first.driver.executeScript("document.querySelector('#toast-root').replaceChildren();");
    await first.click('[data-action="validate-withholding"]');
    await h.until('the validation', async () => (await first.inPage('return withholdings[0].status;')).value === 'ready');
    assert.deepEqual(await h.until('the notice', () => first.driver.executeScript(
      "const texts = [...document.querySelectorAll('#toast-root .toast-text')].map((node) => node.textContent); return texts.length ? texts : null;")),
    ['Données enregistrées sur cet appareil.']);
    assert.deepEqual((await first.inPage('return [withholdings[0].certificateNumber, state.fiscal.nextCertificate];')).value,
      ['RS-2026-0001', 2]);

    const attached = await first.inPage(`await attachTejCertificate(new File([Uint8Array.from(arguments[0])], 'certificat.pdf', { type: 'application/pdf' }), arguments[1]);
      return withholdings[0].certificateAttachmentId;`, [...CERTIFICATE], id);
    assert.equal(attached.value, crypto.createHash('sha256').update(CERTIFICATE).digest('hex'));
  } finally {
    await first.stop();
  }

  const fileName = crypto.createHash('sha256').update(CERTIFICATE).digest('hex');
  assert.deepEqual(fs.readFileSync(path.join(h.dataFolder(dataHome), 'attachments', fileName)), CERTIFICATE);

  const second = await start(dataHome);
  try {
    const read = await second.inPage(`const record = withholdings[0];
      const blob = await OndrixAttachments.get(record.certificateAttachmentId);
      return [record.status, record.certificateNumber, record.auditTrail.map((entry) => entry.action), blob.type, [...new Uint8Array(await blob.arrayBuffer())]];`);
    assert.deepEqual(read.value, ['ready', 'RS-2026-0001', ['created', 'locally-validated', 'official-certificate-attached'],
      'application/pdf', [...CERTIFICATE]]);
    // The host refuses an identifier that is not a fingerprint, whatever the page asks.
    assert.deepEqual(await second.invoke('attachment_get', { id: '../company.snapshot.json' }),
      { error: 'Identifiant de pièce jointe invalide', errorType: 'string' });
  } finally {
    await second.stop();
  }
});
