"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { measuringContext, measureWith } = require("./support/font-metrics.js");

// The layout reads the appearance module at run time, as in the page.
const context = vm.createContext({});
for (const name of ["document-appearance.js", "pdf-layout.js"]) {
  const file = path.join(__dirname, "..", "..", "dist", name);
  vm.runInContext(fs.readFileSync(file, "utf8"), context, { filename: file });
}
const plain = (value) => JSON.parse(JSON.stringify(value));
// Answers made in the script's context, seen with this context's prototypes.
const layoutModule = vm.runInContext("OndrixPdfLayout", context);
const OndrixPdfLayout = {
  ...layoutModule,
  layout: (...args) => plain(layoutModule.layout(...args)),
  canvasLines: (...args) => plain(layoutModule.canvasLines(...args)),
};

function helpers(mode = "fr", title = "Facture") {
  return {
    labels: OndrixPdfLayout.labels(mode),
    title,
    amount: (value) => Number(value).toFixed(3) + " TND",
    words: () => "cent dinars",
    formatDate: (iso) => String(iso).split("-").reverse().join("/"),
  };
}

function doc({ type = "invoice", lines = 1, mode = "fr", source = {}, issuer = { tradeName: "A" }, ...rest } = {}) {
  const rows = Array.isArray(lines) ? lines : Array.from({ length: lines }, (_, i) => ({ product: `Article ${i + 1}`, qty: 1, price: 10, vat: 19 }));
  return {
    source: { type, id: "FAC-2026-0001", status: "pending", ...source },
    type,
    issuer,
    partner: { name: "" },
    lines: rows,
    totals: { ht: 10, vat: 1.9, fodec: 0, stamp: 0, total: 11.9 },
    taxSettings: { vat: type === "invoice", fodec: false, stamp: false },
    languageMode: mode,
    currency: "TND",
    showPrices: true,
    date: "15/12/2026",
    ...rest,
  };
}

// A quote without VAT: two totals rows (Total HT, Total TTC), each one line high.
const quote = (count) => doc({ type: "quote", lines: count, source: { id: "DEV-2026-0001" } });

function texts(page) {
  return page.commands.filter((c) => c.kind === "text").flatMap((c) => c.lines);
}

function countArticles(page) {
  return texts(page).filter((line) => /^Article \d+$/.test(line)).length;
}

test("pdfLabels gives the French, Arabic and bilingual columns", () => {
  const fr = OndrixPdfLayout.labels("fr");
  const ar = OndrixPdfLayout.labels("ar");
  const bi = OndrixPdfLayout.labels("bilingual");
  assert.equal(Object.keys(fr).length, 25);
  const cases = [
    ["issued", "Émis le", "تاريخ الإصدار", "Émis le"],
    ["designation", "Désignation", "البيان", "Désignation / البيان"],
    ["recipientPhone", "Téléphone du destinataire / réceptionnaire", "هاتف المرسل إليه / المستلِم", "Tél. réceptionnaire / هاتف المستلِم"],
    ["driver", "Nom du chauffeur", "اسم السائق", "Nom du chauffeur / اسم السائق"],
    ["vehicleRegistration", "Matricule du camion", "رقم تسجيل الشاحنة", "Matricule du camion / رقم التسجيل"],
    ["total", "Total TTC", "المجموع النهائي", "Total TTC"],
    ["linkedInvoice", "Facture liée", "الفاتورة المرتبطة", "Facture liée"],
    ["draft", "BROUILLON", "مسودة", "BROUILLON"],
  ];
  for (const [key, french, arabic, bilingual] of cases) {
    assert.deepEqual([fr[key], ar[key], bi[key]], [french, arabic, bilingual], key);
  }
  assert.deepEqual(plain(OndrixPdfLayout.labels("de")), plain(fr));
  assert.deepEqual(plain(OndrixPdfLayout.labels(undefined)), plain(fr));
  const changed = Object.keys(fr).filter((key) => fr[key] !== bi[key]);
  assert.deepEqual(changed, ["designation", "recipientPhone", "driver", "vehicleRegistration"]);
});

test("pdfFilename: kind prefix and the identifier in safe ASCII", () => {
  const cases = [
    ["FAC-2025-0001", "FAC", "Ondrix-FAC-FAC-2025-0001.pdf"],
    ["BROUILLON", "FAC", "Ondrix-FAC-BROUILLON.pdf"],
    ["", "DEV", "Ondrix-DEV-BROUILLON.pdf"],
    [undefined, "BL", "Ondrix-BL-BROUILLON.pdf"],
    ["Facture été 12", "FAC", "Ondrix-FAC-Facture-ete-12.pdf"],
    ["Çà/là", "AV", "Ondrix-AV-Ca-la.pdf"],
    ["--//--", "REC", "Ondrix-REC-BROUILLON.pdf"],
    ["فاتورة", "FAC", "Ondrix-FAC-BROUILLON.pdf"],
    ["A__b--c", "CMD", "Ondrix-CMD-A__b--c.pdf"],
    ["  x  y  ", "", "Ondrix-DOC-x-y.pdf"],
    ["../../etc/passwd", "FAC", "Ondrix-FAC-etc-passwd.pdf"],
  ];
  for (const [id, prefix, expected] of cases) assert.equal(OndrixPdfLayout.fileName(id, prefix), expected, String(id));
});

test("the measuring stand-in reads the real fonts: Liberation Sans has Arial's advance widths", () => {
  // Arial's advance widths, in units of 2048 per em: "H" 1479, space 569, "i" 455.
  assert.equal(measureWith("400 2048px Arial, sans-serif", "H i"), 1479 + 569 + 455);
  assert.ok(measureWith("700 23px Arial", "Total") > measureWith("400 23px Arial", "Total"));
  assert.ok(measureWith("400 23px Arial", "فاتورة") > 0, "Arabic is measured with the fallback font");
});

test("profile choice: the first profile that fits one page, else the fewest pages, ties to the earlier", () => {
  // Worked by hand from the profile values: single-line rows take ld + 2p (57, 47, 41 px); the first
  // page holds 22, 28 and 33 rows, a continuation page 26, 32 and 37; the summary needs its own room.
  const cases = [
    ["1 line", 1, "comfortable", 1],
    ["22 lines: two pages comfortable, one compact", 22, "compact", 1],
    ["34 lines: two pages in every profile", 34, "comfortable", 2],
    ["62 lines: three, three and two pages", 62, "dense", 2],
    ["100 lines: four, four and three pages", 100, "dense", 3],
  ];
  for (const [name, count, profile, pages] of cases) {
    const result = OndrixPdfLayout.layout(measuringContext(), quote(count), helpers());
    assert.deepEqual([result.profile, result.pages.length], [profile, pages], name);
    assert.equal(result.pages.reduce((sum, page) => sum + countArticles(page), 0), count, name);
  }
});

test("a short invoice is laid out once, in the comfortable profile only", () => {
  const ctx = measuringContext();
  const fonts = new Set();
  let current = ctx.font;
  Object.defineProperty(ctx, "font", { get: () => current, set: (value) => { fonts.add(value); current = value; } });
  const result = OndrixPdfLayout.layout(ctx, doc(), helpers());
  assert.equal(result.profile, "comfortable");
  assert.equal(result.pages.length, 1);
  assert.ok([...fonts].every((font) => !/ (22|21)px/.test(font)), [...fonts].join(", "));
});

test("page breaks: rows stay whole, the table header repeats, the footer counts pages", () => {
  const { pages } = OndrixPdfLayout.layout(measuringContext(), quote(34), helpers());
  assert.deepEqual(pages.map(countArticles), [22, 12]);
  const second = texts(pages[1]);
  assert.equal(second[0], "Facture");
  assert.equal(second[1], "DEV-2026-0001");
  assert.equal(second[2], "Désignation");
  assert.ok(second.includes("Total TTC"));
  assert.deepEqual(pages.map((page) => texts(page).at(-1)), ["DEV-2026-0001 · Page 1 / 2", "DEV-2026-0001 · Page 2 / 2"]);

  const three = OndrixPdfLayout.layout(measuringContext(), quote(100), helpers()).pages;
  assert.equal(texts(three[1]).at(-1), "DEV-2026-0001 · Page 2 / 3");
  const footer = three[1].commands.at(-1);
  assert.deepEqual([footer.x, footer.y, footer.align, footer.font, footer.color], [44, 1754 - 48, "right", "400 18px Arial, sans-serif", "#667085"]);
  const rule = three[1].commands.at(-2);
  assert.deepEqual([rule.kind, rule.y, rule.height, rule.fill], ["rect", 1754 - 65, 1, "#d9deea"]);
});

test("a tall line moves whole to the next page; a line taller than a page fills the current page first", () => {
  const paragraphs = (n) => Array.from({ length: n }, (_, i) => `ligne ${i + 1}`).join("\n");
  const rows = (before, tall) => [
    ...Array.from({ length: before }, (_, i) => ({ product: `Article ${i + 1}`, qty: 1, price: 10 })),
    { product: paragraphs(tall), qty: 1, price: 10 },
  ];
  const cellOf = (page) => page.commands.filter((c) => c.kind === "text" && c.lines.some((l) => /^ligne /.test(l)));

  // Comfortable: after 15 rows (y = 1257) 13 lines remain on the page; a page holds 50.
  const moved = OndrixPdfLayout.layout(measuringContext(), doc({ type: "quote", lines: rows(15, 40) }), helpers());
  assert.equal(moved.profile, "comfortable");
  assert.equal(cellOf(moved.pages[0]).length, 0);
  assert.deepEqual(cellOf(moved.pages[1]).map((c) => c.lines.length), [40]);

  // After 2 rows (y = 516) the page takes 38 lines of an 80-line cell; the other 42 follow a repeated header.
  const split = OndrixPdfLayout.layout(measuringContext(), doc({ type: "quote", lines: rows(2, 80) }), helpers());
  assert.equal(split.profile, "comfortable");
  assert.deepEqual(split.pages.map((page) => cellOf(page).map((c) => c.lines.length)), [[38], [42]]);
  const second = texts(split.pages[1]);
  assert.ok(second.indexOf("Désignation") < second.indexOf("ligne 39"));
  assert.equal(cellOf(split.pages[1])[0].lines[0], "ligne 39");
});

test("long unbroken words are cut between characters into lines that fit", () => {
  const ref = "REF-" + "X9".repeat(120);
  const result = OndrixPdfLayout.layout(measuringContext(), doc({ lines: [{ product: ref, qty: 1, price: 1, vat: 19 }] }), helpers());
  const cell = result.pages[0].commands.find((c) => c.kind === "text" && c.lines[0].startsWith("REF-"));
  assert.ok(cell.lines.length > 1);
  assert.equal(cell.lines.join(""), ref);
  for (const line of cell.lines) assert.ok(measureWith(cell.font, line) <= cell.w, line);

  const ctx = measuringContext();
  ctx.font = "400 24px Arial, sans-serif";
  const long = "W".repeat(30);
  const width = 200;
  const alone = OndrixPdfLayout.canvasLines(ctx, long, width);
  assert.deepEqual(alone, [long], "a first word is kept whole");
  const after = OndrixPdfLayout.canvasLines(ctx, "Un " + long, width);
  assert.equal(after[0], "Un");
  assert.equal(after.slice(1).join(""), long);
  for (const line of after) assert.ok(ctx.measureText(line).width <= width, line);
  assert.deepEqual(OndrixPdfLayout.canvasLines(ctx, "a\r\n\r\n  \nb", width), ["a", "", "", "b"]);
  assert.deepEqual(OndrixPdfLayout.canvasLines(ctx, null, width), [""]);
});

test("Arabic documents: right-to-left client and product cells, isolated numbers, Arabic fixed texts", () => {
  const data = doc({
    mode: "ar",
    issuer: { tradeName: "شركة النور", phone: "+216 22 123 456", email: "a@b.tn" },
    partner: { name: "حريف", phone: "71 000 000", email: "c@d.tn" },
    lines: [{ product: "Stylo", ar: "قلم", qty: 2, price: 5, vat: 19 }],
    date: "\u200f15/12/2026",
  });
  const { pages } = OndrixPdfLayout.layout(measuringContext(), data, helpers("ar", "فاتورة"));
  const all = texts(pages[0]);
  assert.ok(all.includes("\u2066+216 22 123 456\u2069 · \u2066a@b.tn\u2069"));
  assert.ok(all.includes("تاريخ الإصدار \u206615/12/2026\u2069 · \u2066TND\u2069"));
  assert.ok(all.join(" ").includes("المجموع المفوتر مع الأداء"));
  assert.ok(!all.some((line) => line.startsWith("Arrêté")), "no amount in words in Arabic");
  const client = pages[0].commands.find((c) => c.kind === "text" && c.lines.includes("حريف"));
  assert.equal(client.rtl, true);
  const product = pages[0].commands.find((c) => c.kind === "text" && c.lines[0] === "قلم");
  assert.equal(product.rtl, true);

  // Replayed: a right-to-left line of a left-aligned command is drawn from the right edge.
  const ctx = measuringContext();
  OndrixPdfLayout.renderPage(ctx, pages[0], null, null);
  const drawn = ctx.calls.find((call) => call.op === "fillText" && call.text === "قلم");
  assert.deepEqual([drawn.x, drawn.textAlign, drawn.direction], [product.x + product.w, "right", "rtl"]);
  const latin = ctx.calls.find((call) => call.op === "fillText" && call.text === "2");
  assert.equal(latin.direction, "ltr");
  // Isolates become embeddings in right-to-left lines, which every canvas honours.
  assert.ok(ctx.calls.some((call) => call.op === "fillText" && call.text === "\u202a71 000 000\u202c · \u202ac@d.tn\u202c" && call.direction === "rtl"));
  assert.ok(!ctx.calls.some((call) => call.direction === "rtl" && /[\u2066-\u2069]/.test(call.text)));

  const bilingual = OndrixPdfLayout.layout(measuringContext(), { ...data, languageMode: "bilingual" }, helpers("bilingual")).pages[0];
  const cell = bilingual.commands.find((c) => c.kind === "text" && c.lines[0] === "Stylo");
  assert.deepEqual(cell.lines, ["Stylo", "قلم"]);
  assert.equal(cell.rtl, false);
  assert.ok(texts(bilingual).includes("Désignation / البيان"));
});

test("header: initials square, the header error in every profile, draft watermark", () => {
  const { pages } = OndrixPdfLayout.layout(measuringContext(), doc({ issuer: {} }), helpers());
  const all = texts(pages[0]);
  assert.ok(all.includes("Votre entreprise"));
  assert.ok(all.includes("Ve"));
  const square = pages[0].commands[0];
  assert.deepEqual([square.kind, square.fill, square.w, square.height], ["rect", "#6554e8", 88, 88]);

  const withLogo = OndrixPdfLayout.layout(measuringContext(), doc(), helpers(), true).pages[0];
  assert.deepEqual(plain(withLogo.commands[0]), { kind: "image", which: "logo", x: 64, y: 64, w: 88, height: 88 });

  const address = Array.from({ length: 60 }, (_, i) => `Rue ${i}`).join("\n");
  assert.throws(() => OndrixPdfLayout.layout(measuringContext(), doc({ partner: { name: "X", address } }), helpers()),
    { message: "Coordonnées ou référence trop longues pour un en-tête A4. Réduisez ces champs et placez les détails dans les notes." });

  const draft = OndrixPdfLayout.layout(measuringContext(), doc({ lines: 62, source: { id: "", status: "draft", appearance: { color: "#166454" } } }), helpers());
  assert.ok(draft.pages.length > 1);
  assert.ok(draft.pages.every((page) => page.watermark === "BROUILLON"));
  assert.ok(texts(draft.pages[0]).includes("BROUILLON"));
  assert.ok(texts(draft.pages[0]).at(-1).startsWith("BROUILLON · Page 1 / "));
  const ctx = measuringContext();
  OndrixPdfLayout.renderPage(ctx, draft.pages[0], null, null);
  const mark = ctx.calls.at(-1);
  assert.deepEqual([mark.text, mark.fillStyle, mark.font], ["BROUILLON", "#6554e8", "800 110px Arial, sans-serif"]);
  assert.equal(draft.pages[0].commands.find((c) => c.kind === "rect" && c.height === 3).fill, "#166454");
});

test("kinds: delivery notes with and without prices, receipts without applied taxes", () => {
  const delivery = doc({ type: "delivery", showPrices: false, issuer: { tradeName: "A", bank: "BIAT 123" }, taxSettings: { vat: true } });
  const page = OndrixPdfLayout.layout(measuringContext(), delivery, helpers()).pages[0];
  const all = texts(page);
  assert.ok(all.includes("Nom du chauffeur : —"));
  assert.ok(all.includes("Matricule du camion : —"));
  assert.ok(!all.some((line) => /Arrêté|Coordonnées bancaires|TOTAL/.test(line)));
  const headers = page.commands.filter((c) => c.kind === "rect" && c.fill === "#eff0fb").map((c) => Math.round(c.w * 100) / 100);
  assert.deepEqual(headers, [Math.round(0.84 * 1112 * 100) / 100, Math.round(0.16 * 1112 * 100) / 100]);

  const priced = OndrixPdfLayout.layout(measuringContext(), { ...delivery, showPrices: true }, helpers()).pages[0];
  assert.ok(texts(priced).join(" ").includes("TOTAL DE L’OPÉRATION"));
  assert.ok(texts(priced).some((line) => line.startsWith("Coordonnées bancaires : BIAT 123")));

  const receipt = doc({
    type: "receipt",
    taxSettings: { vat: false, fodec: false, stamp: false, version: 2, taxes: [{ id: "vat", label: "TVA", kind: "percent" }] },
    totals: { ht: 10, total: 10, lines: [{ taxes: [{ id: "vat", rate: 19, amount: 1.9 }], unitHt: 10, ht: 10 }] },
    source: { id: "REC-2026-0001", paymentMethod: "Espèces" },
  });
  const paid = texts(OndrixPdfLayout.layout(measuringContext(), receipt, helpers()).pages[0]);
  assert.ok(!paid.some((line) => line.includes("TVA : 19 %")));
  assert.ok(paid.includes("Encaissement indépendant"));
  assert.ok(paid.includes("Mode de paiement : Espèces"));
  assert.ok(paid.includes("Reçu la somme de :"));
});

test("drawPdfText cuts to maxLines with an ellipsis that fits, and restores the context", () => {
  const ctx = measuringContext();
  ctx.font = "400 10px serif";
  const five = "un\ndeux\ntrois quatre cinq six sept huit neuf dix onze douze\nquatre\ncinq";
  const width = 120;
  const bottom = OndrixPdfLayout.drawText(ctx, five, 10, 100, width, { maxLines: 2 });
  const drawn = ctx.calls.filter((call) => call.op === "fillText");
  assert.deepEqual(drawn.map((call) => [call.text, call.y]), [["un", 100], ["deux…", 130]]);
  assert.equal(bottom, 160);
  assert.equal(ctx.font, "400 10px serif");

  const tight = measuringContext();
  const lines = OndrixPdfLayout.drawText(tight, "abcdefghij abcdefghij abcdefghij", 0, 0, 130, { maxLines: 1, font: "700 24px Arial, sans-serif" });
  const only = tight.calls.filter((call) => call.op === "fillText");
  assert.equal(only.length, 1);
  assert.ok(only[0].text.endsWith("…"));
  assert.ok(measureWith("700 24px Arial", only[0].text) <= 130);
  assert.equal(lines, 30);

  const arabic = measuringContext();
  OndrixPdfLayout.drawText(arabic, "تقرير المخزون", 40, 0, 500);
  const call = arabic.calls.find((c) => c.op === "fillText");
  assert.deepEqual([call.x, call.textAlign, call.direction], [540, "right", "rtl"]);
  assert.equal(OndrixPdfLayout.drawText(measuringContext(), "", 0, 10, 100), 40);
});

test("images are fitted into their box and centred; images without a size are skipped", () => {
  const ctx = measuringContext();
  OndrixPdfLayout.drawImageContained(ctx, { naturalWidth: 400, naturalHeight: 100 }, 10, 20, 240, 116);
  OndrixPdfLayout.drawImageContained(ctx, { naturalWidth: 10, naturalHeight: 20 }, 0, 0, 88, 88);
  OndrixPdfLayout.drawImageContained(ctx, { naturalWidth: 0, naturalHeight: 20 }, 0, 0, 88, 88);
  const draws = ctx.calls.filter((call) => call.op === "drawImage").map(({ x, y, w, h }) => [x, y, w, h]);
  assert.deepEqual(draws, [[10, 20 + (116 - 60) / 2, 240, 60], [22, 0, 44, 88]]);
});

test("payment summary: settlement rows, balance line and received advances only when payments are shown", () => {
  const settlement = { total: 100, credits: 10, paid: 50, withheld: 5, balance: 40 };
  const shown = doc({ source: { id: "FAC-1", dueDate: "2027-01-15", settlement }, totals: { ht: 100, vat: 0, total: 100 }, taxSettings: {} });
  const all = texts(OndrixPdfLayout.layout(measuringContext(), shown, helpers()).pages[0]);
  assert.ok(all.includes("Échéance : 15/01/2027"));
  assert.ok(all.includes("Reste à recevoir : 40.000 TND"));
  // Rows in order after the principal row, each label followed by its value (the heading has none).
  assert.ok(all.join(" ").includes("TOTAL TTC FACTURÉ 100.000 TND SITUATION DU RÈGLEMENT  Avoirs imputés 10.000 TND "
    + "Avances / règlements reçus 45.000 TND Retenue justifiée 5.000 TND Reste à régler 40.000 TND"));

  const hidden = doc({ source: { id: "FAC-1", dueDate: "2027-01-15", settlement, appearance: { invoicePaymentSummary: false } }, taxSettings: {} });
  const none = texts(OndrixPdfLayout.layout(measuringContext(), hidden, helpers()).pages[0]);
  assert.ok(none.includes("Échéance : 15/01/2027"));
  assert.ok(!none.some((line) => /Reste à|SITUATION|Avances/.test(line)));

  const evidence = [{ amount: 20, dateIso: "2026-12-01", method: "Espèces", reference: "R-1" }, { amount: 5, dateIso: "2026-12-02", method: "Chèque" }];
  const advanced = doc({ type: "quote", source: { id: "DEV-1", paymentEvidence: evidence, appearance: { invoicePaymentSummary: false } }, taxSettings: {} });
  const notes = texts(OndrixPdfLayout.layout(measuringContext(), advanced, helpers()).pages[0]);
  const start = notes.indexOf("Avances reçues");
  assert.deepEqual(notes.slice(start, start + 4), ["Avances reçues", "01/12/2026 · 20.000 TND · Espèces · R-1", "02/12/2026 · 5.000 TND · Chèque", ""]);
});
