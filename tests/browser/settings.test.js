"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startShellHarness, toastTexts, clearStartToasts } = require("./support/browser.js");
const { installHostStandIn } = require("./support/host-standin.js");

let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());

const EMAIL_TEXT = "Saisissez un e-mail valide, par exemple nom@exemple.tn.";
const PHONE_TEXT = "Saisissez un téléphone valide : 22 123 456 ou un numéro international avec son indicatif.";

// The host stand-in, and the contact rules' field interface with their texts
// for as long as the contact rules are not part of the page; a page that
// loads them declares its own global, which takes the place of this one.
function contactsStandIn() {
  const texts = {
    email: "Saisissez un e-mail valide, par exemple nom@exemple.tn.",
    phone: "Saisissez un téléphone valide : 22 123 456 ou un numéro international avec son indicatif.",
  };
  const kind = (element) => {
    const key = String(element.dataset.company || element.dataset.onboardingCompany || "").toLowerCase();
    if (key.endsWith("email")) return "email";
    return key.endsWith("phone") || key.endsWith("whatsapp") ? "phone" : "";
  };
  const valid = (k, value) => !value.trim() || (k === "email" ? /^[^@\s]+@[^@\s]+\.[a-z]{2,}$/i.test(value.trim()) : /^\+?[0-9 ]{8,}$/.test(value.trim()));
  window.OndrixContacts = {
    message: (k) => texts[k === "email" ? "email" : "phone"],
    fieldKind: kind,
    validateField(element) {
      const k = kind(element);
      if (!k) return true;
      const ok = valid(k, element.value);
      element.setCustomValidity(ok ? "" : texts[k]);
      return ok;
    },
    baseline: () => ({}),
    assertSnapshot: () => {},
  };
}

// The page's start script: the host stand-in with the given snapshot, then the contact rules.
function settingsPage(stored) {
  return `(${installHostStandIn})(${JSON.stringify({ stored })}); (${contactsStandIn})();`;
}

const storedCompany = {
  schemaVersion: 10, storageRevision: 1, savedAt: "2026-01-10T10:00:00+00:00", lang: "fr",
  company: { legalName: "Atlas SARL", tradeName: "atlas", country: "Tunisie", currency: "TND", decimals: 3, phone: "71 000 000", email: "contact@atlas.tn" },
  toggles: { vat: true, fodec: false, stamp: true, autoBackup: true, pin: false, pricesOnBl: false },
  clients: [], products: [], docs: [],
};

async function openSettings(page, tab) {
  await page.click('.sidebar [data-route="settings"]');
  if (tab) await page.click(`[data-action="settings-tab"][data-tab="${tab}"]`);
}

const stored = (page) => page.evaluate(() => hostStore.stored);
const saves = (page) => page.evaluate(() => hostStore.calls.filter((name) => name === "save_snapshot").length);

test("each tab's fields are collected into state when leaving the tab and saved by save-settings", async () => {
  const { page, errors, close } = await harness.openShell({ init: settingsPage(storedCompany) });
  try {
    await clearStartToasts(page);
    await openSettings(page);
    assert.deepEqual(await page.$$eval('[data-action="settings-tab"]', (tabs) => tabs.map((tab) => tab.dataset.tab)),
      ["updates", "company", "identity", "tax", "numbering", "language", "security", "connect", "about"]);
    assert.equal(await page.$eval(".settings-tab.active", (tab) => tab.dataset.tab), "company");

    await page.fill('[data-company="tradeName"]', "Atlas <Négoce>");
    await page.fill('[data-company="whatsapp"]', "+216 22 123 456");
    await page.click('[data-tab="tax"]');
    assert.equal(await page.evaluate(() => state.company.tradeName), "Atlas <Négoce>");
    assert.equal(await page.$eval('[data-company="fodecRate"]', (input) => input.disabled), true);
    await page.selectOption('[data-company="defaultVat"]', "7");
    await page.fill('[data-company="stampAmount"]', "0.6");
    await page.click('[data-tab="numbering"]');
    assert.deepEqual(await page.evaluate(() => [state.company.defaultVat, state.company.stampAmount]), [7, 0.6]);
    await page.fill('[data-numbering="invoice"]', "21");
    await page.fill('[data-numbering="quote"]', "");
    await page.click('[data-tab="language"]');
    assert.deepEqual(await page.evaluate(() => [state.numbering.invoice, state.numbering.quote]), [21, 1]);
    await page.fill('[data-company="country"]', "Maroc");
    await page.selectOption("#settings-language", "ar");
    assert.equal(await saves(page), 0, "switching tabs saves nothing");

    await page.click('[data-action="save-settings"]');
    await page.waitForFunction(() => hostStore.stored.storageRevision === 2);
    const saved = await stored(page);
    assert.equal(saved.company.tradeName, "Atlas <Négoce>");
    assert.equal(saved.company.whatsapp, "+216 22 123 456");
    assert.deepEqual([saved.company.defaultVat, saved.company.stampAmount, saved.company.country], [7, 0.6, "Maroc"]);
    assert.deepEqual([saved.numbering.invoice, saved.numbering.quote], [21, 1]);
    assert.equal(saved.lang, "ar");
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    assert.ok((await toastTexts(page)).includes("Données enregistrées sur cet appareil."));
    // The trade name reaches the page as text, never as markup.
    assert.equal(await page.$eval(".company-block strong", (node) => node.innerHTML), "Atlas &lt;Négoce&gt;");

    await page.click('[data-tab="tax"]');
    await page.click('[data-action="toggle-setting"][data-key="fodec"]');
    await page.waitForFunction(() => hostStore.stored.toggles.fodec === true);
    assert.equal(await page.$eval('[data-company="fodecRate"]', (input) => input.disabled), false);
    assert.equal(await page.$eval('[data-key="fodec"]', (button) => button.getAttribute("aria-checked")), "true");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("an empty country, an invalid e-mail or an invalid telephone is refused with its text and nothing is saved", async () => {
  const { page, errors, close } = await harness.openShell({ init: settingsPage(storedCompany) });
  try {
    await clearStartToasts(page);
    await openSettings(page, "language");
    await page.fill('[data-company="country"]', "   ");
    await page.click('[data-action="save-settings"]');
    assert.deepEqual(await toastTexts(page), ["Indiquez le pays."]);
    await page.click('[data-tab="about"]');
    assert.equal(await page.$eval(".settings-tab.active", (tab) => tab.dataset.tab), "language", "the refused tab stays open");
    assert.equal(await page.evaluate(() => state.company.country), "Tunisie", "the refused collection leaves state as it was");

    await page.fill('[data-company="country"]', "Tunisie");
    await page.click('[data-tab="company"]');
    const cases = [["email", "pas-un-mail", EMAIL_TEXT, "contact@atlas.tn"], ["phone", "71 abc", PHONE_TEXT, "71 000 000"]];
    for (const [key, value, text, kept] of cases) {
      await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
      await page.fill(`[data-company="${key}"]`, value);
      await page.click('[data-action="save-settings"]');
      assert.deepEqual(await toastTexts(page), [text], key);
      assert.equal(await page.evaluate((name) => state.company[name], key), kept, key);
      assert.equal(await page.$eval(`[data-company="${key}"]`, (input) => input.validationMessage), text, key);
      await page.fill(`[data-company="${key}"]`, kept);
    }
    assert.equal(await saves(page), 0);
    assert.equal((await stored(page)).storageRevision, 1);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// A file for the hidden input: its name, declared type and bytes.
async function chooseImage(page, input, file) {
  await page.setInputFiles(input, { name: file.name, mimeType: file.type, buffer: file.bytes });
}

const PNG_BYTES = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");

test("logo and stamp: checked by type, size and signature, shown after a save that succeeded, kept after one that failed", async () => {
  const { page, errors, close } = await harness.openShell({ init: settingsPage(storedCompany) });
  try {
    await clearStartToasts(page);
    await openSettings(page, "identity");
    assert.equal(await page.$eval('[data-action="upload-logo"]', (button) => button.textContent.trim()), "ATLAjouter un logo");

    const refusals = [
      [{ name: "a.gif", type: "image/gif", bytes: Buffer.from("GIF89a") }, "Utilisez une image PNG, JPG ou WebP."],
      [{ name: "big.png", type: "image/png", bytes: Buffer.concat([PNG_BYTES, Buffer.alloc(2600000 - PNG_BYTES.length)]) }, "L’image dépasse 2,5 Mo."],
      [{ name: "fake.png", type: "image/png", bytes: Buffer.from("GIF89a-not-a-png") }, "Utilisez une image PNG, JPG ou WebP."],
    ];
    for (const [file, text] of refusals) {
      await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
      await chooseImage(page, "#logo-file", file);
      await page.waitForSelector(".toast-error");
      assert.deepEqual(await toastTexts(page), [text], file.name);
    }
    assert.equal(await saves(page), 0);

    await page.evaluate(() => { document.querySelector("#toast-root").replaceChildren(); hostStore.failNext.save_snapshot = "Disque plein."; });
    await chooseImage(page, "#logo-file", { name: "logo.png", type: "IMAGE/PNG", bytes: PNG_BYTES });
    await page.waitForSelector(".toast-error");
    assert.deepEqual(await toastTexts(page), ["Disque plein."]);
    assert.equal(await page.evaluate(() => state.company.logo), "");
    assert.equal(await page.$('[data-action="upload-logo"] img'), null);

    await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
    await chooseImage(page, "#logo-file", { name: "logo.png", type: "image/png", bytes: PNG_BYTES });
    await page.waitForFunction(() => document.querySelector('[data-action="upload-logo"] img'));
    assert.deepEqual(await toastTexts(page), ["Logo enregistré localement."]);
    assert.equal((await stored(page)).company.logo, `data:image/png;base64,${PNG_BYTES.toString("base64")}`);
    assert.equal(await page.$eval('[data-action="upload-logo"] img', (img) => [img.alt, img.naturalWidth].join()), "Logo de l’entreprise,1");

    await chooseImage(page, "#stamp-file", { name: "stamp.png", type: "image/png", bytes: PNG_BYTES });
    await page.waitForFunction(() => document.querySelector('[data-action="upload-stamp"] img'));
    assert.ok((await toastTexts(page)).includes("Cachet et signature enregistrés localement."));
    assert.equal((await stored(page)).company.stamp.length > 0, true);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

const stepTitle = (page) => page.$eval("#modal-title", (node) => node.textContent);

test("the assistant: eight steps in order, back and forward, and a strict save at the end", async () => {
  const { page, errors, close } = await harness.openShell({ init: settingsPage(null) });
  try {
    await clearStartToasts(page);
    await openSettings(page, "about");
    await page.click('[data-action="onboarding"]');
    assert.equal(await stepTitle(page), "Configuration · 1/8");
    assert.equal(await page.$('[data-action="onboarding-prev"]'), null);
    assert.equal(await page.$eval('[data-lang="ar"]', (card) => card.dir), "rtl");

    const titles = [];
    const next = async () => {
      titles.push(await page.$eval(".onboarding-intro h3", (node) => node.textContent));
      await page.click('[data-action="onboarding-next"]');
    };
    await next();
    await page.selectOption('[data-onboarding-company="country"]', "Maroc");
    await page.selectOption('[data-onboarding-company="currency"]', "MAD");
    await next();
    await page.click('[data-activity="Services"]');
    assert.equal(await page.$eval(".onboarding-card.selected", (card) => card.dataset.activity), "Services");
    await next();
    await page.fill('[data-onboarding-company="legalName"]', "Sahel Services");
    await page.click('[data-action="onboarding-prev"]');
    assert.equal(await stepTitle(page), "Configuration · 3/8");
    assert.equal(await page.evaluate(() => state.company.legalName), "Sahel Services", "going back collects too");
    titles.pop();
    await next();
    assert.equal(await page.$eval('[data-onboarding-company="legalName"]', (input) => input.value), "Sahel Services");
    await next();
    await next();
    assert.equal(await page.$eval('[data-key="fodec"]', (button) => button.getAttribute("aria-checked")), "false");
    await page.click('[data-action="toggle-setting"][data-key="fodec"]');
    await page.waitForFunction(() => document.querySelector('[data-key="fodec"]').getAttribute("aria-checked") === "true");
    assert.equal(await stepTitle(page), "Configuration · 6/8");
    assert.match(await page.$eval('[data-key="stamp"]', (b) => b.closest(".switch-row").textContent), /Montant fixe : 1,00 MAD/);
    await next();
    await page.fill('[data-onboarding-numbering="invoice"]', "0");
    await page.dispatchEvent('[data-onboarding-numbering="invoice"]', "change");
    assert.equal(await page.evaluate(() => state.numbering.invoice), 1, "below the minimum is the minimum");
    await page.fill('[data-onboarding-numbering="invoice"]', "21");
    await next();
    assert.equal(await stepTitle(page), "Configuration · 8/8");
    assert.equal(await page.$('[data-action="onboarding-next"]'), null);
    assert.deepEqual(titles, ["Bienvenue dans Ondrix", "Pays & devise", "Votre activité", "Votre entreprise",
      "Logo, cachet & signature", "Fiscalité", "Reprise de numérotation"]);
    assert.equal(await page.$$eval(".onboarding-bar .filled", (bars) => bars.length), 8);

    await page.evaluate(() => { document.querySelector("#toast-root").replaceChildren(); hostStore.failNext.save_snapshot = "Disque plein."; });
    await page.click('[data-action="finish-onboarding"]');
    await page.waitForSelector(".toast-error");
    assert.deepEqual(await toastTexts(page), ["Disque plein."]);
    assert.equal(await stepTitle(page), "Configuration · 8/8", "a failed save leaves the assistant open on its last step");

    await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
    await page.click('[data-action="finish-onboarding"]');
    await page.waitForSelector("#overlay-root .modal", { state: "detached" });
    assert.deepEqual(await toastTexts(page), ["Configuration terminée. Bienvenue dans Ondrix !"]);
    const saved = await stored(page);
    assert.deepEqual([saved.company.legalName, saved.company.country, saved.company.currency, saved.company.activity],
      ["Sahel Services", "Maroc", "MAD", "Services"]);
    assert.deepEqual([saved.numbering.invoice, saved.toggles.fodec], [21, true]);
    assert.equal(await page.$eval(".company-block strong", (node) => node.textContent), "Sahel Services");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("the numbering tab opens the assistant at its numbering step; the modules screen lists ten blocks", async () => {
  const { page, errors, close } = await harness.openShell({ init: settingsPage(storedCompany) });
  try {
    await clearStartToasts(page);
    await openSettings(page, "numbering");
    await page.fill('[data-numbering="invoice"]', "40");
    await page.click('[data-action="open-numbering-onboarding"]');
    assert.equal(await stepTitle(page), "Configuration · 7/8");
    assert.equal(await page.$eval('[data-onboarding-numbering="invoice"]', (input) => input.value), "40");

    await page.keyboard.press("Escape");
    await page.click('.sidebar [data-route="modules"]');
    assert.equal(await page.$$eval(".module-card", (cards) => cards.length), 10);
    assert.equal(await page.$$eval(".module-card.active", (cards) => cards.length), 2);
    await page.click('[data-action="module-interest"][data-module="Paie"]');
    assert.ok((await toastTexts(page)).includes("Paie reste éteint jusqu’à sa construction."));
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// French words of two letters or more, outside the tax names the documents print as they are.
const FRENCH_WORD = /\b(?!(?:TVA|FODEC|HT|TTC|TND)\b)[A-Za-zÀ-ÿ’]{2,}\b/;

test("the tax tab reads in Arabic, with and without a custom profile, and keeps its stored values", async () => {
  const OUTPUT = require("node:path").join(__dirname, "..", "..", "test-output");
  for (const lang of ["fr", "ar"]) {
    const { page, errors, close } = await harness.openShell({ init: settingsPage({ ...storedCompany, lang }) });
    try {
      await clearStartToasts(page);
      await openSettings(page, "tax");
      await page.screenshot({ path: require("node:path").join(OUTPUT, `settings-tax-${lang}.png`) });
      const texts = () => page.evaluate(() => [...document.querySelectorAll(".settings-content h2, .settings-content p, .settings-content label, .settings-content strong, .settings-content small, .settings-content option, .settings-content button, .settings-content legend span, .settings-content .check-field span")]
        .filter((node) => !node.closest("legend"))
        .map((node) => node.textContent.trim()).filter(Boolean));
      if (lang === "ar") assert.deepEqual((await texts()).filter((text) => FRENCH_WORD.test(text)), []);
      assert.deepEqual(await page.$$eval("#company-priceMode option", (options) => options.map((option) => option.value)), ["HT", "TTC"]);

      await page.click('[data-action="f2-custom-taxes"]');
      await page.waitForSelector(".tax-cards");
      await page.screenshot({ path: require("node:path").join(OUTPUT, `settings-custom-taxes-${lang}.png`), fullPage: true });
      if (lang === "ar") assert.deepEqual((await texts()).filter((text) => FRENCH_WORD.test(text)), []);
      assert.deepEqual(await page.$$eval("#fiscal-roundingMode option", (options) => options.map((option) => option.value)), ["half-up", "half-even", "down"]);
      // The tax's own name is the user's text, kept in its own direction.
      assert.equal(await page.$eval(".tax-card legend", (node) => node.getAttribute("dir")), "auto");

      // Heads without a twin keep their own direction on the other tabs and on the modules screen.
      await openSettings(page, "identity");
      assert.deepEqual(await page.$$eval(".settings-head > *", (nodes) => nodes.map((node) => node.getAttribute("dir"))), ["auto", "auto"]);
      await page.screenshot({ path: require("node:path").join(OUTPUT, `settings-identity-${lang}.png`) });
      await page.click('.sidebar [data-route="modules"]');
      await page.screenshot({ path: require("node:path").join(OUTPUT, `modules-${lang}.png`) });
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  }
});
