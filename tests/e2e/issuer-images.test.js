'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { OUTPUT } = require('../browser/support/pdf-tools.js');
const { LOGO, LOGO_URL, LOGO_KEY, issuerWindows } = require('./support/issuer-window');

const INVOICES = 50;
// A web page under an image's name, its key its true hash: an image by its
// name only.
const PAGE_BYTES = Buffer.from('<html><body><script>fetch("/")</script></body></html>');
const PAGE_IMAGE = {
  key: crypto.createHash('sha256').update(PAGE_BYTES).digest('hex'),
  url: `data:image/png;base64,${PAGE_BYTES.toString('base64')}`,
};
const w = issuerWindows(test);

// The window and its company, handed from the first test to the second.
const made = {};

test(`a company with a 1 MB logo validates ${INVOICES} invoices that name it by key; the stored file grows by the image once and then by each record`, async () => {
  assert.ok(LOGO.length > 1000000, `the logo holds ${LOGO.length} bytes`);
  const dataHome = w.newDataHome('keyed');
  const app = await w.start(dataHome);
  made.window = { app, dataHome };
  await w.setUpCompany(app);
  const sizes = [fs.statSync(w.snapshotFile(dataHome)).size];
  for (let i = 0; i < INVOICES; i += 1) {
    await w.validateInvoice(app);
    sizes.push(fs.statSync(w.snapshotFile(dataHome)).size);
  }
  const stored = w.storedCompany(dataHome);
  assert.equal(stored.schemaVersion, 10);
  assert.deepEqual(stored.issuerImages, { [LOGO_KEY]: LOGO_URL });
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
  made.invoices = invoices;
});

test('the pages of the first and the last invoice show the logo and equal the inline form\'s; the host keeps the image they name', async () => {
  assert.ok(made.invoices, 'the company of the test before');
  const { app, dataHome } = made.window;
  try {
    for (const [which, doc] of [['first', made.invoices[made.invoices.length - 1]], ['last', made.invoices[0]]]) {
      const keyed = await w.renderedPages(app, `${which}-keyed`, doc.id);
      const inline = await w.renderedPages(app, `${which}-inline`, doc.id, LOGO_URL);
      const initials = await w.renderedPages(app, `${which}-initials`, doc.id, '');
      assert.deepEqual(keyed.metadata, inline.metadata, which);
      assert.equal(keyed.images.length, 1);
      assert.ok(keyed.images.every((png, page) => png.equals(inline.images[page])), `${which}: the page images are the inline form's`);
      assert.ok(!keyed.images[0].equals(initials.images[0]), `${which}: the logo is drawn, not the initials`);
    }

    // The host refuses a save that removes or alters the image the invoices name, and keeps the file.
    const file = fs.readFileSync(w.snapshotFile(dataHome));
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
      const [key, pageKey, pageUrl] = arguments;
      return [await attempt((images) => delete images[key]),
        await attempt((images) => { images[key] = images[key].slice(0, -8) + 'AAAAAAA='; }),
        await attempt((images) => { images[key] = 'data:image/jpeg' + images[key].slice('data:image/png'.length); }),
        await attempt((images) => { images[pageKey] = pageUrl; })];`, LOGO_KEY, PAGE_IMAGE.key, PAGE_IMAGE.url);
    assert.deepEqual(refusals, [
      'Le logo ou le cachet d’un document validé ne peut être ni supprimé ni modifié',
      'Une image de l’entreprise ne correspond pas à son empreinte',
      'Le logo ou le cachet d’un document validé ne peut être ni supprimé ni modifié',
      'Images de l’entreprise invalides',
    ]);
    assert.ok(fs.readFileSync(w.snapshotFile(dataHome)).equals(file), 'the stored file is unchanged');
  } finally {
    await app.stop();
  }
});
