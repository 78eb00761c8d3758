"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const vm = require("node:vm");
const { loadScript } = require("./load-script.js");

function load(globals = {}) {
  const context = loadScript("document-appearance.js", globals);
  return { context, OndrixAppearance: vm.runInContext("OndrixAppearance", context) };
}
const { OndrixAppearance } = load();

function contrastWithWhite(color) {
  return 1.05 / (OndrixAppearance.luminance(color) + 0.05);
}

test("color keeps six-digit hexadecimal colours in lower case and falls back to the legacy violet", () => {
  const cases = [
    ["#6554E8", "#6554e8"],
    ["#ABCDEF", "#abcdef"],
    ["#164e80", "#164e80"],
    ["6554e8", "#6554e8"],
    ["", "#6554e8"],
    ["#abc", "#6554e8"],
    ["#12345g", "#6554e8"],
    ["#1234567", "#6554e8"],
    [" #164e80", "#6554e8"],
    [null, "#6554e8"],
    [undefined, "#6554e8"],
    [0x164e80, "#6554e8"],
  ];
  for (const [value, expected] of cases) assert.equal(OndrixAppearance.color(value), expected, String(value));
  assert.equal(OndrixAppearance.legacy, "#6554e8");
});

test("luminance follows the WCAG 2 formula", () => {
  assert.equal(OndrixAppearance.luminance("#ffffff"), 1);
  assert.equal(OndrixAppearance.luminance("#000000"), 0);
  // Red alone: channel 1 weighted 0.2126.
  assert.equal(OndrixAppearance.luminance("#ff0000"), 0.2126);
  // A channel at or below 0.04045 is divided by 12.92: byte 10 is 10/255/12.92.
  assert.ok(Math.abs(OndrixAppearance.luminance("#000a00") - 0.7152 * (10 / 255 / 12.92)) < 1e-15);
});

test("snapshots: themes print unchanged, light colours are darkened to a contrast of 4.5 with white", () => {
  const cases = [
    ["#6554e8", "#6554e8"],
    ["#164e80", "#164e80"],
    ["#166454", "#166454"],
    ["#334155", "#334155"],
    ["#ffcc00", "#8e7100"],
    ["#FFFFFF", "#757575"],
    ["#ff0000", "#e00000"],
    ["#abc", "#6554e8"],
    ["nonsense", "#6554e8"],
  ];
  for (const [value, printed] of cases) {
    assert.deepEqual({ ...OndrixAppearance.snapshot(value) },
      { version: 2, color: printed, requested: OndrixAppearance.color(value), invoicePaymentSummary: false }, value);
  }
  assert.ok(Math.abs(contrastWithWhite("#6554e8") - 5.27) < 0.01);
  // Green: 255 steps down 239, 224, 210, 197, 185, 173, 162, 152, 142, 133; white text needs the byte at
  // most 138 (luminance 0.1833 at most), so the tenth step is the first that reads.
  assert.equal(OndrixAppearance.snapshot("#00ff00").color, "#008500");
  assert.equal(OndrixAppearance.snapshot("#000000").color, "#000000");
  assert.equal(OndrixAppearance.snapshot("#ffffff").requested, "#ffffff");
  for (const value of ["#00ff00", "#ffff00", "#7fdbff", "#f0f0f0", "#ff851b"]) {
    assert.ok(contrastWithWhite(OndrixAppearance.snapshot(value).color) >= 4.5, value);
  }
});

test("forDocument and showPayments read the document's appearance", () => {
  assert.equal(OndrixAppearance.forDocument({}).color, "#6554e8");
  assert.equal(OndrixAppearance.forDocument(null).color, "#6554e8");
  assert.equal(OndrixAppearance.forDocument({ appearance: { color: "#ffffff" } }).color, "#757575");
  assert.equal(OndrixAppearance.forDocument({ appearance: { color: "#164e80", requested: "#ffffff" } }).color, "#164e80");
  const cases = [
    [{ type: "invoice", appearance: {} }, undefined, true],
    [{ type: "invoice" }, undefined, true],
    [{ type: "invoice", appearance: { invoicePaymentSummary: false } }, undefined, false],
    [{ type: "invoice", appearance: { invoicePaymentSummary: true } }, undefined, true],
    [{ type: "quote", appearance: { invoicePaymentSummary: false } }, undefined, true],
    [{ type: "quote", appearance: { invoicePaymentSummary: false } }, "invoice", false],
    [{ type: "invoice", appearance: { invoicePaymentSummary: 0 } }, undefined, true],
  ];
  for (const [source, type, expected] of cases) {
    assert.equal(OndrixAppearance.showPayments(source, type), expected, JSON.stringify([source, type]));
  }
  assert.ok(Object.isFrozen(OndrixAppearance));
  assert.ok(Object.isFrozen(OndrixAppearance.themes));
});

test("the settings section marks the chosen theme, shows the print colour and escapes what it shows", () => {
  const escapeHtml = (value) => String(value).replace(/[&<>'"]/g, (ch) => `&#${ch.charCodeAt(0)};`);
  const state = { company: { documentColor: "#166454" }, lang: "fr" };
  const tr = (fr, ar) => (state.lang === "ar" ? ar : fr);
  const { OndrixAppearance: appearance } = load({ state, escapeHtml, tr });
  const html = appearance.settings();
  const buttons = [...html.matchAll(/<button type="button" class="([^"]*)" data-action="document-theme" data-color="([^"]*)"/g)]
    .map((match) => [match[1], match[2]]);
  assert.deepEqual(buttons, [["button", "#6554e8"], ["button", "#164e80"], ["button selected", "#166454"], ["button", "#334155"]]);
  assert.match(html, /<section class="document-appearance">/);
  assert.match(html, /Couleur de vos documents/);
  assert.match(html, /id="document-color-sample" style="background: #166454;/);
  assert.match(html, /<input type="color" data-company="documentColor" value="#166454">/);
  assert.match(html, /border-inline-start: 8px solid #334155/);

  state.company.documentColor = '"><script>alert(1)</script>';
  state.lang = "ar";
  const hostile = appearance.settings();
  assert.ok(!hostile.includes("<script>"));
  assert.match(hostile, /value="#6554e8"/);
  assert.match(hostile, /لون وثائقك/);
  assert.match(hostile, /فاتورة · المجموع مع الأداء/);

  state.company.documentColor = "#ffffff";
  assert.match(appearance.settings(), /background: #757575;/);
});
