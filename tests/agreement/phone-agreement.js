#!/usr/bin/env node
'use strict';
// The page's telephone verdicts (the embedded library and the page's own
// rule, in node) against the host's (the program's own matching, through
// contact_verdicts) for numbers drawn from every plan's example and
// number-type patterns, as they are and with one digit changed, removed or
// added, each written in every way users write numbers: with and without
// "+", with "00", spaced, in brackets, with the national prefix, in
// Arabic-Indic and Persian digits.
//
// A number the page accepts and the host refuses would be a save that fails
// after the user was told the number is good: there must be none. The
// numbers the host accepts and the page refuses are listed by how they are
// written and why the page refuses them. Every plan's example, written with
// "+", must pass on both sides.
//
//   node tests/agreement/phone-agreement.js <path of contact_verdicts>

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { execFileSync } = require('node:child_process');
const { loadContacts } = require('../page/contacts-context.js');
const { parse, draw, seededRandom } = require('./pattern-sampler.js');

const ROOT = path.resolve(__dirname, '..', '..');
const LIBRARY = path.join(ROOT, 'node_modules', 'libphonenumber-js');
const SAMPLES_PER_TYPE = 3;
const EXAMPLES_SHOWN = 3;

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

const grouped = (digits) => digits.match(/.{1,3}/g).join(' ');
const inDigits = (zero) => (text) => text.replace(/[0-9]/g, (d) => String.fromCharCode(zero + Number(d)));
const arabicIndic = inDigits(0x0660);
const persian = inDigits(0x06f0);

// Every way of writing one national number of a plan, by name.
function writtenForms(plan, n) {
  const { code, prefix } = plan;
  const forms = [
    ['+code number', `+${code} ${n}`],
    ['+code, spaced', `+${code} ${grouped(n)}`],
    ['+code, compact', `+${code}${n}`],
    ['00code', `00${code}${n}`],
    ['00 code, spaced', `00 ${code} ${grouped(n)}`],
    ['0 0 code, 00 spread by a space', `0 0${code} ${n}`],
    ['+code (area) rest', `+${code} (${n.slice(0, 2)}) ${n.slice(2)}`],
    ['+code-hyphens.dots', `+${code}-${n.slice(0, 3)}.${n.slice(3)}`],
    ['code without +', `${code} ${grouped(n)}`],
    ['national, without code', `${prefix}${n}`],
    ['+code in Arabic-Indic digits', arabicIndic(`+${code} ${grouped(n)}`)],
    ['00code in Persian digits', persian(`00${code} ${n}`)],
  ];
  if (prefix) {
    forms.push(['+code prefix number', `+${code} ${prefix}${n}`]);
    forms.push(['+code (prefix) number', `+${code} (${prefix})${n}`]);
  }
  if (code === '216') {
    forms.push(['national, spaced', grouped(n)]);
    forms.push(['national (area) rest', `(${n.slice(0, 2)}) ${n.slice(2)}`]);
    forms.push(['national in Arabic-Indic digits', arabicIndic(n)]);
  }
  return forms;
}

function candidates(plans) {
  const random = seededRandom(20260315);
  const found = new Map();
  for (const plan of plans) {
    for (const national of nationalNumbers(plan, random)) {
      for (const number of mutations(national, random)) {
        for (const [form, text] of writtenForms(plan, number)) {
          if (!found.has(text)) found.set(text, { region: plan.region, form });
        }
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

// Why the page refuses a number: what the library alone makes of it, read
// the way the page hands it over.
function libraryReading(context) {
  const read = vm.runInContext(`(text) => {
    let value = text.replace(/[\\u0660-\\u0669]/g, (d) => String(d.charCodeAt(0) - 0x0660))
      .replace(/[\\u06f0-\\u06f9]/g, (d) => String(d.charCodeAt(0) - 0x06f0)).trim();
    if (value.startsWith('00')) value = '+' + value.slice(2);
    try {
      const number = libphonenumber.parsePhoneNumberWithError(value, { defaultCountry: 'TN', extract: false });
      return number.isValid() ? 'valid' : 'invalid';
    } catch {
      return 'unreadable';
    }
  }`, context);
  const reasons = {
    valid: 'the library reads another national number than the digits as the host reads them',
    invalid: 'not a valid number of its plan for the library',
    unreadable: 'the library cannot read it',
  };
  return (text) => reasons[read(text)];
}

function main() {
  const program = process.argv[2];
  if (!program) throw new Error('usage: phone-agreement.js <contact_verdicts>');
  const { context, OndrixContacts } = loadContacts();
  const plans = regions();
  const found = candidates(plans);
  const numbers = [...found.keys()];
  const host = hostVerdicts(program, numbers);
  const why = libraryReading(context);

  const pageOnly = [];
  const hostOnly = new Map();
  let pageAccepted = 0;
  let hostAccepted = 0;
  numbers.forEach((number, i) => {
    const page = OndrixContacts.phone(number);
    const { region, form } = found.get(number);
    if (page) pageAccepted++;
    if (host[i]) hostAccepted++;
    if (page && !host[i]) pageOnly.push(`${region} ${JSON.stringify(number)} (${form}): the page accepts it, the host refuses it`);
    if (!page && host[i]) {
      const category = `${form}: ${why(number)}`;
      if (!hostOnly.has(category)) hostOnly.set(category, []);
      hostOnly.get(category).push(`${region} ${JSON.stringify(number)}`);
    }
  });
  const failures = [...pageOnly];
  for (const plan of plans) {
    if (!plan.example) continue;
    const number = `+${plan.code} ${plan.example}`;
    if (!OndrixContacts.phone(number)) failures.push(`${plan.region} example ${JSON.stringify(number)} refused by the page`);
  }

  const refused = [...hostOnly.values()].reduce((sum, list) => sum + list.length, 0);
  const forms = new Set([...found.values()].map((entry) => entry.form));
  console.log(`${numbers.length} numbers from ${plans.length} plans in ${forms.size} written forms: ${pageAccepted} valid on the page, ${hostAccepted} on the host`);
  console.log(`page accepts, host refuses: ${pageOnly.length}`);
  console.log(`host accepts, page refuses: ${refused}, by category:`);
  for (const [category, list] of [...hostOnly.entries()].sort((a, b) => b[1].length - a[1].length)) {
    console.log(`  ${String(list.length).padStart(5)}  ${category} (e.g. ${list.slice(0, EXAMPLES_SHOWN).join(', ')})`);
  }
  if (failures.length) {
    console.error(failures.join('\n'));
    console.error(`${failures.length} disagreement(s) the page must not have`);
    process.exit(1);
  }
}

main();
