'use strict';
// The windows of the tests on the issuer's images: a company whose logo is a
// megabyte, its invoices validated through the editor, their PDFs rendered
// and read back with poppler, and its backups saved and restored through the
// real dialogs.
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const h = require('./harness');
const desktop = require('./desktop');
const { rgbPng } = require('../../shared/png');
const fixtures = require('../../browser/support/pdf-fixtures.js');
const { OUTPUT, writePdf, inspectPdf, rasterise } = require('../../browser/support/pdf-tools.js');

const RESTORED = 'Sauvegarde restaurée sur cet appareil.';
const SAVED = 'Sauvegarde Ondrix téléchargée. Gardez ce fichier dans votre espace personnel.';
const CUSTOMER = { uuid: 'c-1', name: 'Café du Port', role: 'Client', phone: '+216 22 12 34 56', address: 'Rue de Marseille, Tunis' };
const SERVICE = { uuid: 's-1', ref: 'S-1', name: 'Maintenance', unit: 'h', kind: 'Service', trackStock: false, price: 100, vat: 19 };

// A logo of over a megabyte: noise, which deflate cannot shrink, over a
// violet frame so that the logo box shows it at any scale.
function megabyteLogo() {
  let seed = 0x2545f491;
  const noise = () => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return seed & 0xff;
  };
  return rgbPng(620, 620, (x, y) => (x < 12 || y < 12 || x >= 608 || y >= 608 ? [0x65, 0x54, 0xe8] : [noise(), noise(), noise()]));
}

const LOGO = megabyteLogo();
const LOGO_URL = `data:image/png;base64,${LOGO.toString('base64')}`;
const LOGO_KEY = crypto.createHash('sha256').update(LOGO).digest('hex');

// Registers the display, the session bus and a folder for the test file's
// windows, and answers the helpers that use them.
function issuerWindows(test) {
  let x, bus, root;
  const apps = new Set();
  test.before(async () => {
    x = await h.startDisplay();
    bus = await desktop.startSessionBus();
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'ondrix-images-'));
    fs.mkdirSync(OUTPUT, { recursive: true });
  });
  test.after(async () => {
    for (const app of apps) await app.stop();
    await bus?.stop();
    await x?.stop();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  function newDataHome(name) {
    const dataHome = path.join(root, name);
    fs.mkdirSync(path.join(dataHome, 'tmp'), { recursive: true });
    return dataHome;
  }

  const snapshotFile = (dataHome) => path.join(h.dataFolder(dataHome), 'company.snapshot.json');
  const storedCompany = (dataHome) => JSON.parse(fs.readFileSync(snapshotFile(dataHome), 'utf8'));

  async function start(dataHome) {
    const app = await h.launch({
      display: x.display,
      dataHome,
      env: { DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_CONFIG_HOME: path.join(dataHome, 'config'), TMPDIR: path.join(dataHome, 'tmp') },
    });
    apps.add(app);
    const stop = app.stop.bind(app);
    app.stop = async () => {
      apps.delete(app);
      await stop();
    };
    app.click = async (selector) => {
      await h.until(selector, async () => (await app.driver.findElements(By.css(selector))).length > 0);
      await h.until('still layers', () => app.driver.executeScript('return document.getAnimations().every((a) => a.playState !== "running" || a.effect.getComputedTiming().iterations === Infinity);'));
      await app.driver.findElement(By.css(selector)).click();
    };
    // A company of many inline logos is tens of megabytes of JSON to read and install.
    await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar")) && !state.validationBusy'), 120000);
    return app;
  }

  async function toastSaying(app, text) {
    return h.until(`the toast "${text}"`, () => app.driver.executeScript(
      `return [...document.querySelectorAll('#toast-root .toast-text')].some((node) => node.textContent === arguments[0]);`, text), 30000);
  }

  // One invoice of the service, through the editor's validate button and its confirmation.
  async function validateInvoice(app) {
    const before = await app.inPage(`beginDocument('invoice'); selectClient('c-1'); selectProduct('s-1', 0); renderShell();
      document.querySelector('#toast-root').replaceChildren(); return docs.length;`);
    await app.click('.editor-summary [data-action="validate-document"]');
    await app.click('[data-action="confirm-validate-document"]');
    await h.until('the validated invoice', () => app.inPage(`return !state.validationBusy && state.route === 'documents' && docs.length === ${before + 1};`));
  }

  // The page images (pdftoppm) and the metadata of a document's PDF as this build renders it; the
  // issuer's logo is replaced first when `logo` is given.
  async function renderedPages(app, name, id, logo) {
    const built = await app.inPage(`const doc = docs.find((item) => item.id === arguments[0]);
      const source = arguments[1] === null ? doc : { ...doc, companySnapshot: { ...doc.companySnapshot, logo: arguments[1] } };
      return (${fixtures.buildInPage})(source, {});`, id, logo === undefined ? null : logo);
    assert.equal(built.error, undefined, name);
    const file = writePdf(`e2e-issuer-images-${name}.pdf`, built.pdfBase64);
    const { title, author, creator, pages, pageSize, images } = inspectPdf(file);
    return { metadata: { title, author, creator, pages, pageSize, images }, images: rasterise(file).map((png) => fs.readFileSync(png)) };
  }

  async function backUp(app, name) {
    await app.inPage("navigate('backup'); document.querySelector('#toast-root').replaceChildren();");
    await app.click('.page-actions [data-action="create-backup"]');
    const target = path.join(root, name);
    await desktop.answerDialog(x.display, 'Enregistrer sous', [{ key: 'ctrl+a' }, { type: target }, { key: 'Return' }]);
    await toastSaying(app, SAVED);
    return target;
  }

  async function restore(app, file) {
    await app.inPage("navigate('backup');");
    await app.driver.executeScript("document.querySelector('#restore-file').hidden = false;");
    await app.driver.findElement(By.css('#restore-file')).sendKeys(file);
    const alert = await h.until('the confirmation', async () => {
      try {
        return await app.driver.switchTo().alert();
      } catch {
        return null;
      }
    });
    await alert.accept();
    await toastSaying(app, RESTORED);
  }

  // The company's contact, service and megabyte logo, saved as the settings screen would.
  async function setUpCompany(app) {
    await app.inPage(`await commerceTransaction(() => {
      clients.push(${JSON.stringify(CUSTOMER)});
      products.push(${JSON.stringify(SERVICE)});
      Object.assign(state.company, { legalName: 'Atlas SARL', tradeName: 'Atlas', taxId: '1234567A/M/000', currency: 'TND', decimals: 3, logo: arguments[0] });
      state.lastBackupAt = new Date().toISOString();
    });`, LOGO_URL);
  }

  return { newDataHome, snapshotFile, storedCompany, start, setUpCompany, validateInvoice, renderedPages, backUp, restore };
}

module.exports = { LOGO, LOGO_URL, LOGO_KEY, issuerWindows };
