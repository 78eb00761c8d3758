"use strict";
// The team account's page side: server numbers taken as outside input, the
// accepted status, recovery of a pending validation, the tab's role choices.
const test = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const vm = require("node:vm");
const { loadScript } = require("./load-script.js");

const plain = (value) => JSON.parse(JSON.stringify(value));
const OTHER_COMPANY = "Cette base locale appartient à une autre société. Sauvegardez-la avant de changer de compte.";
const INCOHERENT = "Réponse de numérotation incohérente.";

// The page's globals that the team account reads, with a store that records
// its strict saves and can be told to fail the next one, and counts the
// store turns opened for them.
function pageWith({ registered = true, companyId = "cmp-1", answers = [], docs = [], pending = [], install } = {}) {
  const calls = [];
  const saves = [];
  const world = {
    state: {
      account: { companyId, registered },
      connect: { grant: null, busy: false, members: [], error: "", invitation: null },
      device: { id: "dev-a" },
      numberingConnect: { invoice: 3 },
      pendingValidations: plain(pending),
      route: "dashboard",
      settingsTab: "company",
      storageBlocked: false,
      costAccess: { allowed: true, configured: false },
    },
    docs: plain(docs),
    clients: [{ id: "c1", company_id: companyId }],
    products: [],
    withholdings: [],
    failNextSave: null,
    toasts: [],
    calls,
    saves,
    turnsOpened: 0,
    console,
    TextEncoder,
    crypto: globalThis.crypto,
    btoa,
    OndrixStorage: {
      connectAction: async (operation, data) => {
        calls.push({ operation, data: plain(data) });
        const next = answers.shift();
        if (next instanceof Error) throw next;
        return next;
      },
    },
    showToast: (text, error) => world.toasts.push({ text, error: Boolean(error) }),
    renderShell: () => {},
    // The commerce script's store turns: a step handed a turn saves through it.
    joinStoreTurn: (turn, job) => {
      if (turn) return job(turn);
      world.turnsOpened += 1;
      // A turn of its own starts once the turns before it are done (turnGate).
      return Promise.resolve(world.turnGate).then(() => job({ save: world.save }));
    },
    save: async (options) => {
      if (world.failNextSave) {
        const text = world.failNextSave;
        world.failNextSave = null;
        throw text;
      }
      saves.push({ options, account: plain(world.state.account), pending: plain(world.state.pendingValidations),
        numberingConnect: plain(world.state.numberingConnect), docs: plain(world.docs) });
    },
    snapshotData: () => plain({ account: world.state.account, numberingConnect: world.state.numberingConnect,
      pendingValidations: world.state.pendingValidations, docs: world.docs, clients: world.clients }),
    applySnapshot: (copy) => {
      world.state.account = copy.account;
      world.state.numberingConnect = copy.numberingConnect;
      world.state.pendingValidations = copy.pendingValidations;
      world.docs.splice(0, world.docs.length, ...copy.docs);
      world.clients.splice(0, world.clients.length, ...copy.clients);
    },
    // The commerce script's point to go back to: here a copy of what the team account changes.
    undoPoint: () => {
      const copy = world.snapshotData();
      return () => world.applySnapshot(copy);
    },
    // The commerce script's way to change a record's members: here it only sets them.
    setRecordMembers: (key, record, members) => Object.assign(record, members),
    installValidatedRecord: install === undefined
      ? (record) => { world.docs = world.docs.filter((doc) => doc.uuid !== record.uuid); world.docs.unshift(record); }
      : install,
  };
  world.pageFunction = (name) => (typeof context[name] === "function" ? context[name] : null);
  world.errorMessage = (error) => (error && error.message ? error.message : String(error));
  const context = loadScript("connect.js", world);
  // Functions reassign `docs`: read it through the context, not the world object.
  Object.defineProperty(world, "liveDocs", { get: () => vm.runInContext("docs", context) });
  return { context, world, run: (code) => vm.runInContext(code, context) };
}

const PENDING = {
  record: { uuid: "u-1", type: "invoice", id: "BROUILLON-1", device_id: "dev-a", total: 10 },
  request: { uuid: "u-1", type: "invoice", contentHash: "h" },
};
const numbered = (numbering, status) => ({ numbering: { uuid: "u-1", companyId: "cmp-1", id: "FAC-CNX-0007", number: 7, ...numbering }, ...(status ? { status } : {}) });

test("a server number must name the record and company, count from one, carry the kind's prefix and be unused", () => {
  const { run } = pageWith();
  const accepted = (numbering, docs = []) => run("OndrixConnect").numberingAccepted(numbering, PENDING, "cmp-1", docs);
  const good = numbered({}).numbering;
  assert.equal(accepted(good), true);
  assert.equal(accepted(good, [{ uuid: "u-1", id: "FAC-CNX-0007" }]), true, "its own earlier copy");
  const refused = [
    ["another record", { uuid: "u-2" }],
    ["another company", { companyId: "cmp-2" }],
    ["no company", { companyId: undefined }],
    ["number zero", { number: 0 }],
    ["a negative number", { number: -3 }],
    ["a fraction", { number: 1.5 }],
    ["a number as text", { number: "7" }],
    ["an empty identifier", { id: "" }],
    ["another kind's prefix", { id: "AV-CNX-0007" }],
    ["a prefix without its hyphen", { id: "FACX-0007" }],
    ["an identifier that is no text", { id: 7 }],
  ];
  for (const [name, change] of refused) assert.equal(accepted({ ...good, ...change }), false, name);
  assert.equal(accepted(good, [{ uuid: "u-9", id: "FAC-CNX-0007" }]), false, "taken by another document");
  assert.equal(accepted(null), false);
});

test("the content hash is SHA-256 of the key-sorted record in URL-safe Base64", async () => {
  const { run } = pageWith();
  const record = { b: 1, a: [2, { d: 3, c: 4 }] };
  assert.equal(run("OndrixConnect").contentHashText(record), '{"a":[2,{"c":4,"d":3}],"b":1}');
  const expected = crypto.createHash("sha256").update('{"a":[2,{"c":4,"d":3}],"b":1}').digest("base64url");
  const hash = await run("documentContentHash")(record);
  assert.equal(hash, expected);
  assert.match(hash, /^[A-Za-z0-9_-]{43}$/);
});

test("role choices: never the owner, an administrator only for an owner; server counters only rise", () => {
  const { run } = pageWith();
  const connect = run("OndrixConnect");
  assert.deepEqual(plain(connect.assignableRoles("owner")), ["admin", "sales", "accountant", "viewer"]);
  assert.deepEqual(plain(connect.assignableRoles("admin")), ["sales", "accountant", "viewer"]);
  assert.deepEqual(plain(connect.assignableRoles(undefined)), ["sales", "accountant", "viewer"]);
  assert.equal(connect.roleName("accountant"), "Comptable");
  assert.equal(connect.roleName("intrus"), "Consultation");
  assert.equal(connect.nextServerCounter(undefined, 1), 2);
  assert.equal(connect.nextServerCounter(9, 2), 9);
  assert.equal(connect.nextServerCounter(3, 7), 8);
});

test("a status is accepted for the registered company or registers a new database; another company changes nothing", async () => {
  const registered = pageWith();
  await assert.rejects(registered.run("acceptConnectStatus")({ companyId: "cmp-2", role: "owner" }), { message: OTHER_COMPANY });
  assert.equal(registered.world.state.connect.grant, null);
  assert.equal(registered.world.saves.length, 0);
  await registered.run("acceptConnectStatus")({ role: "owner" });
  assert.equal(registered.world.saves.length, 0, "a status without company is ignored");

  const fresh = pageWith({ registered: false, companyId: "random-local" });
  const status = { companyId: "cmp-9", role: "sales", permissions: ["documents"] };
  await fresh.run("acceptConnectStatus")(status);
  assert.deepEqual(plain(fresh.world.state.account), { companyId: "cmp-9", registered: true });
  assert.equal(fresh.world.clients[0].company_id, "cmp-9");
  assert.deepEqual(plain(fresh.world.state.connect.grant), status);
  assert.deepEqual(plain(fresh.world.saves[0].options), { strict: true });

  const failing = pageWith({ registered: false, companyId: "random-local" });
  failing.world.failNextSave = "Disque plein";
  await assert.rejects(failing.run("acceptConnectStatus")(status), (error) => error === "Disque plein");
  assert.deepEqual(plain(failing.world.state.account), { companyId: "random-local", registered: false });
  assert.equal(failing.world.clients[0].company_id, "random-local");
  assert.equal(failing.world.state.connect.grant, null);
});

test("a status changes the records only in its own store turn, and a failed save leaves them as that turn found them", async () => {
  const { run, world } = pageWith({ registered: false, companyId: "random-local" });
  let openTurn;
  world.turnGate = new Promise((resolve) => { openTurn = resolve; });
  world.failNextSave = "Disque plein";
  const accepted = run("acceptConnectStatus")({ companyId: "cmp-9", role: "owner" });
  // A record added while the status waits for its turn.
  world.clients.unshift({ id: "c0", company_id: "random-local" });
  assert.deepEqual(world.clients.map((client) => client.company_id), ["random-local", "random-local"]);
  assert.equal(world.state.account.registered, false);
  openTurn();
  await assert.rejects(accepted, (error) => error === "Disque plein");
  assert.deepEqual(plain(world.clients), [{ id: "c0", company_id: "random-local" }, { id: "c1", company_id: "random-local" }]);
  assert.deepEqual(plain(world.state.account), { companyId: "random-local", registered: false });
});

test("a refresh keeps its error for the tab and never throws", async () => {
  const { run, world } = pageWith({ answers: [new Error('{"code":"network_unreachable","message":"x"}')] });
  await run("refreshConnect")(true);
  assert.equal(world.state.connect.error, '{"code":"network_unreachable","message":"x"}');
  assert.equal(world.state.connect.busy, false);
  assert.deepEqual(world.toasts, []);
});

test("recovery installs the server-numbered record, advances the counter and drops the pending entry in one strict save", async () => {
  const status = { companyId: "cmp-1", role: "owner", permissions: [] };
  const { run, world } = pageWith({ pending: [PENDING], answers: [numbered({}, status)], docs: [{ uuid: "u-0", id: "FAC-CNX-0001" }] });
  const record = await run("recoverConnectValidation")(run("state").pendingValidations[0]);
  assert.deepEqual(plain(world.calls), [{ operation: "number", data: PENDING.request }]);
  assert.equal(record.id, "FAC-CNX-0007");
  assert.equal(record.numbering_mode, "connect");
  assert.equal(record.numbering_company_id, "cmp-1");
  assert.equal(record.sync_status, "pending");
  const last = world.saves.at(-1);
  assert.deepEqual(plain(last.options), { strict: true });
  assert.deepEqual(last.pending, []);
  assert.deepEqual(last.numberingConnect, { invoice: 8 });
  assert.equal(last.docs[0].id, "FAC-CNX-0007");
  assert.equal(world.turnsOpened, 1, "the status and the install join the recovery's one store turn");
  assert.equal(world.saves.length, 2);
});

test("a recovery handed a running store turn saves through it and opens none", async () => {
  const status = { companyId: "cmp-1", role: "owner", permissions: [] };
  const { run, world } = pageWith({ pending: [PENDING], answers: [numbered({}, status)] });
  const turnSaves = [];
  const turn = { save: async (options) => turnSaves.push(plain(options)) };
  const record = await run("recoverConnectValidation")(run("state").pendingValidations[0], turn);
  assert.equal(record.id, "FAC-CNX-0007");
  assert.deepEqual(turnSaves, [{ strict: true }, { strict: true }]);
  assert.equal(world.turnsOpened, 0);
  assert.deepEqual(world.saves, []);
});

test("recovery refuses another device's record before asking, and an inconsistent number before changing anything", async () => {
  const elsewhere = pageWith({ pending: [PENDING] });
  elsewhere.world.state.device.id = "dev-b";
  await assert.rejects(elsewhere.run("recoverConnectValidation")(PENDING),
    { message: "Cette validation doit être récupérée sur l’appareil qui l’a créée." });
  assert.deepEqual(elsewhere.world.calls, []);

  for (const answer of [numbered({ number: 0 }), numbered({ id: "REC-0007" }), numbered({ uuid: "u-2" }), {}, null]) {
    const { run, world } = pageWith({ pending: [PENDING], answers: [answer] });
    await assert.rejects(run("recoverConnectValidation")(PENDING), { message: INCOHERENT });
    assert.deepEqual(world.saves, []);
    assert.equal(world.state.pendingValidations.length, 1);
  }
});

test("a failed installation puts the whole copy back and keeps the pending entry", async () => {
  const failing = pageWith({ pending: [PENDING], answers: [numbered({})], install: () => { throw new Error("Numéro déjà attribué à ce document."); } });
  await assert.rejects(failing.run("recoverConnectValidation")(PENDING), { message: "Numéro déjà attribué à ce document." });
  assert.equal(failing.world.state.pendingValidations.length, 1);
  assert.deepEqual(plain(failing.world.state.numberingConnect), { invoice: 3 });

  const saveFails = pageWith({ pending: [PENDING], answers: [numbered({})] });
  saveFails.world.failNextSave = "Disque plein";
  await assert.rejects(saveFails.run("recoverConnectValidation")(PENDING), (error) => error === "Disque plein");
  assert.equal(saveFails.world.state.pendingValidations.length, 1);
  assert.deepEqual(plain(saveFails.world.state.numberingConnect), { invoice: 3 });
  assert.equal(saveFails.world.liveDocs.length, 0);
});
