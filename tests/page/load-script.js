"use strict";
// Runs one page script, unchanged, in a fresh vm context, the way the page
// loads it as a classic script. Top-level const bindings are not properties of
// the context, so tests read them with vm.runInContext.
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const DIST = path.join(__dirname, "..", "..", "dist");

function loadScript(file, globals = {}) {
  const context = vm.createContext({ ...globals });
  const filename = path.join(DIST, file);
  vm.runInContext(fs.readFileSync(filename, "utf8"), context, { filename });
  return context;
}

module.exports = { loadScript };
