'use strict';
// The contact import over 500, 5,000 and 50,000 rows: first the row loop
// alone in node with the page's own telephone and e-mail rules (ten times
// the rows should take about ten times as long), then, in the real program
// under a private X display, apart from one another: the import, the save of
// the imported company through the host, and the drawing of the contacts
// screen. The window part needs the build (bash scripts/build.sh).
// Run: node bench/contact-import-bench.js
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { loadContacts } = require('../tests/page/contacts-context.js');

const SIZES = (process.env.ROWS || '500,5000,50000').split(',').map(Number);
const DIST = path.join(__dirname, '..', 'dist');

// A semicolon file of `rows` contacts, a few of them repeating an earlier
// name or telephone, as a spreadsheet exports a customer list.
function contactFile(rows) {
  const lines = ['Raison sociale;Téléphone;E-mail;Rôle;Adresse;Catégorie'];
  for (let i = 0; i < rows; i += 1) {
    const phone = i % 3 === 0 ? `+216 ${20000000 + i}` : i % 3 === 1 ? `${50000000 + i}` : '';
    const name = i % 50 === 49 ? `société ${i - 1}` : `Société ${i}`;
    lines.push([name, phone, i % 2 ? `contact${i}@exemple.tn` : '', i % 4 ? 'Client' : 'Fournisseur', `Rue ${i}, Tunis`, 'Entreprise'].join(';'));
  }
  return new TextEncoder().encode(lines.join('\r\n') + '\r\n');
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function inNode() {
  const { context, OndrixContacts } = loadContacts();
  context.TextDecoder = TextDecoder;
  const file = path.join(DIST, 'partners-core.js');
  vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
  const partners = vm.runInContext('OndrixPartners', context);
  const options = { validate: (record) => OndrixContacts.assertRecord(record) };
  console.log('import in node (decoding, reading, rules, references):');
  let previous = null;
  for (const rows of SIZES) {
    const bytes = contactFile(rows);
    const runs = rows > 5000 ? 3 : 7;
    const times = [];
    let result = null;
    for (let run = 0; run < runs; run += 1) {
      const start = process.hrtime.bigint();
      result = partners.importContacts(bytes, [], options);
      times.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    const ms = median(times);
    const growth = previous === null ? '' : `, ${(ms / previous).toFixed(1)}x the time of ten times fewer rows`;
    console.log(`  ${rows} rows: ${ms.toFixed(1)} ms (${result.accepted.length} added, ${result.skipped} skipped${growth})`);
    previous = ms;
  }
}

async function inWindow() {
  const h = require('../tests/e2e/support/harness');
  const x = await h.startDisplay();
  console.log('in the program\'s window:');
  try {
    for (const rows of SIZES) {
      const app = await h.launch({ display: x.display, dataHome: h.makeDataHome(), binary: h.program });
      try {
        await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
        await h.dismissStartReminder(app.driver);
        await app.driver.manage().setTimeouts({ script: 20 * 60 * 1000 });
        const figures = await app.driver.executeAsyncScript(`
          const done = arguments[arguments.length - 1];
          (async () => {
            const bytes = new Uint8Array(arguments[0]);
            const rules = contactRules();
            const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
            let start = performance.now();
            const { accepted } = OndrixPartners.importContacts(bytes, clients, { validate: (record) => rules.assertRecord(record, state.lang) });
            const importMs = performance.now() - start;
            start = performance.now();
            const saved = await commerceTransaction(() => {
              for (const contact of accepted) clients.push(withSyncMetadata({ ...contact }));
              return true;
            });
            const saveMs = performance.now() - start;
            start = performance.now();
            navigate('clients');
            void document.body.offsetHeight;
            await frame();
            const drawMs = performance.now() - start;
            return { importMs, saveMs, drawMs, saved, added: accepted.length, cards: document.querySelectorAll('[data-action="client-detail"]').length };
          })().then(done, (error) => done({ error: String(error && error.message || error) }));`, [...contactFile(rows)]);
        if (figures.error) throw new Error(figures.error);
        console.log(`  ${rows} rows: import ${figures.importMs.toFixed(0)} ms, save of the ${figures.added} contacts ${figures.saveMs.toFixed(0)} ms`
          + ` (${figures.saved ? 'written' : 'refused'}), contacts screen ${figures.drawMs.toFixed(0)} ms (${figures.cards} cards)`);
      } finally {
        await app.stop();
      }
    }
  } finally {
    await x.stop();
  }
}

inNode();
inWindow().catch((error) => {
  console.error(error);
  process.exit(1);
});
