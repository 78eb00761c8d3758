/* The company snapshot in the page: serialising and installing it, writing
   it whole through the storage bridge, and the transaction around every
   change, which puts the page back exactly as it was when the write fails.
   Store work runs one turn at a time, so a save always starts from what the
   previous answer left. */
'use strict';

const STORAGE_BLOCKED_TEXT = 'La base locale doit être récupérée avant toute modification.';
const LOAD_FAILED_TEXT = 'La copie locale n’a pas pu être ouverte. Elle est conservée ; les modifications sont bloquées pour protéger vos données.';
const SAVE_FAILED_TEXT = 'Impossible d’enregistrer les données sur cet appareil.';
const SAVED_TEXT = 'Données enregistrées sur cet appareil.';
const PRODUCT_NAME = 'Ondrix Dozezov V1';
const FISCAL_EXTENSION_KEYS = ['taxProfile', 'currencySymbol', 'decimalSeparator', 'groupSeparator', 'symbolPosition',
  'documentLanguage', 'legalMentions', 'taxIdentifiers', 'taxpayerCategory'];

// The contact fields of the last snapshot loaded or saved: a save checks only what differs.
let contactBaseline;

function contactRules() {
  return typeof OndrixContacts !== 'undefined' ? OndrixContacts : null;
}

function numberingDeviceKey() {
  return state.device.id || state.device.prefix || 'web';
}

function arrayCopy(value) {
  return Array.isArray(value) ? OndrixSnapshot.outsideCopy(value) : [];
}

function textOf(...values) {
  const found = values.find((value) => value !== undefined && value !== null && value !== '');
  return found === undefined ? '' : String(found);
}

/* ---- The snapshot ---- */

function snapshotData() {
  callOptional('refreshDerivedState');
  const deviceKey = numberingDeviceKey();
  return {
    schemaVersion: OndrixSnapshot.SCHEMA_VERSION,
    storageRevision: state.storageRevision,
    account: state.account,
    numberingOffline: { ...state.numberingOffline, [deviceKey]: { prefix: state.device.prefix || '', counters: { ...state.numbering } } },
    numberingDeviceId: deviceKey,
    numberingConnect: state.numberingConnect,
    pendingValidations: state.pendingValidations,
    product: PRODUCT_NAME,
    docs,
    clients,
    products,
    withholdings,
    stockMovements,
    syncConflicts,
    payments,
    settlementAudit,
    supplierInvoices,
    company: state.company,
    toggles: state.toggles,
    numbering: state.numbering,
    labels: state.labels,
    fiscal: state.fiscal,
    lang: state.lang,
    lastBackupAt: state.lastBackupAt,
    lastSavedAt: new Date().toISOString(),
  };
}

function hideCostsOnScreen() {
  if (typeof OndrixEconomics === 'undefined') return;
  for (const key of ['previewDocument', 'shareDocument', 'drawer', 'overlay']) {
    if (state[key]) state[key] = OndrixEconomics.publicValue(state[key]);
  }
}

function currentFiscalPeriod() {
  return new Date().toISOString().slice(0, 7);
}

// A record of a collection whose records the page reads member by member.
function recordOf(record) {
  if (!record || typeof record !== 'object' || Array.isArray(record)) throw new Error(OndrixSnapshot.INVALID_SNAPSHOT);
  return record;
}

// The collections a snapshot installs, converted whole before anything of the
// page changes, so a malformed record refuses the snapshot and nothing else.
function installableCollections(snapshot) {
  return {
    supplierInvoices: arrayCopy(snapshot.supplierInvoices),
    payments: arrayCopy(snapshot.payments),
    settlementAudit: arrayCopy(snapshot.settlementAudit),
    docs: arrayCopy(snapshot.docs),
    clients: arrayCopy(snapshot.clients).map(recordOf).map((contact) => ({ ...contact, role: contact.role || 'Client' })),
    products: arrayCopy(snapshot.products).map(recordOf)
      .map((product) => ({ ...product, barcode: textOf(product.barcode, product.ref) })),
    withholdings: arrayCopy(snapshot.withholdings),
    stockMovements: arrayCopy(snapshot.stockMovements),
    syncConflicts: arrayCopy(snapshot.syncConflicts),
  };
}

// Installs a snapshot from the store, a backup or a rollback copy; answers
// whether it came from an older schema. Everything that can refuse runs
// before the first change of the page, then the whole snapshot goes in at once.
function applySnapshot(input) {
  const { snapshot, fromOlderSchema } = OndrixSnapshot.prepare(input, state.device, new Date().toISOString());
  const collections = installableCollections(snapshot);

  ({ supplierInvoices, payments, settlementAudit } = collections);
  if (snapshot.costAccess) {
    state.costAccess = snapshot.costAccess;
    if (snapshot.costAccess.allowed === false) hideCostsOnScreen();
  }
  state.storageRevision = OndrixSnapshot.revision(snapshot);
  state.account = snapshot.account;
  state.numberingOffline = snapshot.numberingOffline;
  state.numberingConnect = snapshot.numberingConnect;
  state.pendingValidations = snapshot.pendingValidations;

  ({ docs, clients, products, withholdings, stockMovements, syncConflicts } = collections);

  // A company without the fiscal extension gets the engine's defaults, never
  // the settings of the company that was open before.
  for (const key of FISCAL_EXTENSION_KEYS) delete state.company[key];
  Object.assign(state.company, snapshot.company);
  state.toggles = { ...state.toggles, ...snapshot.toggles, pin: false };
  state.fiscal = { period: currentFiscalPeriod(), nextCertificate: 1, electronicInvoiceMode: 'preparation', ...snapshot.fiscal };
  state.labels = { ...state.labels, ...snapshot.labels };
  state.numbering = { ...state.numbering, ...snapshot.numbering };
  if (snapshot.lang && OndrixI18n.has(snapshot.lang)) state.lang = snapshot.lang;
  state.lastBackupAt = snapshot.lastBackupAt || null;
  state.lastSavedAt = snapshot.savedAt || snapshot.lastSavedAt || null;

  callOptional('migrateProductReferences', products);
  callOptional('refreshDerivedState');
  const contacts = contactRules();
  if (contacts) contactBaseline = contacts.baseline(snapshotData());
  return fromOlderSchema;
}

/* ---- Store turns ---- */

let storeTurn = Promise.resolve();

// One store job at a time, in the order asked, so no save starts before the
// previous answer has been applied.
function inStoreTurn(job) {
  const run = storeTurn.then(job);
  storeTurn = run.catch(() => {});
  return run;
}

function isRevisionRefusal(error) {
  return errorMessage(error).includes('base a changé');
}

function installSaved(saved, sent) {
  const contacts = contactRules();
  if (contacts) contactBaseline = contacts.baseline(sent);
  state.lastSavedAt = saved.savedAt;
  const revision = Number(saved.storageRevision);
  if (revision) state.storageRevision = revision;
  if (saved.snapshot) applySnapshot(saved.snapshot);
  callOptional('observeStockAlerts', true);
}

// attempt.sent: the snapshot went to the store, so a failure may follow a write.
async function writeSnapshot({ quiet = true, strict = false } = {}, attempt = {}) {
  if (state.storageBlocked) throw new Error(STORAGE_BLOCKED_TEXT);
  let next;
  let saved;
  try {
    next = snapshotData();
    const contacts = contactRules();
    if (contacts) contacts.assertSnapshot(next, contactBaseline, state.lang);
    attempt.sent = true;
    saved = await OndrixStorage.save(next);
  } catch (error) {
    if (strict) throw error;
    // A quiet failure leaves the unsaved change in memory, also after a
    // revision refusal; only a write that went through before its answer
    // failed is taken from the store, which then holds this very change.
    if (attempt.sent && !isRevisionRefusal(error)) await reloadIfStoreMoved(error);
    if (!quiet) showToast(SAVE_FAILED_TEXT, true);
    return;
  }
  try {
    installSaved(saved, next);
  } catch (error) {
    // The store already holds this state: going back would leave the page
    // older than the file, so the error is only shown.
    showToast(errorMessage(error), true);
    return;
  }
  if (!quiet) showToast(SAVED_TEXT);
}

function persistData(options = {}) {
  return inStoreTurn(() => writeSnapshot(options));
}

async function installStored(saved) {
  if (saved === null) return;
  const migrated = applySnapshot(saved);
  state.storageBlocked = false;
  if (migrated) await writeSnapshot({ strict: true });
}

async function readStoredCompany() {
  try {
    await installStored(await OndrixStorage.load());
  } catch {
    state.storageBlocked = true;
    showToast(LOAD_FAILED_TEXT, true);
  }
}

function loadLocalData() {
  return inStoreTurn(readStoredCompany);
}

// A refused save on the desktop: after a revision refusal the stored snapshot
// wins; after any other refusal the file may still have been written (a
// failing last step, an interrupted task), which only its revision tells.
async function reloadIfStoreMoved(error) {
  if (!OndrixStorage.isNative) return;
  if (isRevisionRefusal(error)) {
    await readStoredCompany();
    return;
  }
  let stored;
  try {
    stored = await OndrixStorage.load();
  } catch {
    // Unknown; the host's revision check still refuses a save from a stale page.
    return;
  }
  if (!stored || OndrixSnapshot.revision(stored) === state.storageRevision) return;
  try {
    await installStored(stored);
  } catch {
    state.storageBlocked = true;
    showToast(LOAD_FAILED_TEXT, true);
  }
}

async function transactionTurn(change) {
  const before = JSON.parse(JSON.stringify(snapshotData()));
  const attempt = { sent: false };
  try {
    const result = change();
    await writeSnapshot({ strict: true }, attempt);
    return result;
  } catch (error) {
    applySnapshot(before);
    if (attempt.sent) await reloadIfStoreMoved(error);
    throw error;
  }
}

async function commerceTransaction(change) {
  if (state.entityBusy || state.validationBusy) return null;
  state.entityBusy = true;
  try {
    return await inStoreTurn(() => transactionTurn(change));
  } finally {
    state.entityBusy = false;
  }
}

// The language is chosen and set in its own store turn, so neither the
// answer of a save already in flight nor a second quick switch is lost.
function persistLanguage(choose) {
  return inStoreTurn(async () => {
    const previous = state.lang;
    state.lang = choose(previous);
    try {
      await writeSnapshot();
    } catch (error) {
      state.lang = previous;
      throw error;
    }
  });
}

/* ---- Conflicts that a snapshot brings ---- */

function isOpenConflict(conflict) {
  return conflict && conflict.status !== 'resolved';
}

function openConflicts() {
  return syncConflicts.filter(isOpenConflict);
}

function renderConflictNotice() {
  const count = openConflicts().length;
  if (!count) return '';
  const text = tr(`${count} conflit(s) conservé(s). Vérifiez les versions avant de poursuivre.`, `${count} تعارضات محفوظة. تحقق من النسخ قبل المتابعة.`);
  return `<div class="conflict-notice">${icon('info')}<span>${escapeHtml(text)}</span><button type="button" class="button ghost" data-action="review-conflicts">${escapeHtml(tr('Examiner', 'مراجعة'))}</button></div>`;
}

function conflictField(conflict, suffix = '') {
  return `conflict-${syncHash(conflict.id)}${suffix}`;
}

function conflictInput(name, label, attributes) {
  return `<label class="conflict-field"><span>${escapeHtml(label)}</span><input name="${name}" ${attributes}></label>`;
}

function conflictButton(action, conflict, text, side = '') {
  const sideAttribute = side ? ` data-side="${side}"` : '';
  return `<button type="button" class="button" data-action="${action}" data-conflict="${escapeHtml(conflict.id)}"${sideAttribute}>${escapeHtml(text)}</button>`;
}

function conflictResolutionActions(conflict) {
  const name = conflictField(conflict);
  const record = conflict.kind === 'products' || conflict.kind === 'clients';
  if (conflict.kind === 'stock-valuation') {
    if (!hasCostAccess()) return `<p class="page-sub">${escapeHtml('Résolution réservée aux utilisateurs habilités aux coûts.')}</p>`;
    return conflictInput(name, 'Quantité comptée', 'type="number" min="0" step="0.001"')
      + conflictInput(conflictField(conflict, '-cost'), 'Coût unitaire confirmé', 'type="number" min="0" step="0.000001" value=""')
      + conflictInput(conflictField(conflict, '-reason'), 'Motif', 'type="text"')
      + conflictButton('resolve-valuation', conflict, 'Confirmer le stock et sa valorisation');
  }
  if (conflict.kind === 'stock-inventory') {
    return conflictInput(name, 'Quantité comptée', 'type="number" min="0" step="0.001"')
      + conflictButton('resolve-inventory', conflict, 'Confirmer cet inventaire');
  }
  if (record && conflict.identityCollision) {
    const label = conflict.kind === 'products' ? 'Nouvelle référence' : 'Nom distinct';
    return conflictInput(name, label, 'type="text"') + conflictButton('resolve-separate', conflict, 'Conserver les deux fiches distinctes');
  }
  if (record) {
    return conflictButton('resolve-conflict', conflict, 'Conserver cette version', 'local')
      + conflictButton('resolve-conflict', conflict, 'Utiliser l’autre version', 'remote');
  }
  return `<p class="page-sub">${escapeHtml('Document validé ou mouvement protégé : aucune version ne sera écrasée. Exportez une sauvegarde des deux appareils pour vérifier ce conflit.')}</p>`;
}

function conflictTitle(conflict) {
  const local = conflict.local || {};
  return `${conflict.kind} · ${textOf(local.name, local.ref, local.id, conflict.entityId)}`;
}

function conflictVersion(title, version) {
  return `<div class="conflict-version"><strong>${escapeHtml(title)}</strong><pre>${escapeHtml(JSON.stringify(version, null, 2))}</pre></div>`;
}

function renderSyncConflicts() {
  const open = openConflicts();
  const body = open.length ? open.map((conflict) => `<article class="conflict-card">
      <h3>${escapeHtml(conflictTitle(conflict))}</h3>
      <div class="conflict-versions">${conflictVersion('Cet appareil', conflict.local)}${conflictVersion('Autre appareil', conflict.remote)}</div>
      <div class="conflict-actions">${conflictResolutionActions(conflict)}</div>
    </article>`).join('') : `<p class="empty-note">${escapeHtml('Aucun conflit ouvert.')}</p>`;
  const footer = `<button type="button" class="button ghost" data-action="close-overlay">${escapeHtml(tr('Fermer', 'إغلاق'))}</button>`;
  return modal(escapeHtml(tr('Conflits de synchronisation', 'تعارضات المزامنة')), body, footer, true);
}

function conflictById(id) {
  return syncConflicts.find((conflict) => conflict && conflict.id === id);
}

function markResolved(conflict, choice) {
  conflict.status = 'resolved';
  conflict.resolvedAt = new Date().toISOString();
  conflict.choice = choice;
}

function sameText(left, right) {
  return String(left || '').toLowerCase() === String(right || '').toLowerCase();
}

function resolveSeparate(id, value) {
  const conflict = conflictById(id);
  if (!isOpenConflict(conflict)) throw new Error('Conflit introuvable.');
  if (!value) throw new Error('Complétez le champ avant de confirmer.');
  const isProduct = conflict.kind === 'products';
  if (!conflict.identityCollision || !(isProduct || conflict.kind === 'clients')) throw new Error('Conflit incompatible.');
  const taken = isProduct ? products.some((product) => sameText(product.ref, value)) : clients.some((contact) => sameText(contact.name, value));
  if (taken) throw new Error('Cette référence ou ce nom existe déjà.');
  const remote = conflict.remote || {};
  const restored = withSyncMetadata({ ...remote, [isProduct ? 'ref' : 'name']: value }, remote);
  const collection = isProduct ? products : clients;
  if (collection.some((record) => record.uuid === restored.uuid)) throw new Error('Cette fiche a déjà été restaurée.');
  collection.push(restored);
  markResolved(conflict, 'resolve-separate');
}

function productHasMovements(product) {
  return stockMovements.some((movement) => Array.isArray(movement && movement.lines)
    && movement.lines.some((line) => line && line.productId === product.uuid));
}

function resolveConflict(id, side) {
  const conflict = conflictById(id);
  if (!isOpenConflict(conflict) || conflict.identityCollision || !['clients', 'products'].includes(conflict.kind)) {
    throw new Error('Conflit protégé.');
  }
  const collection = conflict.kind === 'products' ? products : clients;
  const local = conflict.local || {};
  const index = collection.findIndex((record) => (record._sync && record._sync.id === conflict.entityId)
    || (local.uuid && record.uuid === local.uuid));
  if (index < 0) throw new Error('Fiche introuvable.');
  const current = collection[index];
  const chosen = JSON.parse(JSON.stringify(side === 'remote' ? conflict.remote || {} : local));
  if (conflict.kind === 'products' && productHasMovements(current)
    && ['kind', 'unit', 'trackStock'].some((key) => chosen[key] !== current[key])) {
    throw new Error('Le type, l’unité et le suivi du produit sont protégés par des mouvements existants.');
  }
  chosen.uuid = current.uuid;
  chosen._sync = combinedSyncMetadata(conflict.local, conflict.remote);
  collection[index] = withSyncMetadata(chosen, chosen);
  markResolved(conflict, side === 'remote' ? 'remote' : 'local');
}

function conflictFieldValue(id) {
  const input = document.querySelector(`[name="conflict-${syncHash(id)}"]`);
  return input ? input.value.trim() : '';
}

async function resolveFromAction(resolve) {
  await commerceTransaction(resolve);
  renderShell();
}

/* ---- Actions ---- */

const delegatedCommerceHandlers = ['operationsAction', 'settlementAction', 'profitabilityAction'];

const conflictActions = {
  'review-conflicts': () => {
    state.overlay = { type: 'sync-conflicts' };
    renderOverlay();
  },
  'resolve-separate': (element) => {
    const id = element.dataset.conflict;
    const value = conflictFieldValue(id);
    return resolveFromAction(() => resolveSeparate(id, value));
  },
  'resolve-conflict': (element) => {
    const { conflict, side } = element.dataset;
    return resolveFromAction(() => resolveConflict(conflict, side));
  },
};

async function commerceAction(action, element) {
  for (const name of delegatedCommerceHandlers) {
    const handler = pageFunction(name);
    if (handler && (await handler(action, element))) return true;
  }
  if (Object.prototype.hasOwnProperty.call(conflictActions, action)) {
    await conflictActions[action](element);
    return true;
  }
  const editor = pageFunction('editorAction');
  return editor ? editor(action, element) : false;
}

/* ---- Document kinds, numbering and drafts ---- */

const docTypes = OndrixDocuments.kinds;

function numberingOptions() {
  return { numbering: state.numbering, prefix: state.device.prefix || '', docs, now: new Date() };
}

function typeName(type) {
  return OndrixDocuments.typeName(type, state.lang);
}

function documentLanguageMode(source) {
  return OndrixDocuments.languageMode(source ? source.language : state.draft.language);
}

function documentTypeLabel(type, mode) {
  return OndrixDocuments.typeLabel(type, mode);
}

function statusInfo(status, type) {
  return OndrixDocuments.statusInfo(status, type, state.lang);
}

function formattedDocumentNumber(type, number) {
  return OndrixDocuments.formattedNumber(type, number, numberingOptions());
}

function documentSeriesPrefix(type) {
  return OndrixDocuments.seriesPrefix(type, numberingOptions());
}

function nextNumberFromDocuments(type) {
  return OndrixDocuments.nextNumberFromDocuments(type, docs, numberingOptions());
}

function minimumNextNumber(type) {
  return OndrixDocuments.minimumNextNumber(type, docs, numberingOptions());
}

function nextAvailableDocumentIdentity(type, dateIso) {
  return OndrixDocuments.nextIdentity(type, dateIso, numberingOptions());
}

function nextDraftId() {
  return OndrixDocuments.nextDraftId(docs, state.device.prefix || '');
}

function blankDocumentLine() {
  const vat = Number(state.company.defaultVat);
  return {
    product: '', qty: 1, price: null, priceBasis: state.company.priceMode || 'HT', discountPercent: 0,
    lineId: newSyncEntityId(), vat: state.toggles.vat && Number.isFinite(vat) ? vat : 0, ar: '',
  };
}

// The optional-amount rule belongs to the economics rules; until they are
// part of the build a price is kept as the editor holds it.
function optionalPrice(value) {
  if (typeof OndrixEconomics === 'undefined' || typeof OndrixEconomics.optional !== 'function') return value;
  return OndrixEconomics.optional(value, 'Montant');
}

function documentColorSnapshot() {
  return typeof OndrixAppearance !== 'undefined' ? OndrixAppearance.snapshot(state.company.documentColor) : null;
}

function currentDocumentRecord(overrides = {}) {
  const tax = currentTaxSettings();
  const totals = documentTotals();
  const draftRecord = state.editingDocumentId ? docs.find((doc) => doc.id === state.editingDocumentId) : null;
  const built = OndrixDocuments.record({
    type: state.docType,
    draft: state.draft,
    lines: state.lines,
    company: state.company,
    clients,
    taxSettings: tax,
    totals,
    fiscalSnapshot: fiscalSnapshot(totals, tax),
    appearance: documentColorSnapshot(),
    sourceDocumentId: state.sourceDocumentId || '',
    createdAt: draftRecord ? draftRecord.createdAt : '',
    draftId: draftRecord ? draftRecord.id : null,
    optional: optionalPrice,
    newLineId: newSyncEntityId,
  });
  // A draft keeps its identity through later saves and through validation.
  return { ...withSyncMetadata(built, draftRecord || null), ...overrides };
}

/* ---- Settings: numbering ---- */

function numberingField(kind) {
  const minimum = minimumNextNumber(kind.key);
  const value = OndrixDocuments.nextNumberSetting(state.numbering[kind.key], minimum);
  const id = `numbering-${kind.key}`;
  return `<div class="field half numbering-field">
    <label for="${id}">${escapeHtml(`${kind.fr} — prochain numéro`)}</label>
    <div class="prefix-field" dir="ltr"><span class="prefix">${escapeHtml(documentSeriesPrefix(kind.key))}</span><input id="${id}" type="number" data-numbering="${kind.key}" min="${minimum}" step="1" value="${value}" inputmode="numeric"></div>
    <small class="numbering-help" dir="auto" data-numbering-help="${kind.key}">${escapeHtml(`Prochain document : ${formattedDocumentNumber(kind.key, value)}`)}</small>
  </div>`;
}

function renderNumberingSettings(head) {
  const mode = connectMode();
  if (mode === 'connect' || mode === 'connect-unavailable') {
    return `<section class="settings-content">${head('Numérotation entreprise', 'Connect attribue les numéros communs à tous vos appareils.')}
      <p class="settings-note">${escapeHtml('Numéro attribué à la validation, par exemple FAC-C-000001. Vos séries WIN / AND sont conservées et reprendront automatiquement à l’expiration de Connect.')}</p></section>`;
  }
  const example = `<div class="numbering-example">${icon('info', 18)}<div dir="auto"><strong>${escapeHtml('Vous avez déjà émis 20 factures ?')}</strong>
    <p>${escapeHtml('Saisissez')} <b>21</b> ${escapeHtml('dans « Dozezov — prochain numéro ». La prochaine validation créera')} <b dir="ltr">${escapeHtml(formattedDocumentNumber('invoice', 21))}</b>.</p></div></div>`;
  return `<section class="settings-content">${head('Reprise et numérotation', 'Indiquez le prochain numéro à utiliser pour continuer une série existante.')}
    ${example}
    <div class="form-grid numbering-grid">${docTypes.map(numberingField).join('')}</div>
    <button type="button" class="button" data-action="open-numbering-onboarding">${icon('refresh', 16)}${escapeHtml('Assistant de reprise')}</button>
    <p class="settings-note" dir="auto">${escapeHtml('Le numéro est attribué seulement à la validation. Un brouillon ne consomme jamais de numéro, et Ondrix refuse de revenir avant le dernier numéro déjà enregistré sur cet appareil.')}</p></section>`;
}

function numberingFieldValue(input) {
  return OndrixDocuments.nextNumberSetting(input.value, minimumNextNumber(input.dataset.numbering));
}

// The help line follows every keystroke; a committed value below the
// series' minimum is replaced by that minimum in the field.
document.addEventListener('input', (event) => {
  const input = event.target;
  if (!(input instanceof HTMLInputElement) || !input.matches('[data-numbering]')) return;
  const help = document.querySelector(`[data-numbering-help="${CSS.escape(input.dataset.numbering)}"]`);
  if (help) help.textContent = `Prochain document : ${formattedDocumentNumber(input.dataset.numbering, numberingFieldValue(input))}`;
});

document.addEventListener('change', (event) => {
  const input = event.target;
  if (!(input instanceof HTMLInputElement) || !input.matches('[data-numbering]')) return;
  input.value = String(numberingFieldValue(input));
});
