// Session archive: every recorded session kept across restarts in the page database "velorin-companion",
// twice: the full record with its traces in "sessions" and its summary in "summaries", so lists never load
// traces. At most 100 sessions; only the newest 10 keep lap traces. Every operation returns a promise.
//
// VelorinSessionStore
//   save(record, {owned})         a structured copy and its summary, in one transaction; with owned true the
//                                 caller hands over a record nobody changes any more, which is stored as it is
//   list()                        every summary, newest start first
//   get(id)                       the full record, or undefined
//   remove(ids)                   deletes from both stores in one transaction
//   prune()                       the 100-session and 10-trace limits
//   startUp(activeId)             once per page load: "recording" sessions other than the active one become
//                                 "interrupted", the older session log is imported once, then prune;
//                                 resolves with the summaries (newest first) for the caller to merge
//   clearSimulator(simulator, keepId)  removes every session of that simulator but keepId, and the older log
// An open failure is kept: every later call rejects with it until the page is reloaded. Storage errors
// reject the call; nothing stored before is cleared.
// Uses: VelorinRecorder (summary), indexedDB, localStorage.
(function (root) {
  'use strict';

  const DATABASE = 'velorin-companion';
  const SESSIONS = 'sessions';
  const SUMMARIES = 'summaries';
  const MAX_SESSIONS = 100;
  const TRACE_SESSIONS = 10;
  const HISTORY_KEY = 'velorin.history';
  const MIGRATED_KEY = 'velorin.historyMigrated.v1';

  let opening = null;

  function open() {
    if (!opening) {
      opening = new Promise((resolve, reject) => {
        const request = root.indexedDB.open(DATABASE, 1);
        request.onupgradeneeded = () => {
          const db = request.result;
          if (!db.objectStoreNames.contains(SESSIONS)) db.createObjectStore(SESSIONS, { keyPath: 'id' });
          if (!db.objectStoreNames.contains(SUMMARIES)) db.createObjectStore(SUMMARIES, { keyPath: 'id' });
        };
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
    }
    return opening;
  }

  // Settles with the transaction: resolves with value() on completion, rejects with the storage error.
  function finished(transaction, value) {
    return new Promise((resolve, reject) => {
      transaction.oncomplete = () => resolve(value ? value() : undefined);
      const failed = () => reject(transaction.error || new Error('The session archive transaction was aborted.'));
      transaction.onerror = failed;
      transaction.onabort = failed;
    });
  }

  async function write(change) {
    const db = await open();
    const transaction = db.transaction([SESSIONS, SUMMARIES], 'readwrite');
    const done = finished(transaction);
    try {
      change(transaction.objectStore(SESSIONS), transaction.objectStore(SUMMARIES));
    } catch (error) {
      try { transaction.abort(); } catch (ignored) { /* already finished */ }
      done.catch(() => {});
      throw error;
    }
    return done;
  }

  async function read(storeName, ask) {
    const db = await open();
    const transaction = db.transaction(storeName, 'readonly');
    const request = ask(transaction.objectStore(storeName));
    return finished(transaction, () => request.result);
  }

  function save(record, options) {
    // The copy is taken at once: the recorder goes on changing its live record. A record already detached
    // from it is not copied twice (a full session is 120,000 rows).
    const copy = options && options.owned === true ? record : structuredClone(record);
    const summary = root.VelorinRecorder.summary(copy);
    return write((sessions, summaries) => {
      sessions.put(copy);
      summaries.put(summary);
    });
  }

  async function list() {
    const summaries = await read(SUMMARIES, (store) => store.getAll());
    return summaries.sort((a, b) => (Number(b.start) || 0) - (Number(a.start) || 0));
  }

  function get(id) {
    return read(SESSIONS, (store) => store.get(id));
  }

  function remove(ids) {
    const list = Array.isArray(ids) ? ids : [ids];
    return write((sessions, summaries) => {
      for (const id of list) {
        sessions.delete(id);
        summaries.delete(id);
      }
    });
  }

  async function prune() {
    const summaries = await list();
    if (summaries.length > MAX_SESSIONS) await remove(summaries.slice(MAX_SESSIONS).map((s) => s.id));
    const kept = summaries.slice(TRACE_SESSIONS, MAX_SESSIONS);
    for (const summary of kept) {
      if (summary.traceLaps === 0) continue;
      const record = await get(summary.id);
      if (!record) continue;
      for (const lap of record.lapRecords || []) {
        lap.samples = [];
        lap.quality = 'Trace retention limit';
      }
      await save(record);
    }
  }

  function readHistory() {
    try {
      const entries = JSON.parse(root.localStorage.getItem(HISTORY_KEY) || '[]');
      return Array.isArray(entries) ? entries : [];
    } catch (ignored) {
      return [];
    }
  }

  function importedSummary(entry) {
    const laps = typeof entry.laps === 'number' && Number.isFinite(entry.laps) ? entry.laps : 0;
    return Object.assign({}, entry, {
      id: 'legacy-' + entry.id,
      status: 'imported summary',
      lapCount: laps,
      legacyLapCount: laps,
      lapRecords: [],
      bookmarks: [],
      position: null,
      result: null,
    });
  }

  async function startUp(activeId) {
    const summaries = await list();
    for (const summary of summaries) {
      if (summary.status !== 'recording' || summary.id === activeId) continue;
      const record = await get(summary.id);
      if (!record) continue;
      record.status = 'interrupted';
      record.end = record.lastSeen;
      await save(record);
    }
    // A failure here leaves the flag unset; the next start skips the entries already imported.
    if (root.localStorage.getItem(MIGRATED_KEY) !== '1') {
      const known = new Set(summaries.map((s) => s.id));
      for (const entry of readHistory()) {
        if (!entry || typeof entry !== 'object' || entry.id === undefined || entry.id === null) continue;
        if (known.has('legacy-' + entry.id)) continue;
        known.add('legacy-' + entry.id);
        await save(importedSummary(entry));
      }
      root.localStorage.setItem(MIGRATED_KEY, '1');
    }
    const current = await list();
    await prune();
    return current;
  }

  async function clearSimulator(simulator, keepId) {
    const chosen = simulator || 'iracing';
    const doomed = (await list())
      .filter((s) => (s.simulator || 'iracing') === chosen && s.id !== keepId)
      .map((s) => s.id);
    if (doomed.length) await remove(doomed);
    root.localStorage.removeItem(HISTORY_KEY);
  }

  const api = Object.freeze({ save, list, get, remove, prune, startUp, clearSimulator });
  root.VelorinSessionStore = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
