'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./support/harness');

const MALFORMED = 'Appel refusé : message mal formé';
const UNREADABLE = /^Appel refusé : message illisible : .*surrogate/;

let x;
let app;
let dataHome;
test.before(async () => {
  x = await h.startDisplay();
  dataHome = h.makeDataHome();
  app = await h.launch({ display: x.display, dataHome });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'));
});
test.after(async () => {
  await app?.stop();
  await x?.stop();
});

const inPage = (script, ...args) => app.driver.executeAsyncScript(
  `const done = arguments[arguments.length - 1];
   (async () => { ${script} })().then((value) => done({ value }), (e) => done({ error: errorMessage(e) }));`, ...args);

test('a message of the wrong shape or that is not JSON is refused with a text and the next call is answered', async () => {
  const answers = await inPage(`
    const channel = window.webkit.messageHandlers.ondrixIpc;
    const answers = [];
    for (const message of ['{"key":1}', '{"key":"k","name":"device_info","bytes":"yes"}', '{"key":["k"],"name":7}', 5, 'pas du JSON']) {
      answers.push(JSON.parse(await channel.postMessage(message)).error);
    }
    const device = await window.__ONDRIX__.invoke('device_info', {});
    return { answers, platform: device.platform };`);
  assert.deepEqual(answers.value.answers.slice(0, 4), [MALFORMED, MALFORMED, MALFORMED, MALFORMED]);
  assert.match(answers.value.answers[4], /^Appel refusé : message illisible : .*syntax error/);
  assert.equal(answers.value.platform, 'windows');
});

test('a lone surrogate in the company saves as U+FFFD and loads back; sent raw it is refused saying why', async () => {
  const raw = await inPage(`
    const broken = 'A' + String.fromCharCode(0xD800) + 'B';
    return window.__ONDRIX__.invoke('save_snapshot', { snapshot: { schemaVersion: 9, clients: [{ name: broken }] } });`);
  assert.match(raw.error, UNREADABLE);

  const saved = await inPage(`
    await commerceTransaction(() => { clients.push({ name: 'A' + String.fromCharCode(0xD800) + 'B', ['x' + String.fromCharCode(0xDC00)]: 1 }); });
    return [state.storageRevision, clients[0].name, Object.keys(clients[0]).includes('x\\uFFFD')];`);
  assert.deepEqual(saved, { value: [1, 'A\uFFFDB', true] });
  const file = JSON.parse(fs.readFileSync(path.join(h.dataFolder(dataHome), 'company.snapshot.json'), 'utf8'));
  assert.equal(file.clients[0].name, 'A\uFFFDB');
  assert.deepEqual(await inPage('return (await OndrixStorage.load()).clients[0].name;'), { value: 'A\uFFFDB' });
});

test('a long answer comes back character for character, whatever its parts end inside', async () => {
  await app.driver.manage().setTimeouts({ script: 600000 });
  // [what the row shows, the text the page keeps, the text it reads back]; each repeated past a part of
  // the answer, so that parts end inside characters of every length.
  const rows = [
    ['Arabic with its tatweel', 'محمد بن صالح ـ ', 'محمد بن صالح ـ '],
    ['French and the euro', 'Épicerie à 12,500 € — ', 'Épicerie à 12,500 € — '],
    ['characters past U+FFFF', '😀𝄞 ', '😀𝄞 '],
    ['a lone half', 'A\uD800B\uDC00', 'A\uFFFDB\uFFFD'],
    ['escapes written as letters', '\\u0041\\"\\n"«»"\t\n', '\\u0041\\"\\n"«»"\t\n'],
    ['line separators and the last of the first plane', '\u2028\u2029\uffff\u0080\u07ff', '\u2028\u2029\uffff\u0080\u07ff'],
  ];
  const result = await inPage(`
    const rows = arguments[0];
    const long = (text) => text.repeat(Math.ceil(1300000 / new TextEncoder().encode(text).length));
    const snapshot = { schemaVersion: 10, company: { name: 'Atelier' }, docs: [], products: [], stockMovements: [],
      clients: rows.map(([, kept]) => ({ name: long(kept) })), storageRevision: state.storageRevision };
    await OndrixStorage.save(snapshot);
    const loaded = await OndrixStorage.load();
    await window.__ONDRIX__.invoke('clear_snapshot', {});
    return rows.filter(([, , read], index) => loaded.clients[index].name !== long(read)).map(([what]) => what);`, rows);
  assert.deepEqual(result, { value: [] });
});
