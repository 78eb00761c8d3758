'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScript } = require('./load-script');

const context = loadScript('fiscal-core.js');
const F = context.OndrixFiscal;

// Results come from another realm; compare them as JSON data.
const plain = (value) => JSON.parse(JSON.stringify(value));
const NNBSP = '\u202F';

const TND = { currency: 'TND', decimals: 3, currencySymbol: 'TND', decimalSeparator: ',', groupSeparator: NNBSP, symbolPosition: 'after' };
const FODEC = { id: 'fodec', label: 'FODEC', kind: 'percent', value: 1, basis: 'net', scope: 'line' };
const LINE_VAT = { id: 'vat', label: 'TVA', kind: 'percent', value: 19, fromLine: true, basis: 'running', scope: 'line' };
const NET_VAT = { ...LINE_VAT, basis: 'net' };
const STAMP = { id: 'stamp', label: 'Timbre fiscal', kind: 'fixed', value: 1, basis: 'net', scope: 'document', types: ['invoice'] };
const ECO = { id: 'eco', label: 'Éco-participation', kind: 'fixed', value: 0.5, basis: 'net', scope: 'unit' };
const FEE = { id: 'fee', label: 'Frais de dossier', kind: 'fixed', value: 2, basis: 'net', scope: 'line' };
const RUNNING_VAT_10 = { id: 'vat', label: 'TVA', kind: 'percent', value: 10, basis: 'running', scope: 'line' };

function profileOf(taxes, options = {}) {
  return { version: 2, currency: {}, roundingMode: 'half-up', roundingScope: 'line', taxes, ...options };
}

const TUNISIA = profileOf([FODEC, LINE_VAT, STAMP]);
const VAT_ONLY = profileOf([NET_VAT]);
const fixedTaxes = (count) => Array.from({ length: count }, (_, i) => ({
  id: 't' + (i + 1), label: 'Taxe ' + (i + 1), kind: 'fixed', value: 0.001, basis: 'net', scope: 'line',
}));

// Two lines whose net amounts and VAT fall on halves: 12.5 and 10 millimes at 20 % and 42 %.
const HALVES = [{ qty: 1, price: 0.0125, vat: 20 }, { qty: 1, price: 0.01, vat: 42 }];
const halves = (roundingMode, roundingScope) => profileOf([NET_VAT], { roundingMode, roundingScope });

const CASES = [
  { name: 'two units of 10.5 at 19 %', kind: 'invoice', profile: TUNISIA, lines: [{ qty: 2, price: 10.5, vat: 19 }],
    totals: { ht: 21, fodec: 0.21, vat: 4.03, stamp: 1, total: 26.24, roundingAdjustment: 0 },
    line: { ht: 21, unitHt: 10.5, total: 25.24, taxes: [{ id: 'fodec', amount: 0.21, rate: 1 }, { id: 'vat', amount: 4.03, rate: 19 }] } },
  { name: 'the same line without stamp', kind: 'quote', profile: TUNISIA, lines: [{ qty: 2, price: 10.5, vat: 19 }],
    totals: { stamp: 0, total: 25.24 } },
  { name: 'the invoice stamp never reaches a credit note', kind: 'credit', profile: TUNISIA, lines: [{ qty: 2, price: 10.5, vat: 19 }],
    totals: { stamp: 0, total: 25.24 } },
  { name: 'a stamp without kinds applies to every kind', kind: 'credit', profile: profileOf([{ ...STAMP, types: undefined }]), lines: [],
    totals: { ht: 0, stamp: 1, total: 1 } },
  { name: 'FODEC then VAT on net plus FODEC', kind: 'invoice', profile: TUNISIA, lines: [{ qty: 1, price: 100, vat: 19 }],
    totals: { ht: 100, fodec: 1, vat: 19.19, stamp: 1, total: 121.19 } },
  { name: 'fodecApplicable false switches FODEC off', kind: 'order', profile: TUNISIA,
    lines: [{ qty: 1, price: 100, vat: 19, fodecApplicable: false }], totals: { ht: 100, fodec: 0, vat: 19, stamp: 0, total: 119 } },
  { name: 'a TTC price of 1.004 stays the amount entered', kind: 'quote', profile: TUNISIA,
    lines: [{ qty: 1, price: 1.004, vat: 19, priceBasis: 'TTC' }],
    totals: { ht: 0.835, fodec: 0.008, vat: 0.16, total: 1.004, roundingAdjustment: 0.001 }, line: { roundingAdjustment: 0.001, total: 1.004 } },
  { name: 'the same TTC line on an invoice adds the stamp', kind: 'invoice', profile: TUNISIA,
    lines: [{ qty: 1, price: 1.004, vat: 19, priceBasis: 'TTC' }], totals: { stamp: 1, total: 2.004, roundingAdjustment: 0.001 } },
  { name: 'three lines of 0.001 rounded per line', kind: 'invoice', profile: VAT_ONLY,
    lines: [{ qty: 1, price: '0.001' }, { qty: 1, price: '0.001' }, { qty: 1, price: '0.001' }], totals: { ht: 0.003, vat: 0, total: 0.003 } },
  { name: 'three lines of 0.001 rounded on the document', kind: 'invoice', profile: profileOf([NET_VAT], { roundingScope: 'document' }),
    lines: [{ qty: 1, price: '0.001' }, { qty: 1, price: '0.001' }, { qty: 1, price: '0.001' }], totals: { ht: 0.003, vat: 0.001, total: 0.004, roundingAdjustment: 0 } },
  { name: 'half-up per line', kind: 'quote', profile: halves('half-up', 'line'), lines: HALVES,
    totals: { ht: 0.023, vat: 0.007, total: 0.03, roundingAdjustment: 0 }, taxes: [{ id: 'vat', label: 'TVA', labelAr: '', kind: 'percent', rates: [20, 42], amount: 0.007 }] },
  { name: 'half-even per line', kind: 'quote', profile: halves('half-even', 'line'), lines: HALVES, totals: { ht: 0.022, vat: 0.006, total: 0.028 } },
  { name: 'down per line', kind: 'quote', profile: halves('down', 'line'), lines: HALVES, totals: { ht: 0.022, vat: 0.006, total: 0.028 } },
  { name: 'half-up on the document', kind: 'quote', profile: halves('half-up', 'document'), lines: HALVES,
    totals: { ht: 0.023, vat: 0.007, total: 0.03, roundingScope: 'document' } },
  { name: 'half-even on the document', kind: 'quote', profile: halves('half-even', 'document'), lines: HALVES,
    totals: { ht: 0.022, vat: 0.007, total: 0.029, roundingAdjustment: 0, roundingMode: 'half-even' } },
  { name: 'down on the document', kind: 'quote', profile: halves('down', 'document'), lines: HALVES, totals: { ht: 0.022, vat: 0.006, total: 0.028 } },
  { name: 'a TTC line beside a net line, rounded on the document', kind: 'quote', profile: profileOf([NET_VAT], { roundingScope: 'document' }),
    lines: [{ qty: 1, price: 1.004, vat: 19, priceBasis: 'TTC' }, { qty: 1, price: 1, vat: 19 }],
    totals: { ht: 1.844, vat: 0.35, total: 2.194, roundingAdjustment: 0 } },
  { name: 'a TTC price of 119 at 19 %', kind: 'invoice', profile: VAT_ONLY, lines: [{ qty: 1, price: 119, vat: 19, priceBasis: 'TTC' }],
    totals: { ht: 100, vat: 19, total: 119 } },
  { name: 'a tax marked included on a net line', kind: 'invoice', profile: profileOf([{ ...NET_VAT, included: true }]),
    lines: [{ qty: 1, price: 119, vat: 19 }], totals: { ht: 100, vat: 19, total: 119 } },
  { name: 'a fixed tax per unit above the price', kind: 'invoice', profile: profileOf([ECO]), lines: [{ qty: 3, price: 1 }],
    totals: { ht: 3, total: 4.5 }, line: { taxes: [{ id: 'eco', amount: 1.5, rate: 0.5 }] },
    taxes: [{ id: 'eco', label: 'Éco-participation', labelAr: '', kind: 'fixed', rates: [], amount: 1.5 }] },
  { name: 'a fixed tax per unit included in the price', kind: 'invoice', profile: profileOf([{ ...ECO, included: true }]),
    lines: [{ qty: 3, price: 1 }], totals: { ht: 1.5, total: 3 }, line: { unitHt: 0.5, ht: 1.5 } },
  { name: 'a TTC price below its included fixed taxes', kind: 'invoice', profile: profileOf([{ ...ECO, included: true }]),
    lines: [{ qty: 3, price: 0.4 }], error: 'Le prix TTC est inférieur aux taxes fixes incluses.' },
  { name: 'a running VAT includes an earlier fixed tax', kind: 'invoice', profile: profileOf([FEE, RUNNING_VAT_10]),
    lines: [{ qty: 1, price: 10 }], totals: { ht: 10, vat: 1.2, total: 13.2 } },
  { name: 'the same taxes unwound from a TTC price', kind: 'invoice', profile: profileOf([FEE, RUNNING_VAT_10]),
    lines: [{ qty: 1, price: 13.2, priceBasis: 'TTC' }], totals: { ht: 10, vat: 1.2, total: 13.2, roundingAdjustment: 0 } },
  { name: 'an exempt line keeps its reason and the stamp', kind: 'invoice', profile: TUNISIA,
    lines: [{ qty: 1, price: 50, vat: 19, taxExempt: true, exemptionReason: '  Export hors taxes ' }],
    totals: { ht: 50, fodec: 0, vat: 0, stamp: 1, total: 51 }, line: { taxes: [], exemptionReason: 'Export hors taxes' },
    taxes: [{ id: 'stamp', label: 'Timbre fiscal', labelAr: '', kind: 'fixed', rates: [], amount: 1 }] },
  { name: 'an exemption without reason', kind: 'invoice', profile: TUNISIA,
    lines: [{ qty: 1, price: 50, taxExempt: true, exemptionReason: '   ' }], error: 'Précisez le motif de l’exonération.' },
  { name: 'an empty taxIds pays no line tax but the stamp', kind: 'invoice', profile: TUNISIA,
    lines: [{ qty: 1, price: 10, vat: 19, taxIds: [] }], totals: { ht: 10, fodec: 0, vat: 0, stamp: 1, total: 11 } },
  { name: 'taxIds chooses the taxes of a line', kind: 'quote', profile: TUNISIA,
    lines: [{ qty: 1, price: 10, vat: 19, taxIds: ['vat'] }], totals: { fodec: 0, vat: 1.9, total: 11.9 } },
  { name: 'a line naming an unknown tax', kind: 'invoice', profile: TUNISIA,
    lines: [{ qty: 1, price: 10, taxIds: ['tcl'] }], error: 'La ligne référence une taxe inconnue.' },
  { name: 'a disabled tax is never applied', kind: 'quote', profile: profileOf([{ ...FODEC, enabled: false }, LINE_VAT, STAMP]),
    lines: [{ qty: 1, price: 100, vat: 19 }], totals: { fodec: 0, vat: 19, total: 119 } },
  { name: 'a discount of exactly 100 %', kind: 'invoice', profile: TUNISIA,
    lines: [{ qty: 2, price: 10, vat: 19, discountPercent: 100 }], totals: { ht: 0, vat: 0, total: 1 }, line: { unitHt: 10, ht: 0 } },
  { name: 'a discount of 10 %', kind: 'quote', profile: VAT_ONLY,
    lines: [{ qty: 2, price: 10, vat: 19, discountPercent: 10 }], totals: { ht: 18, vat: 3.42, total: 21.42 }, line: { unitHt: 10 } },
  { name: 'a discount above 100', kind: 'invoice', profile: TUNISIA, lines: [{ qty: 1, price: 10, discountPercent: 100.5 }], error: 'Quantité, prix ou remise invalide.' },
  { name: 'a quantity of 0', kind: 'invoice', profile: TUNISIA, lines: [{ qty: 0, price: 10 }], error: 'Quantité, prix ou remise invalide.' },
  { name: 'a negative price', kind: 'invoice', profile: TUNISIA, lines: [{ qty: 1, price: -1 }], error: 'Quantité, prix ou remise invalide.' },
  { name: 'a line rate above 100 %', kind: 'invoice', profile: TUNISIA, lines: [{ qty: 1, price: 10, vat: 101 }], error: 'Taux de ligne invalide.' },
  { name: 'a line price given as a float sum', kind: 'invoice', profile: TUNISIA, lines: [{ qty: 1, price: 0.1 + 0.2 }],
    error: 'Montant fiscal invalide : 0.30000000000000004' },
  { name: 'a missing price wins over an invalid earlier line', kind: 'invoice', profile: TUNISIA,
    lines: [{ qty: 0, price: 10 }, { qty: 1 }], exactly: { ht: null, vat: null, fodec: null, stamp: null, total: null, taxes: [], lines: [] } },
  { name: 'an empty price text is a missing price', kind: 'invoice', profile: TUNISIA, lines: [{ qty: 1, price: ' ' }],
    exactly: { ht: null, vat: null, fodec: null, stamp: null, total: null, taxes: [], lines: [] } },
  { name: 'an invoice without lines', kind: 'invoice', profile: TUNISIA, lines: [], totals: { ht: 0, vat: 0, stamp: 1, total: 1 } },
  { name: 'a quote without lines', kind: 'quote', profile: TUNISIA, lines: [], totals: { ht: 0, stamp: 0, total: 0 } },
  { name: 'twelve taxes', kind: 'delivery', profile: profileOf(fixedTaxes(12)), lines: [{ qty: 1, price: 1 }], totals: { ht: 1, total: 1.012 } },
  { name: 'a thirteenth tax', kind: 'invoice', profile: profileOf(fixedTaxes(13)), lines: [], error: 'Un profil peut contenir au maximum 12 taxes.' },
  { name: 'a currency without decimals', kind: 'quote', profile: profileOf([NET_VAT], { currency: { currency: 'XOF' } }),
    lines: [{ qty: 1, price: 1001, vat: 18 }], totals: { ht: 1001, vat: 180, total: 1181, precision: 0 } },
  { name: 'a line too large to keep in millimes', kind: 'invoice', profile: profileOf([]), lines: [{ qty: 1, price: 1e13 }],
    error: 'Montant trop élevé pour être conservé sans perte.' },
  { name: 'a quantity whose fraction passes 31 bits', kind: 'quote', profile: profileOf([], { currency: { currency: 'XOF' } }),
    lines: [{ qty: '725434.66091', price: 221 }], totals: { ht: 160321060, total: 160321060 }, line: { unitHt: 221 } },
  { name: 'a line at the last millime kept exactly', kind: 'invoice', profile: profileOf([]),
    lines: [{ qty: 2, price: 4503599627370.495 }], totals: { ht: 9007199254740.99, total: 9007199254740.99 } },
  { name: 'lines that fit but a total that does not', kind: 'invoice', profile: profileOf([]),
    lines: [{ qty: 1, price: 5e12 }, { qty: 1, price: 5e12 }], error: 'Total fiscal trop élevé.' },
  { name: 'the same total rounded on the document', kind: 'invoice', profile: profileOf([], { roundingScope: 'document' }),
    lines: [{ qty: 1, price: 5e12 }, { qty: 1, price: 5e12 }], error: 'Total fiscal trop élevé.' },
];

test('calculate: table of documents', async (t) => {
  for (const c of CASES) {
    await t.test(`${c.kind}: ${c.name}`, () => {
      if (c.error) {
        assert.throws(() => F.calculate(c.lines, c.profile, c.kind), { message: c.error });
        return;
      }
      const result = plain(F.calculate(c.lines, c.profile, c.kind));
      if (c.exactly) assert.deepEqual(result, c.exactly);
      for (const [key, value] of Object.entries(c.totals || {})) assert.deepEqual(result[key], value, key);
      for (const [key, value] of Object.entries(c.line || {})) assert.deepEqual(result.lines[0][key], value, 'line ' + key);
      if (c.taxes) assert.deepEqual(result.taxes, c.taxes);
    });
  }
});

test('calculate: defaults to an invoice and leaves its inputs unchanged', () => {
  const lines = [{ qty: 2, price: '10.5', vat: 19 }];
  const profile = profileOf([FODEC, LINE_VAT, STAMP]);
  const before = JSON.stringify([lines, profile]);
  const result = plain(F.calculate(lines, profile));
  assert.equal(result.total, 26.24);
  assert.equal(JSON.stringify([lines, profile]), before);
  assert.deepEqual(result.taxes.map((tax) => tax.id), ['fodec', 'vat', 'stamp']);
});

test('units and money: three rounding modes and the decimal reader', async (t) => {
  const rounded = [
    ['2.0005', 3, 'half-up', 2001], ['2.0005', 3, 'half-even', 2000], ['2.0005', 3, 'down', 2000],
    ['2.0015', 3, 'half-even', 2002], ['-2.0005', 3, 'half-up', -2001], ['-2.0005', 3, 'down', -2000],
    ['-2.0015', 3, 'half-even', -2002], ['12.123456789', 9, 'half-up', 12123456789], ['  7.5 ', 0, 'half-even', 8],
    ['0000000000000000000000001.5', 0, 'down', 1], [0.3, 3, 'half-up', 300], ['9007199254740.991', 3, 'down', 9007199254740991],
  ];
  for (const [value, precision, mode, expected] of rounded) {
    await t.test(`${JSON.stringify(value)} at ${precision} ${mode}`, () => {
      assert.equal(F.units(value, precision, mode), expected);
      assert.equal(F.money(value, precision, mode), expected / 10 ** precision);
    });
  }
  const refused = [
    ['1e3', '1e3'], ['+5', '+5'], ['.5', '.5'], ['5.', '5.'], ['1,5', '1,5'], ['12.1234567891', '12.1234567891'],
    ['12345678901234567890.12345678', '12345678901234567890.12345678'], ['', ''], [undefined, ''],
    [0.1 + 0.2, '0.30000000000000004'], [1e-7, '1e-7'], [1e21, '1e+21'], [NaN, 'NaN'],
  ];
  for (const [value, text] of refused) {
    await t.test(`refuses ${String(value)}`, () => {
      assert.throws(() => F.money(value), { message: 'Montant fiscal invalide : ' + text });
    });
  }
  assert.equal(F.units('2.0005'), 2001, 'three decimals half-up by default');
  assert.equal(F.money(-0.0004), 0);
  assert.throws(() => F.money(1, 3, 'nearest'), { message: 'Mode d’arrondi inconnu.' });
  assert.throws(() => F.units('9007199254740.992'), { message: 'Montant trop élevé pour être conservé sans perte.' });
});

test('percentAmount and netLine round once, exactly', () => {
  assert.equal(F.percentAmount(21.21, 19), 4.03);
  assert.equal(F.percentAmount('0.005', 50), 0.003);
  assert.equal(F.percentAmount('0.005', 50, 3, 'half-even'), 0.002);
  assert.equal(F.percentAmount(1001, 18, 0), 180);
  assert.equal(F.netLine({ qty: 1, price: 1.004, vat: 19, priceBasis: 'TTC' }, TUNISIA), 0.835);
  assert.equal(F.netLine({ qty: 3, price: 1 }, profileOf([{ ...ECO, included: true }], { roundingMode: 'down' })), 1.5);
  assert.throws(() => F.netLine({ qty: 1, price: 1 }, { version: 1 }), { message: 'Profil fiscal non reconnu.' });
});

test('currency: completes and validates a format', async (t) => {
  assert.deepEqual(plain(F.currency()), TND);
  const completed = [
    [[{}, ' eur '], { currency: 'EUR', decimals: 2, currencySymbol: 'EUR' }],
    [[{ currency: 'xof' }], { currency: 'XOF', decimals: 0 }],
    [[{ currency: 'KWD' }], { decimals: 3 }],
    [[{ currency: 'JPY', decimals: '2' }], { decimals: 2 }],
    [[{ currencySymbol: '  DT ' }], { currencySymbol: 'DT' }],
    [[{ currencySymbol: '' }], { currencySymbol: 'TND' }],
    [[{ decimalSeparator: '.', groupSeparator: ',', symbolPosition: 'before' }], { decimalSeparator: '.', groupSeparator: ',', symbolPosition: 'before' }],
  ];
  for (const [args, expected] of completed) {
    await t.test(JSON.stringify(args), () => {
      const result = plain(F.currency(...args));
      for (const [key, value] of Object.entries(expected)) assert.equal(result[key], value, key);
    });
  }
  const refused = [
    [{ currency: 'EURO', decimals: 9 }, 'La devise doit contenir trois lettres (TND, EUR…).'],
    [{ currency: 'E1R' }, 'La devise doit contenir trois lettres (TND, EUR…).'],
    [{ currency: 'ßa' }, 'La devise doit contenir trois lettres (TND, EUR…).'],
    [{ decimals: 4 }, 'Choisissez de 0 à 3 décimales.'],
    [{ decimals: 2.5 }, 'Choisissez de 0 à 3 décimales.'],
    [{ decimals: '' }, 'Choisissez de 0 à 3 décimales.'],
    [{ decimalSeparator: '.', groupSeparator: '.' }, 'Séparateurs numériques incompatibles.'],
    [{ decimalSeparator: ';' }, 'Séparateurs numériques incompatibles.'],
    [{ groupSeparator: '_' }, 'Séparateurs numériques incompatibles.'],
    [{ currencySymbol: '<b>' }, 'Symbole monétaire invalide.'],
    [{ currencySymbol: 'a\u0007' }, 'Symbole monétaire invalide.'],
    [{ currencySymbol: 'ABCDEFGHIJKLM' }, 'Symbole monétaire invalide.'],
    [{ symbolPosition: 'left' }, 'Position du symbole invalide.'],
  ];
  for (const [config, message] of refused) {
    await t.test('refuses ' + JSON.stringify(config), () => assert.throws(() => F.currency(config), { message }));
  }
});

test('format: currencies, separators and symbol position', () => {
  const written = [
    [1234567.891, {}, `1${NNBSP}234${NNBSP}567,891 TND`],
    [0.005, {}, '0,005 TND'],
    [-12.5, {}, '-12,500 TND'],
    [1.0005, {}, '1,001 TND'],
    [-0.0004, {}, '0,000 TND'],
    ['1234.5', { groupSeparator: '' }, '1234,500 TND'],
    [1500.5, { currency: 'XOF' }, `1${NNBSP}501 XOF`],
    [5, { currency: 'EUR', decimals: 0, currencySymbol: '€', symbolPosition: 'before' }, '€ 5'],
    [1234.5, { currency: 'USD', currencySymbol: '$', symbolPosition: 'before', decimalSeparator: '.', groupSeparator: ',' }, '$ 1,234.50'],
    ['', {}, '—'], [null, {}, '—'], [undefined, {}, '—'],
  ];
  for (const [value, config, text] of written) assert.equal(F.format(value, config), text, String(value));
  assert.throws(() => F.format('abc'), { message: 'Montant fiscal invalide : abc' });
  assert.throws(() => F.format(5, { groupSeparator: ',' }), { message: 'Séparateurs numériques incompatibles.' });
});

test('profile: validated deep copy', () => {
  const input = profileOf([{ ...LINE_VAT, label: '  TVA  ', labelAr: 'ض', types: ['invoice', 'credit'] }, { ...FODEC, enabled: false }]);
  const before = JSON.stringify(input);
  const result = plain(F.profile(input));
  assert.equal(JSON.stringify(input), before);
  assert.deepEqual(result.currency, TND);
  assert.deepEqual(result.taxes[0], { ...LINE_VAT, label: 'TVA', labelAr: 'ض', types: ['invoice', 'credit'], enabled: true });
  assert.equal(result.taxes[1].enabled, false);
});

test('profile: refusals', async (t) => {
  const withTax = (change) => profileOf([{ ...FODEC, ...change }]);
  const refused = [
    ['no profile', null, 'Profil fiscal non reconnu.'],
    ['version as text', { ...VAT_ONLY, version: '2' }, 'Profil fiscal non reconnu.'],
    ['unknown mode', { ...VAT_ONLY, roundingMode: 'up' }, 'Règle d’arrondi invalide.'],
    ['unknown scope', { ...VAT_ONLY, roundingScope: 'page' }, 'Règle d’arrondi invalide.'],
    ['invalid currency', { ...VAT_ONLY, currency: { decimals: 5 } }, 'Choisissez de 0 à 3 décimales.'],
    ['no tax list', { ...VAT_ONLY, taxes: undefined }, 'Un profil peut contenir au maximum 12 taxes.'],
    ['same id twice', profileOf([FODEC, { ...LINE_VAT, id: 'fodec' }]), 'Identifiant de taxe absent ou dupliqué.'],
    ['id with a space', withTax({ id: 'tva 7' }), 'Identifiant de taxe absent ou dupliqué.'],
    ['id of 41 characters', withTax({ id: 'x'.repeat(41) }), 'Identifiant de taxe absent ou dupliqué.'],
    ['blank label', withTax({ label: '  ' }), 'Libellé de taxe obligatoire (100 caractères maximum).'],
    ['label of 101 characters', withTax({ label: 'x'.repeat(101) }), 'Libellé de taxe obligatoire (100 caractères maximum).'],
    ['unknown kind', withTax({ kind: 'ratio' }), 'Type ou assiette de taxe invalide.'],
    ['unknown basis', withTax({ basis: 'gross' }), 'Type ou assiette de taxe invalide.'],
    ['document-scope percent', withTax({ scope: 'document' }), 'Une taxe par document est un montant fixe ajouté au total.'],
    ['included document tax', profileOf([{ ...STAMP, included: true }]), 'Une taxe par document est un montant fixe ajouté au total.'],
    ['value in exponent form', withTax({ value: '1e2' }), 'Montant fiscal invalide : 1e2'],
    ['negative value', withTax({ value: -1 }), 'Taux ou montant de taxe invalide.'],
    ['percent above 100', withTax({ value: 100.5 }), 'Taux ou montant de taxe invalide.'],
    ['line rate on a fixed tax', profileOf([{ ...ECO, fromLine: true }]), 'Un taux de ligne doit être un pourcentage.'],
    ['kinds as text', withTax({ types: 'invoice' }), 'Type de document fiscal invalide.'],
    ['receipt kind', withTax({ types: ['invoice', 'receipt'] }), 'Type de document fiscal invalide.'],
  ];
  for (const [name, input, message] of refused) {
    await t.test(name, () => assert.throws(() => F.profile(input), { message }));
  }
  assert.equal(F.profile(profileOf([{ ...ECO, value: 150 }])).taxes[0].value, 150, 'a fixed amount may exceed 100');
});

test('fromLegacy: the Tunisian switches become an ordered profile', () => {
  const legacy = plain(F.fromLegacy({ vat: true, fodec: true, fodecRate: 1, stamp: true }, {}));
  assert.deepEqual(legacy, {
    version: 2, currency: TND, roundingMode: 'half-up', roundingScope: 'line',
    taxes: [
      { id: 'fodec', label: 'FODEC', kind: 'percent', value: 1, basis: 'net', scope: 'line', enabled: true },
      { id: 'vat', label: 'TVA', labelAr: 'الأداء على القيمة المضافة', kind: 'percent', value: 19, fromLine: true, basis: 'running', scope: 'line', enabled: true },
      { id: 'stamp', label: 'Timbre fiscal', labelAr: 'الطابع الجبائي', kind: 'fixed', value: 1, basis: 'net', scope: 'document', types: ['invoice'], enabled: true },
    ],
  });
  assert.equal(F.calculate([{ qty: 2, price: 10.5, vat: 19 }], legacy).total, 26.24);
  const valueOf = (tax, config) => plain(F.fromLegacy(tax, config)).taxes.map((entry) => entry.value);
  assert.deepEqual(valueOf({ stamp: true, stampAmount: 0.6 }, { stampAmount: 2 }), [0.6]);
  assert.deepEqual(valueOf({ stamp: true }, { stampAmount: 2 }), [2]);
  assert.deepEqual(valueOf({ fodec: true, vat: true }, { defaultVat: 7 }), [0, 7]);
  assert.deepEqual(valueOf(), []);
  assert.equal(F.fromLegacy({}, { currency: 'EUR' }).currency.decimals, 2);
});

test('the script publishes only its frozen namespace', () => {
  assert.deepEqual(Object.keys(context), ['OndrixFiscal']);
  assert.ok(Object.isFrozen(F));
  assert.deepEqual(Object.keys(F).sort(),
    ['calculate', 'currency', 'format', 'fromLegacy', 'money', 'netLine', 'percentAmount', 'profile', 'units']);
});
