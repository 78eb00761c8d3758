/* The rules of one sale across its documents: which documents form a sale,
   how much of it remains to deliver or to invoice, which invoices cover which
   delivery notes, the limits of credit notes, the checks a working copy must
   pass before it is saved, and the document list's filters. Pure functions of
   the documents they are given, so node can test them; the page hands them
   its collections and the editor's working copy. */
(function (root) {
  'use strict';

  const QUANTITY_TOLERANCE = 0.0001;
  const RETURN_TOLERANCE = 0.00001;
  const AMOUNT_TOLERANCE = 0.001;
  const COMMERCIAL_KINDS = ['quote', 'order', 'delivery', 'invoice', 'credit', 'receipt'];

  const TEXT = Object.freeze({
    receiptSource: 'Un reçu ne peut pas devenir une vente. Reprenez le document commercial d’origine.',
    alreadyInvoiced: 'Ce bon de livraison est déjà lié à ',
    overQuantity: 'La quantité dépasse le solde de l’opération déjà livrée ou facturée.',
    discount: 'Remise : choisissez un pourcentage entre 0 et 100.',
    price: 'Renseignez le prix sur chaque ligne. Saisissez 0 uniquement pour une vente gratuite.',
    connectCredit: 'Les avoirs Connect nécessitent la mise à jour du service de numérotation. Le brouillon peut être conservé.',
    creditOrigin: 'Choisissez la facture d’origine de cet avoir.',
    creditFodec: 'Le taux FODEC historique de cette facture manque. Vérifiez la pièce d’origine avant de valider l’avoir.',
    creditReason: 'Le motif de l’avoir est obligatoire.',
    creditParty: 'L’avoir conserve le client et la devise de la facture d’origine.',
    creditLine: 'Chaque ligne de l’avoir doit provenir de la facture d’origine.',
    creditTaxes: 'L’avoir conserve les taxes et exonérations de sa ligne d’origine.',
    creditProduct: 'Article et TVA doivent correspondre à la facture d’origine.',
    creditAmount: 'Le montant cumulé des avoirs dépasse la vente d’origine.',
    creditQuantity: 'La quantité retournée dépasse la vente d’origine.',
    creditCancellation: 'Une annulation complète reprend toutes les lignes, sans avoir précédent. Utilisez Retour pour une correction partielle.',
    advancePermission: 'Autorisation de paiement requise.',
    sameParty: 'Conservez le client et la devise de l’opération d’origine.',
    advances: 'Vérifiez les montants et les dates des avances.',
    kind: 'Type de document invalide.',
    conflicts: 'Résolvez les conflits avant de valider un document.',
    customer: 'Choisissez un client.',
    receiptAmount: 'Indiquez un montant encaissé supérieur à zéro.',
    receiptPrecision: 'Le règlement dépasse la précision de cette devise.',
    linkedMissing: 'Le document lié est introuvable.',
    linkedParty: 'Le client et la devise doivent correspondre au document lié.',
    receiptPayment: 'Le reçu doit reprendre exactement le versement existant.',
    receiptBalance: 'Le montant dépasse le reste à recevoir de ',
    designation: 'Choisissez un article ou un service sur chaque ligne.',
    designationAr: 'اختر منتجاً أو خدمة في كل سطر.',
    lines: 'Vérifiez les quantités et les prix des lignes.',
    dueDate: 'La date d’échéance ne peut pas précéder la date de facture.',
  });

  /* ---- Small values ---- */

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function textOf(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function round(value, decimals = 3) {
    const scale = 10 ** decimals;
    return Math.floor((Number(value) + 2 ** -52) * scale + 0.5) / scale;
  }

  function numberOr(value, fallback) {
    if (value === null || value === undefined || value === '' || typeof value === 'boolean') return fallback;
    const number = Number(value);
    return Number.isFinite(number) ? number : fallback;
  }

  function linesOf(doc) {
    return isObject(doc) && Array.isArray(doc.lines) ? doc.lines.filter(isObject) : [];
  }

  function isValid(doc) {
    return isObject(doc) && doc.status !== 'draft' && doc.status !== 'cancelled';
  }

  function sameRef(doc, ref) {
    return Boolean(ref) && (doc.id === ref || (doc.uuid && doc.uuid === ref));
  }

  /* ---- Commercial keys and quantities ---- */

  function isFreeLine(line) {
    return line.lineKind === 'free' || (!line.productId && Boolean(textOf(line.product).trim()));
  }

  function commercialLineKey(line) {
    if (!isFreeLine(line) && line.productId) return 'product:' + line.productId;
    return 'free:' + textOf(line.product).trim().toLowerCase();
  }

  function lineIdentity(line) {
    return textOf(line.saleLineId) || textOf(line.lineId);
  }

  function samePricing(left, right) {
    return numberOr(left.price, null) === numberOr(right.price, null)
      && numberOr(left.vat, 0) === numberOr(right.vat, 0)
      && numberOr(left.discountPercent, 0) === numberOr(right.discountPercent, 0);
  }

  // A product that the origin holds on several lines is told apart by the
  // origin line it came from, so delivering one line leaves the other whole.
  function commercialKeyFor(line, originLines) {
    const key = commercialLineKey(line);
    const sharing = originLines.filter((origin) => commercialLineKey(origin) === key);
    if (sharing.length < 2) return key;
    const identity = lineIdentity(line);
    const same = identity && sharing.find((origin) => lineIdentity(origin) === identity);
    if (same) return 'line:' + lineIdentity(same);
    const priced = sharing.filter((origin) => samePricing(origin, line));
    if (priced.length === 1 && lineIdentity(priced[0])) return 'line:' + lineIdentity(priced[0]);
    return key;
  }

  function commercialQuantities(lines, originLines) {
    const sums = new Map();
    for (const line of lines.filter(isObject)) {
      const key = commercialKeyFor(line, originLines);
      sums.set(key, round((sums.get(key) || 0) + numberOr(line.qty, 0)));
    }
    return sums;
  }

  /* ---- The sale family and its origin ---- */

  // One index serves every family of a pass over the list, so a family costs
  // its own size and not the whole list's.
  function indexOf(docs) {
    const index = { byRef: new Map(), bySale: new Map(), pointing: new Map(), position: new Map() };
    const add = (map, key, doc) => {
      if (!key) return;
      if (!map.has(key)) map.set(key, []);
      map.get(key).push(doc);
    };
    for (const [position, doc] of docs.entries()) {
      if (!isObject(doc)) continue;
      index.position.set(doc, position);
      if (doc.id && !index.byRef.has(doc.id)) index.byRef.set(doc.id, doc);
      if (doc.uuid && !index.byRef.has(doc.uuid)) index.byRef.set(doc.uuid, doc);
      add(index.bySale, textOf(doc.saleId), doc);
      for (const ref of [doc.sourceDocumentId, doc.linkedDocumentId, doc.creditOf]) add(index.pointing, textOf(ref), doc);
    }
    return index;
  }

  function joinable(left, right) {
    if ((left.currency || 'TND') !== (right.currency || 'TND')) return false;
    if (left.clientId && right.clientId) return left.clientId === right.clientId;
    if (left.client && right.client) return left.client === right.client;
    return true;
  }

  function neighbours(doc, index) {
    const found = [];
    for (const ref of [doc.sourceDocumentId, doc.linkedDocumentId, doc.creditOf]) {
      const target = ref ? index.byRef.get(ref) : null;
      if (target) found.push(target);
    }
    for (const ref of [doc.id, doc.uuid]) found.push(...(ref ? index.pointing.get(ref) || [] : []));
    found.push(...(doc.saleId ? index.bySale.get(doc.saleId) || [] : []));
    return found;
  }

  function commercialFamily(source, docs, index = indexOf(docs)) {
    if (!isObject(source)) return [];
    const seen = new Set([source]);
    const queue = [source];
    while (queue.length) {
      const doc = queue.shift();
      for (const next of neighbours(doc, index)) {
        if (seen.has(next) || !joinable(doc, next)) continue;
        seen.add(next);
        queue.push(next);
      }
    }
    return [...seen].filter((doc) => index.position.has(doc)).sort((a, b) => index.position.get(a) - index.position.get(b));
  }

  function commercialOrigin(source, docs, index = indexOf(docs)) {
    if (!isObject(source)) return null;
    const visited = new Set();
    let current = source;
    while (current && !visited.has(current)) {
      if (current.type === 'quote' || current.type === 'order') return current;
      visited.add(current);
      current = current.sourceDocumentId ? index.byRef.get(current.sourceDocumentId) : null;
    }
    return source;
  }

  /* ---- Invoices covering delivery notes ---- */

  function byCreation(left, right) {
    const a = textOf(left.createdAt || left.dateIso);
    const b = textOf(right.createdAt || right.dateIso);
    if (a !== b) return a < b ? -1 : 1;
    return textOf(left.id) < textOf(right.id) ? -1 : textOf(left.id) > textOf(right.id) ? 1 : 0;
  }

  function descendsFrom(invoice, note, family) {
    const byRef = new Map();
    for (const doc of family) {
      if (doc.id) byRef.set(doc.id, doc);
      if (doc.uuid) byRef.set(doc.uuid, doc);
    }
    const visited = new Set();
    const queue = [invoice];
    while (queue.length) {
      const doc = queue.shift();
      for (const ref of [doc.sourceDocumentId, doc.linkedDocumentId]) {
        const target = ref ? byRef.get(ref) : null;
        if (!target || visited.has(target)) continue;
        if (target === note) return true;
        visited.add(target);
        queue.push(target);
      }
    }
    return false;
  }

  function allocationsOfFamily(family, docs, index = indexOf(docs)) {
    const invoices = family.filter((doc) => doc.type === 'invoice' && isValid(doc));
    const notes = family.filter((doc) => doc.type === 'delivery' && isValid(doc)).sort(byCreation);
    const allocations = new Map();
    if (!notes.length) return allocations;
    const first = notes[0] || invoices[0];
    const originLines = linesOf(commercialOrigin(first, docs, index));
    const wanted = new Map(notes.map((note) => [note, commercialQuantities(linesOf(note), originLines)]));
    const pools = new Map(invoices.map((invoice) => [invoice, commercialQuantities(linesOf(invoice), originLines)]));
    for (const note of notes) allocations.set(note.id, { covered: new Map(), complete: false, invoiceId: '' });

    const cover = (invoice, note) => {
      const allocation = allocations.get(note.id);
      const pool = pools.get(invoice);
      for (const [key, quantity] of wanted.get(note)) {
        const uncovered = Math.max(0, round(quantity - (allocation.covered.get(key) || 0)));
        const amount = Math.min(uncovered, pool.get(key) || 0);
        if (amount <= 0) continue;
        allocation.covered.set(key, round((allocation.covered.get(key) || 0) + amount));
        pool.set(key, round(pool.get(key) - amount));
        if (!allocation.invoiceId) allocation.invoiceId = invoice.id;
      }
    };
    for (const invoice of invoices) {
      for (const note of notes) if (descendsFrom(invoice, note, family)) cover(invoice, note);
    }
    for (const invoice of invoices) for (const note of notes) cover(invoice, note);
    for (const note of notes) {
      const allocation = allocations.get(note.id);
      allocation.complete = [...wanted.get(note)].every(([key, quantity]) => (allocation.covered.get(key) || 0) >= quantity - QUANTITY_TOLERANCE);
    }
    return allocations;
  }

  function deliveryInvoiceAllocations(saleId, docs, family = null) {
    if (family) return allocationsOfFamily(family, docs);
    const first = docs.find((doc) => isObject(doc) && doc.saleId === saleId);
    return first ? allocationsOfFamily(commercialFamily(first, docs), docs) : new Map();
  }

  // What every delivery note's invoice coverage makes of it: the changes to
  // write, as {id, invoicedBy, status}; legacy notes keep what they have.
  function deliveryProgress(docs) {
    const changes = [];
    const done = new Set();
    const index = indexOf(docs);
    for (const doc of docs) {
      if (!isObject(doc) || doc.type !== 'delivery' || done.has(doc)) continue;
      const family = commercialFamily(doc, docs, index);
      for (const member of family) done.add(member);
      const allocations = allocationsOfFamily(family, docs, index);
      for (const note of family) {
        if (note.type !== 'delivery' || note.stockLegacy === true || !allocations.has(note.id)) continue;
        const allocation = allocations.get(note.id);
        const invoicedBy = allocation.complete ? allocation.invoiceId : '';
        let status = note.status;
        if (invoicedBy) status = 'invoiced';
        else if (note.status === 'invoiced') status = 'validated';
        if (textOf(note.invoicedBy) !== invoicedBy || status !== note.status) changes.push({ id: note.id, invoicedBy, status });
      }
    }
    return changes;
  }

  /* ---- What remains of a sale ---- */

  function commercialRemaining(source, kind, docs) {
    const index = indexOf(docs);
    const originLines = linesOf(commercialOrigin(source, docs, index));
    const remaining = commercialQuantities(originLines, originLines);
    const family = commercialFamily(source, docs, index);
    for (const doc of family) {
      if (doc.type !== kind || !isValid(doc)) continue;
      for (const [key, quantity] of commercialQuantities(linesOf(doc), originLines)) {
        if (remaining.has(key)) remaining.set(key, Math.max(0, round(remaining.get(key) - quantity)));
      }
    }
    if (kind === 'invoice' && source.type === 'delivery') {
      const allocation = allocationsOfFamily(family, docs, index).get(source.id);
      for (const [key, quantity] of commercialQuantities(linesOf(source), originLines)) {
        const left = Math.max(0, round(quantity - (allocation ? allocation.covered.get(key) || 0 : 0)));
        remaining.set(key, remaining.has(key) ? Math.min(remaining.get(key), left) : left);
      }
    }
    return remaining;
  }

  function remainingDocumentLines(source, kind, docs) {
    const originLines = linesOf(commercialOrigin(source, docs));
    const remaining = commercialRemaining(source, kind, docs);
    const lines = [];
    for (const line of linesOf(source)) {
      const key = commercialKeyFor(line, originLines);
      const qty = numberOr(line.qty, 0);
      const take = remaining.has(key) ? round(Math.min(qty, remaining.get(key))) : qty;
      if (remaining.has(key)) remaining.set(key, round(remaining.get(key) - take));
      if (take > 0) lines.push({ ...JSON.parse(JSON.stringify(line)), qty: take });
    }
    return lines;
  }

  // work: {type, sourceDocumentId, lines} of the editor.
  function commercialQuantityError(work, docs) {
    if (work.type !== 'invoice' && work.type !== 'delivery') return '';
    const source = work.sourceDocumentId ? docs.find((doc) => isObject(doc) && doc.id === work.sourceDocumentId) : null;
    if (!source) return '';
    if (source.type === 'receipt') return TEXT.receiptSource;
    if (work.type === 'invoice' && source.type === 'delivery' && source.invoicedBy) return TEXT.alreadyInvoiced + source.invoicedBy + '.';
    const originLines = linesOf(commercialOrigin(source, docs));
    const remaining = commercialRemaining(source, work.type, docs);
    for (const [key, quantity] of commercialQuantities(work.lines.filter(isObject), originLines)) {
      if (remaining.has(key) && quantity > remaining.get(key) + QUANTITY_TOLERANCE) return TEXT.overQuantity;
    }
    return '';
  }

  /* ---- Prices, discounts and credit notes ---- */

  function sourceLineIdOf(invoice, line, index) {
    return textOf(line.lineId) || `${textOf(invoice.uuid || invoice.id)}:${index}`;
  }

  function sameTaxChoice(left, right) {
    for (const key of ['taxIds', 'taxExempt', 'exemptionReason', 'priceBasis']) {
      const a = left[key] === undefined ? null : left[key];
      const b = right[key] === undefined ? null : right[key];
      if (JSON.stringify(a) !== JSON.stringify(b)) return false;
    }
    return true;
  }

  function priceGiven(line) {
    return !(line.price === null || line.price === undefined || line.price === '');
  }

  // work: {type, draft, lines, taxSettings}; context: {docs, asDraft,
  // connectMode, connectKinds, fodecRate(invoice), netLine(line, settings)}.
  function economicDocumentError(work, context) {
    const { docs, asDraft = false } = context;
    if (work.type === 'receipt') return '';
    const lines = work.lines.filter(isObject);
    for (const line of lines) {
      const discount = numberOr(line.discountPercent, 0);
      if (typeof line.discountPercent === 'string' && line.discountPercent.trim() !== '' && !Number.isFinite(Number(line.discountPercent))) return TEXT.discount;
      if (!Number.isFinite(discount) || discount < 0 || discount > 100) return TEXT.discount;
    }
    if (asDraft) return '';
    const priceless = work.type === 'delivery' && work.draft.pricesOnBl !== true;
    if (!priceless && lines.some((line) => !priceGiven(line))) return TEXT.price;
    if (work.type !== 'credit') return '';
    return creditNoteError(work, context) || '';
  }

  function creditNoteError(work, context) {
    const { docs, connectMode = '', connectKinds = [], netLine } = context;
    const draft = work.draft;
    if (connectMode === 'connect' && !connectKinds.includes('credit')) return TEXT.connectCredit;
    const invoice = docs.find((doc) => isObject(doc) && doc.type === 'invoice' && isValid(doc) && doc.id === textOf(draft.creditOf).trim());
    if (!invoice) return TEXT.creditOrigin;
    const invoiceTax = isObject(invoice.taxSettings) ? invoice.taxSettings : {};
    const creditTax = isObject(work.taxSettings) ? work.taxSettings : invoiceTax;
    if (creditTax.version !== 2 && creditTax.fodec && numberOr(context.fodecRate(invoice), null) === null) return TEXT.creditFodec;
    if (!textOf(draft.creditReason).trim()) return TEXT.creditReason;
    if (textOf(draft.client).trim() !== textOf(invoice.client).trim() || (draft.currency || 'TND') !== (invoice.currency || 'TND')) return TEXT.creditParty;

    const earlier = docs.filter((doc) => isObject(doc) && doc.type === 'credit' && isValid(doc) && doc.creditOf === invoice.id);
    const invoiceLines = linesOf(invoice);
    const originIds = invoiceLines.map((line, index) => sourceLineIdOf(invoice, line, index));
    const originOf = (line) => {
      const position = originIds.indexOf(textOf(line.sourceLineId));
      return position < 0 ? null : invoiceLines[position];
    };
    const sumFor = (list, originId, read) => list.reduce((sum, line) => (textOf(line.sourceLineId) === originId ? sum + read(line) : sum), 0);
    const net = (line) => numberOr(netLine(line, invoiceTax), 0);
    const lines = work.lines.filter(isObject);
    const earlierLines = earlier.flatMap(linesOf);
    const earlierReturns = earlier.filter((doc) => doc.creditMode !== 'commercial').flatMap(linesOf);
    for (const line of lines) {
      const origin = originOf(line);
      if (!origin) return TEXT.creditLine;
      if (invoiceTax.version === 2 && !sameTaxChoice(line, origin)) return TEXT.creditTaxes;
      if (textOf(line.productId) !== textOf(origin.productId) || numberOr(line.vat, 0) !== numberOr(origin.vat, 0)) return TEXT.creditProduct;
      const originId = textOf(line.sourceLineId);
      const credited = sumFor(lines, originId, net) + sumFor(earlierLines, originId, net);
      if (credited > net(origin) + AMOUNT_TOLERANCE) return TEXT.creditAmount;
      if (draft.creditMode !== 'commercial') {
        const qty = (item) => numberOr(item.qty, 0);
        const returned = sumFor(lines, originId, qty) + sumFor(earlierReturns, originId, qty);
        if (returned > numberOr(origin.qty, 0) + RETURN_TOLERANCE) return TEXT.creditQuantity;
      }
    }
    if (draft.creditMode === 'cancellation') {
      const whole = !earlier.length && lines.length === invoiceLines.length && lines.every((line) => {
        const origin = originOf(line);
        return numberOr(line.qty, 0) === numberOr(origin.qty, 0) && Math.abs(net(line) - net(origin)) <= AMOUNT_TOLERANCE;
      });
      if (!whole) return TEXT.creditCancellation;
    }
    return '';
  }

  /* ---- The checks of a save ---- */

  function isIsoDate(value) {
    return /^\d{4}-\d{2}-\d{2}$/.test(textOf(value));
  }

  function decimalsOf(value) {
    const text = String(value);
    if (/e-/i.test(text)) return Number(text.split(/e-/i)[1]) + (text.split(/e/i)[0].split('.')[1] || '').length;
    return (text.split('.')[1] || '').length;
  }

  // The first failing check's message, in the order of the rule; '' when the
  // working copy may be saved. context carries what the page knows:
  // {docs, asDraft, lang, checkTotals(), phoneError(text), quantityError(),
  //  economicError(), canPay, openConflicts, companyCurrency, decimals,
  //  payments, balanceOf(doc), money(value)}.
  function documentValidationError(work, context) {
    const { docs, asDraft = false } = context;
    const draft = work.draft;
    const type = work.type;
    try {
      context.checkTotals();
    } catch (error) {
      return error && error.message ? error.message : String(error);
    }
    if (type === 'delivery' && textOf(draft.recipientPhone).trim()) {
      const message = context.phoneError(textOf(draft.recipientPhone).trim());
      if (message) return message;
    }
    if (!asDraft) {
      const message = context.quantityError();
      if (message) return message;
    }
    const advances = Array.isArray(draft.advances) ? draft.advances : [];
    if (!asDraft && advances.length && !context.canPay) return TEXT.advancePermission;
    const source = work.sourceDocumentId ? docs.find((doc) => isObject(doc) && doc.id === work.sourceDocumentId) : null;
    if (source) {
      const sameClient = source.clientId && draft.clientId ? source.clientId === draft.clientId : textOf(source.client) === textOf(draft.client);
      const sameCurrency = (draft.currency || context.companyCurrency) === (source.currency || context.companyCurrency);
      if (!sameClient || !sameCurrency) return TEXT.sameParty;
    }
    if (advances.some((advance) => !isObject(advance) || !advance.id || !(Number(advance.amount) > 0) || !isIsoDate(advance.date))) return TEXT.advances;
    const economic = context.economicError();
    if (economic) return economic;
    if (!COMMERCIAL_KINDS.includes(type)) return TEXT.kind;
    if (!asDraft && context.openConflicts) return TEXT.conflicts;
    if (!textOf(draft.client).trim()) return TEXT.customer;
    if (type === 'receipt') return receiptError(work, context, source);
    const lines = work.lines.filter(isObject);
    if (lines.some((line) => !textOf(line.product).trim())) return context.lang === 'ar' ? TEXT.designationAr : TEXT.designation;
    const badLine = (line) => {
      const qty = Number(line.qty);
      const vat = Number(line.vat ?? 0);
      const price = priceGiven(line) ? Number(line.price) : 0;
      return !(Number.isFinite(qty) && qty > 0) || !(Number.isFinite(price) && price >= 0) || !(Number.isFinite(vat) && vat >= 0 && vat <= 100);
    };
    if (!work.lines.length || work.lines.some((line) => !isObject(line) || badLine(line))) return TEXT.lines;
    if (type === 'invoice' && draft.dueDate && textOf(draft.dueDate) < textOf(draft.date)) return TEXT.dueDate;
    if (!asDraft && type === 'invoice' && source && source.type === 'delivery' && source.invoicedBy) return TEXT.alreadyInvoiced + source.invoicedBy + '.';
    return '';
  }

  function receiptError(work, context) {
    const { docs, asDraft = false } = context;
    const draft = work.draft;
    const amount = Number(draft.paymentAmount);
    if (!(amount > 0)) return TEXT.receiptAmount;
    if (decimalsOf(amount) > context.decimals) return TEXT.receiptPrecision;
    const linkedId = textOf(draft.linkedDocumentId).trim();
    if (!linkedId) return '';
    const linked = docs.find((doc) => isObject(doc) && doc.id === linkedId);
    if (!linked) return TEXT.linkedMissing;
    const currency = draft.currency || context.companyCurrency;
    if ((linked.currency || context.companyCurrency) !== currency || (linked.clientId && draft.clientId && linked.clientId !== draft.clientId)) return TEXT.linkedParty;
    const paymentId = textOf(draft.paymentId).trim();
    const payment = paymentId ? (context.payments || []).find((entry) => isObject(entry) && (entry.id === paymentId || entry.uuid === paymentId)) : null;
    if (paymentId && !paymentId.startsWith('receipt:')) {
      if (!payment || round(Number(payment.amount)) !== round(amount)) return TEXT.receiptPayment;
      return '';
    }
    if (!asDraft && linked.type === 'invoice') {
      const balance = context.balanceOf(linked);
      if (balance !== null && balance !== undefined && amount > balance + QUANTITY_TOLERANCE) return TEXT.receiptBalance + context.money(balance, linked) + '.';
    }
    return '';
  }

  /* ---- The document list ---- */

  function dateMatches(record, from, to) {
    const date = textOf(record && record.dateIso);
    if (from && date < from) return false;
    if (to && date > to) return false;
    return true;
  }

  function phoneDigits(value) {
    let digits = textOf(value).replace(/\D/g, '');
    if (digits.startsWith('00216')) digits = digits.slice(5);
    else if (digits.startsWith('216') && digits.length > 8) digits = digits.slice(3);
    return digits;
  }

  // A query with a letter is never a telephone; otherwise its digits are
  // looked for in the telephone's national digits.
  function phoneMatchesQuery(phone, query) {
    if (/\p{L}/u.test(query)) return false;
    const wanted = textOf(query).replace(/\D/g, '');
    if (wanted.length < 3) return false;
    const national = phoneDigits(phone);
    return Boolean(national) && (national.includes(wanted) || national.includes(phoneDigits(query)));
  }

  // context: {contactOf(doc), phoneMatches(phone, query), kindName(type)}.
  function documentMatches(doc, query, context) {
    const wanted = textOf(query).trim().toLowerCase();
    if (!wanted) return true;
    const phones = [doc.clientSnapshot && doc.clientSnapshot.phone, (context.contactOf(doc) || {}).phone].filter(Boolean);
    if (phones.some((phone) => context.phoneMatches(phone, wanted))) return true;
    const haystack = [doc.id, doc.client, doc.ref, context.kindName(doc.type)].map(textOf).join(' ').toLowerCase();
    return haystack.includes(wanted);
  }

  function newestFirst(left, right) {
    const a = textOf(left.dateIso);
    const b = textOf(right.dateIso);
    if (a !== b) return a < b ? 1 : -1;
    const c = textOf(left.createdAt);
    const d = textOf(right.createdAt);
    return c < d ? 1 : c > d ? -1 : 0;
  }

  // filters: {status, kind, query, client, from, to}.
  function filteredDocuments(docs, filters, context) {
    const { status = 'all', kind = 'all', query = '', client = '', from = '', to = '' } = filters;
    const keep = (doc) => {
      if (!isObject(doc)) return false;
      if (status === 'draft' && doc.status !== 'draft') return false;
      if (status === 'validated' && doc.status === 'draft') return false;
      if (status === 'late' && doc.status !== 'overdue') return false;
      if (kind !== 'all' && doc.type !== kind) return false;
      if (client && doc.clientId !== client && doc.client !== client) return false;
      if (!dateMatches(doc, from, to)) return false;
      return documentMatches(doc, query, context);
    };
    return docs.filter(keep).sort(newestFirst);
  }

  root.OndrixSales = Object.freeze({
    TEXT, round, isValid, commercialLineKey, commercialKeyFor, commercialQuantities, commercialFamily, commercialOrigin,
    deliveryInvoiceAllocations, deliveryProgress, commercialRemaining, remainingDocumentLines, commercialQuantityError,
    sourceLineIdOf, economicDocumentError, documentValidationError, dateMatches, phoneMatchesQuery, documentMatches,
    filteredDocuments,
  });
})(globalThis);
