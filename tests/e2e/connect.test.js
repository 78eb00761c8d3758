'use strict';
// The account tab in the real window, through the test program, against the
// fake service's team: registration, members, an invitation and a role
// change, then the same account after a restart.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const h = require('./support/harness');
const { startTestService, testProgram } = require('./support/test-service');

const OUTPUT = path.resolve(__dirname, '..', '..', 'test-output');

let x;
let service;
test.before(async () => {
  x = await h.startDisplay();
  service = await startTestService();
  fs.mkdirSync(OUTPUT, { recursive: true });
});
test.after(async () => {
  service?.stop();
  await x?.stop();
});

async function start(dataHome) {
  const app = await h.launch({ display: x.display, dataHome, binary: testProgram, env: service.env });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  return app;
}

const click = (app, selector) => app.driver.findElement(By.css(selector)).click();
const text = (app, selector) => app.driver.executeScript(
  'const node = document.querySelector(arguments[0]); return node ? node.textContent.replace(/\\s+/g, " ").trim() : null;', selector);
const shown = (app, what, selector, expected) => h.until(what, async () => {
  const found = await text(app, selector);
  return found !== null && (expected === undefined || found.includes(expected));
}, 30000);

async function openAccountTab(app) {
  await click(app, '[data-route="settings"]');
  await click(app, '[data-action="settings-tab"][data-tab="connect"]');
  await shown(app, 'the account tab', '.connect-settings h2');
}

async function screenshot(app, name) {
  await app.driver.executeScript('document.querySelector("#toast-root").replaceChildren();');
  await app.driver.executeAsyncScript('requestAnimationFrame(() => requestAnimationFrame(arguments[arguments.length - 1]));');
  fs.writeFileSync(path.join(OUTPUT, name), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
}

function memberNames(app) {
  return app.driver.executeScript(
    'return [...document.querySelectorAll(".connect-member-name strong")].map((node) => node.textContent);');
}

test('the account tab registers with the team, invites, changes a role, and keeps the account after a restart', async () => {
  const dataHome = h.makeDataHome();
  let app = await start(dataHome);
  try {
    await openAccountTab(app);
    assert.equal(await text(app, '.connect-settings h2'), 'Ondrix Offline');

    await click(app, '[data-action="connect-refresh"]');
    await shown(app, 'the members', '.connect-member');
    assert.equal(await text(app, '.connect-settings h2'), 'Ondrix Connect');
    assert.match(await text(app, '.connect-settings'), /Votre rôle : Propriétaire/);
    assert.match(await text(app, '.connect-company'), /Société Témoin SARL\s*cmp-fake-0001/);
    assert.deepEqual(await memberNames(app), ['Amel Ben Salah']);

    // An invitation for a new accountant: the service's code is shown and the member listed.
    await app.driver.findElement(By.css('#connect-member-name')).sendKeys('Karim Trabelsi');
    await app.driver.findElement(By.css('#connect-member-role option[value="accountant"]')).click();
    await click(app, '[data-action="connect-invite"]');
    await shown(app, 'the invitation code', '.connect-code');
    assert.match(await text(app, '.connect-code'), /^[A-Z2-9]{12}$/);
    await h.until('the new member', async () => (await memberNames(app)).includes('Karim Trabelsi'));

    // Karim's role becomes "viewer" at the service.
    await app.driver.findElement(By.css('[data-member-role="m-2"] option[value="viewer"]')).click();
    await click(app, '[data-action="connect-member-save"][data-member="m-2"]');
    await h.until('the role at the service', async () => {
      const listed = await app.invoke('connect_action', { operation: 'members', data: {} });
      // A request that fails on a busy machine is asked again.
      return Boolean(listed.value) && listed.value.members.some((member) => member.member_id === 'm-2' && member.role === 'viewer');
    });
    await screenshot(app, 'e2e-connect-account-fr.png');

    await click(app, '[data-action="toggle-lang"]');
    await h.until('the Arabic page', () => app.driver.executeScript('return document.documentElement.dir === "rtl"'));
    await shown(app, 'the account tab in the Arabic page', '.connect-settings h2', 'Ondrix Connect');
    await screenshot(app, 'e2e-connect-account-ar.png');
  } finally {
    await app.stop();
  }

  // A new run: the cached status and the registered company come back from the disk.
  app = await start(dataHome);
  try {
    const cached = await app.invoke('connect_status', {});
    assert.equal(cached.value.companyId, 'cmp-fake-0001');
    assert.equal(cached.value.role, 'owner');
    await openAccountTab(app);
    await shown(app, 'the team account', '.connect-settings h2', 'Ondrix Connect');
    assert.deepEqual(await app.driver.executeScript('return state.account'), { companyId: 'cmp-fake-0001', registered: true });
    await click(app, '[data-action="connect-refresh"]');
    await h.until('the members after the restart', async () => (await memberNames(app)).includes('Karim Trabelsi'));
    const role = await app.driver.executeScript('return document.querySelector(\'[data-member-role="m-2"]\').value');
    assert.equal(role, 'viewer');
  } finally {
    await app.stop();
  }
});

test('the top bar follows a new role or working mode at the next refresh, on any screen, and is not redrawn for nothing', async () => {
  const app = await start(h.makeDataHome());
  const label = () => text(app, '.topbar .status-pill');
  // The shell's own trigger of a quiet refresh, as when the network returns.
  async function nextRefresh() {
    const checked = await app.driver.executeScript('return state.connect.grant.checkedAt');
    await app.driver.executeScript('window.dispatchEvent(new Event("online"))');
    await h.until('the refresh', () => app.driver.executeScript(
      'return !state.connect.busy && state.connect.grant.checkedAt !== arguments[0]', checked), 30000);
  }
  try {
    await openAccountTab(app);
    await click(app, '[data-action="connect-refresh"]');
    await shown(app, 'the team account', '.connect-settings h2', 'Ondrix Connect');
    await click(app, '.sidebar [data-route="dashboard"]');
    await shown(app, 'the dashboard', '.topbar .status-pill', 'Ondrix Connect');

    // The same standing: the shell stays as it was drawn.
    await app.driver.executeScript('document.querySelector(".topbar").dataset.drawn = "before"');
    await nextRefresh();
    assert.equal(await app.driver.executeScript('return document.querySelector(".topbar").dataset.drawn'), 'before');

    for (const [override, expected] of [[{ role: 'viewer', permissions: [] }, 'Consultation'],
      [{ memberActive: false }, 'Connect à actualiser'], [{}, 'Ondrix Connect']]) {
      await service.control('status', override);
      await nextRefresh();
      assert.equal(await label(), expected, JSON.stringify(override));
      assert.equal(await app.driver.executeScript('return state.route'), 'dashboard');
    }
  } finally {
    await service.control('status', {});
    await app.stop();
  }
});
