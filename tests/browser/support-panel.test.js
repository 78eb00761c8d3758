"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { startShellHarness } = require("./support/browser.js");

const OUTPUT = path.join(__dirname, "..", "..", "test-output");
const { openSupport: openWith, showPanel, panelText, settle } = require("./support/support-panel-page.js");

let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());
const openSupport = (options, viewport) => openWith(harness, options, viewport);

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

