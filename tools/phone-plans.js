#!/usr/bin/env node
'use strict';
// Writes resources/phone-plans, the numbering plans that the host embeds,
// from the metadata of the very libphonenumber-js package that the page
// embeds, so that the two sides can never drift apart.
//
//   node tools/phone-plans.js           writes the file
//   node tools/phone-plans.js --check   fails when the committed file differs
//
// One entry per region of the metadata, in its order (the countries, then
// the non-geographic numbering plans), without the region code: the calling
// code, the national prefix, the possible lengths of a national number and
// the union of the region's number-type patterns.

const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');
const OUTPUT = path.join(ROOT, 'resources', 'phone-plans');
const PACKAGE = path.join(ROOT, 'node_modules', 'libphonenumber-js');

// Positions in the library's compact (version 4) metadata of one region.
const CALLING_CODE = 0;
const POSSIBLE_LENGTHS = 3;
const NATIONAL_PREFIX = 5;
const TYPES = 11;

function pinnedVersion() {
  const wanted = require(path.join(ROOT, 'package.json')).dependencies['libphonenumber-js'];
  const installed = require(path.join(PACKAGE, 'package.json')).version;
  if (installed !== wanted) {
    throw new Error(`libphonenumber-js ${installed} is installed, package.json pins ${wanted}: run npm ci`);
  }
  return installed;
}

function planOf(region, data) {
  const types = Array.isArray(data[TYPES]) ? data[TYPES] : [];
  // An empty pattern stands for a type removed as a duplicate of another.
  const patterns = types.filter((type) => Array.isArray(type) && type[0]).map((type) => type[0]);
  if (patterns.length === 0) throw new Error(`${region} has no number-type pattern`);
  return {
    code: String(data[CALLING_CODE]),
    prefix: data[NATIONAL_PREFIX] ? String(data[NATIONAL_PREFIX]) : '',
    lengths: data[POSSIBLE_LENGTHS],
    pattern: patterns.length === 1 ? patterns[0] : patterns.map((pattern) => `(?:${pattern})`).join('|'),
  };
}

function buildPlans(metadata) {
  if (metadata.version !== 4) throw new Error(`unexpected metadata format ${metadata.version}`);
  const regions = [...Object.entries(metadata.countries), ...Object.entries(metadata.nonGeographic || {})];
  return regions.map(([region, data]) => ({ region, plan: planOf(region, data) }));
}

function count(values) {
  const counts = new Map();
  for (const value of values) counts.set(value, (counts.get(value) || 0) + 1);
  return counts;
}

function expect(condition, text) {
  if (!condition) throw new Error(`phone plans: ${text}`);
}

function samePlan(plan, expected) {
  return JSON.stringify(plan) === JSON.stringify({ ...plan, ...expected });
}

// The table must have the shape that the host's matching relies on; a new
// library version that changes it is stopped here rather than in a save.
function checkPlans(entries) {
  const plans = entries.map((entry) => entry.plan);
  const byRegion = Object.fromEntries(entries.map((entry) => [entry.region, entry.plan]));
  expect(plans.length === 254, `${plans.length} entries, expected 254`);
  const codes = count(plans.map((plan) => plan.code));
  expect(codes.size === 215, `${codes.size} distinct calling codes, expected 215`);
  expect(codes.get('1') === 25 && codes.get('44') === 4 && codes.get('212') === 2, 'calling codes 1, 44 and 212 shared as expected');
  const prefixes = count(plans.map((plan) => plan.prefix));
  const expectedPrefixes = { '0': 113, '': 110, '1': 26, '8': 4, '06': 1 };
  expect(prefixes.size === 5 && Object.entries(expectedPrefixes).every(([prefix, n]) => prefixes.get(prefix) === n),
    `national prefixes ${JSON.stringify(Object.fromEntries(prefixes))}`);
  const lengths = plans.flatMap((plan) => plan.lengths);
  expect(lengths.every((n) => Number.isInteger(n) && n >= 0), 'lengths are non-negative integers');
  expect(Math.min(...lengths) === 4 && Math.max(...lengths) === 17, 'lengths range from 4 to 17');
  expect(plans.every((plan) => /^[0-9]+$/.test(plan.code) && /^[0-9]*$/.test(plan.prefix)), 'codes and prefixes are digits');
  for (const plan of plans) new RegExp(`^(?:${plan.pattern})$`);

  expect(samePlan(byRegion.TN, { code: '216', prefix: '', lengths: [8] }), 'Tunisia: code 216, no prefix, lengths [8]');
  expect(new RegExp(`^(?:${byRegion.TN.pattern})$`).test('22123456'), 'Tunisia accepts 22 123 456');
  expect(samePlan(byRegion.FR, { code: '33', prefix: '0', lengths: [9] }), 'France: code 33, prefix 0, lengths [9]');
  expect(new RegExp(`^(?:${byRegion.FR.pattern})$`).test('612345678'), 'France accepts 6 12 34 56 78');
  expect(samePlan(byRegion.US, { code: '1', prefix: '1', lengths: [10] }), 'United States: code 1, prefix 1, lengths [10]');
  expect(plans[0] === byRegion.AC && Object.keys(byRegion).indexOf('US') < Object.keys(byRegion).indexOf('ZW'),
    'entries in the order of the region codes');
}

// One entry a line, so that a new library version shows as a readable diff.
function render(plans) {
  return `[\n${plans.map((plan) => JSON.stringify(plan)).join(',\n')}\n]\n`;
}

function main() {
  pinnedVersion();
  const metadata = JSON.parse(fs.readFileSync(path.join(PACKAGE, 'metadata.max.json'), 'utf8'));
  const entries = buildPlans(metadata);
  checkPlans(entries);
  const text = render(entries.map((entry) => entry.plan));
  if (process.argv.includes('--check')) {
    const committed = fs.existsSync(OUTPUT) ? fs.readFileSync(OUTPUT, 'utf8') : '';
    if (committed !== text) {
      console.error('resources/phone-plans differs from the pinned libphonenumber-js metadata: run node tools/phone-plans.js');
      process.exit(1);
    }
    return;
  }
  fs.writeFileSync(OUTPUT, text);
}

main();
