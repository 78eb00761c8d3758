'use strict';
// The page's test build in the real window: a record written in place that
// the change log does not name is found at the save, and the test that made
// it fails when it stops the program.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./support/harness');

let x;
test.before(async () => { x = await h.startDisplay(); });
test.after(async () => { await x?.stop(); });

test('a contact written in place without naming it is reported, and stopping the program then fails', async () => {
  const app = await h.launch({ display: x.display, dataHome: h.makeDataHome() });
  let stopped = false;
  try {
    await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
    const uuid = await app.inPage(`await commerceTransaction(() => { clients.push({ name: 'Sami', role: 'Client' }); });
      await persistData();
      return clients[0].uuid;`);
    assert.deepEqual(await app.inPage('return globalThis.ondrixChangeLogFaults || [];'), []);
    await app.inPage('await commerceTransaction(() => { clients[0].address = "Zone industrielle, Gabès"; });');
    assert.deepEqual(await app.inPage('return globalThis.ondrixChangeLogFaults;'), [`Records changed outside the change log: clients ${uuid}`]);
    stopped = true;
    await assert.rejects(app.stop(), new Error(`the change log missed records: Records changed outside the change log: clients ${uuid}`));
  } finally {
    if (!stopped) await app.stop();
  }
});
