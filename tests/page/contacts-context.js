'use strict';
// The page's telephone library, exactly the file the host embeds, and the
// contact rules, run in one fresh context as the page runs them.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.resolve(__dirname, '..', '..');
const LIBRARIES = require(path.join(ROOT, 'tools', 'page-libraries.json'));

function loadContacts() {
  const context = vm.createContext({});
  for (const file of [path.join(ROOT, LIBRARIES['/vendor/libphonenumber-max.js']), path.join(ROOT, 'dist', 'contact-validation.js')]) {
    vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
  }
  return { context, OndrixContacts: vm.runInContext('OndrixContacts', context) };
}

module.exports = { loadContacts };
