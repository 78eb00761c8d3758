/* The company snapshot as data: which objects are acceptable, the copy that
   takes in data from outside the page, and the migration chain that brings
   any accepted snapshot to the current schema, and the map that holds the
   issuer's images once for every document. No page access, so node can test
   it; a step whose rule module is not in this build hands the data on
   unchanged. */
(function (root) {
  'use strict';

  const SCHEMA_VERSION = 10;
  const INVALID_SNAPSHOT = 'Ce fichier n’est pas une sauvegarde Ondrix valide.';

  // Keys that would reach an object's prototype when assigned.
  const UNSAFE_KEYS = new Set(['__proto__', 'constructor']);

  function isValid(data) {
    if (!data) return false;
    const version = Number(data.schemaVersion);
    return Number.isInteger(version) && version >= 1 && version <= SCHEMA_VERSION
      && Array.isArray(data.docs) && Array.isArray(data.clients) && Array.isArray(data.products)
      && Boolean(data.company);
  }

  // A deep copy of stored, restored or answered data made only of plain
  // objects, arrays and primitives, so a key of the file can never reach a
  // prototype once the page assigns the values onward. `lost()` is told of
  // each value the copy leaves out (an unsafe key, a function) or holds as a
  // number JSON cannot write: the copy then no longer writes as the data did.
  function outsideCopy(value, lost = () => {}) {
    if (Array.isArray(value)) return value.map((item) => outsideCopy(item, lost));
    if (typeof value === 'function') {
      lost();
      return undefined;
    }
    if (typeof value === 'number' && !Number.isFinite(value)) lost();
    if (value === null || typeof value !== 'object') return value;
    const copy = {};
    for (const key of Object.keys(value)) {
      if (UNSAFE_KEYS.has(key)) {
        lost();
        continue;
      }
      const item = outsideCopy(value[key], lost);
      if (item !== undefined) copy[key] = item;
    }
    return copy;
  }

  // The outside copy of a snapshot, with, for each of its lists, the records
  // copied whole: each writes as the record it was copied from, and every
  // step of the chain that leaves a record as it is hands on that very
  // object, so a record of the installed page that is one of them still
  // equals its original.
  function copiedIn(input) {
    if (!isPlainObject(input)) return { data: outsideCopy(input), copies: {} };
    const data = {};
    const copies = {};
    for (const key of Object.keys(input)) {
      if (UNSAFE_KEYS.has(key)) continue;
      if (!Array.isArray(input[key])) {
        const value = outsideCopy(input[key]);
        if (value !== undefined) data[key] = value;
        continue;
      }
      copies[key] = [];
      data[key] = input[key].map((record) => {
        let whole = true;
        const copy = outsideCopy(record, () => { whole = false; });
        if (whole) copies[key].push(copy);
        return copy;
      });
    }
    return { data, copies };
  }

  // Rule modules are script-wide bindings rather than properties of the
  // global object, so each is named where it is used.
  function stockStep(data) {
    return typeof OndrixStock !== 'undefined' ? OndrixStock.migrate(data) : data;
  }

  function economicsStep(data) {
    return typeof OndrixEconomics !== 'undefined' ? OndrixEconomics.migrate(data) : data;
  }

  function settlementStep(data) {
    return typeof OndrixSettlements !== 'undefined' ? OndrixSettlements.migrate(data) : data;
  }

  // Schema 10: the issuer's images in a map of their own. A snapshot from
  // before has none; its documents keep their inline images as they were.
  function imagesStep(data) {
    return { ...data, issuerImages: imageMap(data.issuerImages), schemaVersion: SCHEMA_VERSION };
  }

  function withVersion(data, version) {
    return { ...data, schemaVersion: version };
  }

  // The whole chain, every step on every install, also at the current schema:
  // each is repeatable. The identity step sets schema 6 whatever came in; the
  // stock and settlement steps are given the input version back, since their
  // one-time conversions depend on it. No step changes what it is given: each
  // makes new what it changes and shares the rest (a record it leaves as it
  // is stays the very object it was given), so on a company of many
  // documents the chain makes no whole copy.
  function migrate(data, device, now) {
    const version = Number(data.schemaVersion);
    const recordTime = data.savedAt || data.lastSavedAt || now;
    const identified = OndrixConnect.migrate(data, device, recordTime);
    const stocked = stockStep(withVersion(identified, version));
    const costed = economicsStep(stocked);
    return imagesStep(settlementStep(withVersion(costed, version)));
  }

  // Outside data in, a migrated copy out: what an install needs before it
  // changes anything in the page. The one copy is the outside copy: the data
  // given may still be held as it came (the stored version of the host's
  // answer), and the page changes its records in place. `copies`: the
  // records copied whole, by list (see copiedIn).
  function prepare(input, device, now) {
    const { data, copies } = copiedIn(input);
    if (!isValid(data)) throw new Error(INVALID_SNAPSHOT);
    const version = Number(data.schemaVersion);
    return { snapshot: migrate(data, device, now), fromOlderSchema: version < SCHEMA_VERSION, copies };
  }

  // A record of a collection whose records the page reads member by member.
  function recordOf(record) {
    if (!isPlainObject(record)) throw new Error(INVALID_SNAPSHOT);
    return record;
  }

  function listOf(value) {
    return Array.isArray(value) ? value : [];
  }

  function textOf(...values) {
    const found = values.find((value) => value !== undefined && value !== null && value !== '');
    return found === undefined ? '' : String(found);
  }

  // A product without a barcode of its own is read by its reference.
  function withBarcode(product) {
    const barcode = textOf(product.barcode, product.ref);
    return product.barcode === barcode ? product : { ...product, barcode };
  }

  // The collections a prepared snapshot installs, worked out whole before
  // anything of the page changes, so a malformed record refuses the snapshot
  // and nothing else. The lists are the prepared snapshot's own, and so is
  // each record the defaults leave as it is.
  function installable(snapshot) {
    return {
      supplierInvoices: listOf(snapshot.supplierInvoices),
      payments: listOf(snapshot.payments),
      settlementAudit: listOf(snapshot.settlementAudit),
      docs: listOf(snapshot.docs),
      clients: listOf(snapshot.clients).map(recordOf).map((contact) => (contact.role ? contact : { ...contact, role: 'Client' })),
      products: listOf(snapshot.products).map(recordOf).map(withBarcode),
      withholdings: listOf(snapshot.withholdings),
      stockMovements: listOf(snapshot.stockMovements),
      syncConflicts: listOf(snapshot.syncConflicts),
      issuerImages: imageMap(snapshot.issuerImages),
    };
  }

  /* ---- The issuer's images ---- */

  // A logo or stamp is kept once, in the snapshot's `issuerImages`, under the
  // lower-case hexadecimal SHA-256 of its bytes, and a document's frozen
  // issuer holds that key: every document frozen with a large logo would
  // otherwise carry the whole image. The key names the bytes, so the host can
  // check each image against it. Documents frozen before hold the data URL
  // itself, which is read as it is.
  const IMAGE_KEY = /^[0-9a-f]{64}$/;
  const IMAGE_DATA_URL = /^data:image\/(png|jpeg|webp);base64,/i;
  const ISSUER_IMAGE_FIELDS = Object.freeze(['logo', 'stamp']);

  function isImageKey(value) {
    return typeof value === 'string' && IMAGE_KEY.test(value);
  }

  function isPlainObject(value) {
    return Boolean(value) && typeof value === 'object' && !Array.isArray(value);
  }

  function imageMap(value) {
    return isPlainObject(value) ? value : {};
  }

  // The issuer as it is drawn: each key replaced by the image it names, or by
  // nothing when the map lacks it (the initials stand in, as for no logo).
  function resolvedIssuer(issuer, images) {
    if (!isPlainObject(issuer)) return issuer;
    const map = imageMap(images);
    const resolved = { ...issuer };
    for (const field of ISSUER_IMAGE_FIELDS) {
      if (!isImageKey(resolved[field])) continue;
      const url = map[resolved[field]];
      resolved[field] = typeof url === 'string' ? url : '';
    }
    return resolved;
  }

  // The image under its key, its data URL written in the one Base64 form the
  // host reads (the browser's decoder also takes spaces and missing padding).
  async function keyedImage(dataUrl) {
    const comma = dataUrl.indexOf(',');
    const binary = root.atob(dataUrl.slice(comma + 1));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    const digest = new Uint8Array(await root.crypto.subtle.digest('SHA-256', bytes));
    const key = Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('');
    return { key, url: dataUrl.slice(0, comma + 1) + root.btoa(binary) };
  }

  // The issuer with each inline image replaced by its key, and the map with
  // those images added; the map given is not changed. A page without a secure
  // context has no digest: its documents keep their images inline, as those
  // frozen before do, rather than fail to validate.
  async function keyedIssuer(issuer, images) {
    const map = { ...imageMap(images) };
    if (!isPlainObject(issuer) || !(root.crypto && root.crypto.subtle)) return { issuer, images: map };
    const keyed = { ...issuer };
    for (const field of ISSUER_IMAGE_FIELDS) {
      const url = keyed[field];
      if (typeof url !== 'string' || !IMAGE_DATA_URL.test(url)) continue;
      const image = await keyedImage(url);
      map[image.key] = image.url;
      keyed[field] = image.key;
    }
    return { issuer: keyed, images: map };
  }

  // The images that documents and pending validations name: what a snapshot
  // keeps of the map, so a logo replaced before any document used it goes.
  function imagesInUse(images, documents, pendingValidations) {
    const map = imageMap(images);
    const issuers = [
      ...(Array.isArray(documents) ? documents : []),
      ...(Array.isArray(pendingValidations) ? pendingValidations : []).map((pending) => pending && pending.record),
    ].map((record) => record && record.companySnapshot);
    const kept = {};
    for (const issuer of issuers) {
      if (!isPlainObject(issuer)) continue;
      for (const field of ISSUER_IMAGE_FIELDS) {
        const key = issuer[field];
        if (isImageKey(key) && typeof map[key] === 'string') kept[key] = map[key];
      }
    }
    return kept;
  }

  /* ---- Backup files ---- */

  const BACKUP_LIMIT = 500000000;
  const BACKUP_TOO_LARGE = 'La sauvegarde dépasse 500 Mo.';
  const OTHER_COMPANY_BACKUP = 'Cette sauvegarde appartient à une autre société.';

  // The time with every ":" and "." made "-": ondrix-sauvegarde-2026-12-14T13-05-51-123Z.ondrix
  function backupFileName(now) {
    return `ondrix-sauvegarde-${new Date(now).toISOString().replace(/[:.]/g, '-')}.ondrix`;
  }

  // Every record that points at a stored file, in the order of the backup's
  // `attachmentFiles`: the purchase invoices, then the official certificates.
  function backupAttachmentRecords(data) {
    const invoices = Array.isArray(data.supplierInvoices) ? data.supplierInvoices : [];
    const certificates = (Array.isArray(data.withholdings) ? data.withholdings : [])
      .filter((record) => record && record.certificateAttachmentId)
      .map((record) => ({ attachmentId: record.certificateAttachmentId }));
    return [...invoices, ...certificates];
  }

  // Under a team account a backup joins the team's company, unless it
  // already belongs to another one.
  function restoredAccount(account, grant) {
    const brought = account && typeof account === 'object' ? account : {};
    if (brought.registered === true && brought.companyId !== grant.companyId) throw new Error(OTHER_COMPANY_BACKUP);
    return { ...brought, companyId: grant.companyId, registered: true };
  }

  function revision(data) {
    const value = Number(data && data.storageRevision);
    return Number.isFinite(value) ? value : 0;
  }

  const api = Object.freeze({
    SCHEMA_VERSION, INVALID_SNAPSHOT, isValid, outsideCopy, migrate, prepare, installable, revision,
    isImageKey, imageMap, resolvedIssuer, keyedIssuer, imagesInUse,
    BACKUP_LIMIT, BACKUP_TOO_LARGE, backupFileName, backupAttachmentRecords, restoredAccount,
  });
  root.OndrixSnapshot = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
