'use strict';
// A data folder that can be read but not written, in the real window: the
// company is shown as stored, a notice says why nothing can be saved, every
// change is refused in those words, and what only reads still works.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./support/harness');
const desktop = require('./support/desktop');

const READ_ONLY = 'Dossier de données en lecture seule : aucune modification ne peut être enregistrée.';
const READ_ONLY_AR = 'مجلد البيانات للقراءة فقط: لا يمكن حفظ أي تعديل.';
const PDF_SAVED = 'PDF téléchargé sur cet appareil.';
const BACKUP_SAVED = 'Sauvegarde Ondrix téléchargée. Gardez ce fichier dans votre espace personnel.';
// What the user's umask leaves of read and write for all.
const ORDINARY_MODE = 0o666 & ~process.umask();

let x;
test.before(async () => { x = await h.startDisplay(); });
test.after(async () => { await x?.stop(); });

const modeOf = (file) => fs.statSync(file).mode & 0o777;

async function start(dataHome, options = {}) {
  const app = await h.launch({ display: x.display, dataHome, ...options });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  return app;
}

// Root writes through any mode, so the folder is mounted read-only, in a
// mount namespace of the program's own that ends with it.
function readOnlyWrapper(dataHome) {
  const wrapper = path.join(dataHome, 'read-only-ondrix');
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec unshare --mount -- sh -c 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@"' `
    + `'${h.dataFolder(dataHome)}' '${h.testProgram}' "$@"\n`, { mode: 0o755 });
  return wrapper;
}

function mountsHere() {
  const probe = fs.mkdtempSync(path.join(os.tmpdir(), 'ondrix-mount-'));
  try {
    execFileSync('unshare', ['--mount', '--', 'sh', '-c', 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0"', probe], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  } finally {
    fs.rmSync(probe, { recursive: true, force: true });
  }
}

const company = {
  schemaVersion: 10, storageRevision: 4, lang: 'fr', products: [], stockMovements: [], payments: [],
  company: { legalName: 'Atlas SARL', tradeName: 'Atlas' },
  clients: [{ name: 'Amel Trabelsi', role: 'Client' }],
  docs: [{ id: 'FAC-2025-0001', type: 'invoice', client: 'Amel Trabelsi', total: 119, status: 'pending', dateIso: '2025-03-01' }],
};

test('a read-only data folder shows the stored company, refuses every change in plain words and still previews, saves PDFs, prints and backs up', async (t) => {
  if (!mountsHere()) {
    t.skip('no mount namespace can be made here');
    return;
  }
  const dataHome = h.makeDataHome();
  const folder = h.dataFolder(dataHome);
  const file = path.join(folder, 'company.snapshot.json');
  fs.mkdirSync(path.join(folder, 'webview'), { recursive: true });
  fs.writeFileSync(file, JSON.stringify(company));
  for (const sub of ['chosen', 'config', 'tmp']) fs.mkdirSync(path.join(dataHome, sub));
  const device = { id: '5b3f0c52-8d1e-4a6f-9b27-3c4d5e6f7a81', platform: 'windows', prefix: 'WIN', label: 'PC Windows' };
  fs.writeFileSync(path.join(folder, 'device.json'), JSON.stringify(device));
  const before = fs.readFileSync(file, 'utf8');

  const bus = await desktop.startSessionBus();
  const cups = await desktop.startPrintServer();
  const app = await start(dataHome, {
    binary: readOnlyWrapper(dataHome),
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address, CUPS_SERVER: cups.server, XDG_CONFIG_HOME: path.join(dataHome, 'config'), TMPDIR: path.join(dataHome, 'tmp') },
  });
  const toasts = () => app.driver.executeScript("return [...document.querySelectorAll('#toast-root .toast-text')].map((node) => node.textContent);");
  const toastSaying = (text) => h.until(`the toast "${text}"`, async () => (await toasts()).includes(text), 30000)
    .catch(async (error) => { throw new Error(`${error.message}; shown: ${JSON.stringify(await toasts())}`); });
  const clearToasts = () => app.driver.executeScript("document.querySelector('#toast-root').replaceChildren();");
  const clickInPage = (action, doc = '') => app.driver.executeScript(`const button = document.createElement('button');
    button.dataset.action = arguments[0];
    if (arguments[1]) button.dataset.doc = arguments[1];
    document.querySelector('.content').append(button);
    button.click();
    button.remove();`, action, doc);
  try {
    // The company and the device as stored, nothing blocked, nothing promised.
    assert.deepEqual(await app.driver.executeScript(`return [state.storageReadOnly, state.storageBlocked, state.storageRevision,
      clients.map((c) => c.name), docs.map((d) => d.id), state.device.id, state.device.native];`),
    [true, false, 4, ['Amel Trabelsi'], ['FAC-2025-0001'], device.id, true]);
    assert.equal(await app.driver.executeScript("return document.querySelector('.read-only-notice').textContent.trim();"), READ_ONLY);
    const pill = await app.driver.executeScript("return document.querySelector('.topbar .status-pill').textContent.trim();");
    assert.equal(pill, 'Lecture seule');
    assert.ok(!(await toasts()).some((text) => /ouverte|identité/.test(text)), JSON.stringify(await toasts()));

    // Every change is refused with the same words, by the page and by the host.
    assert.deepEqual(await app.inPage('try { await commerceTransaction(() => { clients.push({ name: "Refusé" }); }); return "saved"; } catch (e) { return [errorMessage(e), clients.length]; }'),
      [READ_ONLY, 1]);
    assert.deepEqual(await app.invoke('save_snapshot', { snapshot: { ...company, clients: [] } }), { error: READ_ONLY, errorType: 'string' });
    await clearToasts();
    await app.inPage("navigate('clients');");
    await clickInPage('add-client');
    await toastSaying(READ_ONLY);
    await app.inPage("navigate('backup');");
    assert.equal(await app.driver.executeScript("return document.querySelectorAll('[data-action=\"restore-backup\"], [data-action=\"recover-backup\"]').length"), 0);

    // Preview, PDF, printing and a backup elsewhere.
    await clickInPage('drawer-preview', 'FAC-2025-0001');
    await h.until('the preview', () => app.driver.executeScript('return state.previewPdf && state.previewPdf.pageCount >= 1 && !state.previewPdfError'), 30000);
    await app.inPage("state.overlay = null; renderOverlay();");
    await clearToasts();
    await clickInPage('download-pdf', 'FAC-2025-0001');
    const pdf = path.join(dataHome, 'chosen', 'facture.pdf');
    await desktop.answerDialog(x.display, 'Enregistrer sous', [{ key: 'ctrl+a' }, { type: pdf }, { key: 'Return' }]);
    await toastSaying(PDF_SAVED);
    assert.match(await desktop.run('pdfinfo', [pdf]), /^Pages:\s+1$/m);
    assert.equal(modeOf(pdf), ORDINARY_MODE);

    // Under the driver the page's print opens no dialog: the pages are made
    // ready, and the document-actions queue prints the PDF.
    await clickInPage('print-document', 'FAC-2025-0001');
    await toastSaying('Document prêt pour l’impression.');
    const printed = fs.readFileSync(pdf);
    assert.deepEqual(await app.invoke('plugin:document-actions|print_pdf', { dataBase64: printed.toString('base64'), fileName: 'facture.pdf' }),
      { value: { fileName: 'facture.pdf', opened: true } });
    await h.until('the printed job', () => fs.existsSync(cups.output) && fs.statSync(cups.output).size === printed.length, 30000);

    await clearToasts();
    await clickInPage('create-backup');
    const backup = path.join(dataHome, 'chosen', 'copie.ondrix');
    await desktop.answerDialog(x.display, 'Enregistrer sous', [{ key: 'ctrl+a' }, { type: backup }, { key: 'Return' }]);
    await toastSaying(BACKUP_SAVED);
    assert.deepEqual(JSON.parse(fs.readFileSync(backup, 'utf8')).clients.map((c) => c.name), ['Amel Trabelsi']);
    assert.equal(modeOf(backup), ORDINARY_MODE);

    // In Arabic, the notice and the refusals say it in Arabic.
    await app.driver.executeScript('document.querySelector(\'[data-action="toggle-lang"]\').click();');
    await h.until('the Arabic page', () => app.driver.executeScript("return document.documentElement.dir === 'rtl'"));
    assert.equal(await app.driver.executeScript("return document.querySelector('.read-only-notice').textContent.trim();"), READ_ONLY_AR);
    await clearToasts();
    await app.inPage("navigate('clients');");
    await clickInPage('add-client');
    await toastSaying(READ_ONLY_AR);
  } finally {
    await app.stop();
    await cups.stop();
    await bus.stop();
  }
  assert.equal(fs.readFileSync(file, 'utf8'), before);
  fs.rmSync(dataHome, { recursive: true, force: true });
});
