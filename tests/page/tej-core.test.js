'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadScript } = require('./load-script');

const context = loadScript(['fiscal-core.js', 'tej-codes.js', 'tej-core.js']);
const T = context.OndrixTej;
const plain = (value) => JSON.parse(JSON.stringify(value));

// A ready record built from the worked payment: gross 1,180.000 with VAT 180.000 at 18 %,
// income tax withheld at 1.5 % and a quarter of the VAT by a public payer.
function readyRecord(overrides = {}) {
  return {
    id: 'rs-1', fiscalVersion: 2, status: 'ready', certificateNumber: 'RS-2026-0001', dateIso: '2026-11-05', period: '2026-11',
    currency: 'TND', sourceReference: 'VIR-1', operationCode: 'RS7_000001', invoiceYear: '2026',
    htAmount: 1000, vatRate: 18, grossAmount: 1180, baseAmount: 1180, vatBase: 180, incomeTaxRate: 1.5, vatWithholdingRate: 25,
    incomeTaxWithheld: 17.7, vatWithheld: 45, totalWithheld: 62.7, netPaid: 1117.3,
    publicPayer: true, taxReviewed: true, thresholdException: '',
    companySnapshot: { legalName: 'Atlas SARL', taxId: '1234567/A/M/000', country: 'Tunisie', taxpayerCategory: 'PM' },
    beneficiarySnapshot: {
      name: 'Fournisseur & Fils', identifierType: 'MF', tax: '7654321B', category: 'PM', resident: true, countryCode: 'TN',
      phone: '71 000 000', email: 'contact@fournisseur.tn', address: 'Rue de Marseille, Tunis',
    },
    tej: { status: 'to_prepare', officialReference: '', reason: '' },
    ...overrides,
  };
}

test('the code and country lists are the official ones', () => {
  assert.equal(context.OndrixTejCodes.length, 47);
  assert.equal(context.OndrixTejCodes[0].code, 'RS1_000001');
  assert.equal(context.OndrixTejCodes[46].code, 'RS11_000001');
  assert.equal(context.OndrixTejCodes.find((entry) => entry.code === 'RS1_000002').label, 'Loyers servis à des résidents établis');
  // Labels are kept letter for letter, double spaces and all.
  assert.match(context.OndrixTejCodes.find((entry) => entry.code === 'RS2_000005').label, /établis et {2}exonérés/);
  assert.equal(context.OndrixTejCountries.length, 247);
  assert.ok(!context.OndrixTejCountries.includes('TN') && !context.OndrixTejCountries.includes('IL'));
  assert.ok(context.OndrixTejCountries.includes('FR') && context.OndrixTejCountries.includes('LY'));
  assert.ok(Object.isFrozen(context.OndrixTejCodes) && Object.isFrozen(context.OndrixTejCodes[0]));
});

test('the generated code list is what the generator writes', () => {
  const { execFileSync } = require('node:child_process');
  execFileSync(process.execPath, [path.join(__dirname, '..', '..', 'tools', 'generate-tej-codes.js'), '--check']);
});

test('calculate withholds income tax and VAT at source in millimes', () => {
  const rows = [
    { name: 'the worked payment', input: { gross: 1180, vatAmount: 180, incomeTaxRate: 1.5, vatWithholdingRate: 25 },
      out: { grossAmount: 1180, vatBase: 180, incomeTaxRate: 1.5, vatWithholdingRate: 25, incomeTaxWithheld: 17.7, vatWithheld: 45, totalWithheld: 62.7, netPaid: 1117.3 } },
    { name: 'half a percent of 1,000', input: { gross: '1000.000', incomeTaxRate: '0.5' },
      out: { grossAmount: 1000, vatBase: 0, incomeTaxRate: 0.5, vatWithholdingRate: 0, incomeTaxWithheld: 5, vatWithheld: 0, totalWithheld: 5, netPaid: 995 } },
    { name: 'a whole VAT withheld', input: { gross: 119, vatAmount: 19, incomeTaxRate: 0, vatWithholdingRate: 100 },
      out: { grossAmount: 119, vatBase: 19, incomeTaxRate: 0, vatWithholdingRate: 100, incomeTaxWithheld: 0, vatWithheld: 19, totalWithheld: 19, netPaid: 100 } },
    { name: 'half a millime rounds half up', input: { gross: 0.01, incomeTaxRate: 1.5 },
      out: { grossAmount: 0.01, vatBase: 0, incomeTaxRate: 1.5, vatWithholdingRate: 0, incomeTaxWithheld: 0, vatWithheld: 0, totalWithheld: 0, netPaid: 0.01 } },
    { name: 'a third of a millime up to the next', input: { gross: 0.1, incomeTaxRate: 1.5 },
      out: { grossAmount: 0.1, vatBase: 0, incomeTaxRate: 1.5, vatWithholdingRate: 0, incomeTaxWithheld: 0.002, vatWithheld: 0, totalWithheld: 0.002, netPaid: 0.098 } },
  ];
  for (const row of rows) assert.deepEqual(plain(T.calculate(row.input)), row.out, row.name);

  const refusals = [
    [{ gross: 12.3456 }, 'Montants TEJ positifs, à trois décimales maximum.'],
    [{ gross: -1 }, 'Montants TEJ positifs, à trois décimales maximum.'],
    [{ gross: '' }, 'Montant fiscal invalide : '],
    [{ gross: 100, incomeTaxRate: 1.555 }, 'Un taux TEJ comporte au maximum 2 décimales entre 0 et 100.'],
    [{ gross: 100, incomeTaxRate: 101 }, 'Un taux TEJ comporte au maximum 2 décimales entre 0 et 100.'],
    [{ gross: 100, incomeTaxRate: '-1' }, 'Un taux TEJ comporte au maximum 2 décimales entre 0 et 100.'],
    [{ gross: 100, vatAmount: 20, vatWithholdingRate: 50 }, 'La retenue TVA TEJ est de 25 % ou 100 %, si applicable.'],
    [{ gross: 0 }, 'Montant brut / TVA incohérent.'],
    [{ gross: 10, vatAmount: 11 }, 'Montant brut / TVA incohérent.'],
    [{ gross: 10, vatAmount: 10, incomeTaxRate: 100, vatWithholdingRate: 100 }, 'La retenue dépasse le montant brut.'],
  ];
  for (const [input, message] of refusals) assert.throws(() => T.calculate(input), { message }, JSON.stringify(input));
});

test('dates, tax numbers, categories and the country of Tunisia are read as the platform reads them', () => {
  const taxNumbers = [
    ['the short form', '1234567A'],
    ['the short form in lower case', '1234567a'],
    ['key, category and establishment', '1234567/A/M/000'],
    ['the same with spaces round the slashes', ' 1234567 / a / m / 000 '],
    ['the full form, key joined to the digits', '1234567A/A/M/000'],
    ['the full form, every part apart', '1234567/A/A/M/000'],
    ['the full form written together', '1234567AAM000'],
    ['the full form apart by spaces', '1234567 A A M 000'],
    ['the full form in lower case', '1234567 a / p / m / 001'],
    ['key and category written together', '1234567AM000'],
  ];
  for (const [name, written] of taxNumbers) assert.equal(T.mf(written), '1234567A', name);
  const refusedTaxNumbers = [
    ['six digits', '123456A'], ['no key letter', '12345678'], ['two digits of establishment', '1234567/A/M/00'],
    ['nothing', ''], ['a trailing slash', '1234567A/'], ['two slashes in a row', '1234567//A'],
    ['a category without establishment', '1234567/A/M'], ['a letter too many', '1234567/A/A/A/M/000'],
    ['a dash as separator', '1234567-A-M-000'], ['digits where the key letter stands', '1234567/1/M/000'],
  ];
  for (const [name, written] of refusedTaxNumbers) {
    assert.throws(() => T.mf(written), { message: 'Matricule fiscal TEJ : 7 chiffres et une lettre requis.' }, name);
  }
  assert.equal(T.date('2024-02-29'), '2024-02-29');
  for (const bad of ['2023-02-29', '2026-13-01', '2026-1-05', '05/11/2026']) {
    assert.throws(() => T.date(bad), { message: 'Date de paiement ou de naissance invalide.' }, bad);
  }
  assert.throws(() => T.date('0999-01-01'), { message: 'Année hors du schéma TEJ.' });
  assert.throws(() => T.category('SA'), { message: 'Précisez la catégorie fiscale PP ou PM.' });
  assert.equal(T.dueDate('2026-01-31'), '2026-02-28');
  assert.equal(T.dueDate('2026-12-05'), '2027-01-31');
  for (const name of ['TN', ' tunisie ', 'Tunisia', 'TUN', 'تونس']) assert.equal(T.tunisian(name), true, name);
  assert.equal(T.tunisian('France'), false);
});

test('validate refuses a certificate by the first rule it breaks', () => {
  const beneficiary = (changes) => ({ beneficiarySnapshot: { ...readyRecord().beneficiarySnapshot, ...changes } });
  const rows = [
    ['an older preparation', { fiscalVersion: 1 }, 'Ancienne retenue conservée : complétez une nouvelle préparation TEJ avec les données de paiement.'],
    ['another currency', { currency: 'EUR' }, 'Cette préparation TEJ est réservée au profil Tunisie et aux paiements en TND.'],
    ['no review', { taxReviewed: false }, 'Confirmez la vérification du régime, du taux et des exceptions.'],
    ['a payment outside the period', { dateIso: '2026-10-31' }, 'Le paiement ne correspond pas à la période déclarée.'],
    ['no reference', { sourceReference: '  ' }, 'Référence du paiement obligatoire.'],
    ['an unknown code', { operationCode: 'RS7_000099' }, 'Code opération absent de la nomenclature officielle de septembre 2026.'],
    ['a company number that is no tax number', { companySnapshot: { ...readyRecord().companySnapshot, taxId: '123' } },
      'Matricule fiscal / NIF de l’entreprise (Réglages → Entreprise) : 7 chiffres et une lettre requis.'],
    ['a beneficiary number that is no tax number', beneficiary({ tax: '765432B' }), 'Matricule fiscal TEJ : 7 chiffres et une lettre requis.'],
    ['a CIN of seven digits', beneficiary({ identifierType: 'CIN', tax: '1234567', category: 'PP', birthDate: '1980-01-01' }), 'CIN : 8 chiffres et catégorie PP requis.'],
    ['a CIN of a legal person', beneficiary({ identifierType: 'CIN', tax: '12345678', category: 'PM', birthDate: '1980-01-01' }), 'CIN : 8 chiffres et catégorie PP requis.'],
    ['a passport from Tunisia', beneficiary({ identifierType: 'PASSPORT', tax: 'X123', category: 'PP', countryCode: 'TN', birthDate: '1980-01-01' }), 'Identifiant étranger et pays ISO de la liste TEJ à compléter (TN exclu).'],
    ['a passport of a legal person', beneficiary({ identifierType: 'PASSPORT', tax: 'X123', category: 'PM', countryCode: 'FR' }), 'Passeport / séjour : catégorie PP requise.'],
    ['an unknown identifier type', beneficiary({ identifierType: 'IBAN' }), 'Identifiant étranger et pays ISO de la liste TEJ à compléter (TN exclu).'],
    ['a beneficiary without category', beneficiary({ category: '' }), 'Précisez la catégorie fiscale PP ou PM.'],
    ['a malformed e-mail', beneficiary({ email: 'contact@fournisseur' }), 'Complétez le nom, l’adresse et les coordonnées du bénéficiaire.'],
    ['residence unknown', beneficiary({ resident: 'oui' }), 'Précisez si le bénéficiaire est résident.'],
    ['an invoicing year of the last century', { invoiceYear: '1999' }, 'Exercice de facturation invalide.'],
    ['a convention', { cnpc: true }, 'Convention ou prise en charge : préparation manuelle à faire vérifier avant export.'],
    ['a net paid changed by hand', { netPaid: 1117.301 }, 'Montants de retenue incohérents : netPaid'],
    ['HT and VAT that do not add up', { htAmount: 1000.001 }, 'HT, taux TVA, montant TVA et TTC ne concordent pas avec le schéma TEJ ; vérifiez la ventilation fiscale de ce paiement.'],
    ['a VAT withholding without public payer', { publicPayer: false }, 'Confirmez le payeur public et l’applicabilité de la retenue TVA.'],
    ['the whole VAT from a resident', { vatWithholdingRate: 100, vatWithheld: 180, totalWithheld: 197.7, netPaid: 982.3 }, 'RSTVA100 est réservé aux opérations concernées avec un non-résident.'],
    ['no local reference yet', { certificateNumber: '' }, 'Attribuez d’abord une référence locale au certificat.'],
  ];
  assert.equal(T.validate(readyRecord(), { period: '2026-11' }).id, 'rs-1');
  for (const [name, changes, message] of rows) {
    assert.throws(() => T.validate(readyRecord(changes), { period: '2026-11' }), { message }, name);
  }
});

test('validate follows the threshold, zero and VAT-rate tolerance rules', () => {
  const small = { grossAmount: 999.999, baseAmount: 999.999, htAmount: 999.999, vatBase: 0, vatRate: 0, vatWithholdingRate: 0,
    incomeTaxRate: 1.5, incomeTaxWithheld: 15, vatWithheld: 0, totalWithheld: 15, netPaid: 984.999, publicPayer: false };
  assert.throws(() => T.validate(readyRecord(small)), { message: 'Cette opération exige 1 000 TND TTC, seuil compris. Justifiez tout cas particulier.' });
  assert.ok(T.validate(readyRecord({ ...small, thresholdException: 'Marché cadre' })));
  assert.ok(T.validate(readyRecord({ ...small, grossAmount: 1000, baseAmount: 1000, htAmount: 1000, netPaid: 985 })));

  const zero = { grossAmount: 0.01, baseAmount: 0.01, htAmount: 0.01, vatBase: 0, vatRate: 0, vatWithholdingRate: 0, incomeTaxRate: 1.5,
    incomeTaxWithheld: 0, vatWithheld: 0, totalWithheld: 0, netPaid: 0.01, operationCode: 'RS1_000002', publicPayer: false };
  assert.throws(() => T.validate(readyRecord(zero)), { message: 'Aucune retenue à exporter.' });
  assert.ok(T.validate(readyRecord(zero), { allowZero: true }));

  // HT 1,000.000 at 19 %: VAT one millime off still concords, two millimes off does not.
  const at19 = (vat) => ({ htAmount: 1000, vatRate: 19, vatBase: vat, grossAmount: 1000 + vat, baseAmount: 1000 + vat,
    vatWithholdingRate: 0, incomeTaxRate: 1, incomeTaxWithheld: Math.round((1000 + vat) * 10) / 1000, vatWithheld: 0,
    totalWithheld: Math.round((1000 + vat) * 10) / 1000, netPaid: Math.round((1000 + vat) * 990) / 1000, publicPayer: false });
  assert.ok(T.validate(readyRecord(at19(190))));
  assert.ok(T.validate(readyRecord(at19(189.999))));
  assert.throws(() => T.validate(readyRecord(at19(189.998))), { message: /ne concordent pas/ });
});

test('certificate numbers move on past those already taken', () => {
  const records = [{ certificateNumber: 'RS-2026-0003' }, { certificateNumber: '' }, null];
  assert.deepEqual(plain(T.certificateNumber(2026, 3, records)), { number: 'RS-2026-0004', next: 5 });
  assert.deepEqual(plain(T.certificateNumber(2026, 0, [])), { number: 'RS-2026-0001', next: 2 });
  assert.deepEqual(plain(T.certificateNumber(2027, 'x', [])), { number: 'RS-2027-0001', next: 2 });
});

test('a follow-up transition records its state, reference and reason', () => {
  const at = '2026-12-01T10:00:00.000Z';
  assert.throws(() => T.transition(readyRecord(), 'filed'), { message: 'État TEJ inconnu.' });
  assert.throws(() => T.transition(readyRecord(), 'submitted', { at }), { message: 'La référence officielle TEJ est obligatoire.' });
  assert.throws(() => T.transition(readyRecord(), 'rejected', { at }), { message: 'Indiquez le motif du rejet TEJ.' });
  const submitted = T.transition(readyRecord({ auditTrail: [{ action: 'created', at }] }), 'submitted', { reference: 'TEJ-77', at });
  assert.deepEqual(plain(submitted.tej), { status: 'submitted', officialReference: 'TEJ-77', reason: '' });
  assert.deepEqual(plain(submitted.auditTrail.map((entry) => entry.action)), ['created', 'tej-submitted']);
  const rejected = T.transition(submitted, 'rejected', { reason: 'Montant', at });
  assert.deepEqual(plain(rejected.tej), { status: 'rejected', officialReference: 'TEJ-77', reason: 'Montant' });
  assert.equal(submitted.tej.status, 'submitted', 'the original record is left as it was');
  assert.deepEqual(plain(T.states), ['to_prepare', 'exported', 'submitted', 'accepted', 'rejected', 'certificate_obtained']);
});

test('the acquisition assessment never chooses a code', () => {
  const base = { gross: 1000, payer: 'legal-person', beneficiaryRegime: 'is20' };
  const rows = [
    [{ ...base, exemption: 'Attestation 12' }, { applicable: false, reason: 'exemption', exemption: 'Attestation 12' }],
    [{ ...base, specificRate: true }, { applicable: null, reason: 'specific-rate-review' }],
    [{ ...base, payer: 'individual' }, { applicable: false, reason: 'payer-outside-scope' }],
    [{ ...base, gross: 999.999 }, { applicable: false, reason: 'below-1000' }],
    [{ ...base, beneficiaryRegime: 'unknown' }, { applicable: null, reason: 'beneficiary-regime-required' }],
  ];
  for (const [facts, expected] of rows) assert.deepEqual(plain(T.acquisitionRule(facts)), expected);
  assert.equal(T.acquisitionRule({ ...base, beneficiaryRegime: 'other' }).rate, 1.5);
  assert.equal(T.acquisitionRule({ ...base, beneficiaryRegime: 'is10' }).rate, 0.5);
  assert.equal(T.acquisitionRule(base).basis, 'TTC');
});

test('the rule module publishes only its frozen namespaces', () => {
  assert.ok(Object.isFrozen(T));
  const source = fs.readFileSync(path.join(__dirname, '..', '..', 'dist', 'tej-core.js'), 'utf8');
  assert.doesNotMatch(source, /\bdocument\.|\bwindow\.|\bstate\./);
});
