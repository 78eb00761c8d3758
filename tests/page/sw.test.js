"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { loadScript } = require("./load-script.js");

const ORIGIN = "https://ondrix.example";
const PAGE_HTML = fs.readFileSync(path.join(__dirname, "..", "..", "dist", "index.html"), "utf8");
const CURRENT = "ondrix-facture-direct-stock-0.12.4";

const absolute = (url) => new URL(url, `${ORIGIN}/sw.js`).href;
const answer = (url, { status = 200, type = "basic", body = url } = {}) => ({
  url, status, ok: status >= 200 && status < 300, type, body, clone() { return { ...this, copy: true }; },
  text: async () => body,
});

// The worker in a scope of its own: caches in memory, a network the test decides.
function startWorker(network) {
  const handlers = {};
  const stores = new Map();
  const log = [];
  const cacheOf = (name) => {
    if (!stores.has(name)) stores.set(name, new Map());
    const entries = stores.get(name);
    return {
      addAll: async (urls) => { for (const url of urls) entries.set(absolute(url), answer(absolute(url))); log.push("addAll"); },
      put: async (request, response) => { entries.set(absolute(request.url), response); },
      match: async (request) => entries.get(absolute(typeof request === "string" ? request : request.url)),
    };
  };
  const self = {
    location: { origin: ORIGIN },
    addEventListener: (type, handler) => { handlers[type] = handler; },
    skipWaiting: () => log.push("skipWaiting"),
    clients: { claim: () => log.push("claim") },
  };
  const caches = {
    open: async (name) => cacheOf(name),
    keys: async () => [...stores.keys()],
    delete: async (name) => stores.delete(name),
  };
  loadScript("sw.js", { self, caches, fetch: (request) => network(typeof request === "string" ? { url: absolute(request) } : request), URL });
  async function dispatch(type, fields) {
    const waits = [];
    let response;
    const event = { ...fields, waitUntil: (promise) => waits.push(promise), respondWith: (promise) => { response = promise; } };
    handlers[type](event);
    await Promise.all(waits);
    return { responded: response !== undefined, response: response && (await response.catch((error) => ({ failed: error.message }))) };
  }
  return { dispatch, stores, log, cached: (name = CURRENT) => [...(stores.get(name) || new Map()).keys()] };
}

const online = (request) => Promise.resolve(request.url.endsWith("/index.html") ? answer(request.url, { body: PAGE_HTML }) : answer(request.url));
const offline = () => Promise.reject(new TypeError("Failed to fetch"));

test("install pre-caches the page and everything it names, with the page's version queries", async () => {
  const worker = startWorker(online);
  await worker.dispatch("install", {});
  const scripts = [...PAGE_HTML.matchAll(/<script defer src="([^"]+)"/g)].map((match) => match[1]);
  const sheets = [...PAGE_HTML.matchAll(/<link rel="stylesheet" href="([^"]+)"/g)].map((match) => match[1]);
  const expected = ["./", "./index.html", "./icon-192.png", "./icon-512.png", "./favicon.svg", "./manifest.webmanifest?v=f2-35", ...sheets, ...scripts];
  assert.ok(scripts.includes("./app.js?v=direct-stock-0.12.4"));
  assert.deepEqual(worker.cached().sort(), expected.map(absolute).sort());
  assert.deepEqual(worker.log, ["addAll", "skipWaiting"]);
});

test("everything the worker pre-caches is a file the program embeds", async () => {
  const worker = startWorker(online);
  await worker.dispatch("install", {});
  const dist = path.join(__dirname, "..", "..", "dist");
  const libraries = JSON.parse(fs.readFileSync(path.join(__dirname, "..", "..", "tools", "page-libraries.json"), "utf8"));
  for (const url of worker.cached()) {
    const file = new URL(url).pathname;
    const embedded = file === "/" || Object.prototype.hasOwnProperty.call(libraries, file) || fs.existsSync(path.join(dist, file));
    assert.ok(embedded, file);
  }
});

test("a failed pre-cache fails the installation", async () => {
  const worker = startWorker((request) => Promise.resolve(answer(request.url, { status: 503 })));
  await assert.rejects(worker.dispatch("install", {}));
  assert.deepEqual(worker.log, []);
});

test("activation drops the caches of other releases and takes the open pages", async () => {
  const worker = startWorker(online);
  worker.stores.set("ondrix-facture-direct-stock-0.12.3", new Map());
  worker.stores.set(CURRENT, new Map());
  await worker.dispatch("activate", {});
  assert.deepEqual([...worker.stores.keys()], [CURRENT]);
  assert.deepEqual(worker.log, ["claim"]);
});

test("fetch: network first, and only successful answers of this origin are kept", async () => {
  const cases = [
    ["a page script", { method: "GET", url: `${ORIGIN}/app.js?v=x` }, {}, true, true],
    ["a missing file", { method: "GET", url: `${ORIGIN}/missing.js` }, { status: 404 }, true, false],
    ["a server error", { method: "GET", url: `${ORIGIN}/index.html` }, { status: 500 }, true, false],
    ["an opaque answer", { method: "GET", url: `${ORIGIN}/logo.png` }, { type: "opaque", status: 0 }, true, false],
    ["a POST", { method: "POST", url: `${ORIGIN}/v1/support` }, {}, false, false],
    ["another site", { method: "GET", url: "https://cdn.example/lib.js" }, {}, false, false],
  ];
  for (const [name, request, shape, responded, kept] of cases) {
    const worker = startWorker((asked) => Promise.resolve(answer(asked.url, shape)));
    const result = await worker.dispatch("fetch", { request });
    assert.equal(result.responded, responded, name);
    if (responded) assert.equal(result.response.status, shape.status ?? 200, name);
    assert.deepEqual(worker.cached(), kept ? [request.url] : [], name);
  }
});

test("fetch offline: the cached answer, else the cached page, else the failure", async () => {
  let network = online;
  const worker = startWorker((request) => network(request));
  await worker.dispatch("install", {});
  network = offline;
  const script = await worker.dispatch("fetch", { request: { method: "GET", url: `${ORIGIN}/app.js?v=direct-stock-0.12.4` } });
  assert.equal(script.response.url, `${ORIGIN}/app.js?v=direct-stock-0.12.4`);
  const page = await worker.dispatch("fetch", { request: { method: "GET", url: `${ORIGIN}/?source=pwa` } });
  assert.equal(page.response.url, `${ORIGIN}/index.html`);

  const empty = startWorker(offline);
  const nothing = await empty.dispatch("fetch", { request: { method: "GET", url: `${ORIGIN}/app.js` } });
  assert.deepEqual(nothing.response, { failed: "Failed to fetch" });
});
