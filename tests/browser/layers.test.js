"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startShellHarness, toastTexts, clearStartToasts } = require("./support/browser.js");

let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());

// A stand-in for the drawer of the document area, set after the page's scripts so that the page's
// own document drawer gives way to a bare one; the catalogue draws its own.
function drawerStandIns() {
  window.renderDocumentDrawer = (id) => `<h2 class="drawer-title">${escapeHtml(id)}</h2><button data-action="close-drawer">x</button>`;
}

test("a modal closes from its button, its backdrop and Escape, but not from a click inside it", async () => {
  const { page, errors, close } = await harness.openShell({ viewport: { width: 800, height: 820 } });
  try {
    await page.click('.bottom-nav [data-action="mobile-menu"]');
    const dialog = page.locator('#overlay-root section[role="dialog"]');
    assert.equal(await dialog.getAttribute("aria-modal"), "true");
    assert.equal(await page.textContent("#modal-title"), "Toutes les fonctions");
    assert.equal(await page.getAttribute('[data-action="close-overlay"]', "aria-label"), "Fermer");
    const cards = await page.$$eval(".mobile-menu-card", (nodes) => nodes.map((node) => node.dataset.route || node.dataset.action));
    assert.deepEqual(cards, ["products", "stock", "fiscal", "settings", "backup", "reports", "modules", "install-app"]);

    await page.click("#modal-title");
    assert.equal(await dialog.count(), 1, "a click inside the dialog keeps it open");
    await page.mouse.click(5, 5);
    assert.equal(await dialog.count(), 0, "a click on the backdrop closes it");
    assert.equal(await page.evaluate(() => state.overlay), null);

    await page.click('[data-action="mobile-menu"]');
    await page.keyboard.press("Escape");
    assert.equal(await dialog.count(), 0);

    await page.click('[data-action="mobile-menu"]');
    await page.click('[data-action="close-overlay"]');
    assert.equal(await dialog.count(), 0);

    // A card navigates and closes the menu; the browser build offers the installation help.
    await page.click('[data-action="mobile-menu"]');
    await page.click('.mobile-menu-card[data-route="stock"]');
    assert.equal(await page.evaluate(() => [state.route, state.overlay]).then(JSON.stringify), '["stock",null]');
    await page.click('[data-action="mobile-menu"]');
    await page.click('.mobile-menu-card[data-action="install-app"]');
    assert.equal(await page.textContent("#modal-title"), "Installer la version test");
    assert.equal(await page.locator('[data-action="confirm-install"]').count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a drawer opens from the end side, lies under an overlay and closes from its backdrop", async () => {
  const { page, errors, close } = await harness.openShell();
  await page.evaluate(drawerStandIns);
  try {
    await page.evaluate(() => {
      document.querySelector(".content").insertAdjacentHTML("beforeend", '<button id="open" data-action="view-document" data-doc="FAC-&quot;1">voir</button>');
    });
    await page.click("#open");
    assert.equal(await page.textContent(".drawer .drawer-title"), 'FAC-"1');
    await page.waitForFunction(() => document.getAnimations().length === 0);
    let box = await page.locator(".drawer").boundingBox();
    assert.equal(Math.round(box.x + box.width), 1280, "French: the drawer stands at the right edge");
    assert.equal(Math.round(box.width), 450);

    await page.click(".drawer-title");
    assert.equal(await page.locator(".drawer").count(), 1, "a click inside the drawer keeps it open");

    // An overlay over the drawer closes alone; the drawer stays.
    await page.evaluate(() => { state.overlay = { type: "search", query: "x" }; renderOverlay(); });
    assert.equal(await page.locator(".overlay-backdrop").count(), 1);
    await page.click('[data-action="close-overlay"]');
    assert.equal(await page.locator(".overlay-backdrop").count(), 0);
    assert.equal(await page.locator(".drawer").count(), 1);

    await page.mouse.click(20, 400);
    assert.equal(await page.locator(".drawer").count(), 0);
    assert.equal(await page.evaluate(() => state.drawer), null);

    await page.evaluate(() => { state.lang = "ar"; state.drawer = { type: "document", id: "FAC-2" }; renderShell(); });
    await page.waitForFunction(() => document.getAnimations().length === 0);
    box = await page.locator(".drawer").boundingBox();
    assert.equal(Math.round(box.x), 0, "Arabic: the drawer stands at the left edge");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".drawer").count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("toasts show text only, stack, and each leaves 3.4 seconds after it came, at the end side", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    await clearStartToasts(page);
    // Each toast is followed by a 3.4 s timer set just after it: the page's own
    // timer, set first with the same delay, comes first however late both run.
    const lifetimes = await page.evaluate(() => new Promise((resolve) => {
      const root = document.querySelector("#toast-root");
      const born = new Map();
      const gone = new Map();
      const lived = [];
      const observer = new MutationObserver((records) => {
        for (const record of records) for (const node of record.removedNodes) gone.set(node, performance.now());
      });
      observer.observe(root, { childList: true });
      const show = (...toast) => {
        showToast(...toast);
        const node = root.lastElementChild;
        born.set(node, performance.now());
        setTimeout(() => {
          lived.push(node.isConnected ? null : gone.get(node) - born.get(node));
          if (lived.length < 3) return;
          observer.disconnect();
          resolve(lived);
        }, 3400);
      };
      // All set at once, so that the third comes due before the first goes, however late they run.
      show('<img src=x data-x="1"> & «ok»');
      setTimeout(() => show("Deuxième", true), 300);
      setTimeout(() => {
        show("Troisième");
        window.stacked = root.querySelectorAll(".toast").length;
      }, 600);
    }));
    assert.equal(await page.evaluate(() => window.stacked), 3);
    assert.equal(lifetimes.length, 3);
    for (const lifetime of lifetimes) {
      assert.notEqual(lifetime, null, "a toast is gone by the timer of 3.4 s set after it");
      assert.ok(lifetime >= 3390, `lifetime ${lifetime}`);
    }

    await page.evaluate(() => { showToast('<b>gras</b> "cité"'); showToast("Erreur", true); });
    assert.deepEqual(await toastTexts(page), ['<b>gras</b> "cité"', "Erreur"]);
    assert.equal(await page.locator("#toast-root b").count(), 0);
    assert.deepEqual(await page.$$eval(".toast-icon", (nodes) => nodes.map((node) => node.textContent)), ["✓", "!"]);
    assert.equal(await page.getAttribute("#toast-root", "aria-live"), "polite");

    let box = await page.locator(".toast").first().boundingBox();
    assert.equal(Math.round(1280 - (box.x + box.width)), 18);
    assert.equal(Math.round(820 - (box.y + box.height)) >= 18, true);
    await page.evaluate(() => { state.lang = "ar"; renderShell(); });
    box = await page.locator(".toast").first().boundingBox();
    assert.equal(Math.round(box.x), 18, "Arabic: bottom left");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("quick search lists at most three local results, escapes the query and opens what is chosen", async () => {
  const { page, errors, close } = await harness.openShell();
  await page.evaluate(drawerStandIns);
  try {
    await page.evaluate(() => {
      products.push(
        { ref: "ART-1", name: "Huile d'olive 1 L", ar: "زيت زيتون" },
        { ref: "ART-2", name: "Huile de tournesol" },
        { ref: "ART-3", name: "Savon", ar: "صابون" },
        { ref: "HUILE-4", name: "Bidon" },
        { ref: "ART-5", name: "Huile moteur" },
      );
    });
    await page.keyboard.press("Control+k");
    assert.equal(await page.evaluate(() => document.activeElement.id), "global-search");

    await page.keyboard.press("Enter");
    assert.equal(await page.locator(".overlay-backdrop").count(), 0, "an empty search opens nothing");
    await page.fill("#global-search", "   ");
    await page.press("#global-search", "Enter");
    assert.equal(await page.locator(".overlay-backdrop").count(), 0);

    await page.fill("#global-search", "  huile ");
    await page.press("#global-search", "Enter");
    assert.equal(await page.textContent("#modal-title"), "Recherche rapide");
    assert.equal(await page.textContent(".search-intro"), "Résultats locaux pour « huile »");
    assert.deepEqual(await page.$$eval(".search-group h3", (nodes) => nodes.map((node) => node.textContent)), ["Articles & services"]);
    assert.deepEqual(await page.$$eval(".search-result", (nodes) => nodes.map((node) => node.dataset.product)), ["ART-1", "ART-2", "HUILE-4"]);

    await page.click('.search-result[data-product="ART-2"]');
    assert.deepEqual(await page.evaluate(() => [state.route, state.overlay, state.drawer]), ["products", null, { type: "product", ref: "ART-2" }]);
    assert.equal(await page.textContent(".drawer h2"), "Huile de tournesol");

    await page.keyboard.press("Escape");
    await page.fill("#global-search", '<img src=x id="injected">');
    await page.press("#global-search", "Enter");
    assert.equal(await page.textContent(".search-intro strong"), '<img src=x id="injected">');
    assert.equal(await page.locator("#injected").count(), 0);
    assert.equal(await page.textContent(".empty-note"), "Aucun résultat sur cet appareil.");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
