'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./support/harness');

let x;
test.before(async () => { x = await h.startDisplay(); });
test.after(async () => { await x.stop(); });

test('the page cannot leave the app origin nor open windows', async () => {
  const app = await h.launch({ display: x.display, dataHome: h.makeDataHome() });
  try {
    const opened = await app.driver.executeScript('return window.open("https://example.invalid/") === null');
    await app.driver.executeScript('location.href = "https://example.invalid/";');
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(opened, true);
    assert.match(await app.driver.executeScript('return location.href'), /^ondrix:\/\/localhost\//);
    assert.deepEqual((await app.driver.getAllWindowHandles()).length, 1);
  } finally {
    await app.stop();
  }
});

test('local storage survives a restart of the program', async () => {
  const dataHome = h.makeDataHome();
  const first = await h.launch({ display: x.display, dataHome });
  await first.driver.executeScript('localStorage.setItem("ondrix-probe", "gardé");');
  await first.stop();
  const second = await h.launch({ display: x.display, dataHome });
  try {
    assert.equal(await second.driver.executeScript('return localStorage.getItem("ondrix-probe")'), 'gardé');
  } finally {
    await second.stop();
  }
});
