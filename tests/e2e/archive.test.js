'use strict';
// The purchase-invoice archive in the real window: files imported into the
// host's attachment store, opened with the default application, merged into
// one PDF saved through the real save dialog, and hidden once costs are locked.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./support/harness');
const desktop = require('./support/desktop');

const OUTPUT = path.join(__dirname, '..', '..', 'test-output');
const supplier = { name: 'Ciments de Gabès', role: 'Client + fournisseur', ref: 'FRN-0001', type: 'Entreprise' };

let x, bus, root, viewer, tmp, configHome;

test.before(async () => {
  x = await h.startDisplay();
  bus = await desktop.startSessionBus();
  root = h.makeDataHome();
  configHome = path.join(root, 'config');
  tmp = path.join(root, 'tmp');
  fs.mkdirSync(configHome);
  fs.mkdirSync(tmp);
  fs.mkdirSync(path.join(root, 'chosen'));
  viewer = desktop.installPdfViewer(root, configHome);
});

test.after(async () => {
  await bus?.stop();
  await x?.stop();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

async function start() {
  const app = await h.launch({
    display: x.display,
    dataHome: root,
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_CONFIG_HOME: configHome, TMPDIR: tmp },
  });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  await h.dismissStartReminder(app.driver);
  return app;
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const snapshotFile = () => JSON.parse(fs.readFileSync(path.join(h.dataFolder(root), 'company.snapshot.json'), 'utf8'));

async function click(app, selector) {
  const { By } = require('selenium-webdriver');
  const element = await app.driver.findElement(By.css(selector));
  await app.driver.executeScript('arguments[0].scrollIntoView({ block: "center" });', element);
  // A redraw slides the drawer in again; click once the element has come to rest inside the window.
  let last = '';
  await h.until('the element at rest', async () => {
    const at = await app.driver.executeScript(`const r = arguments[0].getBoundingClientRect();
      return r.left >= 0 && r.right <= innerWidth ? r.left + ',' + r.top : '';`, element);
    const rested = at !== '' && at === last;
    last = at;
    return rested;
  });
  await element.click();
}

// Toasts, such as the start's backup reminder, are kept out of the picture.
async function screenshot(app, name) {
  fs.mkdirSync(OUTPUT, { recursive: true });
  await app.driver.executeScript('document.querySelector("#toast-root").style.visibility = "hidden";');
  await new Promise((resolve) => setTimeout(resolve, 800));
  fs.writeFileSync(path.join(OUTPUT, name), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
  await app.driver.executeScript('document.querySelector("#toast-root").style.visibility = "";');
}

// Files chosen in the import dialog, as the file field hands them to the page.
async function chooseFiles(app, field, files) {
  await app.inPage(`const input = document.getElementById(arguments[0]);
    const chosen = new DataTransfer();
    for (const [name, type, data] of arguments[1]) chosen.items.add(new File([OndrixAttachments.decode(data)], name, { type }));
    input.files = chosen.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));`, field, files.map(([name, type, bytes]) => [name, type, bytes.toString('base64')]));
}

test('a supplier invoice is imported, opened, merged with a photo into one PDF, and hidden once costs are locked', async () => {
  let app = await start();
  let files;
  try {
    // A three-page PDF invoice and a JPEG photo of a delivery slip, made in the window.
    const made = await app.inPage(`
      const pdf = await PDFLib.PDFDocument.create();
      const font = await pdf.embedFont(PDFLib.StandardFonts.Helvetica);
      for (let n = 1; n <= 3; n += 1) pdf.addPage([420, 595]).drawText('Facture fournisseur page ' + n, { x: 40, y: 500, size: 18, font });
      const canvas = document.createElement('canvas');
      canvas.width = 640;
      canvas.height = 480;
      const context = canvas.getContext('2d');
      context.fillStyle = '#1d5f8a';
      context.fillRect(0, 0, 640, 480);
      const jpeg = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.9));
      await commerceTransaction(() => clients.push(withSyncMetadata({ ...arguments[0] })));
      document.querySelector('#toast-root').replaceChildren();
      return { pdf: OndrixAttachments.base64(await pdf.save()), jpeg: OndrixAttachments.base64(new Uint8Array(await jpeg.arrayBuffer())), supplierId: clients[0].uuid };`, supplier);
    files = { pdf: Buffer.from(made.pdf, 'base64'), jpeg: Buffer.from(made.jpeg, 'base64') };

    await app.inPage('openDrawer({ type: "client", name: arguments[0] });', made.supplierId);
    await click(app, '.drawer [data-action="archive-add"]');
    await chooseFiles(app, 'archive-files', [['facture-gabes.pdf', 'application/pdf', files.pdf], ['bon-livraison.jpg', 'image/jpeg', files.jpeg]]);
    await app.inPage(`const set = (id, value) => { document.getElementById(id).value = value; };
      set('archive-item-0-dateIso', '2026-01-14'); set('archive-item-0-number', 'F-2026-017'); set('archive-item-0-amount', '1250.5');
      set('archive-item-0-note', 'Ciment CPJ 45'); set('archive-item-1-dateIso', '2026-01-20');`);
    await screenshot(app, 'e2e-archive-import-fr.png');
    await click(app, '[data-action="archive-save"]');
    await h.until('the archived invoices', () => app.driver.executeScript('return state.overlay === null && supplierInvoices.length === 2'));

    const stored = snapshotFile().supplierInvoices;
    assert.deepEqual(stored.map((record) => [record.supplierId, record.fileName, record.number, record.amount, record.mimeType, record.byteSize, record.attachmentId]), [
      [made.supplierId, 'facture-gabes.pdf', 'F-2026-017', 1250.5, 'application/pdf', files.pdf.length, sha256(files.pdf)],
      [made.supplierId, 'bon-livraison.jpg', '', null, 'image/jpeg', files.jpeg.length, sha256(files.jpeg)],
    ]);
    for (const [bytes] of [[files.pdf], [files.jpeg]]) {
      assert.ok(fs.readFileSync(path.join(h.dataFolder(root), 'attachments', sha256(bytes))).equals(bytes), 'the attachment store holds the bytes');
    }

    // « Consulter » hands the PDF to the default application.
    await click(app, `[data-action="archive-view"][data-archive="${stored[0].id}"]`);
    await h.until('the viewer', () => fs.existsSync(viewer.copy), 20000);
    assert.ok(fs.readFileSync(viewer.copy).equals(files.pdf));
    assert.match(fs.readFileSync(viewer.record, 'utf8').trim(), /facture-gabes\.pdf$/);

    await app.inPage('document.querySelector(".drawer").scrollTop = 1e6;');
    await screenshot(app, 'e2e-archive-drawer-fr.png');

    // « PDF regroupé » of the whole period, saved where the user says in the save dialog.
    await click(app, '.supplier-archives .selection-bar label');
    await click(app, '[data-action="archive-pdf"]');
    const target = path.join(root, 'chosen', 'achats janvier.pdf');
    await desktop.answerDialog(x.display, 'Enregistrer sous', [{ key: 'ctrl+a' }, { type: target }, { key: 'Return' }]);
    await h.until('the merged PDF', () => fs.existsSync(target) && fs.statSync(target).size > 0, 60000);
    const info = await desktop.run('pdfinfo', ['-f', '1', '-l', '4', target]);
    assert.match(info, /^Pages:\s+4$/m);
    assert.deepEqual(info.match(/^Page\s+\d+ size:.*$/gm).map((line) => line.replace(/\s+/g, ' ')), [
      'Page 1 size: 420 x 595 pts (A5)', 'Page 2 size: 420 x 595 pts (A5)', 'Page 3 size: 420 x 595 pts (A5)', 'Page 4 size: 595.28 x 841.89 pts (A4)']);
    const text = await desktop.run('pdftotext', ['-layout', target, '-']);
    assert.deepEqual(text.match(/Facture fournisseur page \d/g), ['Facture fournisseur page 1', 'Facture fournisseur page 2', 'Facture fournisseur page 3']);
    const images = (await desktop.run('pdfimages', ['-list', target])).split('\n').slice(2).filter(Boolean).map((row) => row.trim().split(/\s+/));
    assert.deepEqual(images.map((cells) => [cells[0], cells[3], cells[4], cells[8]]), [['4', '640', '480', 'jpeg']]);

    // The page in Arabic, for checking by eye.
    await app.inPage('state.lang = "ar"; openDrawer({ type: "client", name: arguments[0] }); document.querySelector(".drawer").scrollTop = 1e6;', made.supplierId);
    await screenshot(app, 'e2e-archive-drawer-ar.png');
    await app.inPage('state.lang = "fr"; renderShell();');

    // A cost code from now on: after a restart the costs stay locked until it is typed.
    assert.deepEqual(await app.invoke('cost_access', { operation: 'configure', pin: '482913' }), { value: { allowed: true, configured: true } });
  } finally {
    await app.stop();
  }

  app = await start();
  try {
    assert.deepEqual(await app.inPage('return [state.costAccess, supplierInvoices.length, clients.length];'), [{ allowed: false, configured: true }, 0, 1]);
    await app.inPage('openDrawer({ type: "client", name: clients[0].uuid });');
    const section = await app.inPage('return document.querySelector(".drawer .supplier-archives").textContent.replace(/\\s+/g, " ").trim();');
    assert.equal(section, 'Factures d’achat Accès réservé aux utilisateurs autorisés aux coûts.');
    assert.equal(await app.inPage('return document.querySelectorAll(\'.drawer [data-action^="archive-"]\').length;'), 0);
    await app.inPage('document.querySelector(".drawer .supplier-archives").scrollIntoView();');
    await screenshot(app, 'e2e-archive-locked-fr.png');
    const refused = await app.invoke('attachment_get', { id: sha256(files.pdf) });
    assert.equal(refused.errorType, 'string');
    assert.ok(!('value' in refused), 'the host gives no file without cost access');

    // A change saved without cost access keeps the archive the user cannot see.
    await app.inPage('await commerceTransaction(() => { setRecordMembers("clients", clients[0], { address: "Zone industrielle, Gabès" }); });');
    const after = snapshotFile();
    assert.equal(after.clients[0].address, 'Zone industrielle, Gabès');
    assert.deepEqual(after.supplierInvoices.map((record) => record.fileName), ['facture-gabes.pdf', 'bon-livraison.jpg']);
  } finally {
    await app.stop();
  }
});
