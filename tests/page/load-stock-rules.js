'use strict';
// The stock and cost rules as the page loads them: the fiscal engine and the identity rules first,
// then the economics and stock scripts, all in one context (the page functions of the stock script
// find `state` and `stockMovements` among the given globals at run time).
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { loadScript } = require('./load-script.js');

const DIST = path.resolve(__dirname, '..', '..', 'dist');

function loadStockRules(globals = {}) {
  const context = loadScript('fiscal-core.js', globals);
  for (const name of ['connect.js', 'economics.js', 'stock.js']) {
    const file = path.join(DIST, name);
    vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
  }
  return context;
}

// Results come from another realm; compare them as JSON data.
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

module.exports = { loadStockRules, plain };
