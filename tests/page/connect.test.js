"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const vm = require("node:vm");
const { loadScript } = require("./load-script.js");

const NOW = Date.parse("2026-03-01T10:00:00Z");
const LATER = "2026-03-01T10:05:00Z";
const PERMISSIONS = ["documents", "payments", "contacts", "catalog", "settings", "members", "costs"];

// Values made in the script's own context, seen with this context's prototypes.
const plain = (value) => JSON.parse(JSON.stringify(value));

function load(globals) {
  const context = loadScript("connect.js", globals);
  return { context, OndrixConnect: vm.runInContext("OndrixConnect", context) };
}

function grant(role, permissions, extra = {}) {
  return { companyId: "c1", role, permissions, active: true, memberActive: true, refreshBy: LATER, ...extra };
}

function page(grantValue, { allowed = true, storageBlocked = false, storageReadOnly = false, registered = false } = {}) {
  return { storageBlocked, storageReadOnly, costAccess: { allowed, configured: false }, connect: { grant: grantValue },
    account: { companyId: "c1", registered } };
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
    ["offline, data folder read-only: costs still shown", page(null, { storageReadOnly: true }), "costs"],
    ["offline, data folder read-only, costs locked", page(null, { storageReadOnly: true, allowed: false }), ""],
    ["connect owner, data folder read-only", page(grant("owner", ["documents", "settings", "members"]), { storageReadOnly: true }),
      "costs"],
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
    ["registered without a status: rights unknown, costs too", page(null, { registered: true }), ""],
    ["registered with its cached viewer status", page(grant("viewer", []), { registered: true }), ""],
    ["registered with its cached owner status",
      page(grant("owner", ["documents", "payments", "contacts", "catalog", "settings", "members"]), { registered: true }),
      "documents,payments,contacts,catalog,settings,members,costs"],
  ];
  for (const [name, state, expected] of cases) {
    const granted = PERMISSIONS.filter((permission) => OndrixConnect.permits(state, permission, NOW));
    assert.equal(granted.join(), expected, name);
    assert.equal(OndrixConnect.costAccess(state), expected.includes("costs"), name);
  }
});

test("working mode of the page: a registered database without a status is a team account to refresh", () => {
  const { OndrixConnect } = load();
  const stale = grant("owner", [], { refreshBy: "2026-03-01T09:59:59Z" });
  const cases = [
    ["unregistered, no status", page(null), "offline"],
    ["registered, no status", page(null, { registered: true }), "connect-unavailable"],
    ["registered, fresh status", page(grant("viewer", []), { registered: true }), "connect"],
    ["registered, stale status", page(stale, { registered: true }), "connect-unavailable"],
    ["registered as text", { ...page(null), account: { companyId: "c1", registered: "true" } }, "offline"],
    ["no account at all", { connect: { grant: null } }, "offline"],
  ];
  for (const [name, state, expected] of cases) assert.equal(OndrixConnect.workingMode(state, NOW), expected, name);
});

test("a cached status stands for the team's rights only for the registered company it names", () => {
  const { OndrixConnect } = load();
  const registered = { companyId: "c1", registered: true };
  const cases = [
    ["the company's own", grant("viewer", []), registered, true],
    ["another company's, after a restore", grant("viewer", [], { companyId: "c2" }), registered, false],
    ["without a company", grant("viewer", [], { companyId: "" }), registered, false],
    ["an unregistered database reads none", grant("viewer", []), { companyId: "c1", registered: false }, false],
    ["nothing cached", null, registered, false],
    ["not a record", "status", registered, false],
    ["a list", [grant("viewer", [])], registered, false],
  ];
  for (const [name, status, account, accepted] of cases) {
    assert.equal(OndrixConnect.cachedGrant(status, account), accepted ? status : null, name);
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
    "connectMode,hasPermission,requirePermission,permissionForAction,hasCostAccess,requireCostAccess,"
    + "stampDeviceKey,newSyncEntityId,withSyncMetadata,markSyncUpdated,combinedSyncMetadata,syncHash,syncSortedValue,"
    + "acceptConnectStatus,acceptCachedConnectStatus,refreshConnect,connectUiAction,documentContentHash,recoverConnectValidation,renderConnectSettings");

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

test("hash and deterministic uuid: FNV-1a over code points, fixed layout of the digits", () => {
  const { OndrixConnect } = load();
  assert.equal(OndrixConnect.hash("abc"), "1a47e90b");
  assert.equal(OndrixConnect.hash(""), "811c9dc5");
  assert.equal(OndrixConnect.hash(undefined), "811c9dc5");
  // One code point above the BMP is hashed once, not as two UTF-16 halves.
  const astral = "\u{1F600}";
  let expected = (2166136261 ^ 0x1f600) >>> 0;
  expected = Math.imul(expected, 16777619) >>> 0;
  assert.equal(OndrixConnect.hash(astral), expected.toString(16).padStart(8, "0"));
  assert.equal(OndrixConnect.uuid("abc"), "dbd69061-3b47-4916-abe1-2f333b180d98");
  assert.equal(OndrixConnect.uuid("abc"), OndrixConnect.uuid("abc"));
  // Without a seed and without the browser's random function: still the UUID shape, never twice the same.
  const a = OndrixConnect.uuid();
  assert.match(a, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-a[0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.notEqual(a, OndrixConnect.uuid());
  const withRandom = load({ crypto: { randomUUID: () => "11111111-2222-4333-8444-555555555555" } }).OndrixConnect;
  assert.equal(withRandom.uuid(), "11111111-2222-4333-8444-555555555555");
  assert.equal(withRandom.uuid("abc"), "dbd69061-3b47-4916-abe1-2f333b180d98");
});

test("metadata fills only what is missing, from the first present source", () => {
  const { OndrixConnect } = load();
  const now = "2026-05-01T00:00:00.000Z";
  const legacy = plain(OndrixConnect.metadata({ id: "FAC-1", createdAt: "2025-01-01T00:00:00Z" }, "co", "dev", now));
  assert.deepEqual(legacy, {
    id: "FAC-1", createdAt: "2025-01-01T00:00:00Z", uuid: OndrixConnect.uuid("co:FAC-1"), company_id: "co",
    device_id: "dev", created_at: "2025-01-01T00:00:00Z", updated_at: now, sync_status: "local", deleted_at: null,
  });
  assert.deepEqual(plain(OndrixConnect.metadata(legacy, "other", "dev2", "2030-01-01T00:00:00Z")), legacy);
  const stamped = OndrixConnect.metadata({ name: "Atlas", _sync: { id: "s-1", deviceId: "dev9", updatedAt: "2026-02-02T00:00:00Z" } }, "co", "dev", now);
  assert.equal(stamped.uuid, OndrixConnect.uuid("s-1"));
  assert.equal(stamped.device_id, "dev9");
  assert.equal(stamped.created_at, "2026-02-02T00:00:00Z");
  assert.equal(OndrixConnect.metadata({ ref: "P-1" }, "co", "d", now).uuid, OndrixConnect.uuid("co:P-1"));
  assert.equal(OndrixConnect.metadata({ qty: 2 }, "co", "d", now).uuid, OndrixConnect.uuid('co:{"qty":2}'));
});

test("withSyncMetadata raises this device's counter once per change and keeps identity; stamps combine", () => {
  let ids = 0;
  const state = { device: { id: "dev-a", platform: "windows" }, account: { companyId: "co" } };
  const { context } = load({ state, crypto: { randomUUID: () => `id-${++ids}` } });
  const created = context.withSyncMetadata({ name: "Atlas" }, null);
  assert.equal(created.sync_status, "pending");
  assert.deepEqual({ ...created._sync.versions }, { "dev-a": 1 });
  assert.equal(created.uuid, "id-1");
  assert.equal(created._sync.id, "id-2");
  const second = context.withSyncMetadata({ ...created, phone: "1" }, created);
  assert.deepEqual({ ...second._sync.versions }, { "dev-a": 2 });
  assert.deepEqual([second.uuid, second.created_at, second._sync.id], [created.uuid, created.created_at, created._sync.id]);

  state.device = { id: "", platform: "android" };
  const elsewhere = context.withSyncMetadata({ ...second, _sync: { ...second._sync, versions: { ...second._sync.versions, x: -3 }, conflictOf: "c-1" } }, null);
  assert.deepEqual({ ...elsewhere._sync.versions }, { "dev-a": 2, x: -3, android: 1 });
  assert.equal(elsewhere._sync.conflictOf, "c-1");
  assert.equal(elsewhere.device_id, created.device_id);
  assert.equal(context.markSyncUpdated(null), null);
  const marked = { ...second };
  assert.equal(context.markSyncUpdated(marked), marked);
  assert.deepEqual({ ...marked._sync.versions }, { "dev-a": 2, android: 1 });

  const left = { _sync: { id: "L", versions: { a: 2, b: 1 }, deviceId: "a", updatedAt: "2026-01-01" } };
  const right = { _sync: { id: "R", versions: { a: 1, c: 3 }, deviceId: "c", updatedAt: "2026-02-01" } };
  assert.deepEqual(JSON.parse(JSON.stringify(context.combinedSyncMetadata(left, right))),
    { id: "L", versions: { a: 2, b: 1, c: 3 }, deviceId: "c", updatedAt: "2026-02-01" });
  assert.equal(context.combinedSyncMetadata(right, { _sync: { ...left._sync, updatedAt: "2026-02-01" } }).deviceId, "c", "left wins a tie");
  assert.equal(JSON.stringify(context.syncSortedValue({ b: [{ d: 1, c: 2 }], a: null })), '{"a":null,"b":[{"c":2,"d":1}]}');
});

test("migrate to schema 6: company identity, this device's own counters, record metadata, repeatable", () => {
  const { OndrixConnect } = load();
  const now = "2026-05-01T00:00:00.000Z";
  const numbering = { order: 4, quote: 2, delivery: 3, invoice: 9, receipt: 1, credit: 2 };
  const legacy = { schemaVersion: 3, numbering, numberingDeviceId: "dev-b", docs: [{ id: "FAC-1" }], clients: [{ name: "Atlas" }], products: [] };
  const other = plain(OndrixConnect.migrate(legacy, { id: "dev-a", prefix: "WIN" }, now));
  assert.equal(other.schemaVersion, 6);
  assert.equal(other.account.registered, false);
  assert.match(other.account.companyId, /^[0-9a-f-]{36}$/);
  assert.deepEqual(other.numbering, { order: 1, quote: 1, delivery: 1, invoice: 1, receipt: 1, credit: 1 });
  assert.deepEqual(other.numberingOffline["dev-a"].prefix, "WIN");
  assert.deepEqual(other.withholdings, []);
  assert.deepEqual([other.numberingConnect, other.pendingValidations], [{}, []]);
  assert.equal(legacy.account, undefined, "the input is not touched");

  const again = plain(OndrixConnect.migrate({ ...other, numberingOffline: { ...other.numberingOffline, "dev-b": { prefix: "B", counters: numbering } } }, { id: "dev-a", prefix: "WIN" }, "2031-01-01T00:00:00Z"));
  assert.deepEqual(again.docs, other.docs);
  assert.deepEqual(again.numberingOffline["dev-b"].counters, numbering, "the other device's entry stays");

  const owner = plain(OndrixConnect.migrate(legacy, { id: "dev-b" }, now));
  assert.deepEqual(owner.numbering, numbering);
  const same = { ...legacy, account: { companyId: "co-1" } };
  assert.equal(OndrixConnect.migrate(same, { id: "x" }, now).docs[0].uuid, OndrixConnect.migrate(same, { id: "y" }, now).docs[0].uuid);
  assert.equal(OndrixConnect.migrate({ docs: [], clients: [], products: [] }, {}, now).numberingDeviceId, "web");
});

test("sortedValue: keys sorted at every depth, arrays kept in order, a \"__proto__\" key stays an own member", () => {
  const { context, OndrixConnect } = load();
  const value = vm.runInContext(`JSON.parse('{"b":[{"z":1,"a":2}],"__proto__":{"polluted":true},"a":null}')`, context);
  const sorted = OndrixConnect.sortedValue(value);
  assert.deepEqual(Object.keys(sorted), ["__proto__", "a", "b"]);
  assert.equal(vm.runInContext("Object.prototype", context), Object.getPrototypeOf(sorted));
  assert.equal(sorted.polluted, undefined);
  assert.deepEqual(Object.keys(sorted.b[0]), ["a", "z"]);
  assert.equal(JSON.stringify(sorted), '{"__proto__":{"polluted":true},"a":null,"b":[{"a":2,"z":1}]}');
});

test("a blocked store permits only its replacement by a backup, to whoever may restore one", () => {
  const { OndrixConnect } = load();
  const cases = [
    ["offline, costs visible, blocked", page(null, { storageBlocked: true }), true],
    ["offline, store readable", page(null), false],
    ["costs hidden", page(null, { storageBlocked: true, allowed: false }), false],
    ["owner of a team", page(grant("owner", ["settings"]), { storageBlocked: true }), true],
    ["team member without settings", page(grant("accountant", ["documents"]), { storageBlocked: true }), false],
    ["settings without cost access", page(grant("sales", ["settings"]), { storageBlocked: true }), false],
    ["status out of date", page(grant("owner", ["settings"], { refreshBy: "2026-03-01T09:00:00Z" }), { storageBlocked: true }), false],
    ["blocked in a read-only data folder, where nothing can replace it", page(null, { storageBlocked: true, storageReadOnly: true }), false],
  ];
  for (const [what, state, expected] of cases) {
    assert.equal(OndrixConnect.permits(state, "store-recovery", NOW), expected, what);
    if (state.storageBlocked) assert.equal(OndrixConnect.permits(state, "settings", NOW), false, what);
  }
  assert.equal(OndrixConnect.actionPermission("recover-backup"), "store-recovery");
});
