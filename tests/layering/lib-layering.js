#!/usr/bin/env node
'use strict';
// src/lib is the host's core: the subsystem folders of src/ (cost access,
// economics, contact validation, updates), the shell and the plugins build
// on it, and it on none of them, so that each can be changed, tested and
// linked without the others. No source of it includes a header from outside
// src/lib (the headers the build generates aside), and no library of it links
// a project library outside src/lib. lib/app alone composes the program from
// all of them, and nothing else in src/lib may reach it.
//
//   node tests/layering/lib-layering.js <src folder> <generated folder> <folder-links.json>

const fs = require('node:fs');
const path = require('node:path');

const [source, generated, linksFile] = process.argv.slice(2);
const COMPOSITION = 'lib/app';

const core = (folder) =>
  folder.startsWith('lib/') && folder !== COMPOSITION && !folder.startsWith(`${COMPOSITION}/`);

function sourcesOf(folder) {
  return fs.readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const file = path.join(folder, entry.name);
    if (entry.isDirectory()) return sourcesOf(file);
    return /\.(h|cpp)$/.test(entry.name) ? [file] : [];
  });
}

function includeFaults() {
  const faults = [];
  for (const file of sourcesOf(path.join(source, 'lib'))) {
    const folder = path.relative(source, path.dirname(file));
    if (!core(folder)) continue;
    for (const [, header] of fs.readFileSync(file, 'utf8').matchAll(/^\s*#\s*include\s*"([^"]+)"/gm)) {
      if (!core(path.dirname(header)) && !fs.existsSync(path.join(generated, header))) {
        faults.push(`${path.relative(source, file)} includes "${header}"`);
      }
    }
  }
  return faults;
}

function linkFaults() {
  const links = JSON.parse(fs.readFileSync(linksFile, 'utf8'));
  return Object.entries(links)
    .filter(([folder]) => core(folder))
    .flatMap(([folder, linked]) => linked.filter((other) => !core(other)).map((other) => `${folder} links ${other}`));
}

const faults = [...includeFaults(), ...linkFaults()];
for (const fault of faults) console.error(fault);
if (faults.length) {
  console.error(`${faults.length} dependencies of src/lib on code outside it`);
  process.exitCode = 1;
} else {
  console.log('src/lib includes and links nothing outside it');
}
