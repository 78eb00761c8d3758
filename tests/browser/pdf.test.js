"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startShellHarness, toastTexts, clearStartToasts } = require("./support/browser.js");
const fixtures = require("./support/pdf-fixtures.js");
const { writePdf, inspectPdf } = require("./support/pdf-tools.js");
const { measureWith } = require("../page/support/font-metrics.js");

const COST_KEYS = ["costAccess", "economics", "purchasePrice", "manualCost", "fees", "cost", "costTotal", "unitCost", "knownValue",
  "margin", "knownMargin", "knownCost", "estimatedCost", "estimatedMargin"];
const ONE_PIXEL_PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

let harness;
let shell;
before(async () => {
  harness = await startShellHarness();
  shell = await harness.openShell();
  await shell.page.evaluate(fixtures.installDocumentStandins);
});
after(async () => {
  await shell.close();
  await harness.close();
});

const build = (source, options = {}) => shell.page.evaluate(([s, o, fn]) => (0, eval)(`(${fn})`)(s, o),
  [source, options, fixtures.buildInPage.toString()]);

test("a one-page invoice is one A4 page holding one 1240 x 1754 JPEG and nothing else", async () => {
  const result = await build(fixtures.invoice());
  assert.equal(result.error, undefined);
  assert.deepEqual([result.pageCount, result.layoutProfile, result.fileName, result.blobType, result.printPages],
    [1, "comfortable", "Ondrix-FAC-FAC-2026-0001.pdf", "application/pdf", 0]);
  const pdf = inspectPdf(writePdf("chromium-invoice-fr.pdf", result.pdfBase64));
  assert.equal(pdf.pages, 1);
  assert.match(pdf.pageSize, /^595\.28 x 841\.89 pts/);
  assert.deepEqual(pdf.images, [{ page: 1, type: "image", width: 1240, height: 1754, encoding: "jpeg" }]);
  assert.equal(pdf.fonts, 0, "no text in the file: pages are images");
  assert.deepEqual([pdf.title, pdf.author, pdf.creator], ["Facture FAC-2026-0001", "Nour Distribution", "Ondrix Dozezov V1"]);
  assert.deepEqual(shell.errors, []);
});

test("print pages: one JPEG data URL per page when asked, none otherwise", async () => {
  const result = await build(fixtures.longInvoice(60), { includePrintPages: true });
  assert.ok(result.pageCount > 1);
  assert.equal(result.printPages, result.pageCount);
  assert.equal(result.printPagesJpeg, true);
  const pdf = inspectPdf(writePdf("chromium-invoice-60.pdf", result.pdfBase64));
  assert.equal(pdf.pages, result.pageCount);
  assert.ok(pdf.images.every((image, i) => image.page === i + 1 && image.width === 1240 && image.height === 1754 && image.encoding === "jpeg"));
});

test("file names of drafts and accented identifiers", async () => {
  const names = await shell.page.evaluate(() => [
    pdfFilename({ type: "invoice", id: "BROUILLON" }),
    pdfFilename({ type: "invoice" }),
    pdfFilename({ type: "quote", id: "Devis été n°1" }),
    pdfFilename({ type: "unknown", id: "X-1" }),
  ]);
  assert.deepEqual(names, ["Ondrix-FAC-BROUILLON.pdf", "Ondrix-FAC-BROUILLON.pdf", "Ondrix-DEV-Devis-ete-n-1.pdf", "Ondrix-DOC-X-1.pdf"]);
});

test("logo and stamp: a URL that is not an image data URL is left out, an unreadable one fails the build", async () => {
  const remote = await build(fixtures.invoice({ companySnapshot: { ...fixtures.company, logo: "https://example.invalid/logo.png", stamp: "javascript:alert(1)" } }));
  assert.equal(remote.error, undefined);
  assert.equal(remote.pageCount, 1);
  const broken = await build(fixtures.invoice({ companySnapshot: { ...fixtures.company, logo: "data:image/png;base64,AAAA" } }));
  assert.equal(broken.error, "Le logo ou le cachet est illisible.");
  const good = await build(fixtures.invoice({ companySnapshot: { ...fixtures.company, logo: ONE_PIXEL_PNG, stamp: ONE_PIXEL_PNG } }));
  assert.equal(good.error, undefined);
});

test("normalising: missing lines and totals, receipt and quote tax settings, dates, the settlement seam", async () => {
  const data = await shell.page.evaluate(() => {
    const bare = normalizedPdfDocument({ type: "invoice", id: "FAC-1", ref: "Prestation", total: 120, dateIso: "2026-03-04" });
    const ymd = normalizedPdfDocument({ type: "quote", dateIso: "2026-03-04", fiscalSnapshot: { dateFormat: "AAAA-MM-JJ" } });
    const receipt = normalizedPdfDocument({ type: "receipt", total: 5, taxSettings: { vat: true, fodec: true, stamp: true } });
    const quote = normalizedPdfDocument({ type: "quote", total: 5, taxSettings: { vat: true, stamp: true } });
    const delivery = normalizedPdfDocument({ type: "delivery", total: 5 });
    const kept = payments;
    payments = [{ id: "in-journal", amount: 7 }];
    const advanced = normalizedPdfDocument({ type: "order", total: 50, advances: [
      { id: "in-journal", amount: 7, dateIso: "2026-12-01", method: "Espèces", reference: "" },
      { id: "staged", amount: 20, dateIso: "2026-12-02", method: "Chèque", reference: "CH-9", documentId: "CMD-1", clientId: "c" },
    ] });
    payments = kept;
    return { bare, ymd: ymd.date, receipt: receipt.taxSettings, quote: quote.taxSettings, delivery: delivery.showPrices,
      evidence: advanced.source.paymentEvidence };
  });
  assert.deepEqual(data.evidence, [{ amount: 20, dateIso: "2026-12-02", method: "Chèque", reference: "CH-9" }]);
  assert.deepEqual(data.bare.lines, [{ product: "Prestation", qty: 1, price: 120, vat: 0, ar: "" }]);
  assert.deepEqual(data.bare.totals, { ht: 120, total: 120, fodec: 0, vat: 0, stamp: 0 });
  assert.deepEqual(data.bare.partner, { name: "Client comptoir", address: "", tax: "", phone: "", email: "" });
  assert.equal(data.bare.date, "04/03/2026");
  assert.equal(data.bare.currency, "TND");
  assert.equal(data.ymd, "2026-03-04");
  assert.deepEqual(data.receipt, { vat: false, fodec: false, stamp: false });
  assert.deepEqual(data.quote, { vat: true, stamp: false });
  assert.equal(data.delivery, false);
});

test("no cost key reaches the PDF's input", async (t) => {
  const hasEconomics = await shell.page.evaluate(() => typeof OndrixEconomics !== "undefined" && typeof OndrixEconomics.publicValue === "function");
  if (!hasEconomics) {
    t.skip("the economics rules are not in this build yet");
    return;
  }
  const found = await shell.page.evaluate(([doc, keys]) => {
    const seen = [];
    const walk = (value) => {
      if (value && typeof value === "object") {
        for (const [key, inner] of Object.entries(value)) {
          if (keys.includes(key)) seen.push(key);
          walk(inner);
        }
      }
    };
    walk(normalizedPdfDocument(doc));
    return seen;
  }, [fixtures.longInvoice(3), COST_KEYS]);
  assert.deepEqual(found, []);
});

test("failures reach the user as their texts: no PDF library, no JPEG encoder", async () => {
  const noLibrary = await shell.page.evaluate(async (fn) => {
    const kept = window.PDFLib;
    window.PDFLib = undefined;
    try {
      return await (0, eval)(`(${fn})`)({ type: "invoice", total: 1 }, {});
    } finally {
      window.PDFLib = kept;
    }
  }, fixtures.buildInPage.toString());
  assert.equal(noLibrary.error, "Le générateur PDF n’est pas disponible sur cet appareil.");

  // A web view without a JPEG encoder answers PNG data URLs.
  const noJpeg = await shell.page.evaluate(async (fn) => {
    const encode = HTMLCanvasElement.prototype.toDataURL;
    HTMLCanvasElement.prototype.toDataURL = function () { return encode.call(this, "image/png"); };
    try {
      return await (0, eval)(`(${fn})`)({ type: "invoice", total: 1 }, {});
    } finally {
      HTMLCanvasElement.prototype.toDataURL = encode;
    }
  }, fixtures.buildInPage.toString());
  assert.equal(noJpeg.error, "Conversion PDF impossible. Réessayez.");
});

test("the node measuring stand-in agrees with the canvas on the real fonts", async () => {
  const samples = [["400 23px Arial, sans-serif", "Cahier 96 pages · Dictionnaire bilingue"], ["700 20px Arial, sans-serif", "Désignation"],
    ["800 29px Arial, sans-serif", "Nour Distribution"], ["600 23px Arial, sans-serif", "REF-0001 · pièce"],
    ["400 23px Arial, sans-serif", "مكتبة المنار"], ["400 23px Arial, sans-serif", "كراس 96 صفحة · الأداء"]];
  const widths = await shell.page.evaluate((list) => {
    const ctx = document.createElement("canvas").getContext("2d");
    return list.map(([font, text]) => {
      ctx.font = font;
      return ctx.measureText(text).width;
    });
  }, samples);
  samples.forEach(([font, text], i) => assert.ok(Math.abs(widths[i] - measureWith(font, text)) < 0.5, `${font} ${text}: ${widths[i]}`));
});

test("the colour section: a theme is chosen under the settings permission, the sample shows the print colour", async () => {
  const { page } = shell;
  await clearStartToasts(page).catch(() => {});
  await page.evaluate(() => {
    const holder = document.createElement("div");
    holder.id = "appearance-probe";
    holder.innerHTML = OndrixAppearance.settings();
    document.querySelector("#app").append(holder);
  });
  await page.click('#appearance-probe [data-color="#166454"]');
  const chosen = await page.evaluate(() => ({
    color: state.company.documentColor,
    input: document.querySelector('#appearance-probe [data-company="documentColor"]').value,
    sample: document.getElementById("document-color-sample").style.backgroundColor,
    selected: new DOMParser().parseFromString(OndrixAppearance.settings(), "text/html").querySelector(".selected").dataset.color,
  }));
  assert.deepEqual(chosen, { color: "#166454", input: "#166454", sample: "rgb(22, 100, 84)", selected: "#166454" });

  await page.fill('#appearance-probe [data-company="documentColor"]', "#ffffff");
  assert.equal(await page.evaluate(() => document.getElementById("document-color-sample").style.backgroundColor), "rgb(117, 117, 117)");

  // The colour field itself goes to the company settings as it is typed; a refused theme changes nothing.
  const typed = await page.evaluate(() => state.company.documentColor);
  await page.evaluate(() => { state.storageBlocked = true; });
  await page.click('#appearance-probe [data-color="#334155"]');
  assert.equal(await page.evaluate(() => state.company.documentColor), typed);
  assert.deepEqual(await toastTexts(page), ["Cette action n’est pas autorisée sur cet appareil ou pour votre rôle."]);
  await page.evaluate(() => {
    state.storageBlocked = false;
    document.getElementById("appearance-probe").remove();
  });
});
