'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const h = require('./support/harness');
const desktop = require('./support/desktop');
const { rgbPng } = require('../shared/png');
const fixtures = require('../browser/support/pdf-fixtures.js');
const { OUTPUT, writePdf, inspectPdf, rasterise } = require('../browser/support/pdf-tools.js');

const INVOICES = 50;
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

let x, bus, root;
const apps = new Set();
test.before(async () => {
  x = await h.startDisplay();
  bus = await desktop.startSessionBus();
  root = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'ondrix-images-'));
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
  app.inPage = async (script, ...args) => {
    const answer = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       (async () => { ${script} })().then((value) => done({ value }), (e) => done({ error: errorMessage(e) }));`, ...args);
    if (answer.error) throw new Error(answer.error);
    return answer.value;
  };
  app.click = async (selector) => {
    await h.until(selector, async () => (await app.driver.findElements(By.css(selector))).length > 0);
    await h.until('still layers', () => app.driver.executeScript('return document.getAnimations().every((a) => a.playState !== "running" || a.effect.getComputedTiming().iterations === Infinity);'));
    await app.driver.findElement(By.css(selector)).click();
  };
  // A company of fifty inline logos is some 70 MB of JSON to read and install.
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

// What each test hands to the next: the reference pages and the stored companies.
const made = {};

test(`a company with a 1 MB logo validates ${INVOICES} invoices that name it by key; their pages equal the inline form's`, async () => {
  assert.ok(LOGO.length > 1000000, `the logo holds ${LOGO.length} bytes`);
  const dataHome = newDataHome('keyed');
  const app = await start(dataHome);
  try {
    await app.inPage(`await commerceTransaction(() => {
      clients.push(${JSON.stringify(CUSTOMER)});
      products.push(${JSON.stringify(SERVICE)});
      Object.assign(state.company, { legalName: 'Atlas SARL', tradeName: 'Atlas', taxId: '1234567A/M/000', currency: 'TND', decimals: 3, logo: arguments[0] });
      state.lastBackupAt = new Date().toISOString();
    });`, LOGO_URL);
    const sizes = [fs.statSync(snapshotFile(dataHome)).size];
    for (let i = 0; i < INVOICES; i += 1) {
      await validateInvoice(app);
      sizes.push(fs.statSync(snapshotFile(dataHome)).size);
    }
    const stored = storedCompany(dataHome);
    assert.equal(stored.schemaVersion, 10);
    assert.deepEqual(Object.keys(stored.issuerImages), [LOGO_KEY]);
    assert.equal(stored.issuerImages[LOGO_KEY], LOGO_URL);
    assert.equal(stored.company.logo, LOGO_URL, 'the settings keep their image');
    const invoices = stored.docs.filter((doc) => doc.type === 'invoice');
    assert.equal(invoices.length, INVOICES);
    assert.ok(invoices.every((doc) => doc.companySnapshot.logo === LOGO_KEY && doc.companySnapshot.stamp === ''));

    // The first invoice stores the image once; each one after adds only its own record.
    const first = sizes[1] - sizes[0];
    const perInvoice = (sizes[INVOICES] - sizes[1]) / (INVOICES - 1);
    fs.writeFileSync(path.join(OUTPUT, 'e2e-issuer-images-growth.json'), JSON.stringify({ logoBytes: LOGO.length, logoDataUrl: LOGO_URL.length, sizes, first, perInvoice }, null, 1));
    console.log(`stored file: ${sizes[0]} bytes with the logo in the settings; the first invoice adds ${first}, each later one ${perInvoice.toFixed(0)} on average`);
    assert.ok(first < LOGO_URL.length + 5000, `the first invoice adds ${first} bytes`);
    assert.ok(perInvoice < 5000, `each invoice adds ${perInvoice} bytes`);

    const ids = [invoices[invoices.length - 1].id, invoices[0].id];
    made.pages = {};
    for (const [which, id] of [['first', ids[0]], ['last', ids[1]]]) {
      const keyed = await renderedPages(app, `${which}-keyed`, id);
      const inline = await renderedPages(app, `${which}-inline`, id, LOGO_URL);
      const initials = await renderedPages(app, `${which}-initials`, id, '');
      assert.deepEqual(keyed.metadata, inline.metadata, which);
      assert.equal(keyed.images.length, 1);
      assert.ok(keyed.images.every((png, page) => png.equals(inline.images[page])), `${which}: the page images are the inline form's`);
      assert.ok(!keyed.images[0].equals(initials.images[0]), `${which}: the logo is drawn, not the initials`);
      made.pages[id] = keyed.images;
    }
    // The host refuses a save that removes or alters the image the invoices name, and keeps the file.
    const file = fs.readFileSync(snapshotFile(dataHome));
    const refusals = await app.inPage(`const attempt = async (change) => {
        const data = JSON.parse(JSON.stringify(snapshotData()));
        change(data.issuerImages);
        try {
          await OndrixStorage.save(data);
          return 'enregistré';
        } catch (error) {
          return errorMessage(error);
        }
      };
      const key = arguments[0];
      return [await attempt((images) => delete images[key]),
        await attempt((images) => { images[key] = images[key].slice(0, -8) + 'AAAAAAA='; }),
        await attempt((images) => { images[key] = 'data:image/jpeg' + images[key].slice('data:image/png'.length); })];`, LOGO_KEY);
    assert.deepEqual(refusals, [
      'Le logo ou le cachet d’un document validé ne peut être ni supprimé ni modifié',
      'Une image de l’entreprise ne correspond pas à son empreinte',
      'Le logo ou le cachet d’un document validé ne peut être ni supprimé ni modifié',
    ]);
    assert.ok(fs.readFileSync(snapshotFile(dataHome)).equals(file), 'the stored file is unchanged');

    made.keyed = stored;
    made.keyedBackup = await backUp(app, 'keyed.ondrix');
  } finally {
    await app.stop();
  }
});

test('a company stored before, with inline logos in its validated documents, loads, saves them unchanged and renders the same pages', async () => {
  assert.ok(made.keyed, 'the company of the test before');
  const before = JSON.parse(JSON.stringify(made.keyed));
  before.schemaVersion = 9;
  delete before.issuerImages;
  for (const doc of before.docs) doc.companySnapshot.logo = LOGO_URL;
  const dataHome = newDataHome('inline');
  fs.mkdirSync(h.dataFolder(dataHome), { recursive: true });
  fs.writeFileSync(snapshotFile(dataHome), JSON.stringify(before));

  const app = await start(dataHome);
  try {
    // The load at start writes the older schema back at once.
    await h.until('the write-back', () => storedCompany(dataHome).storageRevision === before.storageRevision + 1, 60000);
    await app.inPage('await persistData({ strict: true });');
    const written = storedCompany(dataHome);
    assert.equal(written.storageRevision, before.storageRevision + 2);
    assert.equal(written.schemaVersion, 10);
    assert.deepEqual(written.issuerImages, {});
    assert.deepEqual(written.docs, before.docs, 'the documents are stored as they were');

    for (const [id, reference] of Object.entries(made.pages)) {
      const { images } = await renderedPages(app, `${id}-stored-inline`, id);
      assert.ok(images.length === reference.length && images.every((png, page) => png.equals(reference[page])), id);
    }
    made.inline = written;
    made.inlineBackup = await backUp(app, 'inline.ondrix');
  } finally {
    await app.stop();
  }
});

test('a backup of either company restores on an empty data folder with every document\'s logo', async () => {
  assert.ok(made.keyedBackup && made.inlineBackup, 'the backups of the tests before');
  for (const [name, file, logoOf] of [['keyed', made.keyedBackup, LOGO_KEY], ['inline', made.inlineBackup, LOGO_URL]]) {
    const backup = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.equal(backup.schemaVersion, 10, name);
    const dataHome = newDataHome(`restored-${name}`);
    const app = await start(dataHome);
    try {
      await restore(app, file);
      const stored = storedCompany(dataHome);
      assert.equal(stored.docs.length, INVOICES, name);
      assert.ok(stored.docs.every((doc) => doc.companySnapshot.logo === logoOf), name);
      assert.deepEqual(stored.issuerImages, name === 'keyed' ? { [LOGO_KEY]: LOGO_URL } : {}, name);
      const drawn = await app.inPage(`return docs.map((doc) => OndrixSnapshot.resolvedIssuer(doc.companySnapshot, issuerImages).logo === arguments[0]);`, LOGO_URL);
      assert.deepEqual(drawn, Array(INVOICES).fill(true), name);
      for (const [id, reference] of Object.entries(made.pages)) {
        const { images } = await renderedPages(app, `${id}-restored-${name}`, id);
        assert.ok(images.every((png, page) => png.equals(reference[page])), `${name} ${id}`);
      }
    } finally {
      await app.stop();
    }
  }
});
