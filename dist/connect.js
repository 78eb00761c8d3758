// Team account rules: working mode, roles and permissions, and the identity
// and change stamp every business record carries. The namespace holds the
// rules as pure functions of the data they read, so node can test them; the
// page functions at the end of the file only hand them `state`.

const OndrixConnect = (() => {
  "use strict";

  const ALL = ["documents", "payments", "contacts", "catalog", "settings", "members"];

  // For display only: the page checks the status's own permissions.
  const roles = deepFreeze({
    owner: { name: "Propriétaire", permissions: ALL },
    admin: { name: "Administrateur", permissions: ALL },
    sales: { name: "Commercial", permissions: ["documents", "contacts", "catalog"] },
    accountant: { name: "Comptable", permissions: ["documents", "payments", "contacts"] },
    viewer: { name: "Consultation", permissions: [] },
  });

  const COST_ROLES = ["owner", "admin", "accountant"];

  const ACTION_PERMISSIONS = [
    [["new-client-inline", "choose-client", "pick-client", "pick-counter"], "contacts"],
    [["new-product-inline", "new-service-inline", "add-service", "stock-movement", "stock-reverse",
      "stock-save", "resolve-conflict", "resolve-separate", "resolve-inventory"], "catalog"],
    [["choose-product", "pick-product", "free-line"], "documents"],
    [["toggle-setting", "save-settings", "upload-logo", "upload-stamp", "finish-onboarding",
      "restore-backup", "onboarding-next", "onboarding-activity", "open-numbering-onboarding"], "settings"],
    [["add-client", "edit-client", "confirm-add-client", "import-partners", "fiscal-add-supplier"], "contacts"],
    [["add-product", "edit-product", "confirm-add-product"], "catalog"],
    [["recover-backup"], "store-recovery"],
    [["add-advance", "save-advance", "receipt-for-payment", "remove-draft-advance", "record-payment",
      "add-withholding", "confirm-add-withholding", "validate-withholding"], "payments"],
  ];

  // Opening or saving a document: a receipt is a payment, anything else a document.
  const EDITOR_ACTIONS = ["new-document", "select-doc-type", "validate-document",
    "confirm-validate-document", "save-draft", "convert-document", "edit-draft",
    "duplicate-document", "add-line", "remove-line"];

  function deepFreeze(value) {
    if (value !== null && typeof value === "object") {
      Object.values(value).forEach(deepFreeze);
      Object.freeze(value);
    }
    return value;
  }

  function mode(status, now = Date.now()) {
    if (!status) return "offline";
    const refreshBy = typeof status.refreshBy === "string" ? Date.parse(status.refreshBy) : NaN;
    if (status.active === true && status.memberActive === true && refreshBy > Number(now)) {
      return "connect";
    }
    return "connect-unavailable";
  }

  function grantOf(page) {
    return (page.connect && page.connect.grant) || null;
  }

  // A registered database belongs to a team whose member's rights are unknown
  // until a status of its company is accepted: it works as a team account that
  // must be refreshed, never as a lone installation holding every right.
  function unknownMember(page) {
    return !grantOf(page) && isObject(page.account) && page.account.registered === true;
  }

  function workingMode(page, now = Date.now()) {
    return unknownMember(page) ? "connect-unavailable" : mode(grantOf(page), now);
  }

  // The cached status a registered database may start from: its own company's.
  function cachedGrant(status, account) {
    if (!isObject(status) || !isObject(account) || account.registered !== true) return null;
    return present(status.companyId) && status.companyId === account.companyId ? status : null;
  }

  // Hidden costs stay hidden unless the host said otherwise.
  function costAccess(page) {
    if (page.storageBlocked) return false;
    if (!page.costAccess || page.costAccess.allowed !== true) return false;
    if (unknownMember(page)) return false;
    const grant = grantOf(page);
    if (!grant) return true;
    return grant.memberActive === true && COST_ROLES.includes(grant.role);
  }

  function permits(page, permission, now = Date.now()) {
    // A data folder that cannot be written permits reading alone, hidden
    // costs included for whoever may see them.
    if (page.storageReadOnly === true && permission !== "costs") return false;
    // The one thing a blocked store permits: replacing it by a backup, for
    // whoever could restore one.
    if (permission === "store-recovery") {
      const readable = { ...page, storageBlocked: false };
      return page.storageBlocked === true && permits(readable, "settings", now) && costAccess(readable);
    }
    if (page.storageBlocked) return false;
    if (permission === "costs") return costAccess(page);
    const grant = grantOf(page);
    switch (workingMode(page, now)) {
      case "offline": return true;
      case "connect": return Array.isArray(grant.permissions) && grant.permissions.includes(permission);
      default: return false;
    }
  }

  function actionPermission(action, docType) {
    for (const [actions, permission] of ACTION_PERMISSIONS) {
      if (actions.includes(action)) return permission;
    }
    if (EDITOR_ACTIONS.includes(action)) return docType === "receipt" ? "payments" : "documents";
    return null;
  }

  /* ---- Record identity ---- */

  const COUNTER_KINDS = ["order", "quote", "delivery", "invoice", "receipt", "credit"];
  const RECORD_COLLECTIONS = ["docs", "clients", "products", "withholdings"];

  function present(value) {
    return value !== undefined && value !== null && value !== "";
  }

  function firstPresent(...values) {
    return values.find(present);
  }

  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  // FNV-1a over Unicode code points, so a character outside the BMP counts once.
  function hash(value) {
    const text = value === undefined || value === null ? "" : String(value);
    let h = 2166136261;
    for (const ch of text) {
      h ^= ch.codePointAt(0);
      h = Math.imul(h, 16777619) >>> 0;
    }
    return h.toString(16).padStart(8, "0");
  }

  function randomUuidFunction() {
    const cryptoObject = globalThis.crypto;
    return cryptoObject && typeof cryptoObject.randomUUID === "function" ? () => cryptoObject.randomUUID() : null;
  }

  function uuid(seed = "") {
    const random = randomUuidFunction();
    if (!present(seed) && random) return random();
    const source = present(seed) ? String(seed) : `${Date.now()}-${Math.random()}-${Math.random()}`;
    const h = [0, 1, 2, 3].map((i) => hash(`${i}:${source}`)).join("");
    return `${h.slice(0, 8)}-${h.slice(8, 12)}-4${h.slice(13, 16)}-a${h.slice(17, 20)}-${h.slice(20, 32)}`;
  }

  function stampOf(record) {
    return record && isObject(record._sync) ? record._sync : null;
  }

  // The record with these members: itself when it holds each of them
  // already, so a step makes new only the records it changes.
  function withMembers(record, members) {
    for (const [key, value] of Object.entries(members)) {
      if (!Object.prototype.hasOwnProperty.call(record, key) || !Object.is(record[key], value)) return { ...record, ...members };
    }
    return record;
  }

  // The metadata members a record holds, its own where it has them.
  function metadataOf(record, companyId, deviceKey, now) {
    const stamp = stampOf(record) || {};
    const identitySeed = present(stamp.id)
      ? stamp.id
      : `${companyId}:${firstPresent(record.id, record.ref, record.name) ?? JSON.stringify(record)}`;
    return {
      uuid: present(record.uuid) ? record.uuid : uuid(identitySeed),
      company_id: firstPresent(record.company_id, companyId),
      device_id: firstPresent(record.device_id, stamp.deviceId, deviceKey),
      created_at: firstPresent(record.created_at, record.createdAt, stamp.updatedAt, now),
      updated_at: firstPresent(record.updated_at, record.updatedAt, stamp.updatedAt, now),
      sync_status: firstPresent(record.sync_status, "local"),
      deleted_at: record.deleted_at ?? null,
    };
  }

  function metadata(record, companyId, deviceKey, now) {
    return { ...record, ...metadataOf(record, companyId, deviceKey, now) };
  }

  function counter(value) {
    return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;
  }

  // One local change: the record keeps its identity, creator and creation
  // time, and this device's counter rises by exactly one.
  function changed(record, previous, { companyId, deviceKey, now, newId }) {
    const before = previous || null;
    const prior = stampOf(before) || stampOf(record) || {};
    const versions = isObject(prior.versions) ? { ...prior.versions } : {};
    versions[deviceKey] = counter(versions[deviceKey]) + 1;
    const result = metadata(record, companyId, deviceKey, now);
    result.uuid = firstPresent(before && before.uuid, record.uuid) || uuid();
    result.device_id = firstPresent(before && before.device_id, record.device_id, deviceKey);
    result.created_at = firstPresent(before && before.created_at, record.created_at, record.createdAt, now);
    result.updated_at = now;
    result.sync_status = "pending";
    result._sync = { id: present(prior.id) ? prior.id : newId(), versions, deviceId: deviceKey, updatedAt: now };
    if (present(prior.conflictOf)) result._sync.conflictOf = prior.conflictOf;
    return result;
  }

  function combined(left, right) {
    const a = stampOf(left) || {};
    const b = stampOf(right) || {};
    const versions = {};
    for (const stamp of [a, b]) {
      const vector = isObject(stamp.versions) ? stamp.versions : {};
      for (const key of Object.keys(vector)) versions[key] = Math.max(versions[key] || 0, counter(vector[key]));
    }
    const later = String(b.updatedAt ?? "") > String(a.updatedAt ?? "") ? b : a;
    return { ...later, versions, id: a.id };
  }

  function sortedValue(value) {
    if (Array.isArray(value)) return value.map(sortedValue);
    if (!isObject(value)) return value;
    // Own members, "__proto__" included, never a prototype.
    return Object.fromEntries(Object.keys(value).sort().map((key) => [key, sortedValue(value[key])]));
  }

  // Gives an old snapshot its company identity, this device's own counters
  // and record metadata; running it again changes nothing. The snapshot given
  // is not changed: what differs is new, the rest is shared with it.
  function migrate(snapshot, device, now) {
    const data = { ...snapshot };
    const deviceKey = firstPresent(device && device.id, device && device.prefix) || "web";
    const account = isObject(data.account) ? data.account : {};
    data.account = { registered: false, ...account, companyId: present(account.companyId) ? account.companyId : uuid() };
    data.numberingOffline = isObject(data.numberingOffline) ? { ...data.numberingOffline } : {};
    if (!isObject(data.numberingOffline[deviceKey])) {
      const owned = !present(data.numberingDeviceId) || data.numberingDeviceId === deviceKey;
      const counters = owned ? { ...(isObject(data.numbering) ? data.numbering : {}) }
        : Object.fromEntries(COUNTER_KINDS.map((kind) => [kind, 1]));
      data.numberingOffline[deviceKey] = { prefix: (device && device.prefix) || "", counters };
    }
    const entry = data.numberingOffline[deviceKey];
    data.numbering = { ...(isObject(entry.counters) ? entry.counters : {}) };
    data.numberingDeviceId = deviceKey;
    data.numberingConnect = isObject(data.numberingConnect) ? data.numberingConnect : {};
    data.pendingValidations = Array.isArray(data.pendingValidations) ? data.pendingValidations : [];
    for (const name of RECORD_COLLECTIONS) {
      const records = Array.isArray(data[name]) ? data[name] : [];
      data[name] = records.map((record) => (isObject(record)
        ? withMembers(record, metadataOf(record, data.account.companyId, deviceKey, now)) : record));
    }
    data.schemaVersion = 6;
    return data;
  }

  /* ---- Server numbering and the account tab's choices ---- */

  const PREFIXES = Object.freeze({ quote: "DEV", order: "CMD", delivery: "BL", invoice: "FAC", credit: "AV", receipt: "REC" });

  function kindOf(pending) {
    const request = isObject(pending && pending.request) ? pending.request : {};
    const record = isObject(pending && pending.record) ? pending.record : {};
    return firstPresent(request.type, record.type) || "";
  }

  // A server number is outside input: it must name this record and company,
  // count from one, carry the kind's prefix and be no other document's.
  function numberingAccepted(numbering, pending, companyId, documents = []) {
    if (!isObject(numbering) || !isObject(pending) || !isObject(pending.record)) return false;
    const record = pending.record;
    const prefix = PREFIXES[kindOf(pending)];
    if (!present(record.uuid) || numbering.uuid !== record.uuid) return false;
    if (!present(companyId) || numbering.companyId !== companyId) return false;
    if (!Number.isSafeInteger(numbering.number) || numbering.number < 1) return false;
    if (typeof numbering.id !== "string" || !prefix || !numbering.id.startsWith(`${prefix}-`)) return false;
    return !documents.some((doc) => isObject(doc) && doc.id === numbering.id && doc.uuid !== record.uuid);
  }

  function nextServerCounter(current, number) {
    return Math.max(counter(current) || 1, number + 1);
  }

  function contentHashText(record) {
    return JSON.stringify(sortedValue(record));
  }

  function base64Url(bytes) {
    let binary = "";
    for (const byte of bytes) binary += String.fromCharCode(byte);
    return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  }

  // Every role but the owner's; only an owner may name an administrator.
  function assignableRoles(ownRole) {
    return Object.keys(roles).filter((role) => role !== "owner" && (role !== "admin" || ownRole === "owner"));
  }

  function roleName(role) {
    return (Object.prototype.hasOwnProperty.call(roles, role) ? roles[role] : roles.viewer).name;
  }

  return Object.freeze({
    roles, mode, workingMode, cachedGrant, costAccess, permits, actionPermission,
    hash, uuid, metadata, changed, combined, sortedValue, migrate,
    numberingAccepted, nextServerCounter, contentHashText, base64Url, assignableRoles, roleName,
  });
})();

function connectMode() {
  return OndrixConnect.workingMode(state);
}

function hasPermission(permission) {
  return OndrixConnect.permits(state, permission);
}

function requirePermission(permission) {
  if (hasPermission(permission)) return true;
  if (state.storageReadOnly) {
    showToast(OndrixShell.readOnlyText(state.lang), true);
    return false;
  }
  showToast(connectMode() === "connect-unavailable"
    ? "Actualisez Connect avec Internet pour vérifier vos droits. Les documents restent consultables."
    : "Cette action n’est pas autorisée sur cet appareil ou pour votre rôle.", true);
  return false;
}

function permissionForAction(action) {
  return OndrixConnect.actionPermission(action, state.docType);
}

function hasCostAccess() {
  return OndrixConnect.costAccess(state);
}

function requireCostAccess() {
  if (hasCostAccess()) return true;
  showToast(tr("Coûts et rentabilité réservés aux utilisateurs habilités. Déverrouillez depuis Sécurité.",
    "التكاليف والربحية مخصّصة للمستخدمين المخوّلين. افتح القفل من الأمان."), true);
  return false;
}

/* ---- Record identity in the page ---- */

function stampDeviceKey() {
  return state.device.id || state.device.platform || "local";
}

function newSyncEntityId() {
  const cryptoObject = globalThis.crypto;
  if (cryptoObject && typeof cryptoObject.randomUUID === "function") return cryptoObject.randomUUID();
  return `sync-${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

function withSyncMetadata(record, previous = null) {
  return OndrixConnect.changed(record, previous, {
    companyId: state.account.companyId,
    deviceKey: stampDeviceKey(),
    now: new Date().toISOString(),
    newId: newSyncEntityId,
  });
}

function markSyncUpdated(record) {
  if (!record) return record;
  return Object.assign(record, withSyncMetadata(record, record));
}

function combinedSyncMetadata(left, right) {
  return OndrixConnect.combined(left, right);
}

function syncHash(value) {
  return OndrixConnect.hash(value);
}

function syncSortedValue(value) {
  return OndrixConnect.sortedValue(value);
}

/* ---- The team account in the page ---- */

const CONNECT_OTHER_COMPANY = "Cette base locale appartient à une autre société. Sauvegardez-la avant de changer de compte.";
const CONNECT_NUMBERING_INCOHERENT = "Réponse de numérotation incohérente.";
const CONNECT_RECORD_COLLECTIONS = () => ({ docs, clients, products, withholdings });

const connectTabShown = () => {
  return state.route === "settings" && state.settingsTab === "connect";
}

// A status of the registered company, or the first company this database
// meets, becomes the grant; the database's records then carry its id. The
// records change in the store turn that saves them: in the turn handed in
// (that of a running validation or recovery), else in one of its own.
function acceptConnectStatus(status, turn = null) {
  if (!status || typeof status !== "object" || !status.companyId) return Promise.resolve();
  return joinStoreTurn(turn, (own) => acceptStatusInTurn(status, own));
}

const acceptStatusInTurn = async (status, turn) => {
  if (state.account.registered && state.account.companyId !== status.companyId) throw new Error(CONNECT_OTHER_COMPANY);
  const undo = undoPoint();
  const before = { grant: state.connect.grant, error: state.connect.error };
  state.account = { ...state.account, companyId: status.companyId, registered: true };
  for (const [key, records] of Object.entries(CONNECT_RECORD_COLLECTIONS())) {
    for (const record of records) if (record && typeof record === "object") setRecordMembers(key, record, { company_id: status.companyId });
  }
  state.connect.grant = status;
  state.connect.error = "";
  try {
    await turn.save({ strict: true });
  } catch (error) {
    // Nothing of an unsaved registration stays in the page.
    undo();
    state.connect.grant = before.grant;
    state.connect.error = before.error;
    throw error;
  }
}

// At start the last status this installation kept stands for the team's
// rights until a refresh replaces it; without a usable one a registered
// database stays "connect-unavailable" (see OndrixConnect.workingMode).
async function acceptCachedConnectStatus() {
  if (!state.account.registered || state.storageBlocked) return;
  try {
    const cached = OndrixConnect.cachedGrant(await OndrixStorage.connectStatus(), state.account);
    if (cached) await acceptConnectStatus(cached);
  } catch {
    // An unreadable cache or a failed save leaves no grant: the rights stay refused.
  }
}

// What the shell shows of the team account outside its tab: the top bar's
// label, which follows the working mode and the role. A refresh's status
// always differs (its `checkedAt`), so only a change of these calls for a redraw.
const connectStanding = () => {
  const grant = state.connect.grant;
  return `${connectMode()}:${grant ? grant.role : ""}`;
}

async function refreshConnect(quiet = false) {
  if (state.connect.busy) return;
  state.connect.busy = true;
  const standing = connectStanding();
  try {
    const answer = await OndrixStorage.connectAction("status", { companyId: state.account.companyId });
    await acceptConnectStatus(answer && answer.status);
    if (hasPermission("members") && connectTabShown()) {
      const listed = await OndrixStorage.connectAction("members", {});
      state.connect.members = listed && Array.isArray(listed.members) ? listed.members : [];
    }
    if (!quiet) showToast(connectMode() === "connect" ? "Connect est actif." : "Droits du compte actualisés.");
  } catch (error) {
    state.connect.error = errorMessage(error);
    if (!quiet) showToast(state.connect.error, true);
  } finally {
    state.connect.busy = false;
    if (connectTabShown() || connectStanding() !== standing) renderShell();
  }
}

const connectMemberRequest = (action, element) => {
  const memberId = element.dataset.member || "";
  if (action === "connect-member-save") {
    const role = document.querySelector(`[data-member-role="${CSS.escape(memberId)}"]`);
    const status = document.querySelector(`[data-member-status="${CSS.escape(memberId)}"]`);
    return ["member_update", { memberId, role: role ? role.value : "", status: status ? status.value : "" }];
  }
  if (action === "connect-member-invite" && memberId) return ["invite", { memberId }];
  if (action === "connect-invite") {
    return ["invite", { name: $("#connect-member-name").value, role: $("#connect-member-role").value }];
  }
  return null;
}

async function connectUiAction(action, element) {
  if (typeof action !== "string" || !action.startsWith("connect-")) return false;
  try {
    if (action === "connect-refresh") {
      await refreshConnect();
      return true;
    }
    if (action === "connect-recover") {
      // Each in a store turn of its own, which its status, install and save join.
      for (const pending of [...state.pendingValidations]) await recoverConnectValidation(pending);
      showToast("Validations récupérées.");
      renderShell();
      return true;
    }
    if (!requirePermission("members")) return true;
    const request = connectMemberRequest(action, element);
    if (!request) return false;
    const answer = await OndrixStorage.connectAction(...request);
    await acceptConnectStatus(answer && answer.status);
    if (answer && answer.code) state.connect.invitation = { code: answer.code, expiresAt: answer.expiresAt };
    await refreshConnect(true);
    renderShell();
  } catch (error) {
    showToast(errorMessage(error), true);
  }
  return true;
}

async function documentContentHash(record) {
  const bytes = new TextEncoder().encode(OndrixConnect.contentHashText(record));
  return OndrixConnect.base64Url(new Uint8Array(await crypto.subtle.digest("SHA-256", bytes)));
}

// Finishes a validation that waits for its server number: the number is
// asked again (the service answers the same one for the same record), the
// record installed, and the pending entry removed in one strict save, all in
// one store turn: the validation's own when it hands it in, else a new one.
function recoverConnectValidation(pending, turn = null) {
  return joinStoreTurn(turn, (own) => recoverInTurn(pending, own));
}

const recoverInTurn = async (pending, turn) => {
  const record = pending && pending.record;
  if (record && record.device_id && state.device.id && record.device_id !== state.device.id) {
    throw new Error("Cette validation doit être récupérée sur l’appareil qui l’a créée.");
  }
  const answer = await OndrixStorage.connectAction("number", pending.request);
  const numbering = answer && answer.numbering;
  if (!OndrixConnect.numberingAccepted(numbering, pending, state.account.companyId, docs)) {
    throw new Error(CONNECT_NUMBERING_INCOHERENT);
  }
  if (answer.status) await acceptConnectStatus(answer.status, turn);
  const install = pageFunction("installValidatedRecord");
  if (!install) throw new Error("La validation reste en attente : l’enregistrement des documents validés n’est pas disponible.");
  const undo = undoPoint();
  try {
    const numbered = { ...record, id: numbering.id, numbering_mode: "connect", numbering_company_id: numbering.companyId, sync_status: "pending" };
    install(numbered);
    const kind = pending.request.type || record.type;
    state.numberingConnect = { ...state.numberingConnect, [kind]: OndrixConnect.nextServerCounter(state.numberingConnect[kind], numbering.number) };
    state.pendingValidations = state.pendingValidations.filter((entry) => !(entry && entry.record && entry.record.uuid === record.uuid));
    await turn.save({ strict: true });
    return numbered;
  } catch (error) {
    undo();
    throw error;
  }
}

/* ---- The account tab of the settings ---- */

const connectRoleOptions = (selected) => {
  const own = state.connect.grant && state.connect.grant.role;
  return OndrixConnect.assignableRoles(own).map((role) =>
    `<option value="${escapeHtml(role)}"${role === selected ? " selected" : ""}>${escapeHtml(OndrixConnect.roleName(role))}</option>`).join("");
}

const connectMemberRow = (member) => {
  const id = escapeHtml(member.member_id);
  const devices = Number.isFinite(Number(member.devices)) ? Number(member.devices) : 0;
  const controls = member.role === "owner"
    ? '<span class="connect-owner">Propriétaire</span>'
    : `<select data-member-role="${id}" aria-label="Rôle">${connectRoleOptions(member.role)}</select>
      <select data-member-status="${id}" aria-label="Statut">
        <option value="active"${member.status === "active" ? " selected" : ""}>Actif</option>
        <option value="suspended"${member.status === "suspended" ? " selected" : ""}>Suspendu</option>
      </select>
      <button type="button" class="button" data-action="connect-member-save" data-member="${id}">Enregistrer</button>`;
  return `<li class="connect-member">
    <span class="connect-member-name"><strong>${escapeHtml(member.name)}</strong> <span>${devices} appareil(s)</span></span>
    <span class="connect-member-controls">${controls}
      <button type="button" class="button" data-action="connect-member-invite" data-member="${id}">Ajouter un appareil</button></span>
  </li>`;
}

const connectMembersSection = () => {
  const members = Array.isArray(state.connect.members) ? state.connect.members : [];
  return `<section class="connect-members">
    <h3>Utilisateurs et appareils</h3>
    <ul class="connect-member-list">${members.filter((member) => member && typeof member === "object").map(connectMemberRow).join("")}</ul>
    <div class="connect-invite">
      <span class="field"><label for="connect-member-name">Nom de l’utilisateur</label>
      <input id="connect-member-name" type="text" maxlength="120"></span>
      <span class="field"><label for="connect-member-role">Rôle</label>
      <select id="connect-member-role">${connectRoleOptions("sales")}</select></span>
      <button type="button" class="button primary" data-action="connect-invite">Créer une invitation</button>
    </div>
  </section>`;
}

// The "connect" tab of the settings, in French whatever the language.
function renderConnectSettings() {
  const mode = connectMode();
  const grant = state.connect.grant;
  const heading = { offline: "Ondrix Offline", connect: "Ondrix Connect" }[mode] || "Connect à actualiser";
  const company = state.company.legalName || (grant && grant.companyName) || "À renseigner";
  const busy = state.connect.busy;
  const invitation = state.connect.invitation;
  const pending = Array.isArray(state.pendingValidations) ? state.pendingValidations.length : 0;
  // French text keeps its own direction inside the Arabic page.
  return `<section class="connect-settings card" lang="fr" dir="ltr">
    <h2>${escapeHtml(heading)}</h2>
    <p class="connect-company">Société : <strong>${escapeHtml(company)}</strong><br><small>${escapeHtml(state.account.companyId)}</small></p>
    ${grant ? `<p>Votre rôle : <strong>${escapeHtml(OndrixConnect.roleName(grant.role))}</strong></p>` : ""}
    <button type="button" class="button" data-action="connect-refresh"${busy ? " disabled" : ""}>${busy ? "Actualisation…" : "Actualiser le compte"}</button>
    ${state.connect.error ? `<p class="alert" role="alert">${escapeHtml(state.connect.error)}</p>` : ""}
    <p class="connect-note">Connect attribue les numéros communs avec Internet. Les brouillons et les données restent sur cet appareil. La synchronisation distante des données sera ajoutée ultérieurement.</p>
    ${hasPermission("members") ? connectMembersSection() : ""}
    ${invitation ? `<p class="connect-invitation">Code d’invitation : <code class="connect-code">${escapeHtml(invitation.code)}</code> — valable 10 minutes, à saisir sur le nouvel appareil.</p>` : ""}
    ${pending > 0 ? `<p class="connect-pending">${pending} validation(s) Connect en attente de confirmation.</p>
      <button type="button" class="button" data-action="connect-recover">Récupérer les validations</button>` : ""}
  </section>`;
}
