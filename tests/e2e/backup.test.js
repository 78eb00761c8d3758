'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./support/harness');
const desktop = require('./support/desktop');

const SAVED = 'Sauvegarde Ondrix téléchargée. Gardez ce fichier dans votre espace personnel.';
const RESTORED = 'Sauvegarde restaurée sur cet appareil.';
const PDF = Buffer.from('%PDF-1.4\n% facture fournisseur\n%%EOF\n');
const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 7, 7, 7]);
const sha = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

let x, bus, root, app;

test.before(async () => {
  x = await h.startDisplay();
  bus = await desktop.startSessionBus();
  root = h.makeDataHome();
  fs.mkdirSync(path.join(root, 'chosen'));
  fs.mkdirSync(path.join(root, 'tmp'));
});

test.after(async () => {
  await app?.stop();
  await bus?.stop();
  await x?.stop();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

function start(dataHome = root) {
  return h.launch({
    display: x.display,
    dataHome,
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_CONFIG_HOME: path.join(root, 'config'), TMPDIR: path.join(root, 'tmp') },
  });
}

function inPage(script, ...args) {
  return app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    (async () => { ${script} })().then((value) => done({ value }), (error) => done({ error: String(error && error.message || error) }));`, ...args);
}

async function shellReady() {
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  await h.pastStartReminder(app.driver);
  await app.driver.executeScript("document.querySelector('#toast-root').replaceChildren();");
}

async function toastSaying(text) {
  return h.until(`the toast "${text}"`, () => app.driver.executeScript(
    `return [...document.querySelectorAll('#toast-root .toast-text')].some((node) => node.textContent === arguments[0])
      ? [...document.querySelectorAll('#toast-root .toast-text')].map((node) => node.textContent) : null;`, text), 30000);
}

async function click(selector) {
  await app.driver.executeScript('document.querySelector(arguments[0]).click();', selector);
}

async function typeInto(selector, text) {
  const { By, Key } = require('selenium-webdriver');
  await h.until(selector, async () => (await app.driver.findElements(By.css(selector))).length > 0);
  const input = await app.driver.findElement(By.css(selector));
  const length = (await input.getAttribute('value') || '').length;
  await input.sendKeys(Key.END, ...Array(length).fill(Key.BACK_SPACE), text);
}

async function shown(selector) {
  await h.until(selector, () => app.driver.executeScript('return Boolean(document.querySelector(arguments[0]));', selector));
}

// A counter invoice of one free line, validated through the editor and its
// dialog; answers the number the dialog announced and the one stored.
async function validateNewInvoice() {
  await click('.sidebar [data-route="documents"]');
  await shown('.page-actions [data-action="new-document"]');
  await click('.page-actions [data-action="new-document"]');
  await shown('[data-action="select-doc-type"][data-type="invoice"]');
  await click('[data-action="select-doc-type"][data-type="invoice"]');
  await shown('[data-action="choose-client"]');
  await click('[data-action="choose-client"]');
  await shown('[data-action="pick-client"][data-id="c-1"]');
  await click('[data-action="pick-client"][data-id="c-1"]');
  await shown('.quick-actions [data-action="free-line"]');
  await click('.quick-actions [data-action="free-line"]');
  await typeInto('[data-line-field="product"][data-line="0"]', 'Conseil');
  await typeInto('[data-line-field="price"][data-line="0"]', '100');
  const before = await app.driver.executeScript('return docs.length');
  await app.driver.executeScript("document.querySelector('#toast-root').replaceChildren();");
  await click('.editor-summary [data-action="validate-document"]');
  await h.until('the confirmation', () => app.driver.executeScript(
    "return Boolean(document.querySelector('[data-action=\"confirm-validate-document\"], #toast-root .toast'));"));
  assert.deepEqual(await app.driver.executeScript("return [...document.querySelectorAll('#toast-root .toast-text')].map((node) => node.textContent);"), []);
  const announced = await app.driver.executeScript("return document.querySelector('.validation-number strong').textContent");
  await click('[data-action="confirm-validate-document"]');
  await h.until('the validated invoice', () => app.driver.executeScript(
    'return !state.validationBusy && state.route === "documents" && docs.length === arguments[0];', before + 1));
  return [announced, await app.driver.executeScript('return docs[0].id')];
}

async function chooseRestoreFile(file) {
  // The input stays hidden from the user; the driver types into it.
  await app.driver.executeScript("document.querySelector('#restore-file').hidden = false;");
  const { By } = require('selenium-webdriver');
  await app.driver.findElement(By.css('#restore-file')).sendKeys(file);
}

async function acceptConfirmation() {
  const alert = await h.until('the confirmation', async () => {
    try {
      return await app.driver.switchTo().alert();
    } catch {
      return null;
    }
  });
  const text = await alert.getText();
  await alert.accept();
  return text;
}

function stored() {
  return JSON.parse(fs.readFileSync(path.join(h.dataFolder(root), 'company.snapshot.json'), 'utf8'));
}

test('a backup saved through the save dialog is restored after clear_snapshot and survives a restart', async () => {
  app = await start();
  await shellReady();
  const made = await inPage(`
    const pdf = await OndrixAttachments.put(new Uint8Array(arguments[0]));
    const png = await OndrixAttachments.put(new Uint8Array(arguments[1]));
    docs.push({ id: 'BROUILLON-1', type: 'invoice', status: 'draft', client: 'Atlas', total: 119, dateIso: '2026-03-01' });
    clients.push({ name: 'Atlas', ref: 'CLI-0001', role: 'Client' });
    supplierInvoices.push({ id: 'achat-1', supplierId: 'f-1', attachmentId: pdf.id, mimeType: pdf.type, fileName: 'achat.pdf', dateIso: '2026-02-01' });
    withholdings.push({ id: 'RS-1', certificateAttachmentId: png.id });
    await persistData({ strict: true });
    return [pdf.id, png.id, state.storageRevision];`, [...PDF], [...PNG]);
  assert.deepEqual(made, { value: [sha(PDF), sha(PNG), 1] });

  await inPage("navigate('backup');");
  await click('.page-actions [data-action="create-backup"]');
  const target = path.join(root, 'chosen', 'copie atlas.ondrix');
  await desktop.answerDialog(x.display, 'Enregistrer sous', [{ key: 'ctrl+a' }, { type: target }, { key: 'Return' }]);
  await toastSaying(SAVED);
  const backup = JSON.parse(fs.readFileSync(target, 'utf8'));
  assert.deepEqual(backup.attachmentFiles, [
    { id: sha(PDF), dataBase64: PDF.toString('base64') },
    { id: sha(PNG), dataBase64: PNG.toString('base64') },
  ]);
  assert.deepEqual(backup.docs.map((doc) => doc.id), ['BROUILLON-1']);
  assert.ok(stored().lastBackupAt, 'the backup time is saved');

  // Nothing left of the company: neither its snapshot nor its files.
  assert.deepEqual(await app.invoke('clear_snapshot', {}), { value: null });
  const attachments = path.join(h.dataFolder(root), 'attachments');
  for (const name of fs.readdirSync(attachments)) fs.rmSync(path.join(attachments, name));
  await app.driver.navigate().refresh();
  await shellReady();
  assert.equal(await app.driver.executeScript('return docs.length'), 0);

  await inPage("navigate('backup');");
  await chooseRestoreFile(target);
  assert.equal(await acceptConfirmation(), 'Restaurer cette copie remplacera les données présentes sur cet appareil. Continuer ?');
  await toastSaying(RESTORED);
  assert.equal(stored().storageRevision, 1);
  assert.deepEqual(fs.readFileSync(path.join(attachments, sha(PDF))), PDF);
  assert.deepEqual(fs.readFileSync(path.join(attachments, sha(PNG))), PNG);

  await app.stop();
  app = await start();
  await shellReady();
  const after = await inPage(`
    const file = await OndrixAttachments.get(supplierInvoices[0].attachmentId);
    return [docs.map((doc) => doc.id), clients.map((client) => client.name), file.size, state.storageRevision];`);
  assert.deepEqual(after, { value: [['BROUILLON-1'], ['Atlas'], PDF.length, 1] });
});

test('an unreadable snapshot file is moved aside, kept, and replaced by a confirmed restore', async () => {
  await app.stop();
  app = null;
  const folder = h.dataFolder(root);
  const damaged = '{"schemaVersion":9,"docs":[';
  fs.writeFileSync(path.join(folder, 'company.snapshot.json'), damaged);
  fs.rmSync(path.join(folder, 'company.snapshot.bak'), { force: true });
  app = await start();
  await shellReady();
  assert.equal(await app.driver.executeScript('return state.storageBlocked'), true);

  await inPage("navigate('backup');");
  assert.equal(await app.driver.executeScript('return Boolean(document.querySelector(\'[data-action="recover-backup"]\'))'), true);
  await chooseRestoreFile(path.join(root, 'chosen', 'copie atlas.ondrix'));
  assert.match(await acceptConfirmation(), /mise de côté, sans être supprimée/);
  await toastSaying(RESTORED);

  const kept = fs.readdirSync(folder).filter((name) => name.startsWith('company.snapshot.corrupt-'));
  assert.equal(kept.length, 1);
  assert.equal(fs.readFileSync(path.join(folder, kept[0]), 'utf8'), damaged);
  assert.equal(stored().storageRevision, 1);
  assert.equal(await app.driver.executeScript('return state.storageBlocked'), false);
  assert.deepEqual(await inPage('await persistData({ strict: true }); return state.storageRevision;'), { value: 2 });

  await app.stop();
  app = await start();
  await shellReady();
  assert.deepEqual(await app.driver.executeScript('return [state.storageBlocked, docs.map((doc) => doc.id)]'), [false, ['BROUILLON-1']]);
});

test('a file that is no readable backup is refused with a sentence in the page\u2019s language, then the parser\u2019s words', async () => {
  const output = path.resolve(__dirname, '..', '..', 'test-output');
  fs.mkdirSync(output, { recursive: true });
  const broken = path.join(root, 'chosen', 'copie abimee.ondrix');
  fs.writeFileSync(broken, '{"schemaVersion":9,"docs":[{"id":"FAC-1"');
  for (const [lang, sentence] of [['fr', 'Ce fichier n’est pas une sauvegarde Ondrix lisible. Détail : '], ['ar', 'هذا الملف ليس نسخة احتياطية Ondrix قابلة للقراءة. التفاصيل: ']]) {
    await inPage("state.lang = arguments[0]; navigate('backup'); renderShell(); document.querySelector('#toast-root').replaceChildren();", lang);
    await chooseRestoreFile(broken);
    const shown = await h.until('the refusal', () => app.driver.executeScript(
      "const node = document.querySelector('#toast-root .toast-error .toast-text'); return node && node.textContent;"));
    assert.ok(shown.startsWith(sentence + '\u2068'), shown);
    assert.match(shown, /JSON Parse error: .+\u2069$/);
    await app.driver.executeScript("document.querySelector('#restore-file').hidden = true;");
    fs.writeFileSync(path.join(output, `e2e-restore-unreadable-${lang}.png`), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
  }
  await inPage("state.lang = 'fr'; renderShell();");
});

// Files of 40, 100, 41 and 43 bytes: a one-line text, one long enough to wrap, and two that end in padding.
const OLD_FILES = [40, 100, 41, 43].map((size, i) => Buffer.concat([Buffer.from(`%PDF-1.4\n% facture ${i}\n`), Buffer.alloc(size, 65 + i)]).subarray(0, size));

// The text forms a backup may hold for a file: the one this version writes, and those a reader of
// Base64 accepts beside it, which the host refuses as they stand.
const TEXT_FORMS = [
  ['as this version writes it', (bytes) => bytes.toString('base64')],
  ['wrapped in lines of 76 characters', (bytes) => bytes.toString('base64').replace(/.{76}/g, '$&\r\n')],
  ['without its padding', (bytes) => bytes.toString('base64').replace(/=+$/, '')],
  ['with its spare bits set', (bytes) => {
    const text = bytes.toString('base64');
    const last = text.replace(/=+$/, '').length - 1;
    const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    return text.slice(0, last) + alphabet[alphabet.indexOf(text[last]) + 1] + text.slice(last + 1);
  }],
];

test('a backup an earlier version wrote restores each file byte for byte whatever its text form, and a record whose file is nowhere changes nothing', async () => {
  const attachments = path.join(h.dataFolder(root), 'attachments');
  for (const name of fs.readdirSync(attachments)) fs.rmSync(path.join(attachments, name));
  const backup = (files, extraIds = []) => ({
    schemaVersion: 9, lang: 'fr', lastBackupAt: '2026-03-01T10:00:00.000Z',
    company: { legalName: 'Atlas SARL', currency: 'TND', defaultVat: 19 },
    docs: [{ id: 'BROUILLON-7', type: 'invoice', status: 'draft', client: 'Atlas', total: 119, dateIso: '2026-03-01' }],
    clients: [{ name: 'Atlas', ref: 'CLI-0001', role: 'Client' }], products: [], stockMovements: [], withholdings: [],
    supplierInvoices: [...files.map(([bytes]) => sha(bytes)), ...extraIds].map((id, i) => ({
      id: `achat-${i}`, supplierId: 'f-1', attachmentId: id, mimeType: 'application/pdf', fileName: `achat-${i}.pdf`, dateIso: '2026-02-01' })),
    attachmentFiles: files.map(([bytes, form]) => ({ id: sha(bytes), dataBase64: form(bytes) })),
  });
  const files = OLD_FILES.map((bytes, i) => [bytes, TEXT_FORMS[i][1]]);
  for (const [bytes, form] of files) assert.deepEqual(Buffer.from(form(bytes), 'base64'), bytes);
  assert.notEqual(TEXT_FORMS[3][1](OLD_FILES[3]), TEXT_FORMS[0][1](OLD_FILES[3]), 'the spare bits changed the text');

  const missing = sha(Buffer.from('%PDF-1.4\n% nowhere\n'));
  const refused = path.join(root, 'chosen', 'copie sans fichier.ondrix');
  fs.writeFileSync(refused, JSON.stringify(backup(files.slice(0, 1), [missing])));
  const before = fs.readFileSync(path.join(h.dataFolder(root), 'company.snapshot.json'), 'utf8');
  await inPage("navigate('backup'); document.querySelector('#toast-root').replaceChildren();");
  await chooseRestoreFile(refused);
  await acceptConfirmation();
  const shownText = await h.until('the refusal', () => app.driver.executeScript(
    "const node = document.querySelector('#toast-root .toast-error .toast-text'); return node && node.textContent;"));
  assert.equal(shownText, 'Pièce jointe originale absente');
  assert.equal(fs.readFileSync(path.join(h.dataFolder(root), 'company.snapshot.json'), 'utf8'), before);
  assert.deepEqual(await app.driver.executeScript('return docs.map((doc) => doc.id)'), ['BROUILLON-1']);

  const old = path.join(root, 'chosen', 'copie ancienne.ondrix');
  fs.writeFileSync(old, JSON.stringify(backup(files)));
  await inPage("document.querySelector('#toast-root').replaceChildren();");
  await chooseRestoreFile(old);
  await acceptConfirmation();
  await toastSaying(RESTORED);
  for (const bytes of OLD_FILES) assert.deepEqual(fs.readFileSync(path.join(attachments, sha(bytes))), bytes);
  assert.deepEqual(stored().supplierInvoices.map((record) => record.attachmentId), OLD_FILES.map(sha));
  assert.deepEqual(await inPage(`const read = [];
    for (const record of supplierInvoices) read.push((await OndrixAttachments.get(record.attachmentId)).size);
    return [docs.map((doc) => doc.id), read];`), { value: [['BROUILLON-7'], OLD_FILES.map((bytes) => bytes.length)] });
});

test('a company restored onto a new installation numbers its next invoice after the last one recorded', async () => {
  await app?.stop();
  app = null;
  const first = h.makeDataHome();
  const second = h.makeDataHome();
  try {
    app = await start(first);
    await shellReady();
    await click('.sidebar [data-route="settings"]');
    await shown('[data-action="settings-tab"][data-tab="about"]');
    await click('[data-action="settings-tab"][data-tab="about"]');
    await shown('[data-action="onboarding"]');
    await click('[data-action="onboarding"]');
    while (!(await app.driver.executeScript('return Boolean(document.querySelector("[data-onboarding-numbering=invoice]"))'))) {
      await click('[data-action="onboarding-next"]');
    }
    await typeInto('[data-onboarding-numbering="invoice"]', '21');
    await click('[data-action="onboarding-next"]');
    await shown('[data-action="finish-onboarding"]');
    await click('[data-action="finish-onboarding"]');
    await toastSaying('Configuration terminée. Bienvenue dans Ondrix !');
    assert.deepEqual(await inPage("await commerceTransaction(() => { clients.push({ uuid: 'c-1', name: 'Atlas', role: 'Client' }); }); return clients.length;"), { value: 1 });
    assert.deepEqual(await validateNewInvoice(), ['FAC-WIN-0021', 'FAC-WIN-0021']);

    await click('.sidebar [data-route="backup"]');
    await shown('.page-actions [data-action="create-backup"]');
    await click('.page-actions [data-action="create-backup"]');
    const target = path.join(root, 'chosen', 'copie facture 21.ondrix');
    await desktop.answerDialog(x.display, 'Enregistrer sous', [{ key: 'ctrl+a' }, { type: target }, { key: 'Return' }]);
    await toastSaying(SAVED);
    await app.stop();
    app = null;

    app = await start(second);
    await shellReady();
    await click('.sidebar [data-route="backup"]');
    await shown('#restore-file');
    await chooseRestoreFile(target);
    await acceptConfirmation();
    await toastSaying(RESTORED);
    assert.deepEqual(await app.driver.executeScript('return [docs.map((doc) => doc.id), state.numbering.invoice]'), [['FAC-WIN-0021'], 1],
      'the new installation starts its own counters');
    assert.deepEqual(await validateNewInvoice(), ['FAC-WIN-0022', 'FAC-WIN-0022']);
    const file = JSON.parse(fs.readFileSync(path.join(h.dataFolder(second), 'company.snapshot.json'), 'utf8'));
    assert.deepEqual(file.docs.map((doc) => doc.id), ['FAC-WIN-0022', 'FAC-WIN-0021']);
    assert.equal(file.numbering.invoice, 23);
  } finally {
    await app?.stop();
    app = null;
    fs.rmSync(first, { recursive: true, force: true });
    fs.rmSync(second, { recursive: true, force: true });
  }
});

// What an install leaves in the page (see the Chromium backup tests).
const INSTALLED_PAGE = `(() => {
  const { lastSavedAt, ...data } = snapshotData({ refresh: false });
  const kept = ['costAccess', 'storageRevision', 'account', 'numberingConnect', 'pendingValidations', 'company', 'toggles',
    'fiscal', 'labels', 'numbering', 'lang', 'lastBackupAt', 'lastSavedAt'];
  return JSON.parse(JSON.stringify({ data, state: Object.fromEntries(kept.map((key) => [key, state[key]])), baseline: contactBaseline,
    stored: OndrixSnapshotChanges.whole(storedVersion) }));
})()`;

test('a restore answers only the stamps it wrote, leaves the page as a load of the written file would, and saves of changes follow', async () => {
  await app?.stop();
  app = null;
  const home = h.makeDataHome();
  try {
    app = await start(home);
    await shellReady();
    const backup = {
      schemaVersion: 7, storageRevision: 4, savedAt: '2026-03-01T10:00:00+00:00', company: { legalName: 'مؤسسة الأمل', currency: 'TND' },
      docs: [{ id: 'FAC-2026-0001', type: 'invoice', status: 'validated', client: 'مؤسسة الأمل', total: 119, dateIso: '2026-03-01' }],
      clients: [{ uuid: 'c-1', name: 'مؤسسة الأمل' }, { uuid: 'c-2', name: 'Épicerie du Sahel', role: 'Fournisseur' }],
      products: [{ ref: 'P-1', name: 'Vis' }], stockMovements: [], attachmentFiles: [],
    };
    const restore = `window.confirm = () => true;
      await restoreBackupFile(new File([JSON.stringify(arguments[0])], 'copie.ondrix', { type: 'application/json' }));`;
    const compared = await inPage(`${restore} const once = ${INSTALLED_PAGE}; await loadLocalData(); return [once, ${INSTALLED_PAGE}];`, backup);
    assert.equal(compared.error, undefined);
    const [once, loaded] = compared.value;
    assert.deepEqual(once, loaded);
    assert.deepEqual(once.data.clients.map((contact) => contact.role), ['Client', 'Fournisseur']);

    // Over the restored company, a save sends what changed and the host takes it.
    const saved = await inPage(`${restore}
      await commerceTransaction(() => setRecordMembers('clients', clients.find((contact) => contact.uuid === 'c-2'), { name: 'Épicerie du Sahel SARL' }));
      return [state.storageRevision, clients.map((contact) => contact.name)];`, backup);
    const file = JSON.parse(fs.readFileSync(path.join(h.dataFolder(home), 'company.snapshot.json'), 'utf8'));
    assert.deepEqual(saved, { value: [file.storageRevision, ['مؤسسة الأمل', 'Épicerie du Sahel SARL']] });
    assert.deepEqual(file.clients.map((contact) => [contact.name, contact.role]), [['مؤسسة الأمل', 'Client'], ['Épicerie du Sahel SARL', 'Fournisseur']]);

    // The command itself: the stamps of the file it wrote and the cost record, nothing of the company.
    const answer = await app.invoke('restore_snapshot', { snapshot: { ...backup, storageRevision: file.storageRevision } });
    const written = JSON.parse(fs.readFileSync(path.join(h.dataFolder(home), 'company.snapshot.json'), 'utf8'));
    assert.deepEqual(answer, { value: { savedAt: written.savedAt, storageRevision: file.storageRevision + 1, costAccess: { allowed: true, configured: false } } });
  } finally {
    await app?.stop();
    app = null;
    fs.rmSync(home, { recursive: true, force: true });
  }
});
