"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { startShellHarness } = require("./support/browser.js");
const { supportPage } = require("./support/support-standin.js");

const OUTPUT = path.join(__dirname, "..", "..", "test-output");
const HOURS = { days: [1, 2, 3, 4, 5, 6], start: "09:00", end: "13:00", closures: [], withinHours: false, nextOpening: "2026-03-03T08:00:00Z", aiAvailable: true, aiProvider: "gemini" };
const PNG_BASE64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());

function stored(lang = "fr") {
  return { schemaVersion: 9, storageRevision: 1, lang, docs: [], clients: [], products: [], company: { legalName: "Atlas SARL" } };
}

async function openSupport(options = {}, viewport) {
  const opened = await harness.openShell({ init: supportPage({ host: { stored: stored(options.lang) }, support: { hours: HOURS, ...options.support } }), viewport });
  await opened.page.waitForFunction(() => typeof OndrixSupport !== "undefined" && document.querySelector('[data-action="open-support"]'));
  return opened;
}

async function showPanel(page) {
  await page.evaluate(() => OndrixSupport.open());
  await page.waitForSelector(".support-toolbar");
}

const panelText = (page) => page.locator(".support-panel").innerText();
const settle = (page) => page.waitForTimeout(120);

test("a first message written offline waits on this device, then goes out once when the network is back", async () => {
  const { page, errors, close } = await openSupport();
  try {
    assert.equal(await page.textContent('.sidebar [data-action="open-support"] .nav-label'), "Assistance");
    assert.equal(await page.getAttribute('.sidebar [data-action="open-support"]', "aria-haspopup"), "dialog");
    await page.click('.sidebar [data-action="open-support"]');
    await page.waitForSelector(".support-form");
    assert.equal(await page.getAttribute(".support-panel", "aria-modal"), "true");
    assert.equal(await page.evaluate(() => document.activeElement.className), "support-close", "the close button has the focus");
    const first = await panelText(page);
    assert.match(first, /Bonjour ! Comment pouvons-nous vous aider \?/);
    assert.match(first, /Lun، Mar، Mer، Jeu، Ven، Sam · 09:00–13:00 · heure de Tunisie/);
    assert.match(first, /via Google Gemini\./);
    await page.screenshot({ path: path.join(OUTPUT, "support-composer-fr.png") });

    await page.evaluate(() => { supportDesk.offline = true; });
    await page.fill('textarea[name="text"]', "  Bonjour  ");
    await page.click(".support-send");
    await page.waitForSelector(".support-bubble.pending");
    await page.waitForFunction(() => document.querySelector(".support-feedback").textContent.startsWith("Connexion indisponible."));
    const queued = await page.evaluate(() => supportDesk.stored.queue.map((job) => [job.operation, job.data.text, job.data.title, job.state]));
    assert.deepEqual(queued, [["create", "Bonjour", "Bonjour", "pending"]]);
    assert.match(await panelText(page), /En attente d’envoi/);
    assert.equal(await page.locator(".support-feedback.error").count(), 1);

    await page.evaluate(() => {
      supportDesk.offline = false;
      window.dispatchEvent(new Event("online"));
    });
    await page.waitForFunction(() => supportDesk.stored.queue.length === 0 && document.querySelector(".support-receipt"));
    await settle(page);
    const creates = await page.evaluate(() => supportDesk.sent.filter(([operation]) => operation === "create").length);
    assert.equal(creates, 2, "one refused while offline, one sent");
    const ticketId = await page.evaluate(() => Object.keys(supportDesk.tickets)[0]);
    assert.equal(await page.evaluate(() => supportDesk.sent.filter(([operation, data]) => operation === "create" && !supportDesk.offline).length), 2);
    assert.match(await page.locator(".support-bubble.customer").innerText(), /Bonjour\s+✓ Reçu/);

    // The desk's answer is outside input: shown as text, never as markup.
    await page.evaluate((id) => {
      supportDesk.answer(id, '<img src=x onerror="window.ran=1">Voici la réponse');
      supportDesk.humanRead[id] = 1;
    }, ticketId);
    await page.click('[data-support-action="refresh"]');
    await page.waitForSelector(".support-bubble.agent");
    assert.equal(await page.locator(".support-bubble.agent p").innerText(), '<img src=x onerror="window.ran=1">Voici la réponse');
    assert.equal(await page.locator(".support-log img").count(), 0);
    assert.equal(await page.evaluate(() => window.ran), undefined);
    assert.match(await page.locator(".support-bubble.customer").innerText(), /✓✓ Lu par un conseiller/);
    assert.equal(await page.evaluate(() => supportDesk.sent.filter(([operation]) => operation === "create").length), 2, "never sent again");
    await page.screenshot({ path: path.join(OUTPUT, "support-conversation-fr.png") });

    await page.keyboard.press("Escape");
    assert.equal(await page.evaluate(() => OndrixSupport.isOpen()), false);
    assert.equal(await page.locator("#ondrix-support").isHidden(), true);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("an answer arriving while the panel is closed shows on the badge; reading it clears the badge", async () => {
  const { page, errors, close } = await openSupport();
  try {
    await showPanel(page);
    await page.fill('textarea[name="text"]', "Où trouver la TVA ?");
    await page.click(".support-send");
    await page.waitForFunction(() => supportDesk.stored && supportDesk.stored.queue.length === 0 && Object.keys(supportDesk.tickets).length === 1);
    await page.click('[data-support-action="back"]');
    await page.keyboard.press("Escape");
    await page.evaluate(() => {
      const id = Object.keys(supportDesk.tickets)[0];
      supportDesk.answer(id, "Dans Réglages › Fiscalité.");
      supportDesk.tickets[id].status = "waiting_customer";
    });
    await page.evaluate(() => OndrixSupport.open());
    await page.waitForFunction(() => document.querySelector(".support-ticket") && document.querySelector(".support-ticket").textContent.includes("●"));
    assert.match(await page.locator(".support-ticket").innerText(), /Où trouver la TVA \?\s+En attente de votre réponse ●/);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelector('.sidebar [data-support-unread]').textContent === "1");
    assert.equal(await page.evaluate(() => OndrixSupport.unread()), 1);
    assert.equal(await page.getAttribute(".sidebar [data-support-unread]", "aria-label"), "Nouvelles réponses");

    await page.click('.sidebar [data-action="open-support"]');
    await page.click(".support-ticket");
    await page.waitForSelector(".support-bubble.agent");
    await page.waitForFunction(() => document.querySelector(".sidebar [data-support-unread]").hidden);
    assert.equal(await page.evaluate(() => OndrixSupport.unread()), 0);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("the Arabic panel runs right to left with its own texts and the mobile menu entry", async () => {
  const { page, errors, close } = await openSupport({ lang: "ar" }, { width: 420, height: 820 });
  try {
    await page.click('.bottom-nav [data-action="mobile-menu"]');
    await page.waitForSelector('.mobile-menu-card[data-action="open-support"]');
    assert.match(await page.locator('.mobile-menu-card[data-action="open-support"]').innerText(), /المساعدة[\s\S]*اكتب رسالة وتابع طلباتك/);
    await page.click('.mobile-menu-card[data-action="open-support"]');
    await page.waitForSelector(".support-form");
    assert.equal(await page.getAttribute(".support-panel", "dir"), "rtl");
    const text = await panelText(page);
    assert.match(text, /محادثات أوندريكس/);
    assert.match(text, /عسلامة! كيفاش نعاونك؟/);
    assert.match(text, /اثنين، ثلاثاء، أربعاء، خميس، جمعة، سبت · 09:00–13:00 · توقيت تونس/);
    await page.screenshot({ path: path.join(OUTPUT, "support-composer-ar.png") });
    await page.fill('textarea[name="text"]', "عندي مشكلة في الفاتورة");
    await page.click(".support-send");
    await page.waitForSelector(".support-bubble.customer .support-receipt");
    await page.evaluate(() => supportDesk.answer(Object.keys(supportDesk.tickets)[0], "مرحبا، سنساعدك.", "ai"));
    await page.click('[data-support-action="refresh"]');
    await page.waitForSelector(".support-bubble.ai");
    assert.match(await page.locator(".support-bubble.ai").innerText(), /مساعد أوندريكس بالذكاء الاصطناعي/);
    await page.screenshot({ path: path.join(OUTPUT, "support-conversation-ar.png") });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a refused message shows why and waits for its correction; cancelling the prompt leaves it refused", async () => {
  const { page, errors, close } = await openSupport();
  try {
    await showPanel(page);
    await page.evaluate(() => { supportDesk.failNext.create = JSON.stringify({ code: "support_invalid", message: "texte" }); });
    await page.fill('textarea[name="text"]', "Texte à revoir");
    await page.click(".support-send");
    await page.waitForSelector(".support-bubble.rejected");
    assert.match(await page.locator(".support-bubble.rejected").innerText(), /Envoi refusé — Vérifiez le sujet, le message et les informations saisies\.\s+Corriger et réessayer/);

    page.once("dialog", (dialog) => dialog.dismiss());
    await page.click('[data-support-action="correct"]');
    await settle(page);
    assert.equal(await page.evaluate(() => supportDesk.stored.queue[0].state), "failed");

    page.once("dialog", (dialog) => {
      assert.equal(dialog.message(), "Corriger et réessayer");
      assert.equal(dialog.defaultValue(), "Texte à revoir");
      dialog.accept("Texte corrigé");
    });
    await page.click('[data-support-action="correct"]');
    await page.waitForFunction(() => supportDesk.stored.queue.length === 0);
    assert.equal(await page.evaluate(() => supportDesk.sent.filter(([operation]) => operation === "create").at(-1)[1].text), "Texte corrigé");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("service error texts: a rate limit has its sentence, an unknown code the general one", async () => {
  const cases = [
    ['{"code":"rate_limited","message":"…"}', "Plusieurs demandes ont été reçues. Vos messages restent enregistrés et seront retentés."],
    ['{"code":"xyz","message":"…"}', "Service momentanément indisponible. Vos demandes déjà enregistrées sont conservées."],
  ];
  const { page, errors, close } = await openSupport();
  try {
    await showPanel(page);
    for (const [error, sentence] of cases) {
      await page.evaluate((text) => { supportDesk.failNext.list = text; }, error);
      await page.click('[data-support-action="refresh"]');
      await page.waitForFunction((expected) => document.querySelector(".support-feedback").textContent === expected, sentence);
    }
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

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
