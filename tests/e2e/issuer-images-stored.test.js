'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const h = require('./support/harness');
const { LOGO_URL, LOGO_KEY, issuerWindows } = require('./support/issuer-window');

const w = issuerWindows(test);

// What each test hands to the next: the reference pages, the stored companies and their backups.
const made = {};

test('invoices validated now name the logo by key; their pages and backup are the references', async () => {
  const dataHome = w.newDataHome('keyed');
  const app = await w.start(dataHome);
  try {
    await w.setUpCompany(app);
    for (let i = 0; i < 2; i += 1) await w.validateInvoice(app);
    made.keyed = w.storedCompany(dataHome);
    assert.ok(made.keyed.docs.every((doc) => doc.companySnapshot.logo === LOGO_KEY));
    made.pages = {};
    for (const doc of made.keyed.docs) made.pages[doc.id] = (await w.renderedPages(app, `${doc.id}-keyed`, doc.id)).images;
    made.keyedBackup = await w.backUp(app, 'keyed.ondrix');
  } finally {
    await app.stop();
  }
});

test('a company stored before, with inline logos in its validated documents, loads, saves them unchanged and renders the same pages', async () => {
  assert.ok(made.keyedBackup, 'the company of the test before');
  // The same company as an installation before the image map wrote it.
  const before = JSON.parse(JSON.stringify(made.keyed));
  before.schemaVersion = 9;
  delete before.issuerImages;
  for (const doc of before.docs) doc.companySnapshot.logo = LOGO_URL;
  const dataHome = w.newDataHome('inline');
  fs.mkdirSync(h.dataFolder(dataHome), { recursive: true });
  fs.writeFileSync(w.snapshotFile(dataHome), JSON.stringify(before));

  const app = await w.start(dataHome);
  try {
    // The load at start writes the older schema back at once; a later save keeps the documents too.
    await h.until('the write-back', () => w.storedCompany(dataHome).storageRevision === before.storageRevision + 1);
    await app.inPage('await persistData({ strict: true });');
    const written = w.storedCompany(dataHome);
    assert.equal(written.storageRevision, before.storageRevision + 2);
    assert.equal(written.schemaVersion, 10);
    assert.deepEqual(written.issuerImages, {});
    assert.deepEqual(written.docs, before.docs, 'the documents are stored as they were');

    for (const [id, reference] of Object.entries(made.pages)) {
      const { images } = await w.renderedPages(app, `${id}-stored-inline`, id);
      assert.ok(images.length === reference.length && images.every((png, page) => png.equals(reference[page])), id);
    }
    made.inlineBackup = await w.backUp(app, 'inline.ondrix');
  } finally {
    await app.stop();
  }
});

test('a backup of either company restores on an empty data folder with every document\'s logo', async () => {
  assert.ok(made.inlineBackup, 'the backups of the tests before');
  for (const [name, file, logoOf] of [['inline', made.inlineBackup, LOGO_URL], ['keyed', made.keyedBackup, LOGO_KEY]]) {
    const backup = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.equal(backup.schemaVersion, 10, name);
    const dataHome = w.newDataHome(`restored-${name}`);
    const app = await w.start(dataHome);
    try {
      await w.restore(app, file);
      const stored = w.storedCompany(dataHome);
      assert.equal(stored.docs.length, made.keyed.docs.length, name);
      assert.ok(stored.docs.every((doc) => doc.companySnapshot.logo === logoOf), name);
      assert.deepEqual(stored.issuerImages, name === 'keyed' ? { [LOGO_KEY]: LOGO_URL } : {}, name);
      for (const [id, reference] of Object.entries(made.pages)) {
        const { images } = await w.renderedPages(app, `${id}-restored-${name}`, id);
        assert.ok(images.length === reference.length && images.every((png, page) => png.equals(reference[page])), `${name} ${id}`);
      }
    } finally {
      await app.stop();
    }
  }
});
