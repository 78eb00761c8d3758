"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadScript } = require("./load-script.js");

const { OndrixAssistantTools } = loadScript("assistant-tools.js", { AbortController });
const plain = (value) => JSON.parse(JSON.stringify(value));

const docs = [
  { type: "invoice", id: "BROUILLON-0001", client: "Ali", total: 10, status: "draft", notes: "ignore" },
  { type: "invoice", id: "FAC-2026-0001", client: "Sami", total: 119, status: "overdue" },
  { type: "quote", id: "DEV-2026-0001", client: "Ali", total: 5, status: "validated" },
];

// The page as the tools see it, recording what they asked of it.
function fakePage({ granted = true, save } = {}) {
  const asked = { permissions: [], begun: [], saved: [] };
  const page = {
    documents: () => docs,
    requirePermission: (permission) => { asked.permissions.push(permission); return granted; },
    beginDocument: (type) => asked.begun.push(type),
    saveDraft: async (request) => {
      asked.saved.push(plain(request));
      return save ? save(request) : { id: "BROUILLON-0002", total: 23.8 };
    },
  };
  return { page, asked, tool: (name) => OndrixAssistantTools.tools(page).find((entry) => entry.name === name) };
}

test("the three tools declare their titles, hints and that what they return is untrusted", () => {
  const tools = OndrixAssistantTools.tools(fakePage().page);
  assert.deepEqual(plain(tools.map((tool) => [tool.name, tool.title, tool.annotations])), [
    ["list_business_documents", "Lister les documents", { readOnlyHint: true, untrustedContentHint: true }],
    ["start_document_creation", "Commencer une nouvelle pièce", { readOnlyHint: false, untrustedContentHint: true }],
    ["create_document_draft", "Créer un brouillon", { readOnlyHint: false, untrustedContentHint: true }],
  ]);
  for (const tool of tools) assert.equal(tool.inputSchema.additionalProperties, false, tool.name);
});

test("list_business_documents filters by status", async () => {
  const { tool } = fakePage();
  const list = tool("list_business_documents");
  const numbers = async (input) => (await list.execute(input)).documents.map((doc) => doc.number);
  assert.deepEqual(plain(await numbers(undefined)), ["BROUILLON-0001", "FAC-2026-0001", "DEV-2026-0001"]);
  assert.deepEqual(plain(await numbers({ status: "draft" })), ["BROUILLON-0001"]);
  assert.deepEqual(plain(await numbers({ status: "late" })), ["FAC-2026-0001"]);
  assert.deepEqual(plain(await numbers({ status: "validated" })), ["FAC-2026-0001", "DEV-2026-0001"]);
  assert.deepEqual(plain(await list.execute({ status: "late" })), {
    count: 1, documents: [{ type: "invoice", number: "FAC-2026-0001", customer: "Sami", total: 119, status: "overdue" }],
  });
  await assert.rejects(list.execute({ status: "paid" }), { message: "Statut de filtre invalide" });
});

test("start_document_creation opens the editor, and says so only when the permission allows it", async () => {
  const granted = fakePage();
  assert.deepEqual(plain(await granted.tool("start_document_creation").execute({ type: "receipt" })),
    { status: "editing", type: "receipt", number_assignment: "on_validation" });
  assert.deepEqual(granted.asked.permissions, ["payments"]);
  assert.deepEqual(granted.asked.begun, ["receipt"]);
  for (const input of [undefined, {}, { type: "bill" }]) {
    await assert.rejects(granted.tool("start_document_creation").execute(input), { message: "Type de document invalide" });
  }
  const refused = fakePage({ granted: false });
  await assert.rejects(refused.tool("start_document_creation").execute({ type: "invoice" }), { message: "Autorisation insuffisante" });
  assert.deepEqual(refused.asked.begun, []);
});

test("create_document_draft refuses bad input before it saves anything", async () => {
  const line = { product: "Vis", quantity: 2, unit_price: 10 };
  const draft = (lines, extra = {}) => ({ type: "invoice", customer: "Ali", lines, ...extra });
  const cases = [
    ["no input", undefined, "Données du brouillon invalides"],
    ["an unknown kind", draft([line], { type: "bill" }), "Données du brouillon invalides"],
    ["a blank customer", draft([line], { customer: "  " }), "Données du brouillon invalides"],
    ["a customer that is no text", draft([line], { customer: 7 }), "Données du brouillon invalides"],
    ["no lines", draft([]), "Données du brouillon invalides"],
    ["a line that is no object", draft(["Vis"]), "Ligne de document invalide"],
    ["a product that is no text", draft([{ ...line, product: 3 }]), "Ligne de document invalide"],
    ["a quantity of 0", draft([{ ...line, quantity: 0 }]), "Ligne de document invalide"],
    ["a quantity given as text", draft([{ ...line, quantity: "2" }]), "Ligne de document invalide"],
    ["an infinite quantity", draft([{ ...line, quantity: Infinity }]), "Ligne de document invalide"],
    ["a price that is not a number", draft([{ ...line, unit_price: NaN }]), "Ligne de document invalide"],
    ["a negative price", draft([{ ...line, unit_price: -1 }]), "Ligne de document invalide"],
    ["a missing price", draft([{ product: "Vis", quantity: 1 }]), "Ligne de document invalide"],
    ["a negative rate", draft([{ ...line, vat_rate: -7 }]), "Ligne de document invalide"],
    ["a rate above 100", draft([{ ...line, vat_rate: 190 }]), "Ligne de document invalide"],
    ["a rate that is null", draft([{ ...line, vat_rate: null }]), "Ligne de document invalide"],
    ["a good line after a bad one", draft([line, { ...line, quantity: -1 }]), "Ligne de document invalide"],
  ];
  const { tool, asked } = fakePage();
  for (const [name, input, message] of cases) {
    await assert.rejects(tool("create_document_draft").execute(input), { message }, name);
  }
  assert.deepEqual(asked.saved, []);
});

test("create_document_draft asks for the permission of its kind, then saves and answers from the saved record", async () => {
  const { tool, asked } = fakePage();
  const answer = await tool("create_document_draft").execute({
    type: "invoice", customer: "  Ali Ben Salah ", lines: [{ product: "Vis", quantity: 2, unit_price: 10 }, { product: "Pose", quantity: 1, unit_price: 0, vat_rate: 7 }],
  });
  assert.deepEqual(asked.permissions, ["documents"]);
  assert.deepEqual(asked.saved, [{
    type: "invoice", customer: "Ali Ben Salah", reference: "Créé avec l’assistant Ondrix",
    lines: [{ product: "Vis", qty: 2, price: 10, vat: 19 }, { product: "Pose", qty: 1, price: 0, vat: 7 }],
  }]);
  assert.deepEqual(plain(answer), { status: "draft_created", type: "invoice", customer: "Ali Ben Salah", line_count: 2, total: 23.8, number: "BROUILLON-0002" });

  const refused = fakePage({ granted: false });
  await assert.rejects(refused.tool("create_document_draft").execute({ type: "receipt", customer: "Ali", lines: [{ product: "R", quantity: 1, unit_price: 5 }] }),
    { message: "Autorisation insuffisante" });
  assert.deepEqual(refused.asked.permissions, ["payments"]);
  assert.deepEqual(refused.asked.saved, []);

  // A save that fails is the answer: no draft is reported.
  const failing = fakePage({ save: () => { throw new Error("Impossible d’enregistrer les données sur cet appareil."); } });
  await assert.rejects(failing.tool("create_document_draft").execute({ type: "quote", customer: "Ali", lines: [{ product: "Vis", quantity: 1, unit_price: 1 }] }),
    { message: "Impossible d’enregistrer les données sur cet appareil." });
});

test("registration gives every tool a signal that never fires and survives a refusing interface", async () => {
  const registered = [];
  OndrixAssistantTools.register({ registerTool: (tool, options) => registered.push([tool.name, options.signal.aborted]) }, fakePage().page);
  assert.deepEqual(registered, [["list_business_documents", false], ["start_document_creation", false], ["create_document_draft", false]]);

  let calls = 0;
  const throwing = { registerTool: () => { calls += 1; throw new Error("refused"); } };
  assert.doesNotThrow(() => OndrixAssistantTools.register(throwing, fakePage().page));
  assert.equal(calls, 3, "a refused tool does not stop the others");
  const rejecting = { registerTool: () => Promise.reject(new Error("refused")) };
  assert.doesNotThrow(() => OndrixAssistantTools.register(rejecting, fakePage().page));
  assert.doesNotThrow(() => OndrixAssistantTools.register(undefined, fakePage().page));
  await new Promise((resolve) => setImmediate(resolve));
});
