'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { loadStockRules, plain } = require('./load-stock-rules.js');
const { loadContacts } = require('./contacts-context.js');
const { seededRandom } = require('../agreement/pattern-sampler.js');

const context = loadStockRules({ TextDecoder });
for (const name of ['shell-core.js', 'partners-core.js']) {
  const file = path.join(__dirname, '..', '..', 'dist', name);
  vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
}
const P = context.OndrixPartners;
const Shell = context.OndrixShell;
const RULES = { stock: context.OndrixStock, economics: context.OndrixEconomics };

const bytes = (text) => new TextEncoder().encode(text);
const EMAIL_MESSAGE = 'Saisissez un e-mail valide, par exemple nom@exemple.tn.';
// The e-mail rule's seam: the import hands each row's telephone and e-mail to it.
const validate = ({ email }) => {
  if (email && !/^[^@\s]+@[^@\s]+\.[a-z]{2,}$/i.test(email)) throw new Error(EMAIL_MESSAGE);
};
const thrown = (run) => {
  try {
    run();
    return null;
  } catch (error) {
    return error.message;
  }
};

test('referenceFor: the prefix, the installation series when there is one, and the first free counter', () => {
  const rows = [
    ['an empty list starts at 1', 'CLI', [], '', 'CLI-0001'],
    ['the series sits between prefix and counter', 'CLI', [], 'WIN', 'CLI-WIN-0001'],
    ['taken counters are skipped', 'ART', [{ ref: 'ART-0001' }, { ref: 'ART-0002' }], '', 'ART-0003'],
    ['a gap is filled first', 'SERV', [{ ref: 'SERV-0002' }], '', 'SERV-0001'],
    ['only an exact reference counts as taken', 'CLI', [{ ref: 'cli-0001' }, { ref: 'CLI-0001 ' }], '', 'CLI-0001'],
  ];
  for (const [name, prefix, list, series, expected] of rows) assert.equal(P.referenceFor(prefix, list, series), expected, name);
});

test('telephone keys and matching: country code, 00, Arabic-Indic digits, letters in the query', () => {
  const keys = [
    ['+216 22 123 456', '22123456'],
    ['0021622123456', '22123456'],
    ['22 123 456', '22123456'],
    ['٢٢١٢٣٤٥٦', '22123456'],
    ['۲۲۱۲۳۴۵۶', '22123456'],
    ['+33 6 12 34 56 78', '33612345678'],
    ['21612345678901', '21612345678901'],
    ['', ''],
  ];
  for (const [phone, key] of keys) assert.equal(P.phoneKey(phone), key, phone);
  const matches = [
    ['digits inside the number', '+216 22 123 456', '123 4', true],
    ['the key without code against a number with code', '+216 22 123 456', '22123456', true],
    ['the full international form against a local number', '22 123 456', '00216 22 123 456', true],
    ['Arabic-Indic query against ASCII digits', '98 765 432', '٩٨٧٦٥', true],
    ['ASCII query against Arabic-Indic digits', '٩٨ ٧٦٥ ٤٣٢', '765 4', true],
    ['a query with a letter never matches', '22 123 456', 'a22', false],
    ['a query without digits never matches', '22 123 456', '-', false],
    ['other digits', '22 123 456', '99', false],
  ];
  for (const [name, phone, query, expected] of matches) assert.equal(P.phoneMatches(phone, query), expected, name);
  const contact = { name: 'Atlas SARL', ref: 'CLI-0001', tax: '1234567A', phone: '22 123 456' };
  assert.deepEqual(['', 'atlas', 'cli-0001', '1234567a', '٢٢١', 'Béta'].map((q) => P.contactMatches(contact, q)), [true, true, true, true, true, false]);
});

test('the duplicate-telephone rule: one key per number, a separate record only when confirmed, the edited record itself excluded', () => {
  const atlas = { uuid: 'c-1', name: 'Atlas', ref: 'CLI-0001', phone: '+216 22 123 456' };
  const contacts = [atlas];
  const message = 'Ce téléphone existe déjà. Ouvrez la fiche existante ou confirmez une fiche distincte.';
  const rows = [
    ['the same number without code', { name: 'B', phone: '22123456' }, {}, message],
    ['the same number with 00216', { name: 'B', phone: '00216 22 123 456' }, {}, message],
    ['confirmed as a separate record', { name: 'B', phone: '22123456' }, { confirmDuplicate: true }, null],
    ['the edited record keeps its own number', { name: 'Atlas', phone: '22123456' }, { previous: atlas }, null],
    ['another number', { name: 'B', phone: '98 765 432' }, {}, null],
    ['no number', { name: 'B', phone: '' }, {}, null],
    ['a reference in another case', { name: 'B', ref: 'cli-0001' }, {}, 'Cette référence existe déjà.'],
    ['no name', { name: '  ' }, {}, 'Indiquez le nom du client.'],
  ];
  for (const [name, input, options, expected] of rows) {
    assert.equal(thrown(() => P.contactRecord(input, { contacts, operationId: 'op', ...options })), expected, name);
  }
  const made = plain(P.contactRecord({ name: 'Société Générale Tunis', identifierType: 'CIN' }, { contacts, operationId: 'op', series: 'WIN' }));
  assert.deepEqual([made.ref, made.uuid, made.role, made.initials, made.type, made.phone, made.tax, made.invoiced, made.due],
    ['CLI-WIN-0001', 'op', 'Client', 'SG', 'Particulier', '', '', 0, 0]);
});

test('csvCell: text starting with = + @ or - after white space gets an apostrophe, numbers never do', () => {
  const rows = [['=SUM(A1)', "'=SUM(A1)"], ['  +216', "'  +216"], ['@x', "'@x"], ['-5', "'-5"], [-5, '-5'], [3.5, '3.5'],
    ['a;b', '"a;b"'], ['dit "oui"', '"dit ""oui"""'], ['Tunis', 'Tunis'], [null, '']];
  for (const [value, cell] of rows) assert.equal(Shell.csvCell(value), cell, JSON.stringify(value));
});

test('the CSV reader: separators, byte-order mark, CRLF, quotes, empty rows', () => {
  const rows = [
    ['a comma line without semicolons reads ","', 'Nom,Tel\nA,1', [['Nom', 'Tel'], ['A', '1']]],
    ['two of each is a tie, read with ";"', 'a,b;c,d;e\nx;y', [['a,b', 'c,d', 'e'], ['x', 'y']]],
    ['byte-order mark and CRLF', '\uFEFFNom;Tel\r\nA ; 1\r\n', [['Nom', 'Tel'], ['A', '1']]],
    ['separator, line break and doubled quotes inside quotes', 'Nom;Adresse\n"A;B";"rue ""1""\r\nTunis"', [['Nom', 'Adresse'], ['A;B', 'rue "1"\r\nTunis']]],
    ['rows of empty cells are dropped', 'Nom\n;\n\nA\n', [['Nom'], ['A']]],
  ];
  for (const [name, text, expected] of rows) assert.deepEqual(plain(P.parseDelimitedText(text)), expected, name);
  assert.deepEqual(['Téléphone', 'Type d’identifiant', ' E-mail ', 'Catégorie'].map(P.normalizeHeader), ['telephone', 'type d identifiant', 'e mail', 'categorie']);
});

test('the contact import: whole or nothing, the size limit, UTF-8, the name column, skipped repeats', () => {
  const existing = [{ name: 'Atlas', ref: 'CLI-0001', phone: '22 123 456' }];
  const refusals = [
    ['over five million bytes', new Uint8Array(5000001), 'Le fichier dépasse 5 Mo.'],
    ['a one-line file', bytes('Nom;Téléphone\n'), 'Le fichier CSV ne contient aucune fiche.'],
    ['no name column', bytes('Société;Tel\nA;1\n'), 'Ajoutez une colonne « Nom » ou « Raison sociale ».'],
    ['row 4 with an invalid e-mail stops everything', bytes('Nom;E-mail\nA;a@b.tn\nB;\nC;pas-un-mail\nD;\nE;\n'), `Ligne 4 : ${EMAIL_MESSAGE}`],
  ];
  for (const [name, file, expected] of refusals) assert.equal(thrown(() => P.importContacts(file, existing, { validate })), expected, name);
  assert.equal(thrown(() => P.importContacts(bytes('Nom;E-mail\nC;x\n'), [], { validate, lang: 'ar' })), `السطر 2: ${EMAIL_MESSAGE}`);
  const atLimit = bytes('Nom\nAtlas' + ' '.repeat(5000000 - 9));
  assert.equal(atLimit.byteLength, 5000000);
  assert.equal(P.importContacts(atLimit, [], { validate }).accepted[0].name, 'Atlas', 'five million bytes exactly are read');

  const file = bytes('\uFEFFRaison sociale;Tél;Rôle;Adresse;Langue\r\nATLAS;;Client;;\r\nNouveau;+216 22 123 456;;;\r\nSfax Bâtiment;98 765 432;Fournisseur;Route de Gabès;العربية\r\nsfax bâtiment;;;;\r\n;55 555 555;;;\r\nMixte;;client/fournisseur;;\r\n');
  const { accepted, skipped } = plain(P.importContacts(file, existing, { validate, series: 'WIN' }));
  assert.deepEqual(accepted.map((c) => [c.name, c.ref, c.role, c.phone, c.address, c.lang, c.type, c.identifierType, c.initials]), [
    ['Sfax Bâtiment', 'CLI-WIN-0001', 'Fournisseur', '98 765 432', 'Route de Gabès', 'العربية', 'Entreprise', 'MF', 'SB'],
    ['Mixte', 'CLI-WIN-0002', 'Client + fournisseur', '', '', 'Français', 'Entreprise', 'MF', 'M'],
  ]);
  assert.equal(skipped, 4);
  assert.deepEqual([[1, 0], [2, 1], [3, 2]].map(([a, s]) => P.importNotice(a, s)), ['1 contact importé.', '2 contacts importés · 1 ignoré.', '3 contacts importés · 2 ignorés.']);
});

// The bytes a Windows code page gives to a text: Windows-1256 from the
// decoder itself; Windows-1252 as Latin-1 with the few marks used here.
function encoder(byteOf) {
  return (text) => Uint8Array.from([...text].map((character) => {
    if (!byteOf.has(character)) throw new Error(`${character} has no byte`);
    return byteOf.get(character);
  }));
}
const latin1 = [...Array(256).keys()].filter((byte) => byte < 0x80 || byte > 0x9f).map((byte) => [String.fromCharCode(byte), byte]);
const windows1252 = encoder(new Map([...latin1, ['’', 0x92], ['€', 0x80], ['œ', 0x9c], ['Œ', 0x8c]]));
const decoder1256 = new TextDecoder('windows-1256');
const windows1256 = encoder(new Map([...Array(256).keys()].map((byte) => [decoder1256.decode(new Uint8Array([byte])), byte])));
const utf16 = (text, bigEndian, mark = true) => {
  const units = [...(mark ? '\uFEFF' : '') + text].map((c) => c.charCodeAt(0));
  return Uint8Array.from(units.flatMap((unit) => (bigEndian ? [unit >> 8, unit & 255] : [unit & 255, unit >> 8])));
};

test('the contact import reads UTF-8 with or without its mark, Windows-1252 in either case and Windows-1256 Arabic names', () => {
  const french = 'Raison sociale;Téléphone;Rôle;Catégorie;Adresse\r\nSociété Générale;22 123 456;Fournisseur;Banque;Rue de l’Été, Cœur €\r\nÉlève Hôtel;98 765 432;Client;Hôtellerie;Gabès\r\n';
  const upper = 'RAISON SOCIALE;TÉLÉPHONE;RÔLE;CATÉGORIE;ADRESSE\r\nSOCIÉTÉ GÉNÉRALE;22 123 456;FOURNISSEUR;BANQUE;ROUTE DE GABÈS\r\nÇA VA ÊTRE;98 765 432;CLIENT;ÉTAT;À SFAX\r\n';
  const arabic = 'Nom;Téléphone;Adresse;Langue\r\nمحمد الصالحي;22 123 456;نهج الحرية، تونس;العربية\r\nشركة النور للتجارة;98 765 432;صفاقس;العربية\r\n';
  const read = (text) => text.split('\r\n').slice(1).filter(Boolean).map((line) => line.split(';'));
  const rows = [
    ['UTF-8 without its mark', bytes(french), french],
    ['UTF-8 with its mark', bytes('\uFEFF' + french), french],
    ['Windows-1252, lower-case accents', windows1252(french), french],
    ['Windows-1252, upper-case French', windows1252(upper), upper],
    ['UTF-8, upper-case French', bytes(upper), upper],
    ['Windows-1256, Arabic names', windows1256(arabic), arabic],
    ['UTF-8, Arabic names', bytes(arabic), arabic],
  ];
  for (const [name, file, text] of rows) {
    const { accepted, skipped } = plain(P.importContacts(file, [], { validate }));
    const fields = text.startsWith('Nom;') ? ['name', 'phone', 'address', 'lang'] : ['name', 'phone', 'role', 'type', 'address'];
    const expected = read(text).map((cells) => cells.map((cell, i) => (fields[i] === 'role' ? (cell.toLowerCase().includes('fourn') ? 'Fournisseur' : 'Client') : cell)));
    assert.deepEqual(accepted.map((contact) => fields.map((key) => contact[key])), expected, name);
    assert.equal(skipped, 0, name);
    assert.ok(!JSON.stringify(accepted).includes('\uFFFD'), `${name}: no replacement character`);
  }
});

test('the contact import refuses UTF-16, undecodable files and unknown headers whole, with their own message', () => {
  const utf16Message = 'Ce fichier est enregistré en UTF-16. Enregistrez-le en « CSV UTF-8 » ou en « CSV (séparateur : point-virgule) », puis importez-le à nouveau.';
  const unreadable = 'Ce fichier n’est pas un texte CSV lisible. Enregistrez-le en « CSV UTF-8 », puis importez-le à nouveau.';
  const text = 'Nom;Téléphone\r\nSociété;22 123 456\r\n';
  const rows = [
    ['UTF-16 little-endian with its mark', utf16(text, false), utf16Message],
    ['UTF-16 big-endian with its mark', utf16(text, true), utf16Message],
    ['UTF-16 without a mark', utf16(text, false, false), utf16Message],
    ['a workbook renamed .csv', Uint8Array.from([0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x06, 0x00, ...bytes('Nom;Tel\nA;1\n')]), unreadable],
    ['bytes Windows-1252 leaves unassigned', Uint8Array.from([...bytes('Nom\nSoci'), 0xe9, ...bytes('t'), 0x81, ...bytes('\n')]), unreadable],
    ['a Windows-1252 header without a name column', windows1252('Société;Téléphone\r\nA;22 123 456\r\n'), 'Ajoutez une colonne « Nom » ou « Raison sociale ».'],
  ];
  for (const [name, file, expected] of rows) assert.equal(thrown(() => P.importContacts(file, [], { validate })), expected, name);
});

test('the contact file: name, byte-order mark, header, CRLF, guarded cells; re-importing it keeps the contact', () => {
  const contact = { name: 'Société Générale / Tunis', role: 'Client + fournisseur', tax: '123', phone: '+216 22 123 456', email: 'a@b.tn', address: 'Rue 1; Tunis', lang: 'Bilingue', birthDate: '' };
  const file = P.contactFile(contact, Shell.csvText);
  assert.equal(file.name, 'ondrix-contact-soci-t-g-n-rale-tunis.csv');
  assert.equal(file.type, 'text/csv;charset=utf-8');
  assert.equal(file.text, '\uFEFFNom;Rôle;Type identifiant;Identifiant;Date de naissance;Téléphone;E-mail;Adresse;Langue\r\n'
    + "Société Générale / Tunis;Client + fournisseur;MF;123;;'+216 22 123 456;a@b.tn;\"Rue 1; Tunis\";Bilingue");
  const { accepted } = plain(P.importContacts(bytes(file.text), [], { validate }));
  assert.deepEqual([accepted[0].name, accepted[0].role, accepted[0].identifierType, accepted[0].phone, accepted[0].address, accepted[0].lang, accepted[0].tax],
    ['Société Générale / Tunis', 'Client + fournisseur', 'MF', '+216 22 123 456', 'Rue 1; Tunis', 'Bilingue', '']);
});

test('an exported contact reads back into an empty company as it was, hostile and formula-like values included', () => {
  const Contacts = loadContacts().OndrixContacts;
  const rules = { validate: (record) => Contacts.assertRecord(record) };
  const KEPT = ['name', 'role', 'identifierType', 'birthDate', 'phone', 'email', 'address', 'lang'];
  const contacts = [
    { name: '-Tiret SARL', role: 'Fournisseur', identifierType: 'CIN', birthDate: '1990-05-01', phone: '+216 98 765 432', email: 'a@b.tn', address: '=HYPERLINK("http://x.tn";"ici")', lang: 'العربية' },
    { name: '@Arobase & "Cie"; Tunis', role: 'Client + fournisseur', identifierType: 'PASSPORT', birthDate: '', phone: '  +33 6 12 34 56 78', email: '', address: '+ rue 1\r\nbloc "B"; 2e', lang: 'Bilingue' },
    { name: '=1+1', role: 'Client', identifierType: 'OTHER', birthDate: '', phone: '00216 22 123 456', email: 'x.y@z.com.tn', address: '\t-5', lang: 'Français' },
    { name: "'Apostrophe d’abord", role: 'Client', identifierType: 'MF', birthDate: '', phone: '', email: '', address: "'+ pas une formule", lang: 'Français' },
    { name: 'محمد الصالحي', role: 'Client', identifierType: 'MF', birthDate: '', phone: '٢٢١٢٣٤٥٦', email: '', address: ' @ sfax', lang: 'العربية' },
  ];
  for (const contact of contacts) {
    const file = P.contactFile(contact, Shell.csvText);
    const { accepted, skipped } = plain(P.importContacts(bytes(file.text), [], rules));
    assert.equal(skipped, 0, contact.name);
    const back = Object.fromEntries(KEPT.map((key) => [key, accepted[0][key]]));
    const expected = Object.fromEntries(KEPT.map((key) => [key, contact[key]]));
    // An apostrophe of the value itself before such a character is taken for the guard.
    if (contact.address === "'+ pas une formule") expected.address = '+ pas une formule';
    assert.deepEqual(back, expected, contact.name);
  }
});

// The row loop as it first stood, searching every earlier row for each new
// one: the reference the linear import must agree with.
function quadraticImport(text, existing, { validate, lang = 'fr', series = '' }) {
  const rows = P.parseDelimitedText(text);
  const headers = rows[0].map(P.normalizeHeader);
  const aliases = { name: ['nom', 'name', 'raison sociale', 'client', 'fournisseur'], role: ['role', 'type de contact', 'client fournisseur'], phone: ['telephone', 'tel', 'phone'], email: ['email', 'e mail', 'courriel'], type: ['type', 'forme', 'categorie'] };
  const columns = Object.fromEntries(Object.entries(aliases).map(([key, names]) => [key, headers.findIndex((header) => names.includes(header))]));
  const known = existing.filter((contact) => contact && typeof contact === 'object');
  const seen = known.map((contact) => ({ name: contact.name, key: P.phoneKey(contact.phone) }));
  const accepted = [];
  let skipped = 0;
  rows.slice(1).forEach((cells, index) => {
    const line = index + 2;
    const cell = (key) => (columns[key] >= 0 ? String(cells[columns[key]] ?? '') : '');
    const name = cell('name');
    if (!name) return void (skipped += 1);
    try {
      validate({ phone: cell('phone'), email: cell('email') });
    } catch (error) {
      throw new Error(lang === 'ar' ? `السطر ${line}: ${error.message}` : `Ligne ${line} : ${error.message}`);
    }
    const key = P.phoneKey(cell('phone'));
    if (seen.some((other) => String(other.name ?? '').toLowerCase() === name.toLowerCase() || (key && other.key === key))) return void (skipped += 1);
    seen.push({ name, key });
    const role = cell('role').toLowerCase();
    accepted.push({
      name,
      role: role.includes('fourn') && role.includes('client') ? 'Client + fournisseur' : role.includes('fourn') ? 'Fournisseur' : 'Client',
      ref: P.referenceFor('CLI', [...known, ...accepted], series),
      initials: P.initials(name),
      type: cell('type') || 'Entreprise',
      phone: cell('phone'),
      email: cell('email'),
    });
  });
  return { accepted, skipped };
}

test('the linear import accepts, skips, numbers and refuses exactly as the row-by-row search did, over 500 rows', () => {
  const Contacts = loadContacts().OndrixContacts;
  const validate = (record) => Contacts.assertRecord(record);
  const random = seededRandom(38);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const existing = [
    { name: 'Atlas', ref: 'CLI-0001', phone: '22 100 000' },
    { name: 'Béta', ref: 'CLI-0003', phone: '' },
    { name: 'Sans référence' },
    'not a contact',
  ];
  const lines = ['Nom;Téléphone;E-mail;Rôle;Catégorie'];
  for (let i = 0; i < 500; i += 1) {
    const number = 22100000 + Math.floor(random() * 400);
    const phone = pick(['', `${number}`, `+216 ${number}`, `00216${number}`, `+33 6 12 34 ${String(i % 100).padStart(2, '0')} 00`]);
    const name = pick(['', `Société ${i % 300}`, `SOCIÉTÉ ${i % 300}`, 'atlas', `Client ${i}`]);
    lines.push([name, phone, pick(['', `c${i}@exemple.tn`]), pick(['Client', 'Fournisseur', 'client/fournisseur', '']), pick(['', 'Particulier'])].join(';'));
  }
  const file = lines.join('\r\n');
  const invalid = [...lines.slice(0, 401), 'Mauvais;;pas-un-mail;;', ...lines.slice(401)].join('\r\n');
  for (const [name, text, lang, series] of [['valid rows', file, 'fr', ''], ['with a series', file, 'fr', 'WIN'], ['a row past 400 refused', invalid, 'ar', '']]) {
    const options = { validate, lang, series };
    const old = thrown(() => quadraticImport(text, existing, options)) || plain(quadraticImport(text, existing, options));
    const now = thrown(() => P.importContacts(bytes(text), existing, options)) || plain(P.importContacts(bytes(text), existing, options));
    const fields = (result) => (typeof result === 'string' ? result
      : { skipped: result.skipped, accepted: result.accepted.map((c) => [c.name, c.role, c.ref, c.initials, c.type, c.phone, c.email]) });
    assert.deepEqual(fields(now), fields(old), name);
    if (typeof old !== 'string') assert.ok(old.accepted.length > 150 && old.skipped > 150, `${name}: both kinds of row occur`);
  }
  assert.match(thrown(() => P.importContacts(bytes(invalid), existing, { validate })), /^Ligne 4\d\d : Saisissez un e-mail valide/);
});

test('imported references are the lowest counters no contact holds in any case', () => {
  const existing = [{ name: 'A', ref: 'cli-0001' }, { name: 'B', ref: ' CLI-0002 ' }, { name: 'C', ref: 'CLI-0004' }];
  const { accepted } = plain(P.importContacts(bytes('Nom\nX\nY\nZ\n'), existing, { validate }));
  assert.deepEqual(accepted.map((contact) => contact.ref), ['CLI-0003', 'CLI-0005', 'CLI-0006']);
});

test('an import read in steps gives what one pass gives, and tells how far it has read', () => {
  const file = bytes(['Nom', ...Array.from({ length: 25 }, (_, i) => `N${i % 20}`)].join('\n'));
  const job = P.contactImport(file, [], { validate });
  const read = [];
  while (!job.step(10)) read.push(job.read());
  assert.deepEqual([job.rows, read, job.read()], [25, [10, 20], 25]);
  assert.deepEqual(plain(job.result()), plain(P.importContacts(file, [], { validate })));
});

const COMPANY = { currency: 'TND', defaultVat: 19, priceMode: 'HT' };
const SCREW = { uuid: 'p-1', ref: 'ART-0001', name: 'Vis', kind: 'Produit', unit: 'Pièce', trackStock: true, costCurrency: 'TND', economics: { currency: 'TND' } };
const MOVED = [{ id: 'initial:p-1', kind: 'initial', lines: [{ productId: 'p-1', quantity: 5 }] }];

function saved(input, options = {}) {
  const products = options.products || [SCREW];
  return P.productRecord(input, { products, movements: MOVED, company: COMPANY, operationId: 'op', costAllowed: true, rules: RULES, ...options });
}

test('product protection: after a movement kind, unit, tracking and cost currency are fixed; archiving passes', () => {
  const locked = 'Le suivi, le type et l’unité sont protégés après un mouvement. Archivez cette fiche si nécessaire.';
  const base = { name: 'Vis', kind: 'Produit', trackStock: true };
  const rows = [
    ['unit from Pièce to Carton', { ...base, unit: 'Carton' }, locked],
    ['kind to Service', { ...base, kind: 'Service' }, locked],
    ['tracking switched off', { ...base, trackStock: false }, locked],
    ['cost currency changed', { ...base, costInput: { currency: 'EUR' } }, 'La devise du stock est protégée après un mouvement.'],
    ['archived', { ...base, active: false }, null],
    ['a new price', { ...base, price: '3.2' }, null],
  ];
  for (const [name, input, expected] of rows) assert.equal(thrown(() => saved(input, { previous: SCREW })), expected, name);
  assert.equal(thrown(() => saved({ ...base, unit: 'Carton', costInput: { currency: 'EUR' } }, { previous: SCREW, movements: [] })), null, 'without movements everything may change');
});

test('product fields: VAT, references, service tracking, initial movement', () => {
  const rows = [
    ['VAT cleared by the user is 0', { name: 'A', vat: '' }, (r) => r.record.vat, 0],
    ['VAT never sent takes the company rate', { name: 'A' }, (r) => r.record.vat, 19],
    ['VAT 100 is accepted', { name: 'A', vat: '100' }, (r) => r.record.vat, 100],
    ['a service is never tracked', { name: 'A', kind: 'Service', trackStock: true, initialQuantity: '3' }, (r) => [r.record.trackStock, r.record.unit, r.record.ref, r.initial], [false, 'Forfait', 'SERV-0001', null]],
    ['a new product gets the next reference', { name: 'A' }, (r) => [r.record.ref, r.record.barcode, r.record.unit], ['ART-0002', 'ART-0002', 'Pièce']],
    ['an initial quantity of 0 makes a movement and a known quantity', { name: 'A', trackStock: true, initialQuantity: '0' },
      (r) => [r.initial.id, r.initial.quantity, r.initial.reason, r.record.stockQuantityKnown], ['initial:op', '0', 'Stock initial', true]],
    ['no initial quantity: no movement, an unknown quantity', { name: 'A', trackStock: true, initialQuantity: '' }, (r) => [r.initial, r.record.stockQuantityKnown], [null, false]],
    ['the initial movement carries the purchase cost', { name: 'A', trackStock: true, initialQuantity: '2', purchasePrice: '4' }, (r) => [r.initial.cost.amount, r.record.purchasePrice], [4, 4]],
  ];
  for (const [name, input, read, expected] of rows) assert.deepEqual(plain(read(saved(input))), expected, name);
  const refusals = [
    [{ name: 'A', vat: '100.5' }, 'TVA invalide.'],
    [{ name: 'A', vat: 'x' }, 'TVA invalide.'],
    [{ name: '' }, 'Indiquez une désignation.'],
    [{ name: 'A', ref: 'art-0001' }, 'Cette référence existe déjà.'],
    [{ name: 'A', price: '-1' }, 'Montant invalide.'],
    [{ name: 'A', lowStockThreshold: 'x' }, 'Seuil invalide.'],
  ];
  for (const [input, expected] of refusals) assert.equal(thrown(() => saved(input)), expected, JSON.stringify(input));
});

test('reference repair at load: empty and repeated references get free ART- numbers, kept in previousRefs', () => {
  const list = [{ ref: 'A1' }, { ref: 'a1' }, { ref: '' }, { ref: 'ART-000001' }, { ref: 'A1', previousRefs: ['old'] }, { ref: 'B', barcode: '123' }];
  P.migrateProductReferences(list);
  assert.deepEqual(plain(list), [
    { ref: 'A1', barcode: 'A1' },
    { ref: 'ART-000002', previousRefs: ['a1'], barcode: 'ART-000002' },
    { ref: 'ART-000003', barcode: 'ART-000003' },
    { ref: 'ART-000001', barcode: 'ART-000001' },
    { ref: 'ART-000004', previousRefs: ['old', 'A1'], barcode: 'ART-000004' },
    { ref: 'B', barcode: '123' },
  ]);
  const again = plain(list);
  P.migrateProductReferences(again);
  assert.deepEqual(again, plain(list), 'a second run changes nothing');
});
