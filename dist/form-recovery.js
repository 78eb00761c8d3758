/* Memory of unfinished work: the entity dialogs (contacts, products, stock
   movements, withholdings, advances) and the document open in the editor.
   It lives beside the company snapshot, never in it: in memory and in the
   web view's local storage, so a redraw, a change of screen or a restart
   gives the user back what was typed. Storage that refuses (full, blocked,
   damaged) only shortens the memory to the page's lifetime. */
'use strict';

/* ---- Rules: keys and stored entries ---- */

const OndrixFormMemory = (() => {
  const FORM_PREFIX = 'ondrix-form:';
  const EDITOR_KEY = 'ondrix-editor-recovery';
  const ENTITY_FORMS = new Set(['add-client', 'add-product', 'stock-movement', 'add-withholding', 'add-advance']);
  const EDITOR_FIELDS = ['docType', 'draft', 'lines', 'editingDocumentId', 'sourceDocumentId', 'documentStatus', 'documentNumber'];

  function present(value) {
    return value !== undefined && value !== null && value !== '';
  }

  function firstPresent(...values) {
    const found = values.find(present);
    return found === undefined ? '' : String(found);
  }

  // The same dialog for the same record finds its values again; different
  // records, kinds or roles never share them.
  function formKey(overlay, { companyId = '', saleId = '' } = {}) {
    if (!overlay || !ENTITY_FORMS.has(overlay.type)) return '';
    const documentId = overlay.type === 'add-advance' ? firstPresent(overlay.documentId, saleId) : '';
    return [
      firstPresent(companyId),
      overlay.type,
      firstPresent(overlay.editId, overlay.editName, overlay.editRef, overlay.productId, documentId),
      firstPresent(overlay.kind),
      firstPresent(overlay.defaultRole),
      firstPresent(overlay.corrects, overlay.reverseId),
    ].join(':');
  }

  function storageKey(key) {
    return FORM_PREFIX + key;
  }

  function isRecord(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  // A remembered form as stored, or null when the text is missing or damaged.
  function parseForm(text) {
    try {
      const form = JSON.parse(text);
      return isRecord(form) && isRecord(form.fields) ? form : null;
    } catch {
      return null;
    }
  }

  function editorCopy(source) {
    const copy = {};
    for (const key of EDITOR_FIELDS) copy[key] = source[key] === undefined ? undefined : JSON.parse(JSON.stringify(source[key]));
    return copy;
  }

  // A remembered editor as stored, or null when the text is missing or damaged.
  function parseEditor(text) {
    try {
      const editor = JSON.parse(text);
      return isRecord(editor) && typeof editor.docType === 'string' && isRecord(editor.draft) && Array.isArray(editor.lines)
        ? editor : null;
    } catch {
      return null;
    }
  }

  return Object.freeze({ EDITOR_KEY, EDITOR_FIELDS, formKey, storageKey, parseForm, editorCopy, parseEditor });
})();

/* ---- Local storage that may refuse ---- */

function readRemembered(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeRemembered(key, value) {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // Full or blocked: the memory lasts for this page only.
  }
}

/* ---- Entity forms ---- */

const rememberedForms = new Map();
// The entity form now on screen: its key and the overlay it was drawn for.
let drawnEntityForm = null;

function entityFormKey(overlay = state.overlay) {
  return OndrixFormMemory.formKey(overlay, { companyId: state.account.companyId, saleId: state.draft && state.draft.saleId });
}

function rememberableField(element) {
  return !(element instanceof HTMLInputElement && (element.type === 'file' || element.type === 'password'));
}

function entityFormFields() {
  const root = document.getElementById('overlay-root');
  if (!root) return [];
  return Array.from(root.querySelectorAll('input[id], select[id], textarea[id]')).filter(rememberableField);
}

function rememberEntityForm() {
  if (!drawnEntityForm) return;
  const elements = entityFormFields();
  if (!elements.length) return;
  const fields = {};
  for (const element of elements) fields[element.id] = { value: element.value, checked: Boolean(element.checked) };
  const photo = drawnEntityForm.overlay.type === 'add-product' ? drawnEntityForm.overlay.photo || '' : '';
  const form = { fields, photo, at: Date.now() };
  rememberedForms.set(drawnEntityForm.key, form);
  writeRemembered(OndrixFormMemory.storageKey(drawnEntityForm.key), form);
}

function rememberedForm(key) {
  return rememberedForms.get(key) || OndrixFormMemory.parseForm(readRemembered(OndrixFormMemory.storageKey(key)));
}

function restoreProductPhoto(overlay, photo) {
  if (overlay.type !== 'add-product' || !photo || !safeImageUrl(photo)) return;
  overlay.photo = photo;
  const box = document.getElementById('product-photo-preview');
  if (box && typeof OndrixProductPhotos !== 'undefined') box.innerHTML = OndrixProductPhotos.preview(photo);
}

function restoreEntityForm() {
  const overlay = state.overlay;
  const key = entityFormKey(overlay);
  drawnEntityForm = key ? { key, overlay } : null;
  if (!key) return;
  const form = rememberedForm(key);
  if (!form) return;
  const root = document.getElementById('overlay-root');
  for (const [id, saved] of Object.entries(form.fields)) {
    const element = document.getElementById(id);
    if (!element || !root || !root.contains(element) || !('value' in element) || !rememberableField(element) || !saved || typeof saved !== 'object') continue;
    if (element instanceof HTMLInputElement && element.type === 'checkbox') element.checked = saved.checked === true;
    else if (typeof saved.value === 'string') element.value = saved.value;
  }
  restoreProductPhoto(overlay, form.photo);
}

function forgetEntityForm() {
  const key = drawnEntityForm ? drawnEntityForm.key : entityFormKey();
  if (key) {
    rememberedForms.delete(key);
    writeRemembered(OndrixFormMemory.storageKey(key), null);
  }
  drawnEntityForm = null;
}

/* ---- The document editor ---- */

// The open editor as last remembered (`suspendedEditor`), or null.
let suspendedEditor = null;

function rememberEditor() {
  if (state.route !== 'editor') return;
  try {
    callOptional('captureDocumentForm');
  } catch {
    // A field that does not read yet (a price being typed) keeps its last good value.
  }
  suspendedEditor = OndrixFormMemory.editorCopy(state);
  writeRemembered(OndrixFormMemory.EDITOR_KEY, suspendedEditor);
}

function forgetEditor() {
  suspendedEditor = null;
  writeRemembered(OndrixFormMemory.EDITOR_KEY, null);
}

function loadSuspendedEditor() {
  suspendedEditor = OndrixFormMemory.parseEditor(readRemembered(OndrixFormMemory.EDITOR_KEY));
}

// Puts the remembered editor back into `state`; false when none is remembered.
function restoreSuspendedEditor() {
  if (!suspendedEditor) return false;
  Object.assign(state, OndrixFormMemory.editorCopy(suspendedEditor));
  return true;
}
