// Exact tax and money arithmetic for every document total.
// Amounts are read from decimal text into exact fractions of integers, taxed line by line under an
// ordered profile and rounded only where the profile says; floating point appears only on output.
(function (root) {
  'use strict';

  const MAX_UNITS = 9007199254740991n;
  const MAX_SAFE = Number.MAX_SAFE_INTEGER;
  const MAX_INT32 = 2147483647;
  const ROUNDING_MODES = ['half-up', 'half-even', 'down'];
  const ROUNDING_SCOPES = ['line', 'document'];
  const DOCUMENT_KINDS = ['invoice', 'credit', 'quote', 'order', 'delivery'];
  const TAX_KINDS = ['percent', 'fixed'];
  const TAX_BASES = ['net', 'running'];
  const TAX_SCOPES = ['unit', 'line', 'document'];
  const MAX_TAXES = 12;
  const THREE_DECIMAL_CODES = ['TND', 'LYD', 'BHD', 'KWD', 'OMR', 'JOD'];
  const ZERO_DECIMAL_CODES = ['XOF', 'XAF', 'JPY', 'GNF'];
  const DECIMAL_SEPARATORS = ['.', ','];
  const GROUP_SEPARATORS = ['', ',', '.', ' ', '\u202F', '\u00A0'];
  const SYMBOL_POSITIONS = ['before', 'after'];
  const DECIMAL_TEXT = /^-?[0-9]+(?:\.[0-9]{1,9})?$/;
  const TAX_ID = /^[A-Za-z0-9_-]{1,40}$/;
  const FORBIDDEN_SYMBOL_CHARACTER = /[<>&\u0000-\u001F]/;

  function fail(message) {
    throw new Error(message);
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function isBlank(value) {
    return value === undefined || value === null || (typeof value === 'string' && value.trim() === '');
  }

  function deepCopy(value) {
    if (Array.isArray(value)) return value.map(deepCopy);
    if (isObject(value)) {
      const copy = {};
      for (const key of Object.keys(value)) copy[key] = deepCopy(value[key]);
      return copy;
    }
    return value;
  }

  // ---- exact numbers -------------------------------------------------------------------------

  // A fraction's integers are ordinary numbers while they are exact (below 2^53) and BigInts
  // beyond. Every small operation checks its result against that bound, and a result past it is
  // redone in BigInts; an integer sum or product of doubles lands past the bound whenever the true
  // value does, so no digit is ever lost. Both integers of one fraction always share one kind.
  class Exact {
    constructor(numerator, denominator) {
      this.n = numerator;
      this.d = denominator;
    }
  }

  const ZERO = new Exact(0, 1);
  const ONE = new Exact(1, 1);
  const HUNDRED = new Exact(100, 1);
  const powersOfTen = [1n];
  const smallPowersOfTen = Array.from({ length: 23 }, (_, exponent) => 10 ** exponent);

  function isSafe(value) {
    return value <= MAX_SAFE && value >= -MAX_SAFE;
  }

  function isSmall(x) {
    return typeof x.n === 'number';
  }

  function big(x) {
    return isSmall(x) ? new Exact(BigInt(x.n), BigInt(x.d)) : x;
  }

  function powerOfTen(exponent) {
    while (powersOfTen.length <= exponent) powersOfTen.push(powersOfTen[powersOfTen.length - 1] * 10n);
    return powersOfTen[exponent];
  }

  // Past 31 bits a remainder is a floating-point one, many times slower than the integer one
  // that the rest of the steps can use.
  function smallGcd(a, b) {
    if (a < 0) a = -a;
    while (b !== 0 && (a > MAX_INT32 || b > MAX_INT32)) {
      const rest = a % b;
      a = b;
      b = rest;
    }
    if (b === 0) return a;
    let x = a | 0;
    let y = b | 0;
    while (y !== 0) {
      const rest = x % y;
      x = y;
      y = rest;
    }
    return x;
  }

  function bigGcd(a, b) {
    if (a < 0n) a = -a;
    while (b !== 0n) [a, b] = [b, a % b];
    return a;
  }

  function smallFraction(numerator, denominator) {
    if (denominator === 0) fail('Division fiscale par zéro.');
    if (denominator < 0) {
      numerator = -numerator;
      denominator = -denominator;
    }
    if (numerator === 0) return ZERO;
    const divisor = smallGcd(numerator, denominator);
    return divisor === 1 ? new Exact(numerator, denominator) : new Exact(numerator / divisor, denominator / divisor);
  }

  function bigFraction(numerator, denominator) {
    if (denominator === 0n) fail('Division fiscale par zéro.');
    if (denominator < 0n) {
      numerator = -numerator;
      denominator = -denominator;
    }
    if (numerator === 0n) return ZERO;
    const divisor = bigGcd(numerator, denominator);
    const n = numerator / divisor;
    const d = denominator / divisor;
    return d <= MAX_UNITS && n <= MAX_UNITS && n >= -MAX_UNITS ? new Exact(Number(n), Number(d)) : new Exact(n, d);
  }

  function add(x, y) {
    if (x.n === 0) return y;
    if (y.n === 0) return x;
    if (isSmall(x) && isSmall(y)) {
      // Over the least common denominator, so decimal amounts keep small integers.
      const divisor = smallGcd(x.d, y.d);
      const xFactor = y.d / divisor;
      const yFactor = x.d / divisor;
      const left = x.n * xFactor;
      const right = y.n * yFactor;
      const denominator = x.d * xFactor;
      const numerator = left + right;
      if (isSafe(left) && isSafe(right) && isSafe(numerator) && isSafe(denominator)) {
        return smallFraction(numerator, denominator);
      }
    }
    const a = big(x);
    const b = big(y);
    return bigFraction(a.n * b.d + b.n * a.d, a.d * b.d);
  }

  function negate(x) {
    return x.n === 0 ? x : new Exact(-x.n, x.d);
  }

  function sub(x, y) {
    return add(x, negate(y));
  }

  function mul(x, y) {
    if (isSmall(x) && isSmall(y)) {
      if (x.n === 0 || y.n === 0) return ZERO;
      // Cancelled crosswise, the product of two reduced fractions is reduced.
      const left = y.d === 1 ? 1 : smallGcd(x.n, y.d);
      const right = x.d === 1 ? 1 : smallGcd(y.n, x.d);
      const numerator = (x.n / left) * (y.n / right);
      const denominator = (x.d / right) * (y.d / left);
      if (isSafe(numerator) && isSafe(denominator)) return new Exact(numerator, denominator);
    }
    const a = big(x);
    const b = big(y);
    return bigFraction(a.n * b.n, a.d * b.d);
  }

  function div(x, y) {
    if (y.n === 0 || y.n === 0n) fail('Division fiscale par zéro.');
    return mul(x, y.n < 0 ? new Exact(-y.d, -y.n) : new Exact(y.d, y.n));
  }

  function exceeds(x, y) {
    if (isSmall(x) && isSmall(y)) {
      const left = x.n * y.d;
      const right = y.n * x.d;
      if (isSafe(left) && isSafe(right)) return left > right;
    }
    const a = big(x);
    const b = big(y);
    return a.n * b.d > b.n * a.d;
  }

  // Counts of currency units, summed as ordinary numbers while exact and as BigInts beyond.
  function addCounts(a, b) {
    if (typeof a === 'number' && typeof b === 'number') {
      const sum = a + b;
      if (isSafe(sum)) return sum;
    }
    return BigInt(a) + BigInt(b);
  }

  function countFits(count) {
    return typeof count === 'number' ? isSafe(count) : count <= MAX_UNITS && count >= -MAX_UNITS;
  }

  // ---- decimal input -------------------------------------------------------------------------

  // A number arrives in its shortest round-trip form, so a float sum such as 0.1 + 0.2 shows its
  // seventeen decimals and is refused instead of being silently rounded.
  function decimalText(value) {
    if (value === undefined || value === null) return '';
    if (typeof value === 'number') return String(value);
    if (typeof value === 'string') return value.trim();
    return null;
  }

  // Documents repeat the same quantities, prices and rates line after line, and fractions never
  // change once made, so numbers already read are kept (a bounded set, emptied when full).
  const readNumbers = new Map();
  const READ_NUMBERS_LIMIT = 4096;

  function readDecimal(value) {
    if (value instanceof Exact) return value;
    if (typeof value !== 'number') return readDecimalText(value);
    let exact = readNumbers.get(value);
    if (exact === undefined) {
      exact = readDecimalText(value);
      if (readNumbers.size >= READ_NUMBERS_LIMIT) readNumbers.clear();
      readNumbers.set(value, exact);
    }
    return exact;
  }

  function readDecimalText(value) {
    const text = decimalText(value);
    if (text === null || text.length > 28 || !DECIMAL_TEXT.test(text)) {
      fail('Montant fiscal invalide : ' + (text === null ? '' : text));
    }
    const negative = text[0] === '-';
    const unsigned = negative ? text.slice(1) : text;
    const point = unsigned.indexOf('.');
    const fractionDigits = point < 0 ? 0 : unsigned.length - point - 1;
    const digitText = point < 0 ? unsigned : unsigned.slice(0, point) + unsigned.slice(point + 1);
    const digits = Number(digitText);
    if (isSafe(digits)) return smallFraction(negative ? -digits : digits, smallPowersOfTen[fractionDigits]);
    const bigDigits = BigInt(digitText);
    return bigFraction(negative ? -bigDigits : bigDigits, powerOfTen(fractionDigits));
  }

  // A number's shortest form reads back as the number itself, only −0 becoming 0.
  function decimalNumber(value) {
    readDecimal(value);
    if (typeof value === 'number') return value === 0 ? 0 : value;
    return Number(decimalText(value));
  }

  // ---- rounding ------------------------------------------------------------------------------

  function checkPrecision(precision) {
    if (!Number.isInteger(precision) || precision < 0 || precision > 20) fail('Règle d’arrondi invalide.');
  }

  function roundUnits(value, precision, mode) {
    const count = roundWithoutLimit(value, precision, mode);
    if (!countFits(count)) fail('Montant trop élevé pour être conservé sans perte.');
    return count;
  }

  function isOdd(count) {
    return typeof count === 'bigint' ? count % 2n === 1n : count - 2 * Math.floor(count / 2) === 1;
  }

  function roundsUp(twiceRemainder, denominator, quotient, mode) {
    if (mode === 'half-up') return twiceRemainder >= denominator;
    if (mode === 'half-even') return twiceRemainder > denominator || (twiceRemainder === denominator && isOdd(quotient));
    return false;
  }

  // The count of units of 10^-precision nearest the value under the mode; an ordinary number when
  // it is exact, a BigInt beyond.
  function roundWithoutLimit(value, precision, mode) {
    const exact = readDecimal(value);
    checkPrecision(precision);
    if (!ROUNDING_MODES.includes(mode)) fail('Mode d’arrondi inconnu.');
    if (isSmall(exact)) {
      const negative = exact.n < 0;
      const scaled = (negative ? -exact.n : exact.n) * smallPowersOfTen[precision];
      if (isSafe(scaled)) {
        const remainder = scaled % exact.d;
        let quotient = (scaled - remainder) / exact.d;
        if (roundsUp(2 * remainder, exact.d, quotient, mode)) quotient += 1;
        return negative ? 0 - quotient : quotient;
      }
    }
    const { n, d } = big(exact);
    const negative = n < 0n;
    const scaled = (negative ? -n : n) * powerOfTen(precision);
    let quotient = scaled / d;
    if (roundsUp(2n * (scaled % d), d, quotient, mode)) quotient += 1n;
    const count = negative ? -quotient : quotient;
    return count <= MAX_UNITS && count >= -MAX_UNITS ? Number(count) : count;
  }

  // Integer counts and powers of ten up to 10^22 are exact doubles, so one division gives the
  // double nearest to the decimal amount.
  function unitsToAmount(count, precision) {
    return (typeof count === 'number' ? count : Number(count)) / smallPowersOfTen[precision];
  }

  function units(value, precision = 3, mode = 'half-up') {
    return Number(roundUnits(value, precision, mode));
  }

  function money(value, precision = 3, mode = 'half-up') {
    return unitsToAmount(roundUnits(value, precision, mode), precision);
  }

  function percentAmount(base, rate, precision = 3, mode = 'half-up') {
    const product = div(mul(readDecimal(base), readDecimal(rate)), HUNDRED);
    return unitsToAmount(roundUnits(product, precision, mode), precision);
  }

  // ---- currencies ----------------------------------------------------------------------------

  function defaultDecimals(code) {
    if (THREE_DECIMAL_CODES.includes(code)) return 3;
    if (ZERO_DECIMAL_CODES.includes(code)) return 0;
    return 2;
  }

  function readDecimals(value, code) {
    if (value === undefined || value === null) return defaultDecimals(code);
    // A cleared field must not quietly become 0 decimals, as Number('') would make it.
    if (typeof value === 'string' && value.trim() !== '') return Number(value);
    return typeof value === 'number' ? value : NaN;
  }

  function readSymbol(value, code) {
    if (value === undefined || value === null || value === '') return code;
    if (typeof value !== 'string') return null;
    const symbol = value.trim();
    return symbol === '' ? code : symbol;
  }

  function isValidSymbol(symbol) {
    if (symbol === null) return false;
    const length = Array.from(symbol).length;
    return length >= 1 && length <= 12 && !FORBIDDEN_SYMBOL_CHARACTER.test(symbol);
  }

  function currency(config = {}, code) {
    const settings = isObject(config) ? config : {};
    const given = code !== undefined && code !== null ? code : settings.currency;
    const raw = given === undefined || given === null ? 'TND' : given;
    const trimmed = typeof raw === 'string' ? raw.trim() : '';
    // Checked before upper-casing: 'ß' or a dotless 'ı' must not turn into Latin letters.
    if (!/^[A-Za-z]{3}$/.test(trimmed)) fail('La devise doit contenir trois lettres (TND, EUR…).');
    const currencyCode = trimmed.toUpperCase();

    const decimals = readDecimals(settings.decimals, currencyCode);
    if (!Number.isInteger(decimals) || decimals < 0 || decimals > 3) fail('Choisissez de 0 à 3 décimales.');

    const decimalSeparator = settings.decimalSeparator ?? ',';
    const groupSeparator = settings.groupSeparator ?? '\u202F';
    if (!DECIMAL_SEPARATORS.includes(decimalSeparator) || !GROUP_SEPARATORS.includes(groupSeparator)
      || decimalSeparator === groupSeparator) {
      fail('Séparateurs numériques incompatibles.');
    }

    const currencySymbol = readSymbol(settings.currencySymbol, currencyCode);
    if (!isValidSymbol(currencySymbol)) fail('Symbole monétaire invalide.');

    const symbolPosition = settings.symbolPosition ?? 'after';
    if (!SYMBOL_POSITIONS.includes(symbolPosition)) fail('Position du symbole invalide.');

    return { currency: currencyCode, decimals, currencySymbol, decimalSeparator, groupSeparator, symbolPosition };
  }

  function format(value, config = {}) {
    if (value === undefined || value === null || value === '') return '—';
    const style = currency(config);
    const input = typeof value === 'number' && Number.isFinite(value) ? value.toFixed(9) : value;
    const count = roundUnits(input, style.decimals, 'half-up');
    const digits = String(count < 0 ? -count : count).padStart(style.decimals + 1, '0');
    const integerPart = digits.slice(0, digits.length - style.decimals);
    const fractionPart = digits.slice(digits.length - style.decimals);
    const grouped = integerPart.replace(/\B(?=(?:[0-9]{3})+$)/g, () => style.groupSeparator);
    const number = (count < 0 ? '-' : '') + grouped + (style.decimals > 0 ? style.decimalSeparator + fractionPart : '');
    return style.symbolPosition === 'before' ? style.currencySymbol + ' ' + number : number + ' ' + style.currencySymbol;
  }

  // ---- tax profiles --------------------------------------------------------------------------

  function checkTax(tax, seenIds) {
    if (!isObject(tax) || typeof tax.id !== 'string' || !TAX_ID.test(tax.id) || seenIds.has(tax.id)) {
      fail('Identifiant de taxe absent ou dupliqué.');
    }
    seenIds.add(tax.id);
    if (typeof tax.label !== 'string' || tax.label.trim() === '' || tax.label.length > 100) {
      fail('Libellé de taxe obligatoire (100 caractères maximum).');
    }
    if (!TAX_KINDS.includes(tax.kind) || !TAX_BASES.includes(tax.basis) || !TAX_SCOPES.includes(tax.scope)) {
      fail('Type ou assiette de taxe invalide.');
    }
    if (tax.scope === 'document' && (tax.kind !== 'fixed' || tax.included === true)) {
      fail('Une taxe par document est un montant fixe ajouté au total.');
    }
    const value = readDecimal(tax.value);
    if (value.n < 0 || (tax.kind === 'percent' && exceeds(value, HUNDRED))) fail('Taux ou montant de taxe invalide.');
    if (tax.fromLine === true && tax.kind === 'fixed') fail('Un taux de ligne doit être un pourcentage.');
    if (tax.types !== undefined && tax.types !== null
      && (!Array.isArray(tax.types) || !tax.types.every((kind) => DOCUMENT_KINDS.includes(kind)))) {
      fail('Type de document fiscal invalide.');
    }
    tax.label = tax.label.trim();
    tax.enabled = tax.enabled !== false;
  }

  function profile(input) {
    if (!isObject(input) || input.version !== 2) fail('Profil fiscal non reconnu.');
    const copy = deepCopy(input);
    copy.currency = currency(input.currency ?? {});
    if (!ROUNDING_SCOPES.includes(copy.roundingScope) || !ROUNDING_MODES.includes(copy.roundingMode)) {
      fail('Règle d’arrondi invalide.');
    }
    if (!Array.isArray(copy.taxes) || copy.taxes.length > MAX_TAXES) fail('Un profil peut contenir au maximum 12 taxes.');
    const seenIds = new Set();
    for (const tax of copy.taxes) checkTax(tax, seenIds);
    return copy;
  }

  function fromLegacy(tax = {}, config = {}) {
    const switches = isObject(tax) ? tax : {};
    const settings = isObject(config) ? config : {};
    const taxes = [];
    if (switches.fodec) {
      taxes.push({ id: 'fodec', label: 'FODEC', kind: 'percent', value: switches.fodecRate || 0,
        basis: 'net', scope: 'line', enabled: true });
    }
    // VAT comes after FODEC on the running basis: it is charged on the net amount plus FODEC.
    if (switches.vat) {
      taxes.push({ id: 'vat', label: 'TVA', labelAr: 'الأداء على القيمة المضافة', kind: 'percent',
        value: settings.defaultVat ?? 19, fromLine: true, basis: 'running', scope: 'line', enabled: true });
    }
    if (switches.stamp) {
      taxes.push({ id: 'stamp', label: 'Timbre fiscal', labelAr: 'الطابع الجبائي', kind: 'fixed',
        value: switches.stampAmount ?? settings.stampAmount ?? 1, basis: 'net', scope: 'document',
        types: ['invoice'], enabled: true });
    }
    return profile({ version: 2, currency: currency(settings), roundingMode: 'half-up', roundingScope: 'line', taxes });
  }

  // ---- one line ------------------------------------------------------------------------------

  function allowedFor(tax, type) {
    return tax.types === undefined || tax.types === null || tax.types.includes(type);
  }

  function appliesToLine(tax, line, type) {
    return tax.enabled && tax.scope !== 'document' && allowedFor(tax, type)
      && (line.taxIds === undefined || line.taxIds === null || line.taxIds.includes(tax.id))
      && !(tax.id === 'fodec' && line.fodecApplicable === false);
  }

  // Every tax of a line is a × N + b, N being the net amount still unknown while a price that
  // includes taxes is unwound; the included coefficients then give N = (G − IB) / IA.
  function lineExact(input, rules, type) {
    const line = isObject(input) ? input : {};
    const qty = readDecimal(line.qty);
    const price = readDecimal(line.price);
    const discount = line.discountPercent === undefined || line.discountPercent === null
      ? ZERO : readDecimal(line.discountPercent);
    if (qty.n <= 0 || price.n < 0 || discount.n < 0 || exceeds(discount, HUNDRED)) {
      fail('Quantité, prix ou remise invalide.');
    }
    const exempt = line.taxExempt === true;
    const reason = typeof line.exemptionReason === 'string' ? line.exemptionReason.trim() : '';
    if (exempt && reason === '') fail('Précisez le motif de l’exonération.');
    if (line.taxIds !== undefined && line.taxIds !== null && (!Array.isArray(line.taxIds)
      || !line.taxIds.every((id) => rules.taxes.some((tax) => tax.id === id)))) {
      fail('La ligne référence une taxe inconnue.');
    }

    const undiscounted = mul(price, qty);
    const gross = mul(undiscounted, sub(ONE, div(discount, HUNDRED)));
    const pricedWithTaxes = line.priceBasis === 'TTC';
    let runningA = ONE;
    let runningB = ZERO;
    let includedA = ONE;
    let includedB = ZERO;
    const parts = [];
    for (const tax of exempt ? [] : rules.taxes) {
      if (!appliesToLine(tax, line, type)) continue;
      const rateInput = tax.fromLine === true && !isBlank(line.vat) ? line.vat : tax.value;
      const rate = readDecimal(rateInput);
      if (rate.n < 0 || (tax.kind === 'percent' && exceeds(rate, HUNDRED))) fail('Taux de ligne invalide.');
      let a = ZERO;
      let b = ZERO;
      if (tax.kind === 'percent') {
        const share = percentShare(rate);
        if (tax.basis === 'running') {
          a = mul(runningA, share);
          b = mul(runningB, share);
        } else {
          a = share;
        }
      } else {
        b = tax.scope === 'unit' ? mul(rate, qty) : rate;
      }
      runningA = add(runningA, a);
      runningB = add(runningB, b);
      const included = tax.included === true || pricedWithTaxes;
      if (included) {
        includedA = add(includedA, a);
        includedB = add(includedB, b);
      }
      parts.push({ tax, a, b, rate: decimalNumber(rateInput), included });
    }

    const net = div(sub(gross, includedB), includedA);
    if (net.n < 0) fail('Le prix TTC est inférieur aux taxes fixes incluses.');
    const undiscountedNet = div(sub(undiscounted, includedB), includedA);
    return {
      net,
      unitNet: div(undiscountedNet, qty),
      taxes: parts.map((part) => ({
        tax: part.tax, amount: add(mul(part.a, net), part.b), rate: part.rate, included: part.included,
      })),
      exemptionReason: exempt ? reason : '',
    };
  }

  // Rates repeat on every line, and each read rate is one shared fraction.
  const shares = new WeakMap();

  function percentShare(rate) {
    let share = shares.get(rate);
    if (share === undefined) {
      share = div(rate, HUNDRED);
      shares.set(rate, share);
    }
    return share;
  }

  function netLine(line, input) {
    const rules = profile(input);
    return money(lineExact(line, rules, 'invoice').net, rules.currency.decimals, rules.roundingMode);
  }

  // ---- document totals -----------------------------------------------------------------------

  function incompleteTotals() {
    return { ht: null, vat: null, fodec: null, stamp: null, total: null, taxes: [], lines: [] };
  }

  function checkTotal(count) {
    if (!countFits(count)) fail('Total fiscal trop élevé.');
    return count;
  }

  function calculate(lines, input, type = 'invoice') {
    const rules = profile(input);
    if (!Array.isArray(lines)) fail('Quantité, prix ou remise invalide.');
    if (lines.some((line) => !isObject(line) || isBlank(line.price))) return incompleteTotals();

    const precision = rules.currency.decimals;
    const mode = rules.roundingMode;
    const round = (exact) => roundUnits(exact, precision, mode);
    const amount = (count) => unitsToAmount(count, precision);
    const byDocument = rules.roundingScope === 'document';
    // Exact sums over lines serve only a document rounded as a whole; their denominators grow
    // with every line, so a document rounded per line does not carry them.
    const sumExact = (sum, value) => (byDocument ? add(sum, value) : sum);

    const sums = new Map();
    let netExact = ZERO;
    let netUnits = 0;
    let includedBasesExact = ZERO;
    let lineTotalsUnits = 0;

    const lineResults = lines.map((line) => {
      const computed = lineExact(line, rules, type);
      const lineNetUnits = round(computed.net);
      netExact = sumExact(netExact, computed.net);
      netUnits = addCounts(netUnits, lineNetUnits);
      let includedBase = computed.net;
      let addedUnits = 0;
      let lineTaxUnits = 0;
      const taxes = computed.taxes.map((part) => {
        if (!sums.has(part.tax.id)) sums.set(part.tax.id, { tax: part.tax, exact: ZERO, units: 0, added: ZERO, rates: [] });
        const sum = sums.get(part.tax.id);
        const taxUnits = round(part.amount);
        sum.exact = sumExact(sum.exact, part.amount);
        sum.units = addCounts(sum.units, taxUnits);
        if (part.tax.kind === 'percent' && !sum.rates.includes(part.rate)) sum.rates.push(part.rate);
        if (part.included) {
          includedBase = add(includedBase, part.amount);
        } else {
          addedUnits = addCounts(addedUnits, taxUnits);
          sum.added = sumExact(sum.added, part.amount);
        }
        lineTaxUnits = addCounts(lineTaxUnits, taxUnits);
        return { id: part.tax.id, amount: amount(taxUnits), rate: part.rate };
      });
      // What the customer was quoted (the included base) is rounded once, so a price with taxes
      // stays the price entered and the rounding gap shows as an adjustment.
      const lineTotal = addCounts(round(includedBase), addedUnits);
      lineTotalsUnits = addCounts(lineTotalsUnits, lineTotal);
      includedBasesExact = sumExact(includedBasesExact, includedBase);
      return {
        ht: amount(lineNetUnits),
        unitHt: amount(round(computed.unitNet)),
        taxes,
        exemptionReason: computed.exemptionReason,
        roundingAdjustment: amount(addCounts(addCounts(lineTotal, -lineNetUnits), -lineTaxUnits)),
        total: amount(lineTotal),
      };
    });

    // Sums of lines that each fit may still overflow: that is the total's own error.
    const roundSum = (exact) => checkTotal(roundWithoutLimit(exact, precision, mode));
    const entries = [];
    let taxUnitsSum = 0;
    let addedUnitsSum = 0;
    for (const sum of sums.values()) {
      const taxUnits = byDocument ? roundSum(sum.exact) : checkTotal(sum.units);
      taxUnitsSum = addCounts(taxUnitsSum, taxUnits);
      if (byDocument) addedUnitsSum = addCounts(addedUnitsSum, roundSum(sum.added));
      entries.push({ tax: sum.tax, rates: sum.rates, units: taxUnits });
    }
    let fixedUnits = 0;
    for (const tax of rules.taxes) {
      if (!tax.enabled || tax.scope !== 'document' || !allowedFor(tax, type)) continue;
      const taxUnits = round(readDecimal(tax.value));
      fixedUnits = addCounts(fixedUnits, taxUnits);
      taxUnitsSum = addCounts(taxUnitsSum, taxUnits);
      entries.push({ tax, rates: [], units: taxUnits });
    }

    const htUnits = byDocument ? roundSum(netExact) : checkTotal(netUnits);
    const totalUnits = checkTotal(byDocument
      ? addCounts(addCounts(roundSum(includedBasesExact), addedUnitsSum), fixedUnits)
      : addCounts(lineTotalsUnits, fixedUnits));
    const taxes = entries.map((entry) => ({
      id: entry.tax.id,
      label: entry.tax.label,
      labelAr: typeof entry.tax.labelAr === 'string' ? entry.tax.labelAr : '',
      kind: entry.tax.kind,
      rates: entry.rates,
      amount: amount(entry.units),
    }));
    const amountOf = (id) => {
      const entry = taxes.find((tax) => tax.id === id);
      return entry ? entry.amount : 0;
    };

    return {
      ht: amount(htUnits),
      vat: amountOf('vat'),
      fodec: amountOf('fodec'),
      stamp: amountOf('stamp'),
      taxes,
      lines: lineResults,
      roundingAdjustment: amount(addCounts(addCounts(totalUnits, -htUnits), -taxUnitsSum)),
      total: amount(totalUnits),
      precision,
      roundingMode: mode,
      roundingScope: rules.roundingScope,
    };
  }

  root.OndrixFiscal = Object.freeze({
    currency, format, profile, fromLegacy, calculate, netLine, percentAmount, money, units,
  });
})(globalThis);
