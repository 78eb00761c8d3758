'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./support/harness');
const { loadContacts } = require('../page/contacts-context.js');

const CASES = require('../shared/contact-cases.json');
const HOST_PHONE = 'Saisissez un téléphone valide avec son indicatif pour un numéro international.';
const PAGE_PHONE = 'Saisissez un téléphone valide : 22 123 456 ou un numéro international avec son indicatif.';

let x;
test.before(async () => { x = await h.startDisplay(); });
test.after(async () => { await x?.stop(); });

function snapshotBytes(dataHome) {
  const file = path.join(h.dataFolder(dataHome), 'company.snapshot.json');
  return fs.existsSync(file) ? fs.readFileSync(file) : null;
}

async function start(dataHome) {
  const app = await h.launch({ display: x.display, dataHome });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  app.inPage = (script, ...args) => app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => { ${script} })().then((value) => done({ value }), (e) => done({ error: errorMessage(e) }));`, ...args);
  return app;
}

test('the window checks contacts with the embedded library exactly as node does, and the host refuses a changed invalid telephone', async () => {
  const { OndrixContacts } = loadContacts();
  const values = [...CASES.phone, ...CASES.email].map((row) => row.value);
  const inNode = values.map((value) => [OndrixContacts.phone(value), OndrixContacts.email(value)]);

  const dataHome = h.makeDataHome();
  const app = await start(dataHome);
  try {
    const inWindow = await app.inPage('return arguments[0].map((value) => [OndrixContacts.phone(value), OndrixContacts.email(value)]);', values);
    assert.deepEqual(inWindow, { value: inNode });

    // A valid company saved through the page, then a direct save that slips
    // past the page's own check: the host refuses it and writes nothing.
    assert.deepEqual(await app.inPage(`await commerceTransaction(() => {
      clients.push({ name: 'Sami', phone: '22 123 456' }); }); return state.storageRevision;`), { value: 1 });
    const before = snapshotBytes(dataHome);
    const stored = JSON.parse(before.toString('utf8'));
    stored.clients[0].phone = '22 123';
    assert.deepEqual(await app.invoke('save_snapshot', { snapshot: stored }), { error: HOST_PHONE, errorType: 'string' });
    assert.ok(snapshotBytes(dataHome).equals(before), 'the stored file is byte for byte as it was');

    // The page refuses the same change before it reaches the host, and puts its state back.
    assert.deepEqual(await app.inPage('await commerceTransaction(() => { clients[0].phone = "22 123"; });'), { error: PAGE_PHONE });
    assert.deepEqual(await app.inPage('return [state.storageRevision, clients[0].phone];'), { value: [1, '22 123 456'] });
    assert.ok(snapshotBytes(dataHome).equals(before));
  } finally {
    await app.stop();
  }
});
