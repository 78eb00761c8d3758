"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { PDFDocument } = require("pdf-lib");
const { startShellHarness, toastTexts, clearStartToasts } = require("./support/browser.js");

const OUTPUT = path.join(__dirname, "..", "..", "test-output");
let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());

// The document builder stands in for the page's own layout, so that the
// page count, the order in which builds finish and a layout failure are the
// test's to choose: a real PDF of `pages` A4 pages built with pdf-lib, each
// print page a JPEG naming the document and the page.
function installBuilder() {
  window.builds = [];
  window.builtIds = [];
  // The builds a test holds back, each until the test calls what is kept under its id.
  window.heldBuilds = new Map();
  window.buildFailure = "";
  window.buildDocumentPdf = async (source, options = {}) => {
    const id = source && source.id;
    window.builds.push({ id, includePrintPages: Boolean(options.includePrintPages) });
    if (window.heldBuilds.has(id)) await new Promise((resolve) => window.heldBuilds.set(id, resolve));
    else await new Promise((resolve) => setTimeout(resolve, 0));
    if (window.buildFailure) throw new Error(window.buildFailure);
    const count = (source && source.pages) || 1;
    const pdf = await PDFLib.PDFDocument.create();
    const printPages = [];
    for (let page = 1; page <= count; page += 1) {
      pdf.addPage([595.28, 841.89]).drawText(`${source.id} page ${page}`, { x: 60, y: 760, size: 24 });
      if (options.includePrintPages) {
        const canvas = document.createElement("canvas");
        canvas.width = 124;
        canvas.height = 175;
        const ctx = canvas.getContext("2d");
        ctx.fillStyle = "#fff";
        ctx.fillRect(0, 0, 124, 175);
        ctx.fillStyle = "#101a31";
        ctx.fillText(`${source.id} ${page}`, 10, 20);
        printPages.push(canvas.toDataURL("image/jpeg", 0.92));
      }
    }
    const bytes = await pdf.save();
    // The caller goes on within the same turn, before any test's look at the page.
    window.builtIds.push(source.id);
    return { blob: new Blob([bytes], { type: "application/pdf" }), fileName: `Ondrix-FAC-${source.id}.pdf`, printPages, pageCount: count, layoutProfile: "standard" };
  };
}

async function openWithDocuments(options = {}) {
  const opened = await harness.openShell(options);
  await clearStartToasts(opened.page);
  await opened.page.evaluate(installBuilder);
  await opened.page.evaluate(() => {
    docs = [
      { id: "FAC-2025-0001", type: "invoice", client: "Amel <b>Trabelsi</b>", pages: 3, total: 119, status: "pending" },
      { id: "FAC-2025-0002", type: "invoice", client: "Société Nour", pages: 2, total: 50, status: "pending" },
      { id: "DEV-2025-0001", type: "quote", client: "", pages: 2, total: 20, status: "sent" },
      { id: "BL-2025-0001", type: "delivery", client: "Société Nour", pages: 2, total: 0, status: "pending" },
    ];
  });
  return opened;
}

async function press(page, action, doc = "") {
  await page.evaluate(({ name, id }) => {
    const button = document.createElement("button");
    button.type = "button";
    button.dataset.action = name;
    if (id) button.dataset.doc = id;
    button.className = "test-trigger";
    document.querySelector(".content").append(button);
    button.click();
    button.remove();
  }, { name: action, id: doc });
}

const previewCounter = (page) => page.textContent(".pdf-preview-count");

test("the preview pages through the document, keeps its buttons in bounds and zooms", async () => {
  const { page, errors, close } = await openWithDocuments();
  try {
    await press(page, "drawer-preview", "FAC-2025-0001");
    await page.waitForSelector(".pdf-preview-pages img");
    assert.equal(await previewCounter(page), "Page 1 / 3");
    assert.equal(await page.isDisabled('[data-action="preview-prev"]'), true);
    assert.equal(await page.isDisabled('[data-action="preview-next"]'), false);
    await page.click('[data-action="preview-next"]');
    assert.equal(await previewCounter(page), "Page 2 / 3");
    assert.equal(await page.isDisabled('[data-action="preview-prev"]'), false);
    assert.equal(await page.isDisabled('[data-action="preview-next"]'), false);
    await page.click('[data-action="preview-next"]');
    assert.equal(await previewCounter(page), "Page 3 / 3");
    assert.equal(await page.isDisabled('[data-action="preview-next"]'), true);
    assert.equal(await page.getAttribute(".pdf-preview-pages img", "alt"), "Page 3 sur 3");
    await press(page, "preview-next");
    assert.equal(await previewCounter(page), "Page 3 / 3", "never past the last page");

    assert.equal(await page.textContent('[data-action="preview-zoom"]'), "Agrandir");
    await page.click('[data-action="preview-zoom"]');
    assert.equal(await page.textContent('[data-action="preview-zoom"]'), "Ajuster à la page");
    assert.equal(await page.$eval(".pdf-preview-pages", (node) => node.classList.contains("zoomed")), true);

    assert.ok(await page.$(".modal.modal-wide.pdf-preview-modal"));
    assert.match(await page.textContent("#modal-title"), /^Aperçu · /);
    const footer = await page.$$eval(".modal-foot button", (nodes) => nodes.map((node) => [node.dataset.action, node.textContent.trim()]));
    assert.deepEqual(footer, [["print-document", "Imprimer"], ["download-pdf", "Enregistrer le PDF"], ["share-document", "Partager le PDF"], ["close-overlay", "Fermer"]]);
    assert.deepEqual(await page.evaluate(() => window.builds), [{ id: "FAC-2025-0001", includePrintPages: true }]);
    fs.mkdirSync(OUTPUT, { recursive: true });
    await page.screenshot({ path: path.join(OUTPUT, "preview-fr.png") });
    await page.evaluate(() => { state.lang = "ar"; renderShell(); });
    await page.screenshot({ path: path.join(OUTPUT, "preview-ar.png") });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("of two previews opened in quick succession only the second is shown, whichever build ends last", async () => {
  const { page, errors, close } = await openWithDocuments();
  try {
    await page.evaluate(() => { window.heldBuilds.set("FAC-2025-0001", null); });
    await press(page, "drawer-preview", "FAC-2025-0001");
    await press(page, "drawer-preview", "FAC-2025-0002");
    await page.waitForSelector(".pdf-preview-pages img");
    await page.evaluate(() => window.heldBuilds.get("FAC-2025-0001")());
    await page.waitForFunction(() => window.builtIds.length === 2);
    assert.deepEqual(await page.evaluate(() => window.builtIds), ["FAC-2025-0002", "FAC-2025-0001"]);
    assert.equal(await previewCounter(page), "Page 1 / 2");
    assert.equal(await page.evaluate(() => state.previewDocument.id), "FAC-2025-0002");
    assert.equal(await page.evaluate(() => state.previewPdf.fileName), "Ondrix-FAC-FAC-2025-0002.pdf");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a preview whose layout fails says why and builds again on retry", async () => {
  const { page, errors, close } = await openWithDocuments();
  try {
    await page.evaluate(() => { window.buildFailure = "L’en-tête ne tient pas sur la page."; });
    await press(page, "drawer-preview", "FAC-2025-0002");
    await page.waitForSelector(".pdf-preview-status.error");
    assert.equal(await page.textContent(".pdf-preview-status.error strong"), "Aperçu indisponible");
    assert.equal(await page.textContent(".pdf-preview-status.error p"), "L’en-tête ne tient pas sur la page.");
    await page.evaluate(() => { window.buildFailure = ""; });
    await page.click('[data-action="retry-preview"]');
    await page.waitForSelector(".pdf-preview-pages img");
    assert.equal(await previewCounter(page), "Page 1 / 2");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// The desktop host's document-actions commands as the page reaches them;
// window.documentCalls keeps what each call carried.
function desktopHost() {
  window.documentCalls = [];
  window.documentAnswer = null;
  const commands = {
    device_info: () => ({ id: "dev-host", platform: "windows", prefix: "WIN", label: "PC", distributionChannel: "site" }),
    load_snapshot: () => null,
  };
  window.__ONDRIX__ = Object.freeze({
    listen: () => () => {},
    async invoke(name, args = {}) {
      if (name.startsWith("plugin:document-actions|")) {
        window.documentCalls.push({ name, fileName: args.fileName, title: args.title, pdf: atob(args.dataBase64).slice(0, 5) });
        if (window.documentAnswer) throw window.documentAnswer;
        return { fileName: args.fileName, opened: true };
      }
      if (commands[name]) return commands[name](args);
      throw `Command ${name} not found`;
    },
  });
}

test("on the desktop a saved PDF goes to the host's save dialog, and a cancelled dialog is no alarm", async () => {
  const { page, errors, close } = await openWithDocuments({ init: desktopHost });
  try {
    await press(page, "download-pdf", "FAC-2025-0002");
    await page.waitForFunction(() => [...document.querySelectorAll(".toast-text")].some((node) => node.textContent === "PDF téléchargé sur cet appareil."));
    const kind = await page.evaluate(() => (typeof typeName === "function" ? typeName("invoice") : "invoice"));
    assert.deepEqual(await page.evaluate(() => window.documentCalls), [
      { name: "plugin:document-actions|save_pdf", fileName: "Ondrix-FAC-FAC-2025-0002.pdf", title: `${kind} FAC-2025-0002`, pdf: "%PDF-" },
    ]);
    assert.deepEqual(await page.evaluate(() => window.builds), [{ id: "FAC-2025-0002", includePrintPages: false }]);

    await page.evaluate(() => { document.querySelector("#toast-root").replaceChildren(); window.documentAnswer = "Enregistrement annulé"; });
    await press(page, "download-pdf", "FAC-2025-0002");
    await page.waitForFunction(() => document.querySelectorAll(".toast").length === 2);
    assert.deepEqual(await toastTexts(page), ["Création du PDF…", "Enregistrement annulé"]);
    assert.equal(await page.$$eval(".toast-error", (nodes) => nodes.length), 0);

    await page.evaluate(() => { document.querySelector("#toast-root").replaceChildren(); window.documentAnswer = "Fichier invalide"; });
    await press(page, "download-pdf", "FAC-2025-0002");
    await page.waitForSelector(".toast-error");
    assert.equal(await page.textContent(".toast-error .toast-text"), "Fichier invalide");

    const refusals = await page.evaluate(async () => {
      window.documentAnswer = null;
      const before = window.documentCalls.length;
      let refused = "";
      try {
        await OndrixStorage.savePdf(new Blob(["%PDF-"], { type: "application/octet-stream" }), "a.pdf");
      } catch (error) {
        refused = error.message;
      }
      await OndrixStorage.printPdf(new Blob(["%PDF-"], { type: "application/pdf" }), "a.pdf");
      return { refused, untouched: window.documentCalls.length === before + 1, title: window.documentCalls.at(-1).title };
    });
    assert.deepEqual(refusals, { refused: "Le fichier PDF préparé est invalide.", untouched: true, title: "Document Ondrix" });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("in a browser the PDF is downloaded under its file name", async () => {
  const { page, errors, close } = await openWithDocuments();
  try {
    const download = page.waitForEvent("download");
    await press(page, "download-pdf", "FAC-2025-0001");
    const file = await download;
    assert.equal(file.suggestedFilename(), "Ondrix-FAC-FAC-2025-0001.pdf");
    const pdf = await PDFDocument.load(fs.readFileSync(await file.path()));
    assert.equal(pdf.getPageCount(), 3);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

function withoutWebShare() {
  delete Navigator.prototype.share;
  delete Navigator.prototype.canShare;
}

test("without Web Share the share overlay offers a download and saves the file on use", async () => {
  const { page, errors, close } = await openWithDocuments({ init: withoutWebShare });
  try {
    await press(page, "share-document", "FAC-2025-0001");
    await page.waitForSelector('[data-action="share-pdf"]:not([disabled])');
    assert.equal(await page.textContent("#modal-title"), "Envoyer le PDF");
    assert.equal(await page.textContent('[data-action="share-pdf"]'), "Télécharger le PDF");
    assert.equal(await page.$('[data-action="download-generated-pdf"]'), null);
    assert.equal(await page.innerHTML(".modal-body .page-sub"), "invoice <strong>FAC-2025-0001</strong> · Amel &lt;b&gt;Trabelsi&lt;/b&gt;".replace("invoice", await page.evaluate(() => (typeof typeName === "function" ? typeName("invoice") : "invoice"))));
    assert.equal(await page.textContent(".share-note"), "Le partage direct n’est pas disponible dans ce navigateur. Enregistrez le PDF, puis envoyez-le depuis l’application de votre choix.");
    const download = page.waitForEvent("download");
    await page.click('[data-action="share-pdf"]');
    assert.equal((await download).suggestedFilename(), "Ondrix-FAC-FAC-2025-0001.pdf");
    await page.waitForFunction(() => document.querySelectorAll(".toast").length > 0);
    assert.deepEqual(await toastTexts(page), ["Le PDF a été enregistré. Vous pouvez maintenant le joindre à votre message."]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// A share sheet that the user closes: the web view rejects with an abort.
function cancelledShareSheet() {
  window.shared = [];
  Navigator.prototype.canShare = () => true;
  Navigator.prototype.share = async (data) => {
    window.shared.push({ title: data.title, name: data.files[0].name, type: data.files[0].type });
    throw new DOMException("Share canceled", "AbortError");
  };
}

test("closing the system share sheet neither saves nor says anything", async () => {
  const { page, errors, close } = await openWithDocuments({ init: cancelledShareSheet });
  try {
    const downloads = [];
    page.on("download", (made) => downloads.push(made));
    await press(page, "share-document", "FAC-2025-0002");
    await page.waitForSelector('[data-action="share-pdf"]:not([disabled])');
    assert.equal(await page.textContent('[data-action="share-pdf"]'), "Partager le PDF");
    assert.ok(await page.$('[data-action="download-generated-pdf"]'));
    await page.click('[data-action="share-pdf"]');
    await page.waitForFunction(() => window.shared.length === 1);
    const kind = await page.evaluate(() => (typeof typeName === "function" ? typeName("invoice") : "invoice"));
    assert.deepEqual(await page.evaluate(() => window.shared), [{ title: `${kind} FAC-2025-0002`, name: "Ondrix-FAC-FAC-2025-0002.pdf", type: "application/pdf" }]);
    assert.deepEqual(await toastTexts(page), []);
    // A copy saved on purpose comes after anything the closed sheet could have saved or said.
    const [copy] = await Promise.all([page.waitForEvent("download"), page.click('[data-action="download-generated-pdf"]')]);
    await page.waitForFunction(() => document.querySelectorAll(".toast").length > 0);
    assert.deepEqual(downloads.map((made) => made.suggestedFilename()), [copy.suggestedFilename()]);
    assert.deepEqual(await toastTexts(page), ["PDF téléchargé sur cet appareil."]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// window.print stands in for the web view's dialog: it notes what would print.
function recordedPrint() {
  window.printed = [];
  window.print = () => {
    const root = document.getElementById("document-print-root");
    window.printed.push({
      printing: document.body.classList.contains("printing-document"),
      pages: root ? [...root.querySelectorAll("img.document-print-page")].map((image) => image.alt) : [],
      hidden: root ? root.getAttribute("aria-hidden") : null,
    });
  };
}

test("printing puts one A4 sheet per page image and clears up when the dialog closes", async () => {
  const { page, errors, close } = await openWithDocuments({ init: recordedPrint });
  try {
    await press(page, "print-document", "FAC-2025-0002");
    await page.waitForFunction(() => window.printed.length === 1);
    assert.deepEqual(await page.evaluate(() => window.printed), [{ printing: true, pages: ["Page 1", "Page 2"], hidden: "true" }]);
    assert.deepEqual(await toastTexts(page), ["Préparation de l’impression…", "Document prêt pour l’impression."]);

    await page.emulateMedia({ media: "print" });
    const sheets = await page.$$eval("img.document-print-page", (nodes) => nodes.map((node) => {
      const box = node.getBoundingClientRect();
      return [box.width === document.documentElement.clientWidth, Math.round((box.height / box.width) * 1000), box.top, getComputedStyle(node).breakAfter];
    }));
    // The width of the page box, just short of an A4 sheet's height, one under the other from the top.
    const height = await page.evaluate(() => document.querySelector("img.document-print-page").getBoundingClientRect().height);
    assert.deepEqual(sheets, [[true, 1412, 0, "page"], [true, 1412, height, "auto"]]);
    assert.equal(await page.$eval(".sidebar", (node) => getComputedStyle(node).visibility === "hidden" || getComputedStyle(node).display === "none"), true);
    await page.emulateMedia({ media: "screen" });

    await page.evaluate(() => window.dispatchEvent(new Event("afterprint")));
    assert.equal(await page.$("#document-print-root"), null);
    assert.equal(await page.evaluate(() => document.body.classList.contains("printing-document")), false);

    await page.evaluate(() => { document.querySelector("#toast-root").replaceChildren(); window.buildFailure = "Conversion PDF impossible. Réessayez."; });
    await press(page, "print-document", "FAC-2025-0002");
    await page.waitForSelector(".toast-error");
    assert.equal(await page.textContent(".toast-error .toast-text"), "Conversion PDF impossible. Réessayez.");
    assert.equal(await page.$("#document-print-root"), null);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("three selected documents of two pages each save as one six-page PDF named after today", async () => {
  const { page, errors, close } = await openWithDocuments({ init: recordedPrint });
  try {
    await page.evaluate(() => { state.selectedDocuments = new Set(["DEV-2025-0001", "unknown", "FAC-2025-0002", "BL-2025-0001"]); });
    const download = page.waitForEvent("download");
    await press(page, "batch-download");
    const file = await download;
    const today = new Date().toISOString().slice(0, 10);
    assert.equal(file.suggestedFilename(), `Ondrix-documents-${today}.pdf`);
    const merged = await PDFDocument.load(fs.readFileSync(await file.path()));
    assert.equal(merged.getPageCount(), 6);
    assert.equal(merged.getTitle(), undefined);
    assert.deepEqual(await page.evaluate(() => window.builds.map((build) => build.id)), ["DEV-2025-0001", "FAC-2025-0002", "BL-2025-0001"]);
    assert.equal(await page.evaluate(() => state.batchBusy), false);

    await press(page, "batch-print");
    await page.waitForFunction(() => window.printed.length === 1);
    assert.equal((await page.evaluate(() => window.printed[0].pages)).length, 6);

    await page.evaluate(() => { state.selectedDocuments = new Set(["nowhere"]); });
    await press(page, "batch-download");
    await page.waitForSelector(".toast-error");
    assert.equal(await page.textContent(".toast-error .toast-text"), "Sélectionnez un document.");
    assert.equal(await page.evaluate(() => state.batchBusy), false);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
