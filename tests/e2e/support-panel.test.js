'use strict';
// The support panel in the real window against the fake online service: a message written while
// the service is away waits in "support.json", goes out once when it is back, and an adviser's
// answer pushed on the secure change stream appears in the open conversation.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./support/harness');
const { startTestService, testProgram } = require('./support/test-service');

const OUTPUT = path.join(__dirname, '..', '..', 'test-output');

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

function page(app, script, ...args) {
  return app.driver.executeScript(script, ...args);
}

function until(app, what, script, ...args) {
  return h.until(what, () => page(app, script, ...args), 30000);
}

function storedSupport(dataHome) {
  const file = path.join(h.dataFolder(dataHome), 'support.json');
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
}

async function screenshot(app, name) {
  fs.mkdirSync(OUTPUT, { recursive: true });
  fs.writeFileSync(path.join(OUTPUT, name), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
}

async function createsReceived() {
  const bodies = await service.control('support-requests');
  return bodies.filter((body) => body.envelope && body.envelope.payload.operation === 'create');
}

test('a message written while the service is away is sent once when it is back, and a pushed answer appears', async () => {
  const dataHome = h.makeDataHome();
  await service.control('support', { down: true });
  const app = await h.launch({ display: x.display, dataHome, binary: testProgram, env: service.env });
  try {
    await until(app, 'the support entry', 'return Boolean(document.querySelector(".sidebar [data-action=open-support]"))');
    await page(app, 'document.querySelector(".sidebar [data-action=open-support]").click()');
    await until(app, 'the composer', 'return Boolean(document.querySelector(".support-form textarea"))');
    await page(app, `const area = document.querySelector(".support-form textarea");
      area.value = "La facture ne s’imprime pas";
      document.querySelector(".support-send").click();`);
    await until(app, 'the waiting message', 'return Boolean(document.querySelector(".support-bubble.pending"))');
    const waiting = await h.until('the refused attempt on disk', () => {
      const value = storedSupport(dataHome);
      return value && value.queue.length && value.queue[0].error ? value : null;
    }, 30000);
    assert.deepEqual(waiting.queue.map((job) => [job.operation, job.data.text, job.state]), [['create', 'La facture ne s’imprime pas', 'pending']]);
    assert.equal(waiting.queue[0].error, 'service_unavailable');
    const ticketId = waiting.queue[0].data.ticketId;

    await service.control('support', { down: false });
    await page(app, 'window.dispatchEvent(new Event("online"))');
    await until(app, 'the confirmed message', 'return Boolean(document.querySelector(".support-bubble.customer .support-receipt")) && document.querySelector(".support-bubble.customer .support-receipt").textContent.includes("Reçu")');
    assert.deepEqual(storedSupport(dataHome).queue, []);
    assert.equal(storedSupport(dataHome).tickets[ticketId].reference, 'SUP-1001');

    // The panel opens the stream on its own once the desk says it offers one.
    await h.until('the change stream', async () => (await service.control('support-streams')).open > 0, 30000);
    await service.control('support-answer', { ticketId, text: 'Bonjour, vérifiez l’imprimante par défaut.' });
    await until(app, 'the pushed answer', 'return [...document.querySelectorAll(".support-bubble.agent")].some((node) => node.textContent.includes("vérifiez l’imprimante"))');

    // Every attempt carried the one queued message, and the desk holds it once.
    const creates = await createsReceived();
    assert.ok(creates.length >= 2, 'refused while the service was away, then sent');
    assert.deepEqual([...new Set(creates.map((body) => body.envelope.payload.data.messageId))], [waiting.queue[0].data.messageId]);
    assert.equal(await page(app, 'return document.querySelectorAll(".support-bubble.customer").length'), 1);
    await screenshot(app, 'support-real-window-fr.png');

    await page(app, 'OndrixSupport.close()');
    await page(app, 'document.querySelector("[data-action=toggle-lang]").click()');
    await until(app, 'the Arabic shell', 'return document.documentElement.dir === "rtl"');
    await page(app, 'OndrixSupport.open()');
    await until(app, 'the Arabic panel', 'return document.querySelector(".support-panel").getAttribute("dir") === "rtl" && Boolean(document.querySelector(".support-ticket, .support-log"))');
    await page(app, 'const ticket = document.querySelector(".support-ticket"); if (ticket) ticket.click();');
    await until(app, 'the Arabic conversation', 'return Boolean(document.querySelector(".support-bubble.agent"))');
    assert.match(await page(app, 'return document.querySelector(".support-head h2").textContent'), /محادثات أوندريكس/);
    await screenshot(app, 'support-real-window-ar.png');
  } finally {
    await app.stop();
  }
});
