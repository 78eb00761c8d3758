'use strict';
// The local data folder as the real program leaves it at start: made for the
// user alone before the web view can make it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./support/harness');

let x;
test.before(async () => { x = await h.startDisplay(); });
test.after(async () => { await x?.stop(); });

const modeOf = (file) => fs.statSync(file).mode & 0o777;

async function start(dataHome, options = {}) {
  const app = await h.launch({ display: x.display, dataHome, binary: h.program, ...options });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  return app;
}

// The umask the program runs with, as the kernel tells it.
function programUmask(dataHome) {
  for (const pid of h.processesOf(dataHome)) {
    if (fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== 'ondrix') continue;
    return Number.parseInt(/^Umask:\s*(\d+)$/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1], 8);
  }
  throw new Error('no program running');
}

test('a first start makes the data folder and the web view\u2019s folder for the user alone, without the program\u2019s umask', async () => {
  const dataHome = h.makeDataHome();
  const app = await start(dataHome);
  try {
    assert.equal(modeOf(h.dataFolder(dataHome)).toString(8), '700');
    assert.equal(modeOf(path.join(h.dataFolder(dataHome), 'webview')).toString(8), '700');
    assert.equal(programUmask(dataHome), process.umask());
  } finally {
    await app.stop();
    fs.rmSync(dataHome, { recursive: true, force: true });
  }
});

test('folders an earlier start left open to every user are narrowed at start, and their files keep their modes', async () => {
  const dataHome = h.makeDataHome();
  const folder = h.dataFolder(dataHome);
  const storage = path.join(folder, 'webview', 'localstorage');
  fs.mkdirSync(storage, { recursive: true, mode: 0o755 });
  for (const open of [folder, path.join(folder, 'webview')]) fs.chmodSync(open, 0o755);
  fs.writeFileSync(path.join(storage, 'note'), 'x', { mode: 0o644 });
  const app = await start(dataHome);
  try {
    assert.equal(modeOf(folder).toString(8), '700');
    assert.equal(modeOf(path.join(folder, 'webview')).toString(8), '700');
    assert.equal(modeOf(path.join(storage, 'note')).toString(8), '644');
  } finally {
    await app.stop();
    fs.rmSync(dataHome, { recursive: true, force: true });
  }
});
