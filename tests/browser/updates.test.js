"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { startShellHarness } = require("./support/browser.js");
const { installHostStandIn } = require("./support/host-standin.js");

const OUTPUT = path.join(__dirname, "..", "..", "test-output");
let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());

const AVAILABLE = {
  available: true, channel: "site", version: "0.13.0", currentVersion: "0.12.4", bytes: 5000, ready: false, syncProtocol: 1,
  notes: { fr: ["Factures plus rapides", "<b>Correction</b> du stock"], ar: ["فواتير أسرع", "تصحيح المخزون"] },
};

function stored(lang) {
  return { schemaVersion: 10, storageRevision: 1, lang, docs: [], clients: [], products: [], company: { legalName: "Atlas SARL" } };
}

async function openPanel(page) {
  await page.evaluate(() => OndrixUpdates.open());
  await page.waitForFunction(() => document.querySelector("#ondrix-updates-panel [data-update-action='download']"));
}

test("the banner and the dialog offer a newer version, download it with its progress and keep to their keys", async () => {
  const { page, errors, close } = await harness.openShell({
    init: installHostStandIn,
    initArg: { stored: stored("fr"), answers: { check_update: AVAILABLE, download_update: { ready: true, version: "0.13.0" } } },
  });
  try {
    await openPanel(page);
    assert.equal(await page.locator("#ondrix-updates-panel .updates-notes b").count(), 0, "notes are text");
    assert.match(await page.locator("#ondrix-updates-panel").innerText(), /0\.13\.0 · Nouvelle version disponible/);
    await page.screenshot({ path: path.join(OUTPUT, "updates-dialog-fr.png") });
    // The focus stays in the dialog through its redraws, and Tab cycles from the last button to the first.
    assert.equal(await page.evaluate(() => document.activeElement.dataset.updateAction), "close");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.updateAction), "download");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.updateAction), "close");
    await page.keyboard.press("Escape");
    assert.equal(await page.evaluate(() => OndrixUpdates.isOpen()), false);
    assert.equal(await page.locator("#ondrix-updates-banner").isVisible(), true);
    assert.match(await page.locator("#ondrix-updates-banner").innerText(), /Une nouvelle version de ONDRIX est disponible\./);
    await page.screenshot({ path: path.join(OUTPUT, "updates-banner-fr.png") });

    await page.click("#ondrix-updates-banner [data-update-action='open']");
    await page.waitForFunction(() => !document.querySelector("#ondrix-updates-panel [data-update-action='check'][disabled]"));
    await page.evaluate(() => hostStore.emit("ondrix-update-progress", { downloaded: 7000, total: 5000 }));
    await page.click("#ondrix-updates-panel [data-update-action='download']");
    await page.waitForFunction(() => document.querySelector("#ondrix-updates-panel [data-update-action='install']"));
    assert.match(await page.locator(".updates-status").innerText(), /Paquet vérifié/);

    // Installing while a form is open keeps the program and its form.
    await page.evaluate(() => { state.overlay = { type: "search", query: "x" }; });
    await page.click("#ondrix-updates-panel [data-update-action='install']");
    await page.waitForFunction(() => document.querySelector(".updates-status").textContent.includes("Terminez ou fermez"));
    assert.ok(!(await page.evaluate(() => hostStore.calls.includes("install_update"))));
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("the panel in Arabic, and the network message when the check fails", async () => {
  const { page, errors, close } = await harness.openShell({
    init: installHostStandIn, initArg: { stored: stored("ar"), answers: { check_update: AVAILABLE } },
  });
  try {
    await openPanel(page);
    assert.equal(await page.locator("#ondrix-updates-panel .updates-dialog").getAttribute("dir"), "rtl");
    assert.match(await page.locator("#ondrix-updates-panel").innerText(), /تحديثات أوندريكس/);
    await page.screenshot({ path: path.join(OUTPUT, "updates-dialog-ar.png") });
    await page.keyboard.press("Escape");
    await page.screenshot({ path: path.join(OUTPUT, "updates-banner-ar.png") });
    await page.evaluate(() => { hostStore.answers.check_update = undefined; delete hostStore.answers.check_update; });
    await page.evaluate(() => OndrixUpdates.open());
    await page.waitForFunction(() => document.querySelector(".updates-status").textContent.includes("الاتصال غير متاح"));
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
