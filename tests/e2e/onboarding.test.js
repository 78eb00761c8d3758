'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const h = require('./support/harness');
const { png } = require('./support/png');

const OUTPUT = path.resolve(__dirname, '..', '..', 'test-output');

let x;
test.before(async () => {
  x = await h.startDisplay();
  fs.mkdirSync(OUTPUT, { recursive: true });
});
test.after(async () => {
  await x?.stop();
});

/* ---- A real PNG file for the logo: a violet band on white ---- */

function logoPng(width = 160, height = 80) {
  return png(width, height, (x, y) => (y > height / 4 && y < (3 * height) / 4 ? [0x65, 0x54, 0xe8] : [255, 255, 255]));
}

/* ---- Driving the window ---- */

function session(app) {
  const inPage = (script, ...args) => app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => { ${script} })().then((value) => done({ value }), (e) => done({ error: String(e && e.message || e) }));`, ...args);
  const value = async (script, ...args) => {
    const answer = await inPage(script, ...args);
    if (answer.error) throw new Error(answer.error);
    return answer.value;
  };
  return {
    value,
    click: (css) => app.driver.findElement(By.css(css)).click(),
    type: (css, ...keys) => app.driver.findElement(By.css(css)).sendKeys(...keys),
    waitFor: (what, script) => h.until(what, () => value(script)),
    async screenshot(name) {
      await value('await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));');
      fs.writeFileSync(path.join(OUTPUT, name), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
    },
  };
}

async function started(dataHome) {
  const app = await h.launch({ display: x.display, dataHome });
  const page = session(app);
  await page.waitFor('the shell', 'return Boolean(document.querySelector("#app .sidebar"))');
  return { app, page };
}

const stepTitle = 'return document.querySelector("#modal-title") && document.querySelector("#modal-title").textContent';

const runs = [
  { lang: 'fr', legalName: 'Sahel Services SARL', country: 'Maroc', currency: 'MAD', activity: 'Services', stamp: 'Montant fixe : 1,00 MAD' },
  { lang: 'ar', legalName: 'شركة الساحل للخدمات', country: 'Tunisie', currency: 'TND', activity: 'Commerce', stamp: 'Montant fixe : 1,000 TND' },
];

for (const run of runs) {
  test(`the assistant in the real window (${run.lang}): from an empty data folder to a set-up company, a logo, and a restart`, async () => {
    const dataHome = h.makeDataHome();
    const logo = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'ondrix-logo-')), 'logo.png');
    const png = logoPng();
    fs.writeFileSync(logo, png);
    const shot = (name) => `e2e-onboarding-${run.lang}-${name}.png`;
    let { app, page } = await started(dataHome);
    try {
      await h.dismissStartReminder(app.driver);
      await page.click('.sidebar [data-route="settings"]');
      await page.click('[data-action="settings-tab"][data-tab="about"]');
      await page.click('[data-action="onboarding"]');
      assert.equal(await page.value(stepTitle), 'Configuration · 1/8');

      await page.click(`[data-action="onboarding-lang"][data-lang="${run.lang}"]`);
      assert.equal(await page.value('return document.documentElement.dir'), run.lang === 'ar' ? 'rtl' : 'ltr');
      await page.screenshot(shot('1-language'));
      await page.click('[data-action="onboarding-next"]');

      await page.click(`[data-onboarding-company="country"] option[value="${run.country}"]`);
      await page.click(`[data-onboarding-company="currency"] option[value="${run.currency}"]`);
      await page.screenshot(shot('2-country'));
      await page.click('[data-action="onboarding-next"]');

      await page.click(`[data-action="onboarding-activity"][data-activity="${run.activity}"]`);
      await page.screenshot(shot('3-activity'));
      await page.click('[data-action="onboarding-next"]');

      await page.type('[data-onboarding-company="legalName"]', run.legalName);
      await page.type('[data-onboarding-company="taxId"]', '1234567A/M/A/000');
      await page.type('[data-onboarding-company="address"]', 'Avenue Habib Bourguiba, Sousse');
      await page.screenshot(shot('4-company'));
      await page.click('[data-action="onboarding-next"]');
      assert.equal(await page.value(stepTitle), 'Configuration · 5/8', 'the press right after typing still moves on');

      // The drop button opens the hidden input; the file is chosen through that input.
      await app.driver.findElement(By.css('#logo-file')).sendKeys(logo);
      await page.waitFor('the logo', 'return Boolean(document.querySelector(\'[data-action="upload-logo"] img\'))');
      const shown = await page.value(`const img = document.querySelector('[data-action="upload-logo"] img');
        await img.decode(); return { width: img.naturalWidth, toast: document.querySelector('#toast-root').textContent, logo: state.company.logo };`);
      assert.equal(shown.width, 160);
      assert.match(shown.toast, /Logo enregistré localement\./);
      assert.equal(shown.logo, `data:image/png;base64,${png.toString('base64')}`);
      await page.screenshot(shot('5-logo'));
      await page.click('[data-action="onboarding-next"]');

      await page.click('[data-action="toggle-setting"][data-key="fodec"]');
      await page.waitFor('FODEC on', 'return document.querySelector(\'[data-key="fodec"]\').getAttribute("aria-checked") === "true"');
      assert.match(await page.value('return document.querySelector(".switch-list").textContent'), new RegExp(run.stamp));
      await page.screenshot(shot('6-taxes'));
      await page.click('[data-action="onboarding-next"]');

      // A new installation proposes 1: one key press takes it away.
      await page.type('[data-onboarding-numbering="invoice"]', Key.END, Key.BACK_SPACE, '21');
      await page.screenshot(shot('7-numbering'));
      await page.click('[data-action="onboarding-next"]');
      assert.equal(await page.value(stepTitle), 'Configuration · 8/8');
      await page.screenshot(shot('8-ready'));

      await page.click('[data-action="finish-onboarding"]');
      await page.waitFor('the assistant closed', 'return !document.querySelector("#overlay-root .modal")');
      assert.match(await page.value('return document.querySelector("#toast-root").textContent'), /Configuration terminée\. Bienvenue dans Ondrix !/);
      await page.screenshot(shot('9-finished'));
      await app.stop();

      ({ app, page } = await started(dataHome));
      const after = await page.value(`return {
        name: document.querySelector('.company-block strong').textContent, dir: document.documentElement.dir,
        company: [state.company.legalName, state.company.country, state.company.currency, state.company.activity, state.company.taxId],
        numbering: state.numbering.invoice, fodec: state.toggles.fodec, logo: state.company.logo.length };`);
      assert.deepEqual(after, {
        name: run.legalName, dir: run.lang === 'ar' ? 'rtl' : 'ltr',
        company: [run.legalName, run.country, run.currency, run.activity, '1234567A/M/A/000'],
        numbering: 21, fodec: true, logo: `data:image/png;base64,${png.toString('base64')}`.length,
      });
      await page.click('.sidebar [data-route="settings"]');
      await page.click('[data-action="settings-tab"][data-tab="identity"]');
      await page.waitFor('the stored logo', `const img = document.querySelector('[data-action="upload-logo"] img');
        return Boolean(img && img.complete && img.naturalWidth === 160);`);
      await page.screenshot(shot('10-restart'));
    } finally {
      await app.stop();
    }
  });
}
