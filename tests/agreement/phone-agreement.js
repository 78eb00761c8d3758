#!/usr/bin/env node
'use strict';
// The page's telephone verdicts (the embedded library, in node) against the
// host's (the program's own matching, through contact_verdicts) for numbers
// drawn from every region's example and number-type patterns, as they are
// and with one digit changed, removed or added. Any difference outside the
// committed allowlist fails, and so does an allowlist entry that no longer
// differs.
//
//   node tests/agreement/phone-agreement.js <path of contact_verdicts>

const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { loadContacts } = require('../page/contacts-context.js');
const { parse, draw, seededRandom } = require('./pattern-sampler.js');

const ROOT = path.resolve(__dirname, '..', '..');
const LIBRARY = path.join(ROOT, 'node_modules', 'libphonenumber-js');
const ALLOWLIST = path.join(__dirname, 'phone-agreement-allowlist.json');
const SAMPLES_PER_TYPE = 3;

// Positions in the library's compact metadata of one region.
const CALLING_CODE = 0;
const NATIONAL_PREFIX = 5;
const TYPES = 11;

function regions() {
  const metadata = JSON.parse(fs.readFileSync(path.join(LIBRARY, 'metadata.max.json'), 'utf8'));
  const examples = JSON.parse(fs.readFileSync(path.join(LIBRARY, 'examples.mobile.json'), 'utf8'));
  return [...Object.entries(metadata.countries), ...Object.entries(metadata.nonGeographic)].map(([region, data]) => ({
    region,
    code: String(data[CALLING_CODE]),
    prefix: data[NATIONAL_PREFIX] ? String(data[NATIONAL_PREFIX]) : '',
    types: (data[TYPES] || []).filter((type) => Array.isArray(type) && type[0]),
    example: examples[region],
  }));
}

// Numbers of each type drawn at one of the type's own lengths when the
// pattern allows, with the region's example first.
function nationalNumbers(plan, random) {
  const numbers = plan.example ? [plan.example] : [];
  for (const [pattern, lengths] of plan.types) {
    const tree = parse(pattern);
    for (let i = 0; i < SAMPLES_PER_TYPE; i++) {
      let sample = draw(tree, random);
      for (let tries = 0; lengths && !lengths.includes(sample.length) && tries < 20; tries++) sample = draw(tree, random);
      numbers.push(sample);
    }
  }
  return numbers;
}

function mutations(number, random) {
  const at = Math.floor(random() * number.length);
  const other = String((Number(number[at]) + 1 + Math.floor(random() * 9)) % 10);
  return [
    number,
    number.slice(0, at) + other + number.slice(at + 1),
    number.slice(0, at) + number.slice(at + 1),
    number + String(Math.floor(random() * 10)),
  ];
}

function candidates() {
  const random = seededRandom(20260315);
  const found = new Map();
  for (const plan of regions()) {
    for (const national of nationalNumbers(plan, random)) {
      for (const number of mutations(national, random)) {
        const forms = [`+${plan.code} ${number}`, `00${plan.code}${number}`];
        if (plan.prefix) forms.push(`+${plan.code} ${plan.prefix}${number}`);
        if (plan.code === '216') forms.push(number);
        for (const form of forms) if (!found.has(form)) found.set(form, plan.region);
      }
    }
  }
  return found;
}

function hostVerdicts(program, numbers) {
  const input = numbers.map((number) => JSON.stringify(number)).join('\n') + '\n';
  const output = execFileSync(program, { input, encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  const verdicts = output.split('\n').filter(Boolean).map((line) => line === '1');
  if (verdicts.length !== numbers.length) throw new Error(`contact_verdicts answered ${verdicts.length} of ${numbers.length}`);
  return verdicts;
}

function main() {
  const program = process.argv[2];
  if (!program) throw new Error('usage: phone-agreement.js <contact_verdicts>');
  const { OndrixContacts } = loadContacts();
  const found = candidates();
  const numbers = [...found.keys()];
  const host = hostVerdicts(program, numbers);
  const allowed = new Map(JSON.parse(fs.readFileSync(ALLOWLIST, 'utf8')).map((entry) => [entry.number, entry]));

  const failures = [];
  const seen = new Set();
  let accepted = 0;
  numbers.forEach((number, i) => {
    const page = OndrixContacts.phone(number);
    if (page) accepted++;
    if (page === host[i]) return;
    const entry = allowed.get(number);
    seen.add(number);
    if (!entry || entry.page !== page || entry.host !== host[i]) {
      failures.push(`${found.get(number)} ${JSON.stringify(number)}: page ${page}, host ${host[i]}`);
    }
  });
  for (const number of allowed.keys()) {
    if (!seen.has(number)) failures.push(`allowlist entry ${JSON.stringify(number)} no longer differs (or is no longer drawn)`);
  }
  console.log(`${numbers.length} numbers from ${regions().length} plans, ${accepted} valid on the page, ${seen.size} differences, each allowed with its reason`);
  if (failures.length) {
    console.error(failures.join('\n'));
    console.error(`${failures.length} disagreement(s) between the page and the host`);
    process.exit(1);
  }
}

main();
