'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const h = require('./support/harness');

const OUTPUT = path.join(__dirname, '..', '..', 'test-output');
let x;
test.before(async () => { x = await h.startDisplay(); });
test.after(async () => { await x?.stop(); });

async function start(dataHome) {
  const app = await h.launch({ display: x.display, dataHome });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
  await h.dismissStartReminder(app.driver);
  app.find = async (selector) => {
    await h.until(selector, async () => (await app.driver.findElements(By.css(selector))).length > 0);
    return app.driver.findElement(By.css(selector));
  };
  app.click = async (selector) => (await app.find(selector)).click();
  app.type = async (selector, text) => (await app.find(selector)).sendKeys(text);
  app.value = (script) => app.driver.executeScript(script);
  return app;
}

// The quick search of the top bar: the names of what it found, by group.
async function quickSearch(app, query) {
  const box = await app.find('#global-search');
  await box.clear();
  await box.sendKeys(query, Key.ENTER);
  await app.find('.search-result');
  return app.value(`return Array.from(document.querySelectorAll('.search-result')).map((b) => b.dataset.action + ':' + b.querySelector('strong').textContent)`);
}

async function screenshot(app, name) {
  fs.mkdirSync(OUTPUT, { recursive: true });
  fs.writeFileSync(path.join(OUTPUT, name), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
}

// The telephone is searched in another writing than the one typed: with the country code, in ASCII digits.
for (const [lang, client, product, phone, phoneQuery] of [
  ['fr', 'Société Générale de Tunis', 'Vis inox 6 mm', '22 123 456', '+216 22 123 456'],
  ['ar', 'مخابز الشمال', 'خبز طويل', '٩٨ ٧٦٥ ٤٣٢', '98765'],
]) {
  test(`in ${lang}: a client and a product added in the window are found by the quick search, and again after a restart`, async () => {
    const dataHome = h.makeDataHome();
    const first = await start(dataHome);
    try {
      if (lang === 'ar') {
        await first.click('[data-action="toggle-lang"]');
        await h.until('Arabic', async () => (await first.value('return document.documentElement.dir')) === 'rtl');
      }
      await first.click('.nav [data-route="clients"]');
      await first.click('.page-actions [data-action="add-client"]');
      await first.type('#client-name', client);
      await first.type('#client-phone', phone);
      await first.click('[data-action="confirm-add-client"]');
      await h.until('the client', async () => (await first.value('return clients.length === 1 && state.overlay === null')) === true);
      await first.click('.nav [data-route="products"]');
      await first.click('.page-actions [data-action="add-product"]');
      await first.type('#new-product-name', product);
      await first.type('#new-product-price', '2.5');
      await first.click('[data-action="confirm-add-product"]');
      await h.until('the product', async () => (await first.value('return products.length === 1 && state.overlay === null')) === true);
      await screenshot(first, `partners-window-catalogue-${lang}.png`);
      await first.click('.nav [data-route="clients"]');
      await h.until('the card', async () => (await first.driver.findElements(By.css('.contact-card'))).length === 1);
      await screenshot(first, `partners-window-contacts-${lang}.png`);
      assert.deepEqual(await quickSearch(first, client.slice(0, 6)), [`search-open-client:${client}`]);
      assert.deepEqual(await quickSearch(first, product.slice(0, 4)), [`search-open-product:${product}`]);
    } finally {
      await first.stop();
    }

    const second = await start(dataHome);
    try {
      assert.equal(await second.value('return document.documentElement.lang'), lang);
      const [contacts, items] = await second.value('return [clients.map((c) => [c.name, c.ref, c.phone]), products.map((p) => [p.name, p.ref, p.price])]');
      assert.deepEqual([contacts.length, contacts[0][0], contacts[0][2]], [1, client, phone]);
      assert.match(contacts[0][1], /^CLI-(\w+-)?0001$/);
      assert.deepEqual([items.length, items[0][0], items[0][2]], [1, product, 2.5]);
      assert.match(items[0][1], /^ART-(\w+-)?0001$/);
      assert.deepEqual(await quickSearch(second, phoneQuery), [`search-open-client:${client}`]);
      await second.click('.search-result');
      await h.until('the drawer', async () => (await second.value('return document.querySelector(".drawer h2") && document.querySelector(".drawer h2").textContent')) === client);
    } finally {
      await second.stop();
    }
  });
}
