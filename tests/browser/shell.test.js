"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");

// The page's fixed script order; every script of it that exists is loaded, in this order.
const SCRIPT_ORDER = ["vendor/libphonenumber-max", "i18n", "number-text", "fiscal-core", "fiscal-ui", "tej-codes", "tej-core", "tej-ui",
  "contact-validation", "document-appearance", "product-photos", "form-recovery", "storage", "pdf-lib.min", "connect",
  "pdf-layout", "economics", "stock", "settlements", "snapshot-core", "snapshot-changes", "change-log", "backup-file", "document-core", "sales-core", "partners-core", "commerce", "attachments", "archive-core", "supplier-archives", "stock-report",
  "activity", "navigation-alerts", "operations", "profitability", "mobile-layout", "shell-core", "list-window", "assistant-tools", "app",
  "support-diagnostics", "support-core", "support", "updates-core", "updates"];
const NPM_SCRIPTS = ["vendor/libphonenumber-max", "pdf-lib.min"];
function expectedScripts() {
  const dist = path.join(__dirname, "..", "..", "dist");
  return SCRIPT_ORDER.filter((name) => NPM_SCRIPTS.includes(name) || fs.existsSync(path.join(dist, name + ".js")));
}
const { startShellHarness, toastTexts, clearStartToasts } = require("./support/browser.js");

const OUTPUT = path.join(__dirname, "..", "..", "test-output");
let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());

test("boot on an empty store draws the French shell from scripts only", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    const root = await page.evaluate(() => ({ lang: document.documentElement.lang, dir: document.documentElement.dir }));
    assert.deepEqual(root, { lang: "fr", dir: "ltr" });
    assert.equal(await page.title(), "Ondrix Dozezov V1");

    const scripts = await page.$$eval("script", (nodes) => nodes.map((node) => ({ src: node.getAttribute("src"), defer: node.defer })));
    assert.ok(scripts.every((script) => script.src && script.defer), "every script is a deferred file");
    assert.deepEqual(scripts.map((script) => script.src.replace(/^\.\/|\.js\?.*$/g, "")), expectedScripts());
    const handlers = await page.$$eval("*", (nodes) => nodes.flatMap((node) => [...node.attributes].filter((a) => a.name.startsWith("on")).map((a) => a.name)));
    assert.deepEqual(handlers, []);

    const groups = await page.$$eval(".sidebar .nav-group", (nodes) => nodes.map((node) => node.textContent));
    assert.deepEqual(groups, ["Espace de travail", "Système"]);
    const routes = await page.$$eval(".sidebar .nav-item", (nodes) => nodes.map((node) => node.dataset.route));
    assert.deepEqual(routes, ["dashboard", "documents", "clients", "products", "stock", "profitability", "reports", "fiscal", "modules", "settings", "backup"]);
    assert.equal(await page.textContent(".nav-item.active"), "Tableau de bord");
    assert.equal(await page.textContent(".avatar"), "OQ");
    assert.equal(await page.textContent(".company-text strong"), "Nouvelle entreprise");
    assert.equal(await page.textContent(".status-pill"), "Local • sécurisé");
    assert.equal(await page.textContent(".lang-button"), "عربي");
    assert.equal(await page.getAttribute("#global-search", "placeholder"), "Rechercher un contact, document, article…");
    assert.equal(await page.textContent(".eyebrow"), "Version test interne");

    const manifest = await page.evaluate(async () => (await fetch(document.querySelector('link[rel="manifest"]').href)).json());
    assert.equal(manifest.name, "Ondrix Dozezov V1");
    const iconSizes = await page.evaluate((icons) => Promise.all(icons.map((entry) => new Promise((resolve) => {
      const image = new Image();
      image.onload = () => resolve(`${image.naturalWidth}x${image.naturalHeight}`);
      image.onerror = () => resolve("broken");
      image.src = entry.src;
    }))), manifest.icons);
    assert.deepEqual(iconSizes, manifest.icons.map((entry) => entry.sizes));

    // No backup was ever made: the reminder comes once, shortly after start.
    await page.waitForSelector(".toast");
    assert.deepEqual(await toastTexts(page), ["Rappel : téléchargez aujourd’hui votre sauvegarde personnelle."]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("navigation by data-route, also from inside a route element, and labels falls back to modules", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    await page.click('.sidebar [data-route="documents"] svg');
    assert.equal(await page.evaluate(() => state.route), "documents");
    assert.equal(await page.textContent(".nav-item.active"), "Documents");
    assert.equal(await page.textContent(".content h1"), "Tous les documents");

    await page.click('.topbar [data-route="settings"]');
    assert.equal(await page.textContent(".nav-item.active"), "Réglages");

    // A button inside a route element navigates and never runs its own action.
    await page.evaluate(() => {
      document.querySelector(".content").insertAdjacentHTML("beforeend", '<div data-route="stock"><button id="inner" data-action="notify">x</button></div>');
    });
    await clearStartToasts(page);
    await page.click("#inner");
    assert.equal(await page.evaluate(() => state.route), "stock");
    assert.deepEqual(await toastTexts(page), []);

    assert.equal(await page.evaluate(() => { navigate("labels"); return state.route; }), "modules");
    // Any other route shows the dashboard, whose head greets the company.
    assert.equal(await page.evaluate(() => { navigate("nowhere"); return document.querySelector(".content h1").textContent; }), "Bonjour");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("language switch: Arabic turns the whole shell right-to-left and is written with the snapshot", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    await clearStartToasts(page);
    await page.click('[data-action="toggle-lang"]');
    await page.waitForSelector("#toast-root .toast");
    assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]), ["ar", "rtl"]);
    assert.equal(await page.evaluate(async () => (await OndrixStorage.load()).lang), "ar");
    assert.deepEqual(await toastTexts(page), ["تم تغيير اللغة إلى العربية"]);
    assert.equal(await page.textContent(".lang-button"), "FR");
    assert.equal(await page.textContent(".nav-item.active"), "لوحة القيادة");
    assert.deepEqual(await page.$$eval(".sidebar .nav-group", (nodes) => nodes.map((node) => node.textContent)), ["مساحة العمل", "النظام"]);
    assert.equal(await page.textContent(".company-text strong"), "مؤسسة جديدة");

    const sidebar = await page.locator(".sidebar").boundingBox();
    assert.equal(sidebar.x + sidebar.width, 1280, "the sidebar stands on the right edge");
    const main = await page.locator(".main").boundingBox();
    assert.equal(main.x + main.width, 1280 - sidebar.width);

    fs.mkdirSync(OUTPUT, { recursive: true });
    await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
    await page.screenshot({ path: path.join(OUTPUT, "shell-ar.png") });

    // A refused write leaves the language as it was and says why.
    await page.evaluate(() => { state.storageBlocked = true; });
    await page.click('[data-action="toggle-lang"]');
    await page.waitForSelector(".toast-error");
    assert.equal(await page.evaluate(() => state.lang), "ar");
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    assert.deepEqual(await page.$$eval(".toast-error .toast-text", (nodes) => nodes.map((node) => node.textContent)),
      ["La base locale doit être récupérée avant toute modification."]);

    await page.evaluate(() => { state.storageBlocked = false; document.querySelector("#toast-root").replaceChildren(); });
    await page.click('[data-action="toggle-lang"]');
    await page.waitForSelector("#toast-root .toast");
    assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]), ["fr", "ltr"]);
    assert.deepEqual(await toastTexts(page), ["Langue changée en français."]);
    const frenchSidebar = await page.locator(".sidebar").boundingBox();
    assert.equal(frenchSidebar.x, 0);
    await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
    await page.screenshot({ path: path.join(OUTPUT, "shell-fr.png") });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
