/* The change log: which records of the page may differ from the stored
   version it was installed from, so a save compares those alone with their
   stored twins. A record replaced by another object shows by its identity
   against the record installed; a record changed in place is named as it
   changes; a record the stored version does not hold is new. Whatever the log
   does not name equals its stored version: the page's test build checks this
   at every save (unnamed). No page access, so node can test it. */
(function (root) {
  'use strict';

  const same = (typeof module === 'object' && module.exports ? require('./snapshot-changes.js') : root.OndrixSnapshotChanges).sameJson;

  // Begun as the stored version is installed, before the install's own
  // normalisations are named in it; until the installed records are held,
  // every record may differ.
  function create() {
    return { named: new Map(), held: null };
  }

  function name(log, key, uuid) {
    if (!log.named.has(key)) log.named.set(key, new Set());
    log.named.get(key).add(uuid);
  }

  // The page's records as the install left them, by collection and uuid.
  function hold(log, collections) {
    log.held = new Map();
    for (const [key, list] of Object.entries(collections)) {
      if (Array.isArray(list)) log.held.set(key, new Map(list.map((record) => [record && record.uuid, record])));
    }
  }

  function mayDiffer(log, key, record) {
    const held = log.held && log.held.get(key);
    if (!held || !record || held.get(record.uuid) !== record) return true;
    const named = log.named.get(key);
    return Boolean(named && named.has(record.uuid));
  }

  // The mayDiffer of one save, which also keeps, by collection, each record
  // it answered true for. Those the save compares are the only records the
  // held map may hold otherwise than the page does (another object, or one
  // named), so at the install of the answer it takes them (see carry).
  function comparing(log) {
    const compared = new Map();
    const mayDifferAtSave = (key, record) => {
      if (!mayDiffer(log, key, record)) return false;
      if (!compared.has(key)) compared.set(key, []);
      compared.get(key).push(record);
      return true;
    };
    return { mayDiffer: mayDifferAtSave, compared };
  }

  // The held records of a log begun at the install of a save of changes:
  // those the previous log held, updated for that save alone. `installed`,
  // by collection, the page's records the save compared or the install took
  // from the answer; `removed`, the uuids the save took out, which leave the
  // map (an object of theirs put back would otherwise pass for a stored
  // record); `collections`, those the stored version keeps by uuid, the
  // others no longer held. Every other record is the page's own object, held
  // as it was.
  function carry(log, previous, installed, removed, collections) {
    log.held = previous.held || new Map();
    for (const key of [...log.held.keys()]) if (!collections.includes(key)) log.held.delete(key);
    for (const [key, records] of Object.entries(installed)) {
      if (!log.held.has(key)) log.held.set(key, new Map());
      const held = log.held.get(key);
      for (const record of records) held.set(record.uuid, record);
    }
    for (const [key, uuids] of Object.entries(removed)) {
      const held = log.held.get(key);
      if (held) for (const uuid of uuids) held.delete(uuid);
    }
  }

  // The records the log takes for their stored versions that are not, each
  // as { key, uuid }. `stored` is the stored version (see
  // OndrixSnapshotChanges.base).
  function unnamed(log, collections, stored) {
    const found = [];
    for (const [key, list] of Object.entries(collections)) {
      const collection = stored.collections[key];
      if (!collection || !Array.isArray(list)) continue;
      for (const record of list) {
        const twin = record && collection.byUuid.get(record.uuid);
        if (twin !== undefined && !mayDiffer(log, key, record) && !same(record, twin)) found.push({ key, uuid: record.uuid });
      }
    }
    return found;
  }

  // What an undo needs to put the page's lists back as they stand: each
  // list as it is, with a copy of every record that may differ from its
  // stored twin. Every other record equals that twin, so it is kept as the
  // object it is: a point costs what the log names, never a copy of the
  // company. A list the stored version does not key by uuid is copied whole.
  // `copy` makes a deep copy.
  function undoLists(log, collections, stored, copy) {
    const lists = {};
    for (const [key, list] of Object.entries(collections)) {
      const collection = stored && stored.collections[key];
      if (!collection || !Array.isArray(list)) {
        lists[key] = { whole: copy(list) };
        continue;
      }
      const copies = new Map();
      list.forEach((record, index) => {
        if (!record || !collection.byUuid.has(record.uuid) || mayDiffer(log, key, record)) copies.set(index, copy(record));
      });
      lists[key] = { records: list.slice(), copies };
    }
    return lists;
  }

  // The lists an undo puts back. A record kept as it was that the change
  // then wrote in place (and so named) comes back as a copy of its stored
  // twin, which it equalled; every record copied comes back as a copy of
  // that copy, so a point can be put back more than once.
  function putBack(log, lists, stored, copy) {
    const collections = {};
    for (const [key, saved] of Object.entries(lists)) {
      if (!saved.records) {
        collections[key] = copy(saved.whole);
        continue;
      }
      const collection = stored.collections[key];
      collections[key] = saved.records.map((record, index) => {
        if (saved.copies.has(index)) return copy(saved.copies.get(index));
        return mayDiffer(log, key, record) ? copy(collection.byUuid.get(record.uuid)) : record;
      });
    }
    return collections;
  }

  const api = Object.freeze({ create, name, hold, mayDiffer, comparing, carry, unnamed, undoLists, putBack });
  root.OndrixChangeLog = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
