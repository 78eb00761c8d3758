"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const vm = require("node:vm");
const { loadScript } = require("./load-script.js");

const NOW = Date.parse("2026-03-01T10:00:00Z");
const LATER = "2026-03-01T10:05:00Z";
const PERMISSIONS = ["documents", "payments", "contacts", "catalog", "settings", "members", "costs"];

function load(globals) {
  const context = loadScript("connect.js", globals);
  return { context, OndrixConnect: vm.runInContext("OndrixConnect", context) };
}

function grant(role, permissions, extra = {}) {
  return { companyId: "c1", role, permissions, active: true, memberActive: true, refreshBy: LATER, ...extra };
}

function page(grantValue, { allowed = true, storageBlocked = false } = {}) {
  return { storageBlocked, costAccess: { allowed, configured: false }, connect: { grant: grantValue } };
}

test("mode: offline without a status, connect only while active, member active and fresh", () => {
  const { OndrixConnect } = load();
  const cases = [
    [null, "offline"],
    [undefined, "offline"],
    [grant("owner", []), "connect"],
    [grant("owner", [], { refreshBy: "2026-03-01T09:59:59Z" }), "connect-unavailable"],
    [grant("owner", [], { refreshBy: NOW }), "connect-unavailable"],
    [grant("owner", [], { refreshBy: "demain" }), "connect-unavailable"],
    [grant("owner", [], { refreshBy: undefined }), "connect-unavailable"],
    [grant("owner", [], { memberActive: false, refreshBy: "2999-01-01T00:00:00Z" }), "connect-unavailable"],
    [grant("owner", [], { active: false }), "connect-unavailable"],
    [grant("owner", [], { active: "true" }), "connect-unavailable"],
  ];
  for (const [status, expected] of cases) {
    assert.equal(OndrixConnect.mode(status, NOW), expected, JSON.stringify(status));
  }
});

test("permissions by working mode, role and cost access", () => {
  const { OndrixConnect } = load();
  const stale = { refreshBy: "2026-03-01T09:59:59Z" };
  const cases = [
    ["offline", page(null), "documents,payments,contacts,catalog,settings,members,costs"],
    ["offline, costs locked by the host", page(null, { allowed: false }), "documents,payments,contacts,catalog,settings,members"],
    ["offline, storage blocked", page(null, { storageBlocked: true }), ""],
    ["connect owner", page(grant("owner", ["documents", "payments", "contacts", "catalog", "settings", "members"])),
      "documents,payments,contacts,catalog,settings,members,costs"],
    ["connect owner, status grants documents only", page(grant("owner", ["documents"])), "documents,costs"],
    ["connect owner, costs locked by the host", page(grant("owner", ["members"]), { allowed: false }), "members"],
    ["connect sales, costs never taken from the status", page(grant("sales", ["documents", "contacts", "catalog", "costs"])),
      "documents,contacts,catalog"],
    ["connect accountant", page(grant("accountant", ["documents", "payments", "contacts"])), "documents,payments,contacts,costs"],
    ["connect viewer", page(grant("viewer", [])), ""],
    ["connect without a permissions list", page(grant("admin", undefined)), "costs"],
    ["connect admin, storage blocked", page(grant("admin", ["documents"]), { storageBlocked: true }), ""],
    ["unavailable owner keeps costs", page(grant("owner", ["documents", "members"], stale)), "costs"],
    ["unavailable suspended owner", page(grant("owner", ["documents"], { memberActive: false })), ""],
    ["unavailable sales", page(grant("sales", ["documents"], { active: false })), ""],
  ];
  for (const [name, state, expected] of cases) {
    const granted = PERMISSIONS.filter((permission) => OndrixConnect.permits(state, permission, NOW));
    assert.equal(granted.join(), expected, name);
    assert.equal(OndrixConnect.costAccess(state), expected.includes("costs"), name);
  }
});

test("permission needed by each click action", () => {
  const { OndrixConnect } = load();
  const cases = [
    ["pick-counter", "invoice", "contacts"],
    ["import-partners", "invoice", "contacts"],
    ["add-service", "invoice", "catalog"],
    ["resolve-inventory", "invoice", "catalog"],
    ["confirm-add-product", "receipt", "catalog"],
    ["free-line", "receipt", "documents"],
    ["restore-backup", "invoice", "settings"],
    ["open-numbering-onboarding", "invoice", "settings"],
    ["record-payment", "invoice", "payments"],
    ["validate-withholding", "invoice", "payments"],
    ["validate-document", "receipt", "payments"],
    ["validate-document", "invoice", "documents"],
    ["new-document", "receipt", "payments"],
    ["remove-line", "quote", "documents"],
    ["open-support", "invoice", null],
    ["toggle-lang", "invoice", null],
    ["onboarding-prev", "invoice", null],
    ["preview-document", "invoice", null],
    ["constructor", "invoice", null],
    ["", "invoice", null],
  ];
  for (const [action, docType, expected] of cases) {
    assert.equal(OndrixConnect.actionPermission(action, docType), expected, `${action} (${docType})`);
  }
});

test("roles are a frozen reference table", () => {
  const { OndrixConnect } = load();
  assert.equal(Object.keys(OndrixConnect.roles).join(), "owner,admin,sales,accountant,viewer");
  assert.equal(OndrixConnect.roles.accountant.name, "Comptable");
  assert.equal(OndrixConnect.roles.sales.permissions.join(), "documents,contacts,catalog");
  assert.ok(Object.isFrozen(OndrixConnect) && Object.isFrozen(OndrixConnect.roles.owner.permissions));
});

test("page functions read state and show their notices", () => {
  const toasts = [];
  const state = { lang: "fr", docType: "receipt", storageBlocked: false,
    costAccess: { allowed: true, configured: false },
    connect: { grant: grant("sales", ["documents"], { refreshBy: "2999-01-01T00:00:00Z" }) } };
  const { context } = load({
    state,
    showToast: (message, error) => toasts.push([message, error]),
    tr: (french, arabic) => (state.lang === "ar" ? arabic : french),
  });
  assert.equal(Object.keys(context).filter((name) => !["state", "showToast", "tr"].includes(name)).join(),
    "connectMode,hasPermission,requirePermission,permissionForAction,hasCostAccess,requireCostAccess");

  assert.equal(context.connectMode(), "connect");
  assert.equal(context.permissionForAction("save-draft"), "payments");
  assert.equal(context.requirePermission("documents"), true);
  assert.equal(context.requirePermission("contacts"), false);
  state.connect.grant.refreshBy = "2000-01-01T00:00:00Z";
  assert.equal(context.requirePermission("documents"), false);
  state.lang = "ar";
  assert.equal(context.requireCostAccess(), false);
  state.connect.grant = null;
  assert.equal(context.requireCostAccess(), true);
  assert.deepEqual(JSON.parse(JSON.stringify(toasts)), [
    ["Cette action n’est pas autorisée sur cet appareil ou pour votre rôle.", true],
    ["Actualisez Connect avec Internet pour vérifier vos droits. Les documents restent consultables.", true],
    ["التكاليف والربحية مخصّصة للمستخدمين المخوّلين. افتح القفل من الأمان.", true],
  ]);
});
