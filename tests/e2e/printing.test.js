'use strict';
// Printing through the real print dialog. Under the driver the page's print
// opens no dialog, so a first session stores the documents, builds their own
// PDFs and notes where a user clicks; the program is then started again
// without automation, clicked through with xdotool, and the GTK print dialog
// sends each job to a private CUPS queue. Each job's sheets are compared with
// the document's own pages.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./support/harness');
const desktop = require('./support/desktop');
const fx = require('../browser/support/pdf-fixtures.js');

const OUTPUT = path.resolve(__dirname, '..', '..', 'test-output');
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let x, bus, cups, work;
test.before(async () => {
  x = await h.startDisplay();
  bus = await desktop.startSessionBus();
  cups = await desktop.startPrintServer();
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'ondrix-printing-'));
  // Were the dialog to print to a file, the file would land here.
  fs.mkdirSync(path.join(work, 'config'));
  fs.writeFileSync(path.join(work, 'config', 'user-dirs.dirs'), `XDG_DOCUMENTS_DIR="${work}"\n`);
  fs.mkdirSync(OUTPUT, { recursive: true });
});
test.after(async () => {
  await cups?.stop();
  await bus?.stop();
  await x?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// Drafts need no fiscal freeze to be stored; 1, 25 and 80 lines lay out as
// one, two and four pages.
function drafts(lang) {
  const arabic = lang === 'ar' ? { language: 'العربية' } : {};
  const first = lang === 'ar' ? fx.arabicInvoice() : fx.invoice();
  return [
    { ...first, id: 'BROUILLON-0001', status: 'draft' },
    fx.longInvoice(25, { ...arabic, id: 'BROUILLON-0002', status: 'draft' }),
    fx.longInvoice(80, { ...arabic, id: 'BROUILLON-0003', status: 'draft' }),
  ];
}

function programEnv() {
  return { DBUS_SESSION_BUS_ADDRESS: bus.address, CUPS_SERVER: cups.server, XDG_CONFIG_HOME: path.join(work, 'config') };
}

// The session under the driver: stores the company and writes each
// document's own PDF; answers the centre of every element a user clicks,
// in the window's coordinates, from the same start the second run has.
async function prepare(lang, dataHome) {
  const app = await h.launch({ display: x.display, dataHome, env: programEnv() });
  try {
    await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
    const inPage = async (script, ...args) => {
      const answer = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        (async () => { ${script} })().then((value) => done({ value }), (e) => done({ error: String(e && e.message || e) }));`, ...args);
      if (answer.error) throw new Error(answer.error);
      return answer.value;
    };
    const documents = drafts(lang);
    const pages = [];
    for (const doc of documents) {
      const built = await inPage(`return (${fx.buildInPage})(arguments[0], { includePrintPages: true });`, doc);
      const file = path.join(work, `${lang}-${doc.id}.pdf`);
      fs.writeFileSync(file, Buffer.from(built.pdfBase64, 'base64'));
      pages.push({ id: doc.id, file, count: built.pageCount });
    }
    await inPage(`await commerceTransaction(() => {
      docs.push(...arguments[0]);
      Object.assign(state.company, arguments[1]);
      state.lastBackupAt = new Date().toISOString();
    });
    if (arguments[2] === 'ar') await persistLanguage(() => 'ar');
    renderShell();`, documents, fx.company, lang);
    const centre = (selector) => inPage(`const box = document.querySelector(arguments[0]).getBoundingClientRect();
      return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];`, selector);
    const plan = { documents: await centre('.sidebar [data-route="documents"]'), rows: {}, print: {} };
    // A point of the sidebar's own background, beside its first entries.
    plan.sidebar = await inPage(`const box = document.querySelector('.sidebar').getBoundingClientRect();
      return [Math.round(box.left + 3), Math.round(box.top + 90)];`);
    await inPage("navigate('documents'); renderShell();");
    for (const { id } of pages) plan.rows[id] = await centre(`[data-action="view-document"][data-doc="${id}"]`);
    for (const { id } of pages) {
      await inPage(`openDrawer({ type: 'document', id: arguments[0] }); await new Promise((resolve) => setTimeout(resolve, 600));`, id);
      plan.print[id] = await centre('.drawer [data-action="print-document"]');
    }
    await inPage('state.drawer = null; renderShell();');
    const zoom = await zoomedPreview(app, inPage, lang);
    plan.selectAll = await centre('#documents-select-all');
    plan.batch = await centre('[data-action="batch-print"]');
    return { pages, plan, zoom };
  } finally {
    await app.stop();
  }
}

// "Agrandir" shows the page at the preview's full width: the shown image keeps
// the page's proportions. Answers the shown and the page's height per width.
async function zoomedPreview(app, inPage, lang) {
  await inPage(`openDocumentPreview(docs.find((doc) => doc.id === 'BROUILLON-0002'));`);
  await h.until('the preview', () => inPage(`return Boolean(document.querySelector('.pdf-preview-pages img'));`));
  await inPage(`document.querySelector('[data-action="preview-zoom"]').click();`);
  await h.until('the zoomed page', () => inPage(`const image = document.querySelector('.pdf-preview-pages.zoomed img');
    return Boolean(image && image.complete);`));
  const shown = await inPage(`document.querySelector('#toast-root').replaceChildren();
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const image = document.querySelector('.pdf-preview-pages img');
    const box = image.getBoundingClientRect();
    return { shown: box.height / box.width, page: image.naturalHeight / image.naturalWidth, width: box.width,
      frame: document.querySelector('.pdf-preview-pages').clientWidth };`);
  fs.writeFileSync(path.join(OUTPUT, `e2e-preview-zoomed-${lang}.png`), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
  await inPage('state.overlay = null; renderShell();');
  return shown;
}

// The job's sheets and the document's pages, both drawn at 20 dpi in grey:
// the mean difference per pixel, 0 to 255, of each sheet with its page.
function sheetDifferences(job, expected) {
  const draw = (file, prefix) => {
    execFileSync('pdftoppm', ['-gray', '-r', '20', file, prefix]);
    return fs.readdirSync(path.dirname(prefix)).filter((name) => name.startsWith(path.basename(prefix) + '-')).sort()
      .map((name) => readPgm(path.join(path.dirname(prefix), name)));
  };
  const sheets = draw(job, job + '-sheet');
  const originals = expected.flatMap((file) => draw(file, file + '-page'));
  return sheets.map((sheet, i) => {
    const page = originals[i];
    if (!page || page.width !== sheet.width || page.height !== sheet.height) return 255;
    let sum = 0;
    for (let k = 0; k < sheet.pixels.length; k += 1) sum += Math.abs(sheet.pixels[k] - page.pixels[k]);
    return sum / sheet.pixels.length;
  });
}

function readPgm(file) {
  const bytes = fs.readFileSync(file);
  const header = [];
  let at = 0;
  while (header.length < 4) {
    while (/\s/.test(String.fromCharCode(bytes[at]))) at += 1;
    const start = at;
    while (!/\s/.test(String.fromCharCode(bytes[at]))) at += 1;
    header.push(bytes.subarray(start, at).toString());
  }
  return { width: Number(header[1]), height: Number(header[2]), pixels: bytes.subarray(at + 1) };
}

// The user's clicks and the print dialog's answer, in the program started
// without automation; answers the job's PDF.
async function printedJob(run, name, clicks) {
  for (const point of clicks) await run.click(point);
  if (fs.existsSync(cups.output)) fs.unlinkSync(cups.output);
  // The scheduler's queue appears in the dialog a moment after it opens.
  const dialog = await desktop.answerDialog(x.display, '(Print|Imprimer)', [{ wait: 2500 }, { key: 'Return' }]);
  await h.until('the printed job', () => fs.existsSync(cups.output) && fs.statSync(cups.output).size > 0, 30000);
  await h.until('the queue to empty', async () => (await desktop.run('lpstat', ['-h', cups.server, '-o'])).trim() === '', 30000);
  await h.until('the dialog to close', () => desktop.windowGone(x.display, dialog));
  const job = path.join(work, 'job-' + name + '.pdf');
  fs.copyFileSync(cups.output, job);
  // The page's notice leaves before the next click.
  await delay(3600);
  return job;
}

// The sidebar is dark navy; until the page has drawn it, the window is white.
async function drawn(point) {
  const rows = await h.windowPixels(x.display);
  if (!rows || !rows[point[1]]) return false;
  const value = parseInt(rows[point[1]].slice(point[0] * 6, point[0] * 6 + 6), 16);
  return (value >> 16) + ((value >> 8) & 0xff) + (value & 0xff) < 200;
}

async function startWithoutAutomation(dataHome, sidebar) {
  const program = h.spawnProgram({ display: x.display, dataHome, env: programEnv() });
  const env = { DISPLAY: x.display };
  const window = await h.until('the window', async () => {
    try {
      return (await desktop.run('xdotool', ['search', '--name', `^${h.title}$`], env)).trim().split('\n')[0];
    } catch {
      return null;
    }
  }, 30000);
  await h.until('the first screen', () => drawn(sidebar), 30000);
  await delay(1000);
  return {
    async click([left, top]) {
      await desktop.run('xdotool', ['mousemove', '--window', window, String(left), String(top), 'click', '1'], env);
      // A drawer slides in for a moment before its buttons are where they stay.
      await delay(2000);
    },
    async key(name) {
      await desktop.run('xdotool', ['key', '--clearmodifiers', name], env);
      await delay(500);
    },
    async stop() {
      program.child.kill();
      await program.exited;
      await h.ended(dataHome);
    },
  };
}

for (const lang of ['fr', 'ar']) {
  test(`in ${lang === 'fr' ? 'French' : 'Arabic'}, each page prints as one whole A4 sheet, one document or a batch`, async () => {
    const dataHome = h.makeDataHome();
    const { pages, plan, zoom } = await prepare(lang, dataHome);
    assert.deepEqual(pages.map((page) => page.count), [1, 2, 4]);
    assert.ok(Math.abs(zoom.shown - zoom.page) < 0.005, JSON.stringify(zoom));
    assert.ok(zoom.width > zoom.frame * 0.9, JSON.stringify(zoom));
    const run = await startWithoutAutomation(dataHome, plan.sidebar);
    try {
      await run.click(plan.documents);
      const jobs = [];
      for (const page of pages) {
        await run.key('Escape');
        const job = await printedJob(run, `${lang}-${page.id}`, [plan.rows[page.id], plan.print[page.id]]);
        jobs.push({ job, expected: [page.file], count: page.count });
      }
      await run.key('Escape');
      const batch = await printedJob(run, `${lang}-batch`, [plan.selectAll, plan.batch]);
      jobs.push({ job: batch, expected: pages.map((page) => page.file), count: 7 });

      for (const { job, expected, count } of jobs) {
        // The first sheet of each job, to look at beside the document's own page.
        execFileSync('pdftoppm', ['-png', '-r', '40', '-f', '1', '-l', '1', '-singlefile', job, path.join(OUTPUT, `e2e-printed-${path.basename(job, '.pdf')}`)]);
        const info = await desktop.run('pdfinfo', [job]);
        assert.match(info, new RegExp(`^Pages:\\s+${count}$`, 'm'), job);
        assert.match(info, /^Page size:\s+595(\.\d+)? x 842(\.\d+)? pts/m, job);
        // A sheet cut, shifted or shrunk differs by more than 10 grey levels
        // on average; JPEG and the print's own scaling by well under one.
        const differences = sheetDifferences(job, expected);
        assert.ok(differences.every((difference) => difference < 2), `${path.basename(job)}: ${differences.map((d) => d.toFixed(2)).join(', ')}`);
      }
    } finally {
      await run.stop();
      fs.rmSync(dataHome, { recursive: true, force: true });
    }
  });
}
