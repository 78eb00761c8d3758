'use strict';
// JSON nested past reason, from outside and from the disk, in the real
// program: a service answer of 100,000 nested arrays is refused with the
// service's text while the program goes on answering, and a company an
// earlier version stored 5,000 levels deep loads in the window and saves.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./support/harness');
const { startTestService, testProgram } = require('./support/test-service');

let x;
let service;
test.before(async () => {
  x = await h.startDisplay();
  service = await startTestService();
});
test.after(async () => {
  service?.stop();
  await x?.stop();
});

const INVALID = JSON.stringify({ code: 'service_unavailable', message: 'Réponse du service Ondrix invalide' });
const nested = (depth) => '['.repeat(depth) + ']'.repeat(depth);

async function start(dataHome) {
  const app = await h.launch({ display: x.display, dataHome, binary: testProgram, env: service.env });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  return app;
}

test('a service answer of 100,000 nested arrays is refused with its text and the program answers on', async () => {
  const app = await start(h.makeDataHome());
  try {
    const hostile = nested(100000);
    assert.equal(Buffer.byteLength(hostile), 200000);
    for (const [pathname, name, args] of [
      ['/v1/connect', 'connect_action', { operation: 'members', data: {} }],
      ['/v1/support', 'support_request', { operation: 'hours', data: {} }],
    ]) {
      // Until the service mends, the page's own requests meet the answer too.
      await service.control('raw-answer', { path: pathname, text: hostile });
      assert.deepEqual(await app.invoke(name, args), { error: INVALID, errorType: 'string' }, name);
      const device = await app.invoke('device_info', {});
      assert.equal(typeof device.value.id, 'string', `alive after ${name}`);
      await service.control('raw-answer', { path: pathname });
      assert.ok('value' in await app.invoke(name, args), `${name} again once the service mends`);
    }
  } finally {
    await app.stop();
  }
});

test('a company stored 5,000 levels deep loads in the window and saves again', async () => {
  const dataHome = h.makeDataHome();
  const folder = h.dataFolder(dataHome);
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, 'company.snapshot.json');
  // 4,998 levels under the snapshot and its company: 5,000 in all.
  fs.writeFileSync(file, `{"clients":[],"company":{"currency":"TND","legalName":"Atlas SARL","note":${nested(4998)}},`
    + '"docs":[],"lang":"fr","payments":[],"products":[],"schemaVersion":9,"stockMovements":[],"storageRevision":3}');
  const app = await start(dataHome);
  try {
    const depth = 'let d = 0; for (let v = state.company.note; Array.isArray(v); v = v[0]) d += 1; return d;';
    assert.equal(await app.driver.executeScript(depth), 4998);
    assert.equal(await app.driver.executeScript('return state.storageBlocked'), false);
    const saved = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      persistData({ strict: true }).then(() => done('saved'), (e) => done(errorMessage(e)));`);
    assert.equal(saved, 'saved');
    const written = fs.readFileSync(file, 'utf8');
    assert.ok(written.includes(`"note":${nested(4998)}`));
    assert.equal(JSON.parse(written).storageRevision, 4);
  } finally {
    await app.stop();
  }
});
