// Withholding at source as the TEJ platform expects it: amounts in exact millimes, identifiers,
// dates, the validation of a certificate before it is numbered and exported, and its follow-up.
// It prepares; it never files anything.
(function (root) {
  'use strict';

  const STATES = Object.freeze(['to_prepare', 'exported', 'submitted', 'accepted', 'rejected', 'certificate_obtained']);
  const STATES_NEEDING_REFERENCE = ['submitted', 'accepted', 'certificate_obtained'];
  const VAT_WITHHOLDING_RATES = [0, 25, 100];
  const THRESHOLD_CODES = ['RS7_000001', 'RS7_000002', 'RS7_000003', 'RS7_000006'];
  const THRESHOLD_MILLIMES = 1000000;
  const TUNISIA_NAMES = ['TN', 'TUN', 'TUNISIE', 'TUNISIA', 'تونس'];
  const FOREIGN_IDENTIFIERS = ['PASSPORT', 'RESIDENCE', 'OTHER'];
  const RATE_TEXT = /^[0-9]{1,3}(?:\.[0-9]{1,2})?$/;
  const DATE_TEXT = /^([0-9]{4})-([0-9]{2})-([0-9]{2})$/;
  // Seven digits and the key letter, then optionally the VAT-code letter, the category letter and
  // the three-digit establishment number, also without the VAT-code letter ("1234567/A/M/000").
  // The parts stand together or apart, by one "/" or by spaces.
  const TAX_NUMBER = /^([0-9]{7})\s*\/?\s*([A-Z])(?:\s*\/?\s*(?:[A-Z]\s*\/?\s*)?[A-Z]\s*\/?\s*[0-9]{3})?$/;
  const EMAIL = /^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}$/;
  const PERIOD_TEXT = /^[0-9]{4}-(0[1-9]|1[0-2])$/;

  const AMOUNT_MESSAGE = 'Montants TEJ positifs, à trois décimales maximum.';
  const RATE_MESSAGE = 'Un taux TEJ comporte au maximum 2 décimales entre 0 et 100.';
  const FOREIGN_MESSAGE = 'Identifiant étranger et pays ISO de la liste TEJ à compléter (TN exclu).';
  const DECLARANT_TAX_MESSAGE = 'Matricule fiscal / NIF de l’entreprise (Réglages → Entreprise) : 7 chiffres et une lettre requis.';

  function fail(message) {
    throw new Error(message);
  }

  function blank(value) {
    return String(value === undefined || value === null ? '' : value).trim() === '';
  }

  function text(value) {
    return String(value === undefined || value === null ? '' : value).trim();
  }

  // ---- amounts and rates -----------------------------------------------------------------------

  // An amount as a whole number of millimes; a fourth decimal is refused, never rounded away.
  function millimes(value) {
    const count = root.OndrixFiscal.units(value, 3);
    if (count < 0 || Number(text(value)) !== count / 1000) fail(AMOUNT_MESSAGE);
    return count;
  }

  function rate(value) {
    const written = value === undefined || value === null ? '' : String(value).trim();
    if (!RATE_TEXT.test(written) || Number(written) > 100) fail(RATE_MESSAGE);
    return Number(written);
  }

  function percentMillimes(amountMillimes, percent) {
    return root.OndrixFiscal.units(root.OndrixFiscal.percentAmount(amountMillimes / 1000, percent), 3);
  }

  // The withholding of one payment, every amount a whole number of millimes.
  function withheldMillimes({ gross, vatAmount = 0, incomeTaxRate = 0, vatWithholdingRate = 0 }) {
    const g = millimes(gross);
    const v = millimes(vatAmount);
    const ir = rate(incomeTaxRate);
    const vr = rate(vatWithholdingRate);
    if (!(g > 0) || v > g) fail('Montant brut / TVA incohérent.');
    if (!VAT_WITHHOLDING_RATES.includes(vr)) fail('La retenue TVA TEJ est de 25 % ou 100 %, si applicable.');
    const incomeTaxWithheld = percentMillimes(g, ir);
    const vatWithheld = percentMillimes(v, vr);
    if (incomeTaxWithheld + vatWithheld > g) fail('La retenue dépasse le montant brut.');
    return {
      grossAmount: g,
      vatBase: v,
      incomeTaxRate: ir,
      vatWithholdingRate: vr,
      incomeTaxWithheld,
      vatWithheld,
      totalWithheld: incomeTaxWithheld + vatWithheld,
      netPaid: g - incomeTaxWithheld - vatWithheld,
    };
  }

  const MILLIME_KEYS = ['grossAmount', 'vatBase', 'incomeTaxWithheld', 'vatWithheld', 'totalWithheld', 'netPaid'];

  function calculate(input = {}) {
    const counts = withheldMillimes(input);
    const result = { ...counts };
    for (const key of MILLIME_KEYS) result[key] = counts[key] / 1000;
    return result;
  }

  // ---- dates, identifiers, categories ----------------------------------------------------------

  function date(value) {
    const written = text(value);
    const parts = DATE_TEXT.exec(written);
    const day = parts && new Date(Date.UTC(Number(parts[1]), Number(parts[2]) - 1, Number(parts[3])));
    const real = day && day.getUTCMonth() === Number(parts[2]) - 1 && day.getUTCDate() === Number(parts[3]);
    if (!real) fail('Date de paiement ou de naissance invalide.');
    const year = Number(parts[1]);
    if (year < 1000 || year > 2999) fail('Année hors du schéma TEJ.');
    return written;
  }

  function dueDate(iso) {
    const [year, month] = date(iso).split('-').map(Number);
    // Day 0 of the month after next is the last day of the next month.
    const last = new Date(Date.UTC(year, month + 1, 0));
    return last.toISOString().slice(0, 10);
  }

  function mf(value) {
    const written = text(value).toUpperCase();
    const parts = TAX_NUMBER.exec(written);
    if (!parts) fail('Matricule fiscal TEJ : 7 chiffres et une lettre requis.');
    return parts[1] + parts[2];
  }

  // The declarant's number is typed in the company settings, so its refusal sends the user there.
  function declarantMf(value) {
    try {
      return mf(value);
    } catch (error) {
      return fail(DECLARANT_TAX_MESSAGE);
    }
  }

  function category(value) {
    if (value !== 'PP' && value !== 'PM') fail('Précisez la catégorie fiscale PP ou PM.');
    return value;
  }

  function tunisian(country) {
    return TUNISIA_NAMES.includes(text(country).toUpperCase());
  }

  function beneficiaryIdentifier(beneficiary) {
    category(beneficiary.category);
    const type = beneficiary.identifierType === undefined ? 'MF' : beneficiary.identifierType;
    if (type === 'MF') return mf(beneficiary.tax);
    if (type === 'CIN') {
      if (!/^[0-9]{8}$/.test(text(beneficiary.tax)) || beneficiary.category !== 'PP') {
        fail('CIN : 8 chiffres et catégorie PP requis.');
      }
      date(beneficiary.birthDate);
      return text(beneficiary.tax);
    }
    if (!FOREIGN_IDENTIFIERS.includes(type)) fail(FOREIGN_MESSAGE);
    if (blank(beneficiary.tax) || !root.OndrixTejCountries.includes(beneficiary.countryCode)) fail(FOREIGN_MESSAGE);
    if (type !== 'OTHER') {
      if (beneficiary.category !== 'PP') fail('Passeport / séjour : catégorie PP requise.');
      date(beneficiary.birthDate);
    }
    return text(beneficiary.tax);
  }

  function isOperationCode(code) {
    return root.OndrixTejCodes.some((entry) => entry.code === code);
  }

  // ---- validation ------------------------------------------------------------------------------

  function checkAmounts(record, recomputed) {
    for (const key of ['incomeTaxWithheld', 'vatWithheld', 'totalWithheld', 'netPaid']) {
      if (millimes(record[key]) !== recomputed[key]) fail('Montants de retenue incohérents : ' + key);
    }
    const ht = millimes(record.htAmount);
    const vatBase = millimes(record.vatBase);
    const vatRate = rate(record.vatRate === undefined || record.vatRate === null ? 0 : record.vatRate);
    const consistent = ht + vatBase === millimes(record.grossAmount) && Math.abs(percentMillimes(ht, vatRate) - vatBase) <= 1;
    if (!consistent) {
      fail('HT, taux TVA, montant TVA et TTC ne concordent pas avec le schéma TEJ ; vérifiez la ventilation fiscale de ce paiement.');
    }
  }

  function validate(record, { period, allowZero = false } = {}) {
    const company = record.companySnapshot || {};
    const beneficiary = record.beneficiarySnapshot || {};
    if (record.fiscalVersion !== 2) {
      fail('Ancienne retenue conservée : complétez une nouvelle préparation TEJ avec les données de paiement.');
    }
    if (!tunisian(company.country) || record.currency !== 'TND') {
      fail('Cette préparation TEJ est réservée au profil Tunisie et aux paiements en TND.');
    }
    if (!record.taxReviewed) fail('Confirmez la vérification du régime, du taux et des exceptions.');
    const paid = date(record.dateIso);
    if (period && paid.slice(0, 7) !== period) fail('Le paiement ne correspond pas à la période déclarée.');
    if (blank(record.sourceReference)) fail('Référence du paiement obligatoire.');
    if (!isOperationCode(record.operationCode)) fail('Code opération absent de la nomenclature officielle de septembre 2026.');
    declarantMf(company.taxId);
    category(company.taxpayerCategory);
    beneficiaryIdentifier(beneficiary);
    if (blank(beneficiary.name) || blank(beneficiary.address) || blank(beneficiary.phone) || !EMAIL.test(text(beneficiary.email))) {
      fail('Complétez le nom, l’adresse et les coordonnées du bénéficiaire.');
    }
    if (typeof beneficiary.resident !== 'boolean') fail('Précisez si le bénéficiaire est résident.');
    if (!/^20[0-9]{2}$/.test(text(record.invoiceYear))) fail('Exercice de facturation invalide.');
    if (record.cnpc || record.takenInCharge) fail('Convention ou prise en charge : préparation manuelle à faire vérifier avant export.');
    const recomputed = withheldMillimes({
      gross: record.grossAmount,
      vatAmount: record.vatBase,
      incomeTaxRate: record.incomeTaxRate,
      vatWithholdingRate: record.vatWithholdingRate,
    });
    if (!allowZero && !(recomputed.totalWithheld > 0)) fail('Aucune retenue à exporter.');
    checkAmounts(record, recomputed);
    if (THRESHOLD_CODES.includes(record.operationCode) && millimes(record.grossAmount) < THRESHOLD_MILLIMES && blank(record.thresholdException)) {
      fail('Cette opération exige 1 000 TND TTC, seuil compris. Justifiez tout cas particulier.');
    }
    if (recomputed.vatWithholdingRate === 100 && beneficiary.resident !== false) {
      fail('RSTVA100 est réservé aux opérations concernées avec un non-résident.');
    }
    if (recomputed.vatWithholdingRate === 25 && !record.publicPayer) {
      fail('Confirmez le payeur public et l’applicabilité de la retenue TVA.');
    }
    if (blank(record.certificateNumber)) fail('Attribuez d’abord une référence locale au certificat.');
    return record;
  }

  // ---- follow-up -------------------------------------------------------------------------------

  function transition(record, status, { reference = '', reason = '', at = new Date().toISOString() } = {}) {
    if (!STATES.includes(status)) fail('État TEJ inconnu.');
    if (STATES_NEEDING_REFERENCE.includes(status) && blank(reference)) fail('La référence officielle TEJ est obligatoire.');
    if (status === 'rejected' && blank(reason)) fail('Indiquez le motif du rejet TEJ.');
    const previous = record.tej || {};
    const officialReference = text(reference) || previous.officialReference || '';
    return {
      ...record,
      tej: { ...previous, status, officialReference, reason: text(reason) },
      auditTrail: [...(Array.isArray(record.auditTrail) ? record.auditTrail : []),
        { action: 'tej-' + status, at, reference: text(reference), reason: text(reason) }],
    };
  }

  // ---- certificate numbering -------------------------------------------------------------------

  // The next free local reference of a payment year, starting at the stored counter and moving on
  // past every number that some withholding already carries.
  function certificateNumber(year, counter, records) {
    const taken = new Set(records.map((record) => record && record.certificateNumber).filter(Boolean));
    let next = Number.isInteger(counter) && counter > 0 ? counter : 1;
    const numberOf = (n) => `RS-${year}-${String(n).padStart(4, '0')}`;
    while (taken.has(numberOf(next))) next += 1;
    return { number: numberOf(next), next: next + 1 };
  }

  function period(value) {
    return PERIOD_TEXT.test(text(value)) ? text(value) : '';
  }

  // ---- assessment of the withholding on acquisitions -------------------------------------------

  const SCOPE_PAYERS = ['state', 'local-authority', 'legal-person', 'real-regime', 'bnc-assiette'];
  const REGIME_RATES = { is20: 1, is10: 0.5, 'ir-two-thirds': 0.5, other: 1.5 };

  function acquisitionRule({ gross, payer, beneficiaryRegime, exemption = '', specificRate = false } = {}) {
    if (!blank(exemption)) return { applicable: false, reason: 'exemption', exemption };
    if (specificRate) return { applicable: null, reason: 'specific-rate-review' };
    if (!SCOPE_PAYERS.includes(payer)) return { applicable: false, reason: 'payer-outside-scope' };
    if (millimes(gross) < THRESHOLD_MILLIMES) return { applicable: false, reason: 'below-1000' };
    if (!Object.prototype.hasOwnProperty.call(REGIME_RATES, beneficiaryRegime)) {
      return { applicable: null, reason: 'beneficiary-regime-required' };
    }
    return {
      applicable: true,
      rate: REGIME_RATES[beneficiaryRegime],
      basis: 'TTC',
      threshold: 1000,
      thresholdInclusive: true,
      reviewRequired: true,
      source: 'Code IRPP/IS 2026, article 52 I g',
    };
  }


  // ---- the XML declaration -----------------------------------------------------------------

  const SCHEMA_NAME = 'TEJ September 2026';
  const DECLARATION_PERIOD = /^20[0-9]{2}-(0[1-9]|1[0-2])$/;
  const CONTAINERS = { add: 'AjouterCertificats', modify: 'ModifierCertificats', cancel: 'AnnulerCertificats' };
  const XML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' };
  // Characters XML 1.0 cannot carry, lone UTF-16 surrogates among them (TAB, LF and CR stay).
  const XML_FORBIDDEN = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
  const IDENTIFIER_ELEMENTS = {
    MF: ['MatriculeFiscal', 1],
    CIN: ['CIN', 2],
    PASSPORT: ['Passeport', 3],
    RESIDENCE: ['CarteSejour', 4],
    OTHER: ['AutreIdentifiantFiscal', 5],
  };

  function xmlText(value) {
    const written = value === undefined || value === null ? '' : String(value);
    if (XML_FORBIDDEN.test(written)) fail('Caractère XML interdit.');
    return written.replace(/[&<>"']/g, (ch) => XML_ESCAPES[ch]);
  }

  function element(name, content) {
    return `<${name}>${content}</${name}>`;
  }

  function textElement(name, value) {
    return element(name, xmlText(value));
  }

  // Rates are written from their validated decimal text, so no binary rounding can reach the file.
  function twoDecimals(value) {
    const [whole, fraction = ''] = String(rate(value)).split('.');
    return whole + '.' + fraction.padEnd(2, '0');
  }

  function dayMonthYear(iso) {
    const [year, month, day] = date(iso).split('-');
    return `${day}/${month}/${year}`;
  }

  function identifierElement(beneficiary) {
    const type = beneficiary.identifierType === undefined ? 'MF' : beneficiary.identifierType;
    const [name, code] = IDENTIFIER_ELEMENTS[type];
    const identifier = beneficiaryIdentifier(beneficiary);
    let content = textElement('TypeIdentifiant', code) + textElement('Identifiant', identifier);
    if (type !== 'MF' && type !== 'OTHER') content += textElement('DateNaissance', dayMonthYear(beneficiary.birthDate));
    if (type !== 'MF' && type !== 'CIN') content += textElement('Pays', beneficiary.countryCode);
    content += textElement('CategorieContribuable', beneficiary.category);
    return element(name, content);
  }

  function fullCertificate(record) {
    const beneficiary = record.beneficiarySnapshot || {};
    const amounts = {
      ht: millimes(record.htAmount),
      vat: millimes(record.vatBase),
      ttc: millimes(record.grossAmount),
      rs: millimes(record.incomeTaxWithheld),
      vatWithheld: millimes(record.vatWithheld),
      net: millimes(record.netPaid),
    };
    const vatRate = rate(record.vatWithholdingRate);
    const taxCode = 'RSTVA' + vatRate;
    const additional = amounts.vatWithheld !== 0
      ? `<TaxeAdditionnelle Code="${xmlText(taxCode)}" Taux="${xmlText(vatRate)}">${amounts.vatWithheld}</TaxeAdditionnelle>` : '';
    const totalTaxes = amounts.vatWithheld !== 0
      ? element('TotalTaxes', `<TotalTaxeAdditionnelle Code="${xmlText(taxCode)}" Montant="${amounts.vatWithheld}"/>`) : '';
    const operation = `<Operation IdTypeOperation="${xmlText(record.operationCode)}">`
      + textElement('AnneeFacturation', text(record.invoiceYear)) + element('CNPC', 0) + element('P_Charge', 0)
      + element('MontantHT', amounts.ht) + element('TauxRS', twoDecimals(record.incomeTaxRate))
      + element('TauxTVA', twoDecimals(record.vatRate === undefined || record.vatRate === null ? 0 : record.vatRate))
      + element('MontantTVA', amounts.vat) + element('MontantTTC', amounts.ttc) + element('MontantRS', amounts.rs)
      + additional + element('MontantNetServi', amounts.net) + '</Operation>';
    const taxpayer = element('Beneficiaire',
      element('IdTaxpayer', identifierElement(beneficiary))
      + element('Resident', beneficiary.resident ? 1 : 0)
      + textElement('NometprenonOuRaisonsociale', beneficiary.name)
      + textElement('Adresse', beneficiary.address)
      + element('InfosContact', textElement('AdresseMail', beneficiary.email) + textElement('NumTel', beneficiary.phone)));
    const totals = element('TotalPayement', element('TotalMontantHT', amounts.ht) + element('TotalMontantTVA', amounts.vat)
      + element('TotalMontantTTC', amounts.ttc) + element('TotalMontantRS', amounts.rs) + totalTaxes
      + element('TotalMontantNetServi', amounts.net));
    return element('Certificat', taxpayer + textElement('DatePayement', dayMonthYear(record.dateIso))
      + textElement('Ref_certif_chez_declarant', record.certificateNumber) + element('ListeOperations', operation) + totals);
  }

  function officialReference(record) {
    return text(record.tej && record.tej.officialReference);
  }

  function build(records, { period: declared, act = '0', action = 'add' } = {}) {
    if (!DECLARATION_PERIOD.test(text(declared)) || (act !== '0' && act !== '1') || !Object.prototype.hasOwnProperty.call(CONTAINERS, action)) {
      fail('Période ou acte de dépôt invalide.');
    }
    if (action !== 'add' && act !== '1') fail('Une correction ou annulation exige un acte rectificatif.');
    if (!Array.isArray(records) || !records.length) fail('Aucun certificat à exporter.');
    const first = records[0].companySnapshot || {};
    const declarant = { tax: declarantMf(first.taxId), category: category(first.taxpayerCategory) };
    const numbers = new Set();
    const certificates = records.map((record) => {
      const company = record.companySnapshot || {};
      if (record.status !== 'ready') fail('Validez la préparation avant export.');
      let sameDeclarant = false;
      try {
        sameDeclarant = mf(company.taxId) === declarant.tax && company.taxpayerCategory === declarant.category;
      } catch (error) {
        sameDeclarant = false;
      }
      if (!sameDeclarant) fail('Déclarants différents : préparez des fichiers distincts.');
      const number = text(record.certificateNumber);
      if (!number || numbers.has(number)) fail('Référence certificat absente ou dupliquée.');
      numbers.add(number);
      if (action === 'cancel') {
        if (!officialReference(record)) fail('Référence TEJ officielle nécessaire à l’annulation.');
        return element('Certificat', textElement('Ref_certif_chez_declarant', number));
      }
      validate(record, { period: text(declared) });
      if (action === 'modify' && !officialReference(record)) fail('Référence TEJ officielle nécessaire à la modification.');
      return fullCertificate(record);
    });
    const [year, month] = text(declared).split('-');
    const root = '<DeclarationsRS VersionSchema="1.0">'
      + element('Declarant', element('TypeIdentifiant', 1) + textElement('Identifiant', declarant.tax)
        + textElement('CategorieContribuable', declarant.category))
      + element('ReferenceDeclaration', element('ActeDepot', act) + element('AnneeDepot', year) + element('MoisDepot', month))
      + element(CONTAINERS[action], certificates.join(''))
      + '</DeclarationsRS>';
    return {
      filename: `${declarant.tax}-${text(declared)}-${act}.xml`,
      xml: '<?xml version="1.0" encoding="UTF-8"?>\n' + root,
      count: records.length,
      schema: SCHEMA_NAME,
      submitted: false,
    };
  }


  // ---- the preparation file ------------------------------------------------------------------

  const PREPARATION_HEADER = Object.freeze(['Certificat', 'Date paiement', 'Type identifiant', 'Identifiant', 'Bénéficiaire',
    'Adresse', 'Référence pièce', 'Code opération', 'Nature opération', 'Base', 'Taux IR/IS', 'Retenue IR/IS', 'Base TVA',
    'Taux retenue TVA', 'Retenue TVA', 'Total retenu', 'Net payé']);

  // A tax number goes into the file in the reduced form the XML carries; an older preparation whose
  // number no longer reads as one keeps it as it was typed.
  function preparationIdentifier(beneficiary) {
    const type = beneficiary.identifierType === undefined ? 'MF' : beneficiary.identifierType;
    if (type !== 'MF') return beneficiary.tax;
    try {
      return mf(beneficiary.tax);
    } catch (error) {
      return beneficiary.tax;
    }
  }

  // The header and one row per certificate; absent values stay empty, numbers stay numbers.
  function preparationRows(records) {
    const present = (value) => (value === undefined || value === null ? '' : value);
    return [PREPARATION_HEADER.slice(), ...records.map((record) => {
      const beneficiary = record.beneficiarySnapshot || {};
      return [record.certificateNumber, record.dateIso, beneficiary.identifierType, preparationIdentifier(beneficiary), beneficiary.name,
        beneficiary.address, record.sourceReference, record.operationCode, record.operationLabel, record.baseAmount,
        record.incomeTaxRate, record.incomeTaxWithheld, record.vatBase, record.vatWithholdingRate, record.vatWithheld,
        record.totalWithheld, record.netPaid].map(present);
    })];
  }

  root.OndrixTej = Object.freeze({
    states: STATES,
    calculate, validate, transition, dueDate, date, mf, category, tunisian, acquisitionRule,
    millimes, rate, certificateNumber, period, build, preparationRows,
  });
})(globalThis);
