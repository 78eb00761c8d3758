"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startShellHarness } = require("./support/browser.js");
const { openSupport: openWith, showPanel, PNG_BASE64 } = require("./support/support-panel-page.js");

let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());
const openSupport = (options, viewport) => openWith(harness, options, viewport);

test("attachments: a chosen PDF over 256 KiB is refused, a large image is reduced to a JPEG, and files from the desk open by their real type", async () => {
  const { page, errors, close } = await openSupport();
  try {
    await showPanel(page);
    await page.click(".support-optional summary");
    const pdf = Buffer.concat([Buffer.from("%PDF-1.4\n"), Buffer.alloc(300 * 1024, 0x20)]);
    await page.setInputFiles('input[name="attachment"]', { name: "facture.pdf", mimeType: "application/pdf", buffer: pdf });
    await page.waitForFunction(() => document.querySelector(".support-feedback").textContent.startsWith("Le fichier dépasse 256 Ko."));
    assert.equal(await page.textContent(".support-file-name"), "");

    // A noisy screenshot of several megabytes.
    const png = Buffer.from(await page.evaluate(() => {
      const canvas = document.createElement("canvas");
      canvas.width = 1800;
      canvas.height = 1200;
      const context = canvas.getContext("2d");
      const pixels = context.createImageData(1800, 1200);
      for (let index = 0; index < pixels.data.length; index += 4) {
        const shade = (index / 4) % 1800 / 7 + Math.random() * 40;
        pixels.data.set([shade, 120 + Math.random() * 30, 255 - shade, 255], index);
      }
      context.putImageData(pixels, 0, 0);
      return canvas.toDataURL("image/png").split(",")[1];
    }), "base64");
    assert.ok(png.length > 2 * 1024 * 1024, `the screenshot is ${png.length} bytes`);
    await page.setInputFiles('input[name="attachment"]', { name: "capture.png", mimeType: "image/png", buffer: png });
    await page.waitForFunction(() => document.querySelector(".support-file-name").textContent === "capture.png" && supportDesk.stored.drafts.new.attachment);
    const reduced = Buffer.from(await page.evaluate(() => supportDesk.stored.drafts.new.attachment.data), "base64");
    assert.ok(reduced.length <= 262144, `reduced to ${reduced.length} bytes`);
    assert.deepEqual([...reduced.subarray(0, 3)], [0xff, 0xd8, 0xff], "a JPEG");

    // Sending needs the consent box; the sync that follows every send clears the line again, so watch it.
    await page.evaluate(() => {
      window.feedbackSeen = [];
      new MutationObserver(() => {
        const line = document.querySelector(".support-feedback");
        if (line) window.feedbackSeen.push(line.textContent);
      }).observe(document.querySelector("#ondrix-support"), { subtree: true, childList: true, characterData: true });
    });
    await page.fill('textarea[name="text"]', "Voici ma capture");
    await page.click(".support-send");
    await page.waitForFunction(() => window.feedbackSeen.includes("Confirmez le consentement pour la pièce jointe."));
    assert.equal(await page.evaluate(() => supportDesk.stored.queue.length), 0);
    await page.check('input[name="fileConsent"]');
    await page.click(".support-send");
    await page.waitForFunction(() => supportDesk.stored.queue.length === 0 && Object.keys(supportDesk.tickets).length === 1);
    await page.waitForFunction(() => document.querySelector(".support-feedback").textContent === "Enregistré sur cet appareil. En attente d’envoi.");

    const ticketId = await page.evaluate(() => Object.keys(supportDesk.tickets)[0]);
    await page.evaluate(({ id, png64 }) => {
      supportDesk.answer(id, "Une image", "agent", { name: "a.png", mime: "image/png", data: png64 });
      supportDesk.answer(id, "Une page", "agent", { name: "page.svg", mime: "image/png", data: btoa('<svg xmlns="http://www.w3.org/2000/svg" onload="window.ran=1"/>') });
    }, { id: ticketId, png64: PNG_BASE64 });
    await page.click('[data-support-action="refresh"]');
    await page.waitForFunction(() => document.querySelectorAll(".support-bubble.agent").length === 2);
    await page.locator(".support-bubble.agent", { hasText: "Une image" }).locator('[data-support-action="download"]').click();
    await page.waitForSelector("img.support-preview");
    assert.equal(await page.getAttribute("img.support-preview", "src"), `data:image/png;base64,${PNG_BASE64}`);

    await page.locator(".support-bubble.agent", { hasText: "Une page" }).locator('[data-support-action="download"]').click();
    await page.waitForFunction(() => document.querySelector(".support-feedback").textContent === "Choisissez une image PNG/JPG ou un PDF valide.");
    assert.equal(await page.getAttribute("img.support-preview", "src"), `data:image/png;base64,${PNG_BASE64}`, "the earlier picture stays");
    assert.equal(await page.evaluate(() => window.ran), undefined);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("openDraft adds a prepared text once, and never past 3,000 characters", async () => {
  const { page, errors, close } = await openSupport();
  try {
    const long = "a".repeat(3500);
    await page.evaluate((text) => OndrixSupport.openDraft({ category: "improvement", title: "Proposition d’amélioration", text }), long);
    await page.waitForSelector('textarea[name="text"]');
    assert.equal(await page.evaluate(() => document.activeElement.name), "text");
    const first = await page.evaluate(() => supportDesk.stored.drafts.new);
    assert.equal(first.text, "a".repeat(2800));
    assert.equal(first.title, "Proposition d’amélioration");
    assert.equal(first.category, "improvement");
    await page.evaluate((text) => OndrixSupport.openDraft({ category: "bug", title: "Autre", text }), long);
    assert.equal(await page.evaluate(() => supportDesk.stored.drafts.new.text), "a".repeat(2800), "not added twice");
    await page.evaluate(() => OndrixSupport.openDraft({ text: "b".repeat(300) }));
    const kept = await page.evaluate(() => supportDesk.stored.drafts.new);
    assert.equal(kept.text, "a".repeat(2800), "the joined text would pass 3,000 characters");
    assert.equal(kept.category, "improvement");
    assert.equal(await page.inputValue('textarea[name="text"]'), "a".repeat(2800));
    assert.equal(await page.evaluate(() => supportDesk.sent.some(([operation]) => operation === "create")), false, "nothing is sent");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("typing keeps a draft, and the diagnostic is previewed before it may travel", async () => {
  const { page, errors, close } = await openSupport();
  try {
    await showPanel(page);
    await page.fill('textarea[name="text"]', "Le PDF ne s’ouvre pas");
    await page.waitForFunction(() => supportDesk.stored && supportDesk.stored.drafts.new && supportDesk.stored.drafts.new.text === "Le PDF ne s’ouvre pas");
    await page.click(".support-optional summary");
    await page.click('[data-support-action="diagnose"]');
    await page.waitForSelector(".support-diagnostic");
    const preview = await page.locator(".support-diagnostic").innerText();
    assert.match(preview, /Système \/ version\s+windows · 0\.12\.4/);
    assert.match(preview, /Enregistrement local bloqué\s+Non/);
    assert.match(preview, /J’accepte d’envoyer ces informations avec mon message à l’assistance et à Google Gemini si l’IA est activée dans ce fil\./);
    assert.equal(await page.inputValue('textarea[name="text"]'), "Le PDF ne s’ouvre pas");

    await page.click(".support-send");
    await page.waitForFunction(() => supportDesk.sent.some(([operation]) => operation === "create"));
    const sent = await page.evaluate(() => supportDesk.sent.find(([operation]) => operation === "create")[1]);
    assert.equal(sent.diagnostic, undefined, "not without its consent");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a support store of the wrong form keeps the panel on its loading page and is never overwritten", async () => {
  const { page, errors, close } = await openSupport({ support: { stored: { version: 2 } } });
  try {
    await page.evaluate(() => OndrixSupport.open());
    await page.waitForFunction(() => document.querySelector(".support-loading") && document.querySelector(".support-loading").textContent.startsWith("Le stockage du support ne peut pas être lu."));
    await assert.rejects(page.evaluate(() => OndrixSupport.openDraft({ text: "x" })), /support_storage/);
    assert.deepEqual(await page.evaluate(() => [supportDesk.saves, supportDesk.stored]), [0, { version: 2 }]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("without the host bridge there is no panel and no entry", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    assert.equal(await page.evaluate(() => typeof OndrixSupport), "undefined");
    assert.equal(await page.locator('[data-action="open-support"]').count(), 0);
    assert.equal(await page.locator("#ondrix-support").count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
