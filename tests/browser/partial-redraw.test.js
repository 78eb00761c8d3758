"use strict";
// The redraw of what a change reached against a whole redraw: seeded random operations of the
// page (payments from an invoice's drawer, contact edits from their form, validations, documents
// added on the list, refused saves, rows ticked, filters, drawers, screens, scrolling), each through its own
// code, and after each one the test build's check compares the page with the shell drawn whole.
// The check itself is shown to find partial redraws that each forget one thing.
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { startShellHarness } = require("./support/browser.js");
const { installHostStandIn } = require("./support/host-standin.js");

const OUTPUT = path.join(__dirname, "..", "..", "test-output");

let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());

const CONTACTS = [{ uuid: "c-1", name: "Atlas", role: "Client", phone: "+216 71 100 100" },
  { uuid: "c-2", name: "Béja Froid", role: "Client + fournisseur", phone: "+216 71 200 200" }, { uuid: "c-3", name: "Nour", role: "Client" }];
// More documents than two parts of a windowed list hold, so that parts are drawn as they scroll in.
const DOCUMENTS = Array.from({ length: 140 }, (_, index) => {
  const contact = CONTACTS[index % 3];
  const day = String(1 + (index % 28)).padStart(2, "0");
  return { uuid: `d-${index}`, id: `FAC-2026-${String(index + 1).padStart(4, "0")}`, type: "invoice", status: "validated", saleId: `s-${index}`,
    date: `${day}/10/2026`, dateIso: `2026-10-${day}`, createdAt: `2026-10-${day}T08:00:${String(index % 60).padStart(2, "0")}Z`,
    dueDate: index % 4 ? "2026-12-20" : "2026-10-30", total: 100 + index, lines: [], client: contact.name, clientId: contact.uuid, currency: "TND" };
});
const STORED = {
  schemaVersion: 10, storageRevision: 4, savedAt: "2026-11-02T08:00:00+00:00", lang: "fr",
  company: { legalName: "Atlas SARL", currency: "TND" }, clients: CONTACTS, products: [], docs: DOCUMENTS,
  payments: [], stockMovements: [], withholdings: [], supplierInvoices: [], syncConflicts: [], settlementAudit: [],
};

// Run in the page before the operations: the page's own actions, called as a click calls them.
function pageActions() {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const act = (action, selector) => {
    const element = document.querySelector(selector || `[data-action="${action}"]`);
    return element ? dispatchAction(action, element, { target: element }) : null;
  };
  const openInvoice = (n) => {
    const open = docs.filter((doc) => doc.type === "invoice" && doc.status !== "draft" && doc.status !== "paid");
    return open.length ? open[n % open.length] : null;
  };
  const payment = async (n) => {
    const invoice = openInvoice(n);
    if (!invoice) return;
    if (!state.drawer || state.drawer.id !== invoice.id) openDrawer({ type: "document", id: invoice.id });
    await act("add-advance", '.drawer [data-action="add-advance"]');
    document.getElementById("advance-amount").value = String(1 + (n % 9));
    await act("save-advance");
  };
  return {
    payment,
    refusedPayment: async (n) => {
      hostStore.failNext.save_snapshot_changes = "Écriture impossible.";
      await payment(n).catch(() => {});
      callOptional("forgetEntityForm");
      closeOverlay();
    },
    contactEdit: async (n) => {
      const contact = clients[n % clients.length];
      openDrawer({ type: "client", name: contact.uuid });
      await act("edit-client", '.drawer [data-action="edit-client"]');
      document.getElementById("client-phone").value = `+216 71 ${String(100 + (n % 900)).padStart(3, "0")} 300`;
      await act("confirm-add-client");
    },
    validation: async (n) => {
      const contact = clients[n % clients.length];
      beginDocument("invoice");
      state.draft = { ...state.draft, client: contact.name, clientId: contact.uuid, date: "2026-11-06", dueDate: "2026-11-20" };
      state.lines = [{ product: "Pose", kind: "Service", lineKind: "free", qty: 1 + (n % 3), price: 100, vat: 19, lineId: `l-${n}` }];
      renderShell();
      await validateDocument(false);
    },
    // A document saved while the list shows, its turn ending in a redraw of what it changed.
    documentAdded: async (n) => {
      const contact = clients[n % clients.length];
      const added = { uuid: `d-added-${n}`, id: `FAC-2026-A${n}`, type: "invoice", status: "validated", saleId: `s-added-${n}`, date: "05/11/2026",
        dateIso: "2026-11-05", dueDate: "2026-11-30", total: 50 + n, lines: [], client: contact.name, clientId: contact.uuid, currency: "TND" };
      await commerceTransaction(() => replaceDocuments([added, ...docs], { added: [added] }));
      renderChanges();
    },
    // A row ticked or unticked, or every row at once.
    selection: async (n) => {
      const boxes = [...document.querySelectorAll("#documents-select-all, .content [data-select-document]")];
      if (!boxes.length) return;
      const box = boxes[n % 3 ? n % boxes.length : 0];
      box.checked = !box.checked;
      box.dispatchEvent(new Event("change", { bubbles: true }));
      await frame();
    },
    filter: async (n) => {
      if (state.route !== "documents") navigate("documents");
      const filter = ["all", "validated", "late", "draft"][n % 4];
      await act("doc-filter", `[data-action="doc-filter"][data-filter="${filter}"]`);
    },
    drawer: async (n) => {
      if (state.drawer) await act("close-drawer");
      else openDrawer({ type: "document", id: docs[n % docs.length].id });
    },
    screen: async (n) => navigate(["documents", "clients", "dashboard"][n % 3]),
    scroll: async (n) => {
      window.scrollTo(0, (n % 4) * 1500);
      await frame();
    },
  };
}

function openPage() {
  const init = `(${installHostStandIn})(${JSON.stringify({ stored: STORED, changes: true })}); globalThis.pageActions = ${pageActions};`;
  return harness.openShell({ init: { content: init } });
}

test("after every one of seeded random operations, what a partial redraw leaves is what a whole redraw draws", async () => {
  const { page, errors, close } = await openPage();
  try {
    const result = await page.evaluate(async () => {
      const run = pageActions();
      const names = Object.keys(run).sort();
      const partial = Object.fromEntries([...names, "settled"].map((name) => [name, 0]));
      let current = "";
      const check = checkRedraw;
      globalThis.checkRedraw = () => {
        partial[current] += 1;
        check();
      };
      let seed = 51;
      const draw = (count) => {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        return Math.floor((seed / 2147483648) * count);
      };
      navigate("documents");
      const done = [];
      for (let step = 0; step < 70 && !(globalThis.ondrixChangeLogFaults || []).length; step += 1) {
        current = names[draw(names.length)];
        await run[current](draw(1000));
        done.push(current);
        // Nothing changed since: the partial redraw must leave the page as it is.
        current = "settled";
        renderChanges();
      }
      return { names, done, partial, faults: globalThis.ondrixChangeLogFaults || [], docs: docs.length, paid: payments.length };
    });
    assert.deepEqual(result.faults, [], result.done.join(", "));
    assert.deepEqual(new Set(result.done), new Set(result.names), result.done.join(", "));
    // The user's saves and ticks each ended at least once in a partial redraw of their own.
    for (const name of ["payment", "contactEdit", "documentAdded", "selection"]) assert.ok(result.partial[name] > 0, JSON.stringify(result.partial));
    assert.ok(result.paid > 3 && result.docs > DOCUMENTS.length + 3, JSON.stringify(result));
    assert.deepEqual(errors.filter((error) => !/Écriture impossible/.test(error)), []);
  } finally {
    await close();
  }
});

// Each partial redraw here forgets one thing a change reached (its functions, in place of the
// page's while it runs); the check must say so.
const FORGETFUL = [
  { name: "the drawer left as it was after a payment", operation: "payment", forget: (page) => ({ layOverChildren: (live, fresh) => live.matches(".drawer") || page.layOverChildren(live, fresh) }) },
  { name: "a figure's text left as it was", operation: "contactEdit",
    forget: (page) => ({ layOverNode: (live, fresh) => (live.nodeType === Node.TEXT_NODE && fresh.nodeType === Node.TEXT_NODE) || page.layOverNode(live, fresh) }) },
  { name: "a list kept with its old items and rows", operation: "documentAdded",
    forget: () => ({ layOverList: (live) => Boolean(openWindows.find((open) => open.container === live)) }) },
  { name: "an attribute left as it was", operation: "payment",
    forget: (page) => ({ layOverAttributes: (live, fresh) => { if (!live.matches(".status")) page.layOverAttributes(live, fresh); } }) },
];

test("the check finds a partial redraw that forgets what a change reached", async () => {
  const { page, close } = await openPage();
  try {
    for (const { name, operation, forget } of FORGETFUL) {
      const faults = await page.evaluate(async ({ operation, forget, newest }) => {
        const overrides = new Function(`return (${forget});`)();
        const redraw = renderChanges;
        globalThis.renderChanges = () => {
          const own = { layOverChildren, layOverNode, layOverList, layOverAttributes };
          Object.assign(globalThis, overrides(own));
          try {
            redraw();
          } finally {
            Object.assign(globalThis, own);
          }
        };
        navigate("documents");
        globalThis.ondrixChangeLogFaults = [];
        try {
          await pageActions()[operation](newest);
        } finally {
          globalThis.renderChanges = redraw;
        }
        return globalThis.ondrixChangeLogFaults;
      // The newest invoice, of the first contact: its row is in the list's first part.
      }, { operation, forget: forget.toString(), newest: 27 });
      assert.equal(faults.length, 1, `${name}: ${JSON.stringify(faults)}`);
      assert.match(faults[0], /^A partial redraw differs from a whole one: /, name);
    }
  } finally {
    await close();
  }
});

test("a payment in an invoice's drawer shows in the drawer and in the list's row under it, in French and in Arabic", async () => {
  const { page, errors, close } = await openPage();
  fs.mkdirSync(OUTPUT, { recursive: true });
  try {
    for (const [lang, paid] of [["fr", "Partiellement payée"], ["ar", "مدفوعة جزئياً"]]) {
      const shown = await page.evaluate(async (language) => {
        state.lang = language;
        navigate("documents");
        const id = document.querySelector(".content [data-document-row]").dataset.documentRow;
        openDrawer({ type: "document", id });
        // The row under the drawer and the drawer are laid over, never drawn anew.
        const drawn = document.querySelector(`.content [data-document-row="${CSS.escape(id)}"]`);
        const drawer = document.querySelector(".drawer");
        await dispatchAction("add-advance", document.querySelector('.drawer [data-action="add-advance"]'));
        const operation = state.overlay.operationId;
        document.getElementById("advance-amount").value = "12,5";
        await dispatchAction("save-advance", document.querySelector('[data-action="save-advance"]'));
        const row = document.querySelector(`.content [data-document-row="${CSS.escape(id)}"]`);
        // At rest, without the notice of the save, for the screenshot.
        do await new Promise((resolve) => requestAnimationFrame(resolve)); while (document.getAnimations().some((animation) => animation.playState === "running"));
        document.querySelector("#toast-root").replaceChildren();
        return { kept: row && drawn.isConnected && drawer.isConnected, inDrawer: Boolean(document.querySelector(`.drawer [data-payment-row="${CSS.escape(operation)}"]`)),
          status: row.querySelector(".status").textContent, faults: globalThis.ondrixChangeLogFaults || [] };
      }, lang);
      assert.deepEqual(shown, { kept: true, inDrawer: true, status: paid, faults: [] }, lang);
      await page.screenshot({ path: path.join(OUTPUT, `drawer-after-payment-${lang}.png`) });
    }
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// A family of an order and the invoice made from it: a payment of the order is the invoice's too.
const FAMILY = {
  ...STORED,
  docs: [
    { uuid: "u-cmd-9", id: "CMD-2026-0009", type: "order", status: "validated", saleId: "s-9", date: "02/10/2026", dateIso: "2026-10-02", total: 300,
      lines: [], client: "Atlas", clientId: "c-1", currency: "TND" },
    { uuid: "u-fac-9", id: "FAC-2026-0009", type: "invoice", status: "validated", saleId: "s-9", sourceDocumentId: "CMD-2026-0009", date: "03/10/2026",
      dateIso: "2026-10-03", dueDate: "2026-12-20", total: 300, lines: [], client: "Atlas", clientId: "c-1", currency: "TND" },
    ...DOCUMENTS.slice(0, 3),
  ],
};

test("an invoice's drawer left open shows what a payment of another document of its family changed, in French and in Arabic", async () => {
  const init = `(${installHostStandIn})(${JSON.stringify({ stored: FAMILY, changes: true })});`;
  const { page, errors, close } = await harness.openShell({ init: { content: init } });
  fs.mkdirSync(OUTPUT, { recursive: true });
  try {
    for (const [lang, amount] of [["fr", "120"], ["ar", "30"]]) {
      const shown = await page.evaluate(async ({ language, amount }) => {
        const figures = () => Object.fromEntries([...document.querySelectorAll(".drawer .drawer-figures > *, .drawer .settlement-figure")]
          .map((node) => [node.dataset.figure || node.firstElementChild.textContent, node.querySelector("strong").textContent]));
        state.lang = language;
        navigate("documents");
        openDrawer({ type: "document", id: "FAC-2026-0009" });
        const drawer = document.querySelector(".drawer");
        const before = figures();
        // Recorded on the order, as from its own drawer, while the invoice's drawer stays open.
        await addAdvance({ amount, dateIso: "2026-10-04", method: "Espèces", reference: "" }, "CMD-2026-0009");
        renderChanges();
        do await new Promise((resolve) => requestAnimationFrame(resolve)); while (document.getAnimations().some((animation) => animation.playState === "running"));
        document.querySelector("#toast-root").replaceChildren();
        const whole = OndrixSettlements.project(docs, payments).invoices.get("FAC-2026-0009");
        return { kept: drawer.isConnected, before, after: figures(), whole: [whole.paid, whole.balance], faults: globalThis.ondrixChangeLogFaults || [] };
      }, { language: lang, amount });
      assert.deepEqual(shown.faults, [], lang);
      assert.ok(shown.kept, lang);
      await page.screenshot({ path: path.join(OUTPUT, `drawer-family-payment-${lang}.png`) });
      const [paid, balance] = shown.whole;
      const money = (value) => page.evaluate((figure) => formatDocumentMoney(figure, docs.find((doc) => doc.id === "FAC-2026-0009")), value);
      const changed = Object.keys(shown.after).filter((name) => shown.after[name] !== shown.before[name]);
      // The two figures of the drawer and the two of its panel that a payment moves, and no other.
      assert.equal(changed.length, 4, `${lang}: ${JSON.stringify(shown)}`);
      assert.deepEqual(new Set(changed.map((name) => shown.after[name])), new Set([await money(paid), await money(balance)]), lang);
      assert.equal(shown.after.received, await money(paid), lang);
      assert.equal(shown.after.balance, await money(balance), lang);
    }
    assert.deepEqual([...new Set(errors)], []);
  } finally {
    await close();
  }
});
