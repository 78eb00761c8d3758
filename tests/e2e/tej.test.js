'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const h = require('./support/harness');
const desktop = require('./support/desktop');

const GOLDEN = path.join(__dirname, '..', 'page', 'fixtures', 'tej-declaration-1234567A-2026-11-0.xml');
const { COMPANY, worked, withCin } = require('../shared/tej-golden-month.js');

const CERTIFICATES = [worked(), withCin()];

let x, bus, app, root, snapshotFile;

test.before(async () => {
  x = await h.startDisplay();
  bus = await desktop.startSessionBus();
  root = h.makeDataHome();
  fs.mkdirSync(path.join(root, 'chosen'));
  snapshotFile = path.join(h.dataFolder(root), 'company.snapshot.json');
  app = await h.launch({ display: x.display, dataHome: root, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  const stored = await inPage(`await commerceTransaction(() => {
      Object.assign(state.company, arguments[0]);
      withholdings.push(...arguments[1]);
      state.fiscal.period = '2026-11';
    });
    renderShell();
    return withholdings.length;`, COMPANY, CERTIFICATES);
  assert.deepEqual(stored, { value: 2 });
});

test.after(async () => {
  await app?.stop();
  await bus?.stop();
  await x?.stop();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

function inPage(script, ...args) {
  return app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => { ${script} })().then((value) => done({ value }), (e) => done({ error: errorMessage(e) }));`, ...args);
}

async function click(selector) {
  await h.until(selector, async () => (await app.driver.findElements(By.css(selector))).length > 0);
  await app.driver.findElement(By.css(selector)).click();
}

const FRENCH_TITLE = 'Enregistrer sous';

function dialogOpen(title) {
  return desktop.run('xdotool', ['search', '--name', `^${title}$`], { DISPLAY: x.display }).then(() => true, () => false);
}

// On a loaded machine the first dialog can take the keys before its name field is ready; while it
// stays open without writing the file, it is answered again.
async function saveThroughDialog(target, title = FRENCH_TITLE) {
  const answer = [{ key: 'ctrl+a' }, { type: target }, { key: 'Return' }];
  await desktop.answerDialog(x.display, title, answer);
  for (let attempt = 0; attempt < 3; attempt++) {
    const saved = await h.until(`the file ${path.basename(target)}`, () => fs.existsSync(target) && fs.statSync(target).size > 0, 5000)
      .then(() => true, () => false);
    if (saved) break;
    if (await dialogOpen(title)) await desktop.answerDialog(x.display, title, answer);
  }
  // The program writes the file aside and gives it its name only once it is whole.
  await h.until(`the file ${path.basename(target)}`, () => fs.existsSync(target) && fs.statSync(target).size > 0, 20000);
}

const storedSnapshot = () => JSON.parse(fs.readFileSync(snapshotFile, 'utf8'));

test('the month exported from the TEJ screen is saved through the dialog as the golden declaration and archived whole', async () => {
  await app.driver.executeScript("document.querySelector('#toast-root').replaceChildren();");
  await click('.sidebar [data-route="fiscal"]');
  await click('[data-tej-select="rs-1"]');
  await click('[data-tej-select="rs-2"]');
  await click('[data-action="export-tej-xml"]');
  const target = path.join(root, 'chosen', 'declaration novembre.xml');
  await saveThroughDialog(target);

  const saved = fs.readFileSync(target);
  assert.deepEqual(saved, fs.readFileSync(GOLDEN), 'the saved file is the golden declaration byte for byte');
  await desktop.run('xmllint', ['--noout', target]);

  const snapshot = storedSnapshot();
  assert.equal(snapshot.fiscal.tejExports.length, 1);
  const [archive] = snapshot.fiscal.tejExports;
  assert.equal(archive.xml, saved.toString('utf8'));
  assert.deepEqual([archive.filename, archive.count, archive.certificateIds], ['1234567A-2026-11-0.xml', 2, ['rs-1', 'rs-2']]);
  assert.deepEqual(snapshot.withholdings.map((record) => record.tej.status), ['exported', 'exported']);
});

test('the preparation CSV is saved through the dialog with its byte-order mark, header and one row per certificate', async () => {
  await click('[data-action="export-tej-csv"]');
  const target = path.join(root, 'chosen', 'preparation.csv');
  await saveThroughDialog(target);
  const text = fs.readFileSync(target, 'utf8');
  assert.ok(text.startsWith('\uFEFF'));
  assert.deepEqual(text.slice(1).split('\r\n'), [
    'Certificat;Date paiement;Type identifiant;Identifiant;Bénéficiaire;Adresse;Référence pièce;Code opération;Nature opération;Base;Taux IR/IS;Retenue IR/IS;Base TVA;Taux retenue TVA;Retenue TVA;Total retenu;Net payé',
    'RS-2026-0001;2026-11-05;MF;7654321B;Fournisseur & Fils;Rue de Marseille, Tunis;VIR-1;RS7_000001;Montants égaux;1180;1.5;17.7;180;25;45;62.7;1117.3',
    'RS-2026-0002;2026-11-20;CIN;12345678;Salah & Fils <Sfax>;Route de l\'aéroport, Sfax;CHQ-7;RS2_000002;Montants égaux;500;10;50;0;0;0;50;450',
  ]);
});

test('the host refuses a change or a removal of the archived declaration, through the bridge and from the page, and keeps the file', async () => {
  const before = fs.readFileSync(snapshotFile);
  const snapshot = JSON.parse(before.toString('utf8'));
  const edited = structuredClone(snapshot);
  edited.fiscal.tejExports[0].xml = edited.fiscal.tejExports[0].xml.replace('<MoisDepot>11<', '<MoisDepot>12<');
  const emptied = structuredClone(snapshot);
  emptied.fiscal.tejExports = [];
  for (const tampered of [edited, emptied]) {
    assert.deepEqual(await app.invoke('save_snapshot', { snapshot: tampered }),
      { error: 'Archive XML TEJ immuable', errorType: 'string' });
  }
  // A second validated certificate under the id of one already stored would
  // take its place in every later check, and no save would pass again.
  const doubled = structuredClone(snapshot);
  doubled.withholdings.push({ ...structuredClone(snapshot.withholdings[0]), uuid: 'rs-doubled', netPaid: 1 });
  assert.equal(snapshot.withholdings[0].status, 'ready');
  assert.deepEqual(await app.invoke('save_snapshot', { snapshot: doubled }),
    { error: `Identifiant de retenue en double : « ${snapshot.withholdings[0].id} »`, errorType: 'string' });

  const fromPage = await inPage(`try {
      await commerceTransaction(() => { state.fiscal.tejExports = []; });
      return 'saved';
    } catch (error) {
      return [errorMessage(error), state.fiscal.tejExports.length];
    }`);
  assert.deepEqual(fromPage.value, ['Archive XML TEJ immuable', 1], 'the page puts the archive back when the host refuses');
  assert.deepEqual(fs.readFileSync(snapshotFile), before, 'nothing changed on disk');
});

test('in Arabic the save dialog is titled in Arabic and the preparation file keeps its French header', async () => {
  await app.driver.executeScript("document.querySelector('#toast-root').replaceChildren();");
  await click('[data-action="toggle-lang"]');
  await h.until('the Arabic page saved', () => storedSnapshot().lang === 'ar');
  // The window's own date formats give the one form the page shows in both languages.
  const dates = await inPage(`return [dateLabelFromIso('2027-01-05'), /[\\u200E\\u200F\\u061C]/.test(momentLabel(new Date()))];`);
  assert.deepEqual(dates.value, ['05/01/2027', false]);
  await click('.sidebar [data-route="fiscal"]');
  await click('[data-action="export-tej-csv"]');
  const target = path.join(root, 'chosen', 'preparation-ar.csv');
  await saveThroughDialog(target, 'حفظ باسم');
  assert.equal(await dialogOpen(FRENCH_TITLE), false);
  const [header] = fs.readFileSync(target, 'utf8').slice(1).split('\r\n');
  assert.equal(header, 'Certificat;Date paiement;Type identifiant;Identifiant;Bénéficiaire;Adresse;Référence pièce;Code opération;Nature opération;Base;Taux IR/IS;Retenue IR/IS;Base TVA;Taux retenue TVA;Retenue TVA;Total retenu;Net payé');
});
