'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./support/harness');

let x;
test.before(async () => { x = await h.startDisplay(); });
test.after(async () => { await x?.stop(); });

const OUTPUT = path.join(__dirname, '..', '..', 'test-output');

test('the update panel answers from the real host: no release reachable, no consent, no download yet', async () => {
  const dataHome = h.makeDataHome();
  const app = await h.launch({ display: x.display, dataHome });
  try {
    await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
    assert.deepEqual(await app.invoke('install_update', { version: '0.13.0', consent: false }), { error: 'update_consent', errorType: 'string' });
    assert.deepEqual(await app.invoke('install_update', { version: '0.13.0', consent: true }), { error: 'update_download_first', errorType: 'string' });
    assert.deepEqual(await app.invoke('download_update', {}), { error: 'command download_update missing required key version', errorType: 'string' });
    assert.ok(fs.existsSync(path.join(h.dataFolder(dataHome), 'ondrix-updates')), 'the update folder is made on use');

    await app.driver.executeScript('OndrixUpdates.open();');
    await h.until('the network message', () => app.driver.executeScript(
      'const status = document.querySelector(".updates-status"); return Boolean(status && status.textContent.includes("Connexion indisponible"));'), 60000);
    fs.mkdirSync(OUTPUT, { recursive: true });
    fs.writeFileSync(path.join(OUTPUT, 'e2e-updates-panel-fr.png'), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
    assert.equal(await app.driver.executeScript('return document.querySelector("#ondrix-updates-banner").hidden;'), true);
  } finally {
    await app.stop();
  }
});
