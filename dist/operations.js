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
      <span class="pdf-preview-count" dir="ltr">${escapeHtml(`Page ${page + 1} / ${count}`)}</span>
      <button type="button" class="button ghost" data-action="preview-next"${page === count - 1 ? ' disabled' : ''}>${escapeHtml(tr('Suivante', 'التالية'))}</button>
      <button type="button" class="button ghost" data-action="preview-zoom">${escapeHtml(zoomed ? tr('Ajuster à la page', 'ملاءمة الصفحة') : tr('Agrandir', 'تكبير'))}</button>
    </div>`;
  const image = `<img src="${escapeHtml(safeImageUrl(pages[page]))}" alt="${escapeHtml(`Page ${page + 1} sur ${count}`)}">`;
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
