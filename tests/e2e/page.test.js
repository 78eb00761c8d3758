'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./support/harness');

const root = path.resolve(__dirname, '..', '..');
const onePixelPng =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

let x;
let app;
test.before(async () => {
  x = await h.startDisplay();
  app = await h.launch({ display: x.display, dataHome: h.makeDataHome() });
});
test.after(async () => {
  await app?.stop();
  await x?.stop();
});

const inPage = (script, ...args) =>
  app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1]; (async () => { ${script} })().then(done, (e) => done({ thrown: String(e) }));`, ...args);

test('the policy refuses inline and foreign scripts and foreign sockets', async () => {
  const result = await inPage(`
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
    const inline = document.createElement('script');
    inline.textContent = 'window.inlineRan = true;';
    document.head.append(inline);
    const foreign = document.createElement('script');
    foreign.src = 'https://scripts.example.invalid/x.js';
    document.head.append(foreign);
    let socketRefused = false;
    try { new WebSocket('wss://elsewhere.example.invalid/'); } catch { socketRefused = true; }
    await new Promise((r) => setTimeout(r, 500));
    return { inlineRan: window.inlineRan === true, violations: [...new Set(violations)].sort(), socketRefused };
  `);
  assert.equal(result.inlineRan, false);
  assert.ok(result.violations.includes('script-src-elem') || result.violations.includes('script-src'), JSON.stringify(result));
  assert.ok(result.socketRefused || result.violations.includes('connect-src'), JSON.stringify(result));
});

test('inline styles and data and blob images work', async () => {
  const result = await inPage(`
    const box = document.createElement('div');
    box.innerHTML = '<style>.probe-a { color: rgb(1, 2, 3); }</style><p class="probe-a"></p><p style="color: rgb(4, 5, 6)"></p>';
    document.body.append(box);
    const [a, b] = box.querySelectorAll('p');
    const load = (src) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(img.naturalWidth === 1);
      img.onerror = () => resolve(false);
      img.src = src;
    });
    const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
    const blobUrl = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
    return {
      styleElement: getComputedStyle(a).color,
      styleAttribute: getComputedStyle(b).color,
      dataImage: await load('data:image/png;base64,' + arguments[0]),
      blobImage: await load(blobUrl),
    };
  `, onePixelPng);
  assert.deepEqual(result, {
    styleElement: 'rgb(1, 2, 3)', styleAttribute: 'rgb(4, 5, 6)', dataImage: true, blobImage: true,
  });
});

test('a script with a version query serves the same bytes, and unknown paths are not found', async () => {
  const result = await inPage(`
    const digest = async (url) => {
      const answer = await fetch(url);
      const hash = await crypto.subtle.digest('SHA-256', await answer.arrayBuffer());
      return { status: answer.status, type: answer.headers.get('content-type'),
               sha: [...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, '0')).join('') };
    };
    return {
      plain: await digest('/vendor/libphonenumber-max.js'),
      versioned: await digest('/vendor/libphonenumber-max.js?v=f2-35'),
      missing: (await fetch('/missing.js')).status,
      uuid: typeof crypto.randomUUID === 'function',
    };
  `);
  const onDisk = crypto.createHash('sha256')
    .update(fs.readFileSync(path.join(root, 'node_modules/libphonenumber-js/bundle/libphonenumber-max.js')))
    .digest('hex');
  assert.deepEqual(result.plain, { status: 200, type: 'text/javascript; charset=utf-8', sha: onDisk });
  assert.deepEqual(result.versioned, result.plain);
  assert.equal(result.missing, 404);
  assert.equal(result.uuid, true);
});

test('the bridge refuses unknown names exactly, and plugin commands outside the permission table', async () => {
  const cases = [
    ['Load_snapshot', 'Command Load_snapshot not found'],
    ['load_snapshot ', 'Command load_snapshot  not found'],
    ['plugin:document-actions|format_disk', 'Command plugin:document-actions|format_disk not allowed by ACL'],
  ];
  for (const [name, text] of cases) {
    assert.deepEqual(await app.invoke(name, {}), { error: text, errorType: 'string' }, name);
  }
});

test('the bridge is one frozen object the page cannot replace', async () => {
  const result = await inPage(`
    const bridge = window.__ONDRIX__;
    try { window.__ONDRIX__ = {}; } catch {}
    return { frozen: Object.isFrozen(bridge), same: window.__ONDRIX__ === bridge,
             members: Object.keys(bridge).sort() };
  `);
  assert.deepEqual(result, { frozen: true, same: true, members: ['invoke', 'listen'] });
});

test('long text arguments cross the bridge in parts, whole and in order', async () => {
  const result = await inPage(`
    const bytes = new Uint8Array(7 * 1024 * 1024);
    for (let at = 0; at < bytes.length; at += 65536) crypto.getRandomValues(bytes.subarray(at, at + 65536));
    bytes.set([0x25, 0x50, 0x44, 0x46, 0x2d]);
    const id = await OndrixAttachments.hash(bytes);
    const sent = OndrixAttachments.base64(bytes);
    await window.__ONDRIX__.invoke('attachment_put', { id, dataBase64: sent });
    const back = await window.__ONDRIX__.invoke('attachment_get', { id });
    // A part that ended inside a surrogate pair would reach the host as a
    // lone half, which it refuses as unreadable before any command runs.
    const astral = 'A'.repeat(4194303) + '\\u{1F600}' + 'A'.repeat(9);
    const refusal = await window.__ONDRIX__.invoke('plugin:document-actions|save_backup',
      { dataBase64: astral, fileName: 'x.ondrix' }).then(() => 'saved', (e) => e);
    return { length: sent.length, same: back === sent, refusal };
  `);
  assert.ok(result.length > 2 * 4194304, JSON.stringify(result));
  assert.equal(result.same, true);
  assert.equal(result.refusal, 'Sauvegarde illisible');
});

test('long answers come back in parts, whole, with every character of several bytes intact', async () => {
  // A company of several parts saved and loaded back: as long as that takes.
  await app.driver.manage().setTimeouts({ script: 600000 });
  const result = await inPage(`
    // Two, three and four bytes each in UTF-8: a part cut inside one would not come back.
    const name = 'بـ€😀'.repeat(600000);
    const snapshot = { schemaVersion: 10, company: { name: 'Atelier' }, docs: [], products: [], stockMovements: [],
      clients: [{ name }, { name: name.slice(3) }] };
    const saved = await window.__ONDRIX__.invoke('save_snapshot', { snapshot });
    const loaded = await window.__ONDRIX__.invoke('load_snapshot', {});
    await window.__ONDRIX__.invoke('clear_snapshot', {});
    return { size: new TextEncoder().encode(name).length,
             saved: saved.snapshot.clients[0].name === name && saved.snapshot.clients[1].name === name.slice(3),
             loaded: loaded.clients[0].name === name && loaded.clients[1].name === name.slice(3),
             costs: loaded.costAccess };
  `);
  assert.ok(result.size > 4194304, JSON.stringify(result));
  assert.deepEqual(result, { size: result.size, saved: true, loaded: true, costs: { allowed: true, configured: false } });
});
