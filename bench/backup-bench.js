'use strict';
// Backup and restore of a large company in the real window: the realistic company of the benchmarks
// (contacts, stock, deliveries, credit notes, withholdings, a logo, Arabic and French names) with
// `documents` documents and `megabytes` of purchase-invoice files. The backup is saved through the
// save dialog (answered by xdotool); then the files are taken from the folder and the backup restored
// over the company still there, so the restore writes its before-restore copy. Times run from the click
// (or the chosen file) to the page's closing toast, less the time the save dialog is on screen; the
// proportional set size (PSS) of the host, the web process and WebKit's network process is sampled
// every 100 ms and its peak reported per phase.
// Each phase is set against its floor, measured in the same run: copying the backup file (read, write,
// flush), for the restore also copying the company's file as its before-restore copy, plus moving the
// bytes the flow moves across the bridge: the company's own JSON text once (Arabic names make it a
// two-byte string) and each file's Base64 text twice (read then saved into the backup; stored then
// read back on a restore), each sent to a command the host refuses once it has arrived.
//
//   node bench/backup-bench.js [documents] [megabytes]

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const h = require('../tests/e2e/support/harness');
const desktop = require('../tests/e2e/support/desktop');
const { start, shellWaitMs, SEED } = require('./support/editor-company');

const DOCUMENTS = Number(process.argv[2] || 20000);
const MEGABYTES = Number(process.argv[3] || 200);
const FILE_BYTES = 20000000;

// Purchase-invoice files of random bytes, stored as the host stores them.
function storeFiles(folder) {
  fs.mkdirSync(path.join(folder, 'attachments'), { recursive: true });
  const ids = [];
  for (let made = 0; made < MEGABYTES * 1e6; made += FILE_BYTES) {
    const bytes = Buffer.concat([Buffer.from('%PDF-1.4\n'), crypto.randomBytes(FILE_BYTES - 9)]);
    const id = crypto.createHash('sha256').update(bytes).digest('hex');
    fs.writeFileSync(path.join(folder, 'attachments', id), bytes);
    ids.push(id);
  }
  return ids;
}

// The seeded company saved by the program, then given one purchase invoice per file, from one of its
// suppliers, while the program is stopped.
async function prepareCompany(display, root, env) {
  const folder = h.dataFolder(root);
  const app = await start(display, root, { env });
  let seeded;
  try {
    seeded = await app.inPage(SEED, DOCUMENTS, DOCUMENTS * 2);
  } finally {
    await app.stop();
  }
  const ids = storeFiles(folder);
  const file = path.join(folder, 'company.snapshot.json');
  const company = JSON.parse(fs.readFileSync(file, 'utf8'));
  const supplier = company.clients.find((contact) => contact.role === 'Fournisseur');
  company.supplierInvoices = ids.map((id, i) => ({
    id: `achat-${i}`, supplierId: supplier.uuid, supplier: supplier.name, attachmentId: id, mimeType: 'application/pdf',
    fileName: `facture-fournisseur-${i}.pdf`, dateIso: '2026-02-01',
  }));
  fs.writeFileSync(file, JSON.stringify(company));
  return { folder, ids, seeded };
}

function pss(pid) {
  try {
    const match = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return match ? Number(match[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}

function roleOf(pid) {
  try {
    const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    if (name === 'ondrix') return 'host';
    if (name.startsWith('WebKitWebProces')) return 'web';
    // WebKit keeps the bytes of Blobs in its network process.
    if (name.startsWith('WebKitNetworkPr')) return 'network';
    return null;
  } catch {
    return null;
  }
}

// Peaks of PSS by role while the phase runs.
function sampler(root) {
  const peaks = { host: 0, web: 0, network: 0 };
  const timer = setInterval(() => {
    const sums = { host: 0, web: 0, network: 0 };
    for (const pid of h.processesOf(root)) {
      const role = roleOf(pid);
      if (role) sums[role] += pss(pid);
    }
    for (const role of Object.keys(peaks)) peaks[role] = Math.max(peaks[role], sums[role]);
  }, 100);
  return { stop: () => { clearInterval(timer); return peaks; } };
}

async function phase(root, run) {
  const sampling = sampler(root);
  const started = process.hrtime.bigint();
  try {
    await run();
  } finally {
    sampling.peak = sampling.stop();
  }
  return { seconds: Number(process.hrtime.bigint() - started) / 1e9, peak: sampling.peak };
}

// A refusal shown by the page ends the run with its text.
async function refusal(app) {
  const text = await app.driver.executeScript('const node = document.querySelector("#toast-root .toast-error .toast-text"); return node && node.textContent;');
  if (text) throw new Error(`the page refused: ${text}`);
  return false;
}

async function toast(app, text) {
  await h.until(`the toast "${text}"`, () => app.driver.executeScript(
    'return [...document.querySelectorAll("#toast-root .toast-text")].some((node) => node.textContent === arguments[0]);', text)
    .then((shown) => shown || refusal(app)), 900000);
}

async function shellReady(app) {
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'), shellWaitMs(DOCUMENTS));
  // The start's own backup reminder comes and goes before anything is measured.
  await new Promise((resolve) => setTimeout(resolve, 700));
  await app.driver.executeScript("document.querySelector('#toast-root').replaceChildren(); navigate('backup');");
}

// Copying a file with a flush, as the least a backup or a restore does with its bytes on disk.
function copySeconds(from, to) {
  const started = process.hrtime.bigint();
  fs.copyFileSync(from, to);
  const fd = fs.openSync(to, 'r+');
  fs.fsyncSync(fd);
  fs.closeSync(fd);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  fs.rmSync(to);
  return seconds;
}

// The bytes the flow moves across the bridge, each text sent whole to a command the host refuses once
// it has taken every part: the company's JSON text once, then each file's Base64 text `times` times.
// The texts are made before the clock starts; random Base64 of each file's length stands for its text.
async function bridgeSeconds(app, fileBytes, times) {
  return app.inPage(`const [sizes, times] = arguments;
    const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    const texts = sizes.map((size) => {
      const random = crypto.getRandomValues(new Uint8Array(65536));
      const block = Array.from(random, (byte) => alphabet[byte & 63]).join('');
      const length = Math.ceil(size / 3) * 4;
      return block.repeat(Math.ceil(length / block.length)).slice(0, length);
    });
    const company = JSON.stringify(snapshotData());
    const refused = (args) => window.__ONDRIX__.invoke('bench_no_such_command', args).then(() => { throw new Error('the host took the stand-in command'); }, () => {});
    const started = performance.now();
    await refused({ snapshot: company });
    for (const text of texts) for (let i = 0; i < times; i += 1) await refused({ dataBase64: text });
    return (performance.now() - started) / 1000;`, fileBytes, times);
}

const mb = (bytes) => Math.round(bytes / 1e6);
const mbOf = (peaks) => Object.fromEntries(Object.entries(peaks).map(([role, bytes]) => [role, mb(bytes)]));
const fixed2 = (value) => Number(value.toFixed(2));

const windowShown = (display) => desktop.run('xdotool', ['search', '--name', '^Enregistrer sous$'], { DISPLAY: display })
  .then((found) => found.trim().split('\n')[0], () => null);

async function main() {
  const x = await h.startDisplay();
  const bus = await desktop.startSessionBus();
  const root = h.makeDataHome();
  fs.mkdirSync(path.join(root, 'tmp'));
  const env = { DBUS_SESSION_BUS_ADDRESS: bus.address, TMPDIR: path.join(root, 'tmp') };
  let app;
  try {
    const { folder, ids, seeded } = await prepareCompany(x.display, root, env);
    const companyFile = path.join(folder, 'company.snapshot.json');
    const snapshotBytes = fs.statSync(companyFile).size;
    app = await start(x.display, root, { documents: DOCUMENTS, env });
    await shellReady(app);
    const target = path.join(root, 'copie.ondrix');

    const idle = sampler(root);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const before = idle.stop();

    // The save dialog's time on screen, from when it is first seen to when it is gone.
    let dialogSeconds = 0;
    const backup = await phase(root, async () => {
      await app.driver.executeScript('document.querySelector(\'.page-actions [data-action="create-backup"]\').click();');
      const id = await h.until('the save dialog', () => windowShown(x.display).then((found) => found || refusal(app)), 900000);
      const shown = process.hrtime.bigint();
      await desktop.answerDialog(x.display, 'Enregistrer sous', [{ key: 'ctrl+a' }, { type: target }, { key: 'Return' }]);
      await h.until('the save dialog gone', () => desktop.windowGone(x.display, id), 60000);
      dialogSeconds = Number(process.hrtime.bigint() - shown) / 1e9;
      await toast(app, 'Sauvegarde Ondrix téléchargée. Gardez ce fichier dans votre espace personnel.');
    });
    const backupBytes = fs.statSync(target).size;
    const fileSizes = ids.map((id) => fs.statSync(path.join(folder, 'attachments', id)).size);

    // The company stays; only its files go, so the restore brings them back.
    for (const id of ids) fs.rmSync(path.join(folder, 'attachments', id));
    await app.driver.executeScript('location.reload();');
    await shellReady(app);

    const restore = await phase(root, async () => {
      await app.driver.executeScript("document.querySelector('#restore-file').hidden = false;");
      await app.driver.findElement(By.css('#restore-file')).sendKeys(target);
      const alert = await h.until('the confirmation', async () => app.driver.switchTo().alert().catch(() => null), 900000);
      await alert.accept();
      await toast(app, 'Sauvegarde restaurée sur cet appareil.');
    });
    const restored = await app.driver.executeScript('return docs.length;');
    if (restored !== seeded.docs) throw new Error(`restored ${restored} documents of ${seeded.docs}`);

    const copy = copySeconds(target, path.join(root, 'copie-bis.ondrix'));
    const beforeRestoreCopy = copySeconds(companyFile, path.join(root, 'company-bis.json'));
    const bridge = await bridgeSeconds(app, fileSizes, 2);
    const backupFloor = copy + bridge;
    const restoreFloor = copy + beforeRestoreCopy + bridge;
    const backupSeconds = backup.seconds - dialogSeconds;
    const above = (peaks) => Object.fromEntries(Object.entries(peaks).map(([role, bytes]) => [role, fixed2(Math.max(0, bytes - before[role]) / backupBytes)]));

    console.log(JSON.stringify({
      documents: seeded.docs, payments: seeded.payments, attachmentsMB: mb(fileSizes.reduce((a, b) => a + b, 0)),
      snapshotMB: mb(snapshotBytes), backupMB: mb(backupBytes),
      idlePssMB: mbOf(before),
      backup: { seconds: fixed2(backupSeconds), dialogSeconds: fixed2(dialogSeconds), peakPssMB: mbOf(backup.peak) },
      restore: { seconds: fixed2(restore.seconds), peakPssMB: mbOf(restore.peak) },
      floor: { copySeconds: fixed2(copy), beforeRestoreCopySeconds: fixed2(beforeRestoreCopy), bridgeSeconds: fixed2(bridge),
        backupSeconds: fixed2(backupFloor), restoreSeconds: fixed2(restoreFloor) },
      ratios: {
        backupToFloor: fixed2(backupSeconds / backupFloor), restoreToFloor: fixed2(restore.seconds / restoreFloor),
        backupPeakAboveIdleToFile: above(backup.peak), restorePeakAboveIdleToFile: above(restore.peak),
      },
    }, null, 2));
  } finally {
    await app?.stop();
    await bus.stop();
    await x.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
