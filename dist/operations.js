/* Operations on documents: the PDF preview with its page images, saving one
   document (the desktop's save dialog, a browser download elsewhere), the
   share overlay, printing page images through the web view's own dialog,
   and several selected documents as one PDF. The PDF of a document comes
   from buildDocumentPdf, looked up when it is needed. operationsAction first
   offers each action to the navigation, activity and archive handlers. */
'use strict';

const PDF_NOT_CREATED = 'Le PDF n’a pas pu être créé.';
const PDF_NOT_SAVED = 'Le PDF n’a pas pu être enregistré.';
const PDF_NOT_READY = 'Le PDF n’est pas encore prêt.';
const PDF_STILL_PREPARING = 'Le PDF est encore en préparation.';
const PDF_BUILDER_MISSING = 'Le générateur PDF n’est pas disponible sur cet appareil.';
const PRINT_DELAY_MS = 80;
const KINDS_WITH_SETTLEMENT = ['quote', 'order', 'delivery', 'invoice'];

// Increased by every preview request: a build that finishes after a newer
// request started is dropped.
let previewGeneration = 0;

/* ---- Sources and builds ---- */

function sourceForAction(id = '') {
  if (id) return docs.find((doc) => doc.id === id) || null;
  if (state.previewDocument) return state.previewDocument;
  if (state.route === 'editor') return callOptional('currentDocumentRecord') || null;
  return null;
}

function documentKindName(source) {
  const type = (source && source.type) || state.docType;
  return callOptional('typeName', type) || type;
}

function pdfActionTitle(source) {
  return `${documentKindName(source)} ${(source && source.id) || 'BROUILLON'}`;
}

// The editor's document as it would be printed now: the number it would get
// while it is being validated, else its draft's identifier.
function editorPreviewRecord() {
  if (!pageFunction('currentDocumentRecord')) return null;
  const validating = state.validationBusy === true;
  let id = state.editingDocumentId || 'BROUILLON';
  if (validating) {
    const identity = callOptional('nextAvailableDocumentIdentity', state.docType, state.draft.date);
    if (identity && identity.id) id = identity.id;
  }
  const status = validating ? (state.docType === 'receipt' ? 'paid' : 'pending') : 'draft';
  return currentDocumentRecord({ id, status });
}

// What leaves the page: no cost key, and the settlement situation of the
// kinds that show one.
function outputSource(source) {
  const base = source || editorPreviewRecord();
  if (!base) return base;
  const economics = typeof OndrixEconomics !== 'undefined' ? OndrixEconomics : null;
  const copy = economics && typeof economics.publicValue === 'function' ? economics.publicValue(base) : { ...base };
  if (KINDS_WITH_SETTLEMENT.includes(copy.type)) {
    const total = copy.total ?? (copy.totals && copy.totals.total) ?? 0;
    const situation = callOptional('settlementSituation', { ...copy, total });
    if (situation) copy.settlement = situation;
  }
  return copy;
}

function buildPdf(source, includePrintPages) {
  const build = pageFunction('buildDocumentPdf');
  if (!build) return Promise.reject(new Error(PDF_BUILDER_MISSING));
  return build(source, { includePrintPages });
}

function failureText(error, fallback) {
  const text = error && typeof error === 'object' ? error.message : error;
  return text ? String(text) : fallback;
}

// A cancelled save dialog is no alarm: its text ("Enregistrement annulé")
// is shown as a plain toast.
function showSaveFailure(error, fallback) {
  const text = failureText(error, fallback);
  showToast(text, !/annul/i.test(text));
}

function overlayIs(type) {
  return Boolean(state.overlay && state.overlay.type === type);
}

function onDesktopHost() {
  return state.device.native === true && typeof OndrixStorage !== 'undefined' && typeof OndrixStorage.savePdf === 'function';
}

/* ---- Preview ---- */

function openDocumentPreview(source) {
  state.previewDocument = source || editorPreviewRecord();
  state.previewPdf = null;
  state.previewPdfError = '';
  state.previewPdfPreparing = true;
  state.drawer = null;
  state.overlay = { type: 'preview' };
  renderShell();
  preparePreviewPdf();
}

async function preparePreviewPdf() {
  previewGeneration += 1;
  const generation = previewGeneration;
  state.previewPage = 0;
  state.previewZoom = false;
  const source = state.previewDocument;
  if (!source) return;
  state.previewPdfPreparing = true;
  state.previewPdfError = '';
  let prepared = null;
  let failure = '';
  try {
    prepared = await buildPdf(outputSource(source), true);
  } catch (error) {
    failure = failureText(error, PDF_NOT_CREATED);
  }
  if (generation !== previewGeneration) return;
  state.previewPdf = prepared;
  state.previewPdfError = failure;
  state.previewPdfPreparing = false;
  if (overlayIs('preview')) renderOverlay();
}

function previewPageCount() {
  const pages = state.previewPdf && state.previewPdf.printPages;
  return pages && pages.length ? pages.length : 1;
}

function turnPreviewPage(step) {
  const last = previewPageCount() - 1;
  state.previewPage = Math.min(Math.max(Number(state.previewPage || 0) + step, 0), last);
  renderOverlay();
}

function previewStatus(iconName, title, text, extra = '', tone = '') {
  return `<div class="pdf-preview-status${tone ? ` ${tone}` : ''}">${icon(iconName, 28)}<strong>${escapeHtml(title)}</strong><p>${escapeHtml(text)}</p>${extra}</div>`;
}

function previewPages(pages) {
  const count = pages.length;
  const page = Math.min(Number(state.previewPage || 0), count - 1);
  const zoomed = state.previewZoom === true;
  const toolbar = `<div class="pdf-preview-toolbar">
      <button type="button" class="button ghost" data-action="preview-prev"${page === 0 ? ' disabled' : ''}>${escapeHtml(tr('Précédente', 'السابقة'))}</button>
      <span class="pdf-preview-count" dir="auto">${escapeHtml(tr(`Page ${page + 1} / ${count}`, `الصفحة ${page + 1} / ${count}`))}</span>
      <button type="button" class="button ghost" data-action="preview-next"${page === count - 1 ? ' disabled' : ''}>${escapeHtml(tr('Suivante', 'التالية'))}</button>
      <button type="button" class="button ghost" data-action="preview-zoom">${escapeHtml(zoomed ? tr('Ajuster à la page', 'ملاءمة الصفحة') : tr('Agrandir', 'تكبير'))}</button>
    </div>`;
  const image = `<img src="${escapeHtml(safeImageUrl(pages[page]))}" alt="${escapeHtml(tr(`Page ${page + 1} sur ${count}`, `الصفحة ${page + 1} من ${count}`))}">`;
  return `${toolbar}<div class="pdf-preview-pages${zoomed ? ' zoomed' : ''}">${image}</div>`;
}

function previewBody() {
  if (state.previewPdfError) {
    const retry = `<button type="button" class="button" data-action="retry-preview">${escapeHtml(tr('Réessayer', 'إعادة المحاولة'))}</button>`;
    return previewStatus('info', tr('Aperçu indisponible', 'المعاينة غير متاحة'), state.previewPdfError, retry, 'error');
  }
  const pages = state.previewPdf && state.previewPdf.printPages;
  if (pages && pages.length) return previewPages(pages);
  return previewStatus('refresh', tr('Préparation de l’aperçu PDF…', 'جارٍ تحضير معاينة PDF…'),
    tr('La page affichée sera exactement celle enregistrée, partagée ou imprimée.', 'الصفحة المعروضة هي نفسها التي سيتم حفظها أو مشاركتها أو طباعتها.'));
}

function renderPreviewModal() {
  const source = state.previewDocument || editorPreviewRecord() || {};
  const type = source.type || state.docType;
  const mode = callOptional('documentLanguageMode', source);
  const label = callOptional('documentTypeLabel', type, mode) || documentKindName(source);
  const button = (action, iconName, text, primary = false) => `<button type="button" class="button${primary ? ' primary' : ''}" data-action="${action}">${iconName ? icon(iconName, 16) : ''}${escapeHtml(text)}</button>`;
  const footer = [
    button('print-document', 'printer', ` ${tr('Imprimer', 'طباعة')}`),
    button('download-pdf', 'download', ` ${tr('Enregistrer le PDF', 'حفظ PDF')}`),
    button('share-document', 'send', ` ${tr('Partager le PDF', 'مشاركة PDF')}`),
    button('close-overlay', '', tr('Fermer', 'إغلاق'), true),
  ].join('');
  const title = `${escapeHtml(L('preview'))} · ${escapeHtml(label)}`;
  return modal(title, previewBody(), footer, true).replace('class="modal modal-wide"', 'class="modal modal-wide pdf-preview-modal"');
}

/* ---- Saving one document ---- */

async function savePreparedPdf(prepared, source) {
  if (!prepared || !prepared.blob) throw new Error(PDF_NOT_READY);
  if (onDesktopHost()) {
    await OndrixStorage.savePdf(prepared.blob, prepared.fileName, pdfActionTitle(source));
    return;
  }
  downloadFile(prepared.fileName, prepared.blob, 'application/pdf');
}

async function downloadDocumentPdf(source) {
  showToast(tr('Création du PDF…', 'جارٍ إنشاء PDF…'));
  try {
    const output = outputSource(source);
    const prepared = await buildPdf(output, false);
    await savePreparedPdf(prepared, output);
    showToast(tr('PDF téléchargé sur cet appareil.', 'تم تنزيل PDF على هذا الجهاز.'));
  } catch (error) {
    showSaveFailure(error, PDF_NOT_CREATED);
  }
}

/* ---- Sharing ---- */

function canShareFromWebView() {
  return typeof navigator !== 'undefined' && typeof navigator.share === 'function';
}

function openShare(source) {
  state.shareDocument = source || editorPreviewRecord();
  state.sharePdf = null;
  state.sharePdfError = '';
  state.sharePdfPreparing = true;
  state.drawer = null;
  state.overlay = { type: 'share' };
  renderShell();
  prepareSharePdf();
}

async function prepareSharePdf() {
  const source = state.shareDocument;
  let prepared = null;
  let failure = '';
  try {
    prepared = await buildPdf(outputSource(source), false);
  } catch (error) {
    failure = failureText(error, PDF_NOT_CREATED);
  }
  // Another document was put into the overlay meanwhile: this result is not its own.
  if (state.shareDocument !== source) return;
  state.sharePdf = prepared;
  state.sharePdfError = failure;
  state.sharePdfPreparing = false;
  if (overlayIs('share')) renderOverlay();
}

function shareNote() {
  if (state.sharePdfError) {
    return `<p class="share-note error">${icon('info', 16)}${escapeHtml(state.sharePdfError)}</p>`;
  }
  if (state.sharePdf) {
    return `<p class="share-note">${escapeHtml(canShareFromWebView()
      ? tr('Le fichier PDF est prêt. Choisissez « Partager le PDF », puis WhatsApp, Gmail ou une autre application.', 'ملف PDF جاهز. اختر « مشاركة PDF » ثم واتساب أو Gmail أو تطبيقًا آخر.')
      : tr('Le partage direct n’est pas disponible dans ce navigateur. Enregistrez le PDF, puis envoyez-le depuis l’application de votre choix.', 'المشاركة المباشرة غير متاحة في هذا المتصفح. احفظ ملف PDF ثم أرسله من التطبيق الذي تختاره.'))}</p>`;
  }
  return `<p class="share-note">${escapeHtml(tr('Préparation du vrai fichier PDF sur cet appareil…', 'جارٍ تحضير ملف PDF الحقيقي على هذا الجهاز…'))}</p>`;
}

function renderShareModal() {
  const source = state.shareDocument || {};
  const canShare = canShareFromWebView();
  const disabled = state.sharePdf ? '' : ' disabled';
  const line = `<p class="page-sub">${escapeHtml(documentKindName(source))} <strong>${escapeHtml(source.id || 'BROUILLON')}</strong> · ${escapeHtml(source.client || tr('Client comptoir', 'حريف عابر'))}</p>`;
  const primary = canShare
    ? `<button type="button" class="button primary" data-action="share-pdf"${disabled}>${icon('send', 16)}${escapeHtml(tr('Partager le PDF', 'مشاركة PDF'))}</button>`
    : `<button type="button" class="button primary" data-action="share-pdf"${disabled}>${icon('download', 16)}${escapeHtml(tr('Télécharger le PDF', 'تنزيل PDF'))}</button>`;
  const copyButton = canShare
    ? `<button type="button" class="button" data-action="download-generated-pdf"${disabled}>${escapeHtml(tr('Enregistrer une copie', 'حفظ نسخة'))}</button>`
    : '';
  const body = `${line}${shareNote()}<div class="summary-actions share-actions">${primary}${copyButton}</div>`;
  const footer = `<button type="button" class="button ghost" data-action="close-overlay">${escapeHtml(tr('Fermer', 'إغلاق'))}</button>`;
  return modal(escapeHtml(tr('Envoyer le PDF', 'إرسال PDF')), body, footer);
}

// True when the system share sheet took the file (or the user closed it);
// false when the web view cannot share it, so that the file is saved instead.
async function shareThroughWebView(prepared, source) {
  if (!canShareFromWebView() || typeof File !== 'function') return false;
  const file = new File([prepared.blob], prepared.fileName, { type: 'application/pdf', lastModified: Date.now() });
  const data = { files: [file], title: pdfActionTitle(source) };
  let accepted = true;
  if (typeof navigator.canShare === 'function') {
    try {
      accepted = navigator.canShare(data);
    } catch {
      accepted = false;
    }
  }
  if (!accepted) return false;
  try {
    await navigator.share(data);
    return true;
  } catch (error) {
    return Boolean(error && error.name === 'AbortError');
  }
}

async function sharePreparedPdf() {
  const prepared = state.sharePdf;
  if (!prepared) {
    showToast(PDF_STILL_PREPARING, true);
    return;
  }
  if (await shareThroughWebView(prepared, state.shareDocument)) return;
  await savePreparedPdf(prepared, state.shareDocument);
  showToast(tr('Le PDF a été enregistré. Vous pouvez maintenant le joindre à votre message.', 'تم حفظ PDF. يمكنك الآن إرفاقه برسالتك.'));
}

async function saveSharedCopy() {
  if (!state.sharePdf) {
    showToast(PDF_STILL_PREPARING, true);
    return;
  }
  try {
    await savePreparedPdf(state.sharePdf, state.shareDocument);
    showToast(tr('PDF téléchargé sur cet appareil.', 'تم تنزيل PDF على هذا الجهاز.'));
  } catch (error) {
    showSaveFailure(error, PDF_NOT_SAVED);
  }
}

/* ---- Printing page images ---- */

function clearDocumentPrint() {
  document.body.classList.remove('printing-document');
  const root = document.getElementById('document-print-root');
  if (root) root.remove();
}

// Each image settles whether it loaded or not: a broken page prints blank
// rather than keeping the print from starting.
function appendPrintRoot(pages) {
  const root = document.createElement('div');
  root.id = 'document-print-root';
  root.setAttribute('aria-hidden', 'true');
  const settled = pages.map((url, index) => new Promise((resolve) => {
    const image = document.createElement('img');
    image.className = 'document-print-page';
    image.alt = `Page ${index + 1}`;
    image.onload = resolve;
    image.onerror = resolve;
    image.src = safeImageUrl(url);
    root.append(image);
  }));
  document.body.append(root);
  return Promise.all(settled);
}

async function printDocumentPdf(source) {
  try {
    clearDocumentPrint();
    showToast(tr('Préparation de l’impression…', 'جارٍ تحضير الطباعة…'));
    const prepared = await buildPdf(outputSource(source), true);
    const pages = (prepared && prepared.printPages) || [];
    if (!pages.length) throw new Error('Aucune page n’a pu être préparée.');
    await appendPrintRoot(pages);
  } catch (error) {
    clearDocumentPrint();
    showToast(failureText(error, 'L’impression n’a pas pu être préparée.'), true);
    return;
  }
  document.body.classList.add('printing-document');
  showToast(tr('Document prêt pour l’impression.', 'الوثيقة جاهزة للطباعة.'));
  setTimeout(() => {
    try {
      window.print();
    } catch (error) {
      clearDocumentPrint();
      showToast(failureText(error, 'L’impression n’a pas pu démarrer.'), true);
    }
  }, PRINT_DELAY_MS);
}

async function printPageImages(pages) {
  clearDocumentPrint();
  await appendPrintRoot(pages);
  document.body.classList.add('printing-document');
  window.print();
}

window.addEventListener('afterprint', () => {
  document.body.classList.remove('printing-labels');
  clearDocumentPrint();
});

/* ---- Several documents as one PDF ---- */

async function combinedDocuments(ids, { print = false } = {}) {
  const wanted = Array.from(ids || []);
  const chosen = wanted.map((id) => docs.find((doc) => doc.id === id)).filter(Boolean);
  if (!chosen.length) throw new Error(tr('Sélectionnez un document.', 'اختر وثيقة.'));
  if (typeof PDFLib === 'undefined') throw new Error(PDF_BUILDER_MISSING);
  const merged = await PDFLib.PDFDocument.create();
  const pages = [];
  for (const doc of chosen) {
    const prepared = await buildPdf(outputSource(doc), print);
    const loaded = await PDFLib.PDFDocument.load(await prepared.blob.arrayBuffer());
    const copied = await merged.copyPages(loaded, loaded.getPageIndices());
    copied.forEach((page) => merged.addPage(page));
    pages.push(...(prepared.printPages || []));
  }
  const blob = new Blob([await merged.save()], { type: 'application/pdf' });
  const fileName = `Ondrix-documents-${todayIso()}.pdf`;
  if (print) {
    await printPageImages(pages);
  } else if (onDesktopHost()) {
    await OndrixStorage.savePdf(blob, fileName, 'Documents ONDRIX');
  } else {
    downloadFile(fileName, blob, 'application/pdf');
  }
  return blob;
}

async function batchOutput(print) {
  if (state.batchBusy) return;
  state.batchBusy = true;
  try {
    await combinedDocuments(state.selectedDocuments || [], { print });
  } finally {
    state.batchBusy = false;
  }
}

/* ---- Actions ---- */

const delegatedOperationHandlers = ['navigationAction', 'activityAction', 'archiveAction'];

const operationActions = {
  'preview-document': () => openDocumentPreview(null),
  'drawer-preview': (element) => {
    const source = sourceForAction(element.dataset.doc || '');
    state.docType = (source && source.type) || element.dataset.type || state.docType;
    openDocumentPreview(source);
  },
  'retry-preview': () => preparePreviewPdf(),
  'preview-prev': () => turnPreviewPage(-1),
  'preview-next': () => turnPreviewPage(1),
  'preview-zoom': () => {
    state.previewZoom = !state.previewZoom;
    renderOverlay();
  },
  'download-pdf': (element) => downloadDocumentPdf(sourceForAction(element.dataset.doc || '')),
  'print-document': (element) => printDocumentPdf(sourceForAction(element.dataset.doc || '')),
  'share-document': (element) => openShare(sourceForAction(element.dataset.doc || '')),
  'share-pdf': () => sharePreparedPdf(),
  'download-generated-pdf': () => saveSharedCopy(),
  'batch-download': () => batchOutput(false),
  'batch-print': () => batchOutput(true),
};

async function operationsAction(action, element) {
  for (const name of delegatedOperationHandlers) {
    const handler = pageFunction(name);
    if (handler && (await handler(action, element))) return true;
  }
  if (!Object.prototype.hasOwnProperty.call(operationActions, action)) return false;
  await operationActions[action](element);
  return true;
}

/* The sales cycle in the page: the document editor and its pickers, the
   validation pipeline that numbers, freezes, installs and saves a document
   whole (or leaves the company exactly as it was), conversions and credit
   notes, and the document list with its filters, selection and drawer. The
   rules themselves are OndrixSales'; this script hands them the page. */
'use strict';

const NUMBER_AT_VALIDATION = 'Attribué à la validation';
const NUMBER_AT_VALIDATION_AR = 'يُسند عند التثبيت';
const DEFAULT_FOOTER = 'Merci pour votre confiance.';
const DEFAULT_FOOTER_AR = 'شكراً لثقتكم.';
const EDITOR_CURRENCIES = ['TND', 'DZD', 'MAD', 'LYD', 'XOF', 'XAF', 'EUR', 'USD', 'CAD'];
const RECEIPT_METHODS = ['Espèces', 'Carte bancaire', 'Virement', 'Chèque', 'Traite', 'Autre'];
// The receipt keeps the French method; only its name on screen follows the interface.
const RECEIPT_METHOD_NAMES_AR = { Espèces: 'نقداً', 'Carte bancaire': 'بطاقة بنكية', Virement: 'تحويل', Chèque: 'صك', Traite: 'كمبيالة', Autre: 'أخرى' };

function paymentMethodLabel(method) {
  return tr(method, Object.prototype.hasOwnProperty.call(RECEIPT_METHOD_NAMES_AR, method) ? RECEIPT_METHOD_NAMES_AR[method] : method);
}
const CONNECT_QUEUED = 'Validation Connect à confirmer dans Compte & Connect. La demande est conservée : ';
const CONNECT_PENDING = 'Récupérez d’abord la validation en attente dans Compte & Connect.';
const CONNECT_ABSENT = 'Le service de numérotation Connect n’est pas disponible sur cet appareil.';

function documentById(id) {
  return id ? docs.find((doc) => doc.id === id) || null : null;
}

function companyCurrencyCode() {
  return state.company.currency || 'TND';
}

function docMoney(value, doc) {
  return formatDocumentMoney(value, doc);
}

/* ---- Starting a document ---- */

function interfaceLanguage() {
  return state.company.documentLanguage || (state.lang === 'ar' ? 'العربية' : 'Français');
}

function defaultFooter() {
  return state.lang === 'ar' ? DEFAULT_FOOTER_AR : DEFAULT_FOOTER;
}

function sourceCurrencyFormat(source) {
  const frozen = source.fiscalSnapshot && source.fiscalSnapshot.currency;
  if (frozen && typeof frozen === 'object') return copyOfValue(frozen);
  return OndrixTaxes.issuedCurrency(source);
}

function receiptBalanceOf(doc) {
  if (doc.type === 'invoice') {
    const balance = callOptional('invoiceBalance', doc);
    if (balance !== undefined) return Math.max(0, Number(balance) || 0);
  }
  return Math.max(0, OndrixSales.round((Number(doc.total) || 0) - (doc.type === 'invoice' ? Number(doc.paid) || 0 : 0)));
}

function draftFromSource(type, source, duplicate) {
  const today = todayIso();
  const conversion = Boolean(source) && !duplicate;
  const draft = {
    date: today, client: '', clientId: '', saleId: newSyncEntityId(), paymentId: '', advances: [], stockLegacy: false,
    creditOf: '', creditMode: 'return', creditReason: '', taxProfile: undefined, currencyFormat: undefined,
    language: interfaceLanguage(), currency: companyCurrencyCode(), reference: '', recipientPhone: '', driverName: '',
    vehicleRegistration: '', paymentTerms: '', dueDate: type === 'invoice' ? datePlusDaysIso(today, 30) : '', paymentAmount: 0,
    paymentMethod: 'Espèces', paymentReference: '', linkedDocumentId: '', footerNote: defaultFooter(), pricesOnBl: false,
  };
  if (!source) return draft;
  const identity = source.uuid || source.id;
  Object.assign(draft, {
    client: source.client || '', clientId: source.clientId || '',
    saleId: conversion ? source.saleId || `legacy:${identity}` : newSyncEntityId(),
    paymentId: conversion && type === 'receipt' && source.type === 'receipt' ? source.paymentId || `receipt:${identity}` : '',
    stockLegacy: conversion && (source.type === 'invoice' || source.type === 'delivery') ? source.stockLegacy === true : false,
    creditOf: type === 'credit' && source.type === 'invoice' ? source.id : '',
    language: source.language || interfaceLanguage(),
    currency: source.currency || companyCurrencyCode(),
    reference: `${tr('Créé à partir de', 'انطلاقاً من')} ${source.id}`,
    recipientPhone: type === 'delivery' ? source.recipientPhone || '' : '',
    driverName: type === 'delivery' ? source.driverName || '' : '',
    vehicleRegistration: type === 'delivery' ? source.vehicleRegistration || '' : '',
    paymentTerms: source.paymentTerms || '',
    dueDate: type === 'invoice' ? source.dueDate || datePlusDaysIso(today, 30) : '',
    paymentAmount: type === 'receipt' ? receiptBalanceOf(source) : 0,
    paymentMethod: source.paymentMethod || 'Espèces',
    paymentReference: source.paymentReference || '',
    linkedDocumentId: type === 'receipt' ? source.id : '',
    footerNote: source.footerNote || defaultFooter(),
    pricesOnBl: type === 'delivery' ? source.pricesOnBl === true : false,
  });
  if (conversion) {
    draft.taxProfile = storedTaxProfile(source) || undefined;
    draft.currencyFormat = sourceCurrencyFormat(source);
  }
  // A credit note takes its invoice's settings through the tax rules, stamp left out.
  if (type === 'credit') draft.taxProfile = undefined;
  return draft;
}

function linesFromSource(type, source, duplicate, draft) {
  if (type === 'receipt') {
    const product = source && source.type === 'invoice' ? `Règlement de ${source.id}` : 'Règlement';
    return [{ product, qty: 1, price: draft.paymentAmount, vat: 0, ar: '', lineId: newSyncEntityId() }];
  }
  if (!source) return [blankDocumentLine()];
  const remaining = !duplicate && (type === 'invoice' || type === 'delivery') ? OndrixSales.remainingDocumentLines(source, type, docs) : [];
  let lines = remaining.length ? remaining : copyOfValue(source.lines || []);
  if (!lines.length) lines = [{ product: source.ref || typeName(source.type), qty: 1, price: source.total, vat: 0, ar: '' }];
  return lines.map((line, index) => {
    if (type === 'credit' && source.type === 'invoice') {
      const original = (source.lines || [])[index] || line;
      return { ...line, sourceLineId: line.sourceLineId || OndrixSales.sourceLineIdOf(source, original, index), lineId: newSyncEntityId() };
    }
    return { ...line, saleLineId: line.saleLineId || line.lineId || '', lineId: newSyncEntityId() };
  });
}

function creditLinesFromInvoice(invoice) {
  return (invoice.lines || []).map((line, index) => ({
    ...copyOfValue(line), sourceLineId: OndrixSales.sourceLineIdOf(invoice, line, index), lineId: newSyncEntityId(),
  }));
}

function beginDocument(type, origin = '', duplicate = false) {
  if (!requirePermission(type === 'receipt' ? 'payments' : 'documents')) return;
  if (!OndrixDocuments.kind(type)) return;
  const source = documentById(origin);
  if (source && source.type === 'receipt' && type !== 'receipt') {
    showToast(tr('Un reçu justifie un paiement. Pour facturer les articles, ouvrez le devis, la commande ou le BL d’origine.', 'الوصل يثبت دفعة. لفوترة المنتجات، افتح عرض السعر أو الطلبية أو وصل التسليم الأصلي.'), true);
    return;
  }
  const draft = draftFromSource(type, source, duplicate);
  state.docType = type;
  state.documentStatus = 'editing';
  state.editingDocumentId = null;
  state.sourceDocumentId = source && !duplicate ? source.id : null;
  state.documentNumber = tr(NUMBER_AT_VALIDATION, NUMBER_AT_VALIDATION_AR);
  state.previewDocument = null;
  state.shareDocument = null;
  state.draft = draft;
  state.lines = type === 'credit' && source && source.type === 'invoice' && !duplicate
    ? creditLinesFromInvoice(source) : linesFromSource(type, source, duplicate, draft);
  state.route = 'editor';
  state.overlay = null;
  state.drawer = null;
  renderShell();
}

function editDraftDocument(id) {
  const record = documentById(id);
  if (!record || record.status !== 'draft') {
    showToast(tr('Ce brouillon ne peut pas être modifié.', 'لا يمكن تعديل هذه المسودة.'), true);
    return;
  }
  state.docType = record.type;
  state.documentStatus = 'draft';
  state.editingDocumentId = record.id;
  state.documentNumber = record.id;
  state.sourceDocumentId = record.sourceDocumentId || null;
  state.previewDocument = null;
  state.shareDocument = null;
  state.draft = {
    date: record.dateIso || todayIso(), client: record.client || '', clientId: record.clientId || '',
    saleId: record.saleId || newSyncEntityId(), paymentId: record.paymentId || '', advances: copyOfValue(record.advances || []),
    stockLegacy: record.stockLegacy === true, creditOf: record.creditOf || '', creditMode: record.creditMode || 'return',
    creditReason: record.creditReason || '', taxProfile: storedTaxProfile(record) || undefined,
    currencyFormat: sourceCurrencyFormat(record), language: record.language || interfaceLanguage(),
    currency: record.currency || companyCurrencyCode(), reference: record.reference ?? record.ref ?? '',
    recipientPhone: record.recipientPhone || '', driverName: record.driverName || '', vehicleRegistration: record.vehicleRegistration || '',
    paymentTerms: record.paymentTerms || '', dueDate: record.dueDate || '',
    paymentAmount: Number(record.paymentAmount ?? record.total) || 0, paymentMethod: record.paymentMethod || 'Espèces',
    paymentReference: record.paymentReference || '', linkedDocumentId: record.linkedDocumentId || '',
    footerNote: record.footerNote || DEFAULT_FOOTER, pricesOnBl: record.pricesOnBl === true,
  };
  // A credit note's settings come from its invoice each time, as when it was begun.
  if (record.type === 'credit') state.draft.taxProfile = undefined;
  state.lines = Array.isArray(record.lines) && record.lines.length ? copyOfValue(record.lines) : [blankDocumentLine()];
  state.route = 'editor';
  state.overlay = null;
  state.drawer = null;
  renderShell();
}

function openNewDocument(origin = '') {
  // The drawer it may come from closes: the dialog replaces it.
  state.drawer = null;
  state.overlay = { type: 'new-document', origin };
  renderOverlay();
}

function renderNewDocumentModal() {
  const origin = state.overlay.origin || '';
  const source = documentById(origin);
  const cards = docTypes.map((kind) => `<button type="button" class="doc-type-card ${kind.tone}" data-action="select-doc-type" data-type="${kind.key}" data-origin="${escapeHtml(origin)}">
      ${icon(kind.icon, 20)}<strong>${escapeHtml(state.lang === 'ar' ? kind.ar : kind.fr)}</strong><small>${escapeHtml(state.lang === 'ar' ? kind.descriptionAr : kind.description)}</small></button>`).join('');
  const title = source ? `${tr('Créer à partir de ', 'إنشاء وثيقة انطلاقاً من ')}<span dir="ltr">${escapeHtml(source.id)}</span>`
    : escapeHtml(tr('Nouveau document', 'وثيقة جديدة'));
  const intro = `<p class="page-sub">${escapeHtml(tr('Choisissez un type. Aucun devis, BL ou facture préalable n’est obligatoire.', 'اختر نوعاً. لا يُشترط عرض سعر أو وصل تسليم أو فاتورة مسبقة.'))}</p>`;
  const note = `<p class="settings-note">${escapeHtml(tr('Plus tard, « Créer à partir de » permet de reprendre les lignes d’une vente. Un reçu reste un justificatif de paiement.',
    'لاحقاً، يتيح «إنشاء انطلاقاً من» استرجاع أسطر عملية بيع. يبقى الوصل إثباتاً للدفع.'))}</p>`;
  return modal(title, `${intro}<div class="doc-type-grid">${cards}</div>${note}`, '', true);
}

/* ---- The editor screen ---- */

function draftInput(key, label, value, type = 'text', extra = '') {
  const input = type === 'number' ? `${DECIMAL_FIELD} value="${escapeHtml(OndrixNumberText.fieldText(value))}"`
    : `type="${type}" value="${escapeHtml(value ?? '')}"`;
  return `<div class="field half"><label for="draft-${key}">${escapeHtml(label)}</label><input id="draft-${key}" ${input} data-draft-field="${key}" ${extra}></div>`;
}

function draftSelect(key, label, choices, current) {
  const options = choices.map(([value, text]) => `<option value="${escapeHtml(value)}"${String(value) === String(current) ? ' selected' : ''}>${escapeHtml(text)}</option>`).join('');
  return `<div class="field half"><label for="draft-${key}">${escapeHtml(label)}</label><select id="draft-${key}" data-draft-field="${key}">${options}</select></div>`;
}

function selectedClientField() {
  const name = state.draft.client || tr('Aucun client sélectionné', 'لم يتم اختيار حريف');
  return `<div class="field half client-field"><label>${escapeHtml(tr('Client', 'الحريف'))}</label>
    <div class="client-choice"><strong class="selected-client" dir="auto">${escapeHtml(name)}</strong>
    <button type="button" class="button" data-action="choose-client">${icon('users', 15)}${escapeHtml(tr('Choisir un client', 'اختيار حريف'))}</button>
    <button type="button" class="button ghost" data-action="new-client-inline">${icon('userPlus', 15)}${escapeHtml(tr('Nouveau client', 'حريف جديد'))}</button></div></div>`;
}

function quickActions() {
  const button = (action, iconName, text) => `<button type="button" class="button ghost" data-action="${action}">${icon(iconName, 15)}${escapeHtml(text)}</button>`;
  return `<div class="quick-actions">${button('choose-product', 'box', tr('Choisir dans le catalogue', 'اختيار من الكتالوج'))}${button('new-product-inline', 'plus', tr('Nouveau produit', 'منتج جديد'))}${button('new-service-inline', 'plus', tr('Nouveau service', 'خدمة جديدة'))}${button('free-line', 'fileText', tr('Autre / Saisie libre', 'أخرى / إدخال حر'))}</div>`;
}

function editorCurrencies() {
  return [...new Set([state.draft.currency, companyCurrencyCode(), ...EDITOR_CURRENCIES].filter(Boolean))];
}

function isFreeEditorLine(line) {
  return line.lineKind === 'free' || (Boolean(String(line.product || '').trim()) && !line.productId);
}

function lineNet(line) {
  try {
    const net = legacyNetLine(line, currentTaxSettings());
    return net === null || net === undefined ? '—' : formatDraftMoney(net);
  } catch {
    return '—';
  }
}

function vatControl(line, index, tax) {
  const rate = Number(line.vat) || 0;
  const attrs = `data-line-field="vat" data-line="${index}" aria-label="${escapeHtml(tr('TVA', 'الأداء على القيمة المضافة'))}"`;
  if (tax && tax.version === 2) {
    const fromLine = (tax.taxes || []).some((entry) => entry.enabled !== false && entry.fromLine === true);
    return `<input ${DECIMAL_FIELD} value="${escapeHtml(OndrixNumberText.fieldText(rate))}" ${attrs}${fromLine ? '' : ' disabled'}>`;
  }
  const rates = [...new Set([19, 13, 7, 0, rate])];
  const options = rates.map((value) => `<option value="${value}"${value === rate ? ' selected' : ''}>${OndrixNumberText.percent(value)}</option>`).join('');
  return `<select ${attrs}${state.toggles.vat ? '' : ' disabled'}>${options}</select>`;
}

function priceBasisSelect(line, index) {
  return `<select data-line-field="priceBasis" data-line="${index}" aria-label="${escapeHtml(tr('HT / TTC', 'دون أداء / مع الأداء'))}"><option value="HT"${line.priceBasis === 'TTC' ? '' : ' selected'}>${escapeHtml(tr('HT', 'دون أداء'))}</option><option value="TTC"${line.priceBasis === 'TTC' ? ' selected' : ''}>${escapeHtml(tr('TTC', 'مع الأداء'))}</option></select>`;
}

// Under a tax profile the line's tax block holds its one HT / TTC choice.
function renderCommerceLine(line, index) {
  const tax = currentTaxSettings();
  const designation = isFreeEditorLine(line)
    ? `<input type="text" data-line-field="product" data-line="${index}" value="${escapeHtml(line.product || '')}" placeholder="${escapeHtml(tr('Désignation libre', 'تسمية حرة'))}" dir="auto">
       <small class="line-detail">${escapeHtml(tr('Ligne libre · hors catalogue', 'سطر حر · خارج الكتالوج'))}</small>
       <input type="text" data-line-field="ar" data-line="${index}" value="${escapeHtml(line.ar || '')}" placeholder="التسمية بالعربية (اختياري)" dir="rtl">`
    : `<button type="button" class="line-product" data-action="choose-product" data-line="${index}" dir="auto">${escapeHtml(line.product || tr('Choisir dans le catalogue', 'اختيار من الكتالوج'))}</button>
       <small class="line-detail">${escapeHtml([line.ref, line.unit].filter(Boolean).join(' · '))}</small>`;
  const price = line.price === null || line.price === undefined ? '' : line.price;
  const fiscalControls = callOptional('lineFiscalControls', line, index) || '';
  const fodec = tax.version !== 2 && tax.fodec
    ? `<label class="line-fodec"><input type="checkbox" data-line-field="fodecApplicable" data-line="${index}"${line.fodecApplicable === false ? '' : ' checked'}> FODEC</label>` : '';
  return `<tr class="line-row" data-line-row="${index}">
    <td class="line-designation">${designation}${fiscalControls}</td>
    <td><input ${DECIMAL_FIELD} data-line-field="qty" data-line="${index}" value="${escapeHtml(OndrixNumberText.fieldText(line.qty))}" aria-label="${escapeHtml(tr('Qté', 'الكمية'))}"></td>
    <td><input ${DECIMAL_FIELD} data-line-field="price" data-line="${index}" value="${escapeHtml(OndrixNumberText.fieldText(price))}" placeholder="${escapeHtml(tr('À renseigner', 'يُحدَّد لاحقاً'))}" aria-label="${escapeHtml(tr('Prix HT', 'السعر دون أداء'))}">
      <span class="line-discount"><input ${DECIMAL_FIELD} data-line-field="discountPercent" data-line="${index}" value="${escapeHtml(OndrixNumberText.fieldText(line.discountPercent ?? 0))}" aria-label="${escapeHtml(tr('Remise %', 'التخفيض %'))}"> ${escapeHtml(tr('Remise %', 'التخفيض %'))}</span>
      ${fiscalControls ? '' : priceBasisSelect(line, index)}</td>
    <td>${vatControl(line, index, tax)}${fodec}</td>
    <td class="line-net" data-line-net="${index}" dir="ltr">${escapeHtml(lineNet(line))}</td>
    <td><button type="button" class="icon-button" data-action="remove-line" data-line="${index}" aria-label="${escapeHtml(tr('Supprimer', 'حذف'))}">${icon('trash', 15)}</button></td>
  </tr>`;
}

function renderLine(line, index) {
  return renderCommerceLine(line, index);
}

function summaryRow(label, key, value) {
  return `<div class="summary-row"><span>${escapeHtml(label)}</span><strong data-total="${key}" dir="ltr">${escapeHtml(value)}</strong></div>`;
}

function safeTotals() {
  try {
    return documentTotals();
  } catch {
    return { ht: null, vat: null, fodec: null, stamp: 0, total: null };
  }
}

function totalText(value) {
  return value === null || value === undefined ? '—' : formatDraftMoney(value);
}

function summaryTaxRows(totals) {
  const tax = currentTaxSettings();
  if (tax.version === 2) return `<div data-tax-rows>${callOptional('fiscalTaxRows', totals) || ''}</div>`;
  let rows = '';
  if (tax.fodec) rows += summaryRow('FODEC', 'fodec', totalText(totals.fodec));
  if (tax.vat) rows += summaryRow(tr('TVA', 'الأداء على القيمة المضافة'), 'vat', totalText(totals.vat));
  if (state.docType === 'invoice' && tax.stamp) rows += summaryRow(tr('Timbre fiscal', 'الطابع الجبائي'), 'stamp', totalText(totals.stamp));
  return rows;
}

function readinessButton() {
  if (state.docType !== 'invoice') return '';
  let failing = 0;
  try {
    failing = invoiceFiscalReadiness(currentDocumentRecord()).missing.length;
  } catch {
    failing = 99;
  }
  if (failing <= 1) {
    return `<button type="button" class="readiness ready" data-route="fiscal"><strong>${escapeHtml(tr('Données prêtes pour la validation', 'المعطيات جاهزة للتثبيت'))}</strong><small>${escapeHtml(tr('Le numéro définitif sera ajouté à la validation.', 'يُضاف الرقم النهائي عند التثبيت.'))}</small></button>`;
  }
  const n = failing - 1;
  const plural = n > 1 ? 's' : '';
  const detail = tr(`${n} donnée${plural} fiscale${plural} à compléter.`, `معطيات جبائية للإكمال: ${n}.`);
  return `<button type="button" class="readiness missing" data-route="fiscal"><strong>${escapeHtml(tr('Préparation e-facture incomplète', 'تحضير الفاتورة الإلكترونية غير مكتمل'))}</strong><small>${escapeHtml(detail)}</small></button>`;
}

function editorSummary(totals) {
  return `<aside class="editor-summary card">
    <span class="eyebrow">${escapeHtml(tr('RÉCAPITULATIF', 'الملخص'))}</span><h3>${escapeHtml(typeName(state.docType))}</h3>
    ${summaryRow(tr('Total HT', 'المجموع دون أداء'), 'ht', totalText(totals.ht))}
    ${summaryTaxRows(totals)}
    ${summaryRow(tr('Total TTC', 'المجموع مع الأداء'), 'total', totalText(totals.total))}
    <div class="summary-actions">
      <button type="button" class="button primary" data-action="validate-document">${icon('check', 16)}${escapeHtml(tr('Valider', 'تثبيت'))}</button>
      <button type="button" class="button" data-action="save-draft">${escapeHtml(tr('Enregistrer le brouillon', 'حفظ المسودة'))}</button>
      <button type="button" class="button ghost" data-action="preview-document">${icon('eye', 16)}${escapeHtml(tr('Aperçu', 'معاينة'))}</button>
    </div>
    <p class="settings-note">${escapeHtml(tr('Les données sont enregistrées uniquement sur cet appareil.', 'تُحفظ المعطيات على هذا الجهاز فقط.'))}</p>
    ${readinessButton()}
  </aside>`;
}

function renderEditor() {
  if (state.docType === 'receipt') return renderReceiptEditor();
  const name = typeName(state.docType);
  const reopened = state.documentStatus === 'draft' && state.editingDocumentId;
  const title = state.lang === 'ar' ? `${reopened ? 'تعديل' : 'إنشاء'} ${name}` : `${reopened ? 'Modifier' : 'Créer'} ${name.toLowerCase()}`;
  const actions = `<button type="button" class="button ghost" data-route="documents">${escapeHtml(tr('Annuler', 'إلغاء'))}</button>
    <button type="button" class="button" data-action="preview-document">${icon('eye', 16)}${escapeHtml(tr('Aperçu', 'معاينة'))}</button>`;
  const draft = state.draft;
  const totals = safeTotals();
  const kinds = docTypes.filter((kind) => kind.key !== 'receipt').map((kind) => [kind.key, state.lang === 'ar' ? kind.ar : kind.fr]);
  const delivery = state.docType === 'delivery' ? `
      ${draftInput('recipientPhone', tr('Téléphone du destinataire / réceptionnaire', 'هاتف المرسل إليه / المستلم'), draft.recipientPhone, 'tel', `placeholder="${escapeHtml(tr('Facultatif — distinct du téléphone du client', 'اختياري — مختلف عن هاتف الحريف'))}"`)}
      ${draftSelect('pricesOnBl', tr('Afficher les prix', 'إظهار الأسعار'), [['false', tr('Sans prix', 'دون أسعار')], ['true', tr('Avec prix', 'مع الأسعار')]], draft.pricesOnBl ? 'true' : 'false')}
      ${draftInput('driverName', tr('Nom du chauffeur', 'اسم السائق'), draft.driverName)}
      ${draftInput('vehicleRegistration', tr('Matricule du camion', 'رقم تسجيل الشاحنة'), draft.vehicleRegistration)}` : '';
  const due = state.docType === 'invoice' ? draftInput('dueDate', tr('Date d’échéance', 'تاريخ الاستحقاق'), draft.dueDate, 'date', `min="${escapeHtml(draft.date)}"`) : '';
  return `${pageHead(escapeHtml(title), escapeHtml(tr('Ce document est autonome. La création à partir d’un autre document reste facultative.', 'هذه الوثيقة مستقلة. الإنشاء انطلاقاً من وثيقة أخرى يبقى اختيارياً.')), actions)}
  <div class="editor-layout">
    <div class="editor-main">
      ${state.docType === 'credit' ? renderCreditControls() : ''}
      <section class="card editor-section"><h3>${escapeHtml(tr('1. Informations du document', '1. معطيات الوثيقة'))}</h3><div class="form-grid">
        <div class="field half"><label for="editor-type">${escapeHtml(tr('Type', 'النوع'))}</label><select id="editor-type" data-editor-type>${kinds.map(([value, text]) => `<option value="${value}"${value === state.docType ? ' selected' : ''}>${escapeHtml(text)}</option>`).join('')}</select></div>
        <div class="field half"><label for="editor-number">${escapeHtml(tr('Numéro', 'الرقم'))}</label><input id="editor-number" type="text" readonly value="${escapeHtml(state.documentNumber)}" dir="auto"></div>
        ${draftInput('date', tr('Date', 'التاريخ'), draft.date, 'date')}
        ${due}
        ${selectedClientField()}
        ${draftSelect('language', tr('Langue du document', 'لغة الوثيقة'), [['Français', 'Français'], ['العربية', 'العربية'], ['FR + عربي', 'FR + عربي']], draft.language)}
        ${draftSelect('currency', tr('Devise', 'العملة'), editorCurrencies().map((code) => [code, code]), draft.currency)}
        ${draftInput('reference', tr('Objet / référence', 'الموضوع / المرجع'), draft.reference, 'text', `placeholder="${escapeHtml(tr('Facultatif', 'اختياري'))}" dir="auto"`)}
        ${delivery}
      </div></section>
      <section class="card editor-section"><h3>${escapeHtml(tr('2. Articles & services', '2. المنتجات والخدمات'))}</h3>
        <div class="table-wrap"><table class="line-table"><thead><tr><th>${escapeHtml(tr('Article / service', 'المنتج / الخدمة'))}</th><th>${escapeHtml(tr('Qté', 'الكمية'))}</th><th>${escapeHtml(tr('Prix HT', 'السعر دون أداء'))}</th><th>${escapeHtml(tr('TVA', 'أ.ق.م'))}</th><th>${escapeHtml(tr('Total HT', 'المجموع دون أداء'))}</th><th></th></tr></thead>
        <tbody>${state.lines.map(renderCommerceLine).join('')}</tbody></table></div>
        ${quickActions()}
      </section>
      ${callOptional('renderSettlementPanel', editorSettlementRecord(), true) || ''}
      <section class="card editor-section"><h3>${escapeHtml(tr('3. Notes & conditions', '3. ملاحظات وشروط'))}</h3><div class="form-grid">
        ${draftInput('paymentTerms', tr('Conditions de paiement', 'شروط الدفع'), draft.paymentTerms, 'text', 'dir="auto"')}
        ${draftInput('footerNote', tr('Note de bas de page', 'ملاحظة أسفل الصفحة'), draft.footerNote, 'text', 'dir="auto"')}
      </div></section>
    </div>
    ${editorSummary(totals)}
  </div>`;
}

function editorSettlementRecord() {
  return { ...currentDocumentRecordSafe(), advances: state.draft.advances || [] };
}

function currentDocumentRecordSafe() {
  try {
    return currentDocumentRecord({ id: state.editingDocumentId || '', status: 'draft' });
  } catch {
    return { type: state.docType, id: state.editingDocumentId || '', lines: state.lines, advances: state.draft.advances || [] };
  }
}

/* ---- The receipt editor ---- */

function receiptChoices() {
  const linkable = docs.filter((doc) => ['quote', 'order', 'delivery', 'invoice'].includes(doc.type) && OndrixSales.isValid(doc));
  return [['', tr('Encaissement indépendant', 'استخلاص مستقل')], ...linkable.map((doc) => {
    const open = Math.max(0, (Number(doc.total) || 0) - (Number(doc.paid) || 0));
    return [doc.id, [doc.id, doc.client, docMoney(open, doc)].join(' · ')];
  })];
}

function renderReceiptEditor() {
  const draft = state.draft;
  const reopened = state.documentStatus === 'draft' && state.editingDocumentId;
  const actions = `<button type="button" class="button ghost" data-route="documents">${escapeHtml(tr('Annuler', 'إلغاء'))}</button><button type="button" class="button" data-action="preview-document">${icon('eye', 16)}${escapeHtml(tr('Aperçu', 'معاينة'))}</button>`;
  const linked = documentById(draft.linkedDocumentId);
  const amount = Math.max(0, Number(draft.paymentAmount) || 0);
  const follow = linked ? (() => {
    const before = receiptBalanceOf(linked);
    return `<section class="card editor-section"><h3>${escapeHtml(tr('Suivi de la facture', 'متابعة الفاتورة'))}</h3>
      ${summaryRow(tr('Facture', 'فاتورة'), 'linked', linked.id)}${summaryRow(tr('Reste avant', 'الباقي قبل'), 'before', docMoney(before, linked))}${summaryRow(tr('Reste après', 'الباقي بعد'), 'after', docMoney(Math.max(0, before - amount), linked))}</section>`;
  })() : '';
  const title = reopened ? tr('Modifier le reçu', 'تعديل الوصل') : tr('Créer un reçu de paiement', 'إنشاء وصل خلاص');
  return `${pageHead(escapeHtml(title), escapeHtml(tr('Enregistrez un règlement lié à une facture ou un encaissement indépendant.', 'سجّل خلاصاً مرتبطاً بفاتورة أو استخلاصاً مستقلاً.')), actions)}
  <div class="editor-layout"><div class="editor-main">
    <section class="card editor-section"><h3>${escapeHtml(tr('1. Informations du règlement', '1. معطيات الخلاص'))}</h3><div class="form-grid">
      ${draftInput('date', tr('Date', 'التاريخ'), draft.date, 'date')}
      ${selectedClientField()}
      ${draftSelect('linkedDocumentId', tr('Document concerné', 'الوثيقة المعنية'), receiptChoices(), draft.linkedDocumentId)}
      ${draftInput('paymentAmount', tr('Montant encaissé', 'المبلغ المستخلص'), draft.paymentAmount, 'number')}
      ${draftSelect('paymentMethod', tr('Mode de paiement', 'طريقة الدفع'), RECEIPT_METHODS.map((method) => [method, paymentMethodLabel(method)]), draft.paymentMethod)}
      ${draftInput('paymentReference', tr('Référence du paiement', 'مرجع الدفع'), draft.paymentReference, 'text', `placeholder="${escapeHtml(tr('Facultatif', 'اختياري'))}"`)}
      ${draftInput('paymentTerms', tr('Note', 'ملاحظة'), draft.paymentTerms, 'text', 'dir="auto"')}
    </div></section>${follow}
  </div>
  <aside class="editor-summary card"><span class="eyebrow">${escapeHtml(tr('RÉCAPITULATIF', 'الملخص'))}</span><h3>${escapeHtml(tr('Reçu', 'وصل'))}</h3>
    ${summaryRow(tr('Montant encaissé', 'المبلغ المستخلص'), 'total', formatDraftMoney(amount))}
    <div class="summary-actions">
      <button type="button" class="button primary" data-action="validate-document">${icon('check', 16)}${escapeHtml(tr('Valider', 'تثبيت'))}</button>
      <button type="button" class="button" data-action="save-draft">${escapeHtml(tr('Enregistrer le brouillon', 'حفظ المسودة'))}</button>
      <button type="button" class="button ghost" data-action="preview-document">${escapeHtml(tr('Aperçu', 'معاينة'))}</button>
    </div><p class="settings-note">${escapeHtml(tr('Le solde de la facture sera mis à jour après validation du reçu.', 'يُحيَّن رصيد الفاتورة بعد تثبيت الوصل.'))}</p></aside></div>`;
}

/* ---- Credit controls ---- */

function renderCreditControls() {
  const invoices = docs.filter((doc) => doc.type === 'invoice' && OndrixSales.isValid(doc));
  const options = [['', tr('Choisir une facture', 'اختيار فاتورة')], ...invoices.map((doc) => [doc.id, `${doc.id} · ${doc.client}`])];
  const modes = [
    ['return', tr('Retour physique — remise en stock', 'إرجاع فعلي — إعادة إلى المخزون')],
    ['commercial', tr('Réduction commerciale — sans stock', 'تخفيض تجاري — دون مخزون')],
    ['cancellation', tr('Annulation complète avec retour', 'إلغاء كامل مع الإرجاع')],
  ];
  return `<section class="card editor-section credit-controls"><h3>${escapeHtml(tr('Avoir lié à une facture', 'فاتورة إرجاع مرتبطة بفاتورة'))}</h3><div class="form-grid">
    <div class="field half"><label for="credit-origin">${escapeHtml(tr('Facture d’origine', 'الفاتورة الأصلية'))}</label><select id="credit-origin" data-credit-origin>${options.map(([value, text]) => `<option value="${escapeHtml(value)}"${value === state.draft.creditOf ? ' selected' : ''}>${escapeHtml(text)}</option>`).join('')}</select></div>
    ${draftSelect('creditMode', tr('Opération', 'العملية'), modes, state.draft.creditMode || 'return')}
    ${draftInput('creditReason', tr('Motif obligatoire', 'السبب إجباري'), state.draft.creditReason, 'text', 'required dir="auto"')}
  </div><p class="settings-note">${escapeHtml(tr('La facture d’origine reste intacte. Ajustez les quantités et montants à créditer. Son timbre n’est pas repris automatiquement.', 'تبقى الفاتورة الأصلية كما هي. عدّل الكميات والمبالغ المراد إرجاعها. لا يُسترجع طابعها الجبائي آلياً.'))}</p></section>`;
}

/* ---- Pickers ---- */

function isCustomer(contact) {
  return String(contact.role || '').toLowerCase().includes('client');
}

function pickerEntries(kind) {
  if (kind === 'client') {
    return clients.filter(isCustomer).map((contact) => ({
      id: contact.uuid, name: contact.name, detail: [contact.ref, contact.phone].filter(Boolean).join(' · '),
      search: [contact.name, contact.ref, contact.phone, contact.arName].join(' ').toLowerCase(), phone: contact.phone || '',
    }));
  }
  return products.filter((product) => !product.archived).map((product) => {
    const price = product.price === null || product.price === undefined || product.price === '' ? '' : formatAmount(product.price);
    let detail = [product.ref, product.unit, price].filter(Boolean).join(' · ');
    if (OndrixStock.managed(product)) detail += ` · ${tr('Disponible', 'المتوفر')} ${OndrixNumberText.decimal(stockQuantity(product))}`;
    return { id: product.uuid, name: product.name, detail, search: [product.name, product.ref, product.ar].join(' ').toLowerCase(), phone: '' };
  });
}

const PICKER_PARTS = { open: '<div class="picker-entries">', close: '</div>' };

function pickerEntry(kind) {
  const action = kind === 'client' ? 'pick-client' : 'pick-product';
  return (entry) => `<button type="button" class="picker-entry" data-action="${action}" data-id="${escapeHtml(entry.id)}">
      <strong dir="auto">${escapeHtml(entry.name)}</strong><small dir="auto">${escapeHtml(entry.detail)}</small></button>`;
}

function renderEntityPicker(kind) {
  const entries = pickerEntries(kind);
  const empty = entries.length ? '' : `<p class="empty">${escapeHtml(tr('Aucune fiche. Créez-la directement ci-dessous.', 'لا توجد بطاقة. أنشئها مباشرة أدناه.'))}</p>`;
  const counter = kind === 'client' ? `<button type="button" class="picker-entry" data-action="pick-counter"><strong>${escapeHtml(tr('Client comptoir', 'حريف عابر'))}</strong></button>` : '';
  const footer = kind === 'client'
    ? `<button type="button" class="button" data-action="new-client-inline">${icon('userPlus', 15)}${escapeHtml(tr('Nouveau client', 'حريف جديد'))}</button>` : quickActions();
  const body = `<input type="search" id="picker-search" class="picker-search" placeholder="${escapeHtml(tr('Téléphone, nom ou référence', 'الهاتف أو الاسم أو المرجع'))}" autocomplete="off">
    <div class="picker-list"><div id="picker-entries">${windowedList(entries, pickerEntry(kind), PICKER_PARTS)}</div>${counter}</div>${empty}`;
  return modal(escapeHtml(kind === 'client' ? tr('Choisir un client', 'اختيار حريف') : tr('Choisir dans le catalogue', 'اختيار من الكتالوج')), body, footer);
}

function renderPickerOverlay() {
  return renderEntityPicker(state.overlay.kind);
}

// The search draws the entries again from those it finds; the counter sale stays offered.
function filterPicker(query) {
  const holder = document.getElementById('picker-entries');
  if (!holder || !state.overlay) return;
  const wanted = query.trim().toLowerCase();
  const entries = pickerEntries(state.overlay.kind)
    .filter((entry) => !wanted || entry.search.includes(wanted) || OndrixSales.phoneMatchesQuery(entry.phone, wanted));
  redrawWindowedList(holder, entries, pickerEntry(state.overlay.kind), PICKER_PARTS);
}

function selectClient(id) {
  const contact = clients.find((entry) => entry.uuid === id);
  if (!contact || !isCustomer(contact)) throw new Error('Client introuvable.');
  state.draft.client = contact.name;
  state.draft.clientId = contact.uuid;
}

function selectProduct(id, index = null) {
  const product = products.find((entry) => entry.uuid === id);
  if (!product || product.archived) throw new Error('Article indisponible.');
  let target = Number.isInteger(index) && index >= 0 ? index : state.lines.findIndex((line) => !String(line.product || '').trim());
  if (target < 0 || target >= state.lines.length) {
    state.lines.push(blankDocumentLine());
    target = state.lines.length - 1;
  }
  const vat = Number(product.vat);
  state.lines[target] = {
    ...state.lines[target],
    product: product.name, productId: product.uuid, ref: product.ref || '', unit: product.unit || '', kind: product.kind || '',
    lineKind: 'catalog', ar: product.ar || '', price: OndrixEconomics.optional(product.price, 'Montant'),
    priceBasis: product.priceBasis || product.salePriceBasis || 'HT', lineId: newSyncEntityId(), discountPercent: 0,
    vat: state.toggles.vat && Number.isFinite(vat) ? vat : 0, fodecApplicable: product.fodecApplicable !== false,
  };
}

function openPicker(kind, element) {
  captureDocumentForm();
  const line = element && element.dataset.line !== undefined ? Number(element.dataset.line) : null;
  state.overlay = { type: 'entity-picker', kind, line };
  renderOverlay();
}

function pickerLine() {
  return state.overlay && state.overlay.type === 'entity-picker' && Number.isInteger(state.overlay.line) ? state.overlay.line : null;
}

function addFreeLine() {
  captureDocumentForm();
  const free = { ...blankDocumentLine(), lineKind: 'free' };
  const empty = state.lines.findIndex((line) => !String(line.product || '').trim());
  if (empty >= 0) state.lines[empty] = free;
  else state.lines.push(free);
  state.overlay = null;
  renderShell();
}

function openInlineForm(kind, element) {
  const line = pickerLine() ?? (element && element.dataset.line !== undefined ? Number(element.dataset.line) : null);
  captureDocumentForm();
  const forms = { client: 'openQuickClientForm', product: 'openQuickProductForm', service: 'openQuickServiceForm' };
  const open = pageFunction(forms[kind]);
  if (open) {
    open({ forDocument: true, line });
    return;
  }
  showToast(tr('Ce formulaire n’est pas disponible dans cette version.', 'هذا النموذج غير متوفر في هذه النسخة.'), true);
}

const editorActions = {
  'choose-client': (element) => openPicker('client', element),
  'choose-product': (element) => openPicker('product', element),
  'pick-client': (element) => {
    selectClient(element.dataset.id);
    state.overlay = null;
    renderShell();
  },
  'pick-product': (element) => {
    selectProduct(element.dataset.id, pickerLine());
    state.overlay = null;
    renderShell();
  },
  'pick-counter': () => {
    state.draft.client = OndrixDocuments.COUNTER_CUSTOMER;
    state.draft.clientId = '';
    state.overlay = null;
    renderShell();
  },
  'free-line': addFreeLine,
  'new-client-inline': (element) => openInlineForm('client', element),
  'new-product-inline': (element) => openInlineForm('product', element),
  'new-service-inline': (element) => openInlineForm('service', element),
};

// Offered by commerceAction after the delegated handlers.
async function editorAction(action, element) {
  if (!Object.prototype.hasOwnProperty.call(editorActions, action)) return false;
  await editorActions[action](element);
  return true;
}

function addLine() {
  captureDocumentForm();
  state.lines.push(blankDocumentLine());
  renderShell();
}

function removeLine(index) {
  captureDocumentForm();
  if (state.lines.length <= 1) {
    showToast(tr('Un document doit conserver au moins une ligne.', 'يجب أن تحتفظ الوثيقة بسطر واحد على الأقل.'), true);
    return;
  }
  state.lines.splice(index, 1);
  renderShell();
}

/* ---- Reading the form and live totals ---- */

function draftFieldValue(key, raw) {
  if (key === 'paymentAmount') return Math.max(0, Number(raw) || 0);
  if (key === 'pricesOnBl') return raw === 'true';
  return raw;
}

// Throws the refusal of a figure that is no number, so nothing is kept in its place.
function lineFieldValue(key, element) {
  if (key === 'price') return optionalPrice(fieldValue(element));
  if (key === 'fodecApplicable') return element.checked;
  if (['qty', 'vat', 'discountPercent'].includes(key)) return Number(fieldValue(element)) || 0;
  return element.value;
}

function captureDocumentForm() {
  if (state.route !== 'editor') return;
  for (const element of $$('[data-draft-field]')) state.draft[element.dataset.draftField] = draftFieldValue(element.dataset.draftField, fieldValue(element));
  for (const element of $$('[data-line-field]')) {
    const line = state.lines[Number(element.dataset.line)];
    if (line) line[element.dataset.lineField] = lineFieldValue(element.dataset.lineField, element);
  }
}

function updateTotalsDom() {
  const totals = safeTotals();
  const rows = $('[data-tax-rows]');
  if (rows) rows.innerHTML = callOptional('fiscalTaxRows', totals) || '';
  for (const element of $$('[data-total]')) {
    const key = element.dataset.total;
    if (key in totals) element.textContent = totalText(totals[key]);
  }
  for (const element of $$('[data-line-net]')) {
    const line = state.lines[Number(element.dataset.lineNet)];
    if (line) element.textContent = lineNet(line);
  }
  if ($('.content .settlement-panel')) callOptional('refreshSettlementFigures', editorSettlementRecord());
  const after = $('[data-total="after"]');
  const linked = state.docType === 'receipt' ? documentById(state.draft.linkedDocumentId) : null;
  if (after && linked) after.textContent = docMoney(Math.max(0, receiptBalanceOf(linked) - totals.total), linked);
}

/* ---- Validation: the checks ---- */

// The kinds the team's numbering service numbers, as its status lists them.
function grantKinds() {
  const grant = state.connect && state.connect.grant;
  return grant && Array.isArray(grant.documentTypes) ? grant.documentTypes : [];
}

function workingCopy() {
  let taxSettings = null;
  try {
    taxSettings = currentTaxSettings();
  } catch {
    taxSettings = null;
  }
  return { type: state.docType, draft: state.draft, lines: state.lines, sourceDocumentId: state.sourceDocumentId || '', taxSettings };
}

function commercialQuantityError() {
  return OndrixSales.commercialQuantityError(workingCopy(), docs);
}

function economicDocumentError(asDraft) {
  return OndrixSales.economicDocumentError(workingCopy(), {
    docs, asDraft, connectMode: connectMode(), connectKinds: grantKinds(),
    netLine: (line, settings) => OndrixEconomics.netLine(line, settings),
    fodecRate: (invoice) => {
      const tax = invoice.taxSettings || {};
      if (Number.isFinite(Number(tax.fodecRate)) && tax.fodecRate !== null && tax.fodecRate !== '') return Number(tax.fodecRate);
      return OndrixTaxes.rebuiltFodecRate(invoice, tax, (line, settings) => OndrixEconomics.netLine(line, settings));
    },
  });
}

// The page refuses the number before the host's save guard would.
function recipientPhoneError(phone) {
  const rules = contactRules();
  return !rules || rules.phone(phone) ? '' : rules.message('phone', state.lang);
}

function documentValidationError(asDraft = false) {
  const work = workingCopy();
  return OndrixSales.documentValidationError(work, {
    docs, asDraft, lang: state.lang, companyCurrency: companyCurrencyCode(),
    checkTotals: () => {
      documentCurrencyConfig();
      const totals = documentTotals();
      if (state.docType !== 'receipt' && (totals.total === null || totals.total === undefined) && !asDraft) {
        const unpriced = state.lines.some((line) => line.price === null || line.price === undefined || line.price === '');
        if (!unpriced) throw new Error('Totaux incalculables.');
      }
    },
    phoneError: recipientPhoneError,
    quantityError: commercialQuantityError,
    economicError: () => economicDocumentError(asDraft),
    canPay: hasPermission('payments'),
    openConflicts: openConflicts().length > 0,
    decimals: documentCurrencyConfig().decimals,
    payments,
    balanceOf: (doc) => receiptBalanceOf(doc),
    // The balance is told in the currency of the document it belongs to.
    money: (value, linked) => docMoney(value, linked),
  });
}

/* ---- Validation: the dialog ---- */

function validationNumberText() {
  const mode = connectMode();
  if (mode === 'connect' || mode === 'connect-unavailable') return tr('attribué par Connect', 'يسند عبر Connect');
  return nextAvailableDocumentIdentity(state.docType, state.draft.date).id;
}

function renderValidationConfirmModal() {
  const name = typeName(state.docType);
  const title = state.lang === 'ar' ? `تثبيت ${name}` : `Valider ${name.toLowerCase()}`;
  const note = state.docType === 'invoice' || state.docType === 'delivery'
    ? tr('La validation confirme la vente ou la sortie effective. Les articles suivis seront déduits une seule fois pour les documents liés.', 'يؤكّد التثبيت البيع أو الخروج الفعلي. تُخصم المنتجات المتابعة مرة واحدة فقط للوثائق المرتبطة.')
    : tr('Ce document ne diminue pas le stock.', 'هذه الوثيقة لا تُنقص المخزون.');
  const body = `<p class="validation-number"><strong dir="auto">${escapeHtml(validationNumberText())}</strong></p>
    <p>${escapeHtml(tr('Le document validé est archivé et ne pourra plus être modifié. Relisez le client, la date, les lignes et les montants.', 'تُؤرشف الوثيقة المثبتة ولا يمكن تعديلها بعد ذلك. راجع الحريف والتاريخ والأسطر والمبالغ.'))}</p>
    <p class="settings-note">${escapeHtml(note)}</p>`;
  const footer = `<button type="button" class="button ghost" data-action="close-overlay">${escapeHtml(tr('Retour', 'رجوع'))}</button>
    <button type="button" class="button primary" data-action="confirm-validate-document">${escapeHtml(tr('Confirmer la validation', 'تأكيد التثبيت'))}</button>`;
  return modal(escapeHtml(title), body, footer);
}

function askValidation() {
  try {
    captureDocumentForm();
  } catch (error) {
    showToast(errorMessage(error), true);
    return;
  }
  const message = documentValidationError(false);
  if (message) {
    showToast(message, true);
    return;
  }
  state.overlay = { type: 'confirm-validation' };
  renderOverlay();
}

/* ---- Validation: the pipeline ---- */

function validatedStatus(type) {
  if (type === 'invoice') return 'pending';
  if (type === 'receipt') return 'paid';
  return 'validated';
}

function buildRecord(asDraft) {
  if (state.docType === 'receipt') {
    const linked = documentById(state.draft.linkedDocumentId);
    if (linked && linked.type === 'invoice') {
      state.draft.client = linked.client;
      state.draft.currency = linked.currency || companyCurrencyCode();
    }
  }
  const draftRecord = state.editingDocumentId ? docs.find((doc) => doc.id === state.editingDocumentId && doc.status === 'draft') : null;
  const now = new Date().toISOString();
  const record = currentDocumentRecord({
    id: draftRecord ? draftRecord.id : nextDraftId(),
    status: asDraft ? 'draft' : validatedStatus(state.docType),
    createdAt: draftRecord ? draftRecord.createdAt : now,
    updatedAt: now,
    draftId: draftRecord ? draftRecord.id : null,
  });
  if (!asDraft && record.type === 'invoice') {
    const readiness = invoiceFiscalReadiness({ ...record, id: 'FAC-0', status: 'pending' });
    record.electronicInvoice = { ...record.electronicInvoice, readinessAtValidation: readiness.ready };
  }
  if (!asDraft && record.type === 'receipt') record.paid = record.total;
  return record;
}

// Proves the stock can be issued before any number is taken; the movements are thrown away.
function proveStock(record) {
  OndrixStock.issue(record, products, stockMovements, docs);
  OndrixStock.creditReturn(record, products, stockMovements);
}

function mayCaptureCosts() {
  return !desktopBuild || (state.costAccess && state.costAccess.allowed === true);
}

function linkInvoiceToSource(record) {
  const source = documentById(record.sourceDocumentId);
  if (!source) return;
  noteRecordChange('docs', source);
  if (source.type === 'delivery') {
    source.invoicedBy = record.id;
    source.status = 'invoiced';
  }
  const converted = Array.isArray(source.convertedTo) ? source.convertedTo : [];
  if (!converted.includes(record.id)) source.convertedTo = [...converted, record.id];
  markSyncUpdated(source);
}

function installPayments(record) {
  const known = new Set(payments.map((payment) => payment.id));
  if (record.type === 'receipt' && typeof OndrixSettlements !== 'undefined') {
    const implied = OndrixSettlements.receiptPayment(record);
    if (implied && !known.has(implied.id)) payments.push(withSyncMetadata(implied));
  }
  for (const advance of record.advances || []) {
    if (!advance || known.has(advance.id)) continue;
    payments.push(withSyncMetadata({
      ...advance, uuid: advance.id, documentId: record.id, documentUuid: record.uuid, saleId: record.saleId,
      clientId: record.clientId, client: record.client, currency: record.currency, origin: 'advance',
    }));
  }
}

function refreshDeliveryProgress() {
  const byId = new Map(docs.map((doc) => [doc.id, doc]));
  for (const change of OndrixSales.deliveryProgress(docs)) {
    setRecordMembers('docs', byId.get(change.id), { invoicedBy: change.invoicedBy, status: change.status });
  }
}

function installValidatedRecord(record, asDraft = false) {
  const installed = docs.find((doc) => doc.uuid === record.uuid && doc.status !== 'draft');
  if (installed) {
    if (installed.id !== record.id) throw new Error('Numéro déjà attribué à ce document.');
    return installed;
  }
  if (!asDraft) {
    for (const movement of [OndrixStock.issue(record, products, stockMovements, docs), OndrixStock.creditReturn(record, products, stockMovements)]) {
      appendStockMovement(movement);
    }
    if (mayCaptureCosts()) record.economics = OndrixEconomics.capture(record, products, stockMovements, docs);
  }
  const replaced = (doc) => doc.uuid === record.uuid || Boolean(record.draftId && doc.id === record.draftId);
  replaceDocuments([record, ...docs.filter((doc) => !replaced(doc))], { added: [record], removed: docs.filter(replaced) });
  if (!asDraft && record.type === 'invoice' && record.sourceDocumentId) linkInvoiceToSource(record);
  if (!asDraft) installPayments(record);
  if (pageFunction('refreshDerivedState')) callOptional('refreshDerivedState');
  else refreshDeliveryProgress();
  return record;
}

// A validated document names the issuer's images by key, so its history does
// not carry a copy of each; a failed validation installs the copy taken before,
// map included.
async function keyIssuerImages(record) {
  const keyed = await OndrixSnapshot.keyedIssuer(record.companySnapshot, issuerImages);
  record.companySnapshot = keyed.issuer;
  issuerImages = keyed.images;
}

// The recovery saves through the validation's own store turn.
async function numberThroughConnect(record, turn) {
  if (state.pendingValidations.length) throw new Error(CONNECT_PENDING);
  const hash = pageFunction('documentContentHash');
  const pending = { record, request: { uuid: record.uuid, type: record.type, contentHash: hash ? await hash(record) : '' } };
  state.pendingValidations = [...state.pendingValidations, pending];
  await writeSnapshot({ strict: true });
  const recover = pageFunction('recoverConnectValidation');
  const queued = new Error(CONNECT_ABSENT);
  queued.queued = true;
  if (!recover) throw queued;
  try {
    await recover(pending, turn);
  } catch (error) {
    // The bridge rejects with the host's bare text, which can carry no mark.
    const failure = error instanceof Error ? error : new Error(errorMessage(error));
    failure.queued = true;
    throw failure;
  }
}

async function validationTurn(asDraft, attempt, turn) {
  attempt.undo = undoPoint();
  const record = buildRecord(asDraft);
  if (!asDraft) {
    proveStock(record);
    await keyIssuerImages(record);
  }
  if (!asDraft && connectMode() === 'connect') {
    await numberThroughConnect(record, turn);
    return;
  }
  if (!asDraft) {
    const identity = nextAvailableDocumentIdentity(record.type, record.dateIso);
    record.id = identity.id;
    record.numbering_mode = 'offline';
    state.numbering[record.type] = identity.number + 1;
  }
  installValidatedRecord(record, asDraft);
  await writeSnapshot({ strict: true }, attempt);
}

function showSavedList(asDraft) {
  state.documentStatus = asDraft ? 'draft' : 'validated';
  state.editingDocumentId = null;
  state.sourceDocumentId = null;
  callOptional('forgetEditor');
  state.docFilter = asDraft ? 'draft' : 'all';
  state.documentSearch = '';
  state.documentClient = '';
  state.documentFrom = '';
  state.documentTo = '';
  state.documentTypeFilter = 'all';
  state.route = 'documents';
  state.overlay = null;
  state.drawer = null;
}

async function validateDocument(asDraft = false) {
  if (state.entityBusy || state.validationBusy) return;
  if (!requirePermission(state.docType === 'receipt' ? 'payments' : 'documents')) return;
  try {
    captureDocumentForm();
  } catch (error) {
    showToast(errorMessage(error), true);
    return;
  }
  const message = documentValidationError(asDraft);
  if (message) {
    showToast(message, true);
    return;
  }
  state.validationBusy = true;
  const attempt = { sent: false, undo: null };
  try {
    await inStoreTurn((turn) => validationTurn(asDraft, attempt, turn));
    showSavedList(asDraft);
    showToast(asDraft ? tr('Brouillon enregistré localement.', 'حُفظت المسودة محلياً.') : tr('Document validé et enregistré.', 'ثُبّتت الوثيقة وحُفظت.'));
  } catch (error) {
    if (error && error.queued) {
      showToast(CONNECT_QUEUED + errorMessage(error), true);
    } else {
      if (attempt.undo) attempt.undo();
      if (attempt.sent) await reloadIfStoreMoved(error);
      showToast(errorMessage(error), true);
    }
  } finally {
    state.validationBusy = false;
    renderChanges();
  }
}

/* ---- The document list ---- */

function contactOfDocument(doc) {
  return (doc.clientId && clients.find((contact) => contact.uuid === doc.clientId)) || clients.find((contact) => contact.name === doc.client) || null;
}

function listPhoneMatches(phone, query) {
  const shared = pageFunction('phoneMatches');
  if (shared && !/\p{L}/u.test(query)) return Boolean(shared(phone, query));
  return OndrixSales.phoneMatchesQuery(phone, query);
}

const listContext = { contactOf: contactOfDocument, phoneMatches: listPhoneMatches, kindName: (type) => typeName(type) };

// The contact of each document of a whole list, found as contactOfDocument finds it (by id, else
// by name, the first contact of each), through one index rather than a search of every contact
// for every row.
function listContactFinder() {
  const byId = new Map();
  const byName = new Map();
  for (const contact of clients) {
    if (contact.uuid && !byId.has(contact.uuid)) byId.set(contact.uuid, contact);
    if (!byName.has(contact.name)) byName.set(contact.name, contact);
  }
  return (doc) => (doc.clientId && byId.get(doc.clientId)) || byName.get(doc.client) || null;
}

function wholeListContext() {
  return { ...listContext, contactOf: listContactFinder() };
}

function documentMatches(doc, query) {
  return OndrixSales.documentMatches(doc, query, listContext);
}

function dateMatches(record, from, to) {
  return OndrixSales.dateMatches(record, from, to);
}

function filteredDocuments() {
  return OndrixSales.filteredDocuments(docs, {
    status: state.docFilter, kind: state.documentTypeFilter, query: state.documentSearch || '',
    client: state.documentClient || '', from: state.documentFrom || '', to: state.documentTo || '',
  }, wholeListContext());
}

function selectionSet(key = 'selectedDocuments') {
  if (!(state[key] instanceof Set)) state[key] = new Set();
  return state[key];
}

function dateFilterFields(prefix, from, to) {
  return `<div class="field"><label for="${prefix}-from">${escapeHtml(tr('Du', 'من'))}</label><input id="${prefix}-from" type="date" value="${escapeHtml(from || '')}"></div>
    <div class="field"><label for="${prefix}-to">${escapeHtml(tr('Au', 'إلى'))}</label><input id="${prefix}-to" type="date" value="${escapeHtml(to || '')}"></div>`;
}

function documentDate(doc) {
  return doc.date || dateLabelFromIso(doc.dateIso);
}

function renderDocumentSelection(list) {
  const selected = selectionSet();
  const all = list.length > 0 && list.every((doc) => selected.has(doc.id));
  const bar = `<div class="selection-bar"><label><input type="checkbox" id="documents-select-all"${all ? ' checked' : ''}> ${escapeHtml(tr('Tous les résultats', 'كل النتائج'))}</label>
    <span class="selection-count">${escapeHtml(tr(`${selected.size} sélectionné(s)`, `المحدد: ${selected.size}`))}</span>
    <button type="button" class="button ghost" data-action="batch-print">${icon('printer', 15)}${escapeHtml(tr('Imprimer la sélection', 'طباعة المحدد'))}</button>
    <button type="button" class="button ghost" data-action="batch-download">${icon('download', 15)}${escapeHtml(tr('Télécharger les PDF', 'تنزيل ملفات PDF'))}</button></div>`;
  if (!list.length) return `${bar}<p class="empty">${escapeHtml(tr('Aucun résultat.', 'لا توجد نتائج.'))}</p>`;
  const contactOf = listContactFinder();
  const row = (doc) => {
    const status = statusInfo(doc.status, doc.type);
    const phone = (doc.clientSnapshot && doc.clientSnapshot.phone) || (contactOf(doc) || {}).phone || '';
    return `<tr data-document-row="${escapeHtml(doc.id)}">
      <td><input type="checkbox" data-select-document="${escapeHtml(doc.id)}"${selected.has(doc.id) ? ' checked' : ''} aria-label="${escapeHtml(tr('Sélectionner', 'تحديد'))}"></td>
      <td>${escapeHtml(typeName(doc.type))}</td>
      <td><button type="button" class="link-button" data-action="view-document" data-doc="${escapeHtml(doc.id)}" dir="ltr">${escapeHtml(doc.id)}</button></td>
      <td>${escapeHtml(documentDate(doc))}</td>
      <td dir="auto">${escapeHtml(doc.client)}${phone ? `<small dir="ltr">${escapeHtml(phone)}</small>` : ''}</td>
      <td><span class="status ${escapeHtml(status.cls)}">${escapeHtml(status.label)}</span></td>
      <td class="amount" dir="ltr">${escapeHtml(docMoney(doc.total, doc))}</td></tr>`;
  };
  return `${bar}<div class="table-wrap">${windowedList(list, row, { open: '<table class="documents-table"><tbody>', close: '</tbody></table>' })}</div>`;
}

function renderDocuments() {
  const filters = [['all', tr('Tous', 'الكل')], ['draft', tr('Brouillons', 'المسودات')], ['validated', tr('Validés', 'المثبتة')], ['late', tr('En retard', 'متأخرة')]]
    .map(([key, text]) => `<button type="button" class="chip${state.docFilter === key ? ' active' : ''}" data-action="doc-filter" data-filter="${key}">${escapeHtml(text)}</button>`).join('');
  const kinds = [['all', tr('Tous les types', 'كل الأنواع')], ...docTypes.map((kind) => [kind.key, typeName(kind.key)])]
    .map(([value, text]) => `<option value="${value}"${state.documentTypeFilter === value ? ' selected' : ''}>${escapeHtml(text)}</option>`).join('');
  const customers = [['', tr('Tous les clients', 'كل الحرفاء')], ...clients.filter(isCustomer).map((contact) => [contact.uuid, [contact.phone, contact.name].filter(Boolean).join(' · ')])]
    .map(([value, text]) => `<option value="${escapeHtml(value)}"${(state.documentClient || '') === value ? ' selected' : ''}>${escapeHtml(text)}</option>`).join('');
  const action = `<button type="button" class="button primary" data-action="new-document">${icon('plus', 16)}${escapeHtml(tr('Nouveau document', 'وثيقة جديدة'))}</button>`;
  const subtitle = tr('Créez chaque document directement, ou transformez-le plus tard si vous le souhaitez.', 'أنشئ كل وثيقة مباشرة، أو حوّلها لاحقاً إن شئت.');
  return `${pageHead(escapeHtml(tr('Tous les documents', 'كل الوثائق')), escapeHtml(subtitle), action)}
  <section class="card documents-filters"><div class="chips">${filters}</div>
    <div class="filter-row"><select id="document-type-filter" aria-label="${escapeHtml(tr('Type', 'النوع'))}">${kinds}</select>
    <input id="document-search" type="search" placeholder="${escapeHtml(tr('Téléphone, numéro, client ou référence', 'الهاتف أو الرقم أو الحريف أو المرجع'))}" value="${escapeHtml(state.documentSearch || '')}" autocomplete="off">
    ${dateFilterFields('documents', state.documentFrom, state.documentTo)}
    <select id="document-client" aria-label="${escapeHtml(tr('Client', 'الحريف'))}">${customers}</select></div></section>
  <section class="card documents-list">${renderDocumentSelection(filteredDocuments())}</section>`;
}

/* ---- The document drawer ---- */

function documentDrawerFigure(label, value) {
  return `<div class="drawer-figure"><span>${escapeHtml(label)}</span><strong dir="auto">${escapeHtml(value)}</strong></div>`;
}

function drawerSituation(doc, projection) {
  const situation = callOptional('settlementSituation', doc, projection);
  if (situation) return { paid: situation.paid, balance: situation.balance };
  const paid = Number(doc.paid) || 0;
  return { paid, balance: Math.max(0, OndrixSales.round((Number(doc.total) || 0) - paid)) };
}

function drawerReadiness(doc) {
  const readiness = invoiceFiscalReadiness(doc);
  if (readiness.ready) {
    return `<div class="readiness ready"><strong>${escapeHtml(tr('Données TEIF prêtes', 'معطيات TEIF جاهزة'))}</strong><small>${escapeHtml(tr('Signature et envoi TTN non activés.', 'الإمضاء والإرسال إلى TTN غير مفعّلين.'))}</small><span class="badge">${escapeHtml(tr('Prête', 'جاهزة'))}</span></div>`;
  }
  const n = readiness.missing.length;
  const detail = tr(`${n} ${n > 1 ? 'points' : 'point'} à corriger.`, `نقاط للإصلاح: ${n}.`);
  return `<div class="readiness missing"><strong>${escapeHtml(tr('Préparation TEIF incomplète', 'تحضير TEIF غير مكتمل'))}</strong><small>${escapeHtml(detail)}</small><span class="badge">${escapeHtml(tr('À compléter', 'للإكمال'))}</span></div>`;
}

function drawerButton(action, iconName, text, doc, extra = '') {
  return `<button type="button" class="button" data-action="${action}" data-doc="${escapeHtml(doc)}" ${extra}>${icon(iconName, 15)}${escapeHtml(text)}</button>`;
}

function createdLabel(doc) {
  if (!doc.createdAt) return tr('Donnée de test', 'معطى تجريبي');
  const date = new Date(doc.createdAt);
  if (Number.isNaN(date.getTime())) return tr('Donnée de test', 'معطى تجريبي');
  return momentLabel(date);
}

function renderDocumentDrawer(id) {
  const doc = documentById(id);
  if (!doc) return '';
  const status = statusInfo(doc.status, doc.type);
  // One kept projection for every figure the drawer shows.
  const projection = callOptional('settlementProjection');
  const { paid, balance } = drawerSituation(doc, projection);
  let figures = documentDrawerFigure(tr('Client', 'الحريف'), doc.client) + documentDrawerFigure(tr('Total TTC', 'المجموع مع الأداء'), docMoney(doc.total, doc))
    + documentDrawerFigure(tr('Déjà payé', 'المدفوع'), docMoney(paid, doc)) + documentDrawerFigure(tr('Reste à recevoir', 'الباقي للاستخلاص'), docMoney(balance, doc));
  if (doc.type === 'receipt') {
    figures += documentDrawerFigure(tr('Mode de paiement', 'طريقة الدفع'), doc.paymentMethod ? paymentMethodLabel(doc.paymentMethod) : '') + documentDrawerFigure(tr('Référence', 'المرجع'), doc.paymentReference || '')
      + documentDrawerFigure(tr('Facture liée', 'الفاتورة المرتبطة'), doc.linkedDocumentId || tr('Indépendant', 'مستقل'));
  }
  if (doc.type === 'invoice') {
    figures += documentDrawerFigure(tr('Date d’émission', 'تاريخ الإصدار'), documentDate(doc))
      + documentDrawerFigure(tr('Échéance', 'الاستحقاق'), doc.dueDate ? dateLabelFromIso(doc.dueDate) : tr('Non renseignée', 'غير محدد'));
  }
  const panel = doc.status !== 'draft' ? callOptional('renderSettlementPanel', doc, false, projection) || '' : '';
  const readiness = doc.type === 'invoice' ? drawerReadiness(doc) : '';
  let actions = '';
  if (doc.status === 'draft') actions += drawerButton('edit-draft', 'file', tr('Modifier le brouillon', 'تعديل المسودة'), doc.id);
  if (doc.type === 'invoice' && doc.status !== 'draft' && (Number(doc.paid) || 0) < (Number(doc.total) || 0)) actions += drawerButton('record-payment', 'money', tr('Enregistrer un règlement', 'تسجيل خلاص'), doc.id);
  if (doc.type === 'delivery' && doc.invoicedBy) actions += drawerButton('open-related-document', 'link', tr('Voir la facture liée', 'عرض الفاتورة المرتبطة'), doc.invoicedBy);
  if (doc.type === 'receipt' && doc.linkedDocumentId) actions += drawerButton('open-related-document', 'link', tr('Voir la facture réglée', 'عرض الفاتورة المخلصة'), doc.linkedDocumentId);
  actions += drawerButton('drawer-preview', 'eye', tr('Aperçu', 'معاينة'), doc.id) + drawerButton('download-pdf', 'download', 'PDF', doc.id)
    + drawerButton('convert-document', 'transform', tr('Créer à partir', 'إنشاء انطلاقاً من'), doc.id) + drawerButton('duplicate-document', 'copy', tr('Dupliquer', 'نسخ'), doc.id)
    + drawerButton('share-document', 'send', tr('Envoyer', 'إرسال'), doc.id) + drawerButton('print-document', 'printer', tr('Imprimer', 'طباعة'), doc.id);
  const source = doc.sourceDocumentId ? `<p>${escapeHtml(tr('Créé à partir de', 'انطلاقاً من'))} <strong dir="ltr">${escapeHtml(doc.sourceDocumentId)}</strong></p>` : '';
  return `<header class="drawer-head"><span class="eyebrow">${escapeHtml(typeName(doc.type))}</span><h2 dir="ltr">${escapeHtml(doc.id)}</h2>
      <span class="status ${escapeHtml(status.cls)}">${escapeHtml(status.label)}</span>
      <button type="button" class="icon-button" data-action="close-drawer" aria-label="${escapeHtml(tr('Fermer', 'إغلاق'))}">${icon('x', 17)}</button></header>
    <div class="drawer-figures">${figures}</div>${panel}${readiness}
    <h3>${escapeHtml(tr('Actions disponibles', 'الإجراءات المتاحة'))}</h3><div class="drawer-actions">${actions}</div>
    <h3>${escapeHtml(tr('Historique', 'السجل'))}</h3><p>${escapeHtml(status.label)} · ${escapeHtml(documentDate(doc))}</p>
    <p>${escapeHtml(tr('Enregistré sur cet appareil', 'محفوظ على هذا الجهاز'))} · ${escapeHtml(createdLabel(doc))}</p>
    <p class="settings-note">${escapeHtml(tr('Les coordonnées et prix de ce document sont archivés. Une modification du client ou d’un article ne le changera pas.', 'معطيات هذه الوثيقة وأسعارها مؤرشفة. تعديل الحريف أو منتج لن يغيّرها.'))}</p>${source}`;
}

function duplicateDocument(id) {
  const source = documentById(id);
  if (!source) return;
  beginDocument(source.type, source.id, true);
  if (state.route === 'editor') showToast(tr('Les lignes ont été copiées dans un nouveau brouillon.', 'نُسخت الأسطر في مسودة جديدة.'));
}

/* ---- Field handling ---- */

const stateFields = {
  'report-from': 'reportFrom', 'report-to': 'reportTo', 'ranking-sort': 'rankingSort',
  'documents-from': 'documentFrom', 'documents-to': 'documentTo', 'document-client': 'documentClient',
  'history-from': 'historyFrom', 'history-to': 'historyTo', 'history-type': 'historyType', 'history-query': 'historyQuery',
};

function storeDraftField(key, value, committed) {
  const previousDate = state.draft.date;
  state.draft[key] = draftFieldValue(key, value);
  state.previewDocument = null;
  if (!committed) return false;
  if (key === 'date' && state.docType === 'invoice' && (!state.draft.dueDate || state.draft.dueDate < state.draft.date)) {
    state.draft.dueDate = datePlusDaysIso(state.draft.date, 30);
    return true;
  }
  if (key === 'linkedDocumentId' && state.docType === 'receipt') {
    const linked = documentById(state.draft.linkedDocumentId);
    if (linked) {
      Object.assign(state.draft, {
        client: linked.client, clientId: linked.clientId || '', currency: linked.currency || companyCurrencyCode(),
        paymentAmount: receiptBalanceOf(linked), saleId: linked.saleId || state.draft.saleId, paymentId: '',
        reference: `Règlement de ${linked.id}`,
      });
      state.sourceDocumentId = linked.id;
    } else {
      state.sourceDocumentId = null;
    }
    return true;
  }
  // The amount's figures are rewritten in place: a redraw on leaving the field
  // would swallow the click on « Valider » that made it leave.
  if (key === 'paymentAmount' && state.docType === 'receipt') updateTotalsDom();
  return key === 'currency' || key === 'pricesOnBl' || (key === 'date' && previousDate !== state.draft.date && state.docType === 'invoice');
}

function storeLineField(target, committed) {
  const line = state.lines[Number(target.dataset.line)];
  if (!line) return false;
  const key = target.dataset.lineField;
  // While a figure is being typed it may not read yet; the line keeps its
  // last figure until it does, and validation refuses what never reads.
  try {
    line[key] = lineFieldValue(key, target);
  } catch {
    return false;
  }
  state.previewDocument = null;
  updateTotalsDom();
  return committed && (key === 'vat' || key === 'fodecApplicable' || key === 'priceBasis');
}

function changeDocumentType(type) {
  captureDocumentForm();
  if (!OndrixDocuments.kind(type)) return;
  state.docType = type;
  state.draft.dueDate = type === 'invoice' ? state.draft.dueDate || datePlusDaysIso(state.draft.date, 30) : '';
  state.previewDocument = null;
  renderShell();
}

function keepFocus(id, position) {
  const field = document.getElementById(id);
  if (!field) return;
  field.focus();
  try {
    field.setSelectionRange(position, position);
  } catch {
    // Date and number inputs have no caret.
  }
}

function operationsChange(event) {
  const target = event.target;
  if (Object.prototype.hasOwnProperty.call(stateFields, target.id)) {
    state[stateFields[target.id]] = target.value;
    renderShell();
    return true;
  }
  if (target.id === 'documents-select-all') {
    const selected = selectionSet();
    for (const doc of filteredDocuments()) {
      if (target.checked) selected.add(doc.id);
      else selected.delete(doc.id);
    }
    renderChanges();
    return true;
  }
  if (target.matches('[data-select-document]')) {
    const selected = selectionSet();
    if (target.checked) selected.add(target.dataset.selectDocument);
    else selected.delete(target.dataset.selectDocument);
    renderChanges();
    return true;
  }
  if (target.matches('[data-editor-type]')) {
    changeDocumentType(target.value);
    return true;
  }
  if (target.matches('[data-credit-origin]')) {
    captureDocumentForm();
    beginDocument('credit', target.value);
    return true;
  }
  if (target.matches('[data-draft-field]')) {
    if (target.matches('[data-decimal]') && !markDecimalField(target)) return true;
    if (storeDraftField(target.dataset.draftField, fieldValue(target), true)) renderShell();
    return true;
  }
  if (target.matches('[data-line-field]')) {
    if (storeLineField(target, true)) renderShell();
    return true;
  }
  return false;
}

// Keystrokes: the editor's working copy and the searches follow the field
// without redrawing what is being typed in.
document.addEventListener('input', (event) => {
  const target = event.target;
  if (!(target instanceof Element)) return;
  if (target.id === 'picker-search') {
    filterPicker(target.value);
    return;
  }
  if (target.id === 'document-search') {
    state.documentSearch = target.value;
    const caret = target.selectionStart;
    renderShell();
    keepFocus('document-search', caret);
    return;
  }
  if (target.matches('[data-draft-field]')) {
    if (target.matches('[data-decimal]') && !markDecimalField(target)) return;
    storeDraftField(target.dataset.draftField, fieldValue(target), false);
    if (target.dataset.draftField === 'paymentAmount') updateTotalsDom();
    return;
  }
  if (target.matches('[data-line-field]')) storeLineField(target, false);
});
