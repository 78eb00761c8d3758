'use strict';
// Time of buildDocumentPdf for invoices of 1, 60 and 300 lines against a floor
// that does only what any page-image PDF must: encode the same number of
// blank 1240 x 1754 canvases as JPEG at 0.92 and embed them with pdf-lib, in
// the same page. Runs in headless Chromium and in the real window (WebKitGTK
// under Xvfb; needs the build). Medians of several runs after one warm-up.
// Run: node bench/pdf-bench.js
const fixtures = require('../tests/browser/support/pdf-fixtures.js');
const { startShellHarness } = require('../tests/browser/support/browser.js');
const h = require('../tests/e2e/support/harness.js');

const SIZES = [1, 60, 300];

// Runs in the page.
async function measure(documents, runs) {
  const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
  async function floor(pageCount) {
    const pdf = await PDFLib.PDFDocument.create();
    for (let i = 0; i < pageCount; i += 1) {
      const canvas = document.createElement('canvas');
      canvas.width = 1240;
      canvas.height = 1754;
      canvas.getContext('2d');
      const url = canvas.toDataURL('image/jpeg', 0.92);
      const image = await pdf.embedJpg(OndrixAttachments.decode(url.slice(url.indexOf(',') + 1)));
      pdf.addPage([595.28, 841.89]).drawImage(image, { x: 0, y: 0, width: 595.28, height: 841.89 });
    }
    return pdf.save();
  }
  const results = [];
  for (const [lines, source] of documents) {
    const prepared = await buildDocumentPdf(source);
    await floor(prepared.pageCount);
    const build = [];
    const bare = [];
    for (let i = 0; i < runs; i += 1) {
      let start = performance.now();
      await buildDocumentPdf(source);
      build.push(performance.now() - start);
      start = performance.now();
      await floor(prepared.pageCount);
      bare.push(performance.now() - start);
    }
    results.push({ lines, pages: prepared.pageCount, profile: prepared.layoutProfile, buildMs: median(build), floorMs: median(bare) });
  }
  return results;
}

function report(where, results) {
  console.log(`\n${where}`);
  console.log('lines  pages  profile       build ms   floor ms   ratio');
  for (const r of results) {
    console.log(`${String(r.lines).padStart(5)}  ${String(r.pages).padStart(5)}  ${r.profile.padEnd(12)}  ${r.buildMs.toFixed(1).padStart(9)}  ${r.floorMs.toFixed(1).padStart(9)}  ${(r.buildMs / r.floorMs).toFixed(2).padStart(6)}`);
  }
}

async function main() {
  const runs = Number(process.env.RUNS || 5);
  const documents = SIZES.map((n) => [n, fixtures.longInvoice(n)]);

  const harness = await startShellHarness();
  try {
    const { page, close } = await harness.openShell();
    await page.evaluate(fixtures.installDocumentStandins);
    const results = await page.evaluate(([fn, docs, count]) => (0, eval)(`(${fn})`)(docs, count), [measure.toString(), documents, runs]);
    report('headless Chromium', results);
    await close();
  } finally {
    await harness.close();
  }

  const x = await h.startDisplay();
  let app;
  try {
    app = await h.launch({ display: x.display, dataHome: h.makeDataHome(), binary: h.program });
    await h.until('the shell', async () => app.driver.executeScript('return typeof buildDocumentPdf === "function"'));
    await app.driver.executeScript(`(${fixtures.installDocumentStandins})()`);
    await app.driver.manage().setTimeouts({ script: 600000 });
    const results = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1]; (${measure})(arguments[0], arguments[1]).then(done, (e) => done({ error: String(e) }));`,
      documents, runs);
    if (results.error) throw new Error(results.error);
    report('real window (WebKitGTK)', results);
  } finally {
    await app?.stop();
    await x.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
