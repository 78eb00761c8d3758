"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const vm = require("node:vm");
const { loadScript } = require("./load-script.js");

const OndrixAttachments = vm.runInContext("OndrixAttachments", loadScript("attachments.js", { atob }));

test("decode gives the bytes of standard Base64 and refuses anything else", () => {
  const cases = [
    ["", []],
    ["/9j/", [0xff, 0xd8, 0xff]],
    ["JVBERi0=", [0x25, 0x50, 0x44, 0x46, 0x2d]],
    ["iVBORw==", [0x89, 0x50, 0x4e, 0x47]],
  ];
  for (const [text, bytes] of cases) assert.deepEqual(Array.from(OndrixAttachments.decode(text)), bytes, text);
  for (const text of ["/9j", "/9j/=", "ab=c", "a-b_", "YQ==YQ==", "YQ=\n=", " YQ=="]) {
    assert.throws(() => OndrixAttachments.decode(text), { message: "Données Base64 invalides." }, text);
  }
});
