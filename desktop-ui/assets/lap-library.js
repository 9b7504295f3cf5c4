// Imported-lap library: laps imported from lap files and disk telemetry, in the page database
// "velorin-shared-laps", each stored once under the SHA-256 of its normalised compact text. At most 40 laps
// and 40 MiB together. Every operation returns a promise.
//
// VelorinLapLibrary
//   list()              every entry {id, file, size, at}, newest first (callers re-validate each file)
//   add(documents)      validates all, then adds the new ones in one transaction, all or nothing; resolves
//                       with the ids added (empty when every lap was stored already)
//   remove(id)          deletes one entry (an unknown id is no error)
//   MAX_LAPS, MAX_TOTAL_BYTES
// An open failure is kept: every later call rejects with it until the page is reloaded.
// Uses: VelorinLapFile, crypto.subtle, indexedDB.
(function (root) {
  'use strict';

  const DATABASE = 'velorin-shared-laps';
  const STORE = 'laps';
  const MAX_LAPS = 40;
  const MAX_TOTAL_BYTES = 40 * 1024 * 1024;
  const FULL = 'The imported lap library is full (40 laps / 40 MB). Remove an imported lap first.';

  let opening = null;

  function open() {
    if (!opening) {
      opening = new Promise((resolve, reject) => {
        const request = root.indexedDB.open(DATABASE, 1);
        request.onupgradeneeded = () => {
          const db = request.result;
          if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE, { keyPath: 'id' });
        };
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
    }
    return opening;
  }

  function hex(buffer) {
    return Array.from(new Uint8Array(buffer), (byte) => byte.toString(16).padStart(2, '0')).join('');
  }

  async function prepare(document) {
    const file = root.VelorinLapFile.validate(document);
    const bytes = new TextEncoder().encode(root.VelorinLapFile.serialize(file));
    const digest = await root.crypto.subtle.digest('SHA-256', bytes);
    return { id: hex(digest), file: file, size: bytes.length, at: Date.now() };
  }

  async function add(documents) {
    const candidates = Array.isArray(documents) ? documents : [];
    // Every document is checked and hashed before the transaction opens, which must not wait on anything.
    const prepared = [];
    for (const document of candidates) prepared.push(await prepare(document));
    const db = await open();
    return new Promise((resolve, reject) => {
      const transaction = db.transaction(STORE, 'readwrite');
      const store = transaction.objectStore(STORE);
      let refusal = null;
      const kept = [];
      const all = store.getAll();
      all.onsuccess = () => {
        const stored = all.result;
        const seen = new Set(stored.map((entry) => entry.id));
        for (const entry of prepared) {
          if (seen.has(entry.id)) continue;
          seen.add(entry.id);
          kept.push(entry);
        }
        let bytes = 0;
        for (const entry of stored) bytes += Number(entry.size) || 0;
        for (const entry of kept) bytes += entry.size;
        if (stored.length + kept.length > MAX_LAPS || bytes > MAX_TOTAL_BYTES) {
          refusal = new Error(FULL);
          transaction.abort();
          return;
        }
        for (const entry of kept) store.put(entry);
      };
      transaction.oncomplete = () => resolve(kept.map((entry) => entry.id));
      const failed = () => reject(refusal || transaction.error || new Error('The imported lap library could not be written.'));
      transaction.onerror = failed;
      transaction.onabort = failed;
    });
  }

  async function list() {
    const db = await open();
    return new Promise((resolve, reject) => {
      const transaction = db.transaction(STORE, 'readonly');
      const request = transaction.objectStore(STORE).getAll();
      transaction.oncomplete = () => resolve(request.result.sort((a, b) => (Number(b.at) || 0) - (Number(a.at) || 0)));
      transaction.onerror = () => reject(transaction.error);
      transaction.onabort = () => reject(transaction.error);
    });
  }

  async function remove(id) {
    const db = await open();
    return new Promise((resolve, reject) => {
      const transaction = db.transaction(STORE, 'readwrite');
      transaction.objectStore(STORE).delete(id);
      transaction.oncomplete = () => resolve();
      transaction.onerror = () => reject(transaction.error);
      transaction.onabort = () => reject(transaction.error);
    });
  }

  const api = Object.freeze({ list, add, remove, MAX_LAPS, MAX_TOTAL_BYTES });
  root.VelorinLapLibrary = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
