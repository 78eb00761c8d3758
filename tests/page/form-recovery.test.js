"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const vm = require("node:vm");
const { loadScript } = require("./load-script.js");

// Values made in the scripts' own context, compared by their JSON.
const plain = (value) => JSON.parse(JSON.stringify(value));

const context = loadScript("form-recovery.js");
const OndrixFormMemory = vm.runInContext("OndrixFormMemory", context);

test("an entity form key names the company, the dialog, the record, its kind, role and correction", () => {
  const ids = { companyId: "C1", saleId: "s7" };
  const cases = [
    ["no overlay", null, ""],
    ["an overlay that is no entity form", { type: "search", query: "x" }, ""],
    ["a new contact", { type: "add-client", defaultRole: "Client" }, "C1:add-client:::Client:"],
    ["a new supplier", { type: "add-client", defaultRole: "Fournisseur" }, "C1:add-client:::Fournisseur:"],
    ["a contact being edited", { type: "add-client", editName: "Ali", defaultRole: "Client" }, "C1:add-client:Ali::Client:"],
    ["the record id comes first", { type: "add-client", editId: "u1", editName: "Ali" }, "C1:add-client:u1:::"],
    ["an empty name gives way to the reference", { type: "add-product", editName: "", editRef: "P-1", kind: "Service" }, "C1:add-product:P-1:Service::"],
    ["a stock correction", { type: "stock-movement", productId: "p9", kind: "entry", corrects: "m1", reverseId: "m2" }, "C1:stock-movement:p9:entry::m1"],
    ["a stock reversal", { type: "stock-movement", productId: "p9", reverseId: "m2" }, "C1:stock-movement:p9:::m2"],
    ["an advance on a document", { type: "add-advance", documentId: "FAC-1" }, "C1:add-advance:FAC-1:::"],
    ["an advance in the editor takes its sale", { type: "add-advance" }, "C1:add-advance:s7:::"],
    ["only an advance takes the sale", { type: "add-withholding" }, "C1:add-withholding::::"],
  ];
  for (const [name, overlay, key] of cases) assert.equal(OndrixFormMemory.formKey(overlay, ids), key, name);
  assert.equal(OndrixFormMemory.storageKey("C1:add-client:::Client:"), "ondrix-form:C1:add-client:::Client:");
  assert.ok(Object.isFrozen(OndrixFormMemory));
});

test("stored forms and editors that are damaged are ignored", () => {
  for (const text of [null, "", "{", "[]", "null", '{"fields":[]}', '"text"']) {
    assert.equal(OndrixFormMemory.parseForm(text), null, String(text));
  }
  assert.deepEqual(plain(OndrixFormMemory.parseForm('{"fields":{"client-name":{"value":"Ali","checked":false}},"photo":"","at":5}').fields),
    { "client-name": { value: "Ali", checked: false } });

  for (const text of [null, "{", '{"docType":"invoice"}', '{"docType":"invoice","draft":{},"lines":{}}', '{"docType":3,"draft":{},"lines":[]}']) {
    assert.equal(OndrixFormMemory.parseEditor(text), null, String(text));
  }
  assert.equal(OndrixFormMemory.parseEditor('{"docType":"quote","draft":{"client":"Ali"},"lines":[]}').draft.client, "Ali");
});

test("the remembered editor is a deep copy of the seven editor fields only", () => {
  const state = {
    docType: "invoice", draft: { client: "Ali" }, lines: [{ product: "Vis", qty: 2 }], editingDocumentId: null,
    sourceDocumentId: "BL-1", documentStatus: "editing", documentNumber: "Attribué à la validation", route: "editor", overlay: { type: "x" },
  };
  const copy = OndrixFormMemory.editorCopy(state);
  assert.deepEqual(plain(Object.keys(copy)), ["docType", "draft", "lines", "editingDocumentId", "sourceDocumentId", "documentStatus", "documentNumber"]);
  state.lines[0].qty = 9;
  state.draft.client = "Sami";
  assert.equal(copy.lines[0].qty, 2);
  assert.equal(copy.draft.client, "Ali");
});
