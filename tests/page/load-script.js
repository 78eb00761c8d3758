'use strict';
// Runs page scripts from dist/ in one fresh context, in the order given, as classic scripts would
// run in the page, and returns that context so a test can see exactly what they published.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const DIST = path.resolve(__dirname, '..', '..', 'dist');

function loadScript(names, globals = {}) {
  const context = vm.createContext({ ...globals });
  for (const name of [].concat(names)) {
    const file = path.join(DIST, name);
    vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
  }
  return context;
}

module.exports = { loadScript };
