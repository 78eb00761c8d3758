"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { startShellHarness, toastTexts } = require("./support/browser.js");
const { installHostStandIn } = require("./support/host-standin.js");
const { OUTPUT, inspectPdf, rasterise } = require("./support/pdf-tools.js");

const COST_NOTICE = "Coûts et rentabilité réservés aux utilisateurs habilités. Déverrouillez depuis Sécurité.";
const HOSTILE = '<img src=x onerror="window.hit=1">';

let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());

const supplier = { uuid: "s-1", name: "Ciments de Gabès", role: "Fournisseur", phone: "+216 75 270 000", ref: "FRN-0001" };

function company(extra = {}) {
  return {
    schemaVersion: 10, storageRevision: 1, savedAt: "2026-03-01T10:00:00+00:00", lang: "fr", lastBackupAt: new Date().toISOString(),
    company: { legalName: "Atlas SARL", currency: "TND", defaultVat: 19 },
    docs: [], clients: [supplier], products: [], stockMovements: [], payments: [], ...extra,
  };
}

// The desktop host as the archive reaches it: the snapshot, the cost lock
// (which hides the archive's collection as the real one does), the attachment
// store and the document actions; window.archiveHost lets a test look inside.
function archiveHost(initial) {
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const costAccess = { allowed: initial.costAllowed !== false, configured: initial.costAllowed === false };
  const host = { stored: clone(initial.stored), files: {}, calls: [], answer: null };
  const visible = (snapshot) => {
    const copy = clone(snapshot);
    if (!costAccess.allowed) delete copy.supplierInvoices;
    return { ...copy, costAccess };
  };
  const locked = () => {
    if (!costAccess.allowed) throw "Accès aux coûts verrouillé";
  };
  const commands = {
    cost_access: () => ({ ...costAccess }),
    device_info: () => ({ id: "dev-host", platform: "windows", prefix: "WIN", label: "PC Windows", distributionChannel: "site" }),
    load_snapshot: () => (host.stored ? visible(host.stored) : null),
    save_snapshot: ({ snapshot }) => {
      const incoming = clone(snapshot);
      incoming.storageRevision = (host.stored ? host.stored.storageRevision : 0) + 1;
      if (!costAccess.allowed && host.stored) incoming.supplierInvoices = host.stored.supplierInvoices;
      host.stored = incoming;
      return { savedAt: incoming.savedAt, storageRevision: incoming.storageRevision, snapshot: visible(incoming) };
    },
    attachment_put: ({ id, dataBase64 }) => {
      locked();
      host.files[id] = dataBase64;
      return { id };
    },
    attachment_get: ({ id }) => {
      locked();
      if (!(id in host.files)) throw "La pièce jointe originale est absente.";
      return host.files[id];
    },
  };
  window.archiveHost = host;
  window.__ONDRIX__ = Object.freeze({
    listen: () => () => {},
    async invoke(name, args = {}) {
      await new Promise((resolve) => setTimeout(resolve, 5));
      if (name.startsWith("plugin:document-actions|")) {
        host.calls.push({ name: name.split("|")[1], fileName: args.fileName, mimeType: args.mimeType, title: args.title, head: atob(args.dataBase64).slice(0, 5), dataBase64: args.dataBase64 });
        if (host.answer) throw host.answer;
        return { fileName: args.fileName, opened: true };
      }
      if (commands[name]) return commands[name](args);
      throw `Command ${name} not found`;
    },
  });
}

// A PDF of three 300 x 400 pages and a 400 x 200 JPEG photo, made in the page.
async function makeFiles(page) {
  const made = await page.evaluate(async () => {
    const pdf = await PDFLib.PDFDocument.create();
    for (let n = 1; n <= 3; n += 1) pdf.addPage([300, 400]).drawText(`Page ${n}`, { x: 40, y: 300, size: 30 });
    const canvas = document.createElement("canvas");
    canvas.width = 400;
    canvas.height = 200;
    const context = canvas.getContext("2d");
    context.fillStyle = "#b03a2e";
    context.fillRect(0, 0, 400, 200);
    const jpeg = await new Promise((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.9));
    return { pdf: OndrixAttachments.base64(await pdf.save()), jpeg: OndrixAttachments.base64(new Uint8Array(await jpeg.arrayBuffer())) };
  });
  return { pdf: Buffer.from(made.pdf, "base64"), jpeg: Buffer.from(made.jpeg, "base64") };
}

// The first and last columns and rows of a binary PPM image that are not white.
function inkBox(ppm) {
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.toString("latin1", 0, 40));
  const [width, height] = [Number(header[1]), Number(header[2])];
  const start = header[0].length;
  const box = { left: width, right: -1, top: height, bottom: -1 };
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const at = start + 3 * (y * width + x);
      if (ppm[at] > 240 && ppm[at + 1] > 240 && ppm[at + 2] > 240) continue;
      box.left = Math.min(box.left, x);
      box.right = Math.max(box.right, x);
      box.top = Math.min(box.top, y);
      box.bottom = Math.max(box.bottom, y);
    }
  }
  return box;
}

const sha256 = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");

function invoiceRecord(id, extra = {}) {
  return {
    id, uuid: id, supplierId: "s-1", dateIso: "2026-01-14", number: "F-1", amount: 100, currency: "TND", note: "",
    attachmentId: "0".repeat(64), mimeType: "application/pdf", byteSize: 10, fileName: "f.pdf", archiveSchema: 1,
    extraction: { version: 1, state: "manual", proposal: null, validatedAt: null }, createdAt: "2026-01-14T09:00:00.000Z", ...extra,
  };
}

const rowTexts = (page) => page.$$eval(".drawer .archive-row .archive-row-text", (nodes) => nodes.map((node) => node.innerText.replace(/\s+/g, " ").trim()));

async function importThroughDialog(page, files) {
  await page.click('.drawer [data-action="archive-add"]');
  assert.equal(await page.textContent("#modal-title"), "Factures d’achat");
  assert.equal(await page.isDisabled('[data-action="archive-save"]'), true, "nothing to save without items");
  await page.setInputFiles("#archive-files", { name: "facture-ciment.pdf", mimeType: "application/pdf", buffer: files.pdf });
  await page.fill("#archive-item-0-dateIso", "2026-01-14");
  await page.fill("#archive-item-0-number", "F-2026-017");
  await page.fill("#archive-item-0-amount", "1250.5");
  await page.fill("#archive-item-0-note", "Ciment CPJ 45");
  // Choosing a further file keeps what was typed for the first.
  await page.setInputFiles("#archive-camera", { name: "photo.jpg", mimeType: "image/jpeg", buffer: files.jpeg });
  assert.equal(await page.inputValue("#archive-item-0-number"), "F-2026-017");
  await page.fill("#archive-item-1-dateIso", "2026-01-20");
  // Two quick clicks on « Enregistrer »: each invoice is archived once.
  await page.evaluate(() => {
    const save = document.querySelector('[data-action="archive-save"]');
    save.click();
    save.click();
  });
  await page.waitForFunction(() => state.overlay === null && supplierInvoices.length > 0);
}

test("a supplier's invoices are imported once, listed, filtered, viewed and merged into one A4 PDF", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    await page.evaluate(async (contact) => {
      await commerceTransaction(() => clients.push(withSyncMetadata({ ...contact })));
      document.querySelector("#toast-root").replaceChildren();
      openDrawer({ type: "client", name: "s-1" });
    }, supplier);
    assert.equal(await page.textContent(".drawer .supplier-archives h3"), "FACTURES D’ACHAT");
    assert.equal(await page.textContent(".drawer .archive-list"), "Aucune facture dans cette période.");

    const files = await makeFiles(page);
    await importThroughDialog(page, files);
    const records = await page.evaluate(() => JSON.parse(JSON.stringify(supplierInvoices)));
    assert.equal(records.length, 2);
    const [pdf, photo] = records;
    assert.deepEqual(
      { ...pdf, id: undefined, createdAt: undefined, uuid: undefined, company_id: undefined, device_id: undefined, created_at: undefined, updated_at: undefined, sync_status: undefined, deleted_at: undefined, _sync: undefined },
      { id: undefined, supplierId: "s-1", dateIso: "2026-01-14", number: "F-2026-017", amount: 1250.5, currency: "TND", note: "Ciment CPJ 45",
        attachmentId: sha256(files.pdf), mimeType: "application/pdf", byteSize: files.pdf.length, fileName: "facture-ciment.pdf", archiveSchema: 1,
        extraction: { version: 1, state: "manual", proposal: null, validatedAt: null }, createdAt: undefined, uuid: undefined, company_id: undefined,
        device_id: undefined, created_at: undefined, updated_at: undefined, sync_status: undefined, deleted_at: undefined, _sync: undefined });
    assert.ok(pdf.uuid && pdf._sync && pdf.sync_status === "pending", "the record carries its metadata");
    assert.deepEqual([photo.amount, photo.number, photo.mimeType, photo.attachmentId], [null, "", "image/jpeg", sha256(files.jpeg)]);
    assert.deepEqual(await rowTexts(page), ["F-2026-017 14/01/2026 · 1 250,500 TND Ciment CPJ 45", "photo.jpg 20/01/2026"]);
    const stored = await page.evaluate(() => OndrixStorage.load().then((snapshot) => snapshot.supplierInvoices.map((record) => record.fileName)));
    assert.deepEqual(stored, ["facture-ciment.pdf", "photo.jpg"]);

    // The period's box selects only the invoices the dates let through.
    await page.fill("#archive-from", "2026-01-15");
    await page.dispatchEvent("#archive-from", "change");
    assert.deepEqual(await rowTexts(page), ["photo.jpg 20/01/2026"]);
    await page.check("#archive-select-all");
    assert.deepEqual(await page.evaluate(() => [...state.selectedArchives]), [photo.id]);
    await page.fill("#archive-from", "");
    await page.dispatchEvent("#archive-from", "change");
    assert.equal(await page.isChecked("#archive-select-all"), false);
    await page.check(`[data-archive-select="${pdf.id}"]`);

    const popup = page.waitForEvent("popup");
    await page.click(`[data-action="archive-view"][data-archive="${photo.id}"]`);
    assert.match((await popup).url(), /^blob:/);

    const download = page.waitForEvent("download");
    await page.click('[data-action="archive-pdf"]');
    const merged = await download;
    assert.match(merged.suggestedFilename(), /^Ondrix-achats-\d{4}-\d{2}-\d{2}\.pdf$/);
    assert.equal(merged.suggestedFilename(), `Ondrix-achats-${await page.evaluate(() => todayIso())}.pdf`);
    fs.mkdirSync(OUTPUT, { recursive: true });
    const file = path.join(OUTPUT, "archive-merged.pdf");
    await merged.saveAs(file);
    const info = inspectPdf(file);
    assert.equal(info.pages, 4, "three copied pages and the photo's page");
    const sizes = execFileSync("pdfinfo", ["-f", "1", "-l", "4", file], { encoding: "utf8" }).match(/^Page\s+\d+ size:.*$/gm);
    assert.deepEqual(sizes.map((line) => line.replace(/\s+/g, " ")), [
      "Page 1 size: 300 x 400 pts", "Page 2 size: 300 x 400 pts", "Page 3 size: 300 x 400 pts", "Page 4 size: 595.28 x 841.89 pts (A4)"]);
    assert.deepEqual(info.images.map((image) => [image.page, image.width, image.height, image.encoding]), [[4, 400, 200, "jpeg"]]);
    assert.match(execFileSync("pdftotext", ["-f", "2", "-l", "2", file, "-"], { encoding: "utf8" }), /Page 2/);
    // The photo's page at 72 dpi, one pixel a point: 400 x 200 scaled by 555.28 / 400 to 555.28 x 277.64,
    // so it spans x 20 to 575.28 and, centred, y 282.125 to 559.765.
    rasterise(file, 60);
    assert.deepEqual(inkBox(execFileSync("pdftoppm", ["-f", "4", "-l", "4", "-r", "72", file], { maxBuffer: 8 << 20 })), { left: 20, right: 575, top: 282, bottom: 559 });

    // « Original » downloads the file under its own name; printing needs a window the browser may refuse.
    const original = page.waitForEvent("download");
    await page.click(`[data-action="archive-download"][data-archive="${photo.id}"]`);
    assert.equal((await original).suggestedFilename(), "photo.jpg");
    await page.evaluate(() => {
      document.querySelector("#toast-root").replaceChildren();
      window.open = () => null;
    });
    await page.click(`[data-action="archive-print-one"][data-archive="${pdf.id}"]`);
    await page.waitForSelector("#toast-root .toast-error");
    assert.deepEqual(await toastTexts(page), ["Autorisez l’ouverture du PDF pour imprimer."]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("file names, numbers, notes and amounts of the archive reach the screen as text", async () => {
  const records = [invoiceRecord("i-1", { fileName: `${HOSTILE}.pdf`, number: "", note: HOSTILE, currency: HOSTILE }),
    invoiceRecord("i-2", { number: HOSTILE, amount: HOSTILE, id: `"><img src=x onerror="window.hit=2">` })];
  const { page, errors, close } = await harness.openShell({ init: archiveHost, initArg: { stored: company({ clients: [{ ...supplier, name: HOSTILE }], supplierInvoices: records }) } });
  try {
    await page.evaluate(() => openDrawer({ type: "client", name: "s-1" }));
    await page.waitForSelector(".drawer .archive-row");
    assert.equal(await page.$$eval(".drawer .archive-row", (rows) => rows.length), 2);
    const texts = await rowTexts(page);
    assert.ok(texts[0].startsWith(`${HOSTILE}.pdf`) && texts[0].endsWith(HOSTILE), texts[0]);
    assert.ok(texts[1].startsWith(HOSTILE), texts[1]);
    assert.equal(await page.getAttribute(".drawer .archive-row:nth-child(2) [data-action=archive-view]", "data-archive"), records[1].id);

    await page.click('.drawer [data-action="archive-add"]');
    await page.setInputFiles("#archive-files", { name: `${HOSTILE}.pdf`, mimeType: "application/pdf", buffer: Buffer.from("%PDF-1.4\n") });
    assert.equal(await page.textContent(".archive-item strong"), `${HOSTILE}.pdf`);
    await page.fill("#archive-item-0-note", HOSTILE);
    await page.setInputFiles("#archive-camera", { name: "b.png", mimeType: "image/png", buffer: Buffer.from([0x89, 0x50, 0x4e, 0x47]) });
    assert.equal(await page.inputValue("#archive-item-0-note"), HOSTILE);
    assert.equal(await page.evaluate(() => document.querySelectorAll("img[src=x]").length + (window.hit || 0)), 0);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("without cost access the archive shows only its notice and every archive action ends with the cost notice", async () => {
  const { page, errors, close } = await harness.openShell({
    init: archiveHost, initArg: { costAllowed: false, stored: company({ clients: [supplier, { uuid: "c-9", name: "Client seul", role: "Client" }], supplierInvoices: [invoiceRecord("i-1")] }) },
  });
  try {
    await page.waitForFunction(() => state.costAccess.configured === true);
    assert.deepEqual(await page.evaluate(() => supplierInvoices), [], "the host kept the collection back");
    await page.evaluate(() => openDrawer({ type: "client", name: "s-1" }));
    const section = await page.textContent(".drawer .supplier-archives");
    assert.equal(section.replace(/\s+/g, " ").trim(), "Factures d’achat Accès réservé aux utilisateurs autorisés aux coûts.");
    assert.equal(await page.$$eval('.drawer [data-action^="archive-"]', (nodes) => nodes.length), 0);
    assert.ok(await page.$(".drawer .customer-history"), "the commercial history stays");

    await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
    for (const action of ["archive-add", "archive-pdf", "archive-view"]) {
      await page.evaluate((name) => {
        const button = document.createElement("button");
        button.dataset.action = name;
        button.dataset.archive = "i-1";
        button.dataset.supplier = "s-1";
        document.querySelector(".content").append(button);
        button.click();
        button.remove();
      }, action);
    }
    await page.waitForFunction(() => document.querySelectorAll("#toast-root .toast-error").length === 3);
    assert.deepEqual(await toastTexts(page), [COST_NOTICE, COST_NOTICE, COST_NOTICE]);
    assert.equal(await page.evaluate(() => state.overlay), null);
    const answers = await page.evaluate(async () => [
      await importSupplierInvoices("s-1", [{ id: "x", file: new File(["%PDF-1.4"], "a.pdf"), dateIso: "2026-01-01", amount: "" }]),
      await archivePdf(["i-1"]),
    ]);
    assert.deepEqual(answers, [null, undefined]);
    assert.deepEqual(await page.evaluate(() => [archiveHost.stored.supplierInvoices.length, Object.keys(archiveHost.files).length, archiveHost.calls.length]), [1, 0, 0]);

    await page.evaluate(() => openDrawer({ type: "client", name: "c-9" }));
    assert.equal(await page.$(".drawer .supplier-archives"), null, "a customer has no archive");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("on the desktop the archive's files go to the host's open, save and print commands", async () => {
  const { page, errors, close } = await harness.openShell({ init: archiveHost, initArg: { stored: company({ clients: [{ ...supplier, role: "Client + fournisseur" }] }) } });
  try {
    await page.evaluate(() => openDrawer({ type: "client", name: "s-1" }));
    const files = await makeFiles(page);
    await importThroughDialog(page, files);
    const [pdf, photo] = await page.evaluate(() => supplierInvoices.map((record) => record.id));
    assert.deepEqual(await page.evaluate(() => [archiveHost.stored.supplierInvoices.length, Object.keys(archiveHost.files).length]), [2, 2]);
    await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());

    const calls = () => page.evaluate(() => archiveHost.calls.map(({ dataBase64, ...call }) => call));
    await page.click(`[data-action="archive-view"][data-archive="${photo}"]`);
    await page.click(`[data-action="archive-download"][data-archive="${pdf}"]`);
    await page.click(`[data-action="archive-print-one"][data-archive="${photo}"]`);
    await page.waitForFunction(() => archiveHost.calls.length === 3);
    assert.deepEqual(await calls(), [
      { name: "open_document", fileName: "photo.jpg", mimeType: "image/jpeg", title: "photo.jpg", head: "\xff\xd8\xff\xe0\x00" },
      { name: "save_file", fileName: "facture-ciment.pdf", mimeType: "application/pdf", title: "facture-ciment.pdf", head: "%PDF-" },
      { name: "print_pdf", fileName: `Ondrix-achats-${await page.evaluate(() => todayIso())}.pdf`, mimeType: "application/pdf", title: `Ondrix-achats-${await page.evaluate(() => todayIso())}.pdf`, head: "%PDF-" },
    ]);
    assert.equal(await page.evaluate(() => archiveHost.calls[0].dataBase64), files.jpeg.toString("base64"));

    // A closed save dialog is a plain note; an empty selection and an altered file are errors.
    await page.evaluate(() => { archiveHost.answer = "Enregistrement annulé"; });
    await page.check("#archive-select-all");
    await page.click('[data-action="archive-pdf"]');
    await page.waitForFunction(() => document.querySelectorAll("#toast-root .toast").length === 1);
    assert.deepEqual(await toastTexts(page), ["Enregistrement annulé"]);
    assert.equal(await page.$$eval("#toast-root .toast-error", (nodes) => nodes.length), 0);
    assert.equal(await page.evaluate(() => archiveHost.calls.at(-1).name), "save_file");

    await page.evaluate(() => {
      document.querySelector("#toast-root").replaceChildren();
      archiveHost.answer = null;
      state.selectedArchives.clear();
      archiveHost.files[supplierInvoices[0].attachmentId] = btoa("%PDF-1.4 altered");
    });
    await page.click('[data-action="archive-print"]');
    await page.click(`[data-action="archive-view"][data-archive="${pdf}"]`);
    await page.waitForFunction(() => document.querySelectorAll("#toast-root .toast-error").length === 2);
    assert.deepEqual(await toastTexts(page), ["Sélectionnez une facture.", "La pièce jointe est altérée."]);
    assert.equal(await page.evaluate(() => archiveHost.calls.length), 4, "nothing more reached the host");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("an item refused by its date or amount stops the import and adds no record", async () => {
  const { page, errors, close } = await harness.openShell({ init: archiveHost, initArg: { stored: company() } });
  try {
    const outcome = await page.evaluate(async () => {
      const file = (name) => new File([`%PDF-1.4 ${name}`], name, { type: "application/pdf" });
      const attempt = (items) => importSupplierInvoices("s-1", items).then(() => "saved", (error) => error.message);
      return [
        await attempt([{ id: "a", file: file("a.pdf"), dateIso: "2026-01-01", amount: "" }, { id: "b", file: file("b.pdf"), dateIso: "", amount: "" }]),
        await attempt([{ id: "c", file: file("c.pdf"), dateIso: "2026-01-01", amount: "-3" }]),
        await attempt([{ id: "d", file: new File(["GIF89a"], "d.gif"), dateIso: "2026-01-01", amount: "" }]),
        await importSupplierInvoices("c-0", []).catch((error) => error.message),
        supplierInvoices.length,
        Object.keys(archiveHost.files).length,
      ];
    });
    assert.deepEqual(outcome, ["Indiquez la date de chaque facture.", "Montant invalide.", "Choisissez une photo JPG/PNG ou un fichier PDF.", "Fournisseur introuvable.", 0, 1]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("the commercial history lists the contact's documents and payments of the period; the totals cover all its documents", async () => {
  const party = { clientId: "c-1", client: "Amel Trabelsi", currency: "TND" };
  const stored = company({
    clients: [{ uuid: "c-1", name: "Amel Trabelsi", role: "Client", phone: "+216 20 123 456" }],
    docs: [
      { ...party, type: "invoice", id: "FAC-2026-0001", uuid: "u-1", status: "pending", dateIso: "2026-01-10", date: "10/01/2026", total: 119, saleId: "S-1" },
      { type: "invoice", id: "FAC-2026-0002", uuid: "u-2", status: "pending", client: "Amel Trabelsi", currency: "TND", dateIso: "2026-01-20", date: "20/01/2026", total: 50, saleId: "S-2" },
      { ...party, type: "quote", id: "DEV-2026-0001", uuid: "u-3", status: "pending", dateIso: "2026-01-15", date: "15/01/2026", total: 30, saleId: "S-3" },
      { ...party, type: "invoice", id: "FAC-2026-0003", uuid: "u-4", status: "pending", dateIso: "2026-03-01", date: "01/03/2026", total: 200, saleId: "S-4" },
      { type: "invoice", id: "FAC-2026-0004", uuid: "u-5", status: "pending", client: "Autre", currency: "TND", dateIso: "2026-01-12", total: 70, saleId: "S-5" },
    ],
    payments: [{ ...party, id: "p-1", uuid: "p-1", documentId: "FAC-2026-0001", documentUuid: "u-1", saleId: "S-1", amount: 100, dateIso: "2026-01-12", method: "Virement", reference: "VIR-<1>", kind: "payment" }],
  });
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored } });
  try {
    await page.evaluate(() => openDrawer({ type: "client", name: "c-1" }));
    const filter = async (id, value) => {
      await page.evaluate(([field, text]) => {
        const element = document.getElementById(field);
        element.value = text;
        element.dispatchEvent(new Event("change", { bubbles: true }));
      }, [id, value]);
    };
    const seen = () => page.evaluate(() => ({
      rows: [...document.querySelectorAll(".drawer .history-row")].map((row) => row.dataset.historyDoc || `payment ${row.dataset.historyPayment}`),
      totals: [...document.querySelectorAll(".drawer .history-totals .drawer-figure")].map((figure) => figure.innerText.trim().replace(/\s+/g, " ")),
    }));
    await filter("history-from", "2026-01-01");
    await filter("history-to", "2026-01-31");
    // January: invoiced 119 + 50; received 100; still due 119 - 100 + 50.
    const january = ["Total facturé 169,000 TND", "Encaissé 100,000 TND", "Reste à recevoir 69,000 TND"];
    assert.deepEqual(await seen(), { rows: ["FAC-2026-0001", "FAC-2026-0002", "DEV-2026-0001", "payment p-1"], totals: january });
    const payment = await page.innerText('.drawer [data-history-payment="p-1"]');
    assert.equal(payment.replace(/\s+/g, " ").trim(), "Versement 12/01/2026 · Virement · VIR-<1> 100,000 TND Reçu justificatif");
    const first = await page.$$eval('.drawer [data-history-doc="FAC-2026-0001"] button', (nodes) => nodes.map((node) => [node.textContent, node.dataset.action, node.dataset.doc]));
    assert.deepEqual(first, [["Aperçu", "drawer-preview", "FAC-2026-0001"], ["PDF", "download-pdf", "FAC-2026-0001"], ["Imprimer", "print-document", "FAC-2026-0001"]]);

    await filter("history-type", "payments");
    assert.deepEqual(await seen(), { rows: ["payment p-1"], totals: january });
    await filter("history-type", "quote");
    assert.deepEqual(await seen(), { rows: ["DEV-2026-0001"], totals: january });
    await filter("history-type", "all");
    await filter("history-query", "0002");
    assert.deepEqual((await seen()).rows, ["FAC-2026-0002", "payment p-1"]);
    assert.deepEqual(await page.evaluate(() => customerDocuments(clients[0]).map((doc) => doc.id)), ["FAC-2026-0001", "FAC-2026-0002", "DEV-2026-0001", "FAC-2026-0003"]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// The drawer and the dialog slide in; a screenshot waits for them to stand still.
const settled = (page) => page.evaluate(() => Promise.all(document.getAnimations().map((animation) => animation.finished)));

test("the drawer with its history and archive, in French and in Arabic", async () => {
  const { page, errors, close } = await harness.openShell({
    init: archiveHost,
    initArg: { stored: company({
      supplierInvoices: [invoiceRecord("i-1", { number: "F-2026-017", amount: 1250.5, note: "Ciment CPJ 45" }), invoiceRecord("i-2", { number: "", fileName: "photo-bon.jpg", amount: null, dateIso: "2026-01-20" })],
      docs: [{ type: "invoice", id: "FAC-2026-0001", uuid: "u-1", status: "pending", clientId: "s-1", client: supplier.name, currency: "TND", dateIso: "2026-01-10", total: 119 }],
    }) },
  });
  try {
    fs.mkdirSync(OUTPUT, { recursive: true });
    for (const lang of ["fr", "ar"]) {
      await page.evaluate((wanted) => {
        state.lang = wanted;
        openDrawer({ type: "client", name: "s-1" });
        document.querySelector("#toast-root").replaceChildren();
      }, lang);
      await page.waitForSelector(".drawer .archive-row");
      const drawer = await page.$(".drawer");
      await page.evaluate(() => { document.querySelector(".drawer").scrollTop = document.querySelector(".drawer").scrollHeight; });
      await settled(page);
      await drawer.screenshot({ path: path.join(OUTPUT, `archive-drawer-${lang}.png`) });
      await page.click('.drawer [data-action="archive-add"]');
      await page.setInputFiles("#archive-files", { name: "facture.pdf", mimeType: "application/pdf", buffer: Buffer.from("%PDF-1.4\n") });
      await settled(page);
      await page.screenshot({ path: path.join(OUTPUT, `archive-import-${lang}.png`) });
      await page.evaluate(() => closeOverlay());
    }
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    assert.equal(await page.textContent(".drawer .supplier-archives h3"), "فواتير الشراء");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
