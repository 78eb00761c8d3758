'use strict';
// Backup and restore of a large company in the real window: 20,000
// documents and 200 MB of purchase-invoice files. The backup is saved through
// the save dialog (answered by xdotool), then the company is cleared and the
// file restored. Times are measured from the click (or the chosen file) to
// the page's closing toast; the proportional set size (PSS) of the host and
// of the web process is sampled every 100 ms and its peak reported per phase.
// Each phase is set against its floor: copying the backup file (read, write,
// flush) plus moving as many bytes once across the bridge (a text of the
// backup's size sent to a command the host refuses once it has arrived), and
// each peak above idle against the backup file's size.
//
//   node bench/backup-bench.js [documents] [megabytes]

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const h = require('../tests/e2e/support/harness');
const desktop = require('../tests/e2e/support/desktop');
const { shellWaitMs } = require('./support/editor-company');

const DOCUMENTS = Number(process.argv[2] || 20000);
const MEGABYTES = Number(process.argv[3] || 200);
const FILE_BYTES = 20000000;

function company(files) {
  const docs = [];
  for (let i = 1; i <= DOCUMENTS; i += 1) {
    docs.push({
      id: `BROUILLON-${i}`, type: 'invoice', status: 'draft', client: `Client ${i % 500}`, dateIso: '2026-03-01',
      lines: [{ product: `Article ${i % 300}`, qty: 2, price: 12.5, vat: 19 }, { product: 'Service', qty: 1, price: 40, vat: 19 }],
      notes: 'Paiement à 30 jours fin de mois.', total: 77.35,
    });
  }
  return {
    schemaVersion: 9, storageRevision: 1, lang: 'fr', lastBackupAt: new Date().toISOString(),
    company: { legalName: 'Atlas SARL', currency: 'TND', defaultVat: 19 },
    docs, clients: [], products: [], stockMovements: [], withholdings: [],
    supplierInvoices: files.map((id, i) => ({ id: `achat-${i}`, supplierId: 'f-1', attachmentId: id, mimeType: 'application/pdf', fileName: `achat-${i}.pdf`, dateIso: '2026-02-01' })),
  };
}

function prepareFolder(root) {
  const folder = h.dataFolder(root);
  fs.mkdirSync(path.join(folder, 'attachments'), { recursive: true });
  const ids = [];
  for (let made = 0; made < MEGABYTES * 1e6; made += FILE_BYTES) {
    const bytes = Buffer.concat([Buffer.from('%PDF-1.4\n'), crypto.randomBytes(FILE_BYTES - 9)]);
    const id = crypto.createHash('sha256').update(bytes).digest('hex');
    fs.writeFileSync(path.join(folder, 'attachments', id), bytes);
    ids.push(id);
  }
  fs.writeFileSync(path.join(folder, 'company.snapshot.json'), JSON.stringify(company(ids)));
  return { folder, ids };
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
  await new Promise((resolve) => setTimeout(resolve, 700));
  await app.driver.executeScript("document.querySelector('#toast-root').replaceChildren(); navigate('backup');");
}

// Copying the file with a flush, as the least a backup or a restore does with its bytes on disk.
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

// The bytes crossing the bridge once, part by part, as a backup's text does.
async function bridgeSeconds(app, bytes) {
  return app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const text = 'A'.repeat(arguments[0]);
    const started = performance.now();
    window.__ONDRIX__.invoke('bench_no_such_command', { text }).then(() => done(-1), () => done((performance.now() - started) / 1000));`, bytes);
}

const mb = (bytes) => Math.round(bytes / 1e6);
const mbOf = (peaks) => Object.fromEntries(Object.entries(peaks).map(([role, bytes]) => [role, mb(bytes)]));

async function main() {
  const x = await h.startDisplay();
  const bus = await desktop.startSessionBus();
  const root = h.makeDataHome();
  fs.mkdirSync(path.join(root, 'tmp'));
  let app;
  try {
    const { folder, ids } = prepareFolder(root);
    const snapshotBytes = fs.statSync(path.join(folder, 'company.snapshot.json')).size;
    app = await h.launch({ display: x.display, dataHome: root, env: { DBUS_SESSION_BUS_ADDRESS: bus.address, TMPDIR: path.join(root, 'tmp') } });
    await app.driver.manage().setTimeouts({ script: 900000 });
    await shellReady(app);
    const target = path.join(root, 'copie.ondrix');

    const idle = sampler(root);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const before = idle.stop();

    const backup = await phase(root, async () => {
      await app.driver.executeScript('document.querySelector(\'.page-actions [data-action="create-backup"]\').click();');
      await h.until('the save dialog', () => desktop.run('xdotool', ['search', '--name', '^Enregistrer sous$'], { DISPLAY: x.display })
        .then(() => true, () => refusal(app)), 900000);
      await desktop.answerDialog(x.display, 'Enregistrer sous', [{ key: 'ctrl+a' }, { type: target }, { key: 'Return' }]);
      await toast(app, 'Sauvegarde Ondrix téléchargée. Gardez ce fichier dans votre espace personnel.');
    });
    const backupBytes = fs.statSync(target).size;

    await app.invoke('clear_snapshot', {});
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
    if (restored !== DOCUMENTS) throw new Error(`restored ${restored} documents`);
    const copy = copySeconds(target, path.join(root, 'copie-bis.ondrix'));
    const bridge = await bridgeSeconds(app, backupBytes);
    if (bridge < 0) throw new Error('the host took the stand-in command');
    const floor = copy + bridge;
    const above = (peaks) => Object.fromEntries(Object.entries(peaks).map(([role, bytes]) => [role, Number((Math.max(0, bytes - before[role]) / backupBytes).toFixed(2))]));

    console.log(JSON.stringify({
      documents: DOCUMENTS, attachmentsMB: mb(ids.length * FILE_BYTES), snapshotMB: mb(snapshotBytes), backupMB: mb(backupBytes),
      idlePssMB: mbOf(before),
      backup: { seconds: Number(backup.seconds.toFixed(2)), peakPssMB: mbOf(backup.peak) },
      restore: { seconds: Number(restore.seconds.toFixed(2)), peakPssMB: mbOf(restore.peak) },
      floor: { copySeconds: Number(copy.toFixed(2)), bridgeSeconds: Number(bridge.toFixed(2)) },
      ratios: {
        backupToFloor: Number((backup.seconds / floor).toFixed(2)), restoreToFloor: Number((restore.seconds / floor).toFixed(2)),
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
