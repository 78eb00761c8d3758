"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startShellHarness, toastTexts, clearStartToasts } = require("./support/browser.js");

let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());

const formEntries = (page) => page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith("ondrix-form:")));

test("a half-filled contact form comes back after a reload, apart for each role, and is forgotten once saved", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    // The company exists once saved: its identity is part of every form's key.
    await page.evaluate(() => persistData({ strict: true }));
    await page.click('.sidebar [data-route="clients"]');
    await page.click('.content [data-action="add-client"]');
    await page.fill("#client-name", "Atlas Sarl");
    await page.fill("#client-phone", "22 123 456");
    await page.selectOption("#client-lang", "Bilingue");
    await page.reload();
    await page.waitForSelector("#app .sidebar");
    await page.click('.sidebar [data-route="clients"]');
    await page.click('.content [data-action="add-client"]');
    assert.deepEqual(await page.evaluate(() => ["client-name", "client-phone", "client-lang"].map((id) => document.getElementById(id).value)),
      ["Atlas Sarl", "22 123 456", "Bilingue"]);

    // A supplier's dialog has a memory of its own.
    await page.click('[data-action="close-overlay"]');
    await page.evaluate(() => navigate("suppliers"));
    await page.click('.content [data-action="add-client"][data-role="Fournisseur"]');
    assert.equal(await page.inputValue("#client-name"), "");
    await page.fill("#client-name", "Fournil du Sud");
    await page.click('[data-action="close-overlay"]');
    await page.click('.sidebar [data-route="clients"]');
    await page.click('.content [data-action="add-client"]');
    assert.equal(await page.inputValue("#client-name"), "Atlas Sarl");
    assert.equal((await formEntries(page)).length, 2);

    await page.click('[data-action="confirm-add-client"]');
    await page.waitForSelector(".overlay-backdrop", { state: "detached" });
    assert.equal(await page.evaluate(() => clients.map((contact) => contact.name).join()), "Atlas Sarl");
    assert.equal((await formEntries(page)).length, 1, "only the supplier's unfinished dialog remains");
    await page.click('.content [data-action="add-client"]');
    assert.equal(await page.inputValue("#client-name"), "");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a redraw keeps a product dialog's checkbox, never its password field", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    await page.evaluate(() => openEntityForm("product"));
    await page.fill("#new-product-name", "Vis inox");
    // The FODEC box stands hidden while FODEC is off; the user's click is its change event.
    await page.$eval("#new-product-fodec", (box) => {
      box.checked = false;
      box.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await page.evaluate(() => document.querySelector(".modal-body").insertAdjacentHTML("beforeend", '<input id="probe-pin" type="password">'));
    await page.fill("#probe-pin", "1234");
    await page.evaluate(() => renderOverlay());
    assert.equal(await page.inputValue("#new-product-name"), "Vis inox");
    assert.equal(await page.isChecked("#new-product-fodec"), false);
    const stored = await page.evaluate(() => Object.entries(localStorage).find(([key]) => key.startsWith("ondrix-form:"))[1]);
    assert.equal(JSON.parse(stored).fields["probe-pin"], undefined);
    assert.equal(JSON.parse(stored).fields["new-product-fodec"].checked, false);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("navigationBack retraces the screens, closes layers first, waits for a validation and leaves on a double press", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    await clearStartToasts(page);
    for (const route of ["documents", "clients", "products"]) await page.click(`.sidebar [data-route="${route}"]`);
    const back = (now) => page.evaluate((at) => [navigationBack(at), state.route], now);

    // On the desktop no key is bound to Back.
    for (const key of ["Backspace", "Escape"]) await page.keyboard.press(key);
    assert.equal(await page.evaluate(() => state.route), "products");

    await page.evaluate(() => {
      openDrawer({ type: "product", ref: "none" });
      state.overlay = { type: "mobile-menu" };
      renderOverlay();
    });
    assert.deepEqual(await back(), ["handled", "products"]);
    assert.deepEqual(await page.evaluate(() => [state.overlay, state.drawer && state.drawer.type]), [null, "product"]);
    assert.deepEqual(await back(), ["handled", "products"]);
    assert.equal(await page.evaluate(() => state.drawer), null);

    await page.evaluate(() => { state.validationBusy = true; });
    assert.deepEqual(await back(), ["handled", "products"]);
    await page.evaluate(() => { state.validationBusy = false; });

    assert.deepEqual(await back(), ["handled", "clients"]);
    assert.deepEqual(await back(), ["handled", "documents"]);
    assert.deepEqual(await back(), ["handled", "dashboard"]);
    assert.deepEqual(await back(10000), ["handled", "dashboard"]);
    assert.deepEqual(await toastTexts(page), ["Appuyez encore sur Retour pour fermer ONDRIX."]);
    assert.deepEqual(await back(12000), ["handled", "dashboard"], "2,000 ms later the toast comes again");
    assert.deepEqual(await back(13999), ["exit", "dashboard"]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("the editor is remembered when left, brought back by Back and by resume-editor, and forgotten once saved", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    await page.evaluate(() => beginDocument("quote"));
    await page.fill("#draft-reference", "Chantier en cours");
    await page.click('.sidebar [data-route="clients"]');
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem("ondrix-editor-recovery"))).draft.reference, "Chantier en cours");
    await page.evaluate(() => { state.draft = { ...state.draft, reference: "" }; navigationBack(); });
    assert.equal(await page.evaluate(() => state.route), "editor");
    assert.equal(await page.inputValue("#draft-reference"), "Chantier en cours");

    await page.click('.sidebar [data-route="dashboard"]');
    await page.evaluate(() => { state.draft = { ...state.draft, reference: "" }; });
    assert.equal(await page.textContent('.content [data-action="resume-editor"]'), "Reprendre la saisie");
    await page.click('.content [data-action="resume-editor"]');
    assert.deepEqual(await page.evaluate(() => [state.route, state.docType]), ["editor", "quote"]);
    assert.equal(await page.inputValue("#draft-reference"), "Chantier en cours");

    await page.evaluate(() => {
      state.draft.client = "Ali";
      Object.assign(state.lines[0], { product: "Vis", price: 5 });
      renderShell();
    });
    await page.click('[data-action="save-draft"]');
    await page.waitForFunction(() => state.route === "documents" || document.querySelector(".toast-error"));
    assert.deepEqual(await page.$$eval(".toast-error .toast-text", (nodes) => nodes.map((node) => node.textContent)), []);
    assert.equal(await page.evaluate(() => localStorage.getItem("ondrix-editor-recovery")), null);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("on a narrow screen the open keyboard hides the bottom navigation", async () => {
  const { page, errors, close } = await harness.openShell({ viewport: { width: 412, height: 800 } });
  try {
    const layout = () => page.evaluate(() => [getComputedStyle(document.querySelector(".bottom-nav")).display, getComputedStyle(document.querySelector(".content")).paddingBottom]);
    const shown = await layout();
    assert.notEqual(shown[0], "none");
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("ondrix-keyboard", { detail: true })));
    assert.deepEqual(await layout(), ["none", "16px"]);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("ondrix-keyboard", { detail: false })));
    assert.deepEqual(await layout(), shown);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("the stock sound switch is saved strictly, and a local refresh reads what the store now holds", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    await page.evaluate(() => {
      document.querySelector(".content").insertAdjacentHTML("beforeend",
        '<button id="sound" data-action="toggle-stock-sound">son</button><button id="refresh" data-action="local-refresh">actualiser</button>');
    });
    await page.click("#sound");
    await page.waitForFunction(() => state.toggles.stockSound === false);
    assert.equal(await page.evaluate(async () => (await OndrixStorage.load()).toggles.stockSound), false, "absent counted as on, so it turns off");

    // Another tab of the same browser wrote the store meanwhile.
    await page.evaluate(async () => {
      const stored = await OndrixStorage.load();
      await OndrixStorage.save({ ...stored, toggles: { ...stored.toggles, stockSound: true }, lang: "ar" });
    });
    await page.evaluate(() => {
      if (!document.querySelector("#refresh")) document.querySelector(".content").insertAdjacentHTML("beforeend", '<button id="refresh" data-action="local-refresh">actualiser</button>');
    });
    await page.click("#refresh");
    await page.waitForFunction(() => state.lang === "ar");
    assert.deepEqual(await page.evaluate(() => [state.toggles.stockSound, document.documentElement.dir]), [true, "rtl"]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
