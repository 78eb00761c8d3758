"use strict";
// A stand-in for the desktop host's snapshot commands, run in the page before
// its scripts: the same revision rule and answers as the real store, held in
// memory; window.hostStore lets a test look at it, make the next call fail,
// set its clock and what its guards rewrite.
function installHostStandIn(initial) {
  const REVISION_CHANGED = "La base a changé pendant l’enregistrement. Rechargez les données avant de réessayer.";
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const host = {
    stored: clone(initial && initial.stored) || null,
    calls: [],
    failNext: clone(initial && initial.failNext) || {},
    writeThenFail: null,
    holdSaves: false,
    held: [],
    now: () => new Date().toISOString().replace("Z", "+00:00"),
    revision() {
      const value = this.stored && this.stored.storageRevision;
      return Number.isInteger(value) && value >= 0 ? value : 0;
    },
    release() {
      const held = this.held.splice(0);
      this.holdSaves = false;
      held.forEach((resume) => resume());
    },
  };
  // The cost lock as the host keeps it: a code once configured locks costs until it is entered.
  const costAccess = { allowed: true, configured: false, ...clone(initial && initial.costAccess) };
  const costLock = { pin: (initial && initial.costPin) || null, unlocked: costAccess.allowed };
  const costOperations = {
    status: () => {},
    configure: (pin) => {
      if (costAccess.configured && !costLock.unlocked) throw "Déverrouillez avant de changer le code";
      if ([...pin].length < 6 || [...pin].length > 128) throw "Le code doit contenir entre 6 et 128 caractères";
      Object.assign(costLock, { pin, unlocked: true });
      costAccess.configured = true;
    },
    unlock: (pin) => {
      if (!costAccess.configured) throw "Aucun code configuré";
      if (pin !== costLock.pin) throw "Code incorrect";
      costLock.unlocked = true;
    },
    lock: () => {
      costLock.unlocked = false;
    },
  };
  const commands = {
    cost_access: (args) => {
      if (!Object.prototype.hasOwnProperty.call(costOperations, args.operation)) throw "Action de confidentialité inconnue";
      costOperations[args.operation](String(args.pin || ""));
      costAccess.allowed = !costAccess.configured || costLock.unlocked;
      return { ...costAccess };
    },
    device_info: () => ({ id: "dev-host", platform: "windows", prefix: "WIN", label: "PC Windows", distributionChannel: "site" }),
    local_folder_status: () => ({ readOnly: false }),
    load_snapshot: () => (host.stored ? { ...clone(host.stored), costAccess } : null),
    save_snapshot: (args) => {
      if (!("snapshot" in args)) throw "command save_snapshot missing required key snapshot";
      const incoming = clone(args.snapshot);
      const sent = Number.isInteger(incoming.storageRevision) && incoming.storageRevision >= 0 ? incoming.storageRevision : 0;
      if (sent !== host.revision()) throw REVISION_CHANGED;
      rewrite(incoming);
      incoming.savedAt = host.now();
      incoming.storageRevision = host.revision() + 1;
      host.stored = incoming;
      if (host.writeThenFail) {
        const text = host.writeThenFail;
        host.writeThenFail = null;
        throw text;
      }
      return { savedAt: incoming.savedAt, storageRevision: incoming.storageRevision, snapshot: { ...clone(incoming), costAccess } };
    },
  };
  // What the host's guards rewrite in the next save: entries of a recorded
  // answer of the real host, each list by uuid as its rewritten records, any
  // other value whole. Answers what it rewrote.
  host.rewrites = {};
  function rewrite(incoming) {
    const rewrites = host.rewrites;
    host.rewrites = {};
    for (const [key, value] of Object.entries(rewrites)) {
      const byUuid = Array.isArray(incoming[key]) && Array.isArray(value) && OndrixSnapshotChanges.keyed(incoming[key]);
      if (!byUuid) {
        incoming[key] = clone(value);
        continue;
      }
      const rewritten = new Map(value.map((record) => [record.uuid, record]));
      incoming[key] = incoming[key].map((record) => clone(rewritten.get(record.uuid)) || record);
    }
    return rewrites;
  }
  // The save of changes, rebuilt from the held copy as the host rebuilds it,
  // refused as the host refuses it (the table in tests/shared holds both to
  // the same cases), the order applied by the page's own reading of it;
  // offered only where a test asks for it, so the other tests see the page
  // fall back to whole saves as with a host that lacks it.
  const STALE = "snapshot_changes_stale";
  const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
  const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
  function rebuilt(changes) {
    if (!isObject(changes) || !isObject(changes.base) || !isObject(changes.set) || !Array.isArray(changes.remove)
      || !isObject(changes.collections) || !changes.remove.every((key) => typeof key === "string")) throw STALE;
    for (const [key, change] of Object.entries(changes.collections)) {
      if (!isObject(change) || !["records", "removed", "placed"].every((part) => Array.isArray(change[part]))) throw STALE;
      if (own(changes.set, key) || changes.remove.includes(key)) throw STALE;
    }
    const stored = host.stored;
    const revision = changes.base.storageRevision;
    if (!isObject(stored) || !Number.isInteger(revision) || revision < 0 || revision !== host.revision()
      || typeof changes.base.savedAt !== "string" || changes.base.savedAt !== stored.savedAt) throw STALE;
    const incoming = clone(stored);
    for (const [key, change] of Object.entries(changes.collections)) {
      const list = own(stored, key) ? stored[key] : [];
      const byUuid = Array.isArray(list) && OndrixSnapshotChanges.keyed(list);
      const order = byUuid && OndrixSnapshotChanges.placedOrder(list.map((record) => record.uuid), change);
      if (!order) throw STALE;
      const sent = new Map(change.records.map((record) => [record.uuid, record]));
      incoming[key] = clone(order.map((uuid) => sent.get(uuid) || byUuid.get(uuid)));
    }
    for (const key of changes.remove) delete incoming[key];
    Object.assign(incoming, clone(changes.set));
    return incoming;
  }
  if (initial && initial.changes) {
    commands.save_snapshot_changes = ({ changes }) => {
      const rewrites = host.rewrites;
      const saved = commands.save_snapshot({ snapshot: rebuilt(changes) });
      return { savedAt: saved.savedAt, storageRevision: saved.storageRevision, snapshot: { ...clone(rewrites), costAccess } };
    };
  }
  async function invoke(name, args = {}) {
    host.calls.push(name);
    if (name === "save_snapshot" && host.holdSaves) await new Promise((resume) => host.held.push(resume));
    await new Promise((resolve) => setTimeout(resolve, 5));
    if (host.failNext[name]) {
      const text = host.failNext[name];
      delete host.failNext[name];
      throw text;
    }
    if (host.answers && Object.prototype.hasOwnProperty.call(host.answers, name)) return clone(host.answers[name]);
    if (!Object.prototype.hasOwnProperty.call(commands, name)) throw `Command ${name} not found`;
    return commands[name](await asBridgeSends(args));
  }
  // The shell's bridge sends a Blob argument as the Base64 of its bytes.
  async function asBridgeSends(args) {
    if (!args || typeof args !== "object" || !Object.values(args).some((value) => value instanceof Blob)) return args;
    const sent = { ...args };
    for (const [member, value] of Object.entries(sent)) {
      if (value instanceof Blob) sent[member] = await OndrixStorage.blobToBase64(value);
    }
    return sent;
  }
  // Fixed answers of further commands, and the page's event listeners, for a test to drive.
  host.answers = clone(initial && initial.answers) || {};
  host.listeners = {};
  host.emit = (event, payload) => (host.listeners[event] || []).forEach((handler) => handler({ event, payload }));
  const listen = (event, handler) => {
    (host.listeners[event] = host.listeners[event] || []).push(handler);
    return () => {};
  };
  host.costAccess = costAccess;
  host.asBridgeSends = asBridgeSends;
  window.hostStore = host;
  window.__ONDRIX__ = Object.freeze({ invoke, listen });
}

module.exports = { installHostStandIn };
