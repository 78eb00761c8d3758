'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
// Loaded in this realm: its objects are the test's own plain objects, as the page's are the page's.
const changes = require('../../dist/snapshot-changes.js');

test('two values are the same only when JSON writes them alike; anything doubtful is a change', () => {
  const rows = [
    ['members in another order', { a: 1, b: [1, { c: 'x' }] }, { b: [1, { c: 'x' }], a: 1 }, true],
    ['a member holding undefined is absent', { a: 1, gone: undefined }, { a: 1 }, true],
    ['a member missing on one side', { a: 1 }, { a: 1, b: null }, false],
    ['a nested change', { lines: [{ qty: 2 }] }, { lines: [{ qty: 3 }] }, false],
    ['an array element holding undefined is written null', [undefined], [null], false],
    ['NaN, which JSON writes null', { a: NaN }, { a: NaN }, false],
    ['a Date is not a plain member', { at: new Date(0) }, { at: new Date(0) }, false],
    ['a number against its text', { a: 1 }, { a: '1' }, false],
    ['an object against an array', {}, [], false],
  ];
  for (const [name, a, b, same] of rows) assert.equal(changes.sameJson(a, b), same, name);
});

test('a record stands for another only member for member, in the same order, each the same value', () => {
  const rows = [
    ['the same members in the same order', { a: 1, b: [1, { c: 'x' }] }, { a: 1, b: [1, { c: 'x' }] }, true],
    ['members in another order', { a: 1, b: 2 }, { b: 2, a: 1 }, false],
    ['a member holding undefined against none', { a: 1, gone: undefined }, { a: 1 }, false],
    ['a nested change', { lines: [{ qty: 2 }] }, { lines: [{ qty: 3 }] }, false],
    ['a nested member order', { lines: [{ qty: 2, price: 1 }] }, { lines: [{ price: 1, qty: 2 }] }, false],
    ['NaN, which JSON writes null', { a: NaN }, { a: null }, false],
    ['a Date is not a plain member', { at: new Date(0) }, { at: new Date(0) }, false],
    ['a number against its text', { a: 1 }, { a: '1' }, false],
    ['a record against none', { a: 1 }, undefined, false],
  ];
  for (const [name, a, b, same] of rows) assert.equal(changes.sameMembers(a, b), same, name);
});

test('a collection is keyed only when every record has a distinct non-empty uuid', () => {
  assert.ok(changes.keyed([{ uuid: 'a' }, { uuid: 'b' }]));
  assert.ok(changes.keyed([]));
  for (const list of [[{ uuid: 'a' }, { uuid: 'a' }], [{ uuid: '' }], [{ id: 'x' }], [null], [{ uuid: 7 }]]) {
    assert.equal(changes.keyed(list), null, JSON.stringify(list));
  }
});

const STORED = {
  schemaVersion: 10, storageRevision: 7, savedAt: '2026-12-01T10:00:00+00:00', lang: 'fr', company: { legalName: 'Atlas' },
  docs: [{ uuid: 'd1', id: 'FAC-1', total: 10 }, { uuid: 'd2', id: 'FAC-2', total: 20 }],
  settlementAudit: [{ documentId: 'FAC-1' }], retired: true, costAccess: { allowed: true, configured: false },
};

test('the changes name the stored version and hold only what differs from it', () => {
  const base = changes.base(STORED);
  const next = {
    schemaVersion: 10, storageRevision: 7, lang: 'ar', company: { legalName: 'Atlas' },
    docs: [{ uuid: 'd2', id: 'FAC-2', total: 20 }, { uuid: 'd3', id: 'BROUILLON-1' }, { uuid: 'd1', id: 'FAC-1', total: 11 }],
    settlementAudit: [{ documentId: 'FAC-1' }], lastSavedAt: 'now',
  };
  assert.deepEqual(changes.changes(next, base, 'now'), {
    base: { storageRevision: 7, savedAt: '2026-12-01T10:00:00+00:00' },
    set: { lang: 'ar', lastSavedAt: 'now', savedAt: 'now' },
    remove: ['retired'],
    collections: { docs: { records: [next.docs[1], next.docs[2]], removed: [], placed: [['d2', null], ['d3', 'd2']] } },
  });
  // Nothing changed but the time: no collection crosses.
  const same = { ...STORED, costAccess: undefined };
  assert.deepEqual(changes.changes(same, base, 'later').collections, {});
  // A list that lost its keys goes whole.
  const unkeyed = { ...same, docs: [...STORED.docs, { id: 'sans-uuid' }] };
  assert.deepEqual(changes.changes(unkeyed, base, 'later').set.docs, unkeyed.docs);
});

test('after a save the stored version holds the host\'s records, rewritten or as sent, and never the page\'s objects', () => {
  const base = changes.base(STORED);
  const next = { ...STORED, costAccess: undefined, docs: [STORED.docs[0], { uuid: 'd3', id: 'FAC-3', total: 5 }] };
  const sent = JSON.parse(JSON.stringify(changes.changes(next, base, 'now')));
  const answer = { savedAt: '2026-12-01T10:05:00+00:00', storageRevision: 8,
    snapshot: { costAccess: { allowed: true }, docs: [{ uuid: 'd3', id: 'FAC-3', total: 5, economics: { cost: 1 } }] } };
  const { stored, records } = changes.afterSave(base, sent, answer);
  assert.deepEqual(records.docs, answer.snapshot.docs);
  const { costAccess, ...file } = STORED;
  assert.deepEqual(changes.whole(stored), { ...file, savedAt: answer.savedAt, storageRevision: 8, docs: [STORED.docs[0], answer.snapshot.docs[0]] });
  assert.equal(stored.collections.docs.byUuid.get('d1'), base.collections.docs.byUuid.get('d1'));
  assert.notEqual(stored.collections.docs.byUuid.get('d3'), next.docs[1]);
  assert.equal(changes.changes({ ...changes.whole(stored) }, stored, 'x').collections.docs, undefined);
});

test('what the host rewrote without being sent it replaces the stored version', () => {
  const stored = { ...STORED, products: [{ uuid: 'p1', name: 'Vis' }, { uuid: 'p2', name: 'Clou' }] };
  const base = changes.base(stored);
  const next = { ...stored, costAccess: undefined, lang: 'ar' };
  const sent = JSON.parse(JSON.stringify(changes.changes(next, base, 'now')));
  const economics = { uuid: 'p2', name: 'Clou', economics: { basis: 'net' } };
  const answer = { savedAt: 'then', storageRevision: 8, snapshot: { products: [economics], company: { legalName: 'Atlas SA' } } };
  const after = changes.afterSave(base, sent, answer);
  assert.deepEqual(after.records, { products: [economics] });
  const whole = changes.whole(after.stored);
  assert.deepEqual(whole.products, [stored.products[0], economics]);
  assert.deepEqual([whole.company, whole.lang], [{ legalName: 'Atlas SA' }, 'ar']);
});

test('only the host\'s lost-track answers send the whole snapshot again', () => {
  assert.ok(changes.isStale('snapshot_changes_stale'));
  assert.ok(changes.isStale('Command save_snapshot_changes not found'));
  assert.equal(changes.isStale('La base a changé pendant l’enregistrement. Rechargez les données avant de réessayer.'), false);
});

// The table the host's tests and the browser stand-in run too: what the page
// sends for each copy, and the stored version it holds after the host's answer.
const TABLE = require('../shared/snapshot-changes-cases.json');
const storedOf = (entry) => TABLE.companies[entry.stored];
// The file the host wrote: the page's copy stamped by the answer, where the case does not say otherwise.
const writtenOf = (entry) => entry.written
  || { ...(entry.page || storedOf(entry)), savedAt: entry.answer.savedAt, storageRevision: entry.answer.storageRevision };

test('each copy of the shared table sends its message, and the answer merged leaves the file the host wrote', () => {
  for (const entry of TABLE.cases.filter((row) => row.page)) {
    const base = changes.base(storedOf(entry));
    const message = changes.changes(entry.page, base, TABLE.pageTime);
    assert.deepEqual(message, entry.message, entry.name);
    const { stored } = changes.afterSave(base, JSON.parse(JSON.stringify(message)), entry.answer);
    assert.deepEqual(changes.whole(stored), writtenOf(entry), entry.name);
  }
});

// A seeded run of random orders: the edits rebuild every order exactly, and
// place only the records outside a longest run left in the stored order.
test('the order edits rebuild any new order and place no more records than moved', () => {
  let seed = 51;
  const random = (below) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % below;
  };
  const staying = (places) => {
    const best = places.map(() => 0);
    places.forEach((place, i) => {
      if (place < 0) return;
      best[i] = 1 + Math.max(0, ...places.slice(0, i).map((other, j) => (other >= 0 && other < place ? best[j] : 0)));
    });
    return Math.max(0, ...best);
  };
  // Short lists, each checked for the fewest placements; then long ones with
  // up to a few hundred placements, so that both ways of placing run.
  const runs = [...Array.from({ length: 400 }, () => ({ size: 9, edits: 3, fewest: true })),
    ...Array.from({ length: 40 }, () => ({ size: 400, edits: 120, fewest: false }))];
  let manyPlaced = 0;
  runs.forEach(({ size, edits: most, fewest }, run) => {
    const stored = Array.from({ length: random(size) }, (_, i) => `s${i}`);
    const next = stored.filter(() => random(4) !== 0);
    for (let added = random(most); added > 0; added -= 1) next.splice(random(next.length + 1), 0, `n${run}-${added}`);
    for (let moved = random(most); moved > 0 && next.length; moved -= 1) next.splice(random(next.length), 0, ...next.splice(random(next.length), 1));
    const list = next.map((uuid) => ({ uuid }));
    const edits = changes.orderEdits(stored, list);
    const records = list.filter((record) => record.uuid.startsWith('n'));
    const name = fewest ? `${stored.join(' ')} -> ${next.join(' ')}` : `long run ${run}, ${edits.placed.length} placed`;
    assert.deepEqual(changes.placedOrder(stored, { records, ...edits }), next, name);
    // As the stored version's map answers which uuids it holds.
    assert.deepEqual(changes.placedOrder(stored, { records, ...edits }, new Map(stored.map((uuid) => [uuid, { uuid }]))), next, name);
    if (fewest) assert.equal(edits.placed.length, next.length - staying(next.map((uuid) => stored.indexOf(uuid))), name);
    if (edits.placed.length > 64) manyPlaced += 1;
  });
  // Up to 64 placements are spliced in, more go through a linked list: both ran.
  assert.ok(manyPlaced > 0 && manyPlaced < runs.length);
});
