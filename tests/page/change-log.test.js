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

test('an undo copies only the records the log names and puts every list back as it stood', () => {
  const { page, changeLog, stored } = installed();
  page.docs[1].total = 20;
  log.name(changeLog, 'docs', 'd2');
  page.docs.push({ uuid: 'd3', total: 3 });
  page.settlementAudit = [{ documentId: 'FAC-1' }];
  const copies = [];
  const copy = (value) => {
    if (value && value.uuid) copies.push(value.uuid);
    return JSON.parse(JSON.stringify(value));
  };
  const stood = JSON.parse(JSON.stringify(page));
  const [d1, d2] = page.docs;
  const [c1] = page.clients;
  const lists = log.undoLists(changeLog, page, stored, copy);
  assert.deepEqual(copies, ['d2', 'd3'], 'what the point copies');

  // The change: a record kept at the point written in place and named, a
  // copied one written again, one added at the front, one removed.
  page.docs[0].total = 100;
  log.name(changeLog, 'docs', 'd1');
  page.docs[1].total = 200;
  page.docs.unshift({ uuid: 'd4', total: 4 });
  page.clients.pop();
  page.settlementAudit.push({ documentId: 'FAC-2' });

  for (const round of [1, 2]) {
    const back = log.putBack(changeLog, lists, stored, copy);
    assert.deepEqual(back, stood, `round ${round}`);
    assert.notEqual(back.docs[0], d1, 'a kept record written since comes back as its stored twin');
    assert.notEqual(back.docs[1], d2);
    assert.equal(back.clients[0], c1, 'a record removed by the change comes back as itself');
    assert.notEqual(back.docs[2], lists.docs.copies.get(2), 'a copy is copied again, so a point can be put back twice');
  }
  const untouched = installed();
  const kept = log.undoLists(untouched.changeLog, untouched.page, untouched.stored, copy);
  assert.equal(log.putBack(untouched.changeLog, kept, untouched.stored, copy).clients[0], untouched.page.clients[0], 'a record left alone is the page\'s own object');
});

// The page's side of a save of changes, as the install makes it: the log's
// message is the deep comparison's, the page takes the answer's copy of some
// sent records and keeps its own object for the others, and the held map is
// carried over with what the save compared and what the install took.
function saved(page, stored, changeLog, takesCopy, revision) {
  const save = log.comparing(changeLog);
  const message = changes.changes(page, stored, 'now', save.mayDiffer);
  assert.deepEqual(message, changes.changes(page, stored, 'now'));
  const sent = JSON.parse(JSON.stringify(message));
  const after = changes.afterSave(stored, sent, { savedAt: `saved ${revision}`, storageRevision: revision });
  const installed = {};
  for (const [key, records] of Object.entries(after.records)) {
    const uuids = new Set(records.map((record) => record.uuid));
    page[key] = page[key].map((record) => (uuids.has(record.uuid) && takesCopy() ? JSON.parse(JSON.stringify(record)) : record));
    installed[key] = page[key].filter((record) => uuids.has(record.uuid));
  }
  const held = Object.fromEntries(save.compared);
  for (const [key, list] of Object.entries(installed)) held[key] = [...(held[key] || []), ...list];
  const removed = Object.fromEntries(Object.entries(sent.collections).map(([key, change]) => [key, change.removed]));
  const next = log.create();
  log.carry(next, changeLog, held, removed, Object.keys(after.stored.collections));
  return { stored: after.stored, changeLog: next };
}

test('after every save of seeded random operations, the held map carried over is the one a fresh hold of the page makes', () => {
  let { page, changeLog, stored } = installed();
  let seed = 11;
  const draw = (count) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return Math.floor((seed / 2147483648) * count);
  };
  const takenOut = [];
  let added = 0;
  const operations = [
    (key, list) => { if (list.length) { const record = list[draw(list.length)]; record.total = draw(5); log.name(changeLog, key, record.uuid); } },
    (key, list) => { if (list.length) { const at = draw(list.length); list[at] = { ...list[at], ...(draw(2) ? { total: draw(5) } : {}) }; } },
    (key, list) => { list.splice(draw(list.length + 1), 0, { uuid: `${key}-${added += 1}`, total: 0 }); },
    (key, list) => { if (list.length) takenOut.push([key, list.splice(draw(list.length), 1)[0]]); },
    () => { const [key, record] = takenOut.splice(draw(takenOut.length), 1)[0] || []; if (record && !page[key].some((other) => other.uuid === record.uuid)) page[key].push(record); },
  ];
  for (let step = 0; step < 300; step += 1) {
    const key = draw(2) ? 'docs' : 'clients';
    operations[draw(operations.length)](key, page[key]);
    if (draw(3) === 0) continue;
    ({ stored, changeLog } = saved(page, stored, changeLog, () => draw(2) === 0, step + 4));
    const fresh = log.create();
    log.hold(fresh, page);
    for (const name of Object.keys(stored.collections)) {
      assert.deepEqual([...changeLog.held.get(name).keys()].sort(), [...fresh.held.get(name).keys()].sort(), `${name} at step ${step}`);
      for (const [uuid, record] of fresh.held.get(name)) assert.equal(changeLog.held.get(name).get(uuid), record, `${name} ${uuid} at step ${step}`);
    }
  }
});
