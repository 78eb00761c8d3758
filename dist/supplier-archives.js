/* The last two sections of the contact drawer: the partner's commercial
   history over a period, and for a supplier the archive of its purchase
   invoices (photos, scans and PDF files in the attachment store) with its
   import dialog, viewing, download, print and merged PDF. The archive carries
   purchase costs, so every part of it asks for cost access first. */
'use strict';

const ARCHIVE_WINDOW_LIFETIME_MS = 60000;
const ARCHIVE_TITLE = ['Factures d’achat', 'فواتير الشراء'];

/* ---- Commercial history ---- */

function customerDocuments(contact) {
  return OndrixArchive.customerDocuments(docs, contact);
}

function historyFilter() {
  return { from: state.historyFrom || '', to: state.historyTo || '', type: state.historyType || 'all', query: state.historyQuery || '' };
}

function historyMatcher() {
  const matches = pageFunction('documentMatches');
  return matches || (() => true);
}

// Over the whole time, the contact's figures the last refresh kept; over a period, the sums of
// that period over the kept projection.
function historyTotals(contact, filter) {
  if (!filter.from && !filter.to) return { invoiced: Number(contact.invoiced) || 0, received: Number(contact.received) || 0, outstanding: Number(contact.due) || 0 };
  return OndrixSettlements.summary(docs, payments, {
    clientId: contact.uuid || '', client: contact.name || '', currency: state.company.currency || 'TND', from: filter.from, to: filter.to,
  }, settlementProjection());
}

function historyDateField(id, label, value) {
  return `<div class="field"><label for="${id}">${escapeHtml(label)}</label><input id="${id}" type="date" value="${escapeHtml(value)}"></div>`;
}

function historyKindSelect(type) {
  const options = [['all', tr('Tous', 'الكل')], ...docTypes.map((kind) => [kind.key, typeName(kind.key)]), ['payments', tr('Avances et règlements', 'التسبقات والخلاصات')]];
  return `<select id="history-type" aria-label="${escapeHtml(tr('Type', 'النوع'))}">${options.map(([value, label]) => `<option value="${escapeHtml(value)}"${value === type ? ' selected' : ''}>${escapeHtml(label)}</option>`).join('')}</select>`;
}

function historyButton(action, attribute, value, label) {
  return `<button type="button" class="button ghost" data-action="${action}" ${attribute}="${escapeHtml(value)}">${escapeHtml(label)}</button>`;
}

function historyDocumentRow(doc) {
  const status = statusInfo(doc.status, doc.type);
  const buttons = historyButton('drawer-preview', 'data-doc', doc.id, tr('Aperçu', 'معاينة'))
    + historyButton('download-pdf', 'data-doc', doc.id, 'PDF') + historyButton('print-document', 'data-doc', doc.id, tr('Imprimer', 'طباعة'));
  return `<div class="history-row" data-history-doc="${escapeHtml(doc.id)}">
      <div class="history-row-text"><strong>${escapeHtml(typeName(doc.type))} <span dir="ltr">${escapeHtml(doc.id)}</span></strong>
        <small>${escapeHtml(dateLabelFromIso(doc.dateIso))} · <span class="status ${escapeHtml(status.cls)}">${escapeHtml(status.label)}</span></small></div>
      <span class="history-amount" dir="ltr">${escapeHtml(formatDocumentMoney(doc.total, doc))}</span>
      <div class="history-actions">${buttons}</div></div>`;
}

function historyPaymentRow(payment) {
  const details = [dateLabelFromIso(payment.dateIso), payment.method, payment.reference].filter(Boolean).map(escapeHtml).join(' · ');
  return `<div class="history-row" data-history-payment="${escapeHtml(payment.id)}">
      <div class="history-row-text"><strong>${escapeHtml(tr('Versement', 'دفعة'))}</strong><small>${details}</small></div>
      <span class="history-amount" dir="ltr">${escapeHtml(formatDocumentMoney(payment.amount, payment))}</span>
      <div class="history-actions">${historyButton('receipt-for-payment', 'data-payment', payment.id, tr('Reçu justificatif', 'وصل إثبات'))}</div></div>`;
}

function contactHistoryRow(entry) {
  return entry.doc ? historyDocumentRow(entry.doc) : historyPaymentRow(entry.payment);
}

function renderCustomerHistory(contact) {
  const filter = historyFilter();
  const documents = OndrixArchive.historyDocuments(docs, contact, filter, historyMatcher());
  const journal = OndrixArchive.historyPayments(settlementProjection().journal, contact, filter);
  const totals = historyTotals(contact, filter);
  const placeholder = tr('Téléphone, numéro ou référence', 'الهاتف أو الرقم أو المرجع');
  return `<section class="drawer-section customer-history"><h3>${escapeHtml(tr('Historique commercial', 'السجل التجاري'))}</h3>
      <div class="history-filters">${historyDateField('history-from', tr('Du', 'من'), filter.from)}${historyDateField('history-to', tr('Au', 'إلى'), filter.to)}
        ${historyKindSelect(filter.type)}
        <input id="history-query" type="search" placeholder="${escapeHtml(placeholder)}" aria-label="${escapeHtml(placeholder)}" value="${escapeHtml(filter.query)}" autocomplete="off"></div>
      <div class="drawer-figures history-totals">
        ${drawerFigure(tr('Total facturé', 'مجموع الفوترة'), formatMoney(totals.invoiced))}
        ${drawerFigure(tr('Encaissé', 'المقبوض'), formatMoney(totals.received))}
        ${drawerFigure(tr('Reste à recevoir', 'الباقي للاستخلاص'), formatMoney(totals.outstanding))}
      </div>
      <div class="history-list">${windowedList([...documents.map((doc) => ({ doc })), ...journal.map((payment) => ({ payment }))], contactHistoryRow)}</div>
    </section>`;
}

/* ---- The archive section ---- */

function archiveSelection() {
  if (!(state.selectedArchives instanceof Set)) state.selectedArchives = new Set();
  return state.selectedArchives;
}

function archiveFilter() {
  return { from: state.archiveFrom || '', to: state.archiveTo || '', query: state.archiveQuery || '' };
}

function selectedSupplierInvoices(supplierId) {
  return OndrixArchive.filteredInvoices(supplierInvoices, supplierId, archiveFilter());
}

function archiveButton(action, record, label) {
  return `<button type="button" class="button ghost" data-action="${action}" data-archive="${escapeHtml(record.id)}">${escapeHtml(label)}</button>`;
}

// No amount shows nothing; a currency the fiscal format does not know shows as it was typed.
function archiveAmount(record) {
  if (typeof record.amount !== 'number' || !Number.isFinite(record.amount)) return '';
  try {
    return formatDocumentMoney(record.amount, record);
  } catch {
    return `${record.amount} ${record.currency || ''}`.trim();
  }
}

function archiveRow(record, selected) {
  const amount = archiveAmount(record);
  const note = record.note ? `<small dir="auto">${escapeHtml(record.note)}</small>` : '';
  return `<div class="archive-row" data-archive-row="${escapeHtml(record.id)}">
      <input type="checkbox" data-archive-select="${escapeHtml(record.id)}"${selected.has(record.id) ? ' checked' : ''} aria-label="${escapeHtml(tr('Sélectionner', 'تحديد'))}">
      <div class="archive-row-text"><strong dir="auto">${escapeHtml(record.number || record.fileName)}</strong>
        <small>${escapeHtml(dateLabelFromIso(record.dateIso))}${amount ? ` · <span dir="ltr">${escapeHtml(amount)}</span>` : ''}</small>${note}</div>
      <div class="archive-actions">${archiveButton('archive-view', record, tr('Consulter', 'عرض'))}${archiveButton('archive-download', record, tr('Original', 'الأصل'))}${archiveButton('archive-print-one', record, tr('Imprimer', 'طباعة'))}</div></div>`;
}

function renderSupplierArchives(contact) {
  if (!OndrixArchive.isSupplier(contact)) return '';
  if (!hasCostAccess()) {
    return `<section class="drawer-section supplier-archives"><h3>${escapeHtml(tr(...ARCHIVE_TITLE))}</h3>
      <p class="settings-note">${escapeHtml(tr('Accès réservé aux utilisateurs autorisés aux coûts.', 'الدخول مخصّص للمستخدمين المخوّلين بالتكاليف.'))}</p></section>`;
  }
  const supplierId = contact.uuid || '';
  if (state.archiveSupplier !== supplierId) {
    state.archiveSupplier = supplierId;
    state.selectedArchives = new Set();
  }
  const filter = archiveFilter();
  const list = selectedSupplierInvoices(supplierId);
  const selected = archiveSelection();
  const placeholder = tr('Numéro ou observation', 'الرقم أو الملاحظة');
  const rows = list.length ? list.map((record) => archiveRow(record, selected)).join('')
    : `<p class="empty-note">${escapeHtml(tr('Aucune facture dans cette période.', 'لا توجد فواتير في هذه الفترة.'))}</p>`;
  return `<section class="drawer-section supplier-archives"><div class="archive-head"><h3>${escapeHtml(tr('FACTURES D’ACHAT', 'فواتير الشراء'))}</h3>
        <button type="button" class="button" data-action="archive-add" data-supplier="${escapeHtml(supplierId)}">${icon('upload', 15)}${escapeHtml(tr('Importer / photographier', 'استيراد / تصوير'))}</button></div>
      <div class="history-filters">${historyDateField('archive-from', tr('Du', 'من'), filter.from)}${historyDateField('archive-to', tr('Au', 'إلى'), filter.to)}
        <input id="archive-query" type="search" placeholder="${escapeHtml(placeholder)}" aria-label="${escapeHtml(placeholder)}" value="${escapeHtml(filter.query)}" autocomplete="off"></div>
      <div class="selection-bar"><label><input type="checkbox" id="archive-select-all"${OndrixArchive.wholeSelection(list, selected) ? ' checked' : ''}> ${escapeHtml(tr('Toute la période', 'كامل الفترة'))}</label>
        <button type="button" class="button ghost" data-action="archive-print">${icon('printer', 15)}${escapeHtml(tr('Imprimer la sélection', 'طباعة المحدّد'))}</button>
        <button type="button" class="button ghost" data-action="archive-pdf">${icon('download', 15)}${escapeHtml(tr('PDF regroupé', 'PDF مجمّع'))}</button></div>
      <div class="archive-list">${rows}</div></section>`;
}

/* ---- Import dialog ---- */

function archiveItems() {
  if (!Array.isArray(state.archiveDraft)) state.archiveDraft = [];
  return state.archiveDraft;
}

function archiveItemField(item, index, key, label, type) {
  const id = `archive-item-${index}-${key}`;
  const input = type === 'number' ? `${DECIMAL_FIELD} value="${escapeHtml(OndrixNumberText.fieldText(item[key]))}"`
    : `type="${type}" value="${escapeHtml(item[key])}"`;
  return `<div class="field half"><label for="${id}">${escapeHtml(label)}</label><input id="${id}" ${input} data-archive-field="${key}"></div>`;
}

function archiveItemBlock(item, index) {
  return `<div class="archive-item" data-archive-item="${escapeHtml(item.id)}"><strong dir="auto">${escapeHtml(item.file && item.file.name)}</strong>
      <div class="form-grid">${archiveItemField(item, index, 'dateIso', tr('Date', 'التاريخ'), 'date')}
        ${archiveItemField(item, index, 'number', tr('Numéro de facture', 'رقم الفاتورة'), 'text')}
        ${archiveItemField(item, index, 'amount', tr('Montant facultatif', 'المبلغ (اختياري)'), 'number')}
        ${archiveItemField(item, index, 'note', tr('Observation', 'ملاحظة'), 'text')}</div></div>`;
}

function renderArchiveModal() {
  const items = archiveItems();
  const body = `<div class="form-grid">
      <div class="field half"><label for="archive-files">${escapeHtml(tr('Fichiers JPG, PNG ou PDF', 'ملفات JPG أو PNG أو PDF'))}</label><input id="archive-files" type="file" multiple accept="image/jpeg,image/png,application/pdf,.jpg,.jpeg,.png,.pdf"></div>
      <div class="field half"><label for="archive-camera">${escapeHtml(tr('Prendre une photo', 'التقاط صورة'))}</label><input id="archive-camera" type="file" accept="image/jpeg,image/png" capture="environment"></div>
    </div>${items.map(archiveItemBlock).join('')}`;
  const footer = `<button type="button" class="button ghost" data-action="close-overlay">${escapeHtml(tr('Fermer', 'إغلاق'))}</button>
    <button type="button" class="button primary" data-action="archive-save"${items.length ? '' : ' disabled'}>${escapeHtml(tr('Enregistrer', 'حفظ'))}</button>`;
  return modal(escapeHtml(tr(...ARCHIVE_TITLE)), body, footer, true);
}

function captureArchiveDraft() {
  for (const block of $$('[data-archive-item]')) {
    const item = archiveItems().find((entry) => entry.id === block.dataset.archiveItem);
    if (!item) continue;
    for (const input of $$('[data-archive-field]', block)) item[input.dataset.archiveField] = formFieldValue(input);
  }
}

function addArchiveFiles(input) {
  const files = Array.from(input.files || []);
  input.value = '';
  captureArchiveDraft();
  for (const file of files) archiveItems().push({ id: newSyncEntityId(), file, dateIso: todayIso(), number: '', amount: '', note: '' });
  renderOverlay();
}

/* ---- Import ---- */

// The files go into the attachment store one after another, then one
// transaction appends the records; an item's id makes a repeated save add it once.
async function importSupplierInvoices(supplierId, items) {
  if (!requireCostAccess() || !requirePermission('contacts')) return null;
  const supplier = supplierId ? clients.find((contact) => contact.uuid === supplierId) : null;
  if (!OndrixArchive.isSupplier(supplier)) throw new Error('Fournisseur introuvable.');
  const built = [];
  for (const item of items) {
    const fields = OndrixArchive.itemFields(item, OndrixStock.number);
    const stored = await OndrixAttachments.put(new Uint8Array(await item.file.arrayBuffer()));
    built.push(withSyncMetadata(OndrixArchive.invoiceRecord({
      id: item.id, supplierId, fields, stored, fileName: item.file.name,
      currency: state.company.currency || 'TND', createdAt: new Date().toISOString(),
    })));
  }
  return commerceTransaction(() => {
    supplierInvoices.push(...OndrixArchive.newRecords(supplierInvoices, built));
    return built;
  });
}

/* ---- Merged PDF ---- */

async function appendArchivedFile(merged, blob) {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  if (blob.type === 'application/pdf') {
    const source = await PDFLib.PDFDocument.load(bytes);
    for (const page of await merged.copyPages(source, source.getPageIndices())) merged.addPage(page);
    return;
  }
  const image = blob.type === 'image/png' ? await merged.embedPng(bytes) : await merged.embedJpg(bytes);
  const page = merged.addPage([OndrixArchive.A4.width, OndrixArchive.A4.height]);
  page.drawImage(image, OndrixArchive.imagePlacement(image.width, image.height));
}

async function archivePdf(ids) {
  if (!requireCostAccess()) return undefined;
  const records = ids.map((id) => supplierInvoices.find((record) => record.id === id)).filter(Boolean);
  if (!records.length) throw new Error('Sélectionnez une facture.');
  const merged = await PDFLib.PDFDocument.create();
  for (const record of records) await appendArchivedFile(merged, await OndrixAttachments.get(record.attachmentId));
  return new File([await merged.save()], OndrixArchive.mergedFileName(todayIso()), { type: 'application/pdf' });
}

/* ---- File actions ---- */

async function nativeFileAction(command, file, fileName) {
  const bridge = globalThis.__ONDRIX__;
  if (!bridge || typeof bridge.invoke !== 'function') return false;
  const dataBase64 = OndrixAttachments.base64(new Uint8Array(await file.arrayBuffer()));
  await bridge.invoke(`plugin:document-actions|${command}`, { dataBase64, fileName, mimeType: file.type, title: fileName });
  return true;
}

// A closed save dialog is the user's choice, told as a plain note.
async function archiveFileAction(command, file, fileName) {
  try {
    return await nativeFileAction(command, file, fileName);
  } catch (error) {
    const text = errorMessage(error);
    if (!/annul/i.test(text)) throw error;
    showToast(text);
    return true;
  }
}

function openArchiveWindow(file) {
  const address = URL.createObjectURL(file);
  setTimeout(() => URL.revokeObjectURL(address), ARCHIVE_WINDOW_LIFETIME_MS);
  const opened = window.open(address, '_blank');
  if (opened) opened.opener = null;
  return opened;
}

function archiveRecord(id) {
  const record = supplierInvoices.find((entry) => entry.id === id);
  if (!record) throw new Error('Facture introuvable.');
  return record;
}

function selectedArchiveIds() {
  const selected = archiveSelection();
  return supplierInvoices.filter((record) => selected.has(record.id)).map((record) => record.id);
}

async function printArchives(ids) {
  const file = await archivePdf(ids);
  if (!file || (await archiveFileAction('print_pdf', file, file.name))) return;
  if (!openArchiveWindow(file)) throw new Error('Autorisez l’ouverture du PDF pour imprimer.');
}

const archiveActions = {
  'archive-add': (element) => {
    state.archiveDraft = [];
    state.overlay = { type: 'archive-import', supplierId: element.dataset.supplier || '' };
    renderOverlay();
  },
  'archive-save': async () => {
    if (state.archiveBusy) return;
    state.archiveBusy = true;
    try {
      captureArchiveDraft();
      const added = await importSupplierInvoices(state.overlay ? state.overlay.supplierId : '', archiveItems());
      if (!added) return;
      state.overlay = null;
      state.archiveDraft = [];
      renderShell();
    } finally {
      state.archiveBusy = false;
    }
  },
  'archive-view': async (element) => {
    const record = archiveRecord(element.dataset.archive);
    const file = await OndrixAttachments.get(record.attachmentId);
    if (!(await archiveFileAction('open_document', file, record.fileName))) openArchiveWindow(file);
  },
  'archive-download': async (element) => {
    const record = archiveRecord(element.dataset.archive);
    const file = await OndrixAttachments.get(record.attachmentId);
    if (!(await archiveFileAction('save_file', file, record.fileName))) downloadFile(record.fileName, file, file.type);
  },
  'archive-print-one': (element) => printArchives([archiveRecord(element.dataset.archive).id]),
  'archive-print': () => printArchives(selectedArchiveIds()),
  'archive-pdf': async () => {
    const file = await archivePdf(selectedArchiveIds());
    if (file && !(await archiveFileAction('save_file', file, file.name))) downloadFile(file.name, file, 'application/pdf');
  },
};

async function archiveAction(action, element) {
  if (!action.startsWith('archive-')) return false;
  if (!requireCostAccess()) return true;
  if (Object.prototype.hasOwnProperty.call(archiveActions, action)) await archiveActions[action](element);
  return true;
}

/* ---- Fields ---- */

const archiveFilterFields = { 'archive-from': 'archiveFrom', 'archive-to': 'archiveTo', 'archive-query': 'archiveQuery' };

function archiveChange(event) {
  const target = event.target;
  if (target.id === 'archive-files' || target.id === 'archive-camera') {
    addArchiveFiles(target);
    return true;
  }
  if (Object.prototype.hasOwnProperty.call(archiveFilterFields, target.id)) {
    state[archiveFilterFields[target.id]] = target.value;
    renderShell();
    return true;
  }
  if (target.matches('[data-archive-select]')) {
    if (target.checked) archiveSelection().add(target.dataset.archiveSelect);
    else archiveSelection().delete(target.dataset.archiveSelect);
    return true;
  }
  if (target.id === 'archive-select-all') {
    for (const record of selectedSupplierInvoices(state.archiveSupplier || '')) {
      if (target.checked) archiveSelection().add(record.id);
      else archiveSelection().delete(record.id);
    }
    renderShell();
    return true;
  }
  return target.matches('[data-archive-field]');
}
