'use strict';
// A date typed on the keyboard, part by part, as a Tunisian user types it:
// day, month, year, whatever the desktop's own locale (here C) would order.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./support/harness');
const desktop = require('./support/desktop');

const OUTPUT = path.resolve(__dirname, '..', '..', 'test-output');

let x, app;
test.before(async () => {
  x = await h.startDisplay();
  app = await h.launch({ display: x.display, dataHome: h.makeDataHome(), env: { LANG: 'C.UTF-8', LC_ALL: '', LANGUAGE: '' } });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  fs.mkdirSync(OUTPUT, { recursive: true });
});
test.after(async () => {
  await app?.stop();
  await x?.stop();
});

test('a date field reads day/month/year in French and Arabic and keeps an ISO value', async () => {
  const env = { DISPLAY: x.display };
  const window = (await desktop.run('xdotool', ['search', '--name', `^${h.title}$`], env)).trim().split('\n')[0];
  for (const lang of ['fr', 'ar']) {
    await app.driver.executeScript(`state.lang = arguments[0]; state.documentFrom = ''; navigate('documents'); renderShell();
      document.querySelector('#toast-root').replaceChildren();`, lang);
    await desktop.run('xdotool', ['windowfocus', '--sync', window], env);
    await app.driver.executeScript("document.querySelector('#documents-from').focus();");
    // The field moves to its next part on Tab, as a user does.
    for (const [kind, keys] of [['type', '03'], ['key', 'Tab'], ['type', '02'], ['key', 'Tab'], ['type', '2027']]) {
      await desktop.run('xdotool', kind === 'type' ? ['type', '--delay', '60', keys] : ['key', keys], env);
    }
    const typed = () => app.driver.executeScript("return document.querySelector('#documents-from').value");
    // The last key reaches the field a moment after xdotool returns.
    await h.until('a whole date', async () => (await typed()).length === 10, 5000).catch(() => {});
    assert.equal(await typed(), '2027-02-03', lang);
    fs.writeFileSync(path.join(OUTPUT, `e2e-date-field-${lang}.png`), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
  }
});
