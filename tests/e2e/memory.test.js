'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { By } = require('selenium-webdriver');
const h = require('./support/harness');

let x;
test.before(async () => { x = await h.startDisplay(); });
test.after(async () => { await x?.stop(); });

const shellDrawn = (app) => h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));

const inPage = (app, script) => app.driver.executeAsyncScript(
  `const done = arguments[arguments.length - 1];
   (async () => { ${script} })().then((value) => done({ value }), (e) => done({ error: String(e && e.message || e) }));`);

test('the desktop window never registers the service worker', async () => {
  const app = await h.launch({ display: x.display, dataHome: h.makeDataHome() });
  try {
    await shellDrawn(app);
    // Boot ends with the worker's step; a moment later nothing may be registered.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const seen = await inPage(app, `
      const workers = navigator.serviceWorker;
      return { desktop: desktopBuild, registrations: workers ? (await workers.getRegistrations()).length : 0, controlled: Boolean(workers && workers.controller) };`);
    assert.deepEqual(seen.value, { desktop: true, registrations: 0, controlled: false });
  } finally {
    await app.stop();
  }
});

test('an unfinished document in the editor survives a restart and comes back through resume-editor', async () => {
  const dataHome = h.makeDataHome();
  const first = await h.launch({ display: x.display, dataHome });
  try {
    await shellDrawn(first);
    await inPage(first, 'beginDocument("quote");');
    const reference = await first.driver.findElement(By.css('#draft-reference'));
    await reference.sendKeys('Chantier Sfax');
    await first.driver.findElement(By.css('.sidebar [data-route="clients"]')).click();
  } finally {
    await first.stop();
  }

  const second = await h.launch({ display: x.display, dataHome });
  try {
    await shellDrawn(second);
    assert.equal((await inPage(second, 'return state.route;')).value, 'dashboard');
    const resume = await h.until('the dashboard\'s "Reprendre la saisie"', async () => {
      const [button] = await second.driver.findElements(By.css('.content [data-action="resume-editor"]'));
      return button;
    });
    assert.equal(await resume.getText(), 'Reprendre la saisie');
    await resume.click();
    await h.until('the editor', async () => (await inPage(second, 'return state.route;')).value === 'editor');
    const editor = await inPage(second, 'return { type: state.docType, reference: document.querySelector("#draft-reference").value };');
    assert.deepEqual(editor.value, { type: 'quote', reference: 'Chantier Sfax' });
  } finally {
    await second.stop();
  }
});
