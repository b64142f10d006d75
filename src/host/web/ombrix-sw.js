// The page's offline copy: the site's files are cached when the worker is
// installed and again on every fetch. The network is asked first (so a new
// build is seen at once); when it cannot answer, the cache does.
'use strict';
const cacheName = 'ombrix-site';
const siteFiles = ['./', 'ombrix-page.css', 'ombrix-page.js', 'ombrix-debug.js', 'ombrix.js', 'ombrix.wasm', 'ombrix-demo.nes',
  'ombrix.webmanifest', 'ombrix.svg', 'ombrix-128.png'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(siteFiles)).then(() => self.skipWaiting()));
});
self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim());
});
self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(fetch(request).then((response) => {
    if (response.ok) {
      const copy = response.clone();
      event.waitUntil(caches.open(cacheName).then((cache) => cache.put(request, copy)));
    }
    return response;
  }, () => caches.match(request, { ignoreSearch: true }).then((cached) => cached || Response.error())));
});
