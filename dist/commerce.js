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
const RECORD_SAVED_TEXT = [SAVED_TEXT, 'حُفظت المعطيات على هذا الجهاز.'];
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

function textOf(...values) {
  const found = values.find((value) => value !== undefined && value !== null && value !== '');
  return found === undefined ? '' : String(found);
}

/* ---- The snapshot ---- */

function snapshotData({ refresh = true } = {}) {
  if (refresh) callOptional('refreshDerivedState');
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
    issuerImages: OndrixSnapshot.imagesInUse(issuerImages, docs, state.pendingValidations),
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

// The month on the user's calendar: a payment keyed in just after midnight belongs to the new month.
function currentFiscalPeriod() {
  return OndrixShell.localDateIso().slice(0, 7);
}

// Installs a snapshot from the store, a backup or a rollback copy; answers
// whether it came from an older schema, and the records it copied in whole
// (see holdInstalledRecords). Everything that can refuse runs before the
// first change of the page, then the whole snapshot goes in at once.
function applySnapshot(input) {
  const { snapshot, fromOlderSchema, copies } = OndrixSnapshot.prepare(input, state.device, new Date().toISOString());
  installPrepared(snapshot, OndrixSnapshot.installable(snapshot));
  return { fromOlderSchema, copies };
}

// sentContacts: the sent snapshot's lists and contact baseline (see installedBaseline).
function installPrepared(snapshot, collections, { sentContacts = null } = {}) {
  ({ supplierInvoices, payments, settlementAudit, issuerImages } = collections);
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
  // The refresh answers whether it left every record as it was.
  const held = callOptional('refreshDerivedState') === true;
  const contacts = contactRules();
  // The contact fields the baseline reads, just refreshed above.
  if (contacts) contactBaseline = installedBaseline(contacts, held ? sentContacts : null);
}

// An install that kept the sent snapshot's lists of documents and contacts,
// with the derived state held (so no record was rewritten since they were
// sent), has their baseline as it was worked out from the sent snapshot; only
// the company, which the answer may rewrite, is read again.
function installedBaseline(contacts, sentContacts) {
  if (sentContacts && docs === sentContacts.docs && clients === sentContacts.clients) {
    return { ...sentContacts.baseline, company: contacts.baseline({ company: state.company }).company };
  }
  return contacts.baseline({ company: state.company, clients, docs });
}

/* ---- The stored version ---- */

// The company as the host last answered it: a save sends what differs from
// it, and a failed change puts back from it what the change did not touch.
// Only the desktop's host can rebuild a save from its own copy.
let storedVersion = null;

function rememberStored(answer) {
  storedVersion = OndrixStorage.isNative ? OndrixSnapshotChanges.base(answer) : null;
}

/* ---- The change log ---- */

// What may differ from the stored version since the page was installed from
// it (see OndrixChangeLog); it lives until a save's answer is installed, so a
// quiet failed save leaves the next one to send the change.
let changeLog = OndrixChangeLog.create();

// A record of a collection changed in place: the next save compares it.
function noteRecordChange(key, record) {
  if (!record) return;
  OndrixChangeLog.name(changeLog, key, record.uuid);
  callOptional('noteDerivedInput', key, record);
}

// Sets members of a record of a collection in place, naming the record in
// the change log when one of them changes.
function setRecordMembers(key, record, members) {
  for (const [name, value] of Object.entries(members)) {
    if (!Object.is(record[name], value) || !Object.prototype.hasOwnProperty.call(record, name)) noteRecordChange(key, record);
    record[name] = value;
  }
}

// The page was just installed whole from the stored version: of its
// records, those it holds as they were copied in (`copies`, by collection)
// equal their stored twins. Every other one is new or was made anew by a
// step of the install, which shows by its identity, and the steps that
// change records in place (product references, the derived state) named
// them: the install's normalisations are pending changes without a
// comparison of any record.
function holdInstalledRecords(copies) {
  OndrixChangeLog.hold(changeLog, copies);
}

// Whether a record may differ from its stored twin: a save sends, the
// contact check reads and an undo point copies only such records.
function mayDiffer(key, record) {
  return OndrixChangeLog.mayDiffer(changeLog, key, record);
}

// What the contact check of a save reads. The baseline was taken from the
// records as installed from the stored version, so in a collection keyed by
// uuid a record the log does not name equals its baseline twin, which the
// check passes over: only the others are read.
function contactCheckOf(next) {
  if (!storedVersion) return next;
  const touched = (key) => (storedVersion.collections[key] && OndrixSnapshotChanges.keyed(next[key])
    ? next[key].filter((record) => mayDiffer(key, record)) : next[key]);
  return { ...next, clients: touched('clients'), docs: touched('docs') };
}

// The test build's proof that the log names every record a change touched.
// What it finds is also kept in `ondrixChangeLogFaults`, for the real
// window's tests, whose driver sees no console.
function checkChangeLog(next) {
  if (globalThis.ONDRIX_CHECK_CHANGE_LOG !== true) return;
  const missed = OndrixChangeLog.unnamed(changeLog, next, storedVersion);
  if (!missed.length) return;
  const fault = `Records changed outside the change log: ${missed.map(({ key, uuid }) => `${key} ${uuid}`).join(', ')}`;
  globalThis.ondrixChangeLogFaults = [...(globalThis.ondrixChangeLogFaults || []), fault];
  console.error(fault);
}

// The page's lists by the snapshot's names, as a save sends them.
function pageCollections() {
  return { docs, clients, products, withholdings, stockMovements, syncConflicts, payments, settlementAudit, supplierInvoices,
    pendingValidations: state.pendingValidations };
}

// The answer to a save of changes installed as the whole answer would be:
// only the records sent can differ from what the page holds, since every
// other one equals its stored version and was installed from it before. So
// the migration chain and the install's copies run on the sent records, and
// the page keeps its own objects for the others; the steps that read across
// records (the payment journal, product references, derived state, the
// contact baseline) still run over the whole lists.
// A sent record installed member for member as the page holds it stays the
// page's own object too, and a list left with every record the page's, in
// the page's order (the journal likewise), is the page's list itself, where
// the kept derived state finds nothing to refresh.
function installChanges(saved, sent, compared, sentContacts) {
  const { stored, records } = OndrixSnapshotChanges.afterSave(storedVersion, sent, saved);
  const previous = changeLog;
  changeLog = OndrixChangeLog.create();
  // A document without a sale takes its ancestor's, which only the whole list holds.
  if ((records.docs || []).some((doc) => !doc.saleId)) {
    const { copies } = applySnapshot({ ...OndrixSnapshotChanges.whole(stored), costAccess: saved.snapshot && saved.snapshot.costAccess });
    storedVersion = stored;
    holdInstalledRecords(copies);
    return;
  }
  const partial = { ...stored.top, costAccess: saved.snapshot && saved.snapshot.costAccess };
  for (const key of Object.keys(stored.collections)) partial[key] = records[key] || [];
  const { snapshot } = OndrixSnapshot.prepare(partial, state.device, new Date().toISOString());
  const collections = OndrixSnapshot.installable(snapshot);
  const current = pageCollections();
  for (const key of Object.keys(stored.collections)) {
    const installed = Object.prototype.hasOwnProperty.call(collections, key) ? collections : snapshot;
    const own = Array.isArray(current[key]) ? current[key] : [];
    if (!records[key]) {
      installed[key] = own;
      continue;
    }
    const sentRecords = new Map(installed[key].map((record) => [record.uuid, record]));
    const ownRecords = new Map(own.map((record) => [record && record.uuid, record]));
    const list = stored.collections[key].order.map((uuid) => {
      const record = sentRecords.get(uuid);
      return record && !OndrixSnapshotChanges.sameMembers(record, ownRecords.get(uuid)) ? record : ownRecords.get(uuid);
    });
    installed[key] = sameElements(list, own) ? own : list;
  }
  if (typeof OndrixSettlements !== 'undefined') {
    const journal = callOptional('journalOf', collections.docs, collections.payments);
    if (!sameElements(journal, collections.payments)) collections.payments = journal;
  }
  installPrepared(snapshot, collections, { sentContacts });
  storedVersion = stored;
  holdSavedRecords(previous, compared, records, sent);
}

// The held map after a save of changes: the previous one, with the records
// the save compared and those the install took from the answer as the page
// now holds them, less the removed ones; of those taken from the answer,
// the ones the install's own steps normalised are pending changes.
function holdSavedRecords(previous, compared, records, sent) {
  const installed = installedRecords(records);
  const held = Object.fromEntries(compared);
  for (const [key, list] of Object.entries(installed)) held[key] = [...(held[key] || []), ...list];
  const removed = Object.fromEntries(Object.entries(sent.collections).map(([key, change]) => [key, change.removed]));
  OndrixChangeLog.carry(changeLog, previous, held, removed, Object.keys(storedVersion.collections));
  for (const { key, uuid } of OndrixChangeLog.unnamed(changeLog, installed, storedVersion)) OndrixChangeLog.name(changeLog, key, uuid);
}

// The page's records of the uuids the install took from the answer.
function installedRecords(records) {
  const current = pageCollections();
  const installed = {};
  for (const [key, list] of Object.entries(records)) {
    const uuids = new Set(list.map((record) => record.uuid));
    installed[key] = Array.isArray(current[key]) ? current[key].filter((record) => record && uuids.has(record.uuid)) : [];
  }
  return installed;
}

function sameElements(list, other) {
  return list.length === other.length && list.every((element, index) => element === other[index]);
}

function copyOfValue(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

// The undo points of the running store turn. A save inside a turn is a
// commit point: what it wrote stays, so each of them is re-based on it.
let turnUndoPoints = [];

// What a failed change needs to put the page back exactly as it was: its
// lists with copies of only the records the log names (see
// OndrixChangeLog.undoLists) and copies of the small top-level values.
function undoPoint() {
  callOptional('refreshDerivedState');
  const point = { restore: pageAsItStands() };
  turnUndoPoints.push(point);
  return () => point.restore();
}

// The page's own values that a change may set, beside its lists.
function topLevelValues() {
  return {
    storageRevision: state.storageRevision, account: state.account, numberingOffline: state.numberingOffline,
    numberingConnect: state.numberingConnect, company: state.company, toggles: state.toggles, numbering: state.numbering,
    labels: state.labels, fiscal: state.fiscal, lang: state.lang, lastBackupAt: state.lastBackupAt,
    lastSavedAt: state.lastSavedAt, issuerImages,
  };
}

// A function that puts the page back as it stands now. The stored version,
// the change log's held map and the contact baseline stay as they are: a
// change leaves them, and the records put back are either the page's own
// objects, unchanged, or new objects, which the log takes as possibly
// changed and the kept derived state as touched.
function pageAsItStands() {
  const stored = storedVersion;
  const lists = OndrixChangeLog.undoLists(changeLog, pageCollections(), stored, copyOfValue);
  const values = copyOfValue(topLevelValues());
  const expected = globalThis.ONDRIX_CHECK_CHANGE_LOG === true ? JSON.stringify([pageCollections(), topLevelValues()]) : null;
  return () => {
    const collections = OndrixChangeLog.putBack(changeLog, lists, stored, copyOfValue);
    ({ docs, clients, products, withholdings, stockMovements, syncConflicts, payments, settlementAudit, supplierInvoices } = collections);
    state.pendingValidations = collections.pendingValidations;
    const { company, issuerImages: images, ...others } = copyOfValue(values);
    Object.assign(state, others);
    for (const key of Object.keys(state.company)) delete state.company[key];
    Object.assign(state.company, company);
    issuerImages = images;
    if (expected !== null) checkUndone(expected);
  };
}

// The test build's proof that an undo put back exactly what stood at its point.
function checkUndone(expected) {
  if (JSON.stringify([pageCollections(), topLevelValues()]) === expected) return;
  const fault = 'An undo put the page back otherwise than it stood';
  globalThis.ondrixChangeLogFaults = [...(globalThis.ondrixChangeLogFaults || []), fault];
  console.error(fault);
}

// A save inside the turn succeeded: an undo puts the page back as that save
// left it.
function rebaseUndoPoints() {
  if (!turnUndoPoints.length) return;
  const restore = pageAsItStands();
  for (const point of turnUndoPoints) point.restore = restore;
}

/* ---- Store turns ---- */

let storeTurn = Promise.resolve();
let openStoreTurns = 0;

// One store job at a time, in the order asked, so no save starts before the
// previous answer has been applied.
// The job is handed its turn: a step of the job that saves does so through
// it (see joinStoreTurn), since a save in a turn of its own would wait
// behind the very turn that waits for it.
function inStoreTurn(job) {
  openStoreTurns += 1;
  const turn = Object.freeze({ save: (options, attempt) => writeSnapshot(options, attempt) });
  const run = storeTurn.then(() => {
    turnUndoPoints = [];
    return job(turn);
  }).finally(() => { openStoreTurns -= 1; });
  storeTurn = run.catch(() => {});
  return run;
}

// A step that a store turn may run, or that runs on its own: it joins the
// turn it is handed, else it takes a turn of its own. Only a holder of a
// running turn joins it, never a save that merely finds a turn open.
function joinStoreTurn(turn, job) {
  return turn ? job(turn) : inStoreTurn(job);
}

function storeTurnOpen() {
  return openStoreTurns > 0;
}

function isRevisionRefusal(error) {
  return errorMessage(error).includes('base a changé');
}

// The baseline of what was sent stands until the answer is installed, also
// when the install fails.
function installSaved(saved, next, sent, compared) {
  const contacts = contactRules();
  if (contacts) contactBaseline = contacts.baseline(next);
  state.lastSavedAt = saved.savedAt;
  const revision = Number(saved.storageRevision);
  if (revision) state.storageRevision = revision;
  if (sent) installChanges(saved, sent, compared, contacts && { docs: next.docs, clients: next.clients, baseline: contactBaseline });
  else if (saved.snapshot) {
    changeLog = OndrixChangeLog.create();
    const { copies } = applySnapshot(saved.snapshot);
    rememberStored(saved.snapshot);
    holdInstalledRecords(copies);
  }
  callOptional('observeStockAlerts', true);
}

// Only what changed crosses to the host when it holds the version the page
// came from; otherwise (a first save, the write-back of a migration, a host
// that lost track) the whole snapshot goes, and its verdict counts.
async function saveToStore(next) {
  if (storedVersion) {
    checkChangeLog(next);
    const save = OndrixChangeLog.comparing(changeLog);
    const changes = OndrixSnapshotChanges.changes(next, storedVersion, new Date().toISOString(), save.mayDiffer);
    try {
      return { ...await OndrixStorage.saveChanges(changes), compared: save.compared };
    } catch (error) {
      if (!OndrixSnapshotChanges.isStale(errorMessage(error))) throw error;
    }
  }
  storedVersion = null;
  return { saved: await OndrixStorage.save(next), sent: null };
}

// attempt.sent: the snapshot went to the store, so a failure may follow a write.
async function writeSnapshot({ quiet = true, strict = false } = {}, attempt = {}) {
  if (state.storageBlocked) throw new Error(STORAGE_BLOCKED_TEXT);
  if (state.storageReadOnly) throw new Error(OndrixShell.readOnlyText(state.lang));
  let next;
  let written;
  try {
    next = snapshotData();
    const contacts = contactRules();
    if (contacts) contacts.assertSnapshot(contactCheckOf(next), contactBaseline, state.lang);
    attempt.sent = true;
    written = await saveToStore(next);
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
    installSaved(written.saved, next, written.sent, written.compared);
    rebaseUndoPoints();
  } catch (error) {
    // The store already holds this state: going back would leave the page
    // older than the file, so the error is only shown. What the page holds
    // is no longer known to equal it, so the next save goes whole.
    storedVersion = null;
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
  storedVersion = null;
  changeLog = OndrixChangeLog.create();
  const { fromOlderSchema, copies } = applySnapshot(saved);
  state.storageBlocked = false;
  // A folder that cannot be written shows the company migrated in memory
  // alone, as it shows every other change it refuses.
  if (fromOlderSchema && !state.storageReadOnly) await writeSnapshot({ strict: true });
  else {
    rememberStored(saved);
    holdInstalledRecords(copies);
  }
}

// Unknown, the folder counts as writable: its saves then say what fails.
async function readFolderAccess() {
  try {
    state.storageReadOnly = (await OndrixStorage.folderStatus()).readOnly === true;
  } catch {
    state.storageReadOnly = false;
  }
}

async function readStoredCompany() {
  await readFolderAccess();
  try {
    if (OndrixStorage.isNative) state.costAccess = await OndrixStorage.costAccess('status');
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
  const undo = undoPoint();
  const attempt = { sent: false };
  try {
    const result = change();
    await writeSnapshot({ strict: true }, attempt);
    return result;
  } catch (error) {
    undo();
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
    // The language of a folder that cannot be written changes for this run.
    if (state.storageReadOnly) return;
    try {
      await writeSnapshot();
    } catch (error) {
      state.lang = previous;
      throw error;
    }
  });
}

/* ---- Backups and restore ---- */

const BACKUP_SAVED_TEXT = 'Sauvegarde Ondrix téléchargée. Gardez ce fichier dans votre espace personnel.';
const BACKUP_RESTORED_TEXT = 'Sauvegarde restaurée sur cet appareil.';
const RESTORE_FAILED_TEXT = 'Restauration impossible.';
const RESTORE_CONFIRM_TEXT = 'Restaurer cette copie remplacera les données présentes sur cet appareil. Continuer ?';
const RECOVERY_CONFIRM_TEXT = 'La base locale illisible sera mise de côté, sans être supprimée, et remplacée par cette copie. Continuer ?';

// The JSON text of the snapshot followed by `attachmentFiles`, handed to the
// Blob in parts: the company with its files is never one more string in
// memory. Base64 text needs no escaping inside a JSON string.
function backupBlob(data, files) {
  const parts = [JSON.stringify(data).slice(0, -1), ',"attachmentFiles":['];
  files.forEach((file, index) => parts.push(index ? ',' : '', '{"id":', JSON.stringify(file.id), ',"dataBase64":"', file.dataBase64, '"}'));
  parts.push(']}');
  return new Blob(parts, { type: 'application/json' });
}

async function backupNow() {
  if (!requireCostAccess()) return;
  const name = OndrixSnapshot.backupFileName(Date.now());
  const data = snapshotData();
  const files = await OndrixAttachments.exportFiles(OndrixSnapshot.backupAttachmentRecords(data));
  const blob = backupBlob(data, files);
  // What a restore would refuse is never offered for saving.
  if (blob.size > OndrixSnapshot.BACKUP_LIMIT) throw new Error(OndrixSnapshot.BACKUP_TOO_LARGE);
  if (OndrixStorage.isNative) await OndrixStorage.saveBackup(blob, name);
  else downloadFile(name, blob, 'application/json');
  state.lastBackupAt = new Date().toISOString();
  // The copy is made; a folder that cannot be written only forgets when.
  if (!state.storageReadOnly) await persistData();
  showToast(BACKUP_SAVED_TEXT);
}

// The parser's own words tell what is wrong only after a sentence the user
// reads; isolated, they keep their punctuation in a right-to-left notice.
function unreadableBackupText(error) {
  const detail = String((error && error.message) || error);
  return tr(`Ce fichier n’est pas une sauvegarde Ondrix lisible. Détail : \u2068${detail}\u2069`,
    `هذا الملف ليس نسخة احتياطية Ondrix قابلة للقراءة. التفاصيل: \u2068${detail}\u2069`);
}

async function readBackupFile(file) {
  if (file.size > OndrixSnapshot.BACKUP_LIMIT) throw new Error(OndrixSnapshot.BACKUP_TOO_LARGE);
  let backup;
  try {
    backup = OndrixBackupFile.parse(new Uint8Array(await file.arrayBuffer()));
  } catch (error) {
    throw new Error(unreadableBackupText(error));
  }
  if (!OndrixSnapshot.isValid(backup)) throw new Error(tr(OndrixSnapshot.INVALID_SNAPSHOT, 'هذا الملف ليس نسخة احتياطية Ondrix صالحة.'));
  return backup;
}

// A blocked store has one way out: the restore that replaces it, which the
// host carries out only while the stored file stays unreadable.
function mayRestore(recovering) {
  if (recovering) return requirePermission('store-recovery');
  return hasPermission('settings') && requireCostAccess();
}

// What a failed restore puts back. Installing another snapshot gives the page
// new lists of new records and leaves those it replaces as they were, but it
// sets the company's members in place: only the company is copied, never the
// records (a whole copy of a large company is seconds and its size again).
function pageBeforeInstall() {
  const data = snapshotData();
  return { ...data, company: { ...data.company } };
}

async function installBackup(backup, recovering) {
  const previous = pageBeforeInstall();
  try {
    applySnapshot({ ...backup, storageRevision: state.storageRevision });
    if (OndrixStorage.isNative) {
      const write = recovering ? OndrixStorage.recover : OndrixStorage.restore;
      installRestored(await write(snapshotData()));
    } else {
      state.storageBlocked = false;
      await writeSnapshot({ strict: true });
    }
    state.storageBlocked = false;
  } catch (error) {
    applySnapshot(previous);
    state.storageBlocked = recovering;
    throw error;
  }
}

// The host wrote what the page sent, with new stamps: the page, already
// installed from the very snapshot it sent, takes the stamps, and keeps the
// copy that crossed as the stored version. A view that differs from what was
// sent (costs hidden in the meantime) comes back whole and is installed.
function installRestored({ saved, sent }) {
  changeLog = OndrixChangeLog.create();
  if (saved.snapshot) {
    const { copies } = applySnapshot(saved.snapshot);
    rememberStored(saved.snapshot);
    holdInstalledRecords(copies);
    return;
  }
  state.costAccess = saved.costAccess;
  state.storageRevision = OndrixSnapshot.revision(saved);
  state.lastSavedAt = saved.savedAt;
  rememberStored({ ...sent, savedAt: saved.savedAt, storageRevision: saved.storageRevision });
  // What was sent is the copy of these very records that crossed.
  holdInstalledRecords(pageCollections());
}

async function restoreBackupFile(file) {
  const recovering = state.storageBlocked;
  if (!mayRestore(recovering) || !file) return;
  const { attachmentFiles, ...backup } = await readBackupFile(file);
  if (state.connect.grant) backup.account = OndrixSnapshot.restoredAccount(backup.account, state.connect.grant);
  if (!window.confirm(recovering ? RECOVERY_CONFIRM_TEXT : RESTORE_CONFIRM_TEXT)) return;
  // Files first: a restore that cannot bring them changes nothing else.
  await OndrixAttachments.importFiles(attachmentFiles, OndrixSnapshot.backupAttachmentRecords(backup));
  await inStoreTurn(() => installBackup(backup, recovering));
  navigate('dashboard');
  showToast(BACKUP_RESTORED_TEXT);
}

async function restoreFromInput(input) {
  const [file] = input.files || [];
  // Cleared so that choosing the same file again is a change too.
  input.value = '';
  try {
    await restoreBackupFile(file);
  } catch (error) {
    const text = typeof error === 'string' ? error : error && error.message;
    showToast(text || RESTORE_FAILED_TEXT, true);
  }
}

const backupActions = {
  'create-backup': backupNow,
  'restore-backup': () => $('#restore-file').click(),
  'recover-backup': () => $('#restore-file').click(),
};

function lastSavedLabel() {
  const saved = state.lastSavedAt ? new Date(state.lastSavedAt) : null;
  if (!saved || Number.isNaN(saved.getTime())) return tr('Pas encore', 'ليس بعد');
  return momentLabel(saved);
}

function backupCard(title, text, action, label) {
  return `<article class="card backup-card"><h3>${escapeHtml(title)}</h3><p>${escapeHtml(text)}</p>
    <button type="button" class="button ghost" data-action="${action}">${escapeHtml(label)}</button></article>`;
}

function renderRecoveryNotice() {
  if (!state.storageBlocked) return '';
  const text = tr('La copie locale de cet appareil est illisible. Restaurez une sauvegarde à sa place : le fichier illisible sera mis de côté, sans être supprimé.',
    'تعذّرت قراءة النسخة المحلية على هذا الجهاز. استرجع نسخة احتياطية مكانها: يُحفظ الملف التالف جانباً دون حذفه.');
  return `<div class="conflict-notice backup-recovery">${icon('info')}<span>${escapeHtml(text)}</span>
    <button type="button" class="button primary" data-action="recover-backup">${escapeHtml(tr('Restaurer une sauvegarde', 'استرجاع نسخة احتياطية'))}</button></div>`;
}

function renderBackup() {
  const subtitle = tr('Une copie locale que vous gardez où vous le souhaitez — clé USB, disque ou stockage personnel.', 'نسخة محلية يمكنك الاحتفاظ بها أينما تريد.');
  const primary = `<button type="button" class="button primary" data-action="create-backup">${icon('backup', 16)}${escapeHtml(tr('Sauvegarder maintenant', 'إنشاء نسخة الآن'))}</button>`;
  const install = desktopBuild ? '' : backupCard(tr('Installer le test sur Windows ou Android', 'تثبيت النسخة التجريبية على Windows أو Android'),
    tr('Après le premier chargement, cette version peut fonctionner hors ligne comme une application. Les données restent propres à chaque appareil.',
      'بعد التحميل الأول يمكن لهذه النسخة أن تعمل دون اتصال كتطبيق. تبقى البيانات خاصة بكل جهاز.'),
    'install-app', tr('Installer / voir les étapes', 'تثبيت / عرض الخطوات'));
  const move = backupCard(tr('Changer d’appareil', 'تغيير الجهاز'),
    tr('Téléchargez une sauvegarde avant le formatage, réinstallez Ondrix puis restaurez ce fichier. Aucun serveur Ondrix n’est nécessaire.',
      'نزّل نسخة احتياطية قبل التهيئة، أعد تثبيت Ondrix ثم استرجع هذا الملف. لا حاجة إلى أي خادم Ondrix.'),
    'create-backup', tr('Télécharger une copie', 'تنزيل نسخة'));
  const counts = [[tr('Documents', 'الوثائق'), docs], [tr('Contacts', 'جهات الاتصال'), clients], [tr('Articles', 'المنتجات'), products],
    [tr('Retenues', 'الاقتطاعات'), withholdings]]
    .map(([label, list]) => `<dt>${escapeHtml(label)}</dt><dd>${list.length}</dd>`).join('');
  return `${pageHead(escapeHtml(L('backup')), escapeHtml(subtitle), primary)}${renderRecoveryNotice()}
    <section class="card backup-hero"><span class="eyebrow">${escapeHtml(tr('COPIE PERSONNELLE', 'نسخة شخصية'))}</span>
      <h2>${escapeHtml(tr('Le client garde lui-même sa sauvegarde', 'يحتفظ العميل بنفسه بنسخته الاحتياطية'))}</h2>
      <p>${escapeHtml(tr('La copie contient documents, contacts, articles, retenues, réglages, logo et cachet. Elle peut être gardée sur Drive, une clé USB ou tout autre espace choisi par le client.',
    'تحتوي النسخة على الوثائق وجهات الاتصال والمنتجات والاقتطاعات والإعدادات والشعار والختم. يمكن حفظها على Drive أو مفتاح USB أو أي مساحة أخرى يختارها العميل.'))}</p>
      ${state.storageReadOnly ? '' : `<button type="button" class="button" data-action="restore-backup">${escapeHtml(tr('Restaurer une copie', 'استرجاع نسخة'))}</button>`}</section>
    <div class="grid-2 backup-cards">${install}${move}</div>
    <section class="card backup-state"><h3>${escapeHtml(tr('État local', 'الحالة المحلية'))}</h3>
      <p class="settings-note">${escapeHtml(tr('Les informations ci-dessous viennent de cet appareil.', 'المعلومات أدناه مصدرها هذا الجهاز.'))}</p>
      <dl class="detail-list">${counts}<dt>${escapeHtml(tr('Dernier enregistrement', 'آخر حفظ'))}</dt><dd dir="ltr">${escapeHtml(lastSavedLabel())}</dd></dl></section>`;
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
  return `<label class="conflict-field"><span>${escapeHtml(label)}</span><input id="${name}" name="${name}" ${attributes}></label>`;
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
    return conflictInput(name, 'Quantité comptée', DECIMAL_FIELD)
      + conflictInput(conflictField(conflict, '-cost'), 'Coût unitaire confirmé', `${DECIMAL_FIELD} value=""`)
      + conflictInput(conflictField(conflict, '-reason'), 'Motif', 'type="text"')
      + conflictButton('resolve-valuation', conflict, 'Confirmer le stock et sa valorisation');
  }
  if (conflict.kind === 'stock-inventory') {
    return conflictInput(name, 'Quantité comptée', DECIMAL_FIELD)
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
  noteRecordChange('syncConflicts', conflict);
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
  for (const table of [conflictActions, partnerActions, backupActions]) {
    if (!Object.prototype.hasOwnProperty.call(table, action)) continue;
    await table[action](element);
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

// The series of the documents list, kept with the very list it was worked
// out from. That list is frozen, so it can be replaced but never changed in
// place: a list put in place by any other step is indexed afresh, and a
// step that adds or removes documents hands its change over instead.
let documentSeries = { list: null, index: null };

function seriesOfDocuments() {
  if (documentSeries.list !== docs) documentSeries = { list: Object.freeze(docs), index: OndrixDocuments.seriesIndex(docs) };
  return documentSeries.index;
}

function replaceDocuments(next, { added, removed = [] }) {
  const index = seriesOfDocuments();
  for (const doc of removed) index.remove(doc);
  for (const doc of added) index.add(doc);
  docs = next;
  documentSeries = { list: Object.freeze(next), index };
}

// The tests run the page with the index checked against a pass over the list.
function nextAvailableDocumentIdentity(type, dateIso) {
  const identity = OndrixDocuments.nextIdentity(type, dateIso, { ...numberingOptions(), index: seriesOfDocuments() });
  if (globalThis.ondrixChecks === true) {
    const whole = OndrixDocuments.nextIdentity(type, dateIso, numberingOptions());
    if (whole.id !== identity.id || whole.number !== identity.number) {
      throw new Error(`The kept series gives ${identity.id}, the documents ${whole.id}.`);
    }
  }
  return identity;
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
      <p class="settings-note" dir="auto">${escapeHtml('Numéro attribué à la validation, par exemple FAC-C-000001. Vos séries WIN / AND sont conservées et reprendront automatiquement à l’expiration de Connect.')}</p></section>`;
  }
  const example = `<div class="numbering-example">${icon('info', 18)}<div dir="auto"><strong>${escapeHtml('Vous avez déjà émis 20 factures ?')}</strong>
    <p>${escapeHtml('Saisissez')} <b>21</b> ${escapeHtml('dans « Facture — prochain numéro ». La prochaine validation créera')} <b dir="ltr">${escapeHtml(formattedDocumentNumber('invoice', 21))}</b>.</p></div></div>`;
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

/* ---- Settings screen: the frame and its tabs ---- */

const RUNNING_VERSION = '0.12.4';

const settingsTabs = [
  { key: 'updates', icon: 'refresh', label: ['Mises à jour', 'التحديثات'] },
  { key: 'company', icon: 'building', label: 'Entreprise' },
  { key: 'identity', icon: 'palette', label: 'Logo & documents' },
  { key: 'tax', icon: 'tax', label: 'Fiscalité' },
  { key: 'numbering', icon: 'hash', label: 'Numérotation' },
  { key: 'language', icon: 'documents', label: 'Pays & langue' },
  { key: 'security', icon: 'shield', label: 'Sécurité' },
  { key: 'connect', icon: 'users', label: 'Compte & Connect' },
  { key: 'about', icon: 'info', label: 'À propos' },
];

function openSettingsTab() {
  return settingsTabs.some((tab) => tab.key === state.settingsTab) ? state.settingsTab : 'about';
}

// Several heads have no Arabic twin: each line takes its own direction, so a French sentence on an
// Arabic page keeps its full stop at its end.
function settingsHead(title, subtitle) {
  return `<div class="settings-head"><h2 dir="auto">${escapeHtml(title)}</h2><p class="page-sub" dir="auto">${escapeHtml(subtitle)}</p></div>`;
}

function settingsTabButton(tab, open) {
  const active = tab.key === open;
  const label = Array.isArray(tab.label) ? tr(...tab.label) : tab.label;
  return `<button type="button" class="settings-tab${active ? ' active' : ''}" role="tab" aria-selected="${active}" data-action="settings-tab" data-tab="${tab.key}">${icon(tab.icon, 16)}<span>${escapeHtml(label)}</span></button>`;
}

function renderSettings() {
  const open = openSettingsTab();
  const save = open === 'updates' || open === 'about' ? ''
    : `<button type="button" class="button primary" data-action="save-settings">${icon('check', 16)}${escapeHtml(L('save'))}</button>`;
  return `${pageHead(escapeHtml(L('settingsTitle')), escapeHtml(L('settingsSub')), save)}
    <div class="settings-layout">
      <nav class="settings-tabs" role="tablist">${settingsTabs.map((tab) => settingsTabButton(tab, open)).join('')}</nav>
      <div id="settings-panel" class="settings-panel card" role="tabpanel">${renderSettingsPanel()}</div>
    </div>`;
}

function switchRow(key, title, description) {
  const locked = key === 'pin';
  const on = !locked && state.toggles[key] === true;
  return `<div class="switch-row"><div class="switch-text" dir="auto"><strong>${escapeHtml(title)}</strong><small>${escapeHtml(description)}</small></div>
    <button type="button" class="switch${on ? ' on' : ''}" role="switch" aria-checked="${on}" aria-label="${escapeHtml(title)}" data-action="toggle-setting" data-key="${escapeHtml(key)}"${locked ? ' disabled' : ''}></button></div>`;
}

// The improvement invitation belongs to the support area, absent from some builds.
function improvementInvitation() {
  return callOptional('renderEvolves') || '';
}

// A tab whose area is not part of this build shows only its heading.
function otherAreaPanel(renderer, title, ...args) {
  const fn = pageFunction(renderer);
  return fn ? fn(...args) || '' : `<section class="settings-content">${settingsHead(title, '')}</section>`;
}

const settingsPanels = {
  updates: updatesPanel,
  company: companyPanel,
  identity: identityPanel,
  tax: taxPanel,
  numbering: () => otherAreaPanel('renderNumberingSettings', 'Numérotation', settingsHead),
  language: () => otherAreaPanel('internationalSettings', 'Pays & langue', settingsHead),
  security: () => otherAreaPanel('renderCostSecuritySettings', 'Sécurité', settingsHead),
  connect: () => otherAreaPanel('renderConnectSettings', 'Compte & Connect'),
  about: aboutPanel,
};

function renderSettingsPanel() {
  return settingsPanels[openSettingsTab()]();
}

function updatesPanel() {
  return `<section class="settings-content">${settingsHead(tr('Mises à jour ONDRIX', 'تحديثات أوندريكس'),
    tr('Recherchez les versions officielles sans interrompre votre travail. L’installation commence uniquement avec votre accord.', 'ابحث عن النسخ الرسمية دون مقاطعة عملك. يبدأ التثبيت بموافقتك فقط.'))}
    <button type="button" class="button primary" data-action="check-official-update">${icon('refresh', 16)}${escapeHtml(tr('Rechercher une mise à jour', 'البحث عن تحديث'))}</button>
    ${improvementInvitation()}</section>`;
}

function aboutPanel() {
  const fact = (term, value) => `<div><dt>${escapeHtml(term)}</dt><dd dir="auto">${escapeHtml(value)}</dd></div>`;
  return `<section class="settings-content">${settingsHead('Ondrix Dozezov V1', 'Les mises à jour officielles sont proposées avec votre accord.')}
    <dl class="settings-facts">${fact('Version', `${RUNNING_VERSION} · Direct · Android / Windows`)}${fact('Stockage', 'Sur cet appareil')}</dl>
    <button type="button" class="button" data-action="onboarding">${icon('refresh', 16)}${escapeHtml('Relancer l’assistant de configuration')}</button>
    ${improvementInvitation()}</section>`;
}

/* ---- Settings: the company and its images ---- */

const companyFields = [
  { label: 'Raison sociale', key: 'legalName', half: true },
  { label: 'Nom commercial', key: 'tradeName', half: true },
  { label: 'Forme juridique', key: 'legalForm', half: true, placeholder: 'Ex. SUARL, SARL, personne physique' },
  { label: 'Activité principale', key: 'activity', half: true, placeholder: 'Ex. commerce, conseil, fabrication' },
  { label: 'Matricule fiscal / NIF', key: 'taxId', half: true },
  { label: 'Registre de commerce', key: 'register', half: true },
  { label: 'Adresse', key: 'address' },
  { label: 'Téléphone', key: 'phone', half: true, type: 'tel' },
  { label: 'WhatsApp', key: 'whatsapp', half: true, type: 'tel' },
  { label: 'E-mail', key: 'email', half: true, type: 'email' },
  { label: 'Coordonnées bancaires (facultatif)', key: 'bank' },
];

function companyInput({ label, key, half = false, type = 'text', placeholder = '' }) {
  const id = `company-${key}`;
  const hint = placeholder ? ` placeholder="${escapeHtml(placeholder)}"` : '';
  // Free text is written in its own direction; numbers and addresses of the net read left to right.
  const direction = type === 'text' ? 'auto' : 'ltr';
  return `<div class="field${half ? ' half' : ''}"><label for="${id}">${escapeHtml(label)}</label><input id="${id}" type="${type}" data-company="${key}" value="${escapeHtml(state.company[key])}"${hint} dir="${direction}"></div>`;
}

function companyPanel() {
  const appearance = typeof OndrixAppearance !== 'undefined' ? OndrixAppearance.settings() : '';
  return `<section class="settings-content">${settingsHead(tr('Coordonnées de l’entreprise', 'بيانات المؤسسة'), 'Ces informations apparaissent sur vos documents et servent aux contrôles TEJ / TEIF.')}
    <div class="form-grid">${companyFields.map(companyInput).join('')}</div>
    <p class="settings-note" dir="auto">${escapeHtml('Le centre ')}<button type="button" class="link-button" data-action="open-fiscal-hub">${escapeHtml('Fiscalité & e-facture')}</button>${escapeHtml(' vérifie automatiquement les champs nécessaires.')}</p>
    ${appearance}</section>`;
}

function logoInitials() {
  const letters = Array.from(String(state.company.tradeName || '').trim()).slice(0, 3).join('').toUpperCase();
  return letters || 'OQ';
}

function imagePreview(key, alt) {
  const url = safeImageUrl(state.company[key]);
  return url ? `<img src="${escapeHtml(url)}" alt="${escapeHtml(alt)}">` : '';
}

function logoButton(emptyText = 'Ajouter un logo') {
  const shown = imagePreview('logo', 'Logo de l’entreprise')
    || `<span class="drop-initials">${escapeHtml(logoInitials())}</span><span>${escapeHtml(emptyText)}</span>`;
  return `<button type="button" class="image-drop" data-action="upload-logo">${shown}</button>`;
}

function stampButton(emptyText = 'PNG ou JPG, facultatif') {
  const shown = imagePreview('stamp', 'Cachet et signature') || `${icon('upload', 22)}<span>${escapeHtml(emptyText)}</span>`;
  return `<button type="button" class="image-drop" data-action="upload-stamp">${shown}</button>`;
}

function identityPanel() {
  return `<section class="settings-content">${settingsHead('Identité visuelle', 'Logo et cachet-signature sont facultatifs.')}
    <div class="image-settings">
      <div class="image-setting"><strong>${escapeHtml('Logo')}</strong>${logoButton()}</div>
      <div class="image-setting"><strong>${escapeHtml('Cachet & signature')}</strong>${stampButton()}</div>
    </div></section>`;
}

/* ---- Settings: the tax tab without a custom profile ---- */

function taxPanel() {
  if (OndrixTaxes.isProfile(state.company.taxProfile)) return customTaxSettings(settingsHead);
  const { company, toggles } = state;
  const vatChoices = [19, 13, 7, 0].map((rate) => [rate, `${rate} %`]);
  const numberField = (key, label, enabled) => fiscalSettingField(key, label,
    `<input id="company-${key}" ${DECIMAL_FIELD} data-company="${key}" value="${escapeHtml(OndrixNumberText.fieldText(company[key]))}"${enabled ? '' : ' disabled'}>`);
  return `<section class="settings-content">${settingsHead(tr('Fiscalité', 'الجباية'), tr('Réglez les calculs selon votre entreprise et votre pays.', 'اضبط الحسابات حسب مؤسستك وبلدك.'))}
    <button type="button" class="button" data-action="f2-custom-taxes">${icon('tax', 16)}${escapeHtml(tr('Personnaliser les taxes et arrondis', 'تخصيص الأداءات والتقريب'))}</button>
    <div class="switch-list">
      ${switchRow('vat', tr('Assujetti à la TVA', 'خاضع للأداء على القيمة المضافة'), tr('Active les taux de TVA sur les lignes.', 'يفعّل نسب الأداء على القيمة المضافة في الأسطر.'))}
      ${switchRow('fodec', tr('FODEC', 'معلوم FODEC'), tr('Contribution en pourcentage — différente du timbre fiscal.', 'مساهمة بنسبة مئوية — تختلف عن الطابع الجبائي.'))}
      ${switchRow('stamp', tr('Timbre fiscal fixe', 'طابع جبائي قار'), tr(`Montant actuel : ${formatMoney(company.stampAmount)}.`, `المبلغ الحالي: \u2066${formatMoney(company.stampAmount)}\u2069.`))}
    </div>
    <div class="form-grid">
      ${fiscalSettingField('defaultVat', tr('Taux TVA par défaut', 'نسبة الأداء على القيمة المضافة الافتراضية'), fiscalSelect('defaultVat', vatChoices, company.defaultVat))}
      ${numberField('fodecRate', tr('Taux FODEC (%)', 'نسبة FODEC (%)'), toggles.fodec)}
      ${numberField('stampAmount', tr('Montant du timbre', 'مبلغ الطابع'), toggles.stamp)}
      ${fiscalSettingField('priceMode', tr('Saisie des prix', 'إدخال الأسعار'), fiscalSelect('priceMode', [['HT', tr('Hors taxes (HT)', 'دون احتساب الأداءات (HT)')], ['TTC', tr('Toutes taxes comprises (TTC)', 'باحتساب كل الأداءات (TTC)')]], company.priceMode || 'HT'))}
    </div></section>`;
}

/* ---- Settings: from the form into state ---- */

const NUMERIC_COMPANY_KEYS = new Set(['decimals', 'defaultVat', 'fodecRate', 'stampAmount']);

function contactFieldValid(element) {
  const contacts = contactRules();
  return !contacts || contacts.validateField(element, state.lang);
}

function refuseContactField(element) {
  if (typeof element.reportValidity === 'function') element.reportValidity();
  showToast(OndrixContacts.message(OndrixContacts.fieldKind(element), state.lang), true);
}

// The first field the contact rules refuse, after telling the user why.
function refusedContactField(fields) {
  const refused = fields.find((element) => !contactFieldValid(element));
  if (refused) refuseContactField(refused);
  return refused;
}

function companyFieldValue(key, text) {
  if (!NUMERIC_COMPANY_KEYS.has(key)) return text;
  // A cleared decimals field means the currency's own default, which the
  // fiscal engine fills in; 0 would change every amount of new documents.
  if (key === 'decimals' && String(text).trim() === '') return null;
  const number = key === 'decimals' ? Number(text) : OndrixNumberText.read(text);
  return Number.isFinite(number) ? number : 0;
}

function updateCompanyField(element) {
  if (!hasPermission('settings')) return;
  const key = element.dataset.company;
  if (!key || !contactFieldValid(element)) return;
  if (element.matches('[data-decimal]') && !markDecimalField(element)) return;
  state.company[key] = companyFieldValue(key, element.value);
  if (key === 'currency' && !state.draft.currency) state.draft.currency = element.value;
}

function completeCompanySettings() {
  Object.assign(state.company, OndrixFiscal.currency(state.company));
  if (!String(state.company.country ?? '').trim()) throw new Error(tr('Indiquez le pays.', 'أدخل البلد.'));
  callOptional('collectCustomTaxes');
}

function collectSettingsFromDom() {
  if (!hasPermission('settings')) return false;
  const fields = $$('[data-company]');
  if (refusedContactField(fields)) return false;
  const notNumber = fields.find((element) => element.matches('[data-decimal]') && !markDecimalField(element));
  if (notNumber) {
    showToast(decimalFieldMessage(notNumber), true);
    return false;
  }
  // A refused collection leaves state as it was, so no later save stores half of it.
  const before = JSON.stringify({ company: state.company, numbering: state.numbering });
  fields.forEach(updateCompanyField);
  for (const input of $$('[data-numbering]')) state.numbering[input.dataset.numbering] = numberingFieldValue(input);
  try {
    completeCompanySettings();
  } catch (error) {
    ({ company: state.company, numbering: state.numbering } = JSON.parse(before));
    showToast(errorMessage(error), true);
    return false;
  }
  const language = $('#settings-language');
  if (language && OndrixI18n.has(language.value)) state.lang = language.value;
  return true;
}

/* ---- Settings: logo and stamp ---- */

const IMAGE_SIGNATURES = {
  'image/png': (bytes) => [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a].every((byte, index) => bytes[index] === byte),
  'image/jpeg': (bytes) => bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff,
  'image/webp': (bytes) => String.fromCharCode(...bytes.slice(0, 4)) === 'RIFF' && String.fromCharCode(...bytes.slice(8, 12)) === 'WEBP',
};
const MAX_IMAGE_BYTES = 2500000;
const IMAGE_SAVED_TEXTS = { logo: 'Logo enregistré localement.', stamp: 'Cachet et signature enregistrés localement.' };

// The declared type is only the file's claim; its first bytes must agree.
async function imageSignatureMatches(file, type) {
  const bytes = Array.from(new Uint8Array(await file.slice(0, 12).arrayBuffer()));
  return IMAGE_SIGNATURES[type](bytes);
}

async function saveImageSetting(file, key) {
  if (!hasPermission('settings') || !file || !Object.prototype.hasOwnProperty.call(IMAGE_SAVED_TEXTS, key)) return;
  const type = String(file.type || '').toLowerCase();
  if (!Object.prototype.hasOwnProperty.call(IMAGE_SIGNATURES, type)) throw new Error('Utilisez une image PNG, JPG ou WebP.');
  if (file.size > MAX_IMAGE_BYTES) throw new Error('L’image dépasse 2,5 Mo.');
  if (!(await imageSignatureMatches(file, type))) throw new Error('Utilisez une image PNG, JPG ou WebP.');
  const url = safeImageUrl(await fileToDataUrl(file));
  if (!url) throw new Error('Ce format d’image n’est pas accepté.');
  const previous = state.company[key];
  state.company[key] = url;
  try {
    await persistData({ strict: true });
  } catch (error) {
    state.company[key] = previous;
    renderShell();
    throw error;
  }
  renderShell();
  showToast(IMAGE_SAVED_TEXTS[key]);
}

/* ---- Modules screen ---- */

const moduleCards = [
  { name: 'Facturation, Stock essentiel & Fiscalité', icon: 'documents', text: 'Devis, BL, factures, reçus, clients, rapports, retenues à la source et préparation TEIF.',
    active: () => enabledBlocks.invoicing && enabledBlocks.fiscal, note: ['Inclus dans Ondrix', 'مشمول في Ondrix'] },
  { name: 'Étiquettes & codes-barres', icon: 'barcode', text: 'Codes 128, prix, références et planches A4 imprimables depuis le catalogue.',
    active: () => enabledBlocks.labels, note: 'Bloc indépendant · désactivé' },
  { name: ['Stock essentiel', 'المخزون الأساسي'], icon: 'box', text: ['Quantités, entrées, sorties, inventaires et lien facturation.', 'الكميات والحركات والجرد والربط بالفوترة.'],
    active: () => true, note: ['Inclus sans supplément', 'مشمول دون تكلفة إضافية'] },
  { name: 'Stock avancé & Achats', icon: 'box', text: 'Multi-dépôts, achats et commandes fournisseurs.', note: 'Module futur' },
  { name: 'Caisse', icon: 'wallet', text: 'Entrées, sorties, clôtures et journal de caisse.', note: 'Bloc indépendant' },
  { name: 'Production & Matières premières', icon: 'settings', text: 'Nomenclatures, consommations et coût de fabrication.', note: 'Nécessite Stock & Achats' },
  { name: 'Paie', icon: 'users', text: 'Salariés, bulletins et suivi des paiements.', note: 'Bloc indépendant' },
  { name: 'Pointage', icon: 'clock', text: 'Présences, retards, horaires et absences.', note: 'Compatible avec Paie' },
  { name: 'Chèques & Traites', icon: 'fileText', text: 'Échéances, remises et suivi des règlements.', note: 'Bloc indépendant' },
  { name: 'Travail en équipe', icon: 'wifi', text: 'Plusieurs postes sur le même réseau local.', note: 'Sans cloud obligatoire' },
];

function shownText(text) {
  return Array.isArray(text) ? tr(...text) : text;
}

function moduleCard(card) {
  const active = card.active ? card.active() : false;
  const name = shownText(card.name);
  const badge = active ? `<span class="badge active">${escapeHtml(L('active'))}</span>` : `<span class="badge">${escapeHtml(tr('Éteint', 'مطفأ'))}</span>`;
  const interest = active ? ''
    : `<button type="button" class="button ghost" data-action="module-interest" data-module="${escapeHtml(name)}">${icon('lock', 15)}${escapeHtml(tr('Non activé', 'غير مفعّل'))}</button>`;
  return `<article class="module-card${active ? ' active' : ''}">
    <div class="module-card-head">${icon(active ? 'check' : card.icon, 20)}${badge}</div>
    <h3 dir="auto">${escapeHtml(name)}</h3><p dir="auto">${escapeHtml(shownText(card.text))}</p>
    <small dir="auto">${escapeHtml(shownText(card.note))}</small>${interest}</article>`;
}

function renderModules() {
  const subtitle = tr('Facturation, stock essentiel et fiscalité sont inclus. Connect reste facultatif.', 'الفوترة والمخزون الأساسي والجباية مشمولة. يبقى Connect اختيارياً.');
  return `${pageHead(escapeHtml(L('modules')), escapeHtml(subtitle))}<div class="module-grid">${moduleCards.map(moduleCard).join('')}</div>`;
}

/* ---- Onboarding assistant ---- */

const ONBOARDING_LAST_STEP = 7;
const onboardingCountries = ['Tunisie', 'Algérie', 'Maroc', 'Libye', 'Sénégal', 'Côte d’Ivoire', 'Autre pays'];
const onboardingCurrencies = ['TND', 'DZD', 'MAD', 'LYD', 'XOF', 'EUR', 'USD'];
const onboardingActivities = [['Commerce', 'box'], ['Services', 'settings'], ['Fabrication', 'building'], ['Activité mixte', 'blocks']];

function onboardingStep() {
  const step = Math.floor(Number(state.onboardingStep) || 0);
  return Math.min(ONBOARDING_LAST_STEP, Math.max(0, step));
}

function languageCard(code, mark, name, note, direction) {
  const chosen = state.lang === code ? ' selected' : '';
  return `<button type="button" class="onboarding-card${chosen}" data-action="onboarding-lang" data-lang="${code}" dir="${direction}" aria-pressed="${Boolean(chosen)}">
    <span class="onboarding-mark">${escapeHtml(mark)}</span><strong>${escapeHtml(name)}</strong><small>${escapeHtml(note)}</small></button>`;
}

// A stored value outside the list stays a choice, so continuing never replaces it unseen.
function onboardingSelect(key, label, choices) {
  const current = String(state.company[key] ?? '');
  const all = current && !choices.includes(current) ? [current, ...choices] : choices;
  return fiscalSettingField(key, label, `<select id="company-${key}" data-onboarding-company="${key}">${fiscalChoiceOptions(all.map((value) => [value, value]), current)}</select>`);
}

function onboardingInput(key, label, placeholder) {
  return `<div class="field"><label for="onboarding-${key}">${escapeHtml(label)}</label><input id="onboarding-${key}" type="text" data-onboarding-company="${key}" value="${escapeHtml(state.company[key])}" placeholder="${escapeHtml(placeholder)}" dir="auto"></div>`;
}

function onboardingNumberingField(kind) {
  const minimum = minimumNextNumber(kind.key);
  const value = OndrixDocuments.nextNumberSetting(state.numbering[kind.key], minimum);
  const id = `onboarding-numbering-${kind.key}`;
  return `<div class="field half"><label for="${id}">${escapeHtml(`${kind.fr} — prochain numéro`)}</label>
    <div class="prefix-field" dir="ltr"><span class="prefix">${escapeHtml(documentSeriesPrefix(kind.key))}</span><input id="${id}" type="number" data-onboarding-numbering="${kind.key}" min="${minimum}" step="1" value="${value}" inputmode="numeric"></div>
    <small dir="auto">${escapeHtml('Prochain : ')}<span dir="ltr" data-onboarding-numbering-help="${kind.key}">${escapeHtml(formattedDocumentNumber(kind.key, value))}</span></small></div>`;
}

// The texts under the switches follow the live settings rather than the first-start defaults.
function onboardingTaxSwitches() {
  const { company, toggles } = state;
  const fodec = toggles.fodec ? `Taux : ${OndrixNumberText.percent(company.fodecRate)}` : 'Désactivé pour le moment';
  return `<div class="switch-list">
    ${switchRow('vat', 'Assujetti à la TVA', `Taux par défaut : ${OndrixNumberText.percent(company.defaultVat)}`)}
    ${switchRow('fodec', 'FODEC', fodec)}
    ${switchRow('stamp', 'Timbre fiscal', `Montant fixe : ${formatMoney(company.stampAmount)}`)}
  </div>`;
}

const onboardingSteps = [
  { icon: 'blocks', title: 'Bienvenue dans Ondrix', text: 'Choisissez la langue et commencez à votre rythme.',
    content: () => `<div class="onboarding-cards">${languageCard('fr', 'FR', 'Français', 'Interface et documents', 'ltr')}${languageCard('ar', 'عر', 'العربية', 'الواجهة والوثائق', 'rtl')}</div>
      <p class="settings-note">${escapeHtml('Nouvelle installation · Commencer vide · Restaurer une sauvegarde')}</p>` },
  { icon: 'money', title: 'Pays & devise', text: 'Ondrix adapte les formats, mais vous gardez la main.',
    content: () => `<div class="form-grid">${onboardingSelect('country', 'Pays', onboardingCountries)}${onboardingSelect('currency', 'Devise', onboardingCurrencies)}</div>` },
  { icon: 'box', title: 'Votre activité', text: 'Cette information aide à préparer votre espace de travail.',
    content: () => `<div class="onboarding-cards">${onboardingActivities.map(([name, iconName]) => {
      const chosen = state.company.activity === name ? ' selected' : '';
      return `<button type="button" class="onboarding-card${chosen}" data-action="onboarding-activity" data-activity="${escapeHtml(name)}" aria-pressed="${Boolean(chosen)}">${icon(iconName, 22)}<strong>${escapeHtml(name)}</strong></button>`;
    }).join('')}</div>` },
  { icon: 'building', title: 'Votre entreprise', text: 'Ces coordonnées seront reprises sur les documents.',
    content: () => `<div class="form-grid">${onboardingInput('legalName', 'Raison sociale', 'Nom légal de l’entreprise')}${onboardingInput('taxId', 'Matricule fiscal / NIF', 'Facultatif selon le pays')}${onboardingInput('address', 'Adresse', 'Adresse complète')}</div>` },
  { icon: 'palette', title: 'Logo, cachet & signature', text: 'Personnalisez le modèle professionnel inclus.',
    content: () => `<div class="image-settings">${logoButton('Ajouter un logo')}${stampButton('Ajouter cachet & signature')}</div>` },
  { icon: 'tax', title: 'Fiscalité', text: 'TVA, FODEC en pourcentage et timbre fiscal fixe.', content: onboardingTaxSwitches },
  { icon: 'hash', title: 'Reprise de numérotation', text: 'Continuez après votre dernier document, sans recommencer à 1.',
    content: () => `<div class="numbering-example">${icon('info', 18)}<div dir="auto"><strong>${escapeHtml('Exemple : 20 factures déjà émises')}</strong>
      <p>${escapeHtml('Saisissez ')}<b>21</b>${escapeHtml(' pour que la prochaine facture soit ')}<b dir="ltr">${escapeHtml(formattedDocumentNumber('invoice', 21))}</b></p></div></div>
      <div class="form-grid">${docTypes.map(onboardingNumberingField).join('')}</div>
      <p class="settings-note" dir="auto">${escapeHtml('Les brouillons ne prennent aucun numéro. Vous pourrez modifier ces valeurs plus tard dans Réglages → Numérotation.')}</p>` },
  { icon: 'check', title: 'Vous êtes prêt', text: 'La facturation et la fiscalité fonctionnent localement sur cet appareil.',
    content: () => `<div class="onboarding-done" dir="auto"><span class="onboarding-check">${icon('check', 34)}</span><strong>${escapeHtml('Bienvenue chez Ondrix')}</strong>
      <p>${escapeHtml('Vos données restent sur cet appareil. Une sauvegarde peut être restaurée après réinstallation.')}</p></div>` },
];

function renderOnboardingModal() {
  const step = onboardingStep();
  const { icon: iconName, title, text, content } = onboardingSteps[step];
  const bar = onboardingSteps.map((_, index) => `<span class="${index <= step ? 'filled' : ''}"></span>`).join('');
  const back = step > 0 ? `<button type="button" class="button ghost" data-action="onboarding-prev">${escapeHtml('← Retour')}</button>` : '';
  const forward = step < ONBOARDING_LAST_STEP
    ? `<button type="button" class="button primary" data-action="onboarding-next">${escapeHtml('Continuer')} <span aria-hidden="true">→</span></button>`
    : `<button type="button" class="button primary" data-action="finish-onboarding">${icon('check', 16)}${escapeHtml('Ouvrir Ondrix')}</button>`;
  const body = `<div class="onboarding" data-onboarding-step="${step + 1}">
    <div class="onboarding-bar" aria-hidden="true">${bar}</div>
    <div class="onboarding-intro">${icon(iconName, 26)}<div dir="auto"><h3>${escapeHtml(title)}</h3><p class="page-sub">${escapeHtml(text)}</p></div></div>
    ${content()}</div>`;
  return modal(escapeHtml(`Configuration · ${step + 1}/8`), body, back + forward, true);
}

function currencyDefaults(code) {
  try {
    return OndrixFiscal.currency({ currency: code });
  } catch {
    return null;
  }
}

// The assistant shows no symbol or decimals: those that were the old
// currency's own defaults follow the new currency rather than stay behind.
function changeCompanyCurrency(code) {
  const company = state.company;
  const before = currencyDefaults(company.currency);
  const after = currencyDefaults(code);
  if (code !== company.currency && before && after) {
    if (company.currencySymbol === before.currencySymbol) company.currencySymbol = after.currencySymbol;
    if (company.decimals === before.decimals) company.decimals = after.decimals;
  }
  company.currency = code;
}

function collectOnboardingFromDom() {
  if (!hasPermission('settings')) return false;
  const fields = $$('[data-onboarding-company]');
  if (refusedContactField(fields)) return false;
  for (const element of fields) {
    const key = element.dataset.onboardingCompany;
    if (key === 'currency') changeCompanyCurrency(element.value);
    else state.company[key] = element.value;
  }
  for (const input of $$('[data-onboarding-numbering]')) {
    const kind = input.dataset.onboardingNumbering;
    state.numbering[kind] = OndrixDocuments.nextNumberSetting(input.value, minimumNextNumber(kind));
  }
  return true;
}

function onboardingOpen() {
  return Boolean(state.overlay && state.overlay.type === 'onboarding');
}

// While the assistant is open its own fields are the form; the screen under
// it still shows older values that must not overwrite what the assistant took.
function collectOpenForm() {
  return onboardingOpen() ? collectOnboardingFromDom() : collectSettingsFromDom();
}

function openOnboarding(step) {
  state.onboardingStep = step;
  state.overlay = { type: 'onboarding' };
  renderOverlay();
}

function moveOnboarding(by) {
  if (!collectOnboardingFromDom()) return;
  state.onboardingStep = Math.min(ONBOARDING_LAST_STEP, Math.max(0, onboardingStep() + by));
  renderShell();
}

async function finishOnboarding() {
  if (!collectOnboardingFromDom()) return;
  try {
    await persistData({ strict: true });
  } catch (error) {
    showToast(errorMessage(error), true);
    return;
  }
  state.overlay = null;
  state.onboardingStep = 0;
  renderShell();
  showToast('Configuration terminée. Bienvenue dans Ondrix !');
}

/* ---- Settings and onboarding actions ---- */

const settingsActions = {
  'settings-tab': (element) => {
    if (!collectSettingsFromDom()) return;
    state.settingsTab = element.dataset.tab;
    renderShell();
  },
  'toggle-setting': async (element) => {
    const key = element.dataset.key;
    if (key === 'pin' || !Object.prototype.hasOwnProperty.call(state.toggles, key) || !collectOpenForm()) return;
    state.toggles[key] = !state.toggles[key];
    await persistData();
    renderShell();
  },
  'save-settings': async () => {
    if (!collectSettingsFromDom()) return;
    await persistData({ quiet: false });
    renderShell();
  },
  'open-fiscal-hub': async () => {
    if (!collectSettingsFromDom()) return;
    await persistData();
    navigate('fiscal');
  },
  'upload-logo': () => $('#logo-file').click(),
  'upload-stamp': () => $('#stamp-file').click(),
  onboarding: () => openOnboarding(0),
  'open-numbering-onboarding': () => {
    if (collectSettingsFromDom()) openOnboarding(6);
  },
  'onboarding-lang': (element) => {
    if (!OndrixI18n.has(element.dataset.lang)) return;
    state.lang = element.dataset.lang;
    renderShell();
  },
  'onboarding-activity': (element) => {
    if (!collectOnboardingFromDom()) return;
    state.company.activity = element.dataset.activity;
    renderShell();
  },
  'onboarding-next': () => moveOnboarding(1),
  'onboarding-prev': () => moveOnboarding(-1),
  'finish-onboarding': finishOnboarding,
  'module-interest': (element) => {
    const name = element.dataset.module;
    showToast(tr(`${name} reste éteint jusqu’à sa construction.`, `${name} يبقى مطفأً إلى حين إنجازه.`));
  },
};

async function settingsAction(action, element) {
  if (!Object.prototype.hasOwnProperty.call(settingsActions, action)) return false;
  await settingsActions[action](element);
  return true;
}

const IMAGE_INPUTS = { 'logo-file': 'logo', 'stamp-file': 'stamp' };

async function settingsChange(event) {
  const target = event.target;
  if (target.id === 'restore-file') {
    await restoreFromInput(target);
    return true;
  }
  if (Object.prototype.hasOwnProperty.call(IMAGE_INPUTS, target.id)) {
    const [file] = target.files || [];
    // Cleared so that choosing the same file again is a change too.
    target.value = '';
    try {
      await saveImageSetting(file, IMAGE_INPUTS[target.id]);
    } catch (error) {
      const text = typeof error === 'string' ? error : error && error.message;
      showToast(text || 'Image impossible à enregistrer.', true);
    }
    return true;
  }
  if (!target.matches('[data-onboarding-company], [data-onboarding-numbering]')) return false;
  // Without the permission the shell puts the stored values back.
  if (!hasPermission('settings')) return false;
  if (collectOnboardingFromDom()) showOnboardingNumbering(target);
  return true;
}

// The change fires as the field loses focus, often to a press on "Continuer":
// the field is brought up to date in place, since drawing the dialog anew
// would take away the button under the pointer and lose that click.
function showOnboardingNumbering(input) {
  const kind = input.dataset.onboardingNumbering;
  if (!kind) return;
  input.value = String(state.numbering[kind]);
  const help = document.querySelector(`[data-onboarding-numbering-help="${CSS.escape(kind)}"]`);
  if (help) help.textContent = formattedDocumentNumber(kind, state.numbering[kind]);
}

/* ---- Partners: telephone keys, references and the shared entity forms ---- */

function phoneKey(value) {
  return OndrixPartners.phoneKey(value);
}

function phoneMatches(phone, query) {
  return OndrixPartners.phoneMatches(phone, query);
}

function contactMatches(contact, query) {
  return OndrixPartners.contactMatches(contact, query);
}

function referenceFor(prefix, list) {
  return OndrixPartners.referenceFor(prefix, list, state.device.prefix || '');
}

// The products it gives a reference or a barcode are changed records.
function migrateProductReferences(list) {
  const before = new Map((list || []).map((product) => [product, product && [product.ref, product.barcode, product.previousRefs]]));
  OndrixPartners.migrateProductReferences(list);
  for (const [product, members] of before) {
    if (members && (product.ref !== members[0] || product.barcode !== members[1] || product.previousRefs !== members[2])) {
      noteRecordChange('products', product);
    }
  }
  return list;
}

function parseDelimitedText(text) {
  return OndrixPartners.parseDelimitedText(text);
}

function normalizeHeader(value) {
  return OndrixPartners.normalizeHeader(value);
}

const ENTITY_SAVED_TEXT = ['Fiche enregistrée dans le répertoire.', 'تم حفظ البطاقة في الدليل.'];

function isSupplierContact(contact) {
  return String(contact.role || '').toLowerCase().includes('fournisseur');
}

function contactByKey(key) {
  if (!key) return null;
  return clients.find((contact) => contact.uuid === key) || clients.find((contact) => contact.name === key) || null;
}

function productByRef(ref) {
  if (!ref) return null;
  return products.find((product) => product.ref === ref) || null;
}

function optionList(values, selected) {
  return values.map(([value, label]) => `<option value="${escapeHtml(value)}"${value === selected ? ' selected' : ''}>${escapeHtml(label)}</option>`).join('');
}

function entitySelectField(id, label, values, selected, extra = '') {
  return `<div class="field half"><label for="${id}">${escapeHtml(label)}</label><select id="${id}" ${extra}>${optionList(values, selected)}</select></div>`;
}

function inputValue(id) {
  const element = document.getElementById(id);
  return element ? fieldValue(element).trim() : '';
}

function isChecked(id) {
  const element = document.getElementById(id);
  return Boolean(element && element.checked);
}

function openEntityForm(kind, options = {}) {
  callOptional('rememberEditor');
  state.drawer = null;
  state.overlay = {
    type: kind === 'client' ? 'add-client' : 'add-product',
    kind: kind === 'service' ? 'Service' : 'Produit',
    editRef: options.editRef || '',
    editName: options.editName || '',
    lineIndex: options.lineIndex === undefined ? null : options.lineIndex,
    select: options.select === undefined ? state.route === 'editor' : Boolean(options.select),
    defaultRole: options.defaultRole || 'Client',
    operationId: newSyncEntityId(),
  };
  renderShell();
}

function formOperationId(overlay) {
  if (!overlay.operationId) overlay.operationId = newSyncEntityId();
  return overlay.operationId;
}

function entitySaved() {
  callOptional('forgetEntityForm');
  const overlay = state.overlay || {};
  state.overlay = null;
  if (overlay.returnToFiscal) state.route = 'fiscal';
  renderChanges();
  showToast(tr(...ENTITY_SAVED_TEXT));
}

async function confirmEntityForm(kind) {
  const overlay = state.overlay;
  if (!overlay || state.entityBusy || state.photoBusy) return;
  try {
    const saved = kind === 'client' ? await confirmContactForm(overlay) : await confirmProductForm(overlay);
    if (saved) entitySaved();
  } catch (error) {
    showToast(errorMessage(error), true);
  }
}

/* ---- Contacts: saving ---- */

function saveContact(input, { editId = null, operationId = newSyncEntityId(), select = false } = {}) {
  if (!requirePermission('contacts')) return Promise.resolve(null);
  return commerceTransaction(() => {
    const previous = editId ? clients.find((contact) => contact.uuid === editId) || null : null;
    if (!previous) {
      const existing = clients.find((contact) => contact.uuid === operationId);
      if (existing) return existing;
    }
    const { confirmDuplicate, ...fields } = input;
    const rules = contactRules();
    if (rules) rules.assertRecord(fields, state.lang, previous || undefined);
    const built = OndrixPartners.contactRecord(fields, {
      previous, contacts: clients, operationId, series: state.device.prefix || '', confirmDuplicate: confirmDuplicate === true,
    });
    const record = withSyncMetadata(built, previous);
    if (previous) clients[clients.indexOf(previous)] = record;
    else clients.unshift(record);
    return record;
  }).then((record) => {
    if (record && select) callOptional('selectClient', record.uuid);
    return record;
  });
}

const CONTACT_PHOTO_TYPES = ['image/png', 'image/jpeg', 'image/webp'];
const CONTACT_PHOTO_MAX_BYTES = 2500000;

async function chosenContactPhoto(previous) {
  const input = document.getElementById('client-photo');
  const file = input && input.files && input.files[0];
  if (!file) return previous ? previous.photo || '' : '';
  if (!CONTACT_PHOTO_TYPES.includes(file.type) || file.size > CONTACT_PHOTO_MAX_BYTES) {
    throw new Error('Photo PNG, JPG ou WebP : maximum 2,5 Mo.');
  }
  return safeImageUrl(await fileToDataUrl(file)) || (previous ? previous.photo || '' : '');
}

async function confirmContactForm(overlay) {
  const previous = contactByKey(overlay.editName);
  const photo = await chosenContactPhoto(previous);
  const input = {
    name: inputValue('client-name'),
    ref: inputValue('client-ref'),
    phone: inputValue('client-phone'),
    email: inputValue('client-email'),
    address: inputValue('client-address'),
    tax: inputValue('client-tax'),
    role: inputValue('client-role'),
    identifierType: inputValue('client-identifier-type') || 'MF',
    birthDate: inputValue('client-birth-date'),
    lang: inputValue('client-lang') || 'Français',
    photo,
    confirmDuplicate: isChecked('client-duplicate-confirm'),
  };
  return saveContact(input, { editId: previous ? previous.uuid : null, operationId: formOperationId(overlay), select: overlay.select === true });
}

/* ---- Contacts: the form ---- */

const CONTACT_ROLES = ['Client', 'Fournisseur', 'Client + fournisseur'];
const IDENTIFIER_TYPES = [['MF', 'MF'], ['CIN', 'CIN'], ['PASSPORT', 'PASSPORT'], ['OTHER', 'OTHER']];
const CONTACT_LANGUAGES = [['Français', 'Français'], ['العربية', 'العربية'], ['Bilingue', 'Bilingue']];

function shownValue(value) {
  return value === '—' ? '' : value || '';
}

function renderQuickClientModal() {
  const overlay = state.overlay || {};
  const contact = contactByKey(overlay.editName);
  const c = contact || {};
  const title = contact ? tr('Modifier le contact', 'تعديل جهة الاتصال') : tr('Nouveau client', 'حريف جديد');
  const body = `<div class="form-grid">
    ${field('client-name', tr('Nom / raison sociale', 'الاسم / التسمية الاجتماعية'), c.name || '', 'text', 'autocomplete="off"')}
    ${field('client-ref', tr('Référence', 'المرجع'), contact ? c.ref || '' : referenceFor('CLI', clients))}
    ${field('client-phone', tr('Téléphone', 'الهاتف'), shownValue(c.phone), 'tel', 'dir="ltr"')}
    <div class="field duplicate-phone" id="client-duplicate-notice" hidden></div>
    ${field('client-email', tr('E-mail', 'البريد الإلكتروني'), c.email || '', 'email', 'dir="ltr"')}
    ${field('client-address', tr('Adresse', 'العنوان'), c.address || '')}
    ${field('client-tax', tr('Matricule fiscal / identifiant', 'المعرّف الجبائي / المعرّف'), shownValue(c.tax))}
    ${entitySelectField('client-role', tr('Rôle', 'الدور'), CONTACT_ROLES.map((role) => [role, roleLabel(role)]), c.role || overlay.defaultRole || 'Client')}
    ${entitySelectField('client-identifier-type', tr('Type d’identifiant', 'نوع المعرّف'), IDENTIFIER_TYPES, c.identifierType || 'MF')}
    ${field('client-birth-date', tr('Date de naissance (si CIN)', 'تاريخ الولادة (بطاقة التعريف)'), c.birthDate || '', 'date')}
    ${entitySelectField('client-lang', tr('Langue préférée', 'اللغة المفضلة'), CONTACT_LANGUAGES.map(([value, label]) => [value, value === 'Bilingue' ? tr(label, 'ثنائي اللغة') : label]), c.lang || 'Français')}
    <div class="field half"><label for="client-photo">${escapeHtml(tr('Photo facultative', 'صورة اختيارية'))}</label><input id="client-photo" type="file" accept="image/png,image/jpeg,image/webp"></div>
  </div>`;
  const footer = `<button type="button" class="button ghost" data-action="close-overlay">${escapeHtml(tr('Annuler', 'إلغاء'))}</button>
    <button type="button" class="button primary" data-action="confirm-add-client">${escapeHtml(tr('Enregistrer', 'حفظ'))}</button>`;
  return modal(escapeHtml(title), body, footer);
}

// The notice names the other contact that already holds the typed number.
function showDuplicatePhoneNotice() {
  const notice = document.getElementById('client-duplicate-notice');
  if (!notice || !state.overlay) return;
  const edited = contactByKey(state.overlay.editName);
  const owner = OndrixPartners.phoneOwner(clients, inputValue('client-phone'), (contact) => contact === edited);
  if (!owner) {
    notice.hidden = true;
    notice.innerHTML = '';
    return;
  }
  const ticked = isChecked('client-duplicate-confirm');
  notice.hidden = false;
  notice.innerHTML = `<p>${escapeHtml(tr('Téléphone déjà enregistré pour', 'الهاتف مسجّل مسبقاً لـ'))} <strong>${escapeHtml(owner.name)}</strong></p>
    <label class="check-field"><input id="client-duplicate-confirm" type="checkbox"${ticked ? ' checked' : ''}><span>${escapeHtml(tr('Créer une fiche distincte avec ce téléphone', 'إنشاء بطاقة مستقلة بهذا الهاتف'))}</span></label>`;
}

/* ---- Contacts: the screens ---- */

const ROLE_ARABIC = { Client: 'حريف', Fournisseur: 'مزوّد', 'Client + fournisseur': 'حريف + مزوّد' };
const CONTACT_TYPE_ARABIC = { Entreprise: 'مؤسسة', Particulier: 'شخص طبيعي' };

// A contact's type is free text from the form or an import: the usual ones are named in Arabic, any
// other stays as written.
function contactTypeLabel(type) {
  const value = type || 'Entreprise';
  return state.lang === 'ar' && Object.prototype.hasOwnProperty.call(CONTACT_TYPE_ARABIC, value) ? CONTACT_TYPE_ARABIC[value] : value;
}

function roleLabel(role) {
  const value = role || 'Client';
  return state.lang === 'ar' && ROLE_ARABIC[value] ? ROLE_ARABIC[value] : value;
}

function contactAvatar(contact) {
  const photo = safeImageUrl(contact.photo);
  if (photo) return `<span class="avatar contact-avatar"><img src="${escapeHtml(photo)}" alt=""></span>`;
  const letters = contact.initials || String(contact.name || '').slice(0, 2).toUpperCase();
  return `<span class="avatar contact-avatar">${escapeHtml(letters)}</span>`;
}

const PARTNER_FILTERS = {
  all: () => true,
  client: (contact) => String(contact.role || '').toLowerCase().includes('client'),
  fournisseur: (contact) => String(contact.role || '').toLowerCase().includes('fournisseur'),
  both: (contact) => contact.role === 'Client + fournisseur',
};

function partnerFilterButton(filter, label) {
  const count = clients.filter(PARTNER_FILTERS[filter]).length;
  const active = state.partnerFilter === filter ? ' active' : '';
  return `<button type="button" class="filter-button${active}" data-action="partner-filter" data-filter="${filter}">${escapeHtml(label)} <span class="count">${count}</span></button>`;
}

function contactCard(contact) {
  const due = Number(contact.due) || 0;
  const key = contact.uuid || contact.name;
  return `<button type="button" class="contact-card" data-action="client-detail" data-client="${escapeHtml(key)}">
    ${contactAvatar(contact)}
    <span class="contact-main"><strong dir="auto">${escapeHtml(contact.name)}</strong><small><span dir="auto">${escapeHtml(contactTypeLabel(contact.type))}</span> · <span dir="ltr">${escapeHtml(contact.phone || '—')}</span></small></span>
    <span class="role-pill">${escapeHtml(roleLabel(contact.role))}</span>
    <span class="contact-tax"><small>${escapeHtml(tr('Matricule fiscal', 'المعرّف الجبائي'))}</small><span dir="ltr">${escapeHtml(contact.tax || '—')}</span></span>
    <span class="contact-due${due ? ' alert' : ''}"><bdi>${escapeHtml(formatMoney(due))}</bdi></span>
  </button>`;
}

function renderClients() {
  const actions = `<button type="button" class="button ghost" data-action="import-partners">${icon('upload', 16)}${escapeHtml(tr('Importer un CSV depuis Excel', 'استيراد CSV من Excel'))}</button>
    <button type="button" class="button primary" data-action="add-client">${icon('userPlus', 16)}${escapeHtml(tr('Nouveau contact', 'جهة اتصال جديدة'))}</button>`;
  const head = pageHead(escapeHtml(tr('Clients / Fournisseurs', 'الحرفاء / المزوّدون')),
    escapeHtml(tr('Une même fiche peut être client, fournisseur, ou les deux — sans doublon.', 'نفس البطاقة يمكن أن تكون حريفاً أو مزوّداً أو الاثنين معاً — دون تكرار.')), actions);
  if (!clients.length) {
    return `${head}<section class="empty-state">${icon('users', 28)}<h2>${escapeHtml(tr('Aucun client ou fournisseur', 'لا يوجد حرفاء أو مزوّدون'))}</h2>
      <p>${escapeHtml(tr('La liste est vierge. Ajoutez votre premier contact.', 'القائمة فارغة. أضف أول جهة اتصال.'))}</p>
      <button type="button" class="button primary" data-action="add-client">${escapeHtml(tr('Ajouter un contact', 'إضافة جهة اتصال'))}</button></section>`;
  }
  const filters = [partnerFilterButton('all', tr('Tous', 'الكل')), partnerFilterButton('client', tr('Clients', 'الحرفاء')),
    partnerFilterButton('fournisseur', tr('Fournisseurs', 'المزوّدون')), partnerFilterButton('both', tr('Les deux', 'الاثنان'))].join('');
  const placeholder = tr('Téléphone, nom, référence ou matricule fiscal', 'الهاتف أو الاسم أو المرجع أو المعرّف الجبائي');
  return `${head}
    <div class="list-toolbar"><div class="filter-group">${filters}</div>
      <input id="partner-search" type="search" placeholder="${escapeHtml(placeholder)}" aria-label="${escapeHtml(placeholder)}" autocomplete="off"></div>
    <div id="partner-list">${windowedList(shownContacts(''), contactCard, CONTACT_GRID)}</div>`;
}

const CONTACT_GRID = { open: '<section class="contact-grid">', close: '</section>' };

// The contacts of the chosen role that the search finds, by phone or by name, reference or tax number.
function shownContacts(query) {
  const filter = PARTNER_FILTERS[state.partnerFilter] || PARTNER_FILTERS.all;
  const wanted = query.trim().toLowerCase();
  return clients.filter((contact) => filter(contact) && (!wanted || phoneMatches(contact.phone || '', wanted)
    || [contact.name, contact.ref, contact.phone, contact.tax].map((part) => part || '').join(' ').toLowerCase().includes(wanted)));
}

function filterContactCards(query) {
  const holder = document.getElementById('partner-list');
  if (holder) redrawWindowedList(holder, shownContacts(query), contactCard, CONTACT_GRID);
}

function renderSuppliers() {
  const actions = `<button type="button" class="button primary" data-action="add-client" data-role="Fournisseur">${icon('userPlus', 16)}${escapeHtml(tr('Nouveau fournisseur', 'مزوّد جديد'))}</button>`;
  const head = pageHead(escapeHtml(tr('Fournisseurs', 'المزوّدون')),
    escapeHtml(tr('Les coordonnées sont disponibles ici. Archives des factures d’achat disponibles hors ligne.', 'المعطيات متوفرة هنا. أرشيف فواتير الشراء متاح دون اتصال.')), actions);
  const note = `<p class="page-sub">${escapeHtml(tr('Photos, scans et PDF originaux conservés dans chaque fiche fournisseur.', 'الصور والنسخ الممسوحة وملفات PDF الأصلية محفوظة في كل بطاقة مزوّد.'))}</p>`;
  const suppliers = clients.filter(isSupplierContact);
  if (!suppliers.length) {
    return `${head}${note}<section class="empty-state"><h2>${escapeHtml(tr('Aucun fournisseur', 'لا يوجد مزوّدون'))}</h2>
      <button type="button" class="button primary" data-action="add-client" data-role="Fournisseur">${escapeHtml(tr('Ajouter un fournisseur', 'إضافة مزوّد'))}</button></section>`;
  }
  const rows = suppliers.map((contact) => `<tr data-action="client-detail" data-client="${escapeHtml(contact.uuid || contact.name)}">
    <td dir="auto">${escapeHtml(contact.name)}</td><td dir="ltr">${escapeHtml(contact.tax || '—')}</td><td dir="ltr">${escapeHtml(contact.phone || '—')}</td><td>${escapeHtml(roleLabel(contact.role))}</td></tr>`).join('');
  return `${head}${note}<div class="table-wrap"><table class="data-table"><thead><tr><th>${escapeHtml(tr('Nom', 'الاسم'))}</th><th>${escapeHtml(tr('Matricule fiscal', 'المعرّف الجبائي'))}</th><th>${escapeHtml(tr('Téléphone', 'الهاتف'))}</th><th>${escapeHtml(tr('Rôle', 'الدور'))}</th></tr></thead><tbody>${rows}</tbody></table></div>`;
}

function drawerFigure(label, value, ltr = false) {
  return `<div class="drawer-figure"><small>${escapeHtml(label)}</small><strong${ltr ? ' dir="ltr"' : ''}>${escapeHtml(value)}</strong></div>`;
}

function renderClientDrawer(key) {
  const contact = contactByKey(key);
  if (!contact) return '';
  const checks = pageFunction('partnerFiscalChecks') && pageFunction('renderCheckList')
    ? renderCheckList(partnerFiscalChecks(contact), true) : '';
  const birth = contact.birthDate ? `<p>${escapeHtml(tr('Naissance : ', 'الولادة: '))}<span dir="ltr">${escapeHtml(contact.birthDate)}</span></p>` : '';
  const history = callOptional('renderCustomerHistory', contact) || '';
  const archive = isSupplierContact(contact) ? callOptional('renderSupplierArchives', contact) || '' : '';
  return `<header class="drawer-head"><span class="eyebrow">${escapeHtml(tr('FICHE CLIENT / FOURNISSEUR', 'بطاقة حريف / مزوّد'))}</span>
      <button type="button" class="icon-button" data-action="close-drawer" aria-label="${escapeHtml(tr('Fermer', 'إغلاق'))}">${icon('x', 17)}</button></header>
    <div class="drawer-title">${contactAvatar(contact)}<div><h2 dir="auto">${escapeHtml(contact.name)}</h2><span class="role-pill">${escapeHtml(roleLabel(contact.role))}</span></div></div>
    <div class="drawer-figures">
      ${drawerFigure(tr('Téléphone', 'الهاتف'), contact.phone || '—', true)}
      ${drawerFigure(tr('Identifiant', 'المعرّف'), `${contact.identifierType || 'MF'} · ${contact.tax || '—'}`, true)}
      ${drawerFigure(tr('Total facturé', 'مجموع الفوترة'), formatMoney(Number(contact.invoiced) || 0))}
      ${drawerFigure(tr('Reste à recevoir', 'الباقي للاستخلاص'), formatMoney(Number(contact.due) || 0))}
    </div>
    <section class="drawer-section"><h3>${escapeHtml(tr('Coordonnées', 'المعطيات'))}</h3>
      <p dir="auto">${escapeHtml(contact.address || tr('Adresse non renseignée', 'العنوان غير مذكور'))}</p>
      <p dir="ltr">${escapeHtml(contact.email || tr('E-mail non renseigné', 'البريد الإلكتروني غير مذكور'))}</p>${birth}</section>
    <section class="drawer-section"><h3>${escapeHtml(tr('Préparation fiscale', 'التحضير الجبائي'))}</h3>${checks}</section>
    <div class="drawer-actions">
      <button type="button" class="button primary" data-action="new-document">${escapeHtml(tr('Nouveau document', 'وثيقة جديدة'))}</button>
      <button type="button" class="button" data-action="edit-client" data-client="${escapeHtml(contact.uuid || contact.name)}">${escapeHtml(tr('Modifier', 'تعديل'))}</button>
      <button type="button" class="button ghost" data-action="export-contact" data-client="${escapeHtml(contact.uuid || contact.name)}">${icon('download', 16)}${escapeHtml(tr('Exporter la fiche', 'تصدير البطاقة'))}</button>
    </div>${history}${archive}`;
}

/* ---- Contacts: CSV import and export ---- */

const IMPORT_STEP_ROWS = 500;
const IMPORT_PROGRESS_AFTER_MS = 1000;

// Shown once an import has run for a second, and kept up to date between
// its steps.
function importProgress(started) {
  let element = null;
  return {
    show(read, rows) {
      if (!element && Date.now() - started < IMPORT_PROGRESS_AFTER_MS) return;
      if (!element) {
        element = document.createElement('div');
        element.className = 'toast import-progress';
        element.setAttribute('role', 'status');
        const label = document.createElement('span');
        label.className = 'toast-text';
        element.append(label, document.createElement('progress'));
        $('#toast-root').append(element);
      }
      element.querySelector('.toast-text').textContent = tr(`Import en cours : ${read} / ${rows} lignes…`, `جارٍ الاستيراد: ${read} / ${rows} سطر…`);
      const bar = element.querySelector('progress');
      bar.max = rows;
      bar.value = read;
    },
    close() {
      if (element) element.remove();
    },
  };
}

async function importPartnersFile(file) {
  if (!file || !hasPermission('contacts') || state.entityBusy || state.validationBusy) return;
  const progress = importProgress(Date.now());
  try {
    if (file.size > OndrixPartners.MAX_IMPORT_BYTES) throw new Error('Le fichier dépasse 5 Mo.');
    const bytes = new Uint8Array(await file.arrayBuffer());
    const rules = contactRules();
    const job = OndrixPartners.contactImport(bytes, clients, {
      validate: (record) => (rules ? rules.assertRecord(record, state.lang) : undefined),
      lang: state.lang,
      series: state.device.prefix || '',
    });
    // The rows are checked against the contacts as they stand, so nothing
    // may save a contact while the page reads the file between its steps.
    state.entityBusy = true;
    try {
      while (!job.step(IMPORT_STEP_ROWS)) {
        progress.show(job.read(), job.rows);
        await nextTurn();
      }
    } finally {
      state.entityBusy = false;
    }
    const { accepted, skipped } = job.result();
    if (accepted.length) {
      const added = await commerceTransaction(() => {
        for (const contact of accepted) clients.push(withSyncMetadata({ ...contact }));
        return true;
      });
      if (!added) return;
    }
    navigate('clients');
    showToast(OndrixPartners.importNotice(accepted.length, skipped));
  } catch (error) {
    showToast(errorMessage(error) || 'Import impossible.', true);
  } finally {
    progress.close();
  }
}

function exportContactCsv(contact) {
  const file = OndrixPartners.contactFile(contact, OndrixShell.csvText);
  downloadFile(file.name, file.text, file.type);
  showToast(tr('Fiche contact téléchargée.', 'تم تنزيل بطاقة جهة الاتصال.'));
}

/* ---- Products: saving ---- */

function saveProduct(input, { editId = null, operationId = newSyncEntityId(), select = false, lineIndex = null } = {}) {
  if (!requirePermission('catalog')) return Promise.resolve(null);
  return commerceTransaction(() => {
    const previous = editId ? products.find((product) => product.uuid === editId) || null : null;
    if (!previous) {
      const existing = products.find((product) => product.uuid === operationId);
      if (existing) return existing;
    }
    if (input.photo !== undefined) OndrixProductPhotos.validate(input.photo);
    const { record: built, initial } = OndrixPartners.productRecord(input, {
      previous, products, movements: stockMovements, company: state.company, operationId,
      series: state.device.prefix || '', costAllowed: hasCostAccess(), rules: { stock: OndrixStock, economics: OndrixEconomics },
    });
    const record = withSyncMetadata(built, previous);
    if (previous) products[products.indexOf(previous)] = record;
    else products.unshift(record);
    if (initial) appendStockMovement(OndrixStock.movement(initial, products, stockMovements));
    return record;
  }).then((record) => {
    if (record && select) callOptional('selectProduct', record.uuid, lineIndex);
    return record;
  });
}

function fieldPresent(id) {
  return Boolean(document.getElementById(id));
}

async function confirmProductForm(overlay) {
  const previous = productByRef(overlay.editRef);
  const economicInput = pageFunction('economicFormInput');
  const photo = typeof overlay.photo === 'string' ? overlay.photo : (previous ? previous.photo || '' : '');
  const input = {
    name: inputValue('new-product-name'),
    price: inputValue('new-product-price'),
    salePriceBasis: inputValue('new-product-price-basis'),
    photo,
    ar: inputValue('new-product-ar'),
    ref: inputValue('new-product-ref'),
    category: inputValue('new-product-category'),
    kind: inputValue('new-product-kind') || overlay.kind,
    unit: inputValue('new-product-unit'),
    vat: fieldPresent('new-product-vat') ? inputValue('new-product-vat') : undefined,
    active: inputValue('new-product-active') !== 'archived',
    fodecApplicable: isChecked('new-product-fodec'),
    supplierId: inputValue('new-product-supplier'),
    trackStock: isChecked('new-product-track'),
    initialQuantity: inputValue('new-product-initial'),
    lowStockThreshold: inputValue('new-product-threshold'),
  };
  if (economicInput && hasCostAccess()) input.costInput = economicInput();
  return saveProduct(input, { editId: previous ? previous.uuid : null, operationId: formOperationId(overlay), select: overlay.select === true, lineIndex: overlay.lineIndex });
}

/* ---- Products: the form ---- */

function renderEconomicProductForm() {
  const overlay = state.overlay || {};
  const product = productByRef(overlay.editRef);
  const p = product || {};
  const kind = product ? p.kind || 'Produit' : overlay.kind || 'Produit';
  const service = kind === 'Service';
  const locked = product ? OndrixPartners.hasStockHistory(product, stockMovements) : false;
  const lockedAttribute = locked ? 'disabled' : '';
  let title = tr('Nouveau produit', 'منتج جديد');
  if (product) title = tr('Modifier la fiche', 'تعديل البطاقة');
  else if (service) title = tr('Nouveau service', 'خدمة جديدة');
  const suppliers = [['', tr('Non renseigné', 'غير محدد')], ...clients.filter(isSupplierContact).map((contact) => [contact.uuid, contact.name])];
  const quantityField = locked ? `<p class="page-sub">${escapeHtml(tr('Corrigez les quantités depuis Stock, avec un motif.', 'صحّح الكميات من المخزون مع ذكر السبب.'))}</p>`
    : field('new-product-initial', tr('Quantité initiale (vide = inconnue)', 'الكمية الأولية (فارغ = غير معروفة)'), '', 'number');
  const costSection = hasCostAccess() ? callOptional('renderProductCostSection', product, kind) || ''
    : `<p class="page-sub">${escapeHtml(tr('Les coûts sont protégés. Vous pouvez enregistrer et facturer immédiatement.', 'التكاليف محمية. يمكنك الحفظ والفوترة فوراً.'))}</p>`;
  const body = `<p class="page-sub">${escapeHtml(tr('Seule la désignation est obligatoire. Complétez le reste quand vous le souhaitez.', 'التسمية وحدها إجبارية. أكمل البقية متى شئت.'))}</p>
    <div class="form-grid">
      ${field('new-product-name', tr('Désignation *', 'التسمية *'), p.name || '', 'text', 'autocomplete="off"')}
      ${field('new-product-price', tr('Prix de vente catalogue (facultatif)', 'سعر البيع (اختياري)'), p.price, 'number')}
      ${entitySelectField('new-product-price-basis', tr('Base du prix de vente', 'أساس سعر البيع'), [['HT', 'HT'], ['TTC', 'TTC']], p.salePriceBasis || state.company.priceMode || 'HT')}
    </div>
    ${OndrixProductPhotos.form(product)}
    <details class="form-details"${product ? ' open' : ''}><summary>${escapeHtml(tr('Informations complémentaires', 'معلومات إضافية'))}</summary>
      <div class="form-grid">
        ${field('new-product-ar', 'التسمية بالعربية', p.ar || '', 'text', 'dir="rtl"')}
        ${field('new-product-ref', tr('Référence (automatique si vide)', 'المرجع (آلي إذا كان فارغاً)'), p.ref || '')}
        ${field('new-product-category', tr('Catégorie', 'الصنف'), p.category || '')}
        ${entitySelectField('new-product-kind', tr('Type', 'النوع'), [['Produit', tr('Produit', 'منتج')], ['Service', tr('Service', 'خدمة')]], kind, lockedAttribute)}
        ${field('new-product-unit', tr('Unité (facultative)', 'الوحدة (اختيارية)'), p.unit || '', 'text', lockedAttribute)}
        ${field('new-product-vat', tr('TVA (%)', 'الأداء على القيمة المضافة (%)'), product ? p.vat : state.company.defaultVat, 'number')}
        ${entitySelectField('new-product-active', tr('État', 'الحالة'), [['active', tr('Actif', 'نشط')], ['archived', tr('Archivé', 'مؤرشف')]], p.active === false ? 'archived' : 'active')}
        <label class="check-field"><input id="new-product-fodec" type="checkbox"${p.fodecApplicable === false ? '' : ' checked'}><span>FODEC ${escapeHtml(tr('si activée', 'إذا كانت مفعّلة'))}</span></label>
        ${entitySelectField('new-product-supplier', tr('Fournisseur (facultatif)', 'المزوّد (اختياري)'), suppliers, p.supplierId || '')}
      </div>
      <div id="product-stock-fields" class="form-grid"${service ? ' hidden' : ''}>
        <label class="check-field"><input id="new-product-track" type="checkbox"${p.trackStock ? ' checked' : ''}${locked || service ? ' disabled' : ''}><span>${escapeHtml(tr('Suivre les quantités en stock', 'متابعة الكميات في المخزون'))}</span></label>
        ${quantityField}
        ${field('new-product-threshold', tr('Seuil d’alerte (facultatif)', 'حدّ التنبيه (اختياري)'), product ? p.lowStockThreshold : '', 'number')}
      </div>
    </details>${costSection}`;
  const footer = `<button type="button" class="button ghost" data-action="close-overlay">${escapeHtml(tr('Annuler', 'إلغاء'))}</button>
    <button type="button" class="button primary" data-action="confirm-add-product">${escapeHtml(L('save'))}</button>`;
  return modal(escapeHtml(title), body, footer, true);
}

// Choosing a service clears tracking; a default unit follows the kind.
function productKindChanged(select) {
  const service = select.value === 'Service';
  const track = document.getElementById('new-product-track');
  if (track) {
    track.disabled = service;
    if (service) track.checked = false;
  }
  const block = document.getElementById('product-stock-fields');
  if (block) block.hidden = service;
  const unit = document.getElementById('new-product-unit');
  if (unit && ['Pièce', 'Forfait'].includes(unit.value.trim())) unit.value = OndrixPartners.defaultUnit(select.value);
}

/* ---- Products: the catalogue and the drawer ---- */

const CATALOG_FILTERS = {
  all: () => true,
  archived: (product) => product.active === false,
  Produit: (product) => product.active !== false && product.kind !== 'Service',
  Service: (product) => product.active !== false && product.kind === 'Service',
};

function kindLabel(kind) {
  return kind === 'Service' ? tr('Service', 'خدمة') : tr('Produit', 'منتج');
}

function activeLabel(product) {
  return product.active === false ? tr('Archivé', 'مؤرشف') : tr('Actif', 'نشط');
}

function productStockText(product) {
  return OndrixStock.managed(product) ? `${OndrixNumberText.decimal(stockQuantity(product))} ${product.unit || ''}`.trim() : '—';
}

function productRow(product) {
  return `<tr data-action="product-detail" data-product="${escapeHtml(product.ref)}">
    <td dir="ltr">${escapeHtml(product.ref)}</td>
    <td><strong dir="auto">${escapeHtml(product.name)}</strong>${product.ar ? `<small dir="rtl">${escapeHtml(product.ar)}</small>` : ''}</td>
    <td>${escapeHtml(kindLabel(product.kind))}</td><td>${escapeHtml(product.category || '—')}</td><td>${escapeHtml(product.unit || '')}</td>
    <td dir="ltr">${escapeHtml(OndrixNumberText.percent(Number(product.vat) || 0))}</td>
    <td>${escapeHtml(product.price === null || product.price === undefined ? '—' : formatMoney(product.price))}</td>
    <td>${escapeHtml(productStockText(product))}</td><td>${escapeHtml(activeLabel(product))}</td></tr>`;
}

function renderProducts() {
  const actions = `<button type="button" class="button" data-action="add-service">${icon('plus', 16)}${escapeHtml(tr('Nouveau service', 'خدمة جديدة'))}</button>
    <button type="button" class="button primary" data-action="add-product">${icon('plus', 16)}${escapeHtml(tr('Nouveau produit', 'منتج جديد'))}</button>`;
  const head = pageHead(escapeHtml(tr('Articles & services', 'المنتجات والخدمات')),
    escapeHtml(tr('Produits et services réutilisables. Stock essentiel inclus.', 'منتجات وخدمات قابلة لإعادة الاستعمال. المخزون الأساسي مشمول.')), actions);
  const current = Object.prototype.hasOwnProperty.call(CATALOG_FILTERS, state.catalogFilter) ? state.catalogFilter : 'all';
  const filterButton = (value, label) => `<button type="button" class="filter-button${current === value ? ' active' : ''}" data-action="catalog-filter" data-filter="${value}">${escapeHtml(label)}</button>`;
  const filters = [filterButton('all', tr('Tous', 'الكل')), filterButton('Produit', tr('Produits', 'المنتجات')),
    filterButton('Service', tr('Services', 'الخدمات')), filterButton('archived', tr('Archivés', 'المؤرشفة'))].join('');
  const placeholder = tr('Référence, désignation, catégorie', 'المرجع، التسمية، الصنف');
  const rows = shownProducts('');
  const headers = [tr('Référence', 'المرجع'), tr('Désignation', 'التسمية'), tr('Type', 'النوع'), tr('Catégorie', 'الصنف'), tr('Unité', 'الوحدة'),
    tr('TVA', 'الأداء'), tr('Prix HT', 'السعر دون أداء'), tr('Stock', 'المخزون'), tr('État', 'الحالة')].map((label) => `<th>${escapeHtml(label)}</th>`).join('');
  const table = rows.length
    ? `<div class="table-wrap"><table class="data-table catalog-table">${CATALOG_COLUMNS}<thead><tr>${headers}</tr></thead></table>
      <div id="catalog-list">${windowedList(rows, productRow, CATALOG_ROWS)}</div></div>`
    : `<p class="empty-note">${escapeHtml(tr('Aucun article dans cette sélection.', 'لا توجد منتجات في هذا الاختيار.'))}</p>`;
  return `${renderConflictNotice()}${head}
    <div class="list-toolbar"><div class="filter-group">${filters}</div>
      <input id="catalog-search" type="search" placeholder="${escapeHtml(placeholder)}" aria-label="${escapeHtml(placeholder)}" autocomplete="off"></div>
    ${table}`;
}

// The head and each part of the rows are tables of their own, of the same fixed columns, so that they line up.
const CATALOG_COLUMNS = `<colgroup>${'<col>'.repeat(9)}</colgroup>`;
const CATALOG_ROWS = { open: `<table class="data-table catalog-table">${CATALOG_COLUMNS}<tbody>`, close: '</tbody></table>' };

function catalogFilter() {
  return CATALOG_FILTERS[Object.prototype.hasOwnProperty.call(CATALOG_FILTERS, state.catalogFilter) ? state.catalogFilter : 'all'];
}

// The articles of the chosen kind whose reference, names or category hold the search.
function shownProducts(query) {
  const wanted = query.trim().toLowerCase();
  const kind = catalogFilter();
  return products.filter((product) => kind(product)
    && [product.ref, product.name, product.ar, product.category].map((part) => part || '').join(' ').toLowerCase().includes(wanted));
}

function filterCatalogRows(query) {
  const holder = document.getElementById('catalog-list');
  if (holder) redrawWindowedList(holder, shownProducts(query), productRow, CATALOG_ROWS);
}

function renderProductDrawer(ref) {
  const product = productByRef(ref);
  if (!product) return '';
  const photo = OndrixProductPhotos.preview(product.photo);
  const stock = OndrixStock.managed(product) ? `<section class="drawer-section"><h3>${escapeHtml(tr('Stock disponible', 'المخزون المتوفر'))}</h3>
      <p><strong>${escapeHtml(productStockText(product))}</strong></p>
      <button type="button" class="button" data-action="stock-movement" data-product="${escapeHtml(product.uuid)}">${escapeHtml(tr('Mouvement de stock', 'حركة مخزون'))}</button></section>` : '';
  const price = product.price === null || product.price === undefined ? '—' : formatMoney(product.price);
  return `<header class="drawer-head"><span class="eyebrow">${escapeHtml(tr('ARTICLE', 'منتج'))}</span>
      <button type="button" class="icon-button" data-action="close-drawer" aria-label="${escapeHtml(tr('Fermer', 'إغلاق'))}">${icon('x', 17)}</button></header>
    ${photo ? `<div class="product-photo-preview">${photo}</div>` : ''}
    <div class="drawer-title"><div><h2 dir="auto">${escapeHtml(product.name)}</h2><span class="role-pill">${escapeHtml(activeLabel(product))}</span></div></div>
    <div class="drawer-figures">
      ${drawerFigure(tr('Référence', 'المرجع'), product.ref || '', true)}
      ${drawerFigure(tr('Type', 'النوع'), kindLabel(product.kind))}
      ${drawerFigure(tr('Prix HT', 'السعر دون أداء'), price)}
      ${drawerFigure(tr('TVA', 'الأداء'), OndrixNumberText.percent(Number(product.vat) || 0), true)}
    </div>${stock}
    <section class="drawer-section"><h3>${escapeHtml(tr('Libellé bilingue', 'التسمية بلغتين'))}</h3><p dir="auto">${escapeHtml(product.name)}</p><p dir="rtl">${escapeHtml(product.ar || '—')}</p></section>
    <div class="drawer-actions"><button type="button" class="button primary" data-action="edit-product" data-product="${escapeHtml(product.ref)}">${escapeHtml(tr('Modifier', 'تعديل'))}</button></div>
    <p class="page-sub">${escapeHtml(tr('Changer ce prix n’altère jamais les anciens documents.', 'تغيير هذا السعر لا يغيّر أبداً الوثائق السابقة.'))}</p>`;
}

/* ---- Partners and catalogue: actions and field events ---- */

function inlineLineIndex(element) {
  const picker = state.overlay && Number.isInteger(state.overlay.lineIndex) ? state.overlay.lineIndex : null;
  if (picker !== null) return picker;
  const index = Number.parseInt(element.dataset.line, 10);
  return Number.isInteger(index) ? index : null;
}

const partnerActions = {
  'add-client': (element) => openEntityForm('client', { defaultRole: element.dataset.role || (state.route === 'suppliers' ? 'Fournisseur' : 'Client') }),
  'edit-client': (element) => {
    const contact = contactByKey(element.dataset.client);
    if (contact) openEntityForm('client', { editName: contact.uuid || contact.name, defaultRole: contact.role || 'Client' });
  },
  'new-client-inline': (element) => openEntityForm('client', { select: true, lineIndex: inlineLineIndex(element) }),
  'confirm-add-client': () => confirmEntityForm('client'),
  'import-partners': () => {
    const input = document.getElementById('partner-import-file');
    if (input) input.click();
  },
  'export-contact': (element) => {
    const contact = contactByKey(element.dataset.client);
    if (contact) exportContactCsv(contact);
  },
  'add-product': () => openEntityForm('product'),
  'add-service': () => openEntityForm('service'),
  'edit-product': (element) => {
    const product = productByRef(element.dataset.product);
    if (product) openEntityForm(product.kind === 'Service' ? 'service' : 'product', { editRef: product.ref });
  },
  'new-product-inline': (element) => openEntityForm('product', { select: true, lineIndex: inlineLineIndex(element) }),
  'new-service-inline': (element) => openEntityForm('service', { select: true, lineIndex: inlineLineIndex(element) }),
  'confirm-add-product': () => confirmEntityForm('product'),
  'catalog-filter': (element) => {
    state.catalogFilter = element.dataset.filter;
    renderShell();
  },
  'remove-product-photo': () => {
    if (!state.overlay || state.photoBusy) return;
    state.overlay.photo = '';
    const box = document.getElementById('product-photo-preview');
    if (box) box.innerHTML = '';
    callOptional('rememberEntityForm');
  },
};

document.addEventListener('input', (event) => {
  const target = event.target;
  if (!(target instanceof HTMLInputElement)) return;
  if (target.id === 'client-phone') showDuplicatePhoneNotice();
  if (target.id === 'partner-search') filterContactCards(target.value);
  if (target.id === 'catalog-search') filterCatalogRows(target.value);
});

document.addEventListener('change', (event) => {
  const target = event.target;
  if (!(target instanceof Element)) return;
  if (target.id === 'new-product-kind') productKindChanged(target);
  if (target.id === 'partner-import-file' || target.matches('[data-product-photo]')) {
    const [file] = target.files || [];
    target.value = '';
    if (target.id === 'partner-import-file') importPartnersFile(file);
    else OndrixProductPhotos.change(file);
  }
});
