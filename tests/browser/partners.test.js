"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { startShellHarness, toastTexts } = require("./support/browser.js");
const { installHostStandIn } = require("./support/host-standin.js");

const OUTPUT = path.join(__dirname, "..", "..", "test-output");
let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());

function company(extra = {}) {
  return {
    schemaVersion: 10, storageRevision: 1, savedAt: "2026-03-01T10:00:00+00:00", lang: "fr", lastBackupAt: new Date().toISOString(),
    company: { legalName: "Atlas SARL", currency: "TND", defaultVat: 19 },
    docs: [], clients: [], products: [], stockMovements: [], ...extra,
  };
}

async function openWith(stored) {
  // A backup made today: no reminder comes to stand among the notices the tests read.
  return harness.openShell({ init: installHostStandIn, initArg: { stored } });
}

test("the contact form saved twice gives one contact; a second contact with that telephone needs the separate-record box", async () => {
  const { page, errors, close } = await openWith(company());
  try {
    await page.click('[data-route="clients"]');
    await page.click('.empty-state [data-action="add-client"]');
    assert.equal(await page.inputValue("#client-ref"), "CLI-WIN-0001");
    await page.fill("#client-name", "Société Générale / Tunis");
    await page.fill("#client-phone", "+216 22 123 456");
    await page.evaluate(() => Promise.all([confirmEntityForm("client"), confirmEntityForm("client")]));
    await page.waitForFunction(() => state.overlay === null);
    assert.deepEqual(await page.evaluate(() => hostStore.stored.clients.map((c) => [c.name, c.ref, c.initials, c.role])),
      [["Société Générale / Tunis", "CLI-WIN-0001", "SG", "Client"]]);
    // The same operation id a second time answers the first record.
    const again = await page.evaluate(() => saveContact({ name: "Autre" }, { operationId: clients[0].uuid }).then((c) => c.name));
    assert.equal(again, "Société Générale / Tunis");
    assert.equal(await page.evaluate(() => hostStore.stored.clients.length), 1);

    await page.click('[data-action="add-client"]');
    await page.fill("#client-name", "Atlas");
    await page.type("#client-phone", "0021622123456");
    assert.match(await page.textContent("#client-duplicate-notice"), /Téléphone déjà enregistré pour Société Générale \/ Tunis/);
    await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
    await page.click('[data-action="confirm-add-client"]');
    await page.waitForFunction(() => document.querySelector("#toast-root .toast-error"));
    assert.deepEqual(await toastTexts(page), ["Ce téléphone existe déjà. Ouvrez la fiche existante ou confirmez une fiche distincte."]);
    await page.check("#client-duplicate-confirm");
    await page.click('[data-action="confirm-add-client"]');
    await page.waitForFunction(() => hostStore.stored.clients.length === 2);
    assert.deepEqual(await page.evaluate(() => clients.map((c) => c.ref)), ["CLI-WIN-0002", "CLI-WIN-0001"]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a name or telephone that reaches the screens is shown as text, never as markup", async () => {
  const hostile = '<img src=x onerror="window.hit=1">';
  const { page, errors, close } = await openWith(company({
    clients: [{ uuid: "c-1", name: hostile, ref: hostile, phone: hostile, tax: hostile, address: hostile, role: "Client + fournisseur" }],
    products: [{ uuid: "p-1", ref: hostile, name: hostile, ar: hostile, category: hostile, kind: "Produit" }],
  }));
  try {
    for (const route of ["clients", "suppliers", "products"]) {
      await page.evaluate((r) => navigate(r), route);
      assert.equal(await page.$$eval(".content img[src=x]", (nodes) => nodes.length), 0, route);
    }
    await page.evaluate(() => openDrawer({ type: "client", name: "c-1" }));
    await page.evaluate(() => openDrawer({ type: "product", ref: products[0].ref }));
    assert.equal(await page.evaluate(() => document.querySelectorAll("img[src=x]").length + (window.hit || 0)), 0);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("an imported file adds its new contacts at the end and reports the ignored lines", async () => {
  const { page, errors, close } = await openWith(company({ clients: [{ uuid: "c-1", name: "Atlas", ref: "CLI-WIN-0001", phone: "22 123 456", role: "Client" }] }));
  try {
    await page.click('[data-route="clients"]');
    const csv = "\uFEFFRaison sociale;Téléphone;Rôle;E-mail\r\natlas;;client;\r\nNouveau;+216 22 123 456;;\r\nBéta;98 765 432;Fournisseur;b@exemple.tn\r\n;;;\r\n\"Gamma; et fils\";;client fournisseur;\r\n";
    await page.setInputFiles("#partner-import-file", { name: "contacts.csv", mimeType: "text/csv", buffer: Buffer.from(csv, "utf8") });
    await page.waitForFunction(() => hostStore.stored.clients.length === 3);
    assert.deepEqual(await page.evaluate(() => hostStore.stored.clients.map((c) => [c.name, c.ref, c.role, c.lang, c.type])), [
      ["Atlas", "CLI-WIN-0001", "Client", undefined, undefined],
      ["Béta", "CLI-WIN-0002", "Fournisseur", "Français", "Entreprise"],
      ["Gamma; et fils", "CLI-WIN-0003", "Client + fournisseur", "Français", "Entreprise"],
    ]);
    assert.deepEqual(await toastTexts(page), ["2 contacts importés · 2 ignorés."]);
    assert.equal(await page.evaluate(() => state.route), "clients");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("an import that runs longer than a second shows how far it has read, then its notice", async () => {
  const { page, errors, close } = await openWith(company());
  try {
    await page.click('[data-route="clients"]');
    await page.evaluate(() => { document.querySelector("#toast-root").replaceChildren(); });
    const lines = ["Nom;Téléphone", ...Array.from({ length: 2000 }, (_, i) => `Société ${i};+216 ${20000000 + i}`)];
    // Each reading of the clock moves it on by 0.7 s, so the second step is past the second.
    await page.evaluate(() => {
      window.seenProgress = [];
      new MutationObserver(() => {
        const bar = document.querySelector("#toast-root .import-progress");
        if (bar) window.seenProgress.push([bar.getAttribute("role"), bar.querySelector(".toast-text").textContent, bar.querySelector("progress").value, bar.querySelector("progress").max]);
      }).observe(document.querySelector("#toast-root"), { subtree: true, childList: true, characterData: true });
      const now = Date.now;
      let shift = 0;
      Date.now = () => now() + (shift += 700);
      window.restoreClock = () => { Date.now = now; };
    });
    await page.setInputFiles("#partner-import-file", { name: "contacts.csv", mimeType: "text/csv", buffer: Buffer.from(lines.join("\r\n"), "utf8") });
    await page.waitForFunction(() => hostStore.stored.clients.length === 2000);
    await page.evaluate(() => window.restoreClock());
    await page.waitForFunction(() => !document.querySelector(".import-progress"));
    const seen = await page.evaluate(() => window.seenProgress);
    // Another reader of the clock on a loaded machine can move it past the
    // second already at the first step; from the second step on it always is.
    const steps = [500, 1000, 1500].map((read) => ["status", `Import en cours : ${read} / 2000 lignes…`, read, 2000]);
    const shown = [...new Map(seen.map((entry) => [entry[1], entry])).values()];
    assert.ok([steps.slice(1), steps].some((expected) => JSON.stringify(expected) === JSON.stringify(shown)), JSON.stringify(shown));
    assert.deepEqual(await toastTexts(page), ["2000 contacts importés."]);
    for (const lang of ["fr", "ar"]) {
      if (lang === "ar") await page.click('[data-action="toggle-lang"]');
      await page.evaluate(() => importProgress(0).show(1500, 2000));
      await page.screenshot({ path: path.join(OUTPUT, `partners-import-progress-${lang}.png`) });
      await page.evaluate(() => document.querySelector(".import-progress").remove());
    }
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a product with initial stock saved twice from one form gives one product and one movement", async () => {
  const { page, errors, close } = await openWith(company());
  try {
    await page.click('[data-route="products"]');
    await page.click('[data-action="add-product"]');
    await page.fill("#new-product-name", "Vis inox");
    await page.fill("#new-product-price", "2.5");
    await page.evaluate(() => { document.querySelector(".form-details").open = true; });
    await page.check("#new-product-track");
    await page.fill("#new-product-initial", "12");
    await page.evaluate(() => Promise.all([confirmEntityForm("product"), confirmEntityForm("product")]));
    await page.waitForFunction(() => state.overlay === null);
    await page.evaluate(() => confirmEntityForm("product"));
    const stored = await page.evaluate(() => hostStore.stored);
    assert.deepEqual(stored.products.map((p) => [p.name, p.ref, p.kind, p.unit, p.vat, p.price, p.trackStock, p.stockQuantityKnown, p.barcode]),
      [["Vis inox", "ART-WIN-0001", "Produit", "Pièce", 19, 2.5, true, true, "ART-WIN-0001"]]);
    assert.deepEqual(stored.stockMovements.map((m) => [m.id, m.kind, m.reason, m.lines[0].quantity]),
      [[`initial:${stored.products[0].uuid}`, "initial", "Stock initial", 12]]);
    assert.match(await page.textContent(".catalog-table tbody"), /12 Pièce/);

    // After the movement the unit is protected; archiving still passes.
    const uuid = stored.products[0].uuid;
    const refused = await page.evaluate((id) => saveProduct({ name: "Vis inox", kind: "Produit", unit: "Carton", trackStock: true }, { editId: id })
      .then(() => "saved", (error) => error.message), uuid);
    assert.equal(refused, "Le suivi, le type et l’unité sont protégés après un mouvement. Archivez cette fiche si nécessaire.");
    const archived = await page.evaluate((id) => saveProduct({ name: "Vis inox", kind: "Produit", trackStock: true, active: false }, { editId: id })
      .then((p) => p.active), uuid);
    assert.equal(archived, false);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a typed price reads with a decimal comma, Arabic-Indic digits or group spaces; any other text is refused at its field and nothing is saved", async () => {
  const cases = [
    ["decimal comma", "45,900", 45.9],
    ["Arabic-Indic digits", "٤٥,٩٠٠", 45.9],
    ["group spaces", "1 234,5", 1234.5],
    ["both separators", "1.234,5", null],
    ["a letter", "45,9x", null],
  ];
  for (const [name, typed, price] of cases) {
    const { page, errors, close } = await openWith(company());
    try {
      await page.click('[data-route="products"]');
      await page.click('[data-action="add-product"]');
      assert.deepEqual(await page.$eval("#new-product-price", (input) => [input.type, input.inputMode]), ["text", "decimal"], name);
      await page.fill("#new-product-name", "Huile d’olive");
      await page.fill("#new-product-price", typed);
      await page.evaluate(() => confirmEntityForm("product"));
      const stored = await page.evaluate(() => hostStore.stored);
      if (price === null) {
        assert.deepEqual(await toastTexts(page), [`Prix de vente catalogue (facultatif) : « ${typed} » n’est pas un nombre. Saisissez des chiffres et une seule virgule, par exemple 45,900.`], name);
        assert.equal(stored.products.length, 0, name);
        assert.deepEqual(await page.$eval("#new-product-price", (input) => [input.value, input.getAttribute("aria-invalid"), input.validity.customError]), [typed, "true", true], name);
      } else {
        assert.deepEqual(stored.products.map((product) => product.price), [price], name);
      }
      assert.deepEqual(errors, [], name);
    } finally {
      await close();
    }
  }
});

test("a large PNG photo is re-encoded on a canvas as a JPEG within the limits; a contact photo is kept as chosen", async () => {
  const { page, errors, close } = await openWith(company());
  try {
    const result = await page.evaluate(async () => {
      const canvas = document.createElement("canvas");
      canvas.width = 4000;
      canvas.height = 3000;
      const context = canvas.getContext("2d");
      for (let i = 0; i < 400; i += 1) {
        context.fillStyle = `hsl(${(i * 37) % 360} 80% 50%)`;
        context.fillRect((i * 97) % 4000, (i * 53) % 3000, 300, 200);
      }
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
      const photo = await OndrixProductPhotos.optimize(new File([blob], "big.png", { type: "image/png" }));
      const image = new Image();
      image.src = photo;
      await image.decode();
      return { prefix: photo.slice(0, 23), bytes: atob(photo.slice(23)).length, width: image.naturalWidth, height: image.naturalHeight };
    });
    assert.equal(result.prefix, "data:image/jpeg;base64,");
    assert.ok(result.bytes <= 196608, `${result.bytes} bytes`);
    assert.ok(result.width <= 960 && result.height <= 720 && result.width / result.height > 1.3, `${result.width} x ${result.height}`);

    await page.click('[data-route="clients"]');
    await page.click('.empty-state [data-action="add-client"]');
    await page.fill("#client-name", "Photo SARL");
    const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");
    await page.setInputFiles("#client-photo", { name: "p.png", mimeType: "image/png", buffer: png });
    await page.click('[data-action="confirm-add-client"]');
    await page.waitForFunction(() => hostStore.stored.clients.length === 1);
    assert.equal(await page.evaluate(() => hostStore.stored.clients[0].photo), `data:image/png;base64,${png.toString("base64")}`);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("the contacts and catalogue screens in French and Arabic", async () => {
  const { page, errors, close } = await openWith(company({
    clients: [
      { uuid: "c-1", name: "Atlas Distribution", ref: "CLI-0001", phone: "22 123 456", tax: "1234567A/M/000", role: "Client", initials: "AD", due: 120.5 },
      { uuid: "c-2", name: "مخابز الشمال", ref: "CLI-0002", phone: "+216 98 765 432", role: "Client + fournisseur", type: "Entreprise" },
      { uuid: "c-3", name: "Béta Fournitures", ref: "CLI-0003", role: "Fournisseur" },
    ],
    products: [
      { uuid: "p-1", ref: "ART-0001", name: "Vis inox", ar: "براغي", kind: "Produit", unit: "Pièce", vat: 19, price: 2.5, trackStock: true, category: "Quincaillerie" },
      { uuid: "p-2", ref: "SERV-0001", name: "Installation", kind: "Service", unit: "Forfait", vat: 7, price: 80 },
    ],
    stockMovements: [{ id: "initial:p-1", uuid: "initial:p-1", kind: "initial", reason: "Stock initial", lines: [{ productId: "p-1", quantity: 12 }] }],
  }));
  try {
    fs.mkdirSync(OUTPUT, { recursive: true });
    for (const lang of ["fr", "ar"]) {
      if (lang === "ar") await page.click('[data-action="toggle-lang"]');
      await page.click('[data-route="clients"]');
      assert.equal(await page.$$eval(".contact-card", (cards) => cards.length), 3);
      await page.fill("#partner-search", "٩٨٧٦٥");
      assert.deepEqual(await page.$$eval(".contact-card:not([hidden]) strong", (nodes) => nodes.map((n) => n.textContent)), ["مخابز الشمال"]);
      await page.fill("#partner-search", "");
      await page.screenshot({ path: path.join(OUTPUT, `partners-contacts-${lang}.png`) });
      await page.click('[data-route="products"]');
      await page.screenshot({ path: path.join(OUTPUT, `partners-catalogue-${lang}.png`) });
    }
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
