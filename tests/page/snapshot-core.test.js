"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { loadScript } = require("./load-script.js");

const INVALID = "Ce fichier n’est pas une sauvegarde Ondrix valide.";
const NOW = "2026-05-01T00:00:00.000Z";
const DEVICE = { id: "dev-a", prefix: "WIN" };
const plain = (value) => JSON.parse(JSON.stringify(value));

// The snapshot rules need the identity rules at run time, as in the page.
function load(globals = { atob, btoa, crypto }) {
  const context = loadScript("connect.js", globals);
  const file = path.join(__dirname, "..", "..", "dist", "snapshot-core.js");
  vm.runInContext(fs.readFileSync(file, "utf8"), context, { filename: file });
  return vm.runInContext("OndrixSnapshot", context);
}

function snapshotAt(schemaVersion, extra = {}) {
  return {
    schemaVersion,
    docs: [{ id: "FAC-2026-0001", type: "invoice" }],
    clients: [{ name: "Atlas" }],
    products: [{ ref: "P-1", name: "Vis" }],
    company: { legalName: "Atlas SARL" },
    numbering: { order: 1, quote: 1, delivery: 1, invoice: 2, receipt: 1, credit: 1 },
    savedAt: "2026-04-01T10:00:00+00:00",
    ...extra,
  };
}

test("every schema from 1 to 10 installs with identity, own counters and record metadata", () => {
  const OndrixSnapshot = load();
  for (const version of [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, "10"]) {
    const input = snapshotAt(version, { account: version >= 6 ? { companyId: "co-1", registered: true } : undefined });
    const { snapshot, fromOlderSchema } = plain(OndrixSnapshot.prepare(input, DEVICE, NOW));
    assert.equal(fromOlderSchema, Number(version) < 10, `schema ${version}`);
    assert.equal(snapshot.schemaVersion, 10);
    assert.deepEqual(snapshot.issuerImages, {});
    assert.equal(snapshot.account.companyId.length > 0, true);
    if (Number(version) >= 6) assert.deepEqual(snapshot.account, { companyId: "co-1", registered: true });
    assert.deepEqual(snapshot.numbering, input.numbering);
    assert.equal(snapshot.numberingDeviceId, "dev-a");
    for (const record of [...snapshot.docs, ...snapshot.clients, ...snapshot.products]) {
      assert.equal(record.company_id, snapshot.account.companyId);
      assert.equal(record.created_at, input.savedAt, "old records take the snapshot's time");
      assert.equal(record.sync_status, "local");
      assert.match(record.uuid, /^[0-9a-f]{8}-[0-9a-f]{4}-4/);
    }
    assert.deepEqual(snapshot.withholdings, []);
    // Repeatable: a second run over the result changes nothing.
    assert.deepEqual(plain(OndrixSnapshot.prepare({ ...snapshot, schemaVersion: 10 }, DEVICE, "2030-01-01T00:00:00Z").snapshot).docs, snapshot.docs);
  }
});

test("invalid snapshots are refused with the backup text and nothing else", () => {
  const OndrixSnapshot = load();
  const valid = snapshotAt(9);
  const cases = [
    null, undefined, 0, "texte", {},
    { ...valid, schemaVersion: 0 }, { ...valid, schemaVersion: 11 }, { ...valid, schemaVersion: 5.5 },
    { ...valid, schemaVersion: undefined }, { ...valid, schemaVersion: "neuf" },
    { ...valid, company: undefined }, { ...valid, company: null },
    { ...valid, docs: {} }, { ...valid, clients: undefined }, { ...valid, products: "P-1" },
  ];
  for (const data of cases) {
    assert.equal(OndrixSnapshot.isValid(data), false, JSON.stringify(data));
    assert.throws(() => OndrixSnapshot.prepare(data, DEVICE, NOW), { message: INVALID });
  }
  assert.equal(OndrixSnapshot.isValid(valid), true);
  assert.equal(OndrixSnapshot.isValid({ ...valid, schemaVersion: "1" }), true);
});

test("outside data: __proto__ and constructor keys are dropped at every depth", () => {
  const OndrixSnapshot = load();
  const stored = JSON.parse('{"schemaVersion":9,"docs":[{"id":"A","__proto__":{"isAdmin":true}}],"clients":[],"products":[],'
    + '"company":{"legalName":"X","constructor":{"prototype":{"polluted":true}},"__proto__":{"polluted":true}}}');
  const { snapshot } = OndrixSnapshot.prepare(stored, DEVICE, NOW);
  const target = {};
  Object.assign(target, snapshot.company);
  assert.equal(target.polluted, undefined);
  assert.equal(Object.getPrototypeOf(snapshot.company), Object.getPrototypeOf(snapshot));
  assert.deepEqual(Object.keys(snapshot.company), ["legalName"]);
  assert.equal(snapshot.docs[0].isAdmin, undefined);
  assert.equal(Object.prototype.hasOwnProperty.call(snapshot.docs[0], "__proto__"), false);
  assert.equal({}.polluted, undefined);
});

test("a backup file is named by the UTC time with no colon nor dot but the extension's", () => {
  const OndrixSnapshot = load();
  assert.equal(OndrixSnapshot.backupFileName(Date.UTC(2026, 11, 14, 13, 5, 51, 123)),
    "ondrix-sauvegarde-2026-12-14T13-05-51-123Z.ondrix");
  const name = OndrixSnapshot.backupFileName(Date.now());
  assert.match(name, /^ondrix-sauvegarde-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.ondrix$/);
  assert.equal(name.indexOf("."), name.length - ".ondrix".length);
});

test("a backup carries the files of the purchase invoices, then of the certificates", () => {
  const OndrixSnapshot = load();
  const a = "a".repeat(64);
  const b = "b".repeat(64);
  const records = plain(OndrixSnapshot.backupAttachmentRecords({
    supplierInvoices: [{ id: "achat-1", attachmentId: a }, { id: "achat-2", attachmentId: a }],
    withholdings: [{ id: "RS-1" }, { id: "RS-2", certificateAttachmentId: b }, { id: "RS-3", certificateAttachmentId: "" }],
  }));
  assert.deepEqual(records, [{ id: "achat-1", attachmentId: a }, { id: "achat-2", attachmentId: a }, { attachmentId: b }]);
  assert.deepEqual(plain(OndrixSnapshot.backupAttachmentRecords({ docs: [] })), []);
});

test("under a team account a backup joins the team's company unless it belongs to another", () => {
  const OndrixSnapshot = load();
  const grant = { companyId: "co-team" };
  const cases = [
    [{ companyId: "co-own", registered: false }, { companyId: "co-team", registered: true }],
    [{ companyId: "co-team", registered: true }, { companyId: "co-team", registered: true }],
    [undefined, { companyId: "co-team", registered: true }],
  ];
  for (const [account, expected] of cases) assert.deepEqual(plain(OndrixSnapshot.restoredAccount(account, grant)), expected);
  assert.throws(() => OndrixSnapshot.restoredAccount({ companyId: "co-other", registered: true }, grant),
    { message: "Cette sauvegarde appartient à une autre société." });
});

const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
const sha256 = (url) => require("node:crypto").createHash("sha256").update(Buffer.from(url.split(",")[1], "base64")).digest("hex");

test("a frozen issuer names its images by the SHA-256 of their bytes, and reads back the same", async () => {
  const OndrixSnapshot = load();
  const other = "data:image/jpeg;base64,/9j/4AAQ";
  const issuer = { legalName: "Atlas SARL", logo: PNG, stamp: other };
  const before = { ["c".repeat(64)]: "data:image/png;base64,AAAA" };
  const { issuer: keyed, images } = plain(await OndrixSnapshot.keyedIssuer(issuer, before));
  assert.deepEqual(keyed, { legalName: "Atlas SARL", logo: sha256(PNG), stamp: sha256(other) });
  assert.deepEqual(images, { ...before, [sha256(PNG)]: PNG, [sha256(other)]: other });
  assert.deepEqual(Object.keys(before), ["c".repeat(64)], "the map given is not changed");
  assert.deepEqual(plain(OndrixSnapshot.resolvedIssuer(keyed, images)), issuer);

  // The map holds the image in the one Base64 form, whatever spacing or padding the settings' copy had.
  const loose = PNG.replace("base64,", "base64,\n").replace(/=+$/, "");
  const { issuer: again, images: canonical } = plain(await OndrixSnapshot.keyedIssuer({ logo: loose }, {}));
  assert.deepEqual(canonical, { [sha256(PNG)]: PNG });
  assert.equal(again.logo, sha256(PNG));

  // An issuer without images, or with an image that is no data URL, keeps what it has.
  for (const value of ["", "https://example.invalid/logo.png", undefined]) {
    const { issuer: kept } = await OndrixSnapshot.keyedIssuer({ logo: value }, {});
    assert.equal(kept.logo, value);
  }
  // Inline images of documents frozen before read as they are; a key the map lacks reads as no image.
  const cases = [
    [{ logo: PNG, stamp: "" }, {}, { logo: PNG, stamp: "" }],
    [{ logo: "d".repeat(64) }, {}, { logo: "" }],
    [{ logo: "d".repeat(64) }, { ["d".repeat(64)]: 7 }, { logo: "" }],
    [{ logo: "D".repeat(64) }, {}, { logo: "D".repeat(64) }],
  ];
  for (const [frozen, map, drawn] of cases) assert.deepEqual(plain(OndrixSnapshot.resolvedIssuer(frozen, map)), drawn, JSON.stringify(frozen));
  assert.equal(OndrixSnapshot.resolvedIssuer(undefined, {}), undefined);

  // Without a digest (a page served outside a secure context) the images stay inline.
  const insecure = load({ atob, btoa });
  assert.deepEqual(plain(await insecure.keyedIssuer(issuer, before)), { issuer, images: before });
});

test("a snapshot keeps the images that documents and pending validations name, and no other", () => {
  const OndrixSnapshot = load();
  const [a, b, c, d] = ["a", "b", "c", "d"].map((digit) => digit.repeat(64));
  const images = { [a]: "A", [b]: "B", [c]: "C", [d]: "D" };
  const docs = [{ companySnapshot: { logo: a, stamp: "" } }, { companySnapshot: { logo: PNG } }, { id: "sans émetteur" }, null];
  const pending = [{ record: { companySnapshot: { stamp: b } } }, { request: {} }];
  assert.deepEqual(plain(OndrixSnapshot.imagesInUse(images, docs, pending)), { [a]: "A", [b]: "B" });
  assert.deepEqual(plain(OndrixSnapshot.imagesInUse(undefined, docs, pending)), {});
  const { snapshot } = OndrixSnapshot.prepare(snapshotAt(10, { issuerImages: images }), DEVICE, NOW);
  assert.deepEqual(plain(snapshot.issuerImages), images, "the install keeps the stored map whole");
  assert.deepEqual(plain(OndrixSnapshot.prepare(snapshotAt(10, { issuerImages: [PNG] }), DEVICE, NOW).snapshot.issuerImages), {});
});
