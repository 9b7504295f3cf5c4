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
//   onUnreadable(listener)        listener({record, lap, message}) for every packed lap a read could not
//                                 unpack (the archive's error reporter names the session and lap)
// An open failure is kept: every later call rejects with it until the page is reloaded. Storage errors
// reject the call; nothing stored before is cleared.
//
// Sample rows are stored packed: a lap's rows become the bytes of one Float64Array (rows x width, NaN for
// null) in a Blob, beside packedWidth. The database clones a record on the page thread at every put: 120,000
// small arrays took hundreds of ms, and so do 19 MB of typed arrays, while a Blob clones as a handle and its
// bytes are written outside the page. A closed lap's rows never change, so each rows array is packed once
// and its Blob reused by later checkpoints. A lap whose rows do not fit the form (uneven widths, NaN,
// anything but numbers and null) and records written before packing are stored and read as plain rows.
// get unpacks, so readers always see rows as arrays. Packed rows that cannot be read come back empty with
// the lap's `unreadable` set to the reason, and are reported; such a record is never saved again (save
// refuses it, and the start-up leaves an interrupted one as it is), so the stored trace stays.
// Uses: VelorinRecorder (summary), indexedDB, localStorage, Blob, MessageChannel.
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

  // A save may spend a few tasks packing rows before its transaction starts: writes still start their
  // transactions in call order, and a read waits for the writes called before it.
  let writes = Promise.resolve();

  function write(change, prepare) {
    const started = writes.then(async () => {
      const input = prepare ? await prepare() : undefined;
      const db = await open();
      const transaction = db.transaction([SESSIONS, SUMMARIES], 'readwrite');
      const done = finished(transaction);
      try {
        change(transaction.objectStore(SESSIONS), transaction.objectStore(SUMMARIES), input);
      } catch (error) {
        try { transaction.abort(); } catch (ignored) { /* already finished */ }
        done.catch(() => {});
        throw error;
      }
      return { done };
    });
    writes = started.then(() => undefined, () => undefined);
    return started.then((step) => step.done);
  }

  async function read(storeName, ask) {
    await writes;
    const db = await open();
    const transaction = db.transaction(storeName, 'readonly');
    const request = ask(transaction.objectStore(storeName));
    return finished(transaction, () => request.result);
  }

  // Lets the page draw between batches of rows a save packs or a read unpacks. A message, not a timer:
  // timers of a hidden window are throttled to seconds.
  function nextTask() {
    return new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        resolve();
      };
      channel.port2.postMessage(null);
    });
  }

  // Rows arrays already packed, with their row count then; the recorder never changes a closed lap's rows.
  const packedRows = new WeakMap();

  // Rows are packed and unpacked this many at a time, one batch per task, so the page keeps drawing.
  const BATCH_ROWS = 3000;

  // {width, blob} for rows of one width holding only numbers other than NaN and null; null otherwise.
  async function packRows(rows) {
    const width = Array.isArray(rows[0]) ? rows[0].length : 0;
    if (width === 0) return null;
    const parts = [];
    for (let from = 0; from < rows.length; from += BATCH_ROWS) {
      if (from > 0) await nextTask();
      const to = Math.min(rows.length, from + BATCH_ROWS);
      const values = new Float64Array((to - from) * width);
      let at = 0;
      for (let i = from; i < to; i += 1) {
        const row = rows[i];
        if (!Array.isArray(row) || row.length !== width) return null;
        for (let channel = 0; channel < width; channel += 1) {
          const value = row[channel];
          if (value === null) values[at] = NaN;
          else if (typeof value === 'number' && !Number.isNaN(value)) values[at] = value;
          else return null;
          at += 1;
        }
      }
      parts.push(values);
    }
    return { width, blob: new Blob(parts) };
  }

  async function unpackRows(bytes, width) {
    const values = new Float64Array(bytes);
    const rows = new Array(values.length / width);
    for (let from = 0; from < rows.length; from += BATCH_ROWS) {
      if (from > 0) await nextTask();
      const to = Math.min(rows.length, from + BATCH_ROWS);
      let at = from * width;
      for (let i = from; i < to; i += 1) {
        const row = new Array(width);
        for (let channel = 0; channel < width; channel += 1) {
          const value = values[at];
          row[channel] = Number.isNaN(value) ? null : value;
          at += 1;
        }
        rows[i] = row;
      }
    }
    return rows;
  }

  function isPacked(lap) {
    return !!lap && lap.samples instanceof Blob && Number.isInteger(lap.packedWidth) && lap.packedWidth > 0;
  }

  // The record as stored: a shallow copy whose lap records carry packed rows. The given record and its
  // laps are not changed.
  async function storedForm(record) {
    if (!record || !Array.isArray(record.lapRecords)) return record;
    const laps = [];
    for (const lap of record.lapRecords) {
      const rows = lap && lap.samples;
      if (!Array.isArray(rows) || rows.length === 0 || Object.prototype.hasOwnProperty.call(lap, 'packedWidth')) {
        laps.push(lap);
        continue;
      }
      let packed = packedRows.get(rows);
      if (!packed || packed.count !== rows.length) {
        packed = { count: rows.length, form: await packRows(rows) };
        packedRows.set(rows, packed);
        await nextTask();
      }
      laps.push(packed.form ? Object.assign({}, lap, { samples: packed.form.blob, packedWidth: packed.form.width }) : lap);
    }
    return Object.assign({}, record, { lapRecords: laps });
  }

  const unreadableListeners = new Set();

  function onUnreadable(listener) {
    if (typeof listener === 'function') unreadableListeners.add(listener);
  }

  function reportUnreadable(record, lap) {
    for (const listener of unreadableListeners) {
      try {
        listener({ record, lap, message: lap.unreadable });
      } catch (ignored) {
        // One listener's fault does not keep the others from hearing.
      }
    }
  }

  async function unpacked(record) {
    if (!record || !Array.isArray(record.lapRecords)) return record;
    const laps = record.lapRecords.filter(isPacked);
    // The bytes are read outside the page, all laps at once; the rows are built a batch per task.
    const bytes = await Promise.all(laps.map((lap) => lap.samples.arrayBuffer().catch((error) => error)));
    for (let i = 0; i < laps.length; i += 1) {
      const lap = laps[i];
      const read = bytes[i];
      if (!(read instanceof ArrayBuffer)) {
        lap.unreadable = 'The recorded trace could not be read: ' +
          (read && typeof read.message === 'string' && read.message ? read.message : String(read));
      } else if (read.byteLength % (8 * lap.packedWidth) !== 0) {
        lap.unreadable = 'The recorded trace is damaged: its size does not match its rows.';
      }
      lap.samples = lap.unreadable ? [] : await unpackRows(read, lap.packedWidth);
      delete lap.packedWidth;
      if (lap.unreadable) reportUnreadable(record, lap);
      if (i + 1 < laps.length) await nextTask();
    }
    return record;
  }

  const hasUnreadable = (record) => !!record && Array.isArray(record.lapRecords) &&
    record.lapRecords.some((lap) => lap && typeof lap.unreadable === 'string');

  function save(record, options) {
    if (hasUnreadable(record)) {
      return Promise.reject(new Error('A lap of this session could not be read; the stored session was left as it is.'));
    }
    // The copy is taken at once: the recorder goes on changing its live record. A record already detached
    // from it is not copied twice (a full session is 120,000 rows).
    const copy = options && options.owned === true ? record : structuredClone(record);
    const summary = root.VelorinRecorder.summary(copy);
    return write((sessions, summaries, stored) => {
      sessions.put(stored);
      summaries.put(summary);
    }, () => storedForm(copy));
  }

  async function list() {
    const summaries = await read(SUMMARIES, (store) => store.getAll());
    return summaries.sort((a, b) => (Number(b.start) || 0) - (Number(a.start) || 0));
  }

  async function get(id) {
    return unpacked(await read(SESSIONS, (store) => store.get(id)));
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
      // Read as stored: the traces are dropped unread.
      const record = await read(SESSIONS, (store) => store.get(summary.id));
      if (!record) continue;
      for (const lap of record.lapRecords || []) {
        lap.samples = [];
        delete lap.packedWidth;
        lap.quality = 'Trace retention limit';
      }
      await save(record, { owned: true });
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
      // A trace that did not read would be saved back empty: the record stays as stored (and reported).
      if (!record || hasUnreadable(record)) continue;
      record.status = 'interrupted';
      record.end = record.lastSeen;
      await save(record, { owned: true });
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

  const api = Object.freeze({ save, list, get, remove, prune, startUp, clearSimulator, onUnreadable });
  root.VelorinSessionStore = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
