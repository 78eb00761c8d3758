"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");
const { startShellHarness, toastTexts, pastStartReminder } = require("./support/browser.js");
const { installHostStandIn } = require("./support/host-standin.js");
const { seededRandom } = require("../agreement/pattern-sampler.js");
const { randomSnapshotText } = require("../shared/random-snapshot.js");

const OUTPUT = path.join(__dirname, "..", "..", "test-output");
const SAVED = "Sauvegarde Ondrix téléchargée. Gardez ce fichier dans votre espace personnel.";
const RESTORED = "Sauvegarde restaurée sur cet appareil.";
const NAME = /^ondrix-sauvegarde-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.ondrix$/;

const PDF = Buffer.from("%PDF-1.4\n% facture d'achat\n%%EOF\n");
const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const sha = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");

let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());

// The host's backup, restore and attachment commands over the snapshot
// stand-in: the attachment store keyed by identifier, the files the save
// dialog was given, and a store that no load can read.
function backupStandIn(options) {
  const base = window.__ONDRIX__;
  const host = window.hostStore;
  const clone = (value) => JSON.parse(JSON.stringify(value));
  host.attachments = { ...(options.attachments || {}) };
  host.savedBackups = [];
  host.unreadable = Boolean(options.unreadable);
  host.setAside = [];
  host.beforeRestore = [];
  const costAccess = { allowed: true, configured: false };
  const revision = (snapshot) => (Number.isInteger(snapshot && snapshot.storageRevision) && snapshot.storageRevision >= 0 ? snapshot.storageRevision : 0);
  // The host answers the stamps it wrote over what the page sent.
  const written = (incoming, next) => {
    const snapshot = clone(incoming);
    delete snapshot.costAccess;
    snapshot.storageRevision = next;
    snapshot.savedAt = new Date().toISOString().replace("Z", "+00:00");
    host.stored = snapshot;
    return { savedAt: snapshot.savedAt, storageRevision: next, costAccess };
  };
  const commands = {
    load_snapshot: () => {
      if (host.unreadable) throw "Donnée locale illisible : syntax error while parsing value";
      return base.invoke("load_snapshot", {});
    },
    attachment_put: ({ id, dataBase64 }) => {
      if (!(id in host.attachments)) host.attachments[id] = dataBase64;
      return null;
    },
    attachment_get: ({ id }) => {
      if (!(id in host.attachments)) throw "Pièce jointe originale absente";
      return host.attachments[id];
    },
    attachment_check: ({ ids }) => {
      for (const id of ids) if (!(id in host.attachments)) throw "Pièce jointe originale absente";
      return null;
    },
    "plugin:document-actions|save_backup": ({ dataBase64, fileName }) => {
      host.savedBackups.push({ dataBase64, fileName });
      return { fileName, opened: true };
    },
    restore_snapshot: ({ snapshot }) => {
      if (host.unreadable) throw "Donnée locale illisible : syntax error while parsing value";
      if (revision(snapshot) !== revision(host.stored)) throw "La base a changé ; rechargez avant de restaurer";
      if (host.stored) host.beforeRestore.push(clone(host.stored));
      return written(snapshot, revision(host.stored) + 1);
    },
    recover_snapshot: ({ snapshot }) => {
      if (!host.unreadable) throw "La base locale est lisible : rechargez les données avant de restaurer";
      host.unreadable = false;
      host.setAside.push("company.snapshot.corrupt-1");
      return written(snapshot, 1);
    },
  };
  async function invoke(name, args = {}) {
    if (!Object.prototype.hasOwnProperty.call(commands, name)) return base.invoke(name, args);
    host.calls.push(name);
    await new Promise((resolve) => setTimeout(resolve, 5));
    return commands[name](await host.asBridgeSends(args));
  }
  window.__ONDRIX__ = Object.freeze({ invoke, listen: base.listen });
}

function company(extra = {}) {
  return {
    schemaVersion: 10, storageRevision: 3, savedAt: "2026-03-01T10:00:00+00:00", lang: "fr", lastBackupAt: new Date().toISOString(),
    account: { companyId: "co-atlas", registered: false },
    company: { legalName: "Atlas SARL", currency: "TND", defaultVat: 19 },
    docs: [{ id: "FAC-WIN-0001", type: "invoice", status: "draft", client: "Atlas", total: 119, dateIso: "2026-03-01" }],
    clients: [{ name: "Atlas", ref: "CLI-WIN-0001", role: "Client" }],
    products: [{ ref: "P-1", name: "Vis", price: 2 }],
    stockMovements: [],
    supplierInvoices: [
      { id: "achat-1", supplierId: "four-1", attachmentId: sha(PDF), mimeType: "application/pdf", fileName: "achat.pdf", dateIso: "2026-02-01" },
      { id: "achat-2", supplierId: "four-1", attachmentId: sha(PDF), mimeType: "application/pdf", fileName: "achat-bis.pdf", dateIso: "2026-02-02" },
    ],
    withholdings: [
      { id: "RS-1", certificateAttachmentId: sha(PNG) },
      { id: "RS-2" },
    ],
    ...extra,
  };
}

const STORED_FILES = { [sha(PDF)]: PDF.toString("base64"), [sha(PNG)]: PNG.toString("base64") };

async function openHost({ stored = null, attachments = {}, unreadable = false } = {}) {
  const init = `(${installHostStandIn})(${JSON.stringify({ stored })}); (${backupStandIn})(${JSON.stringify({ attachments, unreadable })});`;
  const opened = await harness.openShell({ init: { content: init } });
  opened.page.on("dialog", (dialog) => {
    opened.dialogs.push(dialog.message());
    return opened.answer ? dialog.accept() : dialog.dismiss();
  });
  opened.dialogs = [];
  opened.answer = true;
  // Past the start reminder, so the notices read are the test's own.
  await pastStartReminder(opened.page);
  await clearToasts(opened.page);
  return opened;
}

function clearToasts(page) {
  return page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
}

async function toastSaying(page, text) {
  await page.waitForFunction((wanted) => [...document.querySelectorAll("#toast-root .toast-text")].some((node) => node.textContent === wanted), text);
  return toastTexts(page);
}

async function restoreFile(page, name, text) {
  await page.setInputFiles("#restore-file", { name, mimeType: "application/json", buffer: Buffer.from(text) });
}

async function makeBackup(page) {
  await page.click('[data-route="backup"]');
  await page.click('.page-actions [data-action="create-backup"]');
  await toastSaying(page, SAVED);
  const [saved] = await page.evaluate(() => hostStore.savedBackups);
  return { fileName: saved.fileName, text: Buffer.from(saved.dataBase64, "base64").toString("utf8") };
}

// What a restore may change: the revision and the times of the write.
function withoutWriteStamps(snapshot) {
  const { storageRevision, savedAt, lastSavedAt, costAccess, attachmentFiles, ...rest } = snapshot;
  return rest;
}

test("a backup restored into an empty data folder gives the same company and the same file bytes", async () => {
  const source = await openHost({ stored: company({ lastBackupAt: null }), attachments: STORED_FILES });
  let backup;
  try {
    const before = await source.page.evaluate(() => hostStore.stored.lastBackupAt);
    assert.equal(before, null);
    backup = await makeBackup(source.page);
    assert.match(backup.fileName, NAME);
    const parsed = JSON.parse(backup.text);
    assert.deepEqual(Object.keys(parsed).slice(-3), ["lastBackupAt", "lastSavedAt", "attachmentFiles"]);
    // One element per distinct file, purchase invoices first.
    assert.deepEqual(parsed.attachmentFiles, [
      { id: sha(PDF), dataBase64: PDF.toString("base64") },
      { id: sha(PNG), dataBase64: PNG.toString("base64") },
    ]);
    const stamped = await source.page.evaluate(() => hostStore.stored.lastBackupAt);
    assert.ok(Date.now() - Date.parse(stamped) < 60000, stamped);
    await source.page.screenshot({ path: path.join(OUTPUT, "backup-fr.png"), fullPage: true });
    await source.page.click(".lang-button");
    await source.page.screenshot({ path: path.join(OUTPUT, "backup-ar.png"), fullPage: true });
    assert.deepEqual(source.errors, []);
  } finally {
    await source.close();
  }

  const target = await openHost();
  try {
    await target.page.click('[data-route="backup"]');
    await restoreFile(target.page, backup.fileName, backup.text);
    await toastSaying(target.page, RESTORED);
    assert.deepEqual(target.dialogs, ["Restaurer cette copie remplacera les données présentes sur cet appareil. Continuer ?"]);
    const stored = await target.page.evaluate(() => hostStore.stored);
    assert.equal(stored.storageRevision, 1);
    assert.deepEqual(withoutWriteStamps(stored), withoutWriteStamps(JSON.parse(backup.text)));
    assert.deepEqual(await target.page.evaluate(() => hostStore.attachments), STORED_FILES);
    assert.equal(await target.page.evaluate(() => state.route), "dashboard");
    assert.equal(await target.page.inputValue("#restore-file"), "");
    // The page works on what the host wrote: the next save carries its revision.
    await target.page.evaluate(() => persistData({ strict: true }));
    assert.equal(await target.page.evaluate(() => hostStore.stored.storageRevision), 2);
    assert.deepEqual(target.errors, []);
  } finally {
    await target.close();
  }
});

// What an install leaves in the page: what a save would send, the values
// of the state it sets, the contact baseline, the stored version and the
// records the change log lets differ from it.
function installedPage() {
  const { lastSavedAt, ...data } = snapshotData({ refresh: false });
  const kept = ["costAccess", "storageRevision", "account", "numberingConnect", "pendingValidations", "company", "toggles",
    "fiscal", "labels", "numbering", "lang", "lastBackupAt", "lastSavedAt"];
  const lists = Object.entries(pageCollections()).map(([key, list]) => [key, Array.isArray(list) ? list : []]);
  const differing = lists.map(([key, list]) => [key, list.filter((record) => mayDiffer(key, record)).map((record) => record && record.uuid)]);
  // A record the page shares with its stored version would change both at once.
  const shared = lists.filter(([key, list]) => storedVersion && storedVersion.collections[key]
    && list.some((record) => record && storedVersion.collections[key].byUuid.get(record.uuid) === record)).map(([key]) => key);
  return JSON.parse(JSON.stringify({
    data, state: Object.fromEntries(kept.map((key) => [key, state[key]])), baseline: contactBaseline, differing, shared,
    stored: storedVersion && OndrixSnapshotChanges.whole(storedVersion),
  }));
}

test("a restore installs once what installing the written company again installs, over seeded random backups", async () => {
  const { page, errors, close } = await openHost({ stored: company(), attachments: STORED_FILES });
  const next = seededRandom(109);
  let restored = 0;
  try {
    await page.evaluate(() => { window.confirm = () => true; });
    for (let i = 0; i < 60; i += 1) {
      // Its files are the ones the host holds, so that only the company decides.
      const drawn = JSON.parse(randomSnapshotText(next));
      if (drawn.supplierInvoices) drawn.supplierInvoices.forEach((invoice) => { invoice.attachmentId = sha(PDF); });
      if (drawn.withholdings) drawn.withholdings.forEach((withholding) => { withholding.certificateAttachmentId = sha(PNG); });
      const text = JSON.stringify(drawn);
      const outcome = await page.evaluate(async ({ text, installed }) => {
        const look = eval(`(${installed})`);
        try {
          await restoreBackupFile(new File([text], "copie.ondrix", { type: "application/json" }));
        } catch (error) {
          return { refused: String(error && error.message) };
        }
        const once = look();
        // The install that ran after every restore before: the written
        // company, as the host answered it whole.
        changeLog = OndrixChangeLog.create();
        const { copies } = applySnapshot({ ...hostStore.stored, costAccess: state.costAccess });
        rememberStored({ ...hostStore.stored, costAccess: state.costAccess });
        holdInstalledRecords(copies);
        return { once, again: look() };
      }, { text, installed: installedPage.toString() });
      if (outcome.refused) continue;
      restored += 1;
      assert.deepEqual(outcome.once, outcome.again, `random backup ${i}: ${text}`);
      assert.deepEqual(outcome.once.stored, await page.evaluate(() => hostStore.stored), `random backup ${i}: the stored version`);
    }
    assert.ok(restored >= 30, `${restored} of 60 random backups restored`);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a backup or a restore with a missing or altered file is refused and nothing changes", async () => {
  const altered = { ...STORED_FILES, [sha(PNG)]: Buffer.from([0x89, 0x50, 0x4e, 0x47, 9]).toString("base64") };
  const source = await openHost({ stored: company({ lastBackupAt: null }), attachments: altered });
  let backupText;
  try {
    await source.page.click('[data-route="backup"]');
    await source.page.click('.page-actions [data-action="create-backup"]');
    assert.deepEqual(await toastSaying(source.page, "La pièce jointe est altérée."), ["La pièce jointe est altérée."]);
    assert.deepEqual(await source.page.evaluate(() => [hostStore.savedBackups.length, hostStore.stored.lastBackupAt, state.lastBackupAt]), [0, null, null]);
    await source.page.evaluate((files) => { hostStore.attachments = files; }, STORED_FILES);
    await clearToasts(source.page);
    backupText = (await makeBackup(source.page)).text;
  } finally {
    await source.close();
  }

  const stored = company({ docs: [], clients: [{ name: "Société déjà là", role: "Client" }], supplierInvoices: [], withholdings: [] });
  const cases = [
    ["a file whose bytes are not its identifier", (data) => { data.attachmentFiles[1].dataBase64 = Buffer.from("%PDF-autre").toString("base64"); }, "Pièce jointe altérée."],
    ["a referenced file left out", (data) => { data.attachmentFiles.pop(); }, "Pièce jointe originale absente"],
    ["not a company", (data) => { delete data.docs; }, "Ce fichier n’est pas une sauvegarde Ondrix valide."],
  ];
  for (const [what, alter, message] of cases) {
    const target = await openHost({ stored });
    try {
      const data = JSON.parse(backupText);
      alter(data);
      await target.page.click('[data-route="backup"]');
      await restoreFile(target.page, "copie.ondrix", JSON.stringify(data));
      assert.deepEqual(await toastSaying(target.page, message), [message], what);
      const after = await target.page.evaluate(() => ({ stored: hostStore.stored, calls: hostStore.calls, clients: clients.map((c) => c.name) }));
      assert.deepEqual(after.stored, stored, what);
      assert.deepEqual(after.clients, ["Société déjà là"], what);
      assert.ok(!after.calls.includes("restore_snapshot"), what);
      assert.deepEqual(target.errors, []);
    } finally {
      await target.close();
    }
  }

  // Refused by the host's revision check: the page stays on its data.
  const moved = await openHost({ stored: { ...stored, company: { ...stored.company, legalName: "Société déjà là SARL" } } });
  try {
    const pageData = () => moved.page.evaluate(() => ({ ...snapshotData(), lastSavedAt: null }));
    const before = await pageData();
    await moved.page.evaluate(() => { hostStore.stored.storageRevision = 9; });
    await moved.page.click('[data-route="backup"]');
    await restoreFile(moved.page, "copie.ondrix", backupText);
    await toastSaying(moved.page, "La base a changé ; rechargez avant de restaurer");
    assert.deepEqual(await moved.page.evaluate(() => [clients.map((c) => c.name), docs.length, state.storageRevision]), [["Société déjà là"], 0, 3]);
    // Everything the page holds is as it was, the company's own members included.
    assert.deepEqual(await pageData(), before);
  } finally {
    await moved.close();
  }
});

test("a file that is no readable backup is refused in the page's language, the parser's detail after the sentence", async () => {
  const { page, errors, close } = await openHost({ stored: company() });
  try {
    await page.click('[data-route="backup"]');
    const cases = [
      ["fr", "{\"docs\": [", /^Ce fichier n’est pas une sauvegarde Ondrix lisible\. Détail : \u2068.*JSON.*\u2069$/],
      ["ar", "{\"docs\": [", /^هذا الملف ليس نسخة احتياطية Ondrix قابلة للقراءة\. التفاصيل: \u2068.*JSON.*\u2069$/],
      ["fr", "[]", /^Ce fichier n’est pas une sauvegarde Ondrix valide\.$/],
      ["ar", "{\"docs\": []}", /^هذا الملف ليس نسخة احتياطية Ondrix صالحة\.$/],
    ];
    for (const [lang, text, shown] of cases) {
      await page.evaluate((chosen) => { state.lang = chosen; }, lang);
      await clearToasts(page);
      await restoreFile(page, "copie.ondrix", text);
      await page.waitForSelector(".toast-error");
      assert.match(await page.textContent(".toast-error .toast-text"), shown, `${lang} ${text}`);
      await page.waitForFunction(() => document.querySelector("#restore-file").value === "");
    }
    assert.deepEqual(await page.evaluate(() => hostStore.calls.filter((call) => call.includes("restore"))), []);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a backup larger than a restore accepts is refused before the save dialog", async () => {
  const { page, errors, close } = await openHost({ stored: company({ lastBackupAt: null }), attachments: STORED_FILES });
  try {
    await page.click('[data-route="backup"]');
    // Backup blobs measured as if they held that many more bytes: the limit
    // itself still passes, one byte more is refused.
    await page.evaluate(() => {
      const RealBlob = window.Blob;
      window.Blob = class extends RealBlob {
        get size() { return super.size + (this.type === "application/json" ? window.__extraBytes : 0); }
      };
      const data = { ...snapshotData(), attachmentFiles: [] };
      window.__extraBytes = 0;
      window.__extraBytes = 500000000 - new Blob([JSON.stringify(data)], { type: "application/json" }).size;
    });
    await page.evaluate(() => { window.__extraBytes += 1; });
    await page.click('.page-actions [data-action="create-backup"]');
    assert.deepEqual(await toastSaying(page, "La sauvegarde dépasse 500 Mo."), ["La sauvegarde dépasse 500 Mo."]);
    assert.deepEqual(await page.evaluate(() => [hostStore.calls.includes("plugin:document-actions|save_backup"), state.lastBackupAt]), [false, null]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("a blocked store is left only by a confirmed restore that the host puts in place of the unreadable file", async () => {
  const source = await openHost({ stored: company(), attachments: STORED_FILES });
  let backup;
  try {
    backup = await makeBackup(source.page);
  } finally {
    await source.close();
  }

  const blocked = await openHost({ unreadable: true });
  const { page } = blocked;
  const chooseBackup = async () => {
    const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.click('[data-action="recover-backup"]')]);
    await chooser.setFiles({ name: backup.fileName, mimeType: "application/json", buffer: Buffer.from(backup.text) });
  };
  try {
    assert.equal(await page.evaluate(() => state.storageBlocked), true);
    await page.click('[data-route="backup"]');
    assert.match(await page.textContent(".backup-recovery"), /illisible/);
    await page.screenshot({ path: path.join(OUTPUT, "backup-blocked-fr.png"), fullPage: true });
    // The ordinary restore stays refused while the store is blocked.
    await page.click('.backup-hero [data-action="restore-backup"]');
    assert.deepEqual(await toastTexts(page), ["Cette action n’est pas autorisée sur cet appareil ou pour votre rôle."]);
    await clearToasts(page);

    blocked.answer = false;
    await chooseBackup();
    await page.waitForFunction(() => document.querySelector("#restore-file").value === "");
    assert.deepEqual(await page.evaluate(() => [state.storageBlocked, hostStore.calls.includes("recover_snapshot")]), [true, false]);

    blocked.answer = true;
    await chooseBackup();
    await toastSaying(page, RESTORED);
    const asked = "La base locale illisible sera mise de côté, sans être supprimée, et remplacée par cette copie. Continuer ?";
    assert.deepEqual(blocked.dialogs, [asked, asked]);
    const after = await page.evaluate(() => ({
      blocked: state.storageBlocked, setAside: hostStore.setAside, revision: hostStore.stored.storageRevision,
      docs: docs.map((d) => d.id), files: hostStore.attachments,
    }));
    assert.deepEqual(after, { blocked: false, setAside: ["company.snapshot.corrupt-1"], revision: 1, docs: ["FAC-WIN-0001"], files: STORED_FILES });
    // Saves work again from the installed answer.
    await page.evaluate(() => persistData({ strict: true }));
    assert.equal(await page.evaluate(() => hostStore.stored.storageRevision), 2);
    assert.deepEqual(blocked.errors, []);
  } finally {
    await blocked.close();
  }
});

test("in the browser build the backup is a download under its name, restored into a fresh browser store", async () => {
  const source = await harness.openShell();
  let text;
  let name;
  try {
    await source.page.evaluate(() => {
      docs.push({ id: "FAC-2026-0001", type: "invoice", status: "draft", client: "Atlas", total: 5, dateIso: "2026-03-01" });
      return persistData({ strict: true });
    });
    await source.page.click('[data-route="backup"]');
    const [download] = await Promise.all([source.page.waitForEvent("download"), source.page.click('.page-actions [data-action="create-backup"]')]);
    name = download.suggestedFilename();
    text = fs.readFileSync(await download.path(), "utf8");
    assert.match(name, NAME);
    assert.deepEqual(JSON.parse(text).attachmentFiles, []);
  } finally {
    await source.close();
  }
  const target = await harness.openShell();
  target.page.on("dialog", (dialog) => dialog.accept());
  try {
    await target.page.click('[data-route="backup"]');
    await restoreFile(target.page, name, text);
    await toastSaying(target.page, RESTORED);
    assert.deepEqual(await target.page.evaluate(() => OndrixStorage.load().then((stored) => stored.docs.map((d) => d.id))), ["FAC-2026-0001"]);
    assert.deepEqual(target.errors, []);
  } finally {
    await target.close();
  }
});
