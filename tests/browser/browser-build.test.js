"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { chromium } = require("playwright-core");
const { startServer } = require("./support/server.js");
const { startShellHarness } = require("./support/browser.js");
const { rgbPng } = require("../shared/png.js");

const CACHE = "ondrix-facture-direct-stock-0.12.4";

test("the worker installs, keeps only good answers, a new worker reloads only a page with nothing open, and the page reloads offline with its data", async () => {
  const server = await startServer();
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] });
  let serverOpen = true;
  try {
    const context = await browser.newContext();
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(server.url);
    await page.waitForSelector("#app .sidebar");
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 60000 });
    const registration = await page.evaluate(async () => {
      const found = await navigator.serviceWorker.getRegistration();
      return { script: found.active.scriptURL.replace(location.origin, ""), scope: found.scope.replace(location.origin, "") };
    });
    assert.deepEqual(registration, { script: "/sw.js?v=30", scope: "/" });

    const cached = await page.evaluate(async (name) => (await (await caches.open(name)).keys()).map((request) => request.url.replace(location.origin, "")), CACHE);
    const named = await page.$$eval("script[src], link[rel=stylesheet], link[rel=manifest], link[rel=icon]",
      (nodes) => nodes.map((node) => (node.getAttribute("src") || node.getAttribute("href")).replace(/^\./, "")));
    for (const path of [...named, "/", "/index.html", "/icon-192.png", "/icon-512.png"]) assert.ok(cached.includes(path), path);

    // A failed answer reaches the page but never the cache.
    assert.equal(await page.evaluate(async () => (await fetch("./no-such-file.js")).status), 404);
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(async () => Boolean(await caches.match("./no-such-file.js"))), false);

    // A page that a worker already controlled: a new worker only warns while a document is open, else reloads once.
    await page.reload();
    await page.waitForSelector("#app .sidebar");
    // The start's backup reminder comes a moment after the shell; on a loaded
    // machine it would land after the toasts are emptied, so it is awaited first.
    await page.waitForFunction(() => [...document.querySelectorAll("#toast-root .toast-text")]
      .some((node) => node.textContent.startsWith("Rappel")));
    await page.evaluate(() => {
      window.beforeNewWorker = true;
      document.querySelector("#toast-root").replaceChildren();
      beginDocument("invoice");
      navigator.serviceWorker.dispatchEvent(new Event("controllerchange"));
    });
    assert.deepEqual(await page.$$eval("#toast-root .toast-text", (nodes) => nodes.map((node) => node.textContent)),
      ["Mise à jour prête. Relancez Ondrix après avoir enregistré votre document."]);
    assert.equal(await page.evaluate(() => window.beforeNewWorker), true);
    await Promise.all([
      page.waitForEvent("load"),
      page.evaluate(() => {
        navigate("dashboard");
        navigator.serviceWorker.dispatchEvent(new Event("controllerchange"));
      }),
    ]);
    await page.waitForSelector("#app .sidebar");
    assert.equal(await page.evaluate(() => window.beforeNewWorker), undefined);

    await page.evaluate(async () => {
      saveContact({ name: "Atlas Sarl", ref: "CLI-001", phone: "", email: "", address: "", tax: "", role: "Client", identifierType: "MF", birthDate: "", lang: "Français", photo: "" });
      await persistData({ strict: true });
    });
    await server.close();
    serverOpen = false;
    await page.reload();
    await page.waitForSelector("#app .sidebar");
    await page.click('.sidebar [data-route="clients"]');
    assert.match(await page.textContent(".content"), /Atlas Sarl/);
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    if (serverOpen) await server.close();
  }
});

let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());

// A stand-in for the browser's model-context interface that keeps what the page registers.
function modelContextStandIn() {
  window.registeredTools = [];
  document.modelContext = { registerTool: (tool, options) => window.registeredTools.push({ tool, signal: options.signal }) };
}

test("the assistant tools: listing, opening the editor, a draft saved first, and their refusals", async () => {
  const { page, errors, close } = await harness.openShell({ init: modelContextStandIn });
  try {
    await page.waitForFunction(() => window.registeredTools.length === 3);
    const call = (name, input) => page.evaluate(async ([tool, args]) => {
      try {
        return await window.registeredTools.find((entry) => entry.tool.name === tool).tool.execute(args);
      } catch (error) {
        return { refused: error.message };
      }
    }, [name, input]);
    assert.deepEqual(await page.evaluate(() => window.registeredTools.map((entry) => [entry.tool.name, entry.tool.annotations.untrustedContentHint, entry.signal.aborted])),
      [["list_business_documents", true, false], ["start_document_creation", true, false], ["create_document_draft", true, false]]);

    assert.deepEqual(await call("start_document_creation", { type: "quote" }), { status: "editing", type: "quote", number_assignment: "on_validation" });
    assert.deepEqual(await page.evaluate(() => [state.route, state.docType]), ["editor", "quote"]);
    await page.fill("#draft-reference", "Travail de l’utilisateur");

    // A bad line or a blocked store saves nothing and leaves the editor as it was.
    assert.deepEqual(await call("create_document_draft", { type: "invoice", customer: "Ali", lines: [{ product: "Vis", quantity: 0, unit_price: 2 }] }),
      { refused: "Ligne de document invalide" });
    await page.evaluate(() => {
      window.workingStorage = [Storage.prototype.setItem, window.indexedDB];
      Storage.prototype.setItem = () => { throw new Error("Stockage plein"); };
      Object.defineProperty(window, "indexedDB", { value: undefined, configurable: true });
    });
    assert.deepEqual(await call("create_document_draft", { type: "invoice", customer: "Ali", lines: [{ product: "Vis", quantity: 1, unit_price: 2 }] }),
      { refused: "Stockage plein" });
    await page.evaluate(() => {
      Storage.prototype.setItem = window.workingStorage[0];
      Object.defineProperty(window, "indexedDB", { value: window.workingStorage[1], configurable: true });
    });
    assert.deepEqual(await page.evaluate(() => [docs.length, state.docType, state.route]), [0, "quote", "editor"]);

    const created = await call("create_document_draft", { type: "invoice", customer: " Ali Ben Salah ", lines: [{ product: "Vis", quantity: 2, unit_price: 10 }] });
    const stored = await page.evaluate(async () => (await OndrixStorage.load()).docs);
    assert.equal(stored.length, 1);
    assert.deepEqual(created, { status: "draft_created", type: "invoice", customer: "Ali Ben Salah", line_count: 1, total: stored[0].total, number: stored[0].id });
    assert.match(stored[0].id, /^BROUILLON-/);
    assert.deepEqual([stored[0].status, stored[0].client, stored[0].reference, stored[0].lines[0].vat, stored[0].lines[0].qty],
      ["draft", "Ali Ben Salah", "Créé avec l’assistant Ondrix", 19, 2]);
    assert.ok(stored[0].uuid, "the draft carries its record identity");
    assert.deepEqual(await page.evaluate(() => [state.route, state.docFilter, state.overlay, state.drawer]), ["documents", "draft", null, null]);

    const listed = await call("list_business_documents", { status: "draft" });
    assert.deepEqual(listed, { count: 1, documents: [{ type: "invoice", number: stored[0].id, customer: "Ali Ben Salah", total: stored[0].total, status: "draft" }] });
    assert.deepEqual(await call("list_business_documents", { status: "late" }), { count: 0, documents: [] });
    assert.deepEqual(await call("list_business_documents", { status: "x" }), { refused: "Statut de filtre invalide" });
    assert.deepEqual(await call("start_document_creation", { type: "bill" }), { refused: "Type de document invalide" });

    // The user's own unfinished document was remembered before the assistant's draft took the editor.
    await page.evaluate(() => navigationAction("resume-editor"));
    assert.deepEqual(await page.evaluate(() => [state.route, state.docType]), ["editor", "quote"]);
    assert.equal(await page.inputValue("#draft-reference"), "Travail de l’utilisateur");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("the browser build keeps a validated invoice's logo once in its store and draws it from there after a reload", async () => {
  const logo = `data:image/png;base64,${rgbPng(40, 40, (x, y) => ((x ^ y) & 8 ? [0x65, 0x54, 0xe8] : [0x12, 0xb8, 0x86])).toString("base64")}`;
  const { page, errors, close } = await harness.openShell();
  try {
    await page.waitForSelector("#app .sidebar");
    await page.evaluate(async (image) => {
      await commerceTransaction(() => {
        clients.push({ uuid: "c-1", name: "Café du Port", role: "Client" });
        products.push({ uuid: "s-1", ref: "S-1", name: "Maintenance", unit: "h", kind: "Service", trackStock: false, price: 100, vat: 19 });
        Object.assign(state.company, { legalName: "Atlas SARL", logo: image });
      });
      beginDocument("invoice");
      selectClient("c-1");
      selectProduct("s-1", 0);
      renderShell();
      await validateDocument();
    }, logo);
    const stored = await page.evaluate(async () => OndrixStorage.load());
    const key = stored.docs[0].companySnapshot.logo;
    assert.match(key, /^[0-9a-f]{64}$/);
    assert.deepEqual(stored.issuerImages, { [key]: logo });

    await page.reload();
    await page.waitForSelector("#app .sidebar");
    const drawn = await page.evaluate(async (image) => {
      const doc = docs[0];
      const pagesOf = async (source) => (await buildDocumentPdf(source, { includePrintPages: true })).printPages;
      const [keyed, inline, initials] = [await pagesOf(doc),
        await pagesOf({ ...doc, companySnapshot: { ...doc.companySnapshot, logo: image } }),
        await pagesOf({ ...doc, companySnapshot: { ...doc.companySnapshot, logo: "" } })];
      return { inline: keyed.join() === inline.join(), initials: keyed.join() === initials.join(), pages: keyed.length };
    }, logo);
    assert.deepEqual(drawn, { inline: true, initials: false, pages: 1 });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
