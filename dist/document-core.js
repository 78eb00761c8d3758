/* The six kinds of commercial document, their statuses and labels, the two
   identifier schemes (the number given at validation and the draft
   identifier) and the record built from the editor's working copy. Pure
   functions of the data they are given, so node can test them; the page hands
   them `state` and the collections. */
(function (root) {
  'use strict';

  const kinds = deepFreeze([
    { key: 'quote', prefix: 'DEV', fr: 'Devis', ar: 'عرض سعر', description: 'Proposition commerciale', descriptionAr: 'اقتراح تجاري', icon: 'quote', tone: 'tone-violet' },
    { key: 'order', prefix: 'CMD', fr: 'Commande client', ar: 'طلب حريف', description: 'Commande et avances', descriptionAr: 'طلب حريف', icon: 'quote', tone: 'tone-violet' },
    { key: 'delivery', prefix: 'BL', fr: 'Bon de livraison', ar: 'وصل تسليم', description: 'Avec ou sans prix', descriptionAr: 'مع الأسعار أو دونها', icon: 'delivery', tone: 'tone-mint' },
    { key: 'invoice', prefix: 'FAC', fr: 'Facture', ar: 'فاتورة', description: 'Facture autonome', descriptionAr: 'يمكن إنشاؤها مباشرة', icon: 'invoice', tone: 'tone-amber' },
    { key: 'credit', prefix: 'AV', fr: 'Avoir', ar: 'فاتورة إرجاع', description: 'Retour, annulation ou réduction liée à une facture', descriptionAr: 'مرتبط بفاتورة', icon: 'credit', tone: 'tone-rose' },
    { key: 'receipt', prefix: 'REC', fr: 'Reçu', ar: 'وصل خلاص', description: 'Lié ou indépendant', descriptionAr: 'مرتبط أو مستقل', icon: 'receipt', tone: 'tone-ink' },
  ]);

  const statuses = deepFreeze({
    paid: { fr: 'Payée', ar: 'مدفوعة', cls: 'paid' },
    partial: { fr: 'Partiellement payée', ar: 'مدفوعة جزئياً', cls: 'partial' },
    overdue: { fr: 'En retard', ar: 'متأخرة', cls: 'overdue' },
    sent: { fr: 'Envoyé', ar: 'تم الإرسال', cls: 'sent' },
    delivered: { fr: 'Livré', ar: 'تم التسليم', cls: 'delivered' },
    accepted: { fr: 'Confirmé', ar: 'مؤكد', cls: 'accepted' },
    draft: { fr: 'Brouillon', ar: 'مسودة', cls: 'draft' },
    pending: { fr: 'En attente', ar: 'في الانتظار', cls: 'pending' },
    validated: { fr: 'Validé', ar: 'مثبت', cls: 'accepted' },
    invoiced: { fr: 'Facturé', ar: 'تمت فوترته', cls: 'paid' },
  });

  const DRAFT_PREFIX = 'BROUILLON-';
  const COUNTER_CUSTOMER = 'Client comptoir';
  const SAFE_IMAGE = /^data:image\/(png|jpeg|webp);base64,/i;
  const ISSUER_KEYS = ['legalName', 'tradeName', 'taxId', 'legalForm', 'activity', 'register', 'address', 'phone', 'email', 'bank', 'country'];
  const CUSTOMER_KEYS = ['name', 'type', 'role', 'phone', 'email', 'identifierType', 'birthDate', 'tax', 'address', 'lang'];

  function deepFreeze(value) {
    if (value && typeof value === 'object') {
      for (const key of Object.keys(value)) deepFreeze(value[key]);
      Object.freeze(value);
    }
    return value;
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function textOf(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function trimmed(value) {
    return textOf(value).trim();
  }

  function numberOr(value, fallback) {
    if (value === null || value === undefined || typeof value === 'boolean') return fallback;
    if (typeof value === 'string' && value.trim() === '') return fallback;
    const number = Number(value);
    return Number.isFinite(number) ? number : fallback;
  }

  function copyOf(value) {
    return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
  }

  /* ---- Kinds, statuses and labels ---- */

  function kind(type) {
    return kinds.find((entry) => entry.key === type) || null;
  }

  function typeName(type, lang = 'fr') {
    const found = kind(type);
    if (!found) return textOf(type);
    return lang === 'ar' ? found.ar : found.fr;
  }

  function languageMode(language) {
    const text = textOf(language) || 'Français';
    const lower = text.toLowerCase();
    if (text === 'العربية' || lower === 'ar') return 'ar';
    if (text.includes('عربي') || lower.includes('biling')) return 'bilingual';
    return 'fr';
  }

  function typeLabel(type, mode) {
    const found = kind(type);
    if (!found) return textOf(type);
    if (mode === 'ar') return found.ar;
    if (mode === 'bilingual') return `${found.fr} / ${found.ar}`;
    return found.fr;
  }

  function statusInfo(status, type, lang = 'fr') {
    const known = Object.prototype.hasOwnProperty.call(statuses, status) ? status : 'pending';
    const row = statuses[known];
    const french = known === 'paid' && type === 'receipt' ? 'Payé' : row.fr;
    return { label: lang === 'ar' ? row.ar : french, cls: row.cls };
  }

  /* ---- Numbers and draft identifiers ---- */

  function counterOf(value) {
    const number = Math.floor(numberOr(value, 1));
    return number >= 1 ? number : 1;
  }

  function padded(counter) {
    return String(counter).padStart(4, '0');
  }

  // The installation's numbering prefix when it has one, else the year.
  function seriesOf(prefix, year) {
    return trimmed(prefix) ? trimmed(prefix) : String(year);
  }

  function documentNumber(type, series, counter) {
    const found = kind(type);
    return found ? `${found.prefix}-${series}-${padded(counter)}` : '';
  }

  function seriesPrefix(type, { prefix = '', now = new Date() } = {}) {
    const found = kind(type);
    return found ? `${found.prefix}-${seriesOf(prefix, now.getFullYear())}-` : '';
  }

  function formattedNumber(type, number, { numbering = {}, prefix = '', now = new Date() } = {}) {
    const counter = counterOf(number === undefined ? numbering[type] : number);
    return documentNumber(type, seriesOf(prefix, now.getFullYear()), counter);
  }

  function escapedPattern(text) {
    return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  }

  // 1 plus the highest counter recorded in one kind's series; 1 for none.
  function nextInSeries(type, series, docs) {
    const found = kind(type);
    if (!found) return 1;
    const pattern = new RegExp('^' + escapedPattern(`${found.prefix}-${series}-`) + '([0-9]+)$');
    let highest = 0;
    for (const doc of Array.isArray(docs) ? docs : []) {
      const match = isObject(doc) && typeof doc.id === 'string' ? pattern.exec(doc.id) : null;
      if (match) highest = Math.max(highest, Number(match[1]));
    }
    return highest + 1;
  }

  // The kind and series an identifier numbers, with its counter: what
  // nextInSeries matches, read off the identifier itself. The counter is
  // after the last dash, so the series is all between the kind's prefix and it.
  function seriesEntry(id) {
    if (typeof id !== 'string') return null;
    const found = kinds.find((entry) => id.startsWith(entry.prefix + '-'));
    if (!found) return null;
    const rest = id.slice(found.prefix.length + 1);
    const dash = rest.lastIndexOf('-');
    const digits = rest.slice(dash + 1);
    if (dash < 0 || !/^[0-9]+$/.test(digits)) return null;
    return { key: `${found.key}\u0000${rest.slice(0, dash)}`, counter: Number(digits) };
  }

  // The counters recorded in every kind and series of a list of documents,
  // told each document that joins or leaves it, so the next number costs
  // the change and not a pass over the list.
  function seriesIndex(docs) {
    const counters = new Map();
    const change = (doc, step) => {
      const entry = isObject(doc) ? seriesEntry(doc.id) : null;
      if (!entry) return;
      if (!counters.has(entry.key)) counters.set(entry.key, { counts: new Map(), highest: 0 });
      const found = counters.get(entry.key);
      const count = (found.counts.get(entry.counter) || 0) + step;
      if (count > 0) found.counts.set(entry.counter, count);
      else found.counts.delete(entry.counter);
      if (step > 0) found.highest = Math.max(found.highest, entry.counter);
      else if (count === 0 && entry.counter === found.highest) found.highest = highestOf(found.counts.keys());
    };
    for (const doc of Array.isArray(docs) ? docs : []) change(doc, 1);
    return Object.freeze({
      add: (doc) => change(doc, 1),
      remove: (doc) => change(doc, -1),
      next(type, series) {
        const found = counters.get(`${type}\u0000${series}`);
        return (found ? found.highest : 0) + 1;
      },
    });
  }

  function highestOf(numbers) {
    let highest = 0;
    for (const number of numbers) highest = Math.max(highest, number);
    return highest;
  }

  function nextNumberFromDocuments(type, docs, { prefix = '', now = new Date() } = {}) {
    return nextInSeries(type, seriesOf(prefix, now.getFullYear()), docs);
  }

  function minimumNextNumber(type, docs, options) {
    return Math.max(1, nextNumberFromDocuments(type, docs, options));
  }

  // What the user types as a next number: whole, and never back before the
  // last number already recorded in the series.
  function nextNumberSetting(value, minimum) {
    return Math.max(minimum, Math.floor(numberOr(value, 1)));
  }

  function localNoon(iso) {
    const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(textOf(iso));
    if (!match) return null;
    const [year, month, day] = match.slice(1).map(Number);
    const date = new Date(year, month - 1, day, 12, 0, 0, 0);
    if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
    return date;
  }

  function yearOf(dateIso, now) {
    if (!trimmed(dateIso)) return now.getFullYear();
    const date = localNoon(trimmed(dateIso));
    return date ? date.getFullYear() : now.getFullYear();
  }

  function takenIds(docs) {
    return new Set((Array.isArray(docs) ? docs : []).filter(isObject).map((doc) => doc.id));
  }

  // One counter per kind, never reset by year, and never behind the last
  // number recorded in the document's own series: a device that opened
  // another device's snapshot starts its counters at 1, yet numbers in the
  // same series when both share a prefix.
  // `index`, a seriesIndex of the documents, answers in place of a pass over them.
  function nextIdentity(type, dateIso, { numbering = {}, prefix = '', docs = [], index = null, now = new Date() } = {}) {
    const year = yearOf(dateIso, now);
    const counter = counterOf(numbering[type]);
    if (!kind(type)) return { id: '', number: counter, year };
    const series = seriesOf(prefix, year);
    const number = Math.max(counter, index ? index.next(type, series) : nextInSeries(type, series, docs));
    return { id: documentNumber(type, series, number), number, year };
  }

  function draftId(prefix, number) {
    return DRAFT_PREFIX + (trimmed(prefix) ? trimmed(prefix) + '-' : '') + padded(number);
  }

  function nextDraftId(docs, prefix = '') {
    const list = Array.isArray(docs) ? docs : [];
    let number = list.filter((doc) => isObject(doc) && doc.status === 'draft').length + 1;
    const taken = takenIds(list);
    while (taken.has(draftId(prefix, number))) number += 1;
    return draftId(prefix, number);
  }

  /* ---- The record built from the working copy ---- */

  function isoToday(now) {
    return now.toISOString().slice(0, 10);
  }

  function displayDate(dateIso, dateFormat) {
    return dateFormat === 'AAAA-MM-JJ' ? dateIso : dateIso.split('-').reverse().join('/');
  }

  function findContact(clients, clientId, name) {
    const list = (Array.isArray(clients) ? clients : []).filter(isObject);
    const id = trimmed(clientId);
    return (id && list.find((contact) => contact.uuid === id))
      || (trimmed(name) && list.find((contact) => contact.name === name))
      || null;
  }

  function customerSnapshot(contact, typedName) {
    if (!contact) {
      return { name: trimmed(typedName) || COUNTER_CUSTOMER, identifierType: 'MF', phone: '', email: '', birthDate: '', tax: '', address: '' };
    }
    const snapshot = {};
    for (const key of CUSTOMER_KEYS) snapshot[key] = textOf(contact[key]);
    snapshot.identifierType = snapshot.identifierType || (contact.type === 'Particulier' ? 'CIN' : 'MF');
    return snapshot;
  }

  function issuerSnapshot(company) {
    const snapshot = {};
    for (const key of ISSUER_KEYS) snapshot[key] = textOf(company[key]);
    for (const key of ['logo', 'stamp']) snapshot[key] = typeof company[key] === 'string' && SAFE_IMAGE.test(company[key]) ? company[key] : '';
    return snapshot;
  }

  function documentLanguage(language) {
    const mode = languageMode(language);
    if (mode === 'ar') return 'العربية';
    return mode === 'bilingual' ? 'FR + عربي' : 'Français';
  }

  function recordLine(line, { withVat, optional, newLineId }) {
    const source = isObject(line) ? line : {};
    return {
      ...copyOf(source),
      product: trimmed(source.product) ? textOf(source.product) : 'Article libre',
      qty: numberOr(source.qty, 0),
      price: optional(source.price),
      lineId: source.lineId || newLineId(),
      discountPercent: numberOr(source.discountPercent, 0),
      vat: withVat ? numberOr(source.vat, 0) : 0,
      ar: textOf(source.ar),
    };
  }

  function receiptLine(draft, lines, amount, newLineId) {
    const first = Array.isArray(lines) && isObject(lines[0]) ? lines[0] : {};
    const linked = trimmed(draft.linkedDocumentId);
    return { product: linked ? 'Règlement de ' + linked : 'Encaissement', qty: 1, price: amount, vat: 0, ar: '', lineId: first.lineId || newLineId() };
  }

  function storedTaxSettings(tax, type) {
    const copy = copyOf(tax) || {};
    copy.stamp = type === 'invoice' && copy.version !== 2 && copy.stamp === true;
    return copy;
  }

  // The record as validation or a draft save stores it, in the order of its
  // fields; nothing here reads or changes the page.
  function record(input) {
    const {
      type, draft = {}, lines = [], company = {}, clients = [], taxSettings, totals, fiscalSnapshot, appearance,
      sourceDocumentId = '', createdAt = '', draftId: replacedDraft = null, optional, newLineId, now = new Date(),
    } = input;
    const isReceipt = type === 'receipt';
    const isDelivery = type === 'delivery';
    const contact = findContact(clients, draft.clientId, draft.client);
    const customer = customerSnapshot(contact, draft.client);
    const dateIso = trimmed(draft.date) || isoToday(now);
    const reference = trimmed(draft.reference);
    const received = Math.max(0, numberOr(draft.paymentAmount, 0));
    const withVat = (isObject(taxSettings) && taxSettings.version === 2) || Boolean(isObject(taxSettings) && taxSettings.vat);
    const withheld = numberOr(draft.paymentWithheld, 0);
    const stamp = now.toISOString();
    const built = {
      type,
      id: textOf(input.id) || 'BROUILLON',
      status: textOf(input.status) || 'draft',
      dateIso,
      date: displayDate(dateIso, company.dateFormat),
      client: customer.name,
      clientSnapshot: customer,
      clientId: (contact && contact.uuid) || trimmed(draft.clientId),
      saleId: textOf(draft.saleId),
      stockLegacy: draft.stockLegacy === true,
      creditOf: type === 'credit' ? trimmed(draft.creditOf) : '',
      creditMode: textOf(draft.creditMode) || 'return',
      creditReason: type === 'credit' ? trimmed(draft.creditReason) : '',
      companySnapshot: issuerSnapshot(company),
      fiscalSnapshot: copyOf(fiscalSnapshot),
      appearance: copyOf(appearance),
      currency: trimmed(draft.currency) || company.currency || 'TND',
      language: documentLanguage(draft.language),
      reference,
      ref: reference || (isReceipt ? 'Règlement' : 'Sans référence'),
      sourceDocumentId: textOf(sourceDocumentId),
      dueDate: type === 'invoice' ? trimmed(draft.dueDate) : '',
      linkedDocumentId: isReceipt ? trimmed(draft.linkedDocumentId) : '',
      paymentId: isReceipt ? trimmed(draft.paymentId) : '',
    };
    if (isReceipt && withheld > 0) {
      built.paymentWithheld = withheld;
      built.withholdingReference = trimmed(draft.withholdingReference);
    }
    Object.assign(built, {
      advances: copyOf(Array.isArray(draft.advances) ? draft.advances : []),
      paymentAmount: isReceipt ? received : 0,
      paymentMethod: isReceipt ? trimmed(draft.paymentMethod) : '',
      paymentReference: isReceipt ? trimmed(draft.paymentReference) : '',
      recipientPhone: isDelivery ? trimmed(draft.recipientPhone) : '',
      driverName: isDelivery ? trimmed(draft.driverName) : '',
      vehicleRegistration: isDelivery ? trimmed(draft.vehicleRegistration) : '',
      paymentTerms: trimmed(draft.paymentTerms),
      footerNote: trimmed(draft.footerNote),
      pricesOnBl: isDelivery && draft.pricesOnBl === true,
      lines: isReceipt ? [receiptLine(draft, lines, received, newLineId)]
        : (Array.isArray(lines) ? lines : []).map((line) => recordLine(line, { withVat, optional, newLineId })),
      totals: copyOf(totals),
      total: isObject(totals) ? totals.total : null,
      paid: 0,
      taxSettings: storedTaxSettings(taxSettings, type),
      electronicInvoice: { status: 'not_sent', provider: '', ttnId: '', readinessAtValidation: false },
      createdAt: textOf(createdAt) || stamp,
      updatedAt: stamp,
      draftId: replacedDraft || null,
      economics: null,
    });
    return built;
  }

  root.OndrixDocuments = Object.freeze({
    kinds, statuses, DRAFT_PREFIX, COUNTER_CUSTOMER, kind, typeName, languageMode, typeLabel, statusInfo,
    seriesOf, documentNumber, seriesPrefix, formattedNumber, nextNumberFromDocuments, minimumNextNumber,
    nextNumberSetting, seriesIndex, nextIdentity, draftId, nextDraftId, record,
  });
})(globalThis);
