// Team account rules: working mode, roles and permissions. The namespace holds
// the rules as pure functions of the page state they read, so node can test
// them; the page functions at the end of the file only hand them `state`.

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

  return Object.freeze({ roles, mode, costAccess, permits, actionPermission });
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
