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
    collections: { docs: { order: ['d2', 'd3', 'd1'], records: [next.docs[1], next.docs[2]] } },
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

test('a failed change puts back the stored records it may have changed and copies only the others', () => {
  const base = changes.base(STORED);
  const page = [{ uuid: 'd1', id: 'FAC-1', total: 10 }, { uuid: 'd2', id: 'FAC-2', total: 99 }];
  const kept = changes.keptRecords(page, base.collections.docs, (record) => ({ ...record }));
  assert.equal(kept[0], base.collections.docs.byUuid.get('d1'));
  assert.deepEqual(kept[1], page[1]);
  assert.notEqual(kept[1], page[1]);
});

test('only the host\'s lost-track answers send the whole snapshot again', () => {
  assert.ok(changes.isStale('snapshot_changes_stale'));
  assert.ok(changes.isStale('Command save_snapshot_changes not found'));
  assert.equal(changes.isStale('La base a changé pendant l’enregistrement. Rechargez les données avant de réessayer.'), false);
});
