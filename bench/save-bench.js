'use strict';
// What a save costs the user in the real window (WebKitGTK under Xvfb; needs the build and
// `cmake --build build --target file_write_bench`), for companies of 2,000 and 20,000 documents built
// by the record builder the editor uses, with twice as many payments. Three saves, each through its
// button and timed from the click to the first frame painted with its result, redraws included:
// - a validation: "Confirmer la validation" in the editor, until the list it returns to shows the
//   new document;
// - a contact edit: the contact form's save, opened from the contact's drawer, until the contacts'
//   list it returns to shows the new telephone;
// - a payment: the payment form's record button, opened from an invoice's drawer, until the drawer
//   lists the payment;
// each checked to have raised the stored revision by one. The program is started afresh on the
// saved company, and the first save after that start (a validation) is reported on its own.
// The floor of a save is the host's own crash-safe write of that same save, as the test program
// reports it for the benchmarks (ONDRIX_BENCH_WRITE_STEPS); the time above it is what the page and
// the rest of the host add. Also, of each save, the wall time of its crossing (saveToStore: the
// changes worked out, copied for the bridge, guarded and written by the host, answered) and the
// host's CPU time, to tell page from host; the whole-file write of the saved company by
// file_write_bench, for reference only; the peak resident memory of the host and of its web process
// while saving, above an empty company; and the host's resident memory between saves, once what the
// saves freed went back to the system.
// Each time is the median of RUNS runs after one warm-up; the aims' ratios are printed last.
// Run: node bench/save-bench.js [sizes, e.g. 2000,20000]
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const h = require('../tests/e2e/support/harness');
const { start, shellWaitMs, SEED } = require('./support/editor-company');

const SIZES = (process.argv[2] || '2000,20000').split(',').map(Number);
const RUNS = Number(process.env.RUNS || 5);
const WRITE_BENCH = path.join(__dirname, '..', 'build', 'file_write_bench');
const OPERATIONS = [['validation', 'validation'], ['contact', 'contact edit'], ['payment', 'payment']];
const TICK_MS = 1000 / Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

// The page's side of a timed save, set up after each start. prepare(kind, run) brings the screen to
// the moment before the click (the form open and filled, nothing moving); click() clicks and answers
// when the frame with the result has been painted: a check at every animation frame finds the result
// in the DOM and the revision raised, and the task after that frame's callbacks runs once it is drawn.
// saveToStore is a page global, so wrapping it times every save that crosses to the host whichever
// command carries it.
const PAGE = `
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  // Until nothing slides or fades in (a spinner turns for ever), so that each click lands on a page at rest.
  const moving = (animation) => animation.playState === 'running' && animation.effect.getComputedTiming().iterations !== Infinity;
  async function still() {
    do await frame(); while (document.getAnimations().some(moving));
    await frame();
  }
  function click(selector) {
    const button = document.querySelector(selector);
    if (!button) throw new Error('no ' + selector + ' on the screen');
    button.click();
  }
  const fill = (id, value) => { document.getElementById(id).value = value; };
  const overlayOpen = () => Boolean(document.querySelector('#overlay-root .overlay-backdrop'));
  const screens = {
    async validation() {
      beginDocument('invoice');
      Object.assign(state.draft, { client: 'Café du Port', clientId: 'c-1', date: '2026-03-01', dueDate: '2026-03-31' });
      state.lines = [{ product: 'Pose', productId: 'p-s', kind: 'Service', lineKind: 'catalog', qty: 1, price: 30, vat: 19, lineId: newSyncEntityId() }];
      renderShell();
      await still();
      click('[data-action="validate-document"]');
      await still();
      const row = '.content [data-action="view-document"][data-doc="' + CSS.escape(document.querySelector('.validation-number strong').textContent) + '"]';
      return { button: '[data-action="confirm-validate-document"]', shown: () => state.route === 'documents' && !overlayOpen() && Boolean(document.querySelector(row)) };
    },
    async contact(run) {
      click('.sidebar [data-route="clients"]');
      openDrawer({ type: 'client', name: 'c-1' });
      await still();
      click('.drawer [data-action="edit-client"]');
      await still();
      const phone = '+216 71 ' + String(100 + (run % 900)).padStart(3, '0') + ' ' + String(100 + Math.floor(run / 900)).padStart(3, '0');
      fill('client-phone', phone);
      const card = '#partner-list [data-client="c-1"]';
      return { button: '[data-action="confirm-add-client"]', shown: () => !overlayOpen() && (document.querySelector(card)?.textContent || '').includes(phone) };
    },
    async payment(run) {
      click('.sidebar [data-route="documents"]');
      const invoices = docs.filter((doc) => doc.type === 'invoice');
      openDrawer({ type: 'document', id: invoices[(run * 7) % invoices.length].id });
      await still();
      click('.drawer [data-action="add-advance"]');
      await still();
      const row = '.drawer [data-payment-row="' + CSS.escape(state.overlay.operationId) + '"]';
      fill('advance-amount', '1');
      fill('advance-reference', 'Caisse ' + run);
      return { button: '[data-action="save-advance"]', shown: () => !overlayOpen() && Boolean(document.querySelector(row)) };
    },
  };
  let prepared = null;
  globalThis.saveBench = {
    async prepare(kind, run) {
      prepared = { kind, ...(await screens[kind](run)) };
      document.querySelector('#toast-root').replaceChildren();
    },
    async click() {
      const { kind, button, shown } = prepared;
      const revision = state.storageRevision;
      const original = saveToStore;
      const crossings = [];
      saveToStore = async (next) => {
        const started = performance.now();
        const written = await original(next);
        crossings.push({ ms: performance.now() - started, changes: Boolean(written.sent) });
        return written;
      };
      try {
        const painted = new Promise((resolve, reject) => {
          const look = () => {
            const refused = document.querySelector('#toast-root .toast-error');
            if (refused) reject(new Error(kind + ' not saved: ' + refused.textContent));
            else if (state.storageRevision === revision + 1 && shown()) setTimeout(() => resolve(performance.now()), 0);
            else requestAnimationFrame(look);
          };
          requestAnimationFrame(look);
        });
        const started = performance.now();
        click(button);
        const ms = (await painted) - started;
        return { ms, crossingMs: crossings.reduce((sum, crossing) => sum + crossing.ms, 0), whole: crossings.filter((crossing) => !crossing.changes).length };
      } finally {
        saveToStore = original;
      }
    },
  };`;

function fileWrite(dataHome) {
  const answer = execFileSync(WRITE_BENCH, [path.join(h.dataFolder(dataHome), 'company.snapshot.json'), String(RUNS)], { encoding: 'utf8' });
  return JSON.parse(answer);
}

// The lines the test program appended, one per save written.
function writesReported(file) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

// The fields of /proc/<pid>/stat after the command name, which may hold spaces.
function stat(pid) {
  const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return text.slice(text.lastIndexOf(')') + 2).split(' ');
}

function programPids(dataHome) {
  const pids = h.processesOf(dataHome);
  const host = pids.find((pid) => fs.readlinkSync(`/proc/${pid}/exe`) === h.testProgram);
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

// From here the peak is the resident size now, so what follows is measured without the start's.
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
const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The benchmarks' test program: the shipped program, its page as shipped, reporting each save's write.
async function startProgram(display, dataHome, documents) {
  const app = await start(display, dataHome, {
    documents, binary: h.testProgram, env: { ONDRIX_BENCH_WRITE_STEPS: path.join(dataHome, 'writes.jsonl') },
  });
  await app.inPage(PAGE);
  return app;
}

// One save through its button, with the host's write of it and the host's CPU time while it ran.
async function timedSave(app, pids, dataHome, kind, run) {
  await app.inPage('await saveBench.prepare(...arguments);', kind, run);
  const report = path.join(dataHome, 'writes.jsonl');
  const reported = writesReported(report).length;
  const cpu = cpuMs(pids.host);
  const page = await app.inPage('return saveBench.click();');
  const hostCpuMs = cpuMs(pids.host) - cpu;
  const writes = writesReported(report).slice(reported);
  if (writes.length !== 1) throw new Error(`${kind}: the host reported ${writes.length} writes for one save`);
  return { ...page, hostCpuMs, writeMs: writes[0].writeMs, aboveMs: page.ms - writes[0].writeMs };
}

// The medians of RUNS saves of one kind, after one warm-up unless the save before stood for it.
async function timedSaves(app, pids, dataHome, kind, counter, warmed) {
  if (!warmed) await timedSave(app, pids, dataHome, kind, counter.next++);
  const runs = [];
  for (let i = 0; i < RUNS; i += 1) runs.push(await timedSave(app, pids, dataHome, kind, counter.next++));
  const of = (key) => median(runs.map((run) => run[key]));
  return {
    ms: of('ms'), writeMs: of('writeMs'), aboveMs: of('aboveMs'), crossingMs: of('crossingMs'), hostCpuMs: of('hostCpuMs'),
    whole: runs.reduce((sum, run) => sum + run.whole, 0),
  };
}

async function emptyCompany(display) {
  const dataHome = h.makeDataHome();
  const app = await startProgram(display, dataHome, 0);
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
  const seeder = await startProgram(display, dataHome, 0);
  let seeded;
  let seedPeaks;
  const began = Date.now();
  try {
    seeded = await seeder.inPage(SEED, size, size * 2);
    seedPeaks = peaks(programPids(dataHome));
  } finally {
    await seeder.stop();
  }
  const seedMs = Date.now() - began;
  const app = await startProgram(display, dataHome, size);
  try {
    await h.until('the first paint', () => app.driver.executeScript('return performance.getEntriesByName("ondrix-first-paint").length > 0'), shellWaitMs(size));
    const pids = programPids(dataHome);
    const startPeaks = peaks(pids);
    const reset = resetPeaks(pids);
    const counter = { next: 0 };
    const first = await timedSave(app, pids, dataHome, OPERATIONS[0][0], counter.next++);
    const operations = {};
    for (const [kind] of OPERATIONS) operations[kind] = await timedSaves(app, pids, dataHome, kind, counter, kind === OPERATIONS[0][0]);
    const saving = peaks(pids);
    return {
      size, ...seeded, seedMs, seedPeaks, startPeaks, reset, peaks: saving, settled: await settledHost(pids), first, operations, write: fileWrite(dataHome),
    };
  } finally {
    await app.stop();
  }
}

const times = (save) => `${fixed(save.ms)} ms = ${(save.ms / save.writeMs).toFixed(2).padStart(6)}x its write (${fixed(save.writeMs)} ms),`
  + ` ${fixed(save.aboveMs)} ms above it; crossing ${fixed(save.crossingMs)} ms, host CPU ${fixed(save.hostCpuMs)} ms`;

function report(result, empty) {
  const { write } = result;
  console.log(`${result.size} documents, ${result.payments} payments, ${(write.bytes / 1e6).toFixed(1)} MB file (seeded in ${(result.seedMs / 1000).toFixed(1)} s)`);
  console.log(`  the first save after a start (a ${OPERATIONS[0][1]}) ${times(result.first)}`);
  for (const [kind, name] of OPERATIONS) {
    const operation = result.operations[kind];
    const carried = operation.whole ? `, ${operation.whole} of ${RUNS} sent whole` : '';
    console.log(`  ${name.padEnd(12)} ${times(operation)}${carried}`);
  }
  console.log(`  for reference, file_write_bench's whole-file write of the company with the crash-safe protocol ${fixed(write.protocolWriteMs)} ms`);
  const above = (peak, key) => `${megabytes(peak[key] - empty[key])} MB (${((peak[key] - empty[key]) / write.bytes).toFixed(1)}x the file)`;
  const span = result.reset ? 'while saving' : 'since the start (peaks could not be reset)';
  console.log(`  peak resident above the empty company ${span}: host ${above(result.peaks, 'host')}, web process ${above(result.peaks, 'web')}`);
  console.log(`  the same at the seed: host ${above(result.seedPeaks, 'host')}, web process ${above(result.seedPeaks, 'web')};`
    + ` at the start: host ${above(result.startPeaks, 'host')}, web process ${above(result.startPeaks, 'web')}`);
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
  console.log(`at ${large.size} documents, save / its write (aim 2x): `
    + OPERATIONS.map(([kind, name]) => `${name} ${(large.operations[kind].ms / large.operations[kind].writeMs).toFixed(2)}x`).join(', '));
  console.log(`at ${large.size} documents, the first save after a start / its write (aim 3x): ${(large.first.ms / large.first.writeMs).toFixed(2)}x`);
  console.log(`growth of the time above the write, ${small.size} -> ${large.size} documents (aim at most 1.5x): `
    + OPERATIONS.map(([kind, name]) => `${name} ${(large.operations[kind].aboveMs / small.operations[kind].aboveMs).toFixed(2)}x`
      + ` (${small.operations[kind].aboveMs.toFixed(1)} -> ${large.operations[kind].aboveMs.toFixed(1)} ms)`).join(', '));
}

module.exports = { PAGE, startProgram, programPids, timedSave };

if (require.main === module) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
