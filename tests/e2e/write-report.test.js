'use strict';
// The benchmarks' report of each save's write: the test program, asked for it,
// appends one line per save with the page as shipped; the shipped program,
// given the same variable, writes nothing.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./support/harness');

let x;
test.before(async () => { x = await h.startDisplay(); });
test.after(async () => { await x?.stop(); });

const VARIABLE = 'ONDRIX_BENCH_WRITE_STEPS';

// A whole save, then a save of changes, each as the page makes it.
const SAVES = [
  `await commerceTransaction(() => {
    clients.push({ uuid: 'c-1', name: 'Atlas', role: 'Client' });
    state.lastBackupAt = new Date().toISOString();
  });`,
  `await commerceTransaction(() => {
    setRecordMembers('clients', clients[0], { email: 'compta@atlas.tn' });
  });`,
];

const CASES = [
  { name: 'the test program reports each save', binary: h.testProgram, reported: true },
  { name: 'the shipped program reports none', binary: h.program, reported: false },
];

for (const { name, binary, reported } of CASES) {
  test(`${name} when the benchmarks' variable names a file`, async () => {
    const dataHome = h.makeDataHome();
    const report = path.join(dataHome, 'writes.jsonl');
    const snapshot = path.join(h.dataFolder(dataHome), 'company.snapshot.json');
    const app = await h.launch({ display: x.display, dataHome, binary, env: { [VARIABLE]: report } });
    try {
      await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
      // The page waits for each save's answer, and the host reports a write before it answers.
      const sizes = [];
      for (const save of SAVES) {
        await app.inPage(save);
        sizes.push(fs.statSync(snapshot).size);
      }
      assert.deepEqual(await app.inPage('return [state.storageRevision, globalThis.ONDRIX_CHECK_CHANGE_LOG === true];'), [2, false],
        'two saves, from the page as shipped');
      if (!reported) {
        assert.equal(fs.existsSync(report), false);
        return;
      }
      const lines = fs.readFileSync(report, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
      assert.deepEqual(lines.map((line) => line.bytes), sizes);
      for (const line of lines) {
        assert.deepEqual(Object.keys(line), ['bytes', 'textMs', 'writeMs']);
        assert.ok(line.bytes > 0 && line.textMs >= 0 && line.writeMs > 0, JSON.stringify(line));
      }
    } finally {
      await app.stop();
      fs.rmSync(dataHome, { recursive: true, force: true });
    }
  });
}
