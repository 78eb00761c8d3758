/* A partner's commercial history and the supplier's purchase-invoice archive
   as rules: which documents and payments belong to a contact within a period,
   which archive records pass the filters, how an import item becomes a record
   and where an image lies on its A4 page. No page access, so node can test it;
   the contact drawer calls these rules. */
(function (root) {
  'use strict';

  const DATE_REQUIRED = 'Indiquez la date de chaque facture.';
  const ISO_DATE = /^\d{4}-\d{2}-\d{2}$/;
  const A4 = Object.freeze({ width: 595.28, height: 841.89 });
  const MARGIN = 20;

  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function listOf(value) {
    return Array.isArray(value) ? value.filter(isObject) : [];
  }

  function isSupplier(contact) {
    return isObject(contact) && text(contact.role).toLowerCase().includes('fournisseur');
  }

  // Each bound applies only when it is given.
  function inPeriod(dateIso, from, to) {
    const date = text(dateIso);
    return (!text(from) || date >= text(from)) && (!text(to) || date <= text(to));
  }

  /* ---- History ---- */

  // A record belongs to the contact by its client id, or by name when it was
  // made before the contact had one.
  function belongsTo(record, contact) {
    const clientId = text(record.clientId);
    if (clientId) return clientId === text(contact.uuid);
    return text(record.client) === text(contact.name);
  }

  function customerDocuments(docs, contact) {
    if (!isObject(contact)) return [];
    return listOf(docs).filter((doc) => belongsTo(doc, contact));
  }

  // filter: {from, to, type ("all", a kind or "payments"), query}; matches is
  // the document search's own test of one document against the query.
  function historyDocuments(docs, contact, filter, matches) {
    const type = text(filter.type) || 'all';
    if (type === 'payments') return [];
    const query = text(filter.query).trim();
    return customerDocuments(docs, contact).filter((doc) => inPeriod(doc.dateIso, filter.from, filter.to)
      && (type === 'all' || doc.type === type)
      && (!query || matches(doc, query)));
  }

  function historyPayments(journal, contact, filter) {
    const type = text(filter.type) || 'all';
    if (type !== 'all' && type !== 'payments') return [];
    return listOf(journal).filter((payment) => belongsTo(payment, contact) && inPeriod(payment.dateIso, filter.from, filter.to));
  }

  /* ---- Archive records ---- */

  // filter: {from, to, query}; the query looks into number, file name and note.
  function filteredInvoices(records, supplierId, filter) {
    const query = text(filter.query).trim().toLowerCase();
    return listOf(records).filter((record) => text(record.supplierId) === text(supplierId)
      && inPeriod(record.dateIso, filter.from, filter.to)
      && (!query || [record.number, record.fileName, record.note].map(text).join(' ').toLowerCase().includes(query)));
  }

  function wholeSelection(list, selected) {
    return list.length > 0 && list.every((record) => selected.has(record.id));
  }

  // The typed values of one import item: its date, number, amount and note.
  function itemFields(item, readNumber) {
    const dateIso = text(item.dateIso).trim();
    if (!ISO_DATE.test(dateIso)) throw new Error(DATE_REQUIRED);
    const amount = text(item.amount).trim();
    return {
      dateIso,
      number: text(item.number).trim(),
      amount: amount === '' ? null : readNumber(amount, 'Montant', 0),
      note: text(item.note).trim(),
    };
  }

  // stored: the attachment store's answer {id, type, size}.
  function invoiceRecord({ id, supplierId, fields, stored, fileName, currency, createdAt }) {
    return {
      id,
      supplierId,
      dateIso: fields.dateIso,
      number: fields.number,
      amount: fields.amount,
      currency,
      note: fields.note,
      attachmentId: stored.id,
      mimeType: stored.type,
      byteSize: stored.size,
      fileName: text(fileName),
      archiveSchema: 1,
      extraction: { version: 1, state: 'manual', proposal: null, validatedAt: null },
      createdAt,
    };
  }

  // The records whose id the collection does not hold yet, each once.
  function newRecords(collection, records) {
    const known = new Set(listOf(collection).map((record) => record.id));
    return records.filter((record) => {
      if (known.has(record.id)) return false;
      known.add(record.id);
      return true;
    });
  }

  /* ---- Merged PDF ---- */

  // An image scaled to the page within its margins (small ones enlarged), centred.
  function imagePlacement(width, height) {
    const scale = Math.min((A4.width - 2 * MARGIN) / width, (A4.height - 2 * MARGIN) / height);
    const placed = { width: width * scale, height: height * scale };
    return { x: (A4.width - placed.width) / 2, y: (A4.height - placed.height) / 2, ...placed };
  }

  function mergedFileName(todayIso) {
    return `Ondrix-achats-${todayIso}.pdf`;
  }

  root.OndrixArchive = Object.freeze({
    A4, isSupplier, inPeriod, customerDocuments, historyDocuments, historyPayments,
    filteredInvoices, wholeSelection, itemFields, invoiceRecord, newRecords, imagePlacement, mergedFileName,
  });
})(globalThis);
