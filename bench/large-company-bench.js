'use strict';
// A large company in the real window (WebKitGTK under Xvfb; needs the build and
// `make -C build file_write_bench`), for 2,000 and 20,000 documents built by the record builder
// the editor uses (quotes, orders and invoices of one service line) with twice as many payments,
// saved once:
// - the document list's first screen (from a change of `state` to the rows on screen laid out);
//   for a contact list of as many contacts, its first screen and the time until every card is in the DOM;
// - the home screen and the activity report over all periods, drawn and laid out;
// - the whole-file write of the saved company with the crash-safe protocol (its text built from
//   the parsed company, tmp written and flushed, bak, rename, folder flushed), the floor of them.
// Each figure is the median of its runs; the ratios asked of a large company are printed last.
// Run: node bench/large-company-bench.js [sizes, e.g. 2000,20000]
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const h = require('../tests/e2e/support/harness');
const { start, SEED } = require('./support/editor-company');

const SIZES = (process.argv[2] || '2000,20000').split(',').map(Number);
const RUNS = Number(process.env.RUNS || 5);
const WRITE_BENCH = path.join(__dirname, '..', 'build', 'file_write_bench');

// From a change of state to the screen laid out; then, for a list, until its last row is in.
const SCREENS = `
  const [runs, count] = arguments;
  const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  async function time(change, rows, before = null) {
    const first = [];
    const whole = [];
    for (let i = 0; i <= runs; i += 1) {
      if (before) {
        before();
        renderShell();
      }
      await frame();
      const started = performance.now();
      change(i);
      renderShell();
      void document.body.offsetHeight;
      const drawn = performance.now() - started;
      while (fillingLists.length) await frame();
      void document.body.offsetHeight;
      if (rows && document.querySelectorAll(rows).length !== count) throw new Error('rows missing from ' + rows);
      if (i === 0) continue; // the warm-up
      first.push(drawn);
      whole.push(performance.now() - started);
    }
    return { firstMs: median(first), wholeMs: median(whole) };
  }
  const result = {};
  // The document list draws only the rows on and near the screen: its first screen is all of it.
  result.documents = await time((i) => { state.route = 'documents'; state.docFilter = i % 2 ? 'validated' : 'all'; });
  // From the settings screen: no earlier list of every row to take down first.
  result.documentsOpened = await time(() => { state.route = 'documents'; }, null, () => { state.route = 'settings'; });
  result.dashboard = await time((i) => { state.route = 'dashboard'; state.tasksOpen = i % 2 === 0; });
  result.report = await time((i) => { state.route = 'reports'; state.reportPeriod = 'all'; state.rankingSort = i % 2 ? 'revenue' : 'quantity'; });
  const kept = clients;
  clients = Array.from({ length: count }, (_, i) => ({ uuid: 'bench-c-' + i, name: 'Client ' + i, ref: 'CLI-' + i, role: 'Client',
    phone: '+216 22 ' + String(100000 + i), tax: '1234567/A/M/000' }));
  try {
    result.contacts = await time((i) => { state.route = 'clients'; state.partnerFilter = i % 2 ? 'client' : 'all'; }, '.contact-card');
  } finally {
    clients = kept;
    renderShell();
  }
  return result;`;

function fileWrite(dataHome) {
  const answer = execFileSync(WRITE_BENCH, [path.join(h.dataFolder(dataHome), 'company.snapshot.json'), String(RUNS)], { encoding: 'utf8' });
  return JSON.parse(answer);
}

const fixed = (value) => value.toFixed(1).padStart(9);

async function main() {
  const x = await h.startDisplay();
  const results = [];
  try {
    for (const size of SIZES) {
      const dataHome = h.makeDataHome();
      const app = await start(x.display, dataHome);
      try {
        const seeded = await app.inPage(SEED, size, size * 2);
        const screens = await app.inPage(SCREENS, RUNS, size);
        const write = fileWrite(dataHome);
        results.push({ size, ...seeded, ...screens, write });
        console.log(`${size} documents, ${seeded.payments} payments, ${(write.bytes / 1e6).toFixed(1)} MB file`);
        console.log(`  document list: first screen ${fixed(screens.documents.firstMs)} ms (filter changed);`
          + ` first screen ${fixed(screens.documentsOpened.firstMs)} ms (opened from the settings)`);
        console.log(`  contact list:  first screen ${fixed(screens.contacts.firstMs)} ms, every card ${fixed(screens.contacts.wholeMs)} ms (${size} contacts)`);
        console.log(`  dashboard ${fixed(screens.dashboard.firstMs)} ms, activity report ${fixed(screens.report.firstMs)} ms`);
        console.log(`  file write with the crash-safe protocol ${fixed(write.protocolWriteMs)} ms, of which the text ${fixed(write.dumpMs)} ms`
          + ` (one write and flush of the same bytes ${fixed(write.bareWriteMs)} ms)`);
      } finally {
        await app.stop();
      }
    }
  } finally {
    await x.stop();
  }
  const [small, large] = [results[0], results[results.length - 1]];
  const writeOf = (r) => r.write.protocolWriteMs;
  console.log(`first screen of the document list, ${large.size} / ${small.size} documents: ${(large.documents.firstMs / small.documents.firstMs).toFixed(2)}x`
    + ` after a filter change, ${(large.documentsOpened.firstMs / small.documentsOpened.firstMs).toFixed(2)}x opened (aim 2x)`);
  console.log(`first screen of the contact list, ${large.size} / ${small.size} contacts: ${(large.contacts.firstMs / small.contacts.firstMs).toFixed(2)}x`);
  console.log(`at ${large.size} documents: dashboard / file write ${(large.dashboard.firstMs / writeOf(large)).toFixed(2)}x, `
    + `activity report / file write ${(large.report.firstMs / writeOf(large)).toFixed(2)}x (aim 2x)`);
  console.log(`file write / its floor (one write and flush): ${(writeOf(large) / large.write.bareWriteMs).toFixed(2)}x`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
