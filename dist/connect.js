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

  // Hidden costs stay hidden unless the host said otherwise.
  function costAccess(page) {
    if (page.storageBlocked) return false;
    if (!page.costAccess || page.costAccess.allowed !== true) return false;
    const grant = grantOf(page);
    if (!grant) return true;
    return grant.memberActive === true && COST_ROLES.includes(grant.role);
  }

  function permits(page, permission, now = Date.now()) {
    if (page.storageBlocked) return false;
    if (permission === "costs") return costAccess(page);
    const grant = grantOf(page);
    switch (mode(grant, now)) {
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

  function copyOf(value) {
    return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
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

  function metadata(record, companyId, deviceKey, now) {
    const stamp = stampOf(record) || {};
    const identitySeed = present(stamp.id)
      ? stamp.id
      : `${companyId}:${firstPresent(record.id, record.ref, record.name) ?? JSON.stringify(record)}`;
    return {
      ...record,
      uuid: present(record.uuid) ? record.uuid : uuid(identitySeed),
      company_id: firstPresent(record.company_id, companyId),
      device_id: firstPresent(record.device_id, stamp.deviceId, deviceKey),
      created_at: firstPresent(record.created_at, record.createdAt, stamp.updatedAt, now),
      updated_at: firstPresent(record.updated_at, record.updatedAt, stamp.updatedAt, now),
      sync_status: firstPresent(record.sync_status, "local"),
      deleted_at: record.deleted_at ?? null,
    };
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
  // and record metadata; running it again changes nothing.
  function migrate(snapshot, device, now) {
    const data = copyOf(snapshot);
    const deviceKey = firstPresent(device && device.id, device && device.prefix) || "web";
    const account = isObject(data.account) ? data.account : {};
    data.account = { registered: false, ...account, companyId: present(account.companyId) ? account.companyId : uuid() };
    data.numberingOffline = isObject(data.numberingOffline) ? data.numberingOffline : {};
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
        ? metadata(record, data.account.companyId, deviceKey, now) : record));
    }
    data.schemaVersion = 6;
    return data;
  }

  return Object.freeze({
    roles, mode, costAccess, permits, actionPermission,
    hash, uuid, metadata, changed, combined, sortedValue, migrate,
  });
})();

function connectMode() {
  return OndrixConnect.mode(state.connect.grant);
}

function hasPermission(permission) {
  return OndrixConnect.permits(state, permission);
}

function requirePermission(permission) {
  if (hasPermission(permission)) return true;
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
