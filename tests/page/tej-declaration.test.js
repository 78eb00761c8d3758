'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { loadScript } = require('./load-script');
const { COMPANY, worked, withCin } = require('../shared/tej-golden-month.js');

const context = loadScript(['fiscal-core.js', 'tej-codes.js', 'tej-core.js', 'shell-core.js']);
const T = context.OndrixTej;
const S = context.OndrixShell;
const GOLDEN = path.join(__dirname, 'fixtures', 'tej-declaration-1234567A-2026-11-0.xml');

// Every XML the tests build must be well-formed UTF-8.
function assertWellFormed(xml) {
  execFileSync('xmllint', ['--noout', '-'], { input: Buffer.from(xml, 'utf8') });
}

test('a month of certificates gives the golden declaration byte for byte', () => {
  const built = T.build([worked(), withCin()], { period: '2026-11' });
  assert.equal(built.filename, '1234567A-2026-11-0.xml');
  assert.equal(built.count, 2);
  assert.equal(built.schema, 'TEJ September 2026');
  assert.equal(built.submitted, false);
  assert.equal(built.xml, fs.readFileSync(GOLDEN, 'utf8'));
  assertWellFormed(built.xml);
});

test('identifier elements, rectifying acts and cancellations', () => {
  const passport = worked({
    vatWithholdingRate: 100, vatWithheld: 180, totalWithheld: 197.7, netPaid: 982.3, publicPayer: false,
    beneficiarySnapshot: { ...worked().beneficiarySnapshot, identifierType: 'PASSPORT', tax: 'X1234567', category: 'PP', resident: false, countryCode: 'FR', birthDate: '1970-12-31' },
  });
  const passportXml = T.build([passport], { period: '2026-11' }).xml;
  assertWellFormed(passportXml);
  assert.match(passportXml, /<Passeport><TypeIdentifiant>3<\/TypeIdentifiant><Identifiant>X1234567<\/Identifiant><DateNaissance>31\/12\/1970<\/DateNaissance><Pays>FR<\/Pays><CategorieContribuable>PP<\/CategorieContribuable><\/Passeport>/);
  assert.match(passportXml, /<Resident>0<\/Resident>/);
  assert.match(passportXml, /<TaxeAdditionnelle Code="RSTVA100" Taux="100">180000<\/TaxeAdditionnelle>/);

  const other = worked({ beneficiarySnapshot: { ...worked().beneficiarySnapshot, identifierType: 'OTHER', tax: 'DE-99', countryCode: 'DE' } });
  assert.match(T.build([other], { period: '2026-11' }).xml,
    /<AutreIdentifiantFiscal><TypeIdentifiant>5<\/TypeIdentifiant><Identifiant>DE-99<\/Identifiant><Pays>DE<\/Pays><CategorieContribuable>PM<\/CategorieContribuable><\/AutreIdentifiantFiscal>/);

  const filed = worked({ tej: { status: 'accepted', officialReference: 'TEJ-77', reason: '' } });
  const modified = T.build([filed], { period: '2026-11', act: '1', action: 'modify' });
  assert.equal(modified.filename, '1234567A-2026-11-1.xml');
  assert.match(modified.xml, /<ActeDepot>1<\/ActeDepot>.*<ModifierCertificats><Certificat><Beneficiaire>/);
  assertWellFormed(modified.xml);

  const cancelled = T.build([filed, worked({ id: 'rs-9', certificateNumber: 'RS-2026-0009', dateIso: '2026-01-01', tej: { officialReference: 'TEJ-78' } })],
    { period: '2026-11', act: '1', action: 'cancel' });
  assert.match(cancelled.xml, /<AnnulerCertificats><Certificat><Ref_certif_chez_declarant>RS-2026-0001<\/Ref_certif_chez_declarant><\/Certificat><Certificat><Ref_certif_chez_declarant>RS-2026-0009<\/Ref_certif_chez_declarant><\/Certificat><\/AnnulerCertificats>/);
  assertWellFormed(cancelled.xml);
});

test('the builder refuses with the first rule a file breaks', () => {
  const otherCategory = worked({ id: 'rs-3', certificateNumber: 'RS-2026-0003', companySnapshot: { ...COMPANY, taxpayerCategory: 'PP' } });
  const rows = [
    ['a month that does not exist', [worked()], { period: '2026-13' }, 'Période ou acte de dépôt invalide.'],
    ['a period of another century', [worked()], { period: '1999-05' }, 'Période ou acte de dépôt invalide.'],
    ['an unknown act', [worked()], { period: '2026-11', act: '2' }, 'Période ou acte de dépôt invalide.'],
    ['an unknown action', [worked()], { period: '2026-11', action: 'replace' }, 'Période ou acte de dépôt invalide.'],
    ['a modification in an initial act', [worked()], { period: '2026-11', action: 'modify' }, 'Une correction ou annulation exige un acte rectificatif.'],
    ['no selection', [], { period: '2026-11' }, 'Aucun certificat à exporter.'],
    ['a declarant without tax number', [worked({ companySnapshot: { ...COMPANY, taxId: '' } })], { period: '2026-11' }, 'Matricule fiscal / NIF de l’entreprise (Réglages → Entreprise) : 7 chiffres et une lettre requis.'],
    ['a draft', [worked({ status: 'draft' })], { period: '2026-11' }, 'Validez la préparation avant export.'],
    ['two declarant categories', [worked(), otherCategory], { period: '2026-11' }, 'Déclarants différents : préparez des fichiers distincts.'],
    ['a certificate and its correction', [worked(), worked({ id: 'rs-4' })], { period: '2026-11' }, 'Référence certificat absente ou dupliquée.'],
    ['a payment of another month', [worked({ dateIso: '2026-10-31' })], { period: '2026-11' }, 'Le paiement ne correspond pas à la période déclarée.'],
    ['a cancellation without official reference', [worked()], { period: '2026-11', act: '1', action: 'cancel' }, 'Référence TEJ officielle nécessaire à l’annulation.'],
    ['a modification without official reference', [worked()], { period: '2026-11', act: '1', action: 'modify' }, 'Référence TEJ officielle nécessaire à la modification.'],
    ['a control character in a name', [worked({ beneficiarySnapshot: { ...worked().beneficiarySnapshot, name: 'Bip\u0007' } })], { period: '2026-11' }, 'Caractère XML interdit.'],
    ['a lone surrogate in an address', [worked({ beneficiarySnapshot: { ...worked().beneficiarySnapshot, address: 'Rue \uD83D' } })], { period: '2026-11' }, 'Caractère XML interdit.'],
    ['a reversed surrogate pair', [worked({ beneficiarySnapshot: { ...worked().beneficiarySnapshot, address: '\uDE00\uD83D' } })], { period: '2026-11' }, 'Caractère XML interdit.'],
  ];
  for (const [name, records, options, message] of rows) assert.throws(() => T.build(records, options), { message }, name);

  // The period rule reads "20", two digits and a month; any year of the schema's century is a period.
  assert.equal(T.build([worked({ dateIso: '2019-05-10', period: '2019-05', invoiceYear: '2019' })], { period: '2019-05' }).filename,
    '1234567A-2019-05-0.xml');
  // Tabs, line feeds, carriage returns and whole emoji stay allowed.
  const allowed = T.build([worked({ beneficiarySnapshot: { ...worked().beneficiarySnapshot, address: 'Rue\t1\nTunis\r😀' } })], { period: '2026-11' });
  assertWellFormed(allowed.xml);
});

test('the preparation file: byte-order mark, header, cells and line ends', () => {
  const text = S.csvText(T.preparationRows([worked({ sourceReference: '=HYPERLINK("x")' }), withCin({ operationLabel: undefined })]));
  assert.ok(text.startsWith('\uFEFF'));
  const lines = text.slice(1).split('\r\n');
  assert.equal(lines.length, 3);
  assert.equal(lines[0], 'Certificat;Date paiement;Type identifiant;Identifiant;Bénéficiaire;Adresse;Référence pièce;Code opération;Nature opération;Base;Taux IR/IS;Retenue IR/IS;Base TVA;Taux retenue TVA;Retenue TVA;Total retenu;Net payé');
  assert.equal(lines[1], 'RS-2026-0001;2026-11-05;MF;7654321B;Fournisseur & Fils;Rue de Marseille, Tunis;"\'=HYPERLINK(""x"")";RS7_000001;Montants égaux;1180;1.5;17.7;180;25;45;62.7;1117.3');
  assert.equal(lines[2], 'RS-2026-0002;2026-11-20;CIN;12345678;Salah & Fils <Sfax>;Route de l\'aéroport, Sfax;CHQ-7;RS2_000002;;500;10;50;0;0;0;50;450');
});

test('tax numbers of every accepted form reach the XML and the preparation file reduced', () => {
  const record = worked({
    companySnapshot: { ...worked().companySnapshot, taxId: '1234567 a a m 000' },
    beneficiarySnapshot: { ...worked().beneficiarySnapshot, tax: '7654321/B/A/M/001' },
  });
  const built = T.build([record], { period: '2026-11' });
  assert.equal(built.filename, '1234567A-2026-11-0.xml');
  assert.match(built.xml, /<Declarant><TypeIdentifiant>1<\/TypeIdentifiant><Identifiant>1234567A<\/Identifiant>/);
  assert.match(built.xml, /<MatriculeFiscal><TypeIdentifiant>1<\/TypeIdentifiant><Identifiant>7654321B<\/Identifiant>/);
  const rows = T.preparationRows([record, withCin(), { beneficiarySnapshot: { identifierType: 'MF', tax: 'ancien 12' } }]);
  assert.deepEqual(JSON.parse(JSON.stringify(rows.slice(1).map((row) => row[3]))), ['7654321B', '12345678', 'ancien 12']);
});

test('csvCell guards formulas in text, never numbers, and quotes what needs it', () => {
  const rows = [
    ['=SUM(A1)', "'=SUM(A1)"],
    ['  -1', "'  -1"],
    ['+216 22 123 456', "'+216 22 123 456"],
    ['@user', "'@user"],
    [-3, '-3'],
    ['a;b', '"a;b"'],
    ['dit "oui"', '"dit ""oui"""'],
    ['\n=1', '"\'\n=1"'],
    [null, ''],
    [undefined, ''],
    ['Tunis', 'Tunis'],
    [0, '0'],
  ];
  for (const [value, cell] of rows) assert.equal(S.csvCell(value), cell, JSON.stringify(value));
});
