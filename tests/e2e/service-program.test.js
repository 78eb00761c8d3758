'use strict';
// The test program against the fake online service: its commands reach the
// fake, and its page may open the fake's secure stream because the program
// accepts the fake's certificate for that host and adds the origin to the
// policy. The shipped program, given the same variables, ignores them.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./support/harness');
const { startTestService, testProgram } = require('./support/test-service');

let x;
let service;
test.before(async () => {
  x = await h.startDisplay();
  service = await startTestService();
});
test.after(async () => {
  service?.stop();
  await x?.stop();
});

// Opens a WebSocket from the page; answers its first message, or how it
// failed and whether the page's policy refused it.
function openStream(app, url) {
  return app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    let violated = false;
    document.addEventListener('securitypolicyviolation', () => { violated = true; });
    const refuse = (how) => setTimeout(() => done({ refused: how, violated }), 200);
    let socket;
    try { socket = new WebSocket(arguments[0]); } catch (error) { return refuse(String(error.name)); }
    const timer = setTimeout(() => refuse('timeout'), 10000);
    socket.onmessage = (event) => {
      clearTimeout(timer);
      window.__stream = socket;
      // Later messages wait in a queue: one may come before the test asks for it.
      window.__streamMessages = [];
      socket.onmessage = (later) => window.__streamMessages.push(JSON.parse(later.data));
      done({ message: JSON.parse(event.data) });
    };
    socket.onerror = () => { clearTimeout(timer); refuse('error'); };`, url);
}

function nextStreamMessage(app) {
  return app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const take = () => (window.__streamMessages.length ? done(window.__streamMessages.shift()) : setTimeout(take, 20));
    take();`);
}

test('the test program reaches the fake service and its page opens the secure stream of that origin only', async () => {
  const dataHome = h.makeDataHome();
  const app = await h.launch({ display: x.display, dataHome, binary: testProgram, env: service.env });
  try {
    const status = await app.invoke('connect_action', { operation: 'status', data: {} });
    assert.equal(status.value.status.companyId, 'cmp-fake-0001');

    const offered = await app.invoke('support_request', { operation: 'stream', data: {} });
    assert.equal(offered.value.available, true);
    assert.equal(offered.value.url, service.streamOrigin + '/v1/support/stream');
    const opened = await openStream(app, offered.value.url + '?token=' + encodeURIComponent(offered.value.token));
    assert.deepEqual(opened, { message: { type: 'connected' } });

    // An answer of the desk reaches the open stream.
    const created = await app.invoke('support_request', {
      operation: 'create', data: { ticketId: 't-e2e', messageId: 'm-e2e', title: 'Bonjour', text: 'Question' },
    });
    assert.equal(created.value.messageId, 'm-e2e');
    await service.control('support-answer', { ticketId: 't-e2e', text: 'Réponse' });
    assert.deepEqual(await nextStreamMessage(app), { type: 'changed', ticketId: 't-e2e' });

    // The same service under another name is not the service's origin.
    const elsewhere = await openStream(app, offered.value.url.replace('127.0.0.1', 'localhost') + '?token=x');
    assert.equal(elsewhere.violated, true, JSON.stringify(elsewhere));
  } finally {
    await app.stop();
  }
});

test('the shipped program given the same variables keeps its own service and policy', async () => {
  const dataHome = h.makeDataHome();
  const app = await h.launch({ display: x.display, dataHome, binary: h.program, env: service.env });
  try {
    const before = (await service.control('requests')).length;
    const status = await app.invoke('connect_action', { operation: 'status', data: {} });
    assert.equal(status.errorType, 'string');
    assert.match(JSON.parse(status.error).code, /^(network_unreachable|service_timeout)$/);
    assert.equal((await service.control('requests')).length, before);

    // The fake's stream, with a token it would accept, is outside the shipped policy.
    const { token } = await service.request('/v1/support', {
      envelope: { kind: 'ondrix-support-request', payload: { purpose: 'ondrix-support-request', operation: 'stream', data: {} } },
    });
    const refused = await openStream(app, service.streamOrigin + '/v1/support/stream?token=' + token);
    assert.equal(refused.violated, true, JSON.stringify(refused));
  } finally {
    await app.stop();
  }
});

// A hostile or broken service once ended the program with an answer nested
// past reason; it is refused with the service's text, and the program, whose
// page meets the same answer on its own requests, answers on.
test('a service answer of 100,000 nested arrays is refused with its text and the program answers on', async () => {
  const app = await h.launch({ display: x.display, dataHome: h.makeDataHome(), binary: testProgram, env: service.env });
  try {
    const hostile = '['.repeat(100000) + ']'.repeat(100000);
    assert.equal(Buffer.byteLength(hostile), 200000);
    const invalid = JSON.stringify({ code: 'service_unavailable', message: 'Réponse du service Ondrix invalide' });
    for (const [pathname, name, args] of [
      ['/v1/connect', 'connect_action', { operation: 'members', data: {} }],
      ['/v1/support', 'support_request', { operation: 'hours', data: {} }],
    ]) {
      await service.control('raw-answer', { path: pathname, text: hostile });
      assert.deepEqual(await app.invoke(name, args), { error: invalid, errorType: 'string' }, name);
      const device = await app.invoke('device_info', {});
      assert.equal(typeof device.value.id, 'string', `alive after ${name}`);
      await service.control('raw-answer', { path: pathname });
      assert.ok('value' in await app.invoke(name, args), `${name} again once the service mends`);
    }
  } finally {
    await app.stop();
  }
});
