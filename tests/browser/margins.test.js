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

const TND = (amount, source = "entry") => ({ amount, status: "actual", source, currency: "TND" });

// A screw counted in TND, a bolt valued in EUR, a service; one entry of ten screws at 5.
function company(extra = {}) {
  return {
    schemaVersion: 10, storageRevision: 3, lang: "fr", company: { legalName: "Atlas SARL", currency: "TND" },
    clients: [],
    products: [
      { uuid: "p-1", ref: "V-1", name: "Vis <b>inox</b>", unit: "pcs", kind: "Produit", trackStock: true, costCurrency: "TND", stockQuantityKnown: true, lowStockThreshold: 3 },
      { uuid: "p-2", ref: "B-1", name: "Boulon", unit: "pcs", kind: "Produit", trackStock: true, costCurrency: "EUR", stockQuantityKnown: true },
      { uuid: "p-3", ref: "S-1", name: "Pose", kind: "Service", trackStock: false },
    ],
    stockMovements: [
      { id: "m-1", uuid: "m-1", kind: "entry", reason: "Réception", createdAt: "2026-12-01T08:00:00.000Z", lines: [{ productId: "p-1", quantity: 10, cost: TND(5) }] },
      { id: "m-2", uuid: "m-2", kind: "sale", saleId: "s-1", documentId: "FAC-1", reason: "Vente", createdAt: "2026-12-02T08:00:00.000Z", lines: [{ productId: "p-1", quantity: -2, cost: TND(5, "pmp") }] },
    ],
    docs: [],
    syncConflicts: [],
    ...extra,
  };
}

async function openStockDialog(page, button) {
  await page.click(button);
  await page.waitForSelector("#overlay-root .modal");
}

async function submitRefused(page) {
  await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
  await page.click('[data-action="stock-save"]');
  await page.waitForSelector("#toast-root .toast-error");
  // The refusal is the error toast: the start reminder may come in beside it.
  const text = await page.textContent("#toast-root .toast-error .toast-text");
  assert.ok(await page.$("#overlay-root .modal"), "a refused movement keeps its dialog open");
  return text;
}

test("the stock dialog refuses what the journal cannot take, with the user's own texts, and saves the rest", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: company() } });
  try {
    await page.click('[data-route="stock"]');
    await page.waitForSelector(".stock-table");
    assert.equal(await page.$$eval(".stock-table tbody tr", (rows) => rows.length), 2, "services are not stock rows");
    assert.equal(await page.$eval(".stock-table tbody tr strong", (node) => node.textContent), "Vis <b>inox</b>", "names are shown as text");

    await openStockDialog(page, '.stock-table [data-action="stock-movement"][data-product="p-2"]');
    await page.fill("#stock-quantity", "4");
    await page.click("#overlay-root details summary");
    await page.fill("#stock-cost", "2.5");
    await page.fill("#stock-reason", "Réception");
    assert.equal(await submitRefused(page), "Utilisez la devise du stock ; aucune conversion automatique.");
    await page.fill("#stock-cost", "");
    await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
    await page.click('[data-action="stock-save"]');
    await page.waitForFunction(() => !document.querySelector("#overlay-root .modal"));
    assert.deepEqual(await toastTexts(page), ["Mouvement enregistré."]);
    const bolt = await page.evaluate(() => hostStore.stored.stockMovements.at(-1));
    assert.deepEqual([bolt.kind, bolt.lines[0].productId, bolt.lines[0].quantity, bolt.lines[0].cost.amount, bolt.lines[0].cost.status], ["entry", "p-2", 4, null, "unknown"]);

    await openStockDialog(page, 'main [data-action="stock-movement"]:not([data-product])');
    await page.selectOption("#stock-product", "p-1");
    await page.selectOption("#stock-kind", "exit");
    await page.fill("#stock-quantity", "9");
    assert.equal(await submitRefused(page), "Le motif est obligatoire.");
    await page.fill("#stock-reason", "Casse");
    assert.equal(await submitRefused(page), "Stock insuffisant : Vis <b>inox</b> (8 pcs disponible).");

    const correctionOfSale = await page.evaluate(() => saveStockMovement({ id: "op-x", kind: "cost-correction", corrects: "m-2", reason: "Erreur", cost: { amount: 1, status: "actual", source: "entry", currency: "TND" } })
      .then(() => "saved", (error) => error.message));
    assert.equal(correctionOfSale, "Entrée et motif obligatoires.");
    assert.equal(await page.evaluate(() => hostStore.stored.stockMovements.length), 3, "nothing was written by the refusals");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a stock quantity typed with a comma or Arabic-Indic digits enters the journal as a number and the stock screen writes it with the comma", async () => {
  for (const [lang, typed] of [["fr", "2,5"], ["ar", "٢,٥"]]) {
    const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: company({ lang }) } });
    try {
      await page.click('[data-route="stock"]');
      await openStockDialog(page, '.stock-table [data-action="stock-movement"][data-product="p-1"]');
      await page.fill("#stock-quantity", typed);
      await page.fill("#stock-reason", "Réception");
      await page.click('[data-action="stock-save"]');
      await page.waitForFunction(() => !document.querySelector("#overlay-root .modal"));
      assert.equal(await page.evaluate(() => hostStore.stored.stockMovements.at(-1).lines[0].quantity), 2.5, lang);
      assert.equal(await page.textContent(".stock-table tbody tr:first-child td:nth-child(3)"), "10,5 pcs", lang);
      assert.equal(await page.textContent(".stock-units"), "pcs : 10,500", lang);
      await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
      await page.screenshot({ path: require("node:path").join(__dirname, "..", "..", "test-output", `stock-quantities-${lang}.png`) });
      assert.deepEqual(errors, [], lang);
    } finally {
      await close();
    }
  }
});

test("an open sync conflict blocks every stock movement, reversals included", async () => {
  const conflict = { id: "c-1", kind: "products", status: "open", entityId: "x", local: {}, remote: {} };
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: company({ syncConflicts: [conflict] }) } });
  try {
    await page.click('[data-route="stock"]');
    await openStockDialog(page, '[data-action="stock-reverse"][data-movement="m-1"]');
    assert.equal(await page.$eval("#modal-title", (node) => node.textContent), "Annulation / retour en stock");
    await page.fill("#stock-reason", "Erreur de saisie");
    assert.equal(await submitRefused(page), "Résolvez les conflits avant de modifier le stock.");
    assert.equal(await page.evaluate(() => hostStore.stored.stockMovements.length), 2);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a cost correction adds a dated line of quantity 0 and leaves the entry as it was", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: company() } });
  try {
    await page.click('[data-route="stock"]');
    assert.equal(await page.$$eval('[data-action="stock-cost-correct"]', (buttons) => buttons.map((b) => b.dataset.movement).join()), "m-1",
      "only entries and initial stock can be corrected");
    await openStockDialog(page, '[data-action="stock-cost-correct"][data-movement="m-1"]');
    assert.equal(await page.$eval("#modal-title", (node) => node.textContent), "Corriger le coût d’une entrée");
    assert.equal(await page.inputValue("#stock-cost"), "5", "the correction starts from the corrected cost");
    await page.fill("#stock-cost", "6");
    await page.fill("#stock-reason", "Facture fournisseur reçue");
    await page.click('[data-action="stock-save"]');
    await page.waitForFunction(() => !document.querySelector("#overlay-root .modal"));
    const journal = await page.evaluate(() => hostStore.stored.stockMovements);
    const correction = journal.at(-1);
    assert.deepEqual([correction.kind, correction.corrects, correction.reason], ["cost-correction", "m-1", "Facture fournisseur reçue"]);
    assert.deepEqual(correction.lines, [{ productId: "p-1", quantity: 0, cost: TND(6) }]);
    assert.deepEqual(journal[0].lines, [{ productId: "p-1", quantity: 10, cost: TND(5) }]);
    // 8 screws left, now valued at the corrected 6.
    assert.equal(await page.evaluate(() => OndrixEconomics.inventory(products[0], stockMovements).value), 48);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a valuation conflict is resolved by a counted, valued inventory that closes every open one of the product", async () => {
  const conflicts = [
    { id: "valuation:p-1:a:b", kind: "stock-valuation", productId: "p-1", status: "open", local: {}, remote: {} },
    { id: "valuation:p-1:c:d", kind: "stock-valuation", productId: "p-1", status: "open", local: {}, remote: {} },
  ];
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: company({ syncConflicts: conflicts }) } });
  try {
    await page.click('[data-route="stock"]');
    await page.click('[data-action="review-conflicts"]');
    const field = await page.evaluate(() => `#conflict-${syncHash("valuation:p-1:a:b")}`);
    await page.fill(field, "7");
    await page.fill(`${field}-cost`, "4.5");
    await clearStartToasts(page);
    await page.click('[data-action="resolve-valuation"][data-conflict="valuation:p-1:a:b"]');
    await page.waitForSelector("#toast-root .toast-error");
    assert.deepEqual(await toastTexts(page), ["Quantité comptée et motif obligatoires."]);

    await page.fill(`${field}-reason`, "Comptage du soir");
    await page.click('[data-action="resolve-valuation"][data-conflict="valuation:p-1:a:b"]');
    await page.waitForFunction(() => hostStore.stored.syncConflicts.every((conflict) => conflict.status === "resolved"));
    const stored = await page.evaluate(() => hostStore.stored);
    const count = stored.stockMovements.at(-1);
    assert.deepEqual([count.id, count.kind, count.valuationReset, count.countedQuantity, count.reason],
      ["resolution:valuation:p-1:a:b", "inventory", true, 7, "Comptage du soir"]);
    assert.deepEqual(count.lines, [{ productId: "p-1", quantity: -1, cost: TND(4.5, "inventory") }]);
    assert.ok(stored.syncConflicts.every((conflict) => typeof conflict.resolvedAt === "string"));
    assert.equal(await page.evaluate(() => OndrixEconomics.inventory(products[0], stockMovements).unitCost), 4.5);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("the security tab drives the host's cost lock and the screens follow it", async () => {
  const initArg = { stored: company(), costAccess: { allowed: false, configured: true }, costPin: "sésame-42" };
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg });
  try {
    // The start reminder comes a moment after the shell; counted toasts start after it.
    await clearStartToasts(page);
    await page.click('[data-route="profitability"]');
    assert.equal(await page.textContent(".cost-panel p"), "Coûts et rentabilité protégés.");
    await page.click('[data-action="cost-security"]');
    await page.waitForSelector(".cost-access-status");
    assert.equal(await page.textContent(".cost-access-status"), "Coûts verrouillés. La création et la facturation restent disponibles.");
    assert.equal(await page.getAttribute("#cost-pin", "type"), "password");
    assert.equal(await page.$('[data-action="cost-lock"]'), null);

    await page.fill("#cost-pin", "mauvais");
    await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
    await page.click('[data-action="cost-unlock"]');
    await page.waitForSelector("#toast-root .toast-error");
    assert.deepEqual(await toastTexts(page), ["Code incorrect"]);

    const loads = await page.evaluate(() => hostStore.calls.filter((name) => name === "load_snapshot").length);
    await page.fill("#cost-pin", "sésame-42");
    await page.click('[data-action="cost-unlock"]');
    await page.waitForSelector('[data-action="cost-lock"]');
    assert.equal(await page.textContent(".cost-access-status"), "Consultation autorisée.");
    assert.deepEqual(await page.evaluate(() => state.costAccess), { allowed: true, configured: true });
    assert.equal(await page.evaluate(() => hostStore.calls.filter((name) => name === "load_snapshot").length), loads + 1, "the snapshot is read again");

    await page.click('[data-route="profitability"]');
    await page.waitForSelector('[data-action="profit-export"]');
    await page.click('[data-route="settings"]');
    await page.click('[data-action="cost-lock"]');
    await page.waitForSelector('[data-action="cost-unlock"]');
    assert.deepEqual(await page.evaluate(() => state.costAccess), { allowed: false, configured: true });
    await page.click('[data-route="stock"]');
    assert.equal(await page.$$eval(".stock-table thead th", (cells) => cells.map((cell) => cell.textContent).join("|")), "Référence|Produit|Disponible|Seuil|",
      "no cost column while locked");
    assert.equal(await page.$('[data-action="stock-cost-correct"]'), null);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("the alert banner stands above every screen and a fall under the threshold sounds once", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: company() } });
  try {
    await page.evaluate(() => {
      window.tones = 0;
      stockAudioContext = { state: "running", currentTime: 0, destination: {}, resume: async () => {},
        createOscillator: () => ({ frequency: {}, connect() {}, start: () => { window.tones += 1; }, stop() {} }),
        createGain: () => ({ gain: { setValueAtTime() {}, exponentialRampToValueAtTime() {} }, connect() {} }) };
    });
    assert.equal(await page.textContent(".stock-alert-banner summary"), "Stock faible : 0 · Stock épuisé : 1", "the bolt is at 0; 8 screws are over their threshold of 3");
    await page.click('[data-route="stock"]');
    await openStockDialog(page, '.stock-table [data-action="stock-movement"][data-product="p-1"]');
    await page.selectOption("#stock-kind", "exit");
    await page.fill("#stock-quantity", "6");
    await page.fill("#stock-reason", "Chantier");
    await page.click('[data-action="stock-save"]');
    await page.waitForFunction(() => document.querySelector(".stock-alert-banner summary").textContent.includes("faible : 1"));
    assert.equal(await page.evaluate(() => window.tones), 1);
    await page.click(".stock-alert-banner summary");
    assert.equal(await page.textContent(".stock-alert-banner summary"), "Stock faible : 1 · Stock épuisé : 1");
    assert.deepEqual(await page.$$eval(".stock-alert-list li", (items) => items.map((item) => item.textContent)),
      ["V-1 · Vis <b>inox</b> — 2 / seuil 3 · FAIBLE", "B-1 · Boulon — 0 / seuil 0 · ÉPUISÉ"]);
    await page.click('[data-route="documents"]');
    assert.ok(await page.$("main.content > .stock-alert-banner:first-child"), "the banner heads the other screens too");
    await page.evaluate(() => persistData());
    await page.waitForFunction(() => hostStore.calls.filter((name) => name === "save_snapshot").length >= 2);
    assert.equal(await page.evaluate(() => window.tones), 1, "a save that changes nothing is silent");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

function marginsCompany() {
  const today = new Date().toISOString().slice(0, 10);
  const line = (productId, product, quantity, revenue, costTotal, status = "actual") => ({ lineId: `${productId}-l`, productId, product, category: "Quincaillerie",
    quantity, revenue, costTotal, margin: costTotal === null ? null : revenue - costTotal,
    cost: costTotal === null ? { amount: null, status: "unknown", source: "unknown" } : { amount: costTotal / quantity, status, source: "pmp", currency: "TND" } });
  return company({
    docs: [{ id: "FAC-2026-0001", uuid: "d-1", type: "invoice", status: "validated", currency: "TND", dateIso: today, client: "Atlas",
      lines: [], economics: { lines: [line("p-1", "Vis <b>inox</b>", 2, 30, 10), line("p-2", "Boulon", 1, 8, 12), line("p-3", "Pose", 1, 50, null)] } }],
  });
}

test("the margins screen shows known margins, losses and missing costs, follows its filters and exports its CSV", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: marginsCompany() } });
  try {
    await page.click('[data-route="profitability"]');
    await page.waitForSelector(".cost-cards");
    assert.equal(await page.textContent(".cost-notice.warning"), "Rentabilité partielle ou non calculable : les ventes à coût inconnu et estimé sont séparées.");
    const rows = await page.$$eval(".cost-panel", ([products]) => [...products.querySelectorAll("tbody tr")]
      .map((item) => [item.className, item.querySelector("td strong").textContent, item.querySelector("td:last-child").textContent]));
    assert.deepEqual(rows, [
      ["", "Vis <b>inox</b>", "20,000 TNDCoût réel"], ["", "Pose", "Rentabilité non calculableMarge partielle"], ["loss-row", "Boulon", "-4,000 TNDVente à perte"],
    ], "sorted by margin, the one without a cost at 0, the loss last");
    assert.ok((await page.textContent("main")).includes("Coût non renseigné — rentabilité non calculable"));

    const [download] = await Promise.all([page.waitForEvent("download"), page.click('[data-action="profit-export"]')]);
    assert.match(download.suggestedFilename(), /^Ondrix-marges-\d{4}-\d{2}-\d{2}\.csv$/);
    const text = require("node:fs").readFileSync(await download.path(), "utf8");
    assert.equal(text.split("\r\n")[0], "\uFEFFDocument;Date;Article;Quantité signée;CA net HT;Coût des ventes;Marge brute;Fiabilité");
    assert.equal(text.split("\r\n")[2].split(";").slice(2).join(";"), "Boulon;1;8;12;-4;actual");

    await page.selectOption("#profit-period", "custom");
    await page.waitForSelector("#profit-from");
    await page.fill("#profit-from", "2020-01-01");
    await page.fill("#profit-to", "2020-01-31");
    await page.dispatchEvent("#profit-to", "change");
    await page.waitForFunction(() => document.querySelector("main").textContent.includes("Aucune vente dans cette sélection."));
    assert.deepEqual(await page.evaluate(() => [state.profitFrom, state.profitTo, profitFilters().from]), ["2020-01-01", "2020-01-31", "2020-01-01"]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("the product dialog's cost block previews the reference cost and saves it with the product", async () => {
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: company() } });
  try {
    await page.click('[data-route="products"]');
    await page.evaluate(() => openEntityForm("product", { editRef: "V-1" }));
    await page.waitForSelector("#new-product-kind[disabled]");
    assert.ok(await page.$("#new-product-unit[disabled]"), "a product with movements keeps its kind and unit");
    await page.click(".cost-details summary");
    await page.fill("#new-product-purchase", "10");
    await page.fill("#cost-transport", "1.5");
    assert.equal(await page.textContent("#cost-preview"), "11,500 TND · Coût réel renseigné");
    await page.selectOption("#new-product-cost-basis", "HT");
    await page.fill("#cost-vat", "19");
    await page.fill("#cost-recovery", "0");
    assert.equal(await page.textContent("#cost-preview"), "13,685 TND · Coût réel renseigné", "11.5 plus the 19 % VAT that is not recovered");
    await page.fill("#cost-recovery", "150");
    assert.equal(await page.textContent("#cost-preview"), "13,685 TND · Coût réel renseigné", "a rate over 100 keeps the last preview");
    await page.fill("#cost-recovery", "100");
    assert.match(await page.textContent(".cost-details"), /Coût applicable à une prochaine vente : 5,000 TND · Coût réel renseigné/);
    await page.click('[data-action="confirm-add-product"]');
    await page.waitForFunction(() => hostStore.stored.products[0].economics);
    const economics = await page.evaluate(() => hostStore.stored.products[0].economics);
    assert.deepEqual([economics.purchasePrice, economics.fees.transport, economics.basis, economics.vatRate, economics.vatRecovery, economics.currency],
      [10, 1.5, "HT", 19, 100, "TND"]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a sales team member sees neither cost columns nor cost corrections, even with the host's lock open", async () => {
  const journal = [...company().stockMovements,
    { id: "k-1", uuid: "k-1", kind: "cost-correction", corrects: "m-1", reason: "Facture <i>reçue</i>", createdAt: "2026-12-03T08:00:00.000Z", lines: [{ productId: "p-1", quantity: 0, cost: TND(6) }] }];
  const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg: { stored: company({ stockMovements: journal }) } });
  try {
    await page.click('[data-route="stock"]');
    await page.waitForSelector(".history-table");
    assert.equal(await page.$eval(".history-table tbody tr td:nth-child(4)", (cell) => cell.textContent), "Facture <i>reçue</i>", "newest first, reasons shown as text");
    await page.evaluate(() => {
      state.connect.grant = { memberActive: true, role: "sales" };
      renderShell();
    });
    assert.deepEqual(await page.evaluate(() => state.costAccess), { allowed: true, configured: false });
    assert.equal(await page.$$eval(".stock-table thead th", (cells) => cells.length), 5, "no CMP / value column");
    assert.deepEqual(await page.$$eval(".history-table tbody tr td:nth-child(2)", (cells) => cells.map((cell) => cell.firstChild.textContent)), ["Vente", "Entrée"]);
    assert.equal(await page.$('[data-action="stock-cost-correct"]'), null);
    assert.equal(await page.$('#stock-history-kind option[value="cost-correction"]'), null);
    await page.evaluate(() => {
      state.overlay = { type: "stock-movement", productId: "p-1", operationId: "op-1" };
      renderOverlay();
    });
    await page.waitForSelector("#stock-quantity");
    assert.equal(await page.$("#stock-cost"), null, "no cost field in the dialog");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
