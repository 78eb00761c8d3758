'use strict';
// Documents validated in a team account, in the real window, through the test
// program, against the fake service's team: server numbers for an invoice, a
// credit note and a receipt; two devices validating at once; and a validation
// while the service is out of reach, finished from the account tab once it is back.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const h = require('./support/harness');
const { startTestService, testProgram } = require('./support/test-service');

const OUTPUT = path.resolve(__dirname, '..', '..', 'test-output');
const VALIDATED = 'Document validé et enregistré.';
const QUEUED = 'Validation Connect à confirmer dans Compte & Connect. La demande est conservée : ';

let x;
let service;
test.before(async () => {
  x = await h.startDisplay();
  service = await startTestService();
  fs.mkdirSync(OUTPUT, { recursive: true });
});
test.after(async () => {
  service?.stop();
  await x?.stop();
});

function storedFile(dataHome) {
  return JSON.parse(fs.readFileSync(path.join(h.dataFolder(dataHome), 'company.snapshot.json'), 'utf8'));
}

async function start(dataHome, name) {
  const app = await h.launch({ display: x.display, dataHome, binary: testProgram, env: service.env });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  // Every notice, also one gone before the test looks.
  await app.inPage(`window.testNotices = [];
    new MutationObserver((changes) => changes.forEach((change) => change.addedNodes.forEach((node) => {
      const text = node.querySelector && node.querySelector('.toast-text');
      if (text) testNotices.push(text.textContent);
    }))).observe(document.querySelector('#toast-root'), { childList: true });`);
  app.click = async (selector) => {
    try {
      await h.until(selector, async () => (await app.driver.findElements(By.css(selector))).length > 0);
      await h.until('still layers', () => app.driver.executeScript('return document.getAnimations().every((a) => a.playState !== "running" || a.effect.getComputedTiming().iterations === Infinity);'));
      // The notices lie over the lower buttons of a drawer or a dialog.
      await app.inPage("document.querySelector('#toast-root').replaceChildren();");
      await app.driver.findElement(By.css(selector)).click();
    } catch (error) {
      fs.writeFileSync(path.join(OUTPUT, `e2e-connect-validation-${name}-failure.png`), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
      throw error;
    }
  };
  app.type = async (selector, text) => {
    await h.until(selector, async () => (await app.driver.findElements(By.css(selector))).length > 0);
    const input = await app.driver.findElement(By.css(selector));
    const length = (await input.getAttribute('value') || '').length;
    await input.sendKeys(Key.END, ...Array(length).fill(Key.BACK_SPACE), text);
  };
  app.notices = () => app.inPage('return testNotices.splice(0);');
  return app;
}

const CUSTOMER = { uuid: 'c-1', name: 'Café du Port', role: 'Client', phone: '+216 22 12 34 56' };
const PRODUCT = { uuid: 'p-1', ref: 'V-1', name: 'Vis inox', unit: 'pcs', kind: 'Produit', trackStock: true, price: 10, vat: 19 };

// A device of the team: registered by "Actualiser le compte", with a customer and a product in stock.
async function teamDevice(dataHome, name) {
  const app = await start(dataHome, name);
  await app.click('[data-route="settings"]');
  await app.click('[data-action="settings-tab"][data-tab="connect"]');
  await app.click('[data-action="connect-refresh"]');
  await h.until('the team account', async () => (await app.inPage(
    'return document.querySelector(".connect-settings h2").textContent;')) === 'Ondrix Connect', 30000);
  await app.inPage(`await commerceTransaction(() => {
    clients.push(${JSON.stringify(CUSTOMER)});
    products.push(${JSON.stringify(PRODUCT)});
    Object.assign(state.company, { legalName: 'Atlas SARL', currency: 'TND', decimals: 3 });
  });
  await commerceTransaction(() => appendStockMovement(OndrixStock.movement({
    id: 'op-entry', kind: 'entry', productId: 'p-1', quantity: 50, reason: 'Réception',
    cost: { amount: 5, status: 'actual', source: 'entry', currency: 'TND' },
  }, products, stockMovements)));`);
  await app.notices();
  return app;
}

async function newInvoice(app, quantity) {
  await app.click('.sidebar [data-route="documents"]');
  await app.click('.page-actions [data-action="new-document"]');
  await app.click('[data-action="select-doc-type"][data-type="invoice"]');
  await app.click('[data-action="choose-client"]');
  await app.click('[data-action="pick-client"][data-id="c-1"]');
  await app.click('.line-row [data-action="choose-product"]');
  await app.click('[data-action="pick-product"][data-id="p-1"]');
  await app.type('[data-line-field="qty"][data-line="0"]', String(quantity));
}

async function fromDocument(app, id, kind) {
  await app.click('.sidebar [data-route="documents"]');
  await app.click(`[data-action="view-document"][data-doc="${id}"]`);
  await app.click('.drawer [data-action="convert-document"]');
  await app.click(`[data-action="select-doc-type"][data-type="${kind}"][data-origin="${id}"]`);
}

async function askValidation(app) {
  await app.click('.editor-summary [data-action="validate-document"]');
  await h.until('the confirmation', () => app.inPage('return Boolean(document.querySelector(\'[data-action="confirm-validate-document"]\'));'));
  assert.match(await app.inPage('return document.querySelector(".modal-body").textContent;'), /attribué par Connect/);
}

// Waits until the validation has ended, however it ended: its notices and
// what the page then holds.
async function validationEnd(app) {
  await h.until('the end of the validation', () => app.inPage(
    'return !state.validationBusy && testNotices.length > 0;'), 30000);
  return app.inPage(`return { notices: testNotices.splice(0), first: docs[0] && docs[0].id, mode: docs[0] && docs[0].numbering_mode,
    route: state.route, pending: state.pendingValidations.map((entry) => entry.record.uuid), revision: state.storageRevision };`);
}

async function validate(app) {
  await askValidation(app);
  await app.click('[data-action="confirm-validate-document"]');
  return validationEnd(app);
}

function assertValidated(end, id) {
  assert.deepEqual([end.notices, end.first, end.mode, end.route, end.pending], [[VALIDATED], id, 'connect', 'documents', []]);
}

test('an invoice, a credit note and a receipt validated in a team account take server numbers; two devices at once take two', async () => {
  const homes = [h.makeDataHome(), h.makeDataHome()];
  const first = await teamDevice(homes[0], 'first');
  let second = null;
  try {
    await newInvoice(first, 3);
    assertValidated(await validate(first), 'FAC-CNX-0001');

    await fromDocument(first, 'FAC-CNX-0001', 'credit');
    await first.type('#draft-creditReason', 'Une vis abîmée');
    await first.type('[data-line-field="qty"][data-line="0"]', '1');
    assertValidated(await validate(first), 'AV-CNX-0001');

    await fromDocument(first, 'FAC-CNX-0001', 'receipt');
    await first.type('#draft-paymentAmount', '10');
    assertValidated(await validate(first), 'REC-CNX-0001');
    assert.deepEqual(await first.inPage('return docs.find((doc) => doc.id === "FAC-CNX-0001").paid;'), 10);

    // Another device of the team; both confirm at the same moment.
    second = await teamDevice(homes[1], 'second');
    for (const app of [first, second]) {
      await newInvoice(app, 2);
      await askValidation(app);
    }
    await Promise.all([first, second].map((app) => app.driver.findElement(By.css('[data-action="confirm-validate-document"]')).click()));
    const ends = await Promise.all([first, second].map(validationEnd));
    for (const end of ends) assert.deepEqual([end.notices, end.mode, end.pending], [[VALIDATED], 'connect', []]);
    assert.deepEqual(ends.map((end) => end.first).sort(), ['FAC-CNX-0002', 'FAC-CNX-0003']);

    for (const [index, app] of [first, second].entries()) {
      const stored = storedFile(homes[index]);
      assert.deepEqual(stored.pendingValidations, []);
      assert.equal(stored.docs[0].id, ends[index].first);
      assert.equal(stored.storageRevision, await app.inPage('return state.storageRevision;'));
    }
    assert.deepEqual(storedFile(homes[0]).docs.map((doc) => doc.id), [ends[0].first, 'REC-CNX-0001', 'AV-CNX-0001', 'FAC-CNX-0001']);
  } finally {
    await first.stop();
    await second?.stop();
  }
});

test('a validation while the service is out of reach is kept, page and file alike, and finished once it is back', async () => {
  const home = h.makeDataHome();
  const app = await teamDevice(home, 'unreachable');
  try {
    const numbered = await app.inPage('return docs.length;');
    await newInvoice(app, 4);
    await service.unreachable();
    let end;
    try {
      end = await validate(app);
    } finally {
      await service.reachable();
    }
    assert.equal(end.notices.length, 1);
    assert.ok(end.notices[0].startsWith(QUEUED), end.notices[0]);
    assert.ok(end.notices[0].length > QUEUED.length, 'the notice ends with the service error');

    // What the page holds is what the file holds: the same revision and the same pending entry.
    const stored = storedFile(home);
    assert.equal(end.pending.length, 1);
    assert.deepEqual(stored.pendingValidations.map((entry) => entry.record.uuid), end.pending);
    assert.equal(stored.storageRevision, end.revision);
    assert.equal(await app.inPage('return docs.length;'), numbered);

    await app.click('[data-route="settings"]');
    await app.click('[data-action="settings-tab"][data-tab="connect"]');
    await app.click('[data-action="connect-recover"]');
    await h.until('the recovered validation', () => app.inPage('return testNotices.length > 0;'), 30000);
    assert.deepEqual(await app.notices(), ['Validations récupérées.']);
    const recovered = await app.inPage('return { first: docs[0].id, mode: docs[0].numbering_mode, pending: state.pendingValidations.length, revision: state.storageRevision };');
    assert.match(recovered.first, /^FAC-CNX-\d{4}$/);
    assert.deepEqual([recovered.mode, recovered.pending], ['connect', 0]);
    const after = storedFile(home);
    assert.deepEqual([after.docs[0].id, after.pendingValidations, after.storageRevision], [recovered.first, [], recovered.revision]);
    assert.equal(after.docs[0].uuid, end.pending[0]);
  } finally {
    await app.stop();
  }
});
