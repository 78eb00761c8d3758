'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { loadContacts } = require('./contacts-context');

// The support rules run in the same context as the contact rules they use for e-mail addresses.
const { context } = loadContacts();
for (const name of ['support-diagnostics.js', 'support-core.js']) {
  const file = path.join(__dirname, '..', '..', 'dist', name);
  vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
}
context.atob = atob;
const { OndrixSupportCore, OndrixSupportDiagnostics } = context;
const plain = (value) => JSON.parse(JSON.stringify(value));

const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]).toString('base64');
const PDF = Buffer.from('%PDF-1.4 test').toString('base64');
const JPEG = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 0x10]).toString('base64');
const T0 = Date.parse('2026-03-02T08:00:00.000Z');

// A store over a memory host: the stored value, every write, a service that answers by operation,
// sequential ids and a clock the test moves.
function harness({ stored = null, service = {} } = {}) {
  const host = { stored: plain(stored), writes: 0, failWrite: null, sent: [] };
  const clock = { ms: T0 };
  let counter = 0;
  const store = OndrixSupportCore.SupportStore({
    read: async () => plain(host.stored),
    write: async (value) => {
      if (host.failWrite) throw new Error(host.failWrite);
      host.writes += 1;
      host.stored = plain(value);
    },
    request: async (operation, data) => {
      host.sent.push([operation, plain(data)]);
      const answer = service[operation];
      return typeof answer === 'function' ? answer(data) : plain(answer);
    },
    uuid: () => `id-${++counter}`,
    now: () => new Date(clock.ms).toISOString(),
  });
  return { store, host, clock, service };
}

// The service's answer to a create or reply: the message echoed with its number on the desk.
function confirms(seq = 1) {
  return (data) => ({
    messageId: data.messageId,
    ticket: { id: data.ticketId, reference: `T-${seq}`, status: 'new', updated_at: '2026-03-02T08:00:01Z' },
    message: { id: data.messageId, seq, role: 'customer', text: data.text, attachment_id: null, created_at: '2026-03-02T08:00:01Z' },
  });
}

test('init accepts an empty store or a well-formed one and refuses any other form without writing', async () => {
  const cases = [
    { name: 'nothing stored', stored: null, ok: true },
    { name: 'a version-1 store', stored: { version: 1, tickets: {}, messages: {}, queue: [], hours: { withinHours: true } }, ok: true },
    { name: 'another version', stored: { version: 2 }, ok: false },
    { name: 'a queue that is not a list', stored: { version: 1, tickets: {}, messages: {}, queue: {} }, ok: false },
    { name: 'no messages', stored: { version: 1, tickets: {}, queue: [] }, ok: false },
    { name: 'a bare text', stored: 'support', ok: false },
  ];
  for (const entry of cases) {
    const { store, host } = harness({ stored: entry.stored });
    if (entry.ok) {
      await store.init();
      assert.deepEqual(Object.keys(store.state).sort(), ['attachments', 'drafts', 'hours', 'messages', 'queue', 'readPending', 'seen', 'tickets', 'version'], entry.name);
    } else {
      await assert.rejects(store.init(), /support_storage/, entry.name);
      await assert.rejects(store.draft('new', { text: 'x' }), /support_storage/, `${entry.name}: unusable`);
      assert.deepEqual(host.stored, entry.stored, `${entry.name}: the file stays as it was`);
      assert.equal(host.writes, 0);
    }
  }
});

test('enqueue keeps only what may travel, applies the consents and refuses bad input before anything is stored', async () => {
  const { store, host } = harness();
  await store.init();
  await store.draft('new', { text: 'brouillon' });
  const ticketId = await store.enqueue('create', {
    text: '  Bonjour  ', name: 'Sami', email: 'sami@exemple.tn', contactConsent: false, technicalConsent: true,
    metadata: { platform: 'windows', extra: 'x' }, diagnostic: { schemaVersion: 1 }, diagnosticConsent: false, company: 'secret',
  });
  assert.equal(ticketId, 'id-2');
  const [job] = host.stored.queue;
  assert.deepEqual(job, {
    operation: 'create', queuedAt: '2026-03-02T08:00:00.000Z', state: 'pending', attempts: 0,
    data: { text: 'Bonjour', title: 'Bonjour', category: 'question', severity: 'normal', contactConsent: false,
      technicalConsent: true, metadata: { version: '', platform: 'windows' }, diagnosticConsent: false, messageId: 'id-1', ticketId: 'id-2' },
  });
  assert.deepEqual(host.stored.tickets['id-2'], { id: 'id-2', title: 'Bonjour', reference: '', status: 'pending', created_at: '2026-03-02T08:00:00.000Z' });
  assert.equal(host.stored.drafts.new, undefined, 'the draft is gone once queued');

  const long = 'x'.repeat(3001);
  const refusals = [
    { name: 'an unknown operation', operation: 'detail', data: { text: 'Bonjour' }, code: 'support_invalid' },
    { name: 'an empty text', operation: 'create', data: { text: '   ' }, code: 'support_invalid' },
    { name: 'a text over 3,000 characters', operation: 'create', data: { text: long }, code: 'support_invalid' },
    { name: 'a title over 120 characters', operation: 'create', data: { text: 'Bonjour', title: 't'.repeat(121) }, code: 'support_invalid' },
    { name: 'a reply without its ticket', operation: 'reply', data: { text: 'Bonjour' }, code: 'support_invalid' },
    { name: 'an invalid e-mail, even without consent', operation: 'create', data: { text: 'Bonjour', email: 'sami@' }, code: 'support_contact_email' },
    { name: 'an attachment without consent', operation: 'create', data: { text: 'Bonjour', attachment: { name: 'a.png', data: PNG } }, code: 'support_attachment_consent' },
    { name: 'an attachment that is not Base64', operation: 'create', data: { text: 'Bonjour', attachment: { name: 'a.png', data: 'a*b=', consent: true } }, code: 'support_attachment_invalid' },
    { name: 'a file of another kind', operation: 'create', data: { text: 'Bonjour', attachment: { name: 'a.gif', data: Buffer.from('GIF89a').toString('base64'), consent: true } }, code: 'support_attachment_invalid' },
    { name: 'a PNG of 256 KiB and one byte', operation: 'create', data: { text: 'Bonjour', attachment: { name: 'a.png', data: Buffer.concat([Buffer.from(PNG, 'base64'), Buffer.alloc(262144 - 10)]).toString('base64'), consent: true } }, code: 'support_attachment_large' },
  ];
  for (const entry of refusals) {
    await assert.rejects(store.enqueue(entry.operation, entry.data), new RegExp(entry.code), entry.name);
  }
  assert.equal(host.stored.queue.length, 1, 'no refused message is queued');

  for (const [name, data] of [['PDF', PDF], ['PNG', PNG], ['JPEG', JPEG]]) {
    await store.enqueue('reply', { ticketId: 'id-2', text: name, attachment: { name, data, consent: true } });
  }
  const exact = Buffer.concat([Buffer.from(PNG, 'base64'), Buffer.alloc(262144 - 11)]).toString('base64');
  await store.enqueue('reply', { ticketId: 'id-2', text: 'exactly 256 KiB', attachment: { name: 'big.png', data: exact, consent: true } });
  assert.equal(host.stored.queue.length, 5);
});

test('titles: the text stands in for a missing title, and a short one gets the prefix', async () => {
  const { store, host } = harness();
  await store.init();
  const cases = [
    { given: { text: 'Bonjour' }, title: 'Bonjour' },
    { given: { text: '  Allô  ' }, title: 'Message — Allô' },
    { given: { text: 'La facture ne s’imprime pas' }, title: 'La facture ne s’imprime pas' },
    { given: { text: `${'a'.repeat(99)} bcd` }, title: 'a'.repeat(99) },
    { given: { text: 'Bonjour', title: '  TVA  ' }, title: 'Message — TVA' },
    { given: { text: 'Bonjour', title: 'Question sur la TVA' }, title: 'Question sur la TVA' },
  ];
  for (const entry of cases) {
    const id = await store.enqueue('create', entry.given);
    assert.equal(host.stored.tickets[id].title, entry.title, entry.given.title || entry.given.text);
  }
});

test('a message written offline stays queued and is sent once, in order, when the service answers', async () => {
  let online = false;
  const { store, host, clock, service } = harness();
  service.create = (data) => {
    if (!online) throw new Error('{"code":"network_unreachable","message":"Connexion indisponible."}');
    return confirms(1)(data);
  };
  service.reply = (data) => ({ messageId: data.messageId, message: { id: data.messageId, seq: 2, role: 'customer', text: data.text } });
  await store.init();
  const ticketId = await store.enqueue('create', { text: 'Première demande' });
  await store.enqueue('reply', { ticketId, text: 'Précision' });

  await assert.rejects(store.flush(), /network_unreachable/);
  assert.deepEqual(host.sent.map(([operation]) => operation), ['create'], 'the reply waits behind its conversation');
  assert.deepEqual(host.stored.queue.map((job) => [job.operation, job.state, job.attempts, job.nextAttemptAt || 0, job.error || null]), [
    ['create', 'pending', 1, T0 + 4000, 'network_unreachable'],
    ['reply', 'pending', 0, 0, null],
  ]);

  online = true;
  assert.deepEqual(plain(await store.flush()), { sent: 0, rejected: 0 }, 'nothing is due before its back-off');
  clock.ms += 4000;
  assert.deepEqual(plain(await store.flush()), { sent: 2, rejected: 0 });
  assert.deepEqual(host.sent.map(([operation]) => operation), ['create', 'create', 'reply']);
  assert.deepEqual(host.stored.queue, []);
  assert.equal(host.stored.tickets[ticketId].reference, 'T-1');
  assert.equal(host.stored.tickets[ticketId].status, 'new');
  assert.deepEqual(host.stored.messages[ticketId].map((message) => [message.seq, message.text]), [[1, 'Première demande'], [2, 'Précision']]);

  assert.deepEqual(plain(await store.flush()), { sent: 0, rejected: 0 });
  assert.equal(host.sent.length, 3, 'a confirmed message is never sent again');
});

test('flush during a flush shares it, so no message goes out twice', async () => {
  const { store, host, service } = harness();
  let release;
  service.create = (data) => new Promise((resolve) => { release = () => resolve(confirms(1)(data)); });
  await store.init();
  await store.enqueue('create', { text: 'Une seule fois' });
  const first = store.flush();
  const second = store.flush();
  assert.equal(first, second);
  await new Promise((resolve) => setImmediate(resolve));
  release();
  await first;
  assert.equal(host.sent.length, 1);
});

test('transient failures back off 4, 8, 16, 32, 64 then 120 seconds', async () => {
  const { store, host, clock, service } = harness();
  service.create = () => { throw 'Le service ne répond pas.'; };
  await store.init();
  await store.enqueue('create', { text: 'Bonjour à tous' });
  const delays = [];
  for (let round = 0; round < 7; round += 1) {
    await assert.rejects(store.flush());
    const job = host.stored.queue[0];
    delays.push((job.nextAttemptAt - clock.ms) / 1000);
    clock.ms = job.nextAttemptAt;
  }
  assert.deepEqual(delays, [4, 8, 16, 32, 64, 120, 120]);
  assert.equal(host.stored.queue[0].attempts, 7);
  assert.equal(host.stored.queue[0].error, 'Le service ne répond pas.');
  assert.deepEqual([1, 2, 5, 6, 9].map((attempts) => OndrixSupportCore.retryDelay(attempts)), [4000, 8000, 64000, 120000, 120000]);
});

test('a rate limit stops the flush at once; a permanent refusal parks its job and the next one is still sent', async () => {
  const cases = [
    { name: 'rate limited', error: '{"code":"rate_limited","message":"Trop de demandes"}', sent: ['create'], states: [['pending', 1, T0 + 4000, 'rate_limited'], ['pending', 0, 0, null]], result: null },
    { name: 'not found', error: '{"code":"not_found","message":"Inconnu"}', sent: ['create', 'create'], states: [['failed', 1, T0 + 4000, 'not_found']], result: { sent: 1, rejected: 1 } },
    { name: 'an answer for another message', answer: { messageId: 'other' }, sent: ['create'], states: [['pending', 1, T0 + 4000, 'support_invalid_response'], ['pending', 0, 0, null]], result: null },
  ];
  for (const entry of cases) {
    const { store, host, service } = harness();
    let calls = 0;
    service.create = (data) => {
      calls += 1;
      if (calls > 1) return confirms(1)(data);
      if (entry.answer) return entry.answer;
      throw entry.error;
    };
    await store.init();
    await store.enqueue('create', { text: 'Premier message' });
    await store.enqueue('create', { text: 'Second message' });
    if (entry.result) assert.deepEqual(plain(await store.flush()), entry.result, entry.name);
    else await assert.rejects(store.flush(), entry.name);
    assert.deepEqual(host.sent.map(([operation]) => operation), entry.sent, entry.name);
    assert.deepEqual(host.stored.queue.map((job) => [job.state, job.attempts, job.nextAttemptAt || 0, job.error || null]), entry.states, entry.name);
  }
});

test('a parked job waits until it is corrected, then goes out with the new text', async () => {
  const { store, host, service } = harness();
  let refuse = true;
  service.create = (data) => {
    if (refuse) throw new Error('support_invalid');
    return confirms(1)(data);
  };
  await store.init();
  await store.enqueue('create', { text: 'Texte refusé' });
  assert.deepEqual(plain(await store.flush()), { sent: 0, rejected: 1 });
  assert.deepEqual(plain(await store.flush()), { sent: 0, rejected: 0 }, 'a failed job is not retried on its own');
  await assert.rejects(store.retry('id-1', '   '), /support_invalid/);
  await assert.rejects(store.retry('missing', 'Texte'), /support_invalid/);
  refuse = false;
  await store.retry('id-1', ' Texte corrigé ');
  assert.deepEqual(host.stored.queue[0].state, 'pending');
  assert.deepEqual(plain(await store.flush()), { sent: 1, rejected: 0 });
  assert.equal(host.sent[1][1].text, 'Texte corrigé');
});

test('a failed write leaves the state as it was and tells the caller', async () => {
  const { store, host } = harness();
  await store.init();
  host.failWrite = 'support_storage_full';
  await assert.rejects(store.enqueue('create', { text: 'Bonjour Ondrix' }), /support_storage_full/);
  assert.deepEqual(plain(store.state.queue), []);
  assert.deepEqual(plain(store.state.tickets), {});
  host.failWrite = null;
  await store.draft('new', { text: 'après' });
  assert.equal(host.stored.drafts.new.text, 'après', 'the next change still writes');
});

test('writes reach the host one after another, in the order of the calls', async () => {
  const order = [];
  let inFlight = 0;
  const store = OndrixSupportCore.SupportStore({
    read: async () => null,
    write: async (value) => {
      inFlight += 1;
      assert.equal(inFlight, 1, 'never two writes at once');
      await new Promise((resolve) => setTimeout(resolve, 5 - Object.keys(value.drafts).length));
      order.push(Object.keys(value.drafts).join(','));
      inFlight -= 1;
    },
    request: async () => ({}),
  });
  await store.init();
  const failing = store.mutate(() => { throw new Error('boom'); });
  await Promise.all([store.draft('a', {}), store.draft('b', {}), failing.catch(() => {}), store.draft('c', {})]);
  assert.deepEqual(order, ['a', 'a,b', 'a,b,c']);
});

test('a refreshed ticket list merges into what is known, answer members winning, and sends pending read marks', async () => {
  const stored = {
    version: 1, queue: [], drafts: {}, attachments: {}, hours: null, seen: { t1: 4 }, readPending: { t1: 4 },
    tickets: { t1: { id: 't1', title: 'Ancien', status: 'new', local: 'gardé' }, t2: { id: 't2', title: 'Autre', status: 'resolved' } },
    messages: {},
  };
  const { store, host, service } = harness({ stored });
  service.list = { tickets: [{ id: 't1', title: 'Nouveau titre', status: 'in_progress', unread: 2 }, { id: 't3', title: 'Venu du bureau' }, { title: 'sans id' }], hours: { withinHours: false }, nextOffset: 20 };
  service.read = {};
  await store.init();
  const answer = await store.refresh('fac', 0);
  assert.equal(answer.nextOffset, 20);
  assert.deepEqual(host.sent.slice(0, 2), [['list', { search: 'fac', offset: 0 }], ['read', { ticketId: 't1', seq: 4 }]]);
  assert.deepEqual(host.stored.tickets, {
    t1: { id: 't1', title: 'Nouveau titre', status: 'in_progress', local: 'gardé', unread: 2 },
    t2: { id: 't2', title: 'Autre', status: 'resolved' },
    t3: { id: 't3', title: 'Venu du bureau' },
  });
  assert.deepEqual(host.stored.hours, { withinHours: false });
  assert.deepEqual(host.stored.readPending, {});
});

test('the unread count sums the desk’s counts and otherwise one per ticket with a newer reply', async () => {
  const cases = [
    { name: 'the Part’s example', tickets: { a: { id: 'a', unread: 3 }, b: { id: 'b', last_reply: 5 } }, seen: { b: 2 }, count: 4 },
    { name: 'everything seen', tickets: { a: { id: 'a', unread: 0 }, b: { id: 'b', last_reply: 5 } }, seen: { b: 5 }, count: 0 },
    { name: 'never seen', tickets: { a: { id: 'a', last_reply: 1 }, b: { id: 'b' } }, seen: {}, count: 1 },
  ];
  for (const entry of cases) {
    const { store } = harness({ stored: { version: 1, queue: [], messages: {}, tickets: entry.tickets, seen: entry.seen } });
    assert.equal(store.unread(), 0, 'nothing before the store is ready');
    await store.init();
    assert.equal(store.unread(), entry.count, entry.name);
  }
});

test('detail merges pages by message id, fetches older pages only to close a gap, and marks read', async () => {
  const message = (seq, role = 'agent', text = `m${seq}`) => ({ id: `m${seq}`, seq, role, text });
  const stored = {
    version: 1, queue: [], seen: {}, readPending: {}, tickets: { t1: { id: 't1', last_reply: 1 } },
    messages: { t1: [message(1, 'customer', 'ancien'), message(2, 'customer')] },
  };
  const { store, host, service } = harness({ stored });
  const pages = {
    first: { ticket: { id: 't1', status: 'in_progress', mode: 'human' }, messages: [message(5), message(6, 'customer')], humanReadSeq: 6, olderBefore: 5, hours: { realtimeAvailable: true } },
    5: { messages: [message(3), message(4, 'ai')], olderBefore: 3 },
    3: { messages: [message(1, 'customer', 'corrigé'), message(2, 'customer')], olderBefore: 1 },
  };
  service.detail = (data) => plain(pages[data.before === undefined ? 'first' : data.before]);
  service.read = {};
  await store.init();
  const answer = await store.detail('t1');
  assert.deepEqual(host.sent.map(([, data]) => data), [{ ticketId: 't1' }, { ticketId: 't1', before: 5 }, { ticketId: 't1', before: 3 }]);
  assert.equal(answer.olderBefore, 1, 'the cursor of the last page');
  assert.equal(answer.ticket.mode, 'human', 'otherwise the first answer');
  assert.deepEqual(host.stored.messages.t1.map((entry) => `${entry.seq}:${entry.text}`), ['1:corrigé', '2:m2', '3:m3', '4:m4', '5:m5', '6:m6']);
  assert.deepEqual({ ...host.stored.tickets.t1 }, { id: 't1', last_reply: 5, status: 'in_progress', mode: 'human', humanReadSeq: 6 });
  assert.equal(store.unread(), 1);

  await store.markRead('t1');
  assert.equal(store.unread(), 0);
  assert.deepEqual(host.stored.readPending, { t1: 6 });
  const writes = host.writes;
  await store.markRead('t1');
  assert.equal(host.writes, writes, 'nothing new to mark');
  await store.flushReads();
  assert.deepEqual(host.sent.at(-1), ['read', { ticketId: 't1', seq: 6 }]);
  assert.deepEqual(host.stored.readPending, {});

  host.sent.length = 0;
  await store.detail('t1', 5);
  assert.deepEqual(host.sent.map(([, data]) => data), [{ ticketId: 't1', before: 5 }], 'an explicit cursor asks one page');
});

test('detail asks at most twenty pages to close a gap', async () => {
  const { store, host, service } = harness({ stored: { version: 1, queue: [], tickets: {}, messages: { t1: [{ id: 'old', seq: 1 }] } } });
  let seq = 1000;
  service.detail = () => ({ messages: [{ id: `m${seq}`, seq: seq-- }], olderBefore: seq });
  await store.init();
  await store.detail('t1');
  assert.equal(host.sent.length, 20);
});

test('attachments are cached, the oldest dropped once the cache passes 2,097,152 characters', async () => {
  const { store, host, service } = harness();
  const big = 'A'.repeat(690000);
  service.attachment = (data) => ({ file: { name: `${data.attachmentId}.png`, mime: 'image/png', data: big } });
  await store.init();
  for (const id of ['a1', 'a2', 'a3']) await store.attachment('t1', id);
  assert.deepEqual(Object.keys(host.stored.attachments), ['a1', 'a2', 'a3']);
  await store.attachment('t1', 'a1');
  assert.equal(host.sent.length, 3, 'a cached file is not asked again');
  await store.attachment('t1', 'a4');
  assert.deepEqual(Object.keys(host.stored.attachments), ['a2', 'a3', 'a4']);
  service.attachment = { nothing: true };
  await assert.rejects(store.attachment('t1', 'a5'), /support_invalid_response/);
});

test('errorCode reads the service’s JSON error text, else the message or text itself', () => {
  const cases = [
    [new Error('{"code":"rate_limited","message":"…"}'), 'rate_limited'],
    ['{"code":"xyz","message":"…"}', 'xyz'],
    ['support_storage', 'support_storage'],
    [new Error('support_attachment_large'), 'support_attachment_large'],
    [{ code: 'not_found', message: 'x' }, 'not_found'],
    ['{"message":"sans code"}', '{"message":"sans code"}'],
    ['Le service ne répond pas.', 'Le service ne répond pas.'],
  ];
  for (const [error, code] of cases) assert.equal(OndrixSupportCore.errorCode(error), code, String(error));
});

test('a file’s type comes from its first bytes, never from what it claims', () => {
  const cases = [[PNG, 'image/png'], [JPEG, 'image/jpeg'], [PDF, 'application/pdf'], [Buffer.from('<svg onload=x>').toString('base64'), ''], ['not base64!', '']];
  for (const [data, type] of cases) assert.equal(OndrixSupportCore.fileType(data), type, data);
});

/* ---- The synchronisation loop and the stream ---- */

// Timers the test fires by hand, and sockets it drives.
function loopHarness({ hours = { realtimeAvailable: true }, stream = { available: true, url: 'wss://service.test/v1/support/stream', token: 'a b' } } = {}) {
  const h = harness({ stored: { version: 1, queue: [], tickets: {}, messages: {}, hours } });
  h.service.list = { tickets: [], hours, nextOffset: null };
  h.service.stream = stream;
  const timers = [];
  const clock = {
    setTimeout: (fn, delay) => { const timer = { fn, delay }; timers.push(timer); return timer; },
    clearTimeout: (timer) => { const index = timers.indexOf(timer); if (index >= 0) timers.splice(index, 1); },
  };
  const sockets = [];
  const openSocket = (url) => {
    const socket = { url, closed: false, close() { this.closed = true; this.onclose && this.onclose(); } };
    sockets.push(socket);
    return socket;
  };
  const settled = [];
  const panel = { visible: true, open: null };
  const loop = OndrixSupportCore.SyncLoop({
    store: h.store, clock, openSocket,
    panel: {
      search: () => '', openTicket: () => panel.open, keepOlder: () => {}, keepNextOffset: () => {},
      mayMarkRead: () => true, settled: (error) => settled.push(error ? OndrixSupportCore.errorCode(error) : null), visible: () => panel.visible,
    },
  });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 5));
  return { ...h, loop, timers, sockets, settled, panel, settle };
}

test('the stream reconnects after 2, 4, 8, 16, 32, 60 and 60 seconds, and a connected message starts again at 2', async () => {
  const { store, loop, timers, sockets, host, settle } = loopHarness();
  await store.init();
  await loop.sync();
  await settle();
  assert.equal(sockets.length, 1);
  assert.equal(sockets[0].url, 'wss://service.test/v1/support/stream?token=a%20b');
  const delays = [];
  for (let round = 0; round < 7; round += 1) {
    sockets.at(-1).onclose();
    const timer = timers.pop();
    delays.push(timer.delay / 1000);
    timer.fn();
    await settle();
  }
  assert.deepEqual(delays, [2, 4, 8, 16, 32, 60, 60]);
  const syncs = host.sent.filter(([operation]) => operation === 'list').length;
  sockets.at(-1).onmessage({ data: '{"type":"connected"}' });
  await settle();
  assert.equal(host.sent.filter(([operation]) => operation === 'list').length, syncs + 1, 'connected syncs');
  timers.length = 0;
  sockets.at(-1).onclose();
  assert.equal(timers.pop().delay, 2000);
});

test('stream messages: changed syncs, anything else is ignored; a hidden page closes the stream for good', async () => {
  const { store, loop, sockets, host, panel, timers, settle } = loopHarness();
  await store.init();
  await loop.sync();
  await settle();
  const lists = () => host.sent.filter(([operation]) => operation === 'list').length;
  const before = lists();
  for (const data of ['{"type":"changed"}', 'not json', '{"type":"eval","code":"alert(1)"}', '"changed"']) sockets[0].onmessage({ data });
  await settle();
  assert.equal(lists(), before + 1);
  panel.visible = false;
  loop.closeStream();
  assert.equal(sockets[0].closed, true);
  assert.equal(loop.streamOpen, false);
  assert.equal(timers.filter((timer) => timer.delay !== 250).length, 0, 'no reconnection while hidden');
});

test('no stream without realtime hours or an offered stream; a failed stream request retries after 30 seconds', async () => {
  for (const entry of [{ hours: { realtimeAvailable: false } }, { hours: null }, { stream: { available: 'yes', url: 'wss://x' } }]) {
    const { store, loop, sockets, settle } = loopHarness(entry);
    await store.init();
    await loop.sync();
    await settle();
    assert.equal(sockets.length, 0, JSON.stringify(entry));
  }
  const { store, loop, timers, service, sockets, settle } = loopHarness();
  service.stream = () => { throw 'network_unreachable'; };
  await store.init();
  await loop.sync();
  await settle();
  assert.deepEqual(timers.map((timer) => timer.delay), [30000]);
  assert.equal(sockets.length, 0);
});

test('a sync asked during a sync runs once more, 250 ms later; coming online makes every job due', async () => {
  const { store, loop, timers, host, service, settled, settle } = loopHarness({ hours: null });
  service.create = () => { throw 'network_unreachable'; };
  await store.init();
  await store.enqueue('create', { text: 'Écrit hors ligne' });
  const running = loop.sync();
  await loop.sync();
  await running;
  assert.deepEqual(timers.map((timer) => timer.delay), [250]);
  assert.deepEqual(settled, ['network_unreachable'], 'the flush failure is reported after the list is refreshed');
  assert.ok(host.stored.queue[0].nextAttemptAt > 0);
  service.create = confirms(1);
  await loop.online();
  await settle();
  assert.deepEqual(host.stored.queue, []);
  assert.equal(host.sent.filter(([operation]) => operation === 'create').length, 2);
  assert.equal(settled.at(-1), null);
});

test('diagnostics keep the last ten codes, closed to a known list, and report the facts given', () => {
  for (let index = 0; index < 12; index += 1) OndrixSupportDiagnostics.record(index % 2 ? 'rate_limited' : 'Texte <b>libre</b>', T0 + index);
  const record = OndrixSupportDiagnostics.snapshot({ version: '0.12.4', platform: 'linux', online: false, syncPhase: 'idle', storageBlocked: true }, T0);
  assert.equal(record.events.length, 10);
  assert.deepEqual(plain(record.events.slice(0, 2)), [{ at: new Date(T0 + 2).toISOString(), code: 'unknown' }, { at: new Date(T0 + 3).toISOString(), code: 'rate_limited' }]);
  assert.deepEqual({ ...record, events: [] }, { schemaVersion: 1, version: '0.12.4', platform: 'unknown', connection: 'offline', syncPhase: 'idle', storageBlocked: true, capturedAt: new Date(T0).toISOString(), events: [] });
  assert.equal(OndrixSupportDiagnostics.snapshot({ platform: 'windows', syncPhase: 'dancing' }).syncPhase, 'unknown');
  assert.equal(OndrixSupportDiagnostics.snapshot({ platform: 'windows' }).connection, 'unknown');
});
