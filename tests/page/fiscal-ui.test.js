'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const DIST = path.resolve(__dirname, '..', '..', 'dist');
// The legacy net amount of a line is the economics rules' own; the totals
// that need it run once that module is part of the build.
const withEconomics = fs.existsSync(path.join(DIST, 'economics.js'));
const needsEconomics = withEconomics ? {} : { skip: 'the economics rules are not in this build' };

// The tax rules run as in the page, after the engine, with a page state that
// each test sets up; their page functions read it as the page's globals.
function page({ company = {}, toggles = {}, draft = {}, docType = 'invoice', lines = [], docs = [], clients = [], lang = 'fr' } = {}) {
  const context = vm.createContext({});
  const scripts = ['fiscal-core.js', ...(withEconomics ? ['economics.js'] : []), 'fiscal-ui.js'];
  for (const name of scripts) {
    const file = path.join(DIST, name);
    vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
  }
  context.state = {
    lang,
    docType,
    draft: { currency: 'TND', language: 'Français', ...draft },
    lines,
    company: { country: 'Tunisie', currency: 'TND', decimals: 3, defaultVat: 19, fodecRate: 1, stampAmount: 1, dateFormat: 'JJ/MM/AAAA', ...company },
    toggles: { vat: true, fodec: false, stamp: true, ...toggles },
  };
  context.docs = docs;
  context.clients = clients;
  return new Proxy(context, { get: (target, name) => (name in target ? target[name] : vm.runInContext(String(name), target)) });
}

// Results come from another realm; compare them as JSON data.
const plain = (value) => JSON.parse(JSON.stringify(value));
const NNBSP = '\u202F';

const TUNISIAN = { toggles: { vat: true, fodec: true, stamp: true }, company: { fodecRate: 1, stampAmount: 1 } };
const line = (qty, price, vat = 19, extra = {}) => ({ product: 'Article', qty, price, vat, discountPercent: 0, priceBasis: 'HT', ...extra });
const legacyTotals = (ht, fodec, vat, stamp, total) => ({ ht, vat, fodec, stamp, total });

test('legacy totals in millimes: the switches of a company without a profile', needsEconomics, () => {
  const cases = [
    // 100 HT: FODEC 1 % is 1.000, VAT 19 % of 101.000 is 19.190, the stamp 1.000 on invoices only.
    ['an invoice line of 1 × 100 HT at 19 %', 'invoice', [line(1, 100)], legacyTotals(100, 1, 19.19, 1, 121.19)],
    ['the same line in an order has no stamp', 'order', [line(1, 100)], legacyTotals(100, 1, 19.19, 0, 120.19)],
    // 120.19 / (1.01 × 1.19) = 100: the stamp is never part of a line price.
    ['a TTC price of 120.19 unwinds to 100 HT', 'order', [line(1, 120.19, 19, { priceBasis: 'TTC' })], legacyTotals(100, 1, 19.19, 0, 120.19)],
    // FODEC only on the first line: 2 × 50 → 1.000; VAT (101 + 30) × 19 % = 24.890.
    ['a line outside the FODEC pays VAT on its net alone', 'invoice',
      [line(2, 50), line(1, 30, 19, { fodecApplicable: false })], legacyTotals(130, 1, 24.89, 1, 156.89)],
    // 3 × 0.35 = 1.050: FODEC 10.5 millimes → 11; VAT 7 % of 1.061 = 74.27 → 74. The second line,
    // outside the FODEC: VAT 7 % of 50 millimes = 3.5 → 4. Halves of a millime go upward.
    ['halves of a millime round upward', 'quote', [line(3, 0.35, 7), line(1, 0.05, 7, { fodecApplicable: false })],
      legacyTotals(1.1, 0.011, 0.078, 0, 1.189)],
    // A 10 % discount on 1 × 100 leaves 90; FODEC 0.9; VAT 19 % of 90.9 = 17.271.
    ['a discount comes off before the taxes', 'delivery', [line(1, 100, 19, { discountPercent: 10 })], legacyTotals(90, 0.9, 17.271, 0, 108.171)],
    ['no lines: only the stamp of an invoice', 'invoice', [], legacyTotals(0, 0, 0, 1, 1)],
    ['a line without a price leaves every sum open but the stamp', 'invoice',
      [line(1, 100), line(1, null)], { ht: null, vat: null, fodec: null, stamp: 1, total: null }],
  ];
  for (const [name, type, lines, expected] of cases) {
    const p = page({ ...TUNISIAN, docType: type, lines });
    assert.deepEqual(plain(p.documentTotalsFor(lines)), expected, name);
  }
  // VAT off, FODEC off, stamp of 0.6: only the net and the stamp remain; line VAT is ignored.
  const bare = page({ toggles: { vat: false, fodec: false, stamp: true }, company: { stampAmount: 0.6 } });
  assert.deepEqual(plain(bare.documentTotalsFor([line(2, 10)])), legacyTotals(20, 0, 0, 0.6, 20.6));
});

test('receipts total the amount received, never below zero', () => {
  for (const [amount, expected] of [[35.5, 35.5], ['12.250', 12.25], [-4, 0], ['abc', 0]]) {
    const p = page({ docType: 'receipt', draft: { paymentAmount: amount } });
    assert.deepEqual(plain(p.documentTotals()), { ht: expected, vat: 0, fodec: 0, stamp: 0, total: expected }, String(amount));
  }
});

test('a company with two decimals computes its legacy switches through the exact engine', () => {
  const p = page({ ...TUNISIAN, company: { currency: 'EUR', decimals: 2, fodecRate: 1, stampAmount: 1 }, draft: { currency: 'EUR' } });
  const totals = plain(p.documentTotalsFor([line(1, 100)]));
  // The engine's own result: precision 2, one entry per tax; same sums as the millimes path.
  assert.equal(totals.precision, 2);
  assert.deepEqual([totals.ht, totals.fodec, totals.vat, totals.stamp, totals.total], [100, 1, 19.19, 1, 121.19]);
  assert.deepEqual(totals.taxes.map((tax) => [tax.id, tax.amount]), [['fodec', 1], ['vat', 19.19], ['stamp', 1]]);
});

test('a version-2 profile under every rounding mode and scope', () => {
  const vat10 = { id: 'vat', label: 'TVA', kind: 'percent', value: 10, basis: 'net', scope: 'line' };
  // VAT of 0.025 is 0.0025 and of 0.035 is 0.0035; their exact sum is 0.006.
  const cases = [
    ['half-up', 'line', 0.007, 0.067],
    ['half-even', 'line', 0.006, 0.066],
    ['down', 'line', 0.005, 0.065],
    ['half-up', 'document', 0.006, 0.066],
    ['half-even', 'document', 0.006, 0.066],
    ['down', 'document', 0.006, 0.066],
  ];
  for (const [roundingMode, roundingScope, vat, total] of cases) {
    const profile = { version: 2, currency: {}, roundingMode, roundingScope, taxes: [vat10] };
    const p = page({ company: { taxProfile: profile } });
    const totals = plain(p.documentTotalsFor([line(1, 0.025, 0), line(1, 0.035, 0)]));
    assert.deepEqual([totals.ht, totals.vat, totals.total, totals.roundingMode, totals.roundingScope],
      [0.06, vat, total, roundingMode, roundingScope], `${roundingMode} by ${roundingScope}`);
  }
});

// An invoice stored without its FODEC rate: 111.000 HT, FODEC 1.110, VAT 19 % of 112.110 = 21.301.
function legacyInvoice(currency = 'TND') {
  return {
    id: 'FAC-2026-0001', type: 'invoice', currency,
    lines: [line(1, 111), line(1, 40, 19, { fodecApplicable: false })],
    taxSettings: { vat: true, fodec: true, stamp: true, stampAmount: 1 },
    totals: { ht: 151, fodec: 1.11, vat: 28.901, stamp: 1, total: 182.011 },
  };
}

test('a credit note of a legacy invoice: no stamp, and the FODEC rate rebuilt as an exact ratio', needsEconomics, () => {
  const credit = (currency, extra = {}) => page({
    ...TUNISIAN, docType: 'credit', draft: { creditOf: 'FAC-2026-0001', currency, ...extra },
    company: { currency: 'TND', decimals: 3, fodecRate: 7, stampAmount: 1 }, docs: [legacyInvoice(currency)],
  });
  // 1.11 × 100 / 111 in floating point is 1.0000000000000002, which the engine's reader refuses.
  const tnd = credit('TND');
  assert.deepEqual(plain(tnd.currentTaxSettings()), { vat: true, fodec: true, stamp: false, stampAmount: 1, fodecRate: 1 });
  assert.deepEqual(plain(tnd.documentTotalsFor([line(1, 111)])), legacyTotals(111, 1.11, 21.301, 0, 133.411));

  // In euros the rate goes through the engine's decimal reader: VAT 19 % of 112.11 = 21.3009 → 21.30.
  const eur = credit('EUR', { currencyFormat: { currency: 'EUR', decimals: 2 } });
  const totals = plain(eur.documentTotalsFor([line(1, 111)]));
  assert.deepEqual([totals.ht, totals.fodec, totals.vat, totals.stamp, totals.total], [111, 1.11, 21.3, 0, 133.41]);

  const rebuilt = (fodec, lines) => tnd.OndrixTaxes.rebuiltFodecRate({ totals: { fodec }, lines }, { vat: true, fodec: true }, tnd.OndrixEconomics.netLine);
  // 1 / 300 × 100 = 0.3333… kept to six decimals.
  assert.equal(rebuilt(1, [line(1, 300)]), 0.333333);
  assert.equal(rebuilt(2, [line(1, 300)]), 0.666667);
  assert.equal(rebuilt(1, [line(1, 300, 19, { fodecApplicable: false })]), null, 'no net amount under the duty');
  assert.equal(rebuilt(undefined, [line(1, 300)]), null, 'an invoice without a FODEC total');
});

test('which tax settings a document uses: the first rule that applies', () => {
  const profile = { version: 2, currency: { currency: 'TND' }, roundingMode: 'half-up', roundingScope: 'line', taxes: [] };
  const companyProfile = { ...profile, roundingMode: 'down' };
  const legacy = { vat: true, fodec: false, fodecRate: 0, stamp: true, stampAmount: 0.5 };
  const invoice = { id: 'FAC-2026-0004', type: 'invoice', taxSettings: { ...profile, roundingScope: 'document' } };
  const switches = { vat: true, fodec: false, fodecRate: 1, stamp: true, stampAmount: 1 };
  const cases = [
    ['the working copy’s profile, in the document’s currency', 'quote', { taxProfile: profile, currency: 'EUR' }, {},
      { ...profile, currency: { currency: 'EUR', decimals: 2, currencySymbol: 'EUR', decimalSeparator: ',', groupSeparator: NNBSP, symbolPosition: 'after' } }],
    ['the working copy’s legacy settings', 'invoice', { taxProfile: legacy }, { taxProfile: companyProfile }, legacy],
    ['legacy settings of a working copy are not reused by a credit note', 'credit', { taxProfile: legacy }, {}, switches],
    ['the company’s profile', 'order', {}, { taxProfile: companyProfile },
      { ...companyProfile, currency: { currency: 'TND', decimals: 3, currencySymbol: 'TND', decimalSeparator: ',', groupSeparator: NNBSP, symbolPosition: 'after' } }],
    ['a credit note of an invoice takes the invoice’s profile', 'credit', { creditOf: 'FAC-2026-0004' }, { taxProfile: companyProfile },
      { ...invoice.taxSettings, stamp: false }],
    ['a credit note of an unknown invoice falls back to the switches', 'credit', { creditOf: 'FAC-1999-0001' }, { taxProfile: companyProfile }, switches],
    ['otherwise the company’s switches', 'invoice', {}, {}, switches],
  ];
  for (const [name, type, draft, company, expected] of cases) {
    const p = page({ docType: type, draft, company: { fodecRate: 1, stampAmount: 1, ...company }, docs: [invoice] });
    assert.deepEqual(plain(p.currentTaxSettings()), expected, name);
  }
  const odd = page({ company: { fodecRate: 'x', stampAmount: '' } });
  assert.deepEqual(plain(odd.currentTaxSettings()), { vat: true, fodec: false, fodecRate: 0, stamp: true, stampAmount: 0 });
});

test('a reopened document keeps its stored settings and currency format after the company changed', () => {
  const stored = {
    currency: 'EUR', taxSettings: { vat: true, fodec: false, stamp: false },
    totals: { stamp: 0.6 },
    fiscalSnapshot: {
      version: 2, currency: { currency: 'EUR', decimals: 2, currencySymbol: '€', symbolPosition: 'before', decimalSeparator: ',', groupSeparator: ' ' },
      taxSettings: { vat: true, fodec: true, fodecRate: 1, stamp: true },
    },
  };
  const p = page({ company: { currency: 'TND', decimals: 3 } });
  // The snapshot's settings win over the document's own, and a legacy stamp comes from the totals.
  assert.deepEqual(plain(p.storedTaxProfile(stored)), { vat: true, fodec: true, fodecRate: 1, stamp: true, stampAmount: 0.6 });
  assert.deepEqual(plain(p.storedTaxProfile({ taxSettings: { vat: false, stampAmount: 2 } })), { vat: false, stampAmount: 2 });
  assert.deepEqual(plain(p.storedTaxProfile({ taxSettings: { vat: false } })), { vat: false, stampAmount: 0 });
  assert.equal(p.storedTaxProfile({}), null);

  p.state.draft = { currency: 'EUR', currencyFormat: stored.fiscalSnapshot.currency, taxProfile: p.storedTaxProfile(stored) };
  assert.equal(p.formatDraftMoney(1234.5), '€ 1 234,50');
  assert.equal(p.documentCurrencyConfig('USD').decimals, 2, 'another code takes that code’s defaults');
  assert.deepEqual(plain(p.currentTaxSettings()), plain(p.storedTaxProfile(stored)));
});

test('the fiscal snapshot freezes the context of the totals', () => {
  const p = page({ company: { legalMentions: 'SARL au capital de 1 000 TND', dateFormat: '' }, draft: { language: 'FR + عربي' } });
  const totals = { ht: 1, vat: 0, fodec: 0, stamp: 0, total: 1 };
  const tax = { vat: false, fodec: false, stamp: false };
  const snapshot = plain(p.fiscalSnapshot(totals, tax));
  assert.deepEqual(snapshot, {
    version: 2, country: 'Tunisie', language: 'FR + عربي',
    currency: { currency: 'TND', decimals: 3, currencySymbol: 'TND', decimalSeparator: ',', groupSeparator: NNBSP, symbolPosition: 'after' },
    dateFormat: 'JJ/MM/AAAA', legalMentions: 'SARL au capital de 1 000 TND', taxIdentifiers: '', taxSettings: tax, totals,
  });
  totals.total = 2;
  assert.equal(snapshot.totals.total, 1, 'a copy, not the editor’s object');
});

test('amounts for display: the company’s format, another code’s defaults, a document’s own format', () => {
  const p = page({ company: { currency: 'TND', decimals: 3, currencySymbol: 'DT' } });
  assert.equal(p.formatAmount(1234.5), `1${NNBSP}234,500 DT`);
  assert.equal(p.formatMoney(0.005), '0,005 DT');
  assert.equal(p.formatAmount(12.5, 'EUR'), '12,50 EUR');
  for (const blank of [undefined, null, '', '  ']) assert.equal(p.formatAmount(blank), 'Non renseigné');
  p.state.lang = 'ar';
  assert.equal(p.formatAmount(null), 'غير مسجّل');

  const issued = {
    currency: 'EUR', companySnapshot: { decimals: 3 },
    fiscalSnapshot: { currency: { currency: 'EUR', decimals: 2, currencySymbol: '€', symbolPosition: 'before', decimalSeparator: ',', groupSeparator: ' ' } },
  };
  p.state.company = { currency: 'TND', decimals: 3, symbolPosition: 'after' };
  assert.equal(p.formatDocumentMoney(1234.5, issued), '€ 1 234,50', 'the format it was issued with');
  // Older documents without a frozen format: their own currency, with their company's decimals when held.
  const older = [
    ['company decimals held', { currency: 'EUR', companySnapshot: { decimals: 3 } }, '7,000 EUR'],
    ['euro without decimals', { currency: 'EUR', companySnapshot: {} }, '7,00 EUR'],
    ['dinar without a company', { currency: 'TND' }, '7,000 TND'],
    ['no currency at all', {}, '7,000 TND'],
  ];
  for (const [name, doc, text] of older) assert.equal(p.formatDocumentMoney(7, doc), text, name);
});

test('numbers in French words', () => {
  const cases = [
    [0, 'zéro'], [1, 'un'], [16, 'seize'], [17, 'dix-sept'], [19, 'dix-neuf'], [20, 'vingt'],
    [21, 'vingt et un'], [22, 'vingt-deux'], [31, 'trente et un'], [61, 'soixante et un'], [69, 'soixante-neuf'],
    [70, 'soixante-dix'], [71, 'soixante-onze'], [77, 'soixante-dix-sept'], [79, 'soixante-dix-neuf'],
    [80, 'quatre-vingts'], [81, 'quatre-vingt-un'], [91, 'quatre-vingt-onze'], [99, 'quatre-vingt-dix-neuf'],
    [100, 'cent'], [101, 'cent un'], [180, 'cent quatre-vingts'], [200, 'deux cents'], [201, 'deux cent un'],
    [1000, 'mille'], [1001, 'mille un'], [1080, 'mille quatre-vingts'], [1200, 'mille deux cents'], [2000, 'deux mille'],
    [21000, 'vingt et un mille'], [80000, 'quatre-vingts mille'], [200000, 'deux cents mille'], [280300, 'deux cent quatre-vingts mille trois cents'],
    [1000000, 'un million'], [2000000, 'deux millions'], [1000001, 'un million un'],
    [1234567, 'un million deux cent trente-quatre mille cinq cent soixante-sept'],
    [200080000, 'deux cents millions quatre-vingts mille'],
    [999999999, 'neuf cent quatre-vingt-dix-neuf millions neuf cent quatre-vingt-dix-neuf mille neuf cent quatre-vingt-dix-neuf'],
    [1000000000, `1${NNBSP}000${NNBSP}000${NNBSP}000`], [12345678901, `12${NNBSP}345${NNBSP}678${NNBSP}901`],
    [12.99, 'douze'], [-5, 'zéro'], ['abc', 'zéro'], [null, 'zéro'], ['42', 'quarante-deux'],
  ];
  const p = page();
  for (const [value, words] of cases) assert.equal(p.numberToFrench(value), words, String(value));
});

test('amounts in words: dinars and millimes, rounded to millimes first', () => {
  const cases = [
    [80, 'quatre-vingts dinars'],
    [71.071, 'soixante-onze dinars et soixante-onze millimes'],
    [2000000.2, 'deux millions dinars et deux cents millimes'],
    [1250.5, 'mille deux cent cinquante dinars et cinq cents millimes'],
    [1, 'un dinar'], [0, 'zéro dinar'], [0.001, 'zéro dinar et un millime'], [2.002, 'deux dinars et deux millimes'],
    [1.9996, 'deux dinars'], [0.0004, 'zéro dinar'], [0.9995, 'un dinar'], ['3.5', 'trois dinars et cinq cents millimes'],
    [-3, 'zéro dinar'], [1000000000, `1${NNBSP}000${NNBSP}000${NNBSP}000 dinars`],
  ];
  const p = page();
  for (const [value, words] of cases) assert.equal(p.amountInWords(value), words, String(value));
  assert.equal(p.amountInWords(null), 'Montant non renseigné');
  assert.equal(p.amountInWords(12.5, 'EUR'), '12,50 EUR', 'another currency is written in figures');
  p.state.lang = 'ar';
  assert.equal(p.amountInWords(''), 'المبلغ غير مسجّل');
});

test('the custom tax editor: fields over the profile, validated by the engine', () => {
  const p = page();
  const profile = p.OndrixFiscal.fromLegacy({ vat: true, fodec: true, fodecRate: 1, stamp: true, stampAmount: 1 }, { defaultVat: 19 });
  const edited = plain(p.OndrixTaxes.editedProfile(profile, { roundingMode: 'half-even', roundingScope: 'document' }, [
    { index: 0, fields: { label: 'FODEC 2 %', value: '2', enabled: false, invoiceOnly: true } },
    { index: 2, fields: { invoiceOnly: false, included: true, kind: 'fixed', scope: 'unit', value: '0.5' } },
    { index: 7, fields: { label: 'none' } },
  ], { currency: 'TND' }));
  assert.equal(edited.roundingMode, 'half-even');
  assert.equal(edited.roundingScope, 'document');
  assert.deepEqual([edited.taxes[0].label, edited.taxes[0].value, edited.taxes[0].enabled, edited.taxes[0].types], ['FODEC 2 %', 2, false, ['invoice']]);
  assert.equal('types' in edited.taxes[2], false);
  assert.deepEqual([edited.taxes[2].kind, edited.taxes[2].scope, edited.taxes[2].value, edited.taxes[2].included], ['fixed', 'unit', 0.5, true]);
  assert.equal(edited.taxes.length, 3);
  assert.throws(() => p.OndrixTaxes.editedProfile(profile, {}, [{ index: 1, fields: { label: '  ' } }], {}),
    { message: 'Libellé de taxe obligatoire (100 caractères maximum).' });
  assert.throws(() => p.OndrixTaxes.editedProfile(profile, {}, [{ index: 1, fields: { value: 'abc' } }], {}),
    { message: 'Montant fiscal invalide : NaN' });
});

const COMPLETE_COMPANY = { legalName: 'Atlas SARL', taxId: '1234567A/M/A/000', address: '12 rue de Marseille, Tunis', phone: '71 234 567', email: 'contact@atlas.tn' };
const COMPLETE_CUSTOMER = { name: 'Café du Port', identifierType: 'MF', tax: '7654321B/A/M/000', address: 'Sfax', phone: '22 123 456', email: 'cafe@port.tn' };

test('readiness checks of the company and the customer, in order and in French', () => {
  const p = page();
  assert.deepEqual(plain(p.companyFiscalChecks({ ...COMPLETE_COMPANY, email: '—' })), [
    { label: 'Raison sociale', valid: true }, { label: 'Matricule fiscal', valid: true },
    { label: 'Adresse complète', valid: true }, { label: 'Téléphone', valid: true }, { label: 'E-mail', valid: false },
  ]);
  assert.deepEqual(plain(p.companyFiscalChecks()).map((check) => check.valid), [false, false, false, false, false],
    'the current company, empty');
  assert.deepEqual(plain(p.partnerFiscalChecks({ name: 'Sami', identifierType: 'CIN', tax: '01234567' })), [
    { label: 'Nom / raison sociale', valid: true }, { label: 'CIN', valid: true }, { label: 'Adresse', valid: false },
    { label: 'Téléphone', valid: false }, { label: 'E-mail', valid: false }, { label: 'Date de naissance', valid: false },
  ]);
  assert.deepEqual(plain(p.partnerFiscalChecks(COMPLETE_CUSTOMER)).map((check) => check.label),
    ['Nom / raison sociale', 'Identifiant fiscal', 'Adresse', 'Téléphone', 'E-mail']);
  assert.equal(p.partnerFiscalChecks({ name: 'X' })[1].label, 'Identifiant fiscal', 'no identifier type counts as MF');
  for (const [value, present] of [['x', true], ['  —  ', false], ['', false], [null, false], [undefined, false], [0, true]]) {
    assert.equal(p.hasFiscalValue(value), present, String(value));
  }
});

test('readiness of an invoice: complete, incomplete, drafts and missing totals', () => {
  const invoice = {
    id: 'FAC-2026-0007', status: 'pending', dateIso: '2026-03-15', lines: [line(1, 0, 0)], totals: { total: 0 },
    companySnapshot: COMPLETE_COMPANY, clientSnapshot: COMPLETE_CUSTOMER,
  };
  const p = page({ company: { legalName: 'Ignored while the snapshot is there' } });
  const ready = plain(p.invoiceFiscalReadiness(invoice));
  assert.equal(ready.ready, true);
  assert.deepEqual(ready.missing, []);
  assert.deepEqual(ready.checks.map((check) => check.label), [
    'Entreprise · Raison sociale', 'Entreprise · Matricule fiscal', 'Entreprise · Adresse complète', 'Entreprise · Téléphone', 'Entreprise · E-mail',
    'Client · Nom / raison sociale', 'Client · Identifiant fiscal', 'Client · Adresse', 'Client · Téléphone', 'Client · E-mail',
    'Numéro définitif', 'Date d’émission', 'Au moins une ligne', 'Totaux calculés',
  ]);
  const missing = (document) => plain(p.invoiceFiscalReadiness(document)).missing.map((check) => check.label);
  assert.deepEqual(missing({ ...invoice, id: 'BROUILLON-0003' }), ['Numéro définitif']);
  assert.deepEqual(missing({ ...invoice, status: 'draft' }), ['Numéro définitif']);
  assert.deepEqual(missing({ ...invoice, totals: undefined }), ['Totaux calculés']);
  assert.deepEqual(missing({ ...invoice, totals: { total: null }, total: 12 }), [], 'the document total stands in');
  assert.deepEqual(missing({ ...invoice, totals: { total: -1 } }), ['Totaux calculés']);
  assert.deepEqual(missing({ ...invoice, dateIso: '', date: '15/03/2026', lines: [] }), ['Au moins une ligne']);
  assert.deepEqual(missing({ ...invoice, clientSnapshot: { ...COMPLETE_CUSTOMER, identifierType: 'CIN' } }), ['Client · Date de naissance']);

  // Without snapshots: the current company, and the contact found by the document's client name.
  const loose = page({ company: { ...COMPLETE_COMPANY, phone: '' }, clients: [{ ...COMPLETE_CUSTOMER, email: '—' }] });
  const looseMissing = plain(loose.invoiceFiscalReadiness({ ...invoice, companySnapshot: undefined, clientSnapshot: undefined, client: 'Café du Port' })).missing;
  assert.deepEqual(looseMissing.map((check) => check.label), ['Entreprise · Téléphone', 'Client · E-mail']);
  const empty = plain(loose.invoiceFiscalReadiness(undefined));
  assert.equal(empty.ready, false);
  assert.equal(empty.checks.length, 14);
});
