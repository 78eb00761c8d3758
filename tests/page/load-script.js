'use strict';
// Runs one page script from dist/ in a fresh context, as a classic script would run in the page,
// and returns that context so a test can see exactly what the script published.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const DIST = path.resolve(__dirname, '..', '..', 'dist');

function loadScript(name, globals = {}) {
  const file = path.join(DIST, name);
  const context = vm.createContext({ ...globals });
  vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
  return context;
}

module.exports = { loadScript };
