/* The service worker of the browser build: keeps the page working offline.
   The desktop window never registers it. It pre-caches exactly what the page
   names (read from index.html itself, so the list follows every script the
   page gains), then answers from the network first and falls back to the
   cache. Only a successful answer of this origin is ever kept: an error page
   or another site's answer would otherwise be served offline as our own. */
'use strict';

const CACHE_NAME = 'ondrix-facture-direct-stock-0.12.4';
const PAGE = './index.html';
// The page itself and the manifest's icons, which index.html does not name.
const FIXED_ENTRIES = ['./', PAGE, './icon-192.png', './icon-512.png'];

// Every local script, style sheet, icon and manifest of the page, with the page's version queries.
function pageAssets(html) {
  const pattern = /<(?:script|link)\b[^>]*?\s(?:src|href)="(\.\/[^"]+)"/g;
  return Array.from(html.matchAll(pattern), (match) => match[1]);
}

function precacheList(html) {
  return Array.from(new Set([...FIXED_ENTRIES, ...pageAssets(html)]));
}

async function precache() {
  const answer = await fetch(PAGE, { cache: 'no-store' });
  if (!answer.ok) throw new Error(`${PAGE}: ${answer.status}`);
  const cache = await caches.open(CACHE_NAME);
  await cache.addAll(precacheList(await answer.text()));
}

async function dropOtherReleases() {
  const names = await caches.keys();
  await Promise.all(names.filter((name) => name !== CACHE_NAME).map((name) => caches.delete(name)));
}

function keepable(response) {
  return response.ok && response.type === 'basic';
}

async function networkFirst(event) {
  const request = event.request;
  try {
    const response = await fetch(request);
    if (keepable(response)) {
      const copy = response.clone();
      event.waitUntil(caches.open(CACHE_NAME).then((cache) => cache.put(request, copy)).catch(() => {}));
    }
    return response;
  } catch (error) {
    const cache = await caches.open(CACHE_NAME);
    const cached = (await cache.match(request)) || (await cache.match(PAGE));
    if (cached) return cached;
    throw error;
  }
}

self.addEventListener('install', (event) => {
  event.waitUntil(precache().then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(dropOtherReleases().then(() => self.clients.claim()));
});

// Other methods and other origins go to the browser untouched.
self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(networkFirst(event));
});
