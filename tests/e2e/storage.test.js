'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./support/harness');

const REVISION_CHANGED = 'La base a changé pendant l’enregistrement. Rechargez les données avant de réessayer.';

let x;
test.before(async () => { x = await h.startDisplay(); });
test.after(async () => { await x?.stop(); });

function storedFile(dataHome) {
  const file = path.join(h.dataFolder(dataHome), 'company.snapshot.json');
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
}

// Starts the program and waits until the page has booted on the stored company.
async function start(dataHome) {
  const app = await h.launch({ display: x.display, dataHome });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  app.inPage = (script, ...args) => app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => { ${script} })().then((value) => done({ value }), (e) => done({ error: errorMessage(e) }));`, ...args);
  return app;
}

function company(names, revision = 0) {
  return {
    schemaVersion: 10, storageRevision: revision, lang: 'fr', docs: [], products: [], stockMovements: [],
    clients: names.map((name) => ({ name })), company: { legalName: 'Atlas SARL' },
  };
}

test('save_snapshot needs its snapshot; a direct save and a change in the page both survive a restart', async () => {
  const dataHome = h.makeDataHome();
  const first = await start(dataHome);
  try {
    assert.deepEqual(await first.invoke('save_snapshot', {}),
      { error: 'command save_snapshot missing required key snapshot', errorType: 'string' });
    assert.equal(storedFile(dataHome), null);

    const saved = await first.invoke('save_snapshot', { snapshot: company(['Direct']) });
    assert.equal(saved.value.storageRevision, 1);
  } finally {
    await first.stop();
  }
  const second = await start(dataHome);
  try {
    assert.deepEqual(await second.inPage('return [state.storageRevision, clients.map((c) => c.name)];'), { value: [1, ['Direct']] });
    assert.deepEqual(await second.inPage('await commerceTransaction(() => { clients.push({ name: "Depuis la page" }); }); return state.storageRevision;'), { value: 2 });
  } finally {
    await second.stop();
  }
  assert.deepEqual(storedFile(dataHome).clients.map((c) => c.name), ['Direct', 'Depuis la page']);
  const third = await start(dataHome);
  try {
    assert.deepEqual(await third.inPage('return clients.map((c) => c.name);'), { value: ['Direct', 'Depuis la page'] });
    assert.match(await third.inPage('return clients[1].uuid;').then((r) => r.value), /^[0-9a-f-]{36}$/);
  } finally {
    await third.stop();
  }
});

test('a save refused because the store moved rolls back, reloads and keeps the stored data', async () => {
  const dataHome = h.makeDataHome();
  const app = await start(dataHome);
  try {
    assert.deepEqual(await app.inPage('await commerceTransaction(() => { clients.push({ name: "Premier" }); }); return state.storageRevision;'), { value: 1 });
    // Another writer moves the store behind the page's back.
    const behind = await app.invoke('save_snapshot', { snapshot: { ...storedFile(dataHome), clients: [{ name: 'Ailleurs' }] } });
    assert.equal(behind.value.storageRevision, 2);

    const refused = await app.inPage('await commerceTransaction(() => { clients.push({ name: "Refusé" }); });');
    assert.deepEqual(refused, { error: REVISION_CHANGED });
    assert.deepEqual(await app.inPage('return [state.storageRevision, clients.map((c) => c.name)];'), { value: [2, ['Ailleurs']] });
    assert.deepEqual(storedFile(dataHome).clients.map((c) => c.name), ['Ailleurs']);
  } finally {
    await app.stop();
  }
});

test('the language chosen in the page is still Arabic, right to left, after a restart', async () => {
  const dataHome = h.makeDataHome();
  const first = await start(dataHome);
  try {
    await first.driver.executeScript('document.querySelector(\'[data-action="toggle-lang"]\').click();');
    await h.until('the saved language', () => storedFile(dataHome)?.lang === 'ar');
  } finally {
    await first.stop();
  }
  const second = await start(dataHome);
  try {
    const root = await second.driver.executeScript('return [state.lang, document.documentElement.lang, document.documentElement.dir];');
    assert.deepEqual(root, ['ar', 'ar', 'rtl']);
  } finally {
    await second.stop();
  }
});

// An earlier version stored whatever depth its threads could copy and write;
// such a company still loads in the window and saves.
test('a company stored 5,000 levels deep loads in the window and saves again', async () => {
  const dataHome = h.makeDataHome();
  const folder = h.dataFolder(dataHome);
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, 'company.snapshot.json');
  const note = '['.repeat(4998) + ']'.repeat(4998);
  // 4,998 levels under the snapshot and its company: 5,000 in all.
  fs.writeFileSync(file, `{"clients":[],"company":{"currency":"TND","legalName":"Atlas SARL","note":${note}},`
    + '"docs":[],"lang":"fr","payments":[],"products":[],"schemaVersion":9,"stockMovements":[],"storageRevision":3}');
  const app = await start(dataHome);
  try {
    const depth = 'let d = 0; for (let v = state.company.note; Array.isArray(v); v = v[0]) d += 1; return d;';
    assert.equal(await app.driver.executeScript(depth), 4998);
    assert.equal(await app.driver.executeScript('return state.storageBlocked'), false);
    // The schema's write-back at start already took one revision.
    const held = await app.driver.executeScript('return state.storageRevision');
    assert.deepEqual(await app.inPage('await persistData({ strict: true }); return "saved";'), { value: 'saved' });
    const written = fs.readFileSync(file, 'utf8');
    assert.ok(written.includes(`"note":${note}`));
    assert.equal(JSON.parse(written).storageRevision, held + 1);
  } finally {
    await app.stop();
  }
});
