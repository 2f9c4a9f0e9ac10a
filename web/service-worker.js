// Keeps the site for use with the network gone: every file of it, in a
// cache named after the release and the files' bytes (both filled in at
// build time by service_worker.py), so that a new release is a new cache.
// The network comes first while there is one: a page shows the files the
// server has now, a new release's from its first visit. Without it the
// kept files answer, all of one release.
'use strict';

// One cache of a release for each place the site is served from: another
// site on the same server, or another copy of this one, keeps its own.
const CACHE = '@CACHE@ ' + self.registration.scope;
const FILES = @FILES@;
const ours = (name) => name.startsWith('kelvara-') && name.endsWith(' ' + self.registration.scope);

// A new release's files are all kept before its worker takes over.
self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

// Then the last release's go.
self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys().then((names) =>
    Promise.all(names.filter((name) => ours(name) && name != CACHE).map((name) => caches.delete(name)))));
});

self.addEventListener('fetch', (event) => {
  if (event.request.method != 'GET') return;
  event.respondWith(fetch(event.request).catch((failure) => caches.open(CACHE).then((cache) => {
    // The site's folder itself is its window page.
    const url = new URL(event.request.url);
    if (url.pathname.endsWith('/')) url.pathname += 'index.html';
    return cache.match(url.href, { ignoreSearch: true }).then((kept) => kept || Promise.reject(failure));
  })));
});
