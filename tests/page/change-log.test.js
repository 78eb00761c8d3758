'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const changes = require('../../dist/snapshot-changes.js');
const log = require('../../dist/change-log.js');

const STORED = { storageRevision: 3, savedAt: 'then', docs: [{ uuid: 'd1', total: 1 }, { uuid: 'd2', total: 2 }], clients: [{ uuid: 'c1', name: 'Atlas' }] };

// The page's copy of the stored version, installed and held.
function installed() {
  const page = JSON.parse(JSON.stringify(STORED));
  const changeLog = log.create();
  log.hold(changeLog, page);
  return { page, changeLog, stored: changes.base(STORED) };
}

test('a record may differ when it is new, replaced, named, or the install is not yet held', () => {
  const { page, changeLog } = installed();
  const rows = [
    ['a record as installed', 'docs', page.docs[0], false],
    ['the same record changed in place and named', 'docs', page.docs[1], true],
    ['a record replaced by another object', 'clients', { ...page.clients[0] }, true],
    ['a record the install did not hold', 'docs', { uuid: 'd3' }, true],
    ['a collection the install did not hold', 'products', { uuid: 'p1' }, true],
  ];
  log.name(changeLog, 'docs', 'd2');
  for (const [name, key, record, differs] of rows) assert.equal(log.mayDiffer(changeLog, key, record), differs, name);
  assert.equal(log.mayDiffer(log.create(), 'docs', page.docs[0]), true, 'an install not yet held');
});

test('the records changed in place without being named are found, and only those', () => {
  const { page, changeLog, stored } = installed();
  page.docs[0].total = 10;
  page.docs[1].total = 20;
  log.name(changeLog, 'docs', 'd2');
  page.clients[0] = { ...page.clients[0], name: 'Atlas SA' };
  page.docs.push({ uuid: 'd3', total: 3 });
  assert.deepEqual(log.unnamed(changeLog, page, stored), [{ key: 'docs', uuid: 'd1' }]);
});

test('a save compares only what the log names and sends what the deep comparison sends', () => {
  const { page, changeLog, stored } = installed();
  page.docs[1].total = 20;
  log.name(changeLog, 'docs', 'd2');
  log.name(changeLog, 'docs', 'd1');
  page.clients.unshift({ uuid: 'c2', name: 'Nour' });
  const mayDiffer = (key, record) => log.mayDiffer(changeLog, key, record);
  const fromLog = changes.changes(page, stored, 'now', mayDiffer);
  assert.deepEqual(fromLog.collections, {
    docs: { records: [page.docs[1]], removed: [], placed: [] },
    clients: { records: [page.clients[0]], removed: [], placed: [['c2', null]] },
  });
  assert.deepEqual(fromLog, changes.changes(page, stored, 'now'));
});

test('an undo point takes the stored twin of every record the log does not name and copies only the named ones that differ', () => {
  const { page, changeLog, stored } = installed();
  page.docs[1].total = 20;
  log.name(changeLog, 'docs', 'd2');
  page.docs.push({ uuid: 'd3', total: 3 });
  const copies = [];
  const copy = (record) => { copies.push(record.uuid); return { ...record }; };
  const kept = changes.keptRecords(page.docs, stored.collections.docs, copy, (record) => log.mayDiffer(changeLog, 'docs', record));
  assert.equal(kept[0], stored.collections.docs.byUuid.get('d1'));
  assert.deepEqual(copies, ['d2', 'd3']);
  assert.deepEqual(kept.slice(1), page.docs.slice(1));
});
