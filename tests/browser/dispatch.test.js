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

// A stand-in for the first handler that the commerce handler reaches (through
// the operations handler), recording what reaches it; put in place once the
// page's own handler of that name has loaded.
function commerceStandIn() {
  window.handled = [];
  window.navigationAction = (action) => {
    if (action === "notify" && window.explode) throw new Error("Action <impossible> : base fermée");
    if (!["add-client", "save-draft", "record-payment"].includes(action)) return false;
    window.handled.push(action);
    return true;
  };
}

async function addButtons(page, actions) {
  await page.evaluate((names) => {
    const html = names.map((name) => `<button type="button" data-action="${name}" id="b-${name}">${name}</button>`).join("");
    document.querySelector(".content").insertAdjacentHTML("beforeend", `<div id="test-buttons">${html}</div>`);
  }, actions);
}

test("the busy guard drops permissioned actions silently while navigation and the language switch still work", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    await page.evaluate(commerceStandIn);
    await clearStartToasts(page);
    for (const flag of ["validationBusy", "entityBusy"]) {
      await page.evaluate((name) => { state[name] = true; }, flag);
      await addButtons(page, ["save-draft", "add-client", "record-payment"]);
      for (const action of ["save-draft", "add-client", "record-payment"]) await page.click(`#b-${action}`);
      assert.deepEqual(await page.evaluate(() => window.handled), [], flag);
      assert.deepEqual(await toastTexts(page), [], flag);

      await page.click('.sidebar [data-route="clients"]');
      assert.equal(await page.evaluate(() => state.route), "clients");
      await page.click('[data-action="toggle-lang"]');
      await page.click('[data-action="toggle-lang"]');
      await page.waitForFunction(() => document.documentElement.dir === "ltr" && document.querySelectorAll(".toast").length === 2);
      await page.evaluate((name) => { state[name] = false; document.querySelector("#toast-root").replaceChildren(); }, flag);
    }

    await addButtons(page, ["add-client"]);
    await page.click("#b-add-client");
    assert.deepEqual(await page.evaluate(() => window.handled), ["add-client"]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a refused permission shows only its notice; a handler's error becomes an error toast and ends the dispatch", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    await page.evaluate(commerceStandIn);
    await clearStartToasts(page);
    await page.evaluate(() => {
      state.connect.grant = { companyId: "c-1", role: "sales", permissions: ["documents", "contacts"], active: true, memberActive: true, refreshBy: new Date(Date.now() + 3600000).toISOString() };
    });
    await addButtons(page, ["record-payment", "add-client", "no-such-action"]);
    await page.click("#b-record-payment");
    assert.deepEqual(await page.evaluate(() => window.handled), []);
    assert.deepEqual(await page.$$eval(".toast-error .toast-text", (nodes) => nodes.map((node) => node.textContent)),
      ["Cette action n’est pas autorisée sur cet appareil ou pour votre rôle."]);
    await page.click("#b-add-client");
    await page.click("#b-no-such-action");
    assert.deepEqual(await page.evaluate(() => window.handled), ["add-client"]);

    await page.evaluate(() => { window.explode = true; document.querySelector("#toast-root").replaceChildren(); });
    await page.click('[data-action="notify"]');
    assert.deepEqual(await toastTexts(page), ["Action <impossible> : base fermée"]);
    assert.equal(await page.locator(".toast-error").count(), 1);

    await page.evaluate(() => { window.explode = false; document.querySelector("#toast-root").replaceChildren(); });
    await page.click('[data-action="notify"]');
    assert.deepEqual(await toastTexts(page), ["Tout est à jour. Aucune action urgente."]);
    await page.evaluate(() => {
      docs.push({ status: "overdue" }, { status: "sent" }, { status: "draft" });
      document.querySelector("#toast-root").replaceChildren();
    });
    await page.click('[data-action="notify"]');
    assert.deepEqual(await toastTexts(page), ["2 documents à suivre, dont 1 en retard."]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("with the labels block off, asking for labels or to print them shows the notice; selecting does nothing", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    await clearStartToasts(page);
    await addButtons(page, ["label-product", "print-labels", "labels-select-all", "labels-clear"]);
    const notices = { fr: "Le bloc Étiquettes & codes-barres est désactivé.", ar: "وحدة الملصقات والباركود معطّلة." };
    for (const lang of ["fr", "ar"]) {
      await page.evaluate((chosen) => { state.lang = chosen; }, lang);
      for (const [action, shown] of [["label-product", [notices[lang]]], ["print-labels", [notices[lang]]], ["labels-select-all", []], ["labels-clear", []]]) {
        await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
        await page.click(`#b-${action}`);
        assert.deepEqual(await toastTexts(page), shown, `${lang} ${action}`);
        assert.equal(await page.locator(".toast-error").count(), shown.length, `${lang} ${action}`);
      }
    }
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("changes: list filters set their state key; settings fields without the permission are put back", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    await clearStartToasts(page);
    await page.evaluate(() => {
      document.querySelector(".content").insertAdjacentHTML("beforeend",
        '<select id="report-period"><option value="month">m</option><option value="year">y</option></select><input id="company-name" data-company="legalName" value="Atlas">');
    });
    await page.selectOption("#report-period", "year");
    assert.equal(await page.evaluate(() => state.reportPeriod), "year");
    assert.equal(await page.locator("#report-period").count(), 0, "the shell was drawn again");

    await page.evaluate(() => {
      state.connect.grant = { companyId: "c-1", role: "viewer", permissions: [], active: true, memberActive: true, refreshBy: new Date(Date.now() + 3600000).toISOString() };
      document.querySelector(".content").insertAdjacentHTML("beforeend", '<input id="company-name" data-company="legalName" value="Atlas">');
    });
    await page.fill("#company-name", "Autre");
    await page.press("#company-name", "Tab");
    assert.deepEqual(await page.$$eval(".toast-error .toast-text", (nodes) => nodes.map((node) => node.textContent)),
      ["Cette action n’est pas autorisée sur cet appareil ou pour votre rôle."]);
    assert.equal(await page.locator("#company-name").count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("with the host bridge the shell is the desktop build", async () => {
  const { page, errors, close } = await harness.openShell({
    viewport: { width: 800, height: 820 },
    init: installHostStandIn,
  });
  try {
    await clearStartToasts(page);
    assert.equal(await page.textContent(".eyebrow"), "ONDRIX");
    // Locked until the host answers; its stand-in has no code and no team role.
    assert.deepEqual(await page.evaluate(() => state.costAccess), { allowed: true, configured: false });
    assert.ok(await page.evaluate(() => hostStore.calls.indexOf("cost_access") < hostStore.calls.indexOf("load_snapshot")));
    await page.click('[data-action="mobile-menu"]');
    assert.equal(await page.locator('[data-action="install-app"]').count(), 0);
    await page.keyboard.press("Escape");
    await page.evaluate(() => document.querySelector(".content").insertAdjacentHTML("beforeend", '<button id="install" data-action="install-app">i</button>'));
    await page.click("#install");
    assert.deepEqual(await toastTexts(page), ["Ondrix est déjà installé sur cet appareil."]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
