'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScript } = require('./load-script');

const { OndrixUpdatesCore } = loadScript('updates-core.js');
const MINUTE = 60 * 1000;
const HOUR = 60 * MINUTE;

// A controller over a stand-in host, a memory storage and a clock the test moves by hand.
function harness({ answers = {}, saved } = {}) {
  const items = new Map(saved ? [[OndrixUpdatesCore.KEY, JSON.stringify(saved)]] : []);
  const storage = { getItem: (key) => (items.has(key) ? items.get(key) : null), setItem: (key, value) => items.set(key, value) };
  const clock = { now: 10 * 24 * HOUR };
  const calls = [];
  const notices = [];
  const invoke = async (name, args) => {
    calls.push([name, args]);
    const answer = answers[name];
    if (answer instanceof Error || typeof answer === 'string') throw answer;
    return typeof answer === 'function' ? answer(args) : answer;
  };
  const controller = OndrixUpdatesCore.create({ invoke, storage, now: () => clock.now, changed: (copy) => notices.push(copy) });
  const prefs = () => JSON.parse(storage.getItem(OndrixUpdatesCore.KEY) || '{}');
  return { controller, clock, calls, notices, prefs, items };
}

const available = (version = '0.12.5') => ({ available: true, channel: 'site', version, currentVersion: '0.12.4', notes: null, bytes: 10, ready: false, syncProtocol: 1 });

test('the first automatic check runs, the next waits fifteen minutes after an attempt and six hours after a success', async () => {
  const { controller, clock, calls, prefs } = harness({ answers: { check_update: available() } });
  assert.equal(await controller.check(), true);
  assert.equal(controller.state.phase, 'available');
  assert.equal(controller.state.notify, true);
  assert.equal(prefs().lastSuccess, clock.now);

  clock.now += 5 * HOUR;
  assert.equal(await controller.check(), false, 'silent for six hours after a success');
  assert.equal(calls.length, 1);
  assert.equal(await controller.check(true), true, 'opening the panel checks at once');
  clock.now += 6 * HOUR + 1;
  assert.equal(await controller.check(), true);
  assert.equal(calls.length, 3);
});

test('a failed check still counts as an attempt', async () => {
  const { controller, clock, calls, prefs } = harness({ answers: { check_update: 'update_network' } });
  assert.equal(await controller.check(), false);
  assert.deepEqual([controller.state.phase, controller.state.error, controller.state.busy], ['error', 'update_network', false]);
  assert.equal(prefs().lastAttempt, clock.now);
  clock.now += 14 * MINUTE;
  assert.equal(await controller.check(), false);
  assert.equal(calls.length, 1);
  clock.now += MINUTE;
  await controller.check();
  assert.equal(calls.length, 2);
});

test('a start ten minutes after a previous attempt skips the automatic check', async () => {
  const start = 10 * 24 * HOUR;
  const { controller, calls } = harness({ answers: { check_update: available() }, saved: { lastAttempt: start - 10 * MINUTE } });
  assert.equal(await controller.check(), false);
  assert.equal(calls.length, 0);
});

test('"later" hides one version for 72 hours; another version shows the banner again', async () => {
  let version = '0.12.5';
  const { controller, clock, prefs } = harness({ answers: { check_update: () => available(version) } });
  await controller.check(true);
  controller.later();
  assert.equal(controller.state.notify, false);
  assert.deepEqual(prefs().deferredVersion, '0.12.5');
  assert.equal(prefs().deferUntil, clock.now + 72 * HOUR);
  await controller.check(true);
  assert.equal(controller.state.notify, false, 'still deferred');
  version = '0.12.6';
  await controller.check(true);
  assert.equal(controller.state.notify, true);
  version = '0.12.5';
  clock.now += 72 * HOUR;
  await controller.check(true);
  assert.equal(controller.state.notify, true, 'the deferral has ended');
});

test('download, then install after the page is prepared; every phase is announced', async () => {
  const order = [];
  const { controller, calls, notices } = harness({
    answers: {
      check_update: available(),
      download_update: ({ version }) => ({ ready: true, version }),
      install_update: () => { order.push('install'); return { installerStarted: true }; },
    },
  });
  assert.equal(await controller.install(), false, 'nothing to install yet');
  assert.equal(await controller.download(), false, 'nothing available yet');
  await controller.check(true);
  assert.equal(await controller.install(), false, 'not downloaded yet');
  assert.equal(await controller.download(), true);
  assert.equal(controller.state.result.ready, true);
  assert.equal(controller.state.phase, 'ready');
  assert.equal(await controller.install(async () => { order.push('prepare'); }), true);
  assert.deepEqual(order, ['prepare', 'install']);
  assert.equal(controller.state.phase, 'installer');
  const plain = (value) => JSON.parse(JSON.stringify(value));
  assert.deepEqual(plain(calls.at(-1)), ['install_update', { version: '0.12.5', consent: true }]);
  assert.deepEqual(plain(calls.find(([name]) => name === 'download_update')), ['download_update', { version: '0.12.5' }]);
  const phases = notices.map((notice) => notice.phase).filter((phase, i, all) => phase !== all[i - 1]);
  assert.deepEqual(phases, ['checking', 'available', 'downloading', 'ready', 'installing', 'installer']);
});

test('a refused preparation stops before the installer, with its code', async () => {
  const { controller, calls } = harness({ answers: { check_update: { ...available(), ready: true } } });
  await controller.check(true);
  assert.equal(await controller.install(async () => { throw new Error('update_form'); }), false);
  assert.deepEqual([controller.state.phase, controller.state.error], ['error', 'update_form']);
  assert.ok(!calls.some(([name]) => name === 'install_update'));
});

test('one operation at a time; failure codes are read from what the host rejected with', async () => {
  let release;
  const { controller } = harness({ answers: { check_update: () => new Promise((resolve) => { release = resolve; }) } });
  const first = controller.check(true);
  assert.equal(controller.state.busy, true);
  assert.equal(await controller.check(true), false);
  assert.equal(await controller.download(), false);
  release(available());
  assert.equal(await first, true);

  const codes = [[new Error('update_integrity'), 'update_integrity'], ['Error: update_storage', 'update_storage'], ['', 'update_network']];
  for (const [rejection, code] of codes) {
    const { controller: failing } = harness({ answers: { check_update: rejection } });
    await failing.check(true);
    assert.equal(failing.state.error, code, String(rejection));
  }
});

test('unreadable preferences count as none; a storage that refuses writes is ignored', async () => {
  const { controller, items } = harness({ answers: { check_update: available() } });
  items.set(OndrixUpdatesCore.KEY, '{broken');
  assert.equal(await controller.check(), true);
  const refusing = OndrixUpdatesCore.create({
    invoke: async () => available(), storage: { getItem: () => null, setItem: () => { throw new Error('quota'); } },
  });
  assert.equal(await refusing.check(), true);
});
