'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./support/harness');
const fixtures = require('../browser/support/pdf-fixtures.js');
const { writePdf, inspectPdf, rasterise } = require('../browser/support/pdf-tools.js');
const { startShellHarness } = require('../browser/support/browser.js');

let x;
let app;
test.before(async () => {
  x = await h.startDisplay();
  app = await h.launch({ display: x.display, dataHome: h.makeDataHome() });
  await h.until('the shell', async () => app.driver.executeScript('return typeof buildDocumentPdf === "function" && !!document.querySelector("#app .sidebar")'));
  await app.driver.executeScript(`(${fixtures.installDocumentStandins})()`);
});
test.after(async () => {
  await app?.stop();
  await x?.stop();
});

const inPage = (script, ...args) =>
  app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1]; (async () => { ${script} })().then(done, (e) => done({ thrown: String(e) }));`, ...args);
const build = (source, options = {}) => inPage(`return (${fixtures.buildInPage})(arguments[0], arguments[1]);`, source, options);

const built = {};
async function buildAndKeep(name, source, options) {
  const result = await build(source, options);
  assert.equal(result.error, undefined, name);
  const file = writePdf(`webkit-${name}.pdf`, result.pdfBase64);
  built[name] = { result, pdf: inspectPdf(file), file };
  return built[name];
}

const fullPageJpegs = (count) => Array.from({ length: count }, (_, i) => ({ page: i + 1, type: 'image', width: 1240, height: 1754, encoding: 'jpeg' }));

test('the web view encodes canvases as JPEG', async () => {
  const probe = await inPage(`
    const canvas = document.createElement('canvas');
    canvas.width = 1240; canvas.height = 1754;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#fff'; ctx.fillRect(0, 0, 1240, 1754);
    ctx.fillStyle = '#164e80'; ctx.fillRect(100, 100, 400, 200);
    const url = canvas.toDataURL('image/jpeg', 0.92);
    const bytes = OndrixAttachments.decode(url.slice(url.indexOf(',') + 1));
    return { prefix: url.slice(0, 23), head: Array.from(bytes.slice(0, 3)), tail: Array.from(bytes.slice(-2)), size: bytes.length };`);
  assert.equal(probe.prefix, 'data:image/jpeg;base64,');
  assert.deepEqual(probe.head, [0xff, 0xd8, 0xff]);
  assert.deepEqual(probe.tail, [0xff, 0xd9]);
});

test('a one-page invoice: one 595.28 x 841.89-point page holding one 1240 x 1754 JPEG', async () => {
  const { result, pdf } = await buildAndKeep('invoice-fr', fixtures.invoice());
  assert.deepEqual([result.pageCount, result.layoutProfile, result.fileName], [1, 'comfortable', 'Ondrix-FAC-FAC-2026-0001.pdf']);
  assert.equal(pdf.pages, 1);
  assert.match(pdf.pageSize, /^595\.28 x 841\.89 pts/);
  assert.deepEqual(pdf.images, fullPageJpegs(1));
  assert.equal(pdf.fonts, 0);
  assert.equal(pdf.creator, 'Ondrix Dozezov V1');
});

test('a 60-line invoice takes three dense pages', async () => {
  // By hand: two-line rows; comfortable holds 12 + 17 + 17 + 14 rows and pushes the summary to a fifth
  // page, compact 15 + 20 + 20 + 5 (four pages), dense 18 + 23 + 19 with the summary on the third.
  const { result, pdf } = await buildAndKeep('invoice-60', fixtures.longInvoice(60), { includePrintPages: true });
  assert.deepEqual([result.pageCount, result.layoutProfile, result.printPages, result.printPagesJpeg], [3, 'dense', 3, true]);
  assert.equal(pdf.pages, 3);
  assert.deepEqual(pdf.images, fullPageJpegs(3));
});

test('an Arabic invoice is drawn right to left', async () => {
  await buildAndKeep('invoice-ar', fixtures.arabicInvoice());
  await buildAndKeep('invoice-bilingual', fixtures.bilingualInvoice());
  await buildAndKeep('delivery-fr', fixtures.deliveryNote());
  // Ink of the first product cell, left and right thirds of its column, on the real canvas.
  const ink = await inPage(`
    const data = normalizedPdfDocument(arguments[0]);
    const { canvas, ctx } = pdfCanvas();
    const { pages } = documentPdfLayout(ctx, data, null, null);
    renderPdfPage(ctx, pages[0], null, null);
    const cell = pages[0].commands.find((c) => c.kind === 'text' && c.lines[0] === 'كراس 96 صفحة');
    const client = pages[0].commands.find((c) => c.kind === 'text' && c.lines[0] === 'مكتبة المنار');
    const band = (x0, x1) => {
      const pixels = ctx.getImageData(x0, cell.y, x1 - x0, cell.lh).data;
      let dark = 0;
      for (let i = 0; i < pixels.length; i += 4) if (pixels[i] < 128) dark += 1;
      return dark;
    };
    const third = cell.w / 3;
    return { mode: data.languageMode, rtl: cell.rtl, clientRtl: client.rtl, left: band(cell.x, cell.x + third), right: band(cell.x + 2 * third, cell.x + cell.w) };`,
  fixtures.arabicInvoice());
  assert.deepEqual([ink.mode, ink.rtl, ink.clientRtl], ['ar', true, true]);

  // A telephone number isolated in a right-to-left line keeps its digit groups in order: it draws the
  // same pixels as the number drawn left to right against the same edge.
  const same = await inPage(`
    const draw = (command) => {
      const { ctx } = pdfCanvas();
      renderPdfPage(ctx, { commands: [{ kind: 'text', x: 100, y: 100, w: 600, font: '400 23px Arial, sans-serif', color: '#000', lh: 29, height: 29, ...command }] }, null, null);
      return ctx.getImageData(100, 100, 600, 29).data;
    };
    const isolated = draw({ lines: ['\u206622 123 456\u2069'], align: 'left', rtl: true });
    const plain = draw({ lines: ['22 123 456'], align: 'right', rtl: false });
    let differing = 0;
    for (let i = 0; i < plain.length; i += 1) if (Math.abs(plain[i] - isolated[i]) > 8) differing += 1;
    return differing;`);
  assert.equal(same, 0);
  assert.equal(ink.left, 0, 'nothing at the left of a right-aligned Arabic cell');
  assert.ok(ink.right > 50, `ink at the right edge: ${ink.right}`);
});

test('no cost key reaches the PDF input', async (t) => {
  const hasEconomics = await app.driver.executeScript('return typeof OndrixEconomics !== "undefined" && typeof OndrixEconomics.publicValue === "function"');
  if (!hasEconomics) {
    t.skip('the economics rules are not in this build yet');
    return;
  }
  const found = await inPage(`
    const keys = ${JSON.stringify(['costAccess', 'economics', 'purchasePrice', 'manualCost', 'fees', 'cost', 'costTotal', 'unitCost',
      'knownValue', 'margin', 'knownMargin', 'knownCost', 'estimatedCost', 'estimatedMargin'])};
    const seen = [];
    const walk = (value) => { if (value && typeof value === 'object') for (const [k, v] of Object.entries(value)) { if (keys.includes(k)) seen.push(k); walk(v); } };
    walk(normalizedPdfDocument(arguments[0]));
    return seen;`, fixtures.longInvoice(3));
  assert.deepEqual(found, []);
});

test('headless Chromium builds the same pages as the real window', async () => {
  const harness = await startShellHarness();
  try {
    const { page, close } = await harness.openShell();
    await page.evaluate(fixtures.installDocumentStandins);
    const cases = [['invoice-fr', fixtures.invoice()], ['invoice-60', fixtures.longInvoice(60)], ['invoice-ar', fixtures.arabicInvoice()],
      ['invoice-bilingual', fixtures.bilingualInvoice()], ['delivery-fr', fixtures.deliveryNote()]];
    for (const [name, source] of cases) {
      const result = await page.evaluate(([s, fn]) => (0, eval)(`(${fn})`)(s, {}), [source, fixtures.buildInPage.toString()]);
      assert.equal(result.error, undefined, name);
      const pdf = inspectPdf(writePdf(`chromium-${name}.pdf`, result.pdfBase64));
      const webkit = built[name];
      assert.ok(webkit, `built in the window: ${name}`);
      assert.deepEqual([result.pageCount, result.layoutProfile], [webkit.result.pageCount, webkit.result.layoutProfile], name);
      assert.deepEqual(pdf.images, webkit.pdf.images, name);
      assert.equal(pdf.pageSize, webkit.pdf.pageSize, name);
    }
    await close();
  } finally {
    await harness.close();
  }
  // Pages kept for checking by eye.
  for (const name of Object.keys(built)) rasterise(built[name].file);
});
