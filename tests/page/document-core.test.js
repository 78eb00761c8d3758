'use strict';
const test = require('node:test');
const { seededRandom } = require('../agreement/pattern-sampler.js');
const assert = require('node:assert/strict');
const { loadScript } = require('./load-script');

const D = loadScript('document-core.js').OndrixDocuments;
const plain = (value) => JSON.parse(JSON.stringify(value));

// Mid-March 2026, local time: the current year of the settings screen.
const NOW = new Date(2026, 2, 15, 10, 0, 0);
const counters = (invoice) => ({ order: 1, quote: 1, delivery: 1, invoice, receipt: 1, credit: 1 });
const ids = (...list) => list.map((id) => ({ id, type: 'invoice', status: 'pending' }));

test('kinds in their order, with prefixes and names; unknown kinds keep their key', () => {
  assert.deepEqual(plain(D.kinds.map((kind) => [kind.key, kind.prefix])),
    [['quote', 'DEV'], ['order', 'CMD'], ['delivery', 'BL'], ['invoice', 'FAC'], ['credit', 'AV'], ['receipt', 'REC']]);
  assert.ok(Object.isFrozen(D.kinds) && Object.isFrozen(D.kinds[0]));
  assert.equal(D.typeName('delivery', 'fr'), 'Bon de livraison');
  assert.equal(D.typeName('credit', 'ar'), 'فاتورة إرجاع');
  assert.equal(D.typeName('quote', 'de'), 'Devis', 'a language without names falls back to French');
  assert.equal(D.typeName('ticket', 'fr'), 'ticket');
  assert.equal(D.typeLabel('invoice', 'bilingual'), 'Facture / فاتورة');
  assert.equal(D.typeLabel('receipt', 'ar'), 'وصل خلاص');
  assert.equal(D.typeLabel('order', 'fr'), 'Commande client');
});

test('document language modes', () => {
  const cases = [
    ['FR + عربي', 'bilingual'], ['Bilingue', 'bilingual'], ['BILINGUAL', 'bilingual'], ['العربية', 'ar'], ['AR', 'ar'],
    ['ar', 'ar'], ['Français', 'fr'], ['', 'fr'], [undefined, 'fr'], ['Arabe', 'fr'],
  ];
  for (const [language, mode] of cases) assert.equal(D.languageMode(language), mode, String(language));
});

test('status labels and classes; unknown statuses read as pending', () => {
  const cases = [
    ['paid', 'invoice', 'fr', { label: 'Payée', cls: 'paid' }],
    ['paid', 'receipt', 'fr', { label: 'Payé', cls: 'paid' }],
    ['paid', 'receipt', 'ar', { label: 'مدفوعة', cls: 'paid' }],
    ['validated', 'quote', 'fr', { label: 'Validé', cls: 'accepted' }],
    ['invoiced', 'delivery', 'fr', { label: 'Facturé', cls: 'paid' }],
    ['draft', 'invoice', 'ar', { label: 'مسودة', cls: 'draft' }],
    ['cancelled', 'invoice', 'fr', { label: 'En attente', cls: 'pending' }],
    ['constructor', 'invoice', 'fr', { label: 'En attente', cls: 'pending' }],
    [undefined, 'invoice', 'fr', { label: 'En attente', cls: 'pending' }],
  ];
  for (const [status, type, lang, expected] of cases) assert.deepEqual(plain(D.statusInfo(status, type, lang)), expected, `${status} ${type} ${lang}`);
});

test('the number given at validation: counters, series, taken numbers', () => {
  const cases = [
    ['the device prefix whatever the date', counters(7), 'WIN', '2025-01-01', [], 'FAC-WIN-0007'],
    ['the device prefix with an empty date', counters(7), 'WIN', '', [], 'FAC-WIN-0007'],
    ['a taken identifier is skipped', counters(7), 'WIN', '2026-03-01', ids('FAC-WIN-0007'), 'FAC-WIN-0008'],
    ['a gap below the last number is never filled', counters(7), 'WIN', '', ids('FAC-WIN-0007', 'FAC-WIN-0008', 'FAC-WIN-0010'), 'FAC-WIN-0011'],
    ['without a prefix the series is the document’s year', counters(21), '', '2025-12-31', [], 'FAC-2025-0021'],
    ['a new year continues the counter', counters(15), '', '2027-01-05', ids('FAC-2026-0014'), 'FAC-2027-0015'],
    ['an empty date is today', counters(3), '', '', [], 'FAC-2026-0003'],
    ['an unreadable date is this year', counters(3), '', '2026-02-30', [], 'FAC-2026-0003'],
    ['five digits are written whole', counters(12345), '', '2026-06-01', [], 'FAC-2026-12345'],
    ['a counter that is not a number counts as 1', counters('abc'), '', '2026-06-01', [], 'FAC-2026-0001'],
    ['a counter below 1 counts as 1', counters(-4), '', '2026-06-01', [], 'FAC-2026-0001'],
    ['a missing counter counts as 1', {}, '', '2026-06-01', [], 'FAC-2026-0001'],
  ];
  for (const [name, numbering, prefix, date, docs, id] of cases) {
    assert.equal(D.nextIdentity('invoice', date, { numbering, prefix, docs, now: NOW }).id, id, name);
    assert.equal(D.nextIdentity('invoice', date, { numbering, prefix, index: D.seriesIndex(docs), now: NOW }).id, id, `${name}, from the index`);
  }
  assert.deepEqual(plain(D.nextIdentity('credit', '2025-12-31', { numbering: { credit: 4 }, docs: ids('AV-2025-0004'), now: NOW })),
    { id: 'AV-2025-0005', number: 5, year: 2025 });
  assert.deepEqual(plain(D.nextIdentity('ticket', '2026-01-01', { numbering: {}, now: NOW })), { id: '', number: 1, year: 2026 });
});

// A device that opens another device's snapshot starts its counters at 1;
// the series it numbers in already runs further.
test('the number given at validation never goes back behind its own series', () => {
  const kinds = [['quote', 'DEV'], ['order', 'CMD'], ['delivery', 'BL'], ['invoice', 'FAC'], ['credit', 'AV'], ['receipt', 'REC']];
  const all = (counter) => Object.fromEntries(kinds.map(([key]) => [key, counter]));
  const recorded = (...list) => list.map((id) => ({ id, status: 'validated' }));
  const cases = [
    // name, counters, prefix, date, recorded identifiers, { kind: identifier given }
    ['a prefix: every kind continues its series from a reset counter', all(1), 'WIN', '2026-06-01',
      recorded('FAC-WIN-0021', 'FAC-WIN-0009', 'DEV-WIN-0004', 'CMD-WIN-0002', 'BL-WIN-0013', 'AV-WIN-0001', 'REC-WIN-0030'),
      { quote: 'DEV-WIN-0005', order: 'CMD-WIN-0003', delivery: 'BL-WIN-0014', invoice: 'FAC-WIN-0022', credit: 'AV-WIN-0002', receipt: 'REC-WIN-0031' }],
    ['a prefix: another series and drafts do not count', all(1), 'WIN', '2026-06-01',
      recorded('FAC-AND-0050', 'FAC-2026-0040', 'BROUILLON-WIN-0070', 'FAC-WIN-0003-bis'),
      { invoice: 'FAC-WIN-0001', receipt: 'REC-WIN-0001' }],
    ['no prefix: the series of the document’s year', all(1), '', '2026-06-01',
      recorded('FAC-2026-0021', 'FAC-2025-0090', 'REC-2026-0007'),
      { invoice: 'FAC-2026-0022', receipt: 'REC-2026-0008', credit: 'AV-2026-0001' }],
    ['no prefix: a document dated last year continues last year’s series', all(1), '', '2025-12-31',
      recorded('FAC-2026-0021', 'FAC-2025-0090'),
      { invoice: 'FAC-2025-0091' }],
    ['no prefix: a new year keeps the counter', all(15), '', '2027-01-05',
      recorded('FAC-2026-0014', 'DEV-2026-0030'),
      { invoice: 'FAC-2027-0015', quote: 'DEV-2027-0015' }],
    ['a counter already above the floor stays', all(40), 'WIN', '2026-06-01',
      recorded('FAC-WIN-0021', 'BL-WIN-0039'),
      { invoice: 'FAC-WIN-0040', delivery: 'BL-WIN-0040' }],
  ];
  for (const [name, numbering, prefix, date, docs, expected] of cases) {
    for (const [type, id] of Object.entries(expected)) {
      const identity = D.nextIdentity(type, date, { numbering, prefix, docs, now: NOW });
      assert.equal(identity.id, id, `${name}: ${type}`);
      assert.equal(identity.number, Number(id.slice(id.lastIndexOf('-') + 1)), `${name}: ${type} counter`);
      assert.deepEqual(D.nextIdentity(type, date, { numbering, prefix, index: D.seriesIndex(docs), now: NOW }), identity, `${name}: ${type}, from the index`);
    }
  }
  // The settings screen's next number and the validation's agree for today's series.
  const docs = recorded('FAC-WIN-0021');
  assert.equal(D.formattedNumber('invoice', D.minimumNextNumber('invoice', docs, { prefix: 'WIN', now: NOW }), { prefix: 'WIN', now: NOW }),
    D.nextIdentity('invoice', '', { numbering: all(1), prefix: 'WIN', docs, now: NOW }).id);
});

test('the numbering settings: series prefix, minimum next number, what the user may enter', () => {
  const existing = ids('FAC-2026-0020', 'FAC-2026-0003', 'FAC-2025-0090', 'FAC-2026-0020-bis', 'fac-2026-0030', 'FAC-WIN-0040', 'DEV-2026-0050', 'BROUILLON-0060');
  const here = { now: NOW };
  assert.equal(D.seriesPrefix('invoice', here), 'FAC-2026-');
  assert.equal(D.seriesPrefix('delivery', { prefix: 'WIN', now: NOW }), 'BL-WIN-');
  assert.equal(D.seriesPrefix('ticket', here), '');
  // Only identifiers of this kind and this year's series count; an invoice of 2025 does not.
  assert.equal(D.nextNumberFromDocuments('invoice', existing, here), 21);
  assert.equal(D.nextNumberFromDocuments('invoice', existing, { prefix: 'WIN', now: NOW }), 41);
  assert.equal(D.nextNumberFromDocuments('quote', existing, here), 51);
  assert.equal(D.nextNumberFromDocuments('order', existing, here), 1);
  assert.equal(D.nextNumberFromDocuments('ticket', existing, here), 1);
  assert.equal(D.nextNumberFromDocuments('invoice', ids('FAC-2026-0021'), { prefix: '2026', now: NOW }), 22, 'a prefix is matched as text');
  assert.equal(D.nextNumberFromDocuments('invoice', ids('FAC-W.N-0005', 'FAC-WIN-0009'), { prefix: 'W.N', now: NOW }), 6);

  const minimum = D.minimumNextNumber('invoice', existing, here);
  assert.equal(minimum, 21);
  for (const [typed, stored] of [[3, 21], [21, 21], [25.7, 25], ['30', 30], ['', 21], ['abc', 21], [-2, 21]]) {
    assert.equal(D.nextNumberSetting(typed, minimum), stored, `typed ${typed}`);
  }
  assert.equal(D.nextNumberSetting('', 1), 1);
  // Raising the counter to 21 makes the next invoice end in 0021.
  assert.equal(D.formattedNumber('invoice', undefined, { numbering: counters(21), now: NOW }), 'FAC-2026-0021');
  assert.equal(D.formattedNumber('invoice', 0, { numbering: counters(21), now: NOW }), 'FAC-2026-0001');
  assert.equal(D.formattedNumber('receipt', 8, { prefix: 'WIN', now: NOW }), 'REC-WIN-0008');
  assert.equal(D.formattedNumber('ticket', 8, { now: NOW }), '');
});

test('draft identifiers never consume a number', () => {
  const drafts = [1, 2, 3].map((n) => ({ id: `BROUILLON-000${n}`, status: 'draft' }));
  const validated = ids('FAC-2026-0001');
  assert.equal(D.nextDraftId([...drafts, ...validated]), 'BROUILLON-0004');
  assert.equal(D.nextDraftId([...drafts, { id: 'BROUILLON-0004', status: 'pending' }]), 'BROUILLON-0005');
  assert.equal(D.nextDraftId([]), 'BROUILLON-0001');
  assert.equal(D.nextDraftId(drafts, 'WIN'), 'BROUILLON-WIN-0004');
  assert.equal(D.nextDraftId([{ id: 'BROUILLON-WIN-0001', status: 'draft' }], 'WIN'), 'BROUILLON-WIN-0002');
});

const optional = (value) => {
  if (value === null || value === undefined || String(value).trim() === '') return null;
  const number = Number(value);
  if (!Number.isFinite(number) || number < 0 || number > 1e10) throw new Error('Montant invalide.');
  return number;
};

function build(overrides = {}) {
  let next = 0;
  return D.record({
    type: 'invoice',
    draft: { date: '2026-03-15', client: '', clientId: '', currency: 'TND', language: 'Français', reference: '', footerNote: ' Merci. ', dueDate: '2026-04-14' },
    lines: [{ product: 'Stylo', qty: '2', price: '1.5', vat: 19, lineId: 'l-1' }, { product: ' ', qty: 'x', price: '', discountPercent: 'n', vat: 'a' }],
    company: { legalName: 'Atlas SARL', currency: 'TND', dateFormat: 'JJ/MM/AAAA', logo: 'data:image/svg+xml;base64,PHN2Zz4=', stamp: 'data:image/png;base64,iVBOR' },
    clients: [],
    taxSettings: { vat: true, fodec: false, stamp: true, stampAmount: 1 },
    totals: { ht: 3, vat: 0.57, fodec: 0, stamp: 1, total: 4.57 },
    fiscalSnapshot: { version: 2 },
    appearance: { version: 2, color: '#6554e8' },
    optional,
    newLineId: () => `new-${++next}`,
    now: new Date('2026-03-15T09:00:00Z'),
    ...overrides,
  });
}

test('the record built from the working copy', () => {
  const record = plain(build());
  assert.deepEqual(Object.keys(record).slice(0, 6), ['type', 'id', 'status', 'dateIso', 'date', 'client']);
  assert.equal(record.date, '15/03/2026');
  assert.equal(record.client, 'Client comptoir');
  assert.deepEqual(record.clientSnapshot, { name: 'Client comptoir', identifierType: 'MF', phone: '', email: '', birthDate: '', tax: '', address: '' });
  assert.equal(record.companySnapshot.logo, '', 'an SVG never reaches a document');
  assert.equal(record.companySnapshot.stamp, 'data:image/png;base64,iVBOR');
  assert.equal(record.ref, 'Sans référence');
  assert.equal(record.footerNote, 'Merci.');
  assert.equal(record.dueDate, '2026-04-14');
  assert.deepEqual(record.lines, [
    { product: 'Stylo', qty: 2, price: 1.5, vat: 19, lineId: 'l-1', discountPercent: 0, ar: '' },
    { product: 'Article libre', qty: 0, price: null, discountPercent: 0, vat: 0, lineId: 'new-1', ar: '' },
  ]);
  assert.equal(record.total, 4.57);
  assert.deepEqual(record.taxSettings, { vat: true, fodec: false, stamp: true, stampAmount: 1 });
  assert.deepEqual(record.electronicInvoice, { status: 'not_sent', provider: '', ttnId: '', readinessAtValidation: false });
  assert.equal(record.createdAt, '2026-03-15T09:00:00.000Z');
  assert.equal(record.draftId, null);

  // A quote keeps no stamp and no due date; the VAT switch off zeroes every line's rate.
  const quote = plain(build({ type: 'quote', taxSettings: { vat: false, fodec: false, stamp: true } }));
  assert.equal(quote.taxSettings.stamp, false);
  assert.equal(quote.dueDate, '');
  assert.deepEqual(quote.lines.map((line) => line.vat), [0, 0]);
  assert.throws(() => build({ lines: [{ product: 'X', qty: 1, price: '-2' }] }), { message: 'Montant invalide.' });
});

test('customers frozen at issue, by id then by name', () => {
  const clients = [
    { uuid: 'c-1', name: 'Sami Ben Ali', type: 'Particulier', role: 'Client', phone: '22 123 456', tax: '01234567' },
    { uuid: 'c-2', name: 'Café du Port', type: 'Entreprise', role: 'Client', identifierType: 'MF', tax: '7654321B' },
  ];
  const byId = plain(build({ clients, draft: { clientId: 'c-1', client: 'ignored' } }));
  assert.equal(byId.client, 'Sami Ben Ali');
  assert.equal(byId.clientId, 'c-1');
  assert.equal(byId.clientSnapshot.identifierType, 'CIN', 'a private person without a type is identified by CIN');
  assert.deepEqual(Object.keys(byId.clientSnapshot), ['name', 'type', 'role', 'phone', 'email', 'identifierType', 'birthDate', 'tax', 'address', 'lang']);
  const byName = plain(build({ clients, draft: { client: 'Café du Port' } }));
  assert.equal(byName.clientId, 'c-2');
  assert.equal(byName.clientSnapshot.identifierType, 'MF');
  const typed = plain(build({ clients, draft: { client: 'Passant', clientId: 'gone' } }));
  assert.equal(typed.client, 'Passant');
  assert.equal(typed.clientId, 'gone');
});

test('receipts and delivery notes carry only their own fields', () => {
  const receipt = plain(build({
    type: 'receipt',
    draft: { linkedDocumentId: 'FAC-2026-0002', paymentAmount: '35.5', paymentMethod: 'Chèque', paymentWithheld: 1.5, withholdingReference: 'RS-1', driverName: 'Ali', language: 'ar' },
  }));
  assert.deepEqual(receipt.lines, [{ product: 'Règlement de FAC-2026-0002', qty: 1, price: 35.5, vat: 0, ar: '', lineId: 'l-1' }]);
  assert.deepEqual([receipt.ref, receipt.paymentAmount, receipt.paymentMethod, receipt.paymentWithheld, receipt.withholdingReference, receipt.driverName, receipt.language],
    ['Règlement', 35.5, 'Chèque', 1.5, 'RS-1', '', 'العربية']);
  const independent = plain(build({ type: 'receipt', draft: { paymentAmount: -3 } }));
  assert.equal(independent.lines[0].product, 'Encaissement');
  assert.equal(independent.paymentAmount, 0);
  assert.equal('paymentWithheld' in independent, false);

  const delivery = plain(build({ type: 'delivery', draft: { driverName: ' Ali ', vehicleRegistration: '123 TU 4567', pricesOnBl: true, linkedDocumentId: 'X', language: 'Bilingue' } }));
  assert.deepEqual([delivery.driverName, delivery.vehicleRegistration, delivery.pricesOnBl, delivery.linkedDocumentId, delivery.paymentAmount, delivery.language],
    ['Ali', '123 TU 4567', true, '', 0, 'FR + عربي']);
  const credit = plain(build({ type: 'credit', draft: { creditOf: 'FAC-2026-0001', creditReason: ' Retour ' } }));
  assert.deepEqual([credit.creditOf, credit.creditMode, credit.creditReason], ['FAC-2026-0001', 'return', 'Retour']);
});

// The kept index of the series against a pass over the list, after every step of
// seeded random sequences: documents added, removed, renumbered, a list restored
// whole, counters and the prefix changed, dates of other years.
test('the kept series index gives the next number a pass over the documents gives', () => {
  const types = ['quote', 'order', 'delivery', 'invoice', 'credit', 'receipt', 'ticket'];
  const prefixes = ['DEV', 'CMD', 'BL', 'FAC', 'AV', 'REC', 'fac', 'BROUILLON', 'XYZ'];
  const series = ['WIN', 'AND', '2025', '2026', 'A-B', 'WIN-0003', ''];
  const counters = ['0001', '0002', '0007', '0021', '00021', '12345', '9', '0000', '3-bis', 'x12', ''];
  const dates = ['', '2025-12-31', '2026-06-01', '2027-01-05', 'not a date'];
  for (let seed = 1; seed <= 20; seed += 1) {
    const next = seededRandom(seed);
    const pick = (list) => list[Math.floor(next() * list.length)];
    const made = () => {
      const roll = next();
      if (roll < 0.03) return null;
      if (roll < 0.06) return { id: 21, status: 'validated' };
      return { id: `${pick(prefixes)}-${pick(series)}-${pick(counters)}`, status: 'validated' };
    };
    let docs = [];
    let index = D.seriesIndex(docs);
    const saved = [];
    let numbering = {};
    let prefix = '';
    for (let step = 0; step < 200; step += 1) {
      const roll = next();
      if (roll < 0.45) {
        const doc = made();
        docs = [doc, ...docs];
        index.add(doc);
      } else if (roll < 0.6 && docs.length) {
        const [doc] = docs.splice(Math.floor(next() * docs.length), 1);
        index.remove(doc);
      } else if (roll < 0.72 && docs.length) {
        const at = Math.floor(next() * docs.length);
        const renumbered = { ...docs[at], id: made()?.id ?? '' };
        index.remove(docs[at]);
        docs = docs.map((doc, i) => (i === at ? renumbered : doc));
        index.add(renumbered);
      } else if (roll < 0.8) {
        saved.push(docs.slice());
        if (next() < 0.5) {
          docs = pick(saved).slice();
          index = D.seriesIndex(docs);
        }
      } else if (roll < 0.9) {
        numbering = { ...numbering, [pick(types)]: pick([1, 5, 22, 'abc', -3, 12346]) };
      } else {
        prefix = pick(['', 'WIN', ' AND ', 'A-B']);
      }
      for (const type of types) {
        const date = pick(dates);
        const options = { numbering, prefix, now: NOW };
        assert.deepEqual(D.nextIdentity(type, date, { ...options, index }), D.nextIdentity(type, date, { ...options, docs }),
          `seed ${seed}, step ${step}: ${type} on ${date}`);
      }
    }
  }
});
