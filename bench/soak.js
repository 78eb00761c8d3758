'use strict';
// A long run of the real program under its own Xvfb: random work through the
// page (documents created, converted and validated, receipts, stock
// movements, contacts, company settings, language switches, backups through
// the save dialog), the program killed with SIGKILL at random moments and
// started again. What counts as done is what the store answered: a save is
// acknowledged when its answer's revision reached the page. After every
// restart the stored company holds every acknowledged change, every
// validated document as it was, every acknowledged backup file whole, and a
// save of the loaded company is accepted. It stops by itself and prints what
// it ran and found.
//
//   node bench/soak.js [--minutes 30] [--seed 1234] [--keep]
// Needs the build (build/ondrix), Xvfb, WebKitWebDriver, dbus-run-session and xdotool.

const fs = require('node:fs');
const path = require('node:path');
const h = require('../tests/e2e/support/harness');
const desktop = require('../tests/e2e/support/desktop');

function option(name, fallback) {
  const at = process.argv.indexOf('--' + name);
  return at > 0 && process.argv[at + 1] !== undefined ? process.argv[at + 1] : fallback;
}
const minutes = Number(option('minutes', '30'));
const seed = Number(option('seed', String(Date.now() % 1000000)));
const keep = process.argv.includes('--keep');

// A small seeded generator (mulberry32), so a run can be repeated.
let randomState = seed >>> 0;
function random() {
  randomState = (randomState + 0x6d2b79f5) >>> 0;
  let t = randomState;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const figures = { operations: 0, refused: 0, acknowledged: 0, kills: 0, restarts: 0, checks: 0, backups: 0, byKind: {} };
// Each fault once, however many later checks find it again.
const faults = [];
function fault(text) {
  if (faults.includes(text)) return;
  faults.push(text);
  console.log('FAULT ' + text);
}

// What the answers acknowledged so far: the last saved company, every
// validated document's content, every backup file written.
const promised = { revision: 0, snapshot: null, validated: new Map(), backups: [] };

// JSON text with the members of every object in key order, as the host
// stores them, so two equal companies have one text.
function canonical(value) {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (value && typeof value === 'object') {
    return `{${Object.keys(value).filter((key) => value[key] !== undefined).sort()
      .map((key) => `${JSON.stringify(key)}:${canonical(value[key])}`).join(',')}}`;
  }
  return JSON.stringify(value ?? null);
}

// The parts of a document that make it what it is; links to later documents
// and payment state may grow.
function fiscalContent(doc) {
  const { id, uuid, type, dateIso, client, clientId, lines, total, totals, currency, numbering_mode } = doc;
  return canonical({ id, uuid, type, dateIso, client, clientId, lines, total, totals, currency, numbering_mode });
}

const COMPARED = ['docs', 'clients', 'products', 'stockMovements', 'payments', 'company', 'numbering'];
const comparable = (snapshot) => canonical(COMPARED.map((key) => snapshot[key] ?? null));

// Where two companies differ, for the report: the first record and its fields.
function difference(found, wanted) {
  for (const key of COMPARED) {
    const a = found[key] ?? null, b = wanted[key] ?? null;
    if (canonical(a) === canonical(b)) continue;
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return `${key}: ${JSON.stringify(a).slice(0, 200)} / ${JSON.stringify(b).slice(0, 200)}`;
    const at = a.findIndex((item, i) => canonical(item) !== canonical(b[i]));
    const fields = Object.keys({ ...a[at], ...b[at] }).filter((field) => canonical(a[at][field]) !== canonical(b[at][field]));
    return `${key}[${at}] ${fields.map((field) => `${field}: ${JSON.stringify(a[at][field])} / ${JSON.stringify(b[at][field])}`).join(', ')}`;
  }
  return 'nothing';
}

async function inPage(app, script, ...args) {
  const answer = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => { ${script} })().then((value) => done({ value }), (e) => done({ error: String(e && e.message || e) }));`,
    ...args);
  if (answer.error) throw new Error(answer.error);
  return answer.value;
}

// The page's revision is set only from a save's answer; the company it then
// holds is the answer's.
async function takeAcknowledgement(app, before) {
  const now = await inPage(app, 'return { revision: state.storageRevision || 0, snapshot: snapshotData() };');
  if (now.revision <= before) return false;
  promised.revision = now.revision;
  promised.snapshot = now.snapshot;
  for (const doc of now.snapshot.docs || []) {
    if (doc.status !== 'draft') promised.validated.set(doc.uuid || doc.id, fiscalContent(doc));
  }
  figures.acknowledged += 1;
  return true;
}

let serial = 0;
const name = (prefix) => `${prefix} ${seed}-${++serial}`;

// Each operation runs through the page's own functions, as its screens do.
const operations = {
  async contact(app) {
    await inPage(app, `await saveContact({ name: arguments[0], ref: '', phone: '', email: '', address: 'Sfax', tax: '',
      role: 'Client', identifierType: 'MF', birthDate: '', lang: 'Français', photo: '' });`, name('Client'));
  },
  async product(app) {
    await inPage(app, `await saveProduct({ name: arguments[0], kind: 'Produit', trackStock: true, initialQuantity: '500', price: '12' });`,
      name('Article'));
  },
  async stock(app) {
    await inPage(app, `const product = products.find((item) => item.trackStock);
      if (!product) return;
      await saveStockMovement({ id: newSyncEntityId(), kind: 'entry', productId: product.uuid, quantity: String(arguments[0]), reason: 'Réception' });`,
    1 + Math.floor(random() * 20));
  },
  async draft(app) {
    await inPage(app, `const client = clients[0];
      const product = products[0];
      if (!client || !product) return;
      await saveAssistantDraft({ type: arguments[0], customer: client.name, reference: arguments[1],
        lines: [{ product: product.name, productId: product.uuid, qty: arguments[2], price: 12, vat: 19, lineId: newSyncEntityId() }] });`,
    pick(['quote', 'order', 'invoice', 'delivery']), name('Réf'), 1 + Math.floor(random() * 3));
  },
  async validate(app) {
    await inPage(app, `const draft = docs.find((doc) => doc.status === 'draft');
      if (!draft) return;
      editDraftDocument(draft.id);
      await validateDocument(false);`);
  },
  async convert(app) {
    await inPage(app, `const sources = docs.filter((doc) => doc.status !== 'draft' && ['quote', 'order', 'delivery'].includes(doc.type));
      const source = sources[Math.floor(arguments[0] * sources.length)];
      if (!source) return;
      beginDocument(source.type === 'delivery' ? 'invoice' : arguments[1], source.id);
      if (state.route !== 'editor') return;
      await validateDocument(false);`, random(), pick(['invoice', 'delivery']));
  },
  async receipt(app) {
    await inPage(app, `const invoice = docs.find((doc) => doc.type === 'invoice' && doc.status !== 'draft' && receiptBalanceOf(doc) > 0);
      if (!invoice) return;
      beginDocument('receipt', invoice.id);
      if (state.route !== 'editor') return;
      await validateDocument(false);`);
  },
  async settings(app) {
    await inPage(app, `state.company.address = arguments[0]; await persistData({ strict: true });`, name('Rue'));
  },
  async language(app) {
    await inPage(app, 'await toggleLanguage();');
  },
  async backup(app, run) {
    const target = path.join(run.chosen, `copie-${++serial}.ondrix`);
    await inPage(app, "document.querySelector('#toast-root').replaceChildren(); navigate('backup');");
    // The time of the last backup as this page loaded it: a restart may have brought back an older one.
    const before = await inPage(app, "return state.lastBackupAt || '';");
    await inPage(app, `document.querySelector('.page-actions [data-action="create-backup"]').click();`);
    await desktop.answerDialog(run.display, 'Enregistrer sous', [{ key: 'ctrl+a' }, { type: target }, { key: 'Return' }]);
    // The answer of the host's save is what the page waits for before it notes the backup time.
    await h.until('the backup answer', () => inPage(app, 'return Boolean(state.lastBackupAt) && state.lastBackupAt !== arguments[0];', before), 30000);
    if (!fs.existsSync(target)) fault(`the backup ${target} was answered but not written`);
    promised.backups.push(target);
    figures.backups += 1;
  },
};
const weights = { contact: 2, product: 1, stock: 2, draft: 3, validate: 3, convert: 2, receipt: 2, settings: 1, language: 1, backup: 1 };
const deck = Object.entries(weights).flatMap(([kind, weight]) => Array(weight).fill(kind));

// After a restart: the store and the page agree with every answer given.
async function checkAfterRestart(app) {
  figures.checks += 1;
  const stored = await app.invoke('load_snapshot', {});
  if (stored.error) {
    fault(`the store did not load after a kill: ${stored.error}`);
    return;
  }
  const loaded = stored.value;
  const revision = loaded ? loaded.storageRevision || 0 : 0;
  if (revision < promised.revision) fault(`revision ${revision} stored after revision ${promised.revision} was acknowledged`);
  if (loaded && revision === promised.revision && promised.snapshot && comparable(loaded) !== comparable(promised.snapshot)) {
    fault(`the stored company at revision ${revision} differs from the acknowledged one: ${difference(loaded, promised.snapshot)}`);
  }
  if (loaded && promised.snapshot && revision >= promised.revision) {
    for (const key of ['clients', 'products', 'stockMovements', 'payments']) {
      if ((loaded[key] || []).length < (promised.snapshot[key] || []).length) fault(`fewer ${key} than acknowledged`);
    }
  }
  const stillThere = new Map((loaded ? loaded.docs || [] : []).map((doc) => [doc.uuid || doc.id, doc]));
  for (const [key, content] of promised.validated) {
    const doc = stillThere.get(key);
    if (!doc) fault(`the validated document ${key} is gone`);
    else if (fiscalContent(doc) !== content) fault(`the validated document ${doc.id} changed`);
  }
  for (const file of promised.backups) {
    try {
      const backup = JSON.parse(fs.readFileSync(file, 'utf8'));
      if (!Array.isArray(backup.docs) || !backup.company) fault(`the backup ${file} is not a company`);
    } catch (error) {
      fault(`the acknowledged backup ${file} is unreadable: ${error.message}`);
    }
  }
  // The page's own save of what it loaded.
  const before = await inPage(app, 'return state.storageRevision || 0;');
  try {
    await inPage(app, 'await persistData({ strict: true });');
    if (!(await takeAcknowledgement(app, before))) fault('a save of the loaded company was not acknowledged');
  } catch (error) {
    fault(`a save of the loaded company was refused: ${error.message}`);
  }
}

async function shellReady(app) {
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'), 60000);
  await delay(800);
  await app.driver.executeScript("document.querySelector('#toast-root').replaceChildren();");
}

function programPid(dataHome) {
  for (const pid of h.processesOf(dataHome)) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) === h.program) return Number(pid);
    } catch {}
  }
  return null;
}

async function main() {
  const display = await h.startDisplay();
  const bus = await desktop.startSessionBus();
  const dataHome = h.makeDataHome();
  const run = { display: display.display, chosen: path.join(dataHome, 'chosen') };
  for (const sub of ['chosen', 'tmp', 'config']) fs.mkdirSync(path.join(dataHome, sub));
  const env = { DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_CONFIG_HOME: path.join(dataHome, 'config'), TMPDIR: path.join(dataHome, 'tmp') };
  let end = Date.now() + minutes * 60000;
  // Interrupted, it ends as if its time were up, so that its display, bus and program go too.
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => { end = Date.now(); });
  console.log(`soak: ${minutes} min, seed ${seed}, data in ${dataHome}`);
  try {
    let first = true;
    while (Date.now() < end) {
      let app;
      try {
        app = await h.launch({ display: display.display, dataHome, binary: h.program, env });
        await shellReady(app);
      } catch (error) {
        console.log('start failed, again: ' + error.message);
        await app?.stop().catch(() => {});
        await h.ended(dataHome).catch(() => {});
        continue;
      }
      if (!first) {
        figures.restarts += 1;
        await checkAfterRestart(app).catch((error) => fault(`the check after a restart failed: ${error.message}`));
      }
      first = false;
      // The kill falls at a random moment of the next seconds, whatever runs then.
      let killed = false;
      const killAfter = 3000 + random() * 25000;
      const timer = setTimeout(() => {
        const pid = programPid(dataHome);
        if (pid) {
          killed = true;
          process.kill(pid, 'SIGKILL');
        }
      }, killAfter);
      while (!killed && Date.now() < end) {
        const kind = pick(deck);
        let before = 0;
        try {
          before = await inPage(app, 'return state.storageRevision || 0;');
          await operations[kind](app, run);
          figures.operations += 1;
          figures.byKind[kind] = (figures.byKind[kind] || 0) + 1;
          await takeAcknowledgement(app, before);
        } catch (error) {
          if (killed) break;
          figures.refused += 1;
          figures.byKind[kind + ' refused'] = (figures.byKind[kind + ' refused'] || 0) + 1;
          if (process.env.SOAK_VERBOSE) console.log(`${kind} refused: ${error.message}`);
          await inPage(app, "state.overlay = null; state.route = 'dashboard'; renderShell();").catch(() => {});
        }
        await delay(random() * 400);
      }
      clearTimeout(timer);
      if (killed) figures.kills += 1;
      await app.stop().catch(() => {});
      await h.ended(dataHome).catch(() => {});
      console.log(`${new Date().toISOString()} ${JSON.stringify({ ...figures, byKind: undefined, faults: faults.length })}`);
    }
  } finally {
    await bus.stop().catch(() => {});
    await display.stop().catch(() => {});
    if (!keep && !faults.length) fs.rmSync(dataHome, { recursive: true, force: true });
  }
  console.log('soak finished');
  const last = promised.snapshot || {};
  const held = { revision: promised.revision, validatedDocuments: promised.validated.size, documents: (last.docs || []).length,
    contacts: (last.clients || []).length, products: (last.products || []).length,
    stockMovements: (last.stockMovements || []).length, payments: (last.payments || []).length };
  console.log(JSON.stringify({ minutes, seed, ...figures, acknowledgedAtTheEnd: held, faults: faults.length }, null, 1));
  for (const text of faults) console.log('  ' + text);
  process.exitCode = faults.length ? 1 : 0;
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 2;
});
