"use strict";
// The account tab in the page, against the fake service's team behind a
// stand-in of the host's two Connect commands.
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { startShellHarness, toastTexts, clearStartToasts } = require("./support/browser.js");
const { installHostStandIn } = require("./support/host-standin.js");

const OUTPUT = path.join(__dirname, "..", "..", "test-output");
const TEAM = fs.readFileSync(path.join(__dirname, "..", "shared", "fake-service", "fake-team.js"), "utf8");

// The host's commands as the page sees them: the team's answers, its refusals
// as service error texts, and the status cached by the newest-status rule.
function connectHostStandIn() {
  const fake = createFakeTeam();
  window.fakeTeam = fake.team;
  let cached = null;
  const base = window.__ONDRIX__.invoke;
  async function connectCommand(name, args) {
    if (name === "connect_status") return cached;
    const envelope = { action: { kind: "ondrix-device-action", payload: { operation: args.operation, data: args.data, deviceId: "dev-host" } } };
    if (!["status", "number", "members", "member_update", "invite"].includes(args.operation)) throw "Action Connect inconnue";
    const answer = fake.connect(JSON.parse(JSON.stringify(envelope)));
    if (answer.status !== 200) throw JSON.stringify({ code: answer.body.code, message: answer.body.error });
    const status = answer.body.status;
    if (status && (!cached || (cached.companyId === status.companyId && String(cached.checkedAt) <= String(status.checkedAt)))) cached = status;
    return answer.body;
  }
  window.__ONDRIX__ = Object.freeze({
    invoke: (name, args) => (name.startsWith("connect_") ? connectCommand(name, args) : base(name, args)),
    listen: () => () => {},
  });
  // The settings frame is not in this build: its connect tab alone.
  window.renderSettings = () => `<div class="settings-connect">${renderConnectSettings()}</div>`;
}

const INIT = {
  content: `${TEAM}\n(${installHostStandIn.toString()})(null);\n(${connectHostStandIn.toString()})();`,
};

let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());

async function openAccountTab() {
  const opened = await harness.openShell({ init: INIT });
  await opened.page.evaluate(() => {
    state.settingsTab = "connect";
    navigate("settings");
  });
  await opened.page.waitForSelector(".connect-settings");
  return opened;
}

test("the account tab registers the company, lists members, invites and changes roles, in French and Arabic", async () => {
  const { page, errors, close } = await openAccountTab();
  try {
    assert.equal(await page.textContent(".connect-settings h2"), "Ondrix Offline");
    fs.mkdirSync(OUTPUT, { recursive: true });
    await page.screenshot({ path: path.join(OUTPUT, "connect-offline-fr.png") });

    await page.click('[data-action="connect-refresh"]');
    await page.waitForSelector(".connect-member");
    assert.equal(await page.textContent(".connect-settings h2"), "Ondrix Connect");
    assert.match(await page.textContent(".connect-settings"), /Votre rôle : Propriétaire/);
    assert.match(await page.textContent(".connect-company"), /Société Témoin SARL\s*cmp-fake-0001/);
    assert.deepEqual(await page.evaluate(() => state.account), { companyId: "cmp-fake-0001", registered: true });
    assert.ok((await toastTexts(page)).includes("Connect est actif."));
    assert.deepEqual(await page.$$eval("#connect-member-role option", (nodes) => nodes.map((node) => node.value)),
      ["admin", "sales", "accountant", "viewer"]);

    // A name from the service is text, never markup.
    const hostile = '<img src=x onerror="window.pwned=1">Nadia';
    await page.fill("#connect-member-name", hostile);
    await page.selectOption("#connect-member-role", "accountant");
    await page.click('[data-action="connect-invite"]');
    await page.waitForSelector(".connect-invitation code");
    assert.match(await page.textContent(".connect-invitation code"), /^[A-Z0-9]{12}$/);
    await page.waitForFunction(() => document.querySelectorAll(".connect-member").length === 2);
    assert.equal(await page.textContent(".connect-member:nth-child(2) strong"), hostile);
    assert.equal(await page.$$eval(".connect-settings img", (nodes) => nodes.length), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);

    await page.selectOption('[data-member-role="m-2"]', "sales");
    await page.selectOption('[data-member-status="m-2"]', "suspended");
    await page.click('[data-action="connect-member-save"][data-member="m-2"]');
    await page.waitForFunction(() => window.fakeTeam.members[1].status === "suspended");
    assert.deepEqual(await page.evaluate(() => ({ ...window.fakeTeam.members[1] })),
      { member_id: "m-2", name: hostile, devices: 0, role: "sales", status: "suspended" });
    await page.waitForFunction(() => document.querySelector('[data-member-status="m-2"]').value === "suspended");
    await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
    await page.screenshot({ path: path.join(OUTPUT, "connect-team-fr.png") });

    await page.click('[data-action="toggle-lang"]');
    await page.waitForFunction(() => document.documentElement.dir === "rtl");
    await page.waitForSelector(".connect-member");
    await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
    await page.screenshot({ path: path.join(OUTPUT, "connect-team-ar.png") });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a status of another company is refused with the tab's error and the registration stays", async () => {
  const { page, errors, close } = await openAccountTab();
  try {
    await page.click('[data-action="connect-refresh"]');
    await page.waitForSelector(".connect-member");
    await page.evaluate(() => { window.fakeTeam.companyId = "cmp-other"; });
    await page.click('[data-action="connect-refresh"]');
    await page.waitForSelector(".connect-settings .alert");
    assert.equal(await page.textContent(".connect-settings .alert"),
      "Cette base locale appartient à une autre société. Sauvegardez-la avant de changer de compte.");
    assert.deepEqual(await page.evaluate(() => state.account), { companyId: "cmp-fake-0001", registered: true });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// A registered database at start, the service out of reach: the status this
// installation kept decides the rights until a refresh succeeds.
test("at start a registered database works from its cached status, and without a usable one refuses every right", async () => {
  const FRESH = "2999-01-01T00:00:00Z";
  const status = (extra) => ({ companyId: "cmp-1", role: "viewer", permissions: [], active: true, memberActive: true,
    refreshBy: FRESH, checkedAt: "2026-03-01T10:00:00+00:00", ...extra });
  const company = (registered) => ({ schemaVersion: 9, storageRevision: 1, lang: "fr", company: { tradeName: "Nour", currency: "TND" },
    account: { companyId: "cmp-1", registered }, docs: [], clients: [], products: [], payments: [], stockMovements: [] });
  const owner = status({ role: "owner", permissions: ["documents", "payments", "contacts", "catalog", "settings", "members"] });
  const cases = [
    { name: "a viewer's cached status", registered: true, cached: status(), mode: "connect", rights: "", pill: "Consultation" },
    { name: "an owner's cached status", registered: true, cached: owner, mode: "connect",
      rights: "documents,payments,contacts,catalog,settings,members,costs", pill: "Ondrix Connect" },
    { name: "a stale owner's status", registered: true, cached: { ...owner, refreshBy: "2026-01-01T00:00:00Z" },
      mode: "connect-unavailable", rights: "costs", pill: "Connect à actualiser" },
    { name: "no cache", registered: true, cached: null, mode: "connect-unavailable", rights: "", pill: "Connect à actualiser", shot: "connect-start-unavailable" },
    { name: "another company's cache, after a restore", registered: true, cached: { ...owner, companyId: "cmp-2" },
      mode: "connect-unavailable", rights: "", pill: "Connect à actualiser" },
    { name: "an unreadable cache", registered: true, unreadable: "Fichier local illisible : connect.status.json",
      mode: "connect-unavailable", rights: "", pill: "Connect à actualiser" },
    { name: "an unregistered database", registered: false, cached: owner, mode: "offline",
      rights: "documents,payments,contacts,catalog,settings,members,costs", pill: "Local • sécurisé", reads: false },
  ];
  fs.mkdirSync(OUTPUT, { recursive: true });
  for (const row of cases) {
    const initArg = { stored: company(row.registered), answers: "cached" in row ? { connect_status: row.cached } : {},
      failNext: row.unreadable ? { connect_status: row.unreadable } : {} };
    const { page, errors, close } = await harness.openShell({ init: installHostStandIn, initArg });
    try {
      await page.waitForFunction(() => window.hostStore.calls.includes("connect_action") || !state.account.registered);
      const seen = await page.evaluate(() => ({
        mode: connectMode(),
        rights: ["documents", "payments", "contacts", "catalog", "settings", "members", "costs"].filter(hasPermission).join(),
        pill: document.querySelector(".topbar .status-pill").textContent.trim(),
        reads: window.hostStore.calls.includes("connect_status"),
        grant: state.connect.grant && state.connect.grant.companyId,
      }));
      assert.deepEqual(seen, { mode: row.mode, rights: row.rights, pill: row.pill, reads: row.reads ?? true,
        grant: row.mode === "connect" || row.rights === "costs" ? "cmp-1" : null }, row.name);
      if (row.shot) {
        await clearStartToasts(page);
        await page.screenshot({ path: path.join(OUTPUT, `${row.shot}-fr.png`) });
        await page.click('[data-action="toggle-lang"]');
        await page.waitForFunction(() => document.documentElement.dir === "rtl");
        await page.screenshot({ path: path.join(OUTPUT, `${row.shot}-ar.png`) });
      }
      assert.deepEqual(errors, [], row.name);
    } finally {
      await close();
    }
  }
});
