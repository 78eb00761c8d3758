'use strict';
// A large company in the real window (WebKitGTK under Xvfb; needs the build and
// `make -C build file_write_bench`), for 2,000 and 20,000 documents built by the record builder
// the editor uses (quotes, orders and invoices of one service line) with twice as many payments,
// saved once:
// - the document list's first screen (from a change of `state` to the rows on screen laid out);
//   the first screens of the contact, product and stock lists of as many contacts and stock products;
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
      if (rows && !document.querySelector(rows)) throw new Error('no rows in ' + rows);
      if (i === 0) continue; // the warm-up
      first.push(drawn);
    }
    return { firstMs: median(first) };
  }
  const result = {};
  // The document list draws only the rows on and near the screen: its first screen is all of it.
  result.documents = await time((i) => { state.route = 'documents'; state.docFilter = i % 2 ? 'validated' : 'all'; });
  // From the settings screen: no earlier list of every row to take down first.
  result.documentsOpened = await time(() => { state.route = 'documents'; }, null, () => { state.route = 'settings'; });
  result.dashboard = await time((i) => { state.route = 'dashboard'; state.tasksOpen = i % 2 === 0; });
  result.report = await time((i) => { state.route = 'reports'; state.reportPeriod = 'all'; state.rankingSort = i % 2 ? 'revenue' : 'quantity'; });
  const kept = [clients, products];
  clients = Array.from({ length: count }, (_, i) => ({ uuid: 'bench-c-' + i, name: 'Client ' + i, ref: 'CLI-' + i, role: 'Client',
    phone: '+216 22 ' + String(100000 + i), tax: '1234567/A/M/000' }));
  products = Array.from({ length: count }, (_, i) => ({ uuid: 'bench-p-' + i, ref: 'ART-' + i, name: 'Article ' + i, ar: 'سلعة ' + i,
    kind: 'Produit', unit: 'Pièce', vat: 19, price: i, trackStock: true }));
  try {
    result.contacts = await time((i) => { state.route = 'clients'; state.partnerFilter = i % 2 ? 'client' : 'all'; }, '.contact-card');
    result.products = await time((i) => { state.route = 'products'; state.catalogFilter = i % 2 ? 'Produit' : 'all'; }, '.catalog-table tbody tr');
    result.stock = await time((i) => { state.route = 'stock'; state.stockFilter = i % 2 ? 'active' : 'all'; }, '.stock-table tbody tr');
  } finally {
    [clients, products] = kept;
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
        console.log(`  first screen of the contact list ${fixed(screens.contacts.firstMs)} ms, of the product list ${fixed(screens.products.firstMs)} ms,`
          + ` of the stock list ${fixed(screens.stock.firstMs)} ms (${size} contacts and stock products)`);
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
  for (const list of ['contacts', 'products', 'stock']) {
    console.log(`first screen of the ${list} list, ${large.size} / ${small.size} rows: ${(large[list].firstMs / small[list].firstMs).toFixed(2)}x`);
  }
  console.log(`at ${large.size} documents: dashboard / file write ${(large.dashboard.firstMs / writeOf(large)).toFixed(2)}x, `
    + `activity report / file write ${(large.report.firstMs / writeOf(large)).toFixed(2)}x (aim 2x)`);
  console.log(`file write / its floor (one write and flush): ${(writeOf(large) / large.write.bareWriteMs).toFixed(2)}x`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
