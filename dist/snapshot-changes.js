/* What a save sends when the host already holds the company: for each record
   collection the records that differ from the stored ones and how its order
   changed, and the top-level values that differ, against the stored version
   the page's copy came from. The host rebuilds the whole snapshot from its
   own copy, so what counts is that nothing that changed is ever taken for
   unchanged: every comparison here errs towards "changed". No page access,
   so node can test it. */
(function (root) {
  'use strict';

  // The host's answers that mean it cannot rebuild from this base; the page
  // then sends the whole snapshot, whose verdict counts.
  const STALE = 'snapshot_changes_stale';
  const UNKNOWN_COMMAND = 'Command save_snapshot_changes not found';

  function isPlainObject(value) {
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
    const prototype = Object.getPrototypeOf(value);
    return prototype === Object.prototype || prototype === null;
  }

  // Whether JSON.stringify writes a and b alike, members in any order. Only
  // what JSON leaves out is passed over (members holding undefined); anything
  // else out of the ordinary (NaN, a Date, a function) counts as a change.
  function sameJson(a, b) {
    if (a === b) return typeof a !== 'number' || Number.isFinite(a);
    if (Array.isArray(a)) {
      if (!Array.isArray(b) || a.length !== b.length) return false;
      for (let i = 0; i < a.length; i += 1) if (!sameJson(a[i], b[i])) return false;
      return true;
    }
    if (!isPlainObject(a) || !isPlainObject(b)) return false;
    let count = 0;
    for (const key in a) {
      if (!Object.prototype.hasOwnProperty.call(a, key) || a[key] === undefined) continue;
      if (!Object.prototype.hasOwnProperty.call(b, key) || !sameJson(a[key], b[key])) return false;
      count += 1;
    }
    for (const key in b) {
      if (Object.prototype.hasOwnProperty.call(b, key) && b[key] !== undefined) count -= 1;
    }
    return count === 0;
  }

  // Whether a and b hold the same members in the same order, each the same
  // value: stricter than sameJson (members holding undefined and the order
  // count), so one stands for the other wherever the page reads or sends it.
  function sameMembers(a, b) {
    if (a === b) return typeof a !== 'number' || Number.isFinite(a);
    if (Array.isArray(a)) {
      if (!Array.isArray(b) || a.length !== b.length) return false;
      for (let i = 0; i < a.length; i += 1) if (!sameMembers(a[i], b[i])) return false;
      return true;
    }
    if (!isPlainObject(a) || !isPlainObject(b) || Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return false;
    const keys = Object.keys(a);
    const others = Object.keys(b);
    if (keys.length !== others.length) return false;
    for (let i = 0; i < keys.length; i += 1) {
      if (keys[i] !== others[i] || !sameMembers(a[keys[i]], b[keys[i]])) return false;
    }
    return true;
  }

  // The records of a collection by their uuid, when every record has a
  // distinct non-empty one; null otherwise, and the collection goes whole.
  function keyed(list) {
    if (!Array.isArray(list)) return null;
    const byUuid = new Map();
    for (const record of list) {
      if (!isPlainObject(record) || typeof record.uuid !== 'string' || record.uuid === '' || byUuid.has(record.uuid)) return null;
      byUuid.set(record.uuid, record);
    }
    return byUuid;
  }

  function present(value) {
    return value !== undefined && typeof value !== 'function';
  }

  // The stored version as the host answered it (a load, a whole save, a
  // restore): the answer itself, never changed afterwards. Null when the
  // answer does not name its version.
  function base(answer) {
    if (!isPlainObject(answer) || typeof answer.savedAt !== 'string' || !Number.isSafeInteger(answer.storageRevision)) return null;
    const top = {};
    const collections = {};
    for (const key of Object.keys(answer)) {
      if (key === 'costAccess' || !present(answer[key])) continue;
      const byUuid = keyed(answer[key]);
      if (byUuid) collections[key] = { order: answer[key].map((record) => record.uuid), byUuid };
      else top[key] = answer[key];
    }
    return { storageRevision: answer.storageRevision, savedAt: answer.savedAt, top, collections };
  }

  function sameOrder(list, order) {
    if (list.length !== order.length) return false;
    for (let i = 0; i < list.length; i += 1) if (list[i].uuid !== order[i]) return false;
    return true;
  }

  // Of a list of numbers, the places of a longest increasing run (not
  // necessarily adjacent), by patience sorting; -1 never belongs to it.
  function longestRising(values) {
    const tails = [];
    const before = new Array(values.length).fill(-1);
    for (let i = 0; i < values.length; i += 1) {
      if (values[i] < 0) continue;
      let low = 0;
      let high = tails.length;
      while (low < high) {
        const middle = (low + high) >> 1;
        if (values[tails[middle]] < values[i]) low = middle + 1;
        else high = middle;
      }
      if (low > 0) before[i] = tails[low - 1];
      tails[low] = i;
    }
    const places = new Set();
    for (let i = tails.length ? tails[tails.length - 1] : -1; i >= 0; i = before[i]) places.add(i);
    return places;
  }

  // How a collection's order changed from the stored one, in what changed
  // only: the uuids removed, and each record inserted or moved placed right
  // after the record before it (null: first). The longest run of records
  // still in their stored order stays put, so a record added at the front
  // of 20,000 is one placement.
  function orderEdits(storedOrder, list) {
    if (sameOrder(list, storedOrder)) return { removed: [], placed: [] };
    const uuids = list.map((record) => record.uuid);
    const present = new Set(uuids);
    const storedAt = new Map(storedOrder.map((uuid, place) => [uuid, place]));
    const staying = longestRising(uuids.map((uuid) => (storedAt.has(uuid) ? storedAt.get(uuid) : -1)));
    const placed = [];
    uuids.forEach((uuid, place) => {
      if (!staying.has(place)) placed.push([uuid, place ? uuids[place - 1] : null]);
    });
    return { removed: storedOrder.filter((uuid) => !present.has(uuid)), placed };
  }

  // The order a collection's change makes of the stored order, as the host
  // makes it: the removed uuids and the placed ones leave their places, then
  // each placed one goes right after its anchor, which must stand in the
  // list by then. Null when the change does not provably apply: a record
  // sent twice or left out of the order, a uuid removed or placed twice, a
  // removed uuid that is not stored or was sent, a new uuid that was not
  // sent, an anchor not in the list. `stored` answers which uuids the stored
  // order holds (the stored version's map, where the caller has one).
  // A few placements are spliced into the order that stays, which costs a
  // pass over it each; more go through a linked list of the whole order.
  function placedOrder(storedOrder, change, stored = new Set(storedOrder)) {
    const sent = isPlainObject(change) && keyed(change.records);
    if (!sent || !Array.isArray(change.removed) || !Array.isArray(change.placed)) return null;
    const leaving = new Set();
    for (const uuid of change.removed) {
      if (!stored.has(uuid) || leaving.has(uuid) || sent.has(uuid)) return null;
      leaving.add(uuid);
    }
    const placing = new Set();
    for (const entry of change.placed) {
      if (!Array.isArray(entry) || entry.length !== 2 || typeof entry[0] !== 'string') return null;
      const [uuid, anchor] = entry;
      if (anchor !== null && typeof anchor !== 'string') return null;
      if (leaving.has(uuid) || placing.has(uuid) || (!stored.has(uuid) && !sent.has(uuid))) return null;
      placing.add(uuid);
    }
    for (const uuid of sent.keys()) if (!stored.has(uuid) && !placing.has(uuid)) return null;
    if (change.placed.length <= FEW_PLACED) return splicedOrder(storedOrder, leaving, placing, change.placed);
    // A linked list from null, the front.
    const next = new Map([[null, undefined]]);
    let last = null;
    for (const uuid of storedOrder) {
      if (leaving.has(uuid) || placing.has(uuid)) continue;
      next.set(last, uuid);
      next.set(uuid, undefined);
      last = uuid;
    }
    for (const [uuid, anchor] of change.placed) {
      if (!next.has(anchor)) return null;
      next.set(uuid, next.get(anchor));
      next.set(anchor, uuid);
    }
    const order = [];
    for (let uuid = next.get(null); uuid !== undefined; uuid = next.get(uuid)) order.push(uuid);
    return order;
  }

  const FEW_PLACED = 64;

  // The order that stays, each placed uuid then put right after its anchor
  // in turn: as the linked list places them.
  function splicedOrder(storedOrder, leaving, placing, placed) {
    const order = leaving.size || placing.size ? storedOrder.filter((uuid) => !leaving.has(uuid) && !placing.has(uuid)) : storedOrder.slice();
    for (const [uuid, anchor] of placed) {
      const at = anchor === null ? 0 : order.indexOf(anchor) + 1;
      if (at === 0 && anchor !== null) return null;
      order.splice(at, 0, uuid);
    }
    return order;
  }

  // The changes that turn the stored version into `next`, the snapshot a
  // whole save would send; `savedAt` is the page's time a whole save carries.
  // The values are next's own: the caller copies them for the bridge.
  // mayDiffer(key, record): whether a record of a collection may differ from
  // its stored twin (the page's change log); only those are compared, and
  // without it every record is.
  function changes(next, stored, savedAt, mayDiffer = () => true) {
    const set = {};
    const collections = {};
    for (const key of Object.keys(next)) {
      const value = next[key];
      if (!present(value)) continue;
      const storedCollection = stored.collections[key];
      const byUuid = storedCollection && keyed(value);
      if (byUuid) {
        const records = value.filter((record) => mayDiffer(key, record) && !sameJson(record, storedCollection.byUuid.get(record.uuid)));
        const { removed, placed } = orderEdits(storedCollection.order, value);
        if (records.length || removed.length || placed.length) collections[key] = { records, removed, placed };
      } else if (!Object.prototype.hasOwnProperty.call(stored.top, key) || !sameJson(value, stored.top[key])) {
        set[key] = value;
      }
    }
    set.savedAt = savedAt;
    const remove = [...Object.keys(stored.top), ...Object.keys(stored.collections)]
      .filter((key) => !present(next[key]) && key !== 'savedAt');
    return { base: { storageRevision: stored.storageRevision, savedAt: stored.savedAt }, set, remove, collections };
  }

  // The stored version after the host wrote `sent`: `answer` is its
  // confirmation, whose `snapshot` holds only what the guards rewrote, sent
  // or not (a list held by uuid as its rewritten records, any other value
  // whole). Each record and value is the host's (rewritten, else as sent), so
  // the result holds the sent copies and never the page's own objects;
  // `records` lists, per collection, those that are not the stored ones.
  function afterSave(stored, sent, answer) {
    const rewritten = isPlainObject(answer.snapshot) ? answer.snapshot : {};
    const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
    const heldByUuid = (key) => own(stored.collections, key) && !own(sent.set, key) && !sent.remove.includes(key);
    const top = { ...stored.top };
    for (const key of sent.remove) delete top[key];
    for (const key of Object.keys(sent.set)) top[key] = sent.set[key];
    for (const key of Object.keys(rewritten)) if (key !== 'costAccess' && !heldByUuid(key)) top[key] = rewritten[key];
    top.savedAt = answer.savedAt;
    top.storageRevision = answer.storageRevision;
    const collections = {};
    const records = {};
    for (const key of Object.keys(stored.collections).filter(heldByUuid)) {
      const change = sent.collections[key];
      const byRewrite = keyed(rewritten[key]) || new Map();
      if (!change && !byRewrite.size) {
        collections[key] = stored.collections[key];
        continue;
      }
      const held = stored.collections[key];
      const order = change ? placedOrder(held.order, change, held.byUuid) : held.order;
      if (!order) throw new Error(`The saved order of ${key} does not apply to the stored one`);
      const written = (change ? change.records : []).map((record) => byRewrite.get(record.uuid) || record);
      const writtenByUuid = new Map(written.map((record) => [record.uuid, record]));
      for (const [uuid, record] of byRewrite) {
        if (writtenByUuid.has(uuid)) continue;
        written.push(record);
        writtenByUuid.set(uuid, record);
      }
      const byUuid = new Map();
      for (const uuid of order) byUuid.set(uuid, writtenByUuid.get(uuid) || held.byUuid.get(uuid));
      collections[key] = { order, byUuid };
      records[key] = written;
    }
    // A list sent whole that became keyable is held as a collection from now
    // on, every record of it sent.
    for (const key of Object.keys(sent.set)) {
      const byUuid = keyed(top[key]);
      if (!byUuid) continue;
      collections[key] = { order: top[key].map((record) => record.uuid), byUuid };
      records[key] = top[key];
      delete top[key];
    }
    return { stored: { storageRevision: answer.storageRevision, savedAt: answer.savedAt, top, collections }, records };
  }

  // The snapshot of the stored version in full, its records the held ones.
  function whole(stored) {
    const snapshot = { ...stored.top };
    for (const [key, collection] of Object.entries(stored.collections)) {
      snapshot[key] = collection.order.map((uuid) => collection.byUuid.get(uuid));
    }
    return snapshot;
  }

  function isStale(text) {
    return text === STALE || text === UNKNOWN_COMMAND;
  }

  const api = Object.freeze({
    STALE, sameJson, sameMembers, keyed, base, changes, longestRising, orderEdits, placedOrder, afterSave, whole, isStale,
  });
  root.OndrixSnapshotChanges = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
