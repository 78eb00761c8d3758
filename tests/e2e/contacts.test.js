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
    assert.deepEqual(await app.inPage('await commerceTransaction(() => { setRecordMembers("clients", clients[0], { phone: "22 123" }); });'), { error: PAGE_PHONE });
    assert.deepEqual(await app.inPage('return [state.storageRevision, clients[0].phone];'), { value: [1, '22 123 456'] });
    assert.ok(snapshotBytes(dataHome).equals(before));
  } finally {
    await app.stop();
  }
});

// Latin-1 bytes, and 0x92 for the typographic apostrophe, as a spreadsheet
// on Windows saves "CSV (point-virgule)".
const windows1252 = (text) => [...text].map((c) => (c === '’' ? 0x92 : c.charCodeAt(0)));

test('a Windows-1252 semicolon file is imported in the window with every column and accent intact', async () => {
  const header = ['Raison sociale', 'Téléphone', 'Rôle', 'E-mail', 'Matricule fiscal', 'Type d’identifiant', 'Date de naissance', 'Adresse', 'Langue', 'Catégorie'];
  const rows = [
    ['Société Générale', '22 123 456', 'Fournisseur', 'contact@sg.tn', '1234567A/M/000', 'MF', '', 'Rue de l’Épée, Tunis', 'Français', 'Entreprise'],
    ['HÔTEL ÉLÉGANCE', '+216 98 765 432', 'Client / fournisseur', '', '', 'CIN', '1985-03-14', 'Boulevard Côte d’Azur, Sousse', 'Bilingue', 'Particulier'],
  ];
  const file = [header, ...rows].map((cells) => cells.join(';')).join('\r\n') + '\r\n';
  const dataHome = h.makeDataHome();
  const app = await start(dataHome);
  try {
    await h.dismissStartReminder(app.driver);
    const imported = await app.inPage(`
      navigate('clients');
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(arguments[0])], 'contacts.csv', { type: 'text/csv' }));
      const input = document.getElementById('partner-import-file');
      input.files = transfer.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
      const toast = () => [...document.querySelectorAll('#toast-root .toast-text')].find((t) => /import/i.test(t.textContent));
      for (const start = Date.now(); !toast() && Date.now() - start < 10000;) await new Promise((resolve) => setTimeout(resolve, 50));
      return [toast() ? toast().textContent : '', state.storageRevision];`, windows1252(file));
    assert.deepEqual(imported.value, ['2 contacts importés.', 1]);
    const stored = JSON.parse(snapshotBytes(dataHome).toString('utf8')).clients;
    const fields = ['name', 'phone', 'role', 'email', 'tax', 'identifierType', 'birthDate', 'address', 'lang', 'type'];
    assert.deepEqual(stored.map((contact) => fields.map((key) => contact[key])), rows.map((cells) => cells.map((cell, i) => (i === 2 && cell.includes(' / ') ? 'Client + fournisseur' : cell))));
    assert.ok(!JSON.stringify(stored).includes('\uFFFD'));
  } finally {
    await app.stop();
  }
});
