'use strict';
// What a save costs the user in the real window (WebKitGTK under Xvfb; needs the build and
// `make -C build file_write_bench`), for companies of 2,000 and 20,000 documents built by the record
// builder the editor uses, with twice as many payments:
// - a validation, from "Confirmer la validation" (validateDocument) until it resolved, the document
//   saved and the list it returns to drawn; a contact edit as the contact form saves it (saveContact);
//   a payment as the payment form records it (addAdvance); each until its promise resolved, each
//   checked to have raised the stored revision by one;
// - of each, the wall time of its crossing (saveToStore: the changes worked out, copied for the
//   bridge, written by the host and answered) and the host's CPU time, to tell page from host;
// - the whole-file write of the saved company with the crash-safe protocol, the floor of any save;
// - the peak resident memory of the host and of its web process while saving, above an empty company;
//   and the host's resident memory between saves, once what the saves freed went back to the system.
// Each time is the median of RUNS runs after one warm-up; the ratios asked of a save are printed last.
// Run: node bench/save-bench.js [sizes, e.g. 2000,20000]
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const h = require('../tests/e2e/support/harness');
const { start, SEED } = require('./support/editor-company');

const SIZES = (process.argv[2] || '2000,20000').split(',').map(Number);
const RUNS = Number(process.env.RUNS || 5);
const WRITE_BENCH = path.join(__dirname, '..', 'build', 'file_write_bench');
const OPERATIONS = [['validation', 'validation'], ['contact', 'contact edit'], ['payment', 'payment']];
const TICK_MS = 1000 / Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

// One operation timed in the page; saveToStore is a page global, so wrapping it times every save
// that crosses to the host whichever command carries it.
const OPERATION = `
  const [kind, runs] = arguments;
  const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const invoices = docs.filter((doc) => doc.type === 'invoice');
  const operations = {
    validation() {
      state.docType = 'invoice';
      state.draft = { ...state.draft, client: 'Café du Port', clientId: 'c-1', saleId: newSyncEntityId(), date: '2026-03-01',
        dueDate: '2026-03-31', taxProfile: undefined, creditOf: '', advances: [] };
      state.lines = [{ product: 'Pose', productId: 'p-s', kind: 'Service', lineKind: 'catalog', qty: 1, price: 30, vat: 19, lineId: newSyncEntityId() }];
      state.sourceDocumentId = null;
      state.editingDocumentId = null;
      const before = new Set(docs.map((doc) => doc.uuid));
      return { run: () => validateDocument(false), saved: () => docs.length === before.size + 1 && !before.has(docs[0].uuid) && docs[0].type === 'invoice' && docs[0].status !== 'draft' };
    },
    contact(i) {
      const contact = clients.find((candidate) => candidate.uuid === 'c-1');
      const email = 'compta' + i + '@cafe-du-port.tn';
      const input = { name: contact.name, ref: contact.ref || '', phone: contact.phone, email, address: contact.address || '', tax: contact.tax || '',
        role: contact.role, identifierType: contact.identifierType || 'MF', birthDate: contact.birthDate || '', lang: contact.lang || 'Français',
        photo: contact.photo || '', confirmDuplicate: false };
      return { run: () => saveContact(input, { editId: contact.uuid }), saved: () => clients.find((candidate) => candidate.uuid === 'c-1').email === email };
    },
    payment(i) {
      const id = newSyncEntityId();
      const input = { id, amount: 1, dateIso: '2026-03-05', method: 'Espèces', reference: '' };
      return { run: () => addAdvance(input, invoices[(i * 7) % invoices.length].id), saved: () => payments.some((payment) => payment.id === id) };
    },
  };
  const original = saveToStore;
  let crossings = [];
  saveToStore = async (next) => {
    const started = performance.now();
    const written = await original(next);
    crossings.push({ ms: performance.now() - started, changes: Boolean(written.sent) });
    return written;
  };
  const times = [];
  const crossed = [];
  let whole = 0;
  try {
    for (let i = 0; i <= runs; i += 1) {
      await frame();
      const operation = operations[kind](i);
      const revision = state.storageRevision;
      crossings = [];
      const started = performance.now();
      await operation.run();
      const spent = performance.now() - started;
      if (state.storageRevision !== revision + 1 || !operation.saved()) {
        throw new Error(kind + ' not saved (revision ' + revision + ' -> ' + state.storageRevision + '): ' + document.querySelector('#toast-root').textContent);
      }
      if (i === 0) continue; // the warm-up
      times.push(spent);
      crossed.push(crossings.reduce((sum, crossing) => sum + crossing.ms, 0));
      whole += crossings.filter((crossing) => !crossing.changes).length;
    }
  } finally {
    saveToStore = original;
  }
  return { ms: median(times), crossingMs: median(crossed), whole };`;

function fileWrite(dataHome) {
  const answer = execFileSync(WRITE_BENCH, [path.join(h.dataFolder(dataHome), 'company.snapshot.json'), String(RUNS)], { encoding: 'utf8' });
  return JSON.parse(answer);
}

// The fields of /proc/<pid>/stat after the command name, which may hold spaces.
function stat(pid) {
  const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return text.slice(text.lastIndexOf(')') + 2).split(' ');
}

function programPids(dataHome) {
  const pids = h.processesOf(dataHome);
  const host = pids.find((pid) => fs.readlinkSync(`/proc/${pid}/exe`) === h.program);
  const web = pids.find((pid) => stat(pid)[1] === host && fs.readlinkSync(`/proc/${pid}/exe`).endsWith('/WebKitWebProcess'));
  if (!host || !web) throw new Error('no host or web process among ' + pids.join(', '));
  return { host, web };
}

const cpuMs = (pid) => (Number(stat(pid)[11]) + Number(stat(pid)[12])) * TICK_MS;

function peaks(pids) {
  const peak = (pid) => Number(/VmHWM:\s*(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
  return { host: peak(pids.host), web: peak(pids.web) };
}

// The allocator hands freed pages back to the system about ten seconds after they were freed, as
// later allocations (the page's polling, the bridge) give it the occasion.
const SETTLE_MS = 12000;

async function settledHost(pids) {
  await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
  return Number(/VmRSS:\s*(\d+) kB/.exec(fs.readFileSync(`/proc/${pids.host}/status`, 'utf8'))[1]) * 1024;
}

// From here the peak is the resident size now, so what follows is measured without the seed's.
function resetPeaks(pids) {
  try {
    for (const pid of [pids.host, pids.web]) fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
    return true;
  } catch {
    return false;
  }
}

const fixed = (value) => value.toFixed(1).padStart(8);
const megabytes = (bytes) => (bytes / 1e6).toFixed(1).padStart(6);

async function emptyCompany(display) {
  const dataHome = h.makeDataHome();
  const app = await start(display, dataHome);
  try {
    await app.inPage(SEED, 0, 0);
    const pids = programPids(dataHome);
    return { ...peaks(pids), settled: await settledHost(pids) };
  } finally {
    await app.stop();
  }
}

async function measure(display, size) {
  const dataHome = h.makeDataHome();
  const app = await start(display, dataHome);
  try {
    const began = Date.now();
    const seeded = await app.inPage(SEED, size, size * 2);
    const seedMs = Date.now() - began;
    const pids = programPids(dataHome);
    const seedPeaks = peaks(pids);
    const reset = resetPeaks(pids);
    const operations = {};
    for (const [kind] of OPERATIONS) {
      const cpu = cpuMs(pids.host);
      const result = await app.inPage(OPERATION, kind, RUNS);
      operations[kind] = { ...result, hostCpuMs: (cpuMs(pids.host) - cpu) / (RUNS + 1) };
    }
    const saving = peaks(pids);
    return { size, ...seeded, seedMs, seedPeaks, reset, peaks: saving, settled: await settledHost(pids), operations, write: fileWrite(dataHome) };
  } finally {
    await app.stop();
  }
}

function report(result, empty) {
  const { write } = result;
  console.log(`${result.size} documents, ${result.payments} payments, ${(write.bytes / 1e6).toFixed(1)} MB file (seeded in ${(result.seedMs / 1000).toFixed(1)} s)`);
  console.log(`  file write with the crash-safe protocol ${fixed(write.protocolWriteMs)} ms`);
  for (const [kind, name] of OPERATIONS) {
    const operation = result.operations[kind];
    const carried = operation.whole ? `, ${operation.whole} of ${RUNS} sent whole` : '';
    console.log(`  ${name.padEnd(12)} ${fixed(operation.ms)} ms = ${(operation.ms / write.protocolWriteMs).toFixed(2).padStart(6)}x the file write;`
      + ` crossing ${fixed(operation.crossingMs)} ms, host CPU ${fixed(operation.hostCpuMs)} ms${carried}`);
  }
  const above = (peak, key) => `${megabytes(peak[key] - empty[key])} MB (${((peak[key] - empty[key]) / write.bytes).toFixed(1)}x the file)`;
  const span = result.reset ? 'while saving' : 'since the start (peaks could not be reset)';
  console.log(`  peak resident above the empty company ${span}: host ${above(result.peaks, 'host')}, web process ${above(result.peaks, 'web')}`);
  console.log(`  the same at the seed: host ${above(result.seedPeaks, 'host')}, web process ${above(result.seedPeaks, 'web')}`);
  console.log(`  host resident between saves above the empty company: ${above(result, 'settled')}`);
}

async function main() {
  const x = await h.startDisplay();
  const results = [];
  try {
    const empty = await emptyCompany(x.display);
    console.log(`empty company: peak resident host ${megabytes(empty.host)} MB, web process ${megabytes(empty.web)} MB; host between saves ${megabytes(empty.settled)} MB`);
    for (const size of SIZES) {
      const result = await measure(x.display, size);
      results.push(result);
      report(result, empty);
    }
  } finally {
    await x.stop();
  }
  const [small, large] = [results[0], results[results.length - 1]];
  const over = (result, kind) => result.operations[kind].ms - result.write.protocolWriteMs;
  console.log(`at ${large.size} documents, operation / file write (aim 4x): `
    + OPERATIONS.map(([kind, name]) => `${name} ${(large.operations[kind].ms / large.write.protocolWriteMs).toFixed(2)}x`).join(', '));
  console.log(`growth of operation - file write, ${small.size} -> ${large.size} documents (aim at most 3x): `
    + OPERATIONS.map(([kind, name]) => `${name} ${(over(large, kind) / over(small, kind)).toFixed(2)}x`
      + ` (${over(small, kind).toFixed(1)} -> ${over(large, kind).toFixed(1)} ms)`).join(', '));
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
