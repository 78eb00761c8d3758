"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const vm = require("node:vm");
const { loadScript } = require("./load-script.js");

function load() {
  return vm.runInContext("({ OndrixI18n, copy })", loadScript("i18n.js"));
}

test("installed packs: French left-to-right, Arabic right-to-left, unknown codes fall back to French", () => {
  const { OndrixI18n } = load();
  assert.equal(OndrixI18n.list().map((pack) => pack.code).join(), "fr,ar");
  assert.equal(OndrixI18n.resolve("fr").direction, "ltr");
  assert.equal(OndrixI18n.resolve("ar").direction, "rtl");
  assert.equal(OndrixI18n.resolve("ar").locale, "ar-TN");
  assert.equal(OndrixI18n.resolve("de").code, "fr");
  assert.equal(OndrixI18n.has("ar"), true);
  assert.equal(OndrixI18n.has("de"), false);
  assert.ok(Object.isFrozen(OndrixI18n) && Object.isFrozen(OndrixI18n.resolve("ar")));
});

test("text: table lookup per language, missing keys give the key itself", () => {
  const { OndrixI18n, copy } = load();
  assert.equal(Object.keys(copy.fr).length, 49);
  assert.equal(Object.keys(copy.ar).join(), Object.keys(copy.fr).join());
  assert.equal(OndrixI18n.text("fr", "settings", copy), "Réglages");
  assert.equal(OndrixI18n.text("ar", "settings", copy), "الإعدادات");
  assert.equal(OndrixI18n.text("fr", "overview", copy), "Voici l’essentiel de votre activité ce mois-ci.");
  for (const key of ["nope", "constructor", "toString", "__proto__"]) {
    assert.equal(OndrixI18n.text("ar", key, copy), key);
  }
  assert.equal(OndrixI18n.text("fr", "save"), "save");
  // A text the Arabic table lacks falls back to French before the key.
  assert.equal(OndrixI18n.text("ar", "only", { fr: { only: "Seul" }, ar: {} }), "Seul");
});

test("pack messages come before the table, and registered packs are frozen copies", () => {
  const { OndrixI18n, copy } = load();
  const messages = { save: "Speichern" };
  OndrixI18n.register({ code: "de-DE", name: "Deutsch", direction: "ltr", locale: "de-DE",
    messages, pairs: { Valider: "Bestätigen" } });
  messages.save = "changed";
  assert.equal(OndrixI18n.text("de-DE", "save", copy), "Speichern");
  assert.equal(OndrixI18n.text("de-DE", "preview", copy), "Aperçu");
  assert.equal(OndrixI18n.pair("de-DE", "Valider", "تثبيت"), "Bestätigen");
  assert.ok(Object.isFrozen(OndrixI18n.resolve("de-DE").messages));
});

test("pair: Arabic text in Arabic even when a pair exists, French text otherwise", () => {
  const { OndrixI18n } = load();
  OndrixI18n.register({ code: "ar", name: "العربية", direction: "rtl", locale: "ar-TN",
    pairs: { Bonjour: "أهلا" } });
  assert.equal(OndrixI18n.pair("ar", "Bonjour", "مرحباً"), "مرحباً");
  assert.equal(OndrixI18n.pair("fr", "Bonjour", "مرحباً"), "Bonjour");
  assert.equal(OndrixI18n.pair("xx", "Bonjour", "مرحباً"), "Bonjour");
  assert.equal(OndrixI18n.pair("fr", "constructor", "x"), "constructor");
});

test("register refuses malformed codes and directions", () => {
  const { OndrixI18n } = load();
  const valid = { code: "en", name: "English", direction: "ltr", locale: "en-GB" };
  for (const pack of [
    { ...valid, code: "EN" }, { ...valid, code: "en-gb" }, { ...valid, code: "eng" },
    { ...valid, direction: "auto" }, { ...valid, direction: undefined }, null,
  ]) {
    assert.throws(() => OndrixI18n.register(pack), { message: "Invalid language pack" });
  }
  assert.equal(OndrixI18n.has("en"), false);
});

test("loads unchanged in node: exported as a module, no helper leaks onto the global object", () => {
  const exported = require("../../dist/i18n.js");
  assert.equal(typeof exported.pair, "function");
  const context = loadScript("i18n.js");
  assert.deepEqual(Object.keys(context), []);
});
