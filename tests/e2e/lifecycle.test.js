'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./support/harness');

let x;
test.before(async () => { x = await h.startDisplay(); });
test.after(async () => { await x?.stop(); });

// The program's pid among the processes of one data folder, by its command.
function processNamed(dataHome, name) {
  return h.processesOf(dataHome).find((pid) => {
    try {
      return fs.readFileSync('/proc/' + pid + '/comm', 'utf8').trim() === name;
    } catch {
      return false;
    }
  });
}

// A program started by WebKitWebDriver is not our child: a wrapper keeps its
// exit code and error stream in the data folder's parent.
function recordingWrapper(dataHome) {
  const wrapper = path.join(dataHome, 'run-ondrix.sh');
  fs.writeFileSync(wrapper, `#!/bin/sh\n"${h.testProgram}" "$@" 2>"${dataHome}/stderr"\necho $? >"${dataHome}/exit-code"\n`, { mode: 0o755 });
  return wrapper;
}

test('closing the window while a save waits for the store ends the program with exit code 0', async () => {
  const dataHome = h.makeDataHome();
  const app = await h.launch({ display: x.display, dataHome, binary: recordingWrapper(dataHome) });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  // Another holder of the store's file lock keeps the save waiting on the blocking pool.
  const lockFile = path.join(h.dataFolder(dataHome), 'company.snapshot.lock');
  const holder = spawn('flock', ['-x', lockFile, '-c', 'echo held; exec sleep 60'], { stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    await new Promise((resolve) => holder.stdout.once('data', resolve));
    // Saves large enough to still be writing, and calls still queued, while the window goes.
    await app.driver.executeScript(`
      const docs = Array.from({ length: 20000 }, (_, i) => ({ id: 'doc-' + i, lines: [{ product: 'Rouleau de câble', qty: i, price: 41.5 }] }));
      for (let i = 0; i < 4; i += 1) window.__ONDRIX__.invoke('save_snapshot', { snapshot: { schemaVersion: 9, docs, clients: [], products: [], company: {} } });
      for (let i = 0; i < 20; i += 1) window.__ONDRIX__.invoke(i % 2 ? 'load_snapshot' : 'device_info', {});`);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    holder.kill();
    await h.closeWindow(x.display);
    const exitFile = path.join(dataHome, 'exit-code');
    await h.until('the program to end', () => fs.existsSync(exitFile) && fs.readFileSync(exitFile, 'utf8').endsWith('\n'));
    assert.equal(fs.readFileSync(exitFile, 'utf8'), '0\n');
    assert.equal(fs.readFileSync(path.join(dataHome, 'stderr'), 'utf8'), '');
    // Whatever the first save managed to write is whole.
    const file = path.join(h.dataFolder(dataHome), 'company.snapshot.json');
    if (fs.existsSync(file)) assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).storageRevision, 1);
  } finally {
    holder.kill();
    await app.stop().catch(() => {});
  }
});

test('a web process that ends before the first load fails start-up with exit code 101', async () => {
  const dataHome = h.makeDataHome();
  const program = h.spawnProgram({ display: x.display, dataHome });
  // With the network process held still the page cannot finish loading, while
  // the web process starts up past its hand-shake with the program; then it dies.
  const network = await h.until('the network process', () => processNamed(dataHome, 'WebKitNetworkPr'), 10000);
  process.kill(Number(network), 'SIGSTOP');
  try {
    const webProcess = await h.until('the web process', () => processNamed(dataHome, 'WebKitWebProces'), 10000);
    await new Promise((resolve) => setTimeout(resolve, 2500));
    process.kill(Number(webProcess), 'SIGKILL');
  } finally {
    process.kill(Number(network), 'SIGCONT');
  }
  const { code, stderr } = await program.exited;
  assert.equal(code, 101, stderr);
  assert.match(stderr, /^Failed to setup app: the web process crashed before the page loaded\n$/);
  await h.ended(dataHome);
});

test('a window closed before the first load has finished ends the program with exit code 0', async () => {
  const dataHome = h.makeDataHome();
  const program = h.spawnProgram({ display: x.display, dataHome });
  const network = await h.until('the network process', () => processNamed(dataHome, 'WebKitNetworkPr'), 10000);
  process.kill(Number(network), 'SIGSTOP');
  try {
    await h.until('the window', () => h.windowInfo(x.display));
    await h.until('the web process', () => processNamed(dataHome, 'WebKitWebProces'), 10000);
    await h.closeWindow(x.display);
  } finally {
    process.kill(Number(network), 'SIGCONT');
  }
  const { code, stderr } = await program.exited;
  assert.equal(code, 0, stderr);
  assert.equal(stderr, '');
  await h.ended(dataHome);
});
