'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./support/harness');
const desktop = require('./support/desktop');
const { pngOfPixelRows } = require('../shared/png');

const OUTPUT = path.resolve(__dirname, '..', '..', 'test-output');

const CANCELLED = 'Enregistrement annulé';
const SAVED = 'PDF téléchargé sur cet appareil.';
const PDF = Buffer.from('%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n' +
  '2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\n' +
  'trailer<</Root 1 0 R>>\n%%EOF\n');

let x, bus, cups, app, root, viewer, tmp;

// The program runs with its own session bus, print server, desktop folders
// and temporary folder, so that everything it leaves behind can be seen.
test.before(async () => {
  x = await h.startDisplay();
  bus = await desktop.startSessionBus();
  cups = await desktop.startPrintServer();
  root = h.makeDataHome();
  const configHome = path.join(root, 'config');
  tmp = path.join(root, 'tmp');
  fs.mkdirSync(configHome);
  fs.mkdirSync(tmp);
  fs.mkdirSync(path.join(root, 'chosen'));
  fs.mkdirSync(path.join(root, 'documents'));
  fs.writeFileSync(path.join(configHome, 'user-dirs.dirs'), `XDG_DOCUMENTS_DIR="${path.join(root, 'documents')}"\n`);
  viewer = desktop.installPdfViewer(root, configHome);
  app = await h.launch({
    display: x.display,
    dataHome: root,
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address, CUPS_SERVER: cups.server, XDG_CONFIG_HOME: configHome, TMPDIR: tmp },
  });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    (async () => {
      // The page's own builder when it is part of this build, else one real
      // PDF page made with the embedded pdf-lib.
      if (typeof buildDocumentPdf !== 'function') {
        window.buildDocumentPdf = async (source) => {
          const pdf = await PDFLib.PDFDocument.create();
          pdf.addPage([595.28, 841.89]).drawText(source.id, { x: 60, y: 760, size: 24 });
          return { blob: new Blob([await pdf.save()], { type: 'application/pdf' }), fileName: 'Ondrix-FAC-' + source.id + '.pdf', printPages: [], pageCount: 1, layoutProfile: 'standard' };
        };
      }
      docs = [{ id: 'FAC-2025-0001', type: 'invoice', client: 'Amel Trabelsi', total: 119, status: 'pending', dateIso: '2025-03-01' }];
      document.querySelector('#toast-root').replaceChildren();
    })().then(done, done);`);
});

test.after(async () => {
  await app?.stop();
  await cups?.stop();
  await bus?.stop();
  await x?.stop();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

function chosen(name) {
  return path.join(root, 'chosen', name);
}

function leftovers() {
  return fs.readdirSync(tmp).flatMap((entry) => (entry.startsWith('ondrix-documents-')
    ? fs.readdirSync(path.join(tmp, entry)).map((inner) => `${entry}/${inner}`)
    : entry.startsWith('ondrix-download-') ? [entry] : []));
}

async function clickInPage(action, doc = '') {
  await app.driver.executeScript(`const button = document.createElement('button');
    button.dataset.action = arguments[0];
    if (arguments[1]) button.dataset.doc = arguments[1];
    document.querySelector('.content').append(button);
    button.click();
    button.remove();`, action, doc);
}

async function toastSaying(text) {
  return h.until(`the toast "${text}"`, () => app.driver.executeScript(
    `return [...document.querySelectorAll('#toast-root .toast')].some((toast) => toast.textContent.includes(arguments[0]))
      ? [...document.querySelectorAll('#toast-root .toast')].map((toast) => [toast.className, toast.querySelector('.toast-text').textContent])
      : null;`, text), 30000);
}

async function clearToasts() {
  await app.driver.executeScript("document.querySelector('#toast-root').replaceChildren();");
}

// What the user's umask leaves of read and write for all.
const ORDINARY_MODE = 0o666 & ~process.umask();

test('the first save dialog opens in the documents folder and saves an ordinary file of the user\u2019s', async () => {
  await clearToasts();
  await clickInPage('download-pdf', 'FAC-2025-0001');
  // What the user sees first: the documents folder, the proposed name.
  const shown = await h.until('the drawn dialog', async () => {
    await new Promise((resolve) => setTimeout(resolve, 1000));
    return h.windowPixels(x.display, 'Enregistrer sous');
  });
  fs.mkdirSync(OUTPUT, { recursive: true });
  fs.writeFileSync(path.join(OUTPUT, 'e2e-save-dialog-first.png'), pngOfPixelRows(shown));
  await desktop.answerDialog(x.display, 'Enregistrer sous', [{ key: 'Return' }]);
  await toastSaying(SAVED);
  const saved = path.join(root, 'documents', 'Ondrix-FAC-FAC-2025-0001.pdf');
  assert.match(await desktop.run('pdfinfo', [saved]), /^Pages:\s+1$/m);
  assert.equal(fs.statSync(saved).mode & 0o777, ORDINARY_MODE);
});

test('"Enregistrer le PDF" asks where in the save dialog and writes a valid PDF there', async () => {
  await clearToasts();
  await clickInPage('download-pdf', 'FAC-2025-0001');
  const target = chosen('facture mars.pdf');
  const dialog = await desktop.answerDialog(x.display, 'Enregistrer sous', [{ key: 'ctrl+a' }, { type: target }, { key: 'Return' }]);
  await toastSaying(SAVED);
  const info = await desktop.run('pdfinfo', [target]);
  assert.match(info, /^Pages:\s+1$/m);
  assert.equal(await desktop.windowGone(x.display, dialog), true);
  assert.deepEqual(leftovers(), [], 'a save leaves no temporary copy');

  // The next dialog opens where the last file went.
  await clearToasts();
  await clickInPage('download-pdf', 'FAC-2025-0001');
  await desktop.answerDialog(x.display, 'Enregistrer sous', [{ key: 'Return' }]);
  await toastSaying(SAVED);
  assert.equal(fs.statSync(chosen('Ondrix-FAC-FAC-2025-0001.pdf')).mode & 0o777, ORDINARY_MODE);
});

test('Escape in the save dialog answers "Enregistrement annulé" as a plain note and saves nothing', async () => {
  await clearToasts();
  const before = fs.readdirSync(path.join(root, 'chosen'));
  await clickInPage('download-pdf', 'FAC-2025-0001');
  await desktop.answerDialog(x.display, 'Enregistrer sous', [{ key: 'Escape' }]);
  const toasts = await toastSaying(CANCELLED);
  assert.deepEqual(toasts.at(-1), ['toast', CANCELLED]);
  assert.deepEqual(fs.readdirSync(path.join(root, 'chosen')), before);
  assert.deepEqual(leftovers(), []);
});

test('open_document reaches the default application for PDF with a private copy under a clean name', async () => {
  const answer = await app.invoke('plugin:document-actions|open_document', {
    dataBase64: PDF.toString('base64'), fileName: '../Facture été.pdf', mimeType: 'application/pdf', title: 'Facture',
  });
  assert.deepEqual(answer, { value: { fileName: 'Facture--t-.pdf', opened: true } });
  await h.until('the viewer', () => fs.existsSync(viewer.record), 20000);
  const opened = fs.readFileSync(viewer.record, 'utf8').trim();
  assert.match(opened, new RegExp(`^${tmp}/ondrix-documents-\\d+/doc-[A-Za-z0-9]{6}/Facture--t-\\.pdf$`));
  assert.deepEqual(fs.readFileSync(viewer.copy), PDF);
  assert.equal(fs.statSync(opened).mode & 0o777, 0o600);
  assert.equal(fs.statSync(path.dirname(opened)).mode & 0o777, 0o700);
  assert.equal(fs.statSync(path.dirname(path.dirname(opened))).mode & 0o777, 0o700);

  assert.deepEqual(await app.invoke('plugin:document-actions|open_document', {
    dataBase64: PDF.toString('base64'), fileName: 'a.pdf', mimeType: 'image/jpg',
  }), { error: 'Format de fichier interdit', errorType: 'string' });
});

test('print_pdf sends the file to the default queue of the print server', async () => {
  const answer = await app.invoke('plugin:document-actions|print_pdf', { dataBase64: PDF.toString('base64'), fileName: '-d autre.pdf' });
  assert.deepEqual(answer, { value: { fileName: '-d-autre.pdf', opened: true } });
  await h.until('the printed job', () => fs.existsSync(cups.output) && fs.statSync(cups.output).size === PDF.length, 30000);
  assert.deepEqual(fs.readFileSync(cups.output), PDF);
});

test('a page download is saved through the same dialog, even when it stays open past the blob\u2019s release', async () => {
  const text = 'nom;téléphone\nAmel Trabelsi;+216 20 123 456\n';
  // The copies opened and printed above stay while the program runs.
  const before = leftovers();
  await app.driver.executeScript("downloadFile('ondrix-contact-Amel-Trabelsi.csv', arguments[0], 'text/csv');", text);
  const target = chosen('contact.csv');
  await desktop.answerDialog(x.display, 'Enregistrer sous', []);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await desktop.answerDialog(x.display, 'Enregistrer sous', [{ key: 'ctrl+a' }, { type: target }, { key: 'Return' }]);
  await h.until('the saved download', () => fs.existsSync(target), 20000);
  assert.equal(fs.readFileSync(target, 'utf8'), text);

  await app.driver.executeScript("downloadFile('annule.csv', 'x', 'text/csv');");
  await desktop.answerDialog(x.display, 'Enregistrer sous', [{ key: 'Escape' }]);
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(fs.existsSync(chosen('annule.csv')), false);
  assert.deepEqual(leftovers(), before, 'a cancelled download leaves nothing behind');
});
