// Keeps the page's own files so that it opens offline once it has loaded. scripts/build-web
// fills in the file list and a version that changes with their contents, so a new build
// replaces the cache instead of mixing with it. Only this origin's files are ever answered
// from here; nothing else is fetched.
const VERSION = "@VERSION@";
const FILES = @FILES@;

self.addEventListener("install", (event) => {
    event.waitUntil(caches.open(VERSION).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
    event.waitUntil(caches.keys()
        .then((names) => Promise.all(names.filter((n) => n !== VERSION).map((n) => caches.delete(n))))
        .then(() => self.clients.claim()));
});

// The network first while it answers, so a page served anew is the page seen; the cache when
// it does not.
self.addEventListener("fetch", (event) => {
    const url = new URL(event.request.url);
    if (event.request.method !== "GET" || url.origin !== self.location.origin) return;
    event.respondWith(fetch(event.request).catch(() =>
        caches.match(event.request, { ignoreSearch: true }).then((hit) => hit || Response.error())));
});
