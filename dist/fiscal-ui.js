/* Between the company's tax settings and the fiscal engine: which settings a
   document uses, its totals (through the exact engine, or the millimes
   arithmetic that documents made before tax profiles still follow), the
   fiscal snapshot it freezes, amounts for display and in French words, and the
   readiness checks of the electronic invoice. The namespace holds the rules as
   functions of the data they are given, so node can test them; the page
   functions after it hand them `state` and draw the tax, country and line
   controls. */

const OndrixTaxes = (() => {
  'use strict';

  const DEFAULT_DATE_FORMAT = 'JJ/MM/AAAA';
  // A rebuilt FODEC rate keeps six decimals: any value of that form reads
  // back through the engine's decimal reader, which refuses more than nine
  // decimals and the exponent form of numbers below 0.000001.
  const REBUILT_RATE_DECIMALS = 6;

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function copyOf(value) {
    return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
  }

  function isBlank(value) {
    return value === undefined || value === null || String(value).trim() === '';
  }

  function finiteNumber(value) {
    if (typeof value === 'string' && value.trim() === '') return null;
    if (value === null || value === undefined || typeof value === 'boolean') return null;
    const number = Number(value);
    return Number.isFinite(number) ? number : null;
  }

  function numberOr(value, fallback) {
    const number = finiteNumber(value);
    return number === null ? fallback : number;
  }

  function textOf(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function isProfile(tax) {
    return isObject(tax) && tax.version === 2;
  }

  // Halves upward, toward positive infinity: the legacy path's one rounding.
  function roundHalfUp(value) {
    return Math.floor(value + 0.5);
  }

  function sameCode(left, right) {
    return textOf(left).trim().toUpperCase() === textOf(right).trim().toUpperCase();
  }

  /* ---- Which currency format and which tax settings ---- */

  function documentCurrency(draft, company, code) {
    const working = isObject(draft) ? draft : {};
    const settings = isObject(company) ? company : {};
    const wanted = code || working.currency || settings.currency || 'TND';
    const saved = working.currencyFormat;
    if (isObject(saved) && sameCode(saved.currency, wanted)) return copyOf(saved);
    if (sameCode(wanted, settings.currency || 'TND')) return OndrixFiscal.currency(settings);
    return OndrixFiscal.currency({}, wanted);
  }

  function storedTaxProfile(source) {
    if (!isObject(source)) return null;
    const snapshot = isObject(source.fiscalSnapshot) ? source.fiscalSnapshot : {};
    const found = isObject(snapshot.taxSettings) ? snapshot.taxSettings
      : isObject(source.taxSettings) ? source.taxSettings : null;
    if (!found) return null;
    const tax = copyOf(found);
    if (!isProfile(tax)) {
      const totals = isObject(source.totals) ? source.totals : {};
      tax.stampAmount = numberOr(tax.stampAmount, numberOr(totals.stamp, 0));
    }
    return tax;
  }

  function fiscalSnapshot(totals, tax, { company = {}, language = '', currency } = {}) {
    return {
      version: 2,
      country: company.country,
      language,
      currency: copyOf(currency),
      dateFormat: company.dateFormat || DEFAULT_DATE_FORMAT,
      legalMentions: textOf(company.legalMentions),
      taxIdentifiers: textOf(company.taxIdentifiers),
      taxSettings: copyOf(tax),
      totals: copyOf(totals),
    };
  }

  function legacySwitches(company, toggles) {
    return {
      vat: Boolean(toggles.vat),
      fodec: Boolean(toggles.fodec),
      fodecRate: numberOr(company.fodecRate, 0),
      stamp: Boolean(toggles.stamp),
      stampAmount: numberOr(company.stampAmount, 0),
    };
  }

  // The FODEC rate of an invoice stored without one: its FODEC total over the
  // net amounts that carried the duty. Both are whole millimes, so the ratio
  // is exact until it is rounded once, half up.
  function rebuiltFodecRate(invoice, settings, netLine) {
    const totals = isObject(invoice.totals) ? invoice.totals : {};
    const fodec = finiteNumber(totals.fodec);
    if (fodec === null) return null;
    const withoutFodec = { ...settings, fodec: false };
    let netMillimes = 0n;
    for (const line of Array.isArray(invoice.lines) ? invoice.lines : []) {
      if (!isObject(line) || line.fodecApplicable === false) continue;
      const net = netLine(line, withoutFodec);
      if (net !== null && net !== undefined) netMillimes += BigInt(roundHalfUp(net * 1000));
    }
    if (netMillimes <= 0n) return null;
    const scale = 10n ** BigInt(REBUILT_RATE_DECIMALS);
    const numerator = BigInt(roundHalfUp(fodec * 1000)) * 100n * scale;
    const rounded = (2n * numerator + netMillimes) / (2n * netMillimes);
    return Number(rounded) / Number(scale);
  }

  function creditedInvoiceSettings(invoice, netLine) {
    const tax = copyOf(invoice.taxSettings);
    tax.stamp = false;
    if (isProfile(tax)) return tax;
    if (tax.fodec && finiteNumber(tax.fodecRate) === null) tax.fodecRate = rebuiltFodecRate(invoice, tax, netLine);
    return tax;
  }

  function withCurrency(profile, currency) {
    const copy = copyOf(profile);
    copy.currency = copyOf(currency);
    return copy;
  }

  // The first rule that applies decides; the order is the rule.
  function taxSettings({ draft = {}, type, company = {}, toggles = {}, docs = [], currency, netLine }) {
    const working = draft.taxProfile;
    const creditOf = type === 'credit' ? textOf(draft.creditOf) : '';
    if (isProfile(working)) return withCurrency(working, currency);
    if (isObject(working) && type !== 'credit') return copyOf(working);
    if (isProfile(company.taxProfile) && !creditOf) return withCurrency(company.taxProfile, currency);
    if (creditOf) {
      const invoice = docs.find((doc) => isObject(doc) && doc.id === creditOf);
      if (invoice && isObject(invoice.taxSettings)) return creditedInvoiceSettings(invoice, netLine);
    }
    return legacySwitches(company, toggles);
  }

  /* ---- Totals ---- */

  function legacyStampMillimes(tax, type, company) {
    if (!tax.stamp || type !== 'invoice') return 0;
    return roundHalfUp(numberOr(tax.stampAmount, numberOr(company.stampAmount, 0)) * 1000);
  }

  // Documents made before tax profiles keep this arithmetic in whole millimes.
  function legacyTotals(lines, tax, type, { company = {}, netLine }) {
    const stamp = legacyStampMillimes(tax, type, company);
    const fodecRate = numberOr(tax.fodecRate, 0);
    let ht = 0;
    let vat = 0;
    let fodec = 0;
    for (const line of lines) {
      const net = netLine(line, tax);
      if (net === null || net === undefined) return { ht: null, vat: null, fodec: null, stamp: stamp / 1000, total: null };
      const base = roundHalfUp(net * 1000);
      const duty = tax.fodec && line.fodecApplicable !== false ? roundHalfUp((base * fodecRate) / 100) : 0;
      const lineVat = tax.vat ? roundHalfUp(((base + duty) * numberOr(line.vat, 0)) / 100) : 0;
      ht += base;
      fodec += duty;
      vat += lineVat;
    }
    return { ht: ht / 1000, vat: vat / 1000, fodec: fodec / 1000, stamp: stamp / 1000, total: (ht + vat + fodec + stamp) / 1000 };
  }

  function totals(lines, type, tax, { company = {}, currency, netLine }) {
    const list = Array.isArray(lines) ? lines : [];
    if (isProfile(tax)) return OndrixFiscal.calculate(list, tax, type);
    if (currency.decimals !== 3) {
      return OndrixFiscal.calculate(list, OndrixFiscal.fromLegacy(tax, { ...company, ...currency }), type);
    }
    return legacyTotals(list, tax, type, { company, netLine });
  }

  /* ---- Amounts for display ---- */

  function formatAmount(value, code, { company = {}, lang = 'fr' } = {}) {
    if (isBlank(value)) return lang === 'ar' ? 'غير مسجّل' : 'Non renseigné';
    const wanted = code || company.currency || 'TND';
    if (sameCode(wanted, company.currency || 'TND')) return OndrixFiscal.format(value, company);
    return OndrixFiscal.format(value, { currency: wanted });
  }

  // The currency format a stored document was issued with. A document from
  // before frozen formats keeps its own currency, with the decimals its
  // company had when it holds them, else that currency's own (TND 3, EUR 2).
  function issuedCurrency(document) {
    const source = isObject(document) ? document : {};
    const snapshot = isObject(source.fiscalSnapshot) ? source.fiscalSnapshot : {};
    if (isObject(snapshot.currency)) return OndrixFiscal.currency(snapshot.currency);
    const issuer = isObject(source.companySnapshot) ? source.companySnapshot : {};
    return OndrixFiscal.currency({ currency: source.currency || 'TND', decimals: finiteNumber(issuer.decimals) });
  }

  function formatDocumentMoney(value, document) {
    return OndrixFiscal.format(value, issuedCurrency(document));
  }

  /* ---- French words ---- */

  const UNITS = ['zéro', 'un', 'deux', 'trois', 'quatre', 'cinq', 'six', 'sept', 'huit', 'neuf', 'dix',
    'onze', 'douze', 'treize', 'quatorze', 'quinze', 'seize'];
  const TENS = { 2: 'vingt', 3: 'trente', 4: 'quarante', 5: 'cinquante', 6: 'soixante' };
  const BILLION = 1000000000;
  const groupedDigits = new Intl.NumberFormat('fr-TN', { maximumFractionDigits: 0, useGrouping: true });

  function belowHundred(n) {
    if (n <= 16) return UNITS[n];
    if (n < 20) return 'dix-' + UNITS[n - 10];
    if (n < 70) {
      const tens = TENS[Math.floor(n / 10)];
      const unit = n % 10;
      if (unit === 0) return tens;
      return unit === 1 ? tens + ' et un' : tens + '-' + UNITS[unit];
    }
    if (n < 80) return 'soixante-' + belowHundred(n - 60);
    if (n === 80) return 'quatre-vingts';
    return 'quatre-vingt-' + belowHundred(n - 80);
  }

  // One group of three digits, written as if it stood alone: the plural "s"
  // of «cents» and «quatre-vingts» follows the group, also before «mille».
  function belowThousand(n) {
    const hundreds = Math.floor(n / 100);
    const rest = n % 100;
    if (hundreds === 0) return belowHundred(rest);
    const head = hundreds === 1 ? 'cent' : UNITS[hundreds] + ' cent' + (rest === 0 ? 's' : '');
    return rest === 0 ? head : head + ' ' + belowHundred(rest);
  }

  function belowMillion(n) {
    const thousands = Math.floor(n / 1000);
    const rest = n % 1000;
    if (thousands === 0) return belowThousand(rest);
    const head = thousands === 1 ? 'mille' : belowThousand(thousands) + ' mille';
    return rest === 0 ? head : head + ' ' + belowThousand(rest);
  }

  function belowBillion(n) {
    const millions = Math.floor(n / 1000000);
    const rest = n % 1000000;
    if (millions === 0) return belowMillion(rest);
    const head = millions === 1 ? 'un million' : belowThousand(millions) + ' millions';
    return rest === 0 ? head : head + ' ' + belowMillion(rest);
  }

  function numberToFrench(value) {
    const number = finiteNumber(value);
    const whole = number === null || number < 0 ? 0 : Math.floor(number);
    return whole >= BILLION ? groupedDigits.format(whole) : belowBillion(whole);
  }

  // Rounded to whole millimes before dinars and millimes are split, so 1.9996
  // is two dinars and never «un dinar et mille millimes».
  function amountInWords(value, code, { company = {}, lang = 'fr' } = {}) {
    if (isBlank(value)) return lang === 'ar' ? 'المبلغ غير مسجّل' : 'Montant non renseigné';
    const wanted = code || company.currency || 'TND';
    if (!sameCode(wanted, 'TND')) return formatAmount(value, wanted, { company, lang });
    const amount = Math.max(0, numberOr(value, 0));
    const millimesTotal = roundHalfUp(amount * 1000);
    const dinars = Math.floor(millimesTotal / 1000);
    const millimes = millimesTotal - dinars * 1000;
    let words = numberToFrench(dinars) + ' dinar' + (dinars > 1 ? 's' : '');
    if (millimes !== 0) words += ' et ' + numberToFrench(millimes) + ' millime' + (millimes > 1 ? 's' : '');
    return words;
  }

  /* ---- The custom tax editor ---- */

  const TAX_CHECKBOXES = ['enabled', 'included', 'fromLine'];

  // The editor's fields laid over the company's profile: options by name, and
  // each card's fields on the tax at the card's position.
  function editedProfile(profile, options, cards, company) {
    const edited = copyOf(profile);
    for (const [name, value] of Object.entries(options)) edited[name] = value;
    for (const { index, fields } of cards) {
      const tax = Array.isArray(edited.taxes) ? edited.taxes[index] : undefined;
      if (!isObject(tax)) continue;
      for (const [name, value] of Object.entries(fields)) {
        if (name === 'invoiceOnly') {
          if (value) tax.types = ['invoice'];
          else delete tax.types;
        } else if (TAX_CHECKBOXES.includes(name)) {
          tax[name] = Boolean(value);
        } else if (name === 'value') {
          tax.value = Number(value);
        } else {
          tax[name] = textOf(value);
        }
      }
    }
    edited.currency = OndrixFiscal.currency(company);
    return OndrixFiscal.profile(edited);
  }

  function isInvoiceOnly(tax) {
    return Array.isArray(tax.types) && tax.types.length === 1 && tax.types[0] === 'invoice';
  }

  /* ---- Readiness of the electronic invoice ---- */

  function hasFiscalValue(value) {
    const text = textOf(value).trim();
    return text !== '' && text !== '—';
  }

  function fiscalCheck(label, valid) {
    return { label, valid: Boolean(valid) };
  }

  function companyFiscalChecks(company = {}) {
    const source = isObject(company) ? company : {};
    return [
      fiscalCheck('Raison sociale', hasFiscalValue(source.legalName)),
      fiscalCheck('Matricule fiscal', hasFiscalValue(source.taxId)),
      fiscalCheck('Adresse complète', hasFiscalValue(source.address)),
      fiscalCheck('Téléphone', hasFiscalValue(source.phone)),
      fiscalCheck('E-mail', hasFiscalValue(source.email)),
    ];
  }

  function partnerFiscalChecks(partner = {}) {
    const source = isObject(partner) ? partner : {};
    const byCin = source.identifierType === 'CIN';
    const checks = [
      fiscalCheck('Nom / raison sociale', hasFiscalValue(source.name)),
      fiscalCheck(byCin ? 'CIN' : 'Identifiant fiscal', hasFiscalValue(source.tax)),
      fiscalCheck('Adresse', hasFiscalValue(source.address)),
      fiscalCheck('Téléphone', hasFiscalValue(source.phone)),
      fiscalCheck('E-mail', hasFiscalValue(source.email)),
    ];
    if (byCin) checks.push(fiscalCheck('Date de naissance', hasFiscalValue(source.birthDate)));
    return checks;
  }

  function prefixed(prefix, checks) {
    return checks.map((check) => fiscalCheck(prefix + check.label, check.valid));
  }

  function documentTotal(document) {
    const totalsOf = isObject(document.totals) ? document.totals : {};
    return typeof totalsOf.total === 'number' ? totalsOf.total : document.total;
  }

  function invoiceFiscalReadiness(document, { company = {}, clients = [] } = {}) {
    const source = isObject(document) ? document : {};
    const issuer = isObject(source.companySnapshot) ? source.companySnapshot : company;
    const customer = isObject(source.clientSnapshot) ? source.clientSnapshot
      : clients.find((contact) => isObject(contact) && contact.name === source.client) || {};
    const total = documentTotal(source);
    const checks = [
      ...prefixed('Entreprise · ', companyFiscalChecks(issuer)),
      ...prefixed('Client · ', partnerFiscalChecks(customer)),
      fiscalCheck('Numéro définitif', source.status !== 'draft' && hasFiscalValue(source.id)
        && !String(source.id).startsWith('BROUILLON')),
      fiscalCheck('Date d’émission', hasFiscalValue(source.dateIso) || hasFiscalValue(source.date)),
      fiscalCheck('Au moins une ligne', Array.isArray(source.lines) && source.lines.length > 0),
      fiscalCheck('Totaux calculés', typeof total === 'number' && Number.isFinite(total) && total >= 0),
    ];
    const missing = checks.filter((check) => !check.valid);
    return { ready: missing.length === 0, checks, missing };
  }

  return Object.freeze({
    isProfile, documentCurrency, issuedCurrency, storedTaxProfile, fiscalSnapshot, taxSettings,
    rebuiltFodecRate, legacyTotals, totals, formatAmount, formatDocumentMoney, numberToFrench, amountInWords,
    editedProfile, isInvoiceOnly, hasFiscalValue, fiscalCheck, companyFiscalChecks, partnerFiscalChecks,
    invoiceFiscalReadiness,
  });
})();

/* ---- Tax settings and totals of the document in the editor ---- */

// The legacy net amount of a line belongs to the economics rules; until they
// are part of the build no legacy total can be computed.
function legacyNetLine(line, tax) {
  if (typeof OndrixEconomics === 'undefined' || typeof OndrixEconomics.netLine !== 'function') {
    throw new Error('Le calcul des montants hors taxes n’est pas disponible.');
  }
  return OndrixEconomics.netLine(line, tax);
}

function documentCurrencyConfig(code) {
  return OndrixTaxes.documentCurrency(state.draft, state.company, code);
}

function storedTaxProfile(source) {
  return OndrixTaxes.storedTaxProfile(source);
}

function fiscalSnapshot(totals, tax) {
  return OndrixTaxes.fiscalSnapshot(totals, tax, {
    company: state.company, language: state.draft.language, currency: documentCurrencyConfig(),
  });
}

function currentTaxSettings() {
  return OndrixTaxes.taxSettings({
    draft: state.draft, type: state.docType, company: state.company, toggles: state.toggles, docs,
    currency: documentCurrencyConfig(), netLine: legacyNetLine,
  });
}

function documentTotalsFor(lines, type = state.docType, tax = currentTaxSettings()) {
  return OndrixTaxes.totals(lines, type, tax, { company: state.company, currency: documentCurrencyConfig(), netLine: legacyNetLine });
}

function documentTotals() {
  if (state.docType === 'receipt') {
    const received = Math.max(0, Number(state.draft.paymentAmount) || 0);
    return { ht: received, vat: 0, fodec: 0, stamp: 0, total: received };
  }
  return documentTotalsFor(state.lines);
}

/* ---- Amounts for display and in words ---- */

function formatAmount(value, code = state.company.currency) {
  return OndrixTaxes.formatAmount(value, code, { company: state.company, lang: state.lang });
}

function formatMoney(value, code) {
  return formatAmount(value, code);
}

function formatDraftMoney(value) {
  return OndrixFiscal.format(value, documentCurrencyConfig());
}

function formatDocumentMoney(value, document) {
  return OndrixTaxes.formatDocumentMoney(value, document);
}

function numberToFrench(value) {
  return OndrixTaxes.numberToFrench(value);
}

function amountInWords(value, code = state.company.currency) {
  return OndrixTaxes.amountInWords(value, code, { company: state.company, lang: state.lang });
}

/* ---- Settings: country, language and currency ---- */

function fiscalSettingField(key, label, control, wide = false) {
  return `<div class="field${wide ? '' : ' half'}"><label for="company-${escapeHtml(key)}">${escapeHtml(label)}</label>${control}</div>`;
}

function fiscalTextInput(key, value, extra = '') {
  return `<input id="company-${escapeHtml(key)}" type="text" data-company="${escapeHtml(key)}" value="${escapeHtml(value)}" ${extra}>`;
}

function fiscalChoiceOptions(choices, current) {
  return choices.map(([value, label]) => {
    const selected = String(value) === String(current) ? ' selected' : '';
    return `<option value="${escapeHtml(value)}"${selected}>${escapeHtml(label)}</option>`;
  }).join('');
}

function fiscalSelect(key, choices, current) {
  return `<select id="company-${escapeHtml(key)}" data-company="${escapeHtml(key)}">${fiscalChoiceOptions(choices, current)}</select>`;
}

function fiscalSuggestions(id, values) {
  return `<datalist id="${id}">${values.map((value) => `<option value="${escapeHtml(value)}"></option>`).join('')}</datalist>`;
}

// The stored format, completed as the engine would; a format the engine
// refuses is shown as typed so that the user can mend it.
function companyCurrencyShown() {
  try {
    return OndrixFiscal.currency(state.company);
  } catch {
    return { ...state.company };
  }
}

function internationalSettings(head) {
  const company = state.company;
  const shown = companyCurrencyShown();
  const languages = OndrixI18n.list().map((pack) => [pack.code, pack.name]);
  const separators = [['\u202F', 'Espace'], ['.', '.'], [',', ','], ['', 'Aucun']];
  const fields = [
    fiscalSettingField('country', tr('Pays', 'البلد'), fiscalTextInput('country', company.country, 'maxlength="80" list="country-suggestions" dir="auto"')
      + fiscalSuggestions('country-suggestions', ['Tunisie', 'France', 'Algérie', 'Maroc', 'Sénégal', 'Canada'])),
    fiscalSettingField('currency', tr('Devise', 'العملة'), fiscalTextInput('currency', company.currency, 'maxlength="3" list="currency-suggestions"')
      + fiscalSuggestions('currency-suggestions', ['TND', 'EUR', 'USD', 'CAD', 'XOF', 'XAF', 'DZD', 'MAD', 'JPY'])),
    `<div class="field half"><label for="settings-language">${escapeHtml(tr('Langue de l’interface', 'لغة الواجهة'))}</label><select id="settings-language">${fiscalChoiceOptions(languages, state.lang)}</select></div>`,
    fiscalSettingField('documentLanguage', tr('Langue des documents', 'لغة الوثائق'), fiscalSelect('documentLanguage',
      [['', '—'], ['Français', 'Français'], ['العربية', 'العربية'], ['FR + عربي', 'FR + عربي']], company.documentLanguage || '')),
    fiscalSettingField('decimals', tr('Décimales', 'الأرقام العشرية'), fiscalSelect('decimals', [[0, '0'], [1, '1'], [2, '2'], [3, '3']], shown.decimals ?? 3)),
    fiscalSettingField('currencySymbol', tr('Symbole monétaire', 'رمز العملة'), fiscalTextInput('currencySymbol', shown.currencySymbol ?? company.currency, 'maxlength="12"')),
    fiscalSettingField('symbolPosition', tr('Position du symbole', 'موضع الرمز'), fiscalSelect('symbolPosition', [['after', 'Après'], ['before', 'Avant']], shown.symbolPosition || 'after')),
    fiscalSettingField('decimalSeparator', tr('Séparateur décimal', 'الفاصل العشري'), fiscalSelect('decimalSeparator', [[',', ','], ['.', '.']], shown.decimalSeparator ?? ',')),
    fiscalSettingField('groupSeparator', tr('Séparateur des milliers', 'فاصل الآلاف'), fiscalSelect('groupSeparator', separators, shown.groupSeparator ?? '\u202F')),
    fiscalSettingField('dateFormat', tr('Format de date', 'صيغة التاريخ'), fiscalSelect('dateFormat', [['JJ/MM/AAAA', 'JJ/MM/AAAA'], ['AAAA-MM-JJ', 'AAAA-MM-JJ']], company.dateFormat || 'JJ/MM/AAAA')),
    fiscalSettingField('taxIdentifiers', tr('Autres identifiants fiscaux', 'معرّفات جبائية أخرى'), `<textarea id="company-taxIdentifiers" data-company="taxIdentifiers" maxlength="800" rows="3" dir="auto">${escapeHtml(company.taxIdentifiers)}</textarea>`, true),
    fiscalSettingField('legalMentions', tr('Mentions légales', 'البيانات القانونية'), `<textarea id="company-legalMentions" data-company="legalMentions" maxlength="2000" rows="4" dir="auto">${escapeHtml(company.legalMentions)}</textarea>`, true),
  ];
  return `<section class="settings-content">${head('Pays, langue et devise', 'Chaque choix est indépendant. Les documents émis conservent leurs paramètres.')}
    <div class="form-grid international-settings">${fields.join('')}</div>
    <p class="settings-note" dir="auto">${escapeHtml('Aucun taux de change automatique. Vérifiez les prix du catalogue avant de changer de devise.')}</p></section>`;
}

/* ---- Settings: the custom tax profile ---- */

function taxFieldId(index, name) {
  return `tax-${index}-${name}`;
}

function taxCardField(index, name, label, control) {
  return `<div class="field half"><label for="${taxFieldId(index, name)}">${escapeHtml(label)}</label>${control}</div>`;
}

function taxCheckbox(index, name, label, checked) {
  return `<label class="check-field"><input type="checkbox" id="${taxFieldId(index, name)}" data-tax-field="${name}"${checked ? ' checked' : ''}><span>${escapeHtml(label)}</span></label>`;
}

function taxSelect(index, name, choices, current) {
  return `<select id="${taxFieldId(index, name)}" data-tax-field="${name}">${fiscalChoiceOptions(choices, current)}</select>`;
}

function taxCard(tax, index) {
  const textInput = (name, value, extra = '') => `<input type="text" id="${taxFieldId(index, name)}" data-tax-field="${name}" value="${escapeHtml(value)}" maxlength="100" ${extra}>`;
  const fromLine = tax.id === 'vat' ? taxCheckbox(index, 'fromLine', tr('Taux saisi sur chaque ligne', 'النسبة تُدخل في كل سطر'), tax.fromLine === true) : '';
  return `<fieldset class="tax-card" data-tax-row="${index}">
    <legend dir="auto">${escapeHtml(tr(tax.label, tax.labelAr || tax.label))}</legend>
    <div class="form-grid">
      ${taxCardField(index, 'label', tr('Libellé', 'التسمية'), textInput('label', tax.label))}
      ${taxCardField(index, 'labelAr', tr('Libellé arabe', 'التسمية بالعربية'), textInput('labelAr', tax.labelAr, 'dir="rtl"'))}
      ${taxCardField(index, 'kind', tr('Type', 'النوع'), taxSelect(index, 'kind', [['percent', '%'], ['fixed', tr('Fixe', 'قار')]], tax.kind))}
      ${taxCardField(index, 'value', tr('Valeur', 'القيمة'), `<input ${DECIMAL_FIELD} id="${taxFieldId(index, 'value')}" data-tax-field="value" value="${escapeHtml(OndrixNumberText.fieldText(tax.value))}">`)}
      ${taxCardField(index, 'scope', tr('Portée', 'النطاق'), taxSelect(index, 'scope', [['line', tr('Par ligne', 'لكل سطر')], ['unit', tr('Par unité (fixe)', 'لكل وحدة (قار)')], ['document', tr('Par document (fixe)', 'لكل وثيقة (قار)')]], tax.scope))}
      ${taxCardField(index, 'basis', tr('Assiette', 'الأساس'), taxSelect(index, 'basis', [['net', 'HT'], ['running', tr('HT + taxes précédentes', 'HT + الأداءات السابقة')]], tax.basis))}
    </div>
    <div class="tax-card-flags">
      ${taxCheckbox(index, 'enabled', tr('Active', 'مفعّلة'), tax.enabled !== false)}
      ${taxCheckbox(index, 'included', tr('Incluse dans le prix saisi', 'مدرجة في السعر المُدخل'), tax.included === true)}
      ${fromLine}
      ${taxCheckbox(index, 'invoiceOnly', tr('Factures uniquement', 'الفواتير فقط'), OndrixTaxes.isInvoiceOnly(tax))}
    </div>
    <button type="button" class="button ghost" data-action="f2-remove-tax" data-index="${index}">${icon('trash', 16)}${escapeHtml(tr('Retirer du profil', 'حذف من الملف الجبائي'))}</button>
  </fieldset>`;
}

function customTaxSettings(head) {
  const profile = state.company.taxProfile;
  if (!OndrixTaxes.isProfile(profile)) return '';
  const option = (name, label, choices) => `<div class="field half"><label for="fiscal-${name}">${escapeHtml(label)}</label><select id="fiscal-${name}" data-fiscal-option="${name}">${fiscalChoiceOptions(choices, profile[name])}</select></div>`;
  const taxes = Array.isArray(profile.taxes) ? profile.taxes : [];
  return `<section class="settings-content">${head(tr('Taxes personnalisées', 'أداءات مخصّصة'), tr('Les taxes suivent l’ordre affiché. Une assiette cumulée inclut les taxes précédentes.', 'تُطبَّق الأداءات حسب الترتيب المعروض. الأساس التراكمي يشمل الأداءات السابقة.'))}
    <div class="form-grid">
      ${option('roundingMode', tr('Arrondi', 'التقريب'), [['half-up', tr('Au plus proche, moitié supérieure', 'إلى الأقرب، والنصف إلى الأعلى')], ['half-even', tr('Au pair', 'إلى العدد الزوجي')], ['down', tr('Tronquer', 'اقتطاع')]])}
      ${option('roundingScope', tr('Application de l’arrondi', 'تطبيق التقريب'), [['line', tr('Par ligne', 'لكل سطر')], ['document', tr('Par document', 'لكل وثيقة')]])}
      ${fiscalSettingField('priceMode', tr('Saisie des prix', 'إدخال الأسعار'), fiscalSelect('priceMode', [['HT', 'HT'], ['TTC', 'TTC']], state.company.priceMode || 'HT'))}
    </div>
    <div class="tax-cards">${taxes.map(taxCard).join('')}</div>
    <button type="button" class="button" data-action="f2-add-tax">${icon('plus', 16)}${escapeHtml(tr('Ajouter une taxe', 'إضافة أداء'))}</button>
    <p class="settings-note">${escapeHtml(tr('Les exonérations et le choix des taxes se règlent sur chaque ligne du document.', 'الإعفاءات واختيار الأداءات تُضبط في كل سطر من الوثيقة.'))}</p></section>`;
}

function taxEditorFields(card) {
  const fields = {};
  for (const input of $$('[data-tax-field]', card)) {
    fields[input.dataset.taxField] = input.type === 'checkbox' ? input.checked : fieldValue(input);
  }
  return fields;
}

function collectCustomTaxes() {
  if (!OndrixTaxes.isProfile(state.company.taxProfile)) return;
  const options = {};
  for (const select of $$('[data-fiscal-option]')) options[select.dataset.fiscalOption] = select.value;
  const cards = $$('[data-tax-row]').map((card) => ({ index: Number(card.dataset.taxRow), fields: taxEditorFields(card) }));
  state.company.taxProfile = OndrixTaxes.editedProfile(state.company.taxProfile, options, cards, state.company);
}

const MAX_PROFILE_TAXES = 12;

const fiscalUiActions = {
  'f2-custom-taxes': () => {
    const { toggles, company } = state;
    state.company.taxProfile = OndrixFiscal.fromLegacy({
      vat: toggles.vat, fodec: toggles.fodec, stamp: toggles.stamp, fodecRate: company.fodecRate, stampAmount: company.stampAmount,
    }, company);
  },
  'f2-add-tax': () => {
    collectCustomTaxes();
    const profile = state.company.taxProfile;
    if (!OndrixTaxes.isProfile(profile)) return;
    if (profile.taxes.length >= MAX_PROFILE_TAXES) throw new Error(tr('Maximum : 12 taxes.', 'الحد الأقصى: 12 أداء.'));
    profile.taxes.push({
      id: 'tax-' + newSyncEntityId().slice(0, 8), label: tr('Nouvelle taxe', 'أداء جديد'), kind: 'percent', value: 0,
      basis: 'net', scope: 'line', enabled: true,
    });
  },
  'f2-remove-tax': (element) => {
    collectCustomTaxes();
    const profile = state.company.taxProfile;
    const index = Number(element.dataset.index);
    if (OndrixTaxes.isProfile(profile) && Number.isInteger(index) && index >= 0) profile.taxes.splice(index, 1);
  },
};

function fiscalUiAction(action, element) {
  if (typeof action !== 'string' || !Object.prototype.hasOwnProperty.call(fiscalUiActions, action)) return false;
  if (!requirePermission('settings')) return true;
  fiscalUiActions[action](element);
  renderShell();
  return true;
}

/* ---- Per-line tax controls of the editor ---- */

function lineTaxLabel(tax) {
  return state.lang === 'ar' && tax.labelAr ? tax.labelAr : tax.label;
}

function lineTaxes(settings) {
  return settings.taxes.filter((tax) => tax.enabled !== false && tax.scope !== 'document');
}

function lineFiscalControls(line, index) {
  const settings = currentTaxSettings();
  if (!OndrixTaxes.isProfile(settings)) return '';
  const chosen = Array.isArray(line.taxIds) ? line.taxIds : null;
  const boxes = lineTaxes(settings).map((tax) => {
    const checked = !chosen || chosen.includes(tax.id) ? ' checked' : '';
    return `<label class="check-field"><input type="checkbox" data-line-tax="${escapeHtml(tax.id)}" data-index="${escapeHtml(index)}"${checked}><span>${escapeHtml(lineTaxLabel(tax))}</span></label>`;
  }).join('');
  const exempt = line.taxExempt === true ? ' checked' : '';
  return `<details class="line-taxes"><summary>${escapeHtml(tr('Taxes / exonération', 'الأداءات / الإعفاء'))}</summary>
    <div class="line-taxes-body">${boxes}
      <label class="check-field"><input type="checkbox" data-line-exempt data-index="${escapeHtml(index)}"${exempt}><span>${escapeHtml(tr('Ligne exonérée', 'سطر معفى'))}</span></label>
      <input type="text" data-line-exemption-reason data-index="${escapeHtml(index)}" value="${escapeHtml(line.exemptionReason)}" placeholder="${escapeHtml(tr('Motif de l’exonération', 'سبب الإعفاء'))}">
      ${priceBasisSelect(line, index)}
    </div>
  </details>`;
}

function changedFiscalLine(target) {
  const row = target.closest('[data-line]');
  const index = Number(target.dataset.index ?? (row ? row.dataset.line : NaN));
  return Number.isInteger(index) && index >= 0 ? state.lines[index] : undefined;
}

function toggleLineTax(line, id, on) {
  const settings = currentTaxSettings();
  const chosen = Array.isArray(line.taxIds) ? [...line.taxIds]
    : (OndrixTaxes.isProfile(settings) ? settings.taxes.filter((tax) => tax.scope !== 'document').map((tax) => tax.id) : []);
  const without = chosen.filter((taxId) => taxId !== id);
  line.taxIds = on ? [...without, id] : without;
}

function setLineExempt(line, target) {
  if (target.checked && !OndrixTaxes.hasFiscalValue(line.exemptionReason)) {
    target.checked = false;
    line.taxExempt = false;
    showToast(tr('Saisissez d’abord le motif de l’exonération.', 'أدخل سبب الإعفاء أولا.'), true);
    return;
  }
  line.taxExempt = target.checked;
}

function fiscalUiChange(event) {
  const target = event.target;
  if (!(target instanceof Element) || !target.matches('[data-line-tax], [data-line-exempt], [data-line-exemption-reason]')) return false;
  if (!hasPermission('documents')) return true;
  const line = changedFiscalLine(target);
  if (!line) return true;
  if (target.matches('[data-line-tax]')) toggleLineTax(line, target.dataset.lineTax, target.checked);
  else if (target.matches('[data-line-exempt]')) setLineExempt(line, target);
  else line.exemptionReason = target.value;
  callOptional('rememberEditor');
  callOptional('updateTotalsDom');
  return true;
}

function fiscalTaxRows(totals) {
  const entries = totals && Array.isArray(totals.taxes) ? totals.taxes : [];
  const row = (label, amount) => `<div class="summary-row"><span>${escapeHtml(label)}</span><strong dir="ltr">${escapeHtml(formatDraftMoney(amount))}</strong></div>`;
  const rows = entries.map((tax) => {
    const rates = Array.isArray(tax.rates) && tax.rates.length ? ` (${tax.rates.map((rate) => OndrixNumberText.decimal(rate)).join(' / ')} %)` : '';
    return row(lineTaxLabel(tax) + rates, tax.amount);
  });
  if (totals && Number(totals.roundingAdjustment)) rows.push(row(tr('Ajustement d’arrondi', 'تعديل التقريب'), totals.roundingAdjustment));
  return rows.join('');
}

/* ---- Readiness checks of the electronic invoice ---- */

function hasFiscalValue(value) {
  return OndrixTaxes.hasFiscalValue(value);
}

function fiscalCheck(label, valid) {
  return OndrixTaxes.fiscalCheck(label, valid);
}

function companyFiscalChecks(company = state.company) {
  return OndrixTaxes.companyFiscalChecks(company);
}

function partnerFiscalChecks(partner = {}) {
  return OndrixTaxes.partnerFiscalChecks(partner);
}

function invoiceFiscalReadiness(document) {
  return OndrixTaxes.invoiceFiscalReadiness(document, { company: state.company, clients });
}

function renderCheckList(checks, compact = false) {
  const items = checks.map((check) => {
    const tone = check.valid ? 'ok' : 'missing';
    const mark = icon(check.valid ? 'check' : 'x', 13);
    const note = check.valid ? 'Complet' : 'À compléter';
    return `<div class="fiscal-check ${tone}">${mark}<span class="fiscal-check-label">${escapeHtml(check.label)}</span><small>${escapeHtml(note)}</small></div>`;
  }).join('');
  return `<div class="fiscal-check-list${compact ? ' compact' : ''}">${items}</div>`;
}
