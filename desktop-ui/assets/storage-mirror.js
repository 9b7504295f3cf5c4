// The write-through copy of what the user set and wrote. Web storage is where every page reads its
// settings and hears of another page's change, but the engine writes it to disk lazily (up to minutes
// after a change), so a crash would lose the user's last changes. Every write of a mirrored key here also
// goes to the core (mirror_page_storage), which keeps it in a file of its own at once. At the first load
// of a run the core hands its copy back (window.__velorinStorageMirror, set before any page script).
//
// Which of the two is newer is told by an order each write carries: the write's time, or one more than
// the newest order seen when the clock says less. It is kept in web storage beside the value (under
// ORDER_PREFIX + key, written right after the value) and in the core's copy; a removal is ordered like a
// write. At start a copy is put back only when its order is above the stored one, so a crash loses at
// most the writes that had reached neither store, and a copy that lagged (its writes failed for a while,
// or a quit came first) is brought up to date instead. A copy of a value that does not read (bad JSON, a
// notebook the notebook store refuses) never replaces a stored value that does; a stored value that a
// newer copy replaces is kept aside by the core (keep_page_storage_aside). A copy from before writes
// carried an order is put back only where web storage holds nothing. A removal the copy holds while web
// storage as loaded lacks the key is on web storage's disk, so the core may drop its file
// (forget_page_storage_removal); never in the run that removed it, as web storage writes lazily.
//
// window.VelorinStorageMirror
//   MIRRORED_KEYS, MIRRORED_PREFIXES   the keys that hold the user's own data: the one list of them
//   mirrored(key) -> boolean
//   unconfirmed() -> number            writes the core has not confirmed yet
//   whenKept(keys) -> Promise<null | text>  once the newest write of each key is confirmed (null), or
//                                      the core refused one (its message)
//   whenConfirmed(keys) -> Promise<null>  once the newest write of each key is confirmed, refusals
//                                      and retries past
//   settled() -> Promise               once every write was confirmed or refused at least once (a quit
//                                      waits for this)
// Mirrored: settings and choices, widget places and looks, hotkeys, per-car notes and targets, the corner
// notebook (with its typing not yet in the notebook), the owned content. Not mirrored: caches of outside
// reads (race guide, schedule), the alert bookkeeping, the old session log that moved to the archive.
//
// Writes go one at a time; the keys waiting are sent in the order of their last change, each once with
// its newest value. Without the core's copy (a page opened outside the program) nothing is mirrored.
// What could not be put back or copied is said in the main window's notice (#storageMirrorNotice); a key
// refused for the core's bound on keys is said there once, and not tried again until it changes.
// Loaded right after the page error log and the notebook store (which checks a notebook copy), before
// every script that reads or writes web storage; the widget pages only read. Uses: VelorinDesktop (the
// bridge), VelorinDiagnostics.log and VelorinCornerStore when present.
(function (root) {
  'use strict';

  const MIRRORED_KEYS = Object.freeze([
    'velorin.alerts', 'velorin.appGame.v1', 'velorin.autoGame.v1', 'velorin.autoHideWidgets',
    'velorin.corner-notes.v1', 'velorin.corner-notes.typing.v1', 'velorin.customWheelImage', 'velorin.hotkeys',
    'velorin.hotkeys.blank-defaults-v1', 'velorin.inputLayout.v1', 'velorin.inputWheelStyle', 'velorin.licenseClass',
    'velorin.lockWidgets', 'velorin.overlayClickThrough', 'velorin.overlayCornerStyle', 'velorin.overlayGame.v1',
    'velorin.ownedContent', 'velorin.perCarWidgets', 'velorin.removeBranding', 'velorin.replaySupport',
    'velorin.uiDensity', 'velorin.units.v1',
  ]);
  // Families of keys with a widget, a car profile or a car and track after the prefix.
  const MIRRORED_PREFIXES = Object.freeze([
    'velorin.notes.', 'velorin.target.', 'velorin.widgetEnabled.', 'velorin.widgetPos.', 'velorin.widgetPrefs.',
  ]);
  const NOTEBOOK_KEYS = ['velorin.corner-notes.v1', 'velorin.corner-notes.typing.v1'];
  // What the racer typed, kept as typed: text that happens to read as JSON is no document.
  const FREE_TEXT_PREFIXES = ['velorin.notes.', 'velorin.target.'];
  const COMMAND = 'mirror_page_storage';
  const ASIDE_COMMAND = 'keep_page_storage_aside';
  const FORGET_COMMAND = 'forget_page_storage_removal';
  // How the core refuses a new key's copy once it keeps as many keys as it can.
  const TOO_MANY_KEYS = 'Too many page storage keys';
  const KEY_LIMIT = 1024;
  const RUN_MARK = 'velorin.storageMirrorRun';
  const ORDER_PREFIX = 'velorin.storageOrder.';
  const NOTICE_ID = 'storageMirrorNotice';
  const ATTEMPTS = 3;
  const RETRY_MS = 1000;

  const exact = new Set(MIRRORED_KEYS);
  function mirrored(key) {
    return typeof key === 'string' &&
      (exact.has(key) || MIRRORED_PREFIXES.some((prefix) => key.length > prefix.length && key.startsWith(prefix)));
  }

  const waiting = new Map(); // key -> {value (null: removed), order}, in the order of the last change
  const failures = new Map(); // key -> failed attempts of its newest value
  const refused = new Map(); // key -> the core's message, while the key's newest write has been refused
  const failing = new Map(); // key -> message, until a write of the key is confirmed (for the notice)
  const capped = new Set(); // keys refused a copy at the bound on keys, until a write of them is confirmed
  let cappedSaid = false;
  const waiters = new Set(); // {test, resolve}: whenKept and settled
  let sending = null; // the key on its way
  let retry = null;
  let asides = 0;
  const pending = (key) => waiting.has(key) || sending === key;
  const unconfirmed = () => waiting.size + (sending !== null ? 1 : 0);

  function wait(test) {
    return new Promise((resolve) => {
      const waiter = { test, resolve };
      waiters.add(waiter);
      check(waiter);
    });
  }

  function check(waiter) {
    const answer = waiter.test();
    if (answer === undefined) return;
    waiters.delete(waiter);
    waiter.resolve(answer);
  }

  function checkAll() {
    for (const waiter of [...waiters]) check(waiter);
  }

  function whenKept(keys) {
    const list = [].concat(keys);
    return wait(() => {
      for (const key of list) if (refused.has(key)) return refused.get(key);
      return list.some(pending) ? undefined : null;
    });
  }

  function whenConfirmed(keys) {
    const list = [].concat(keys);
    return wait(() => (list.some((key) => pending(key) || refused.has(key)) ? undefined : null));
  }

  // Every key still waiting is one refused at least once and due to be tried again.
  const settled = () => wait(() => (sending === null && asides === 0 &&
    [...waiting.keys()].every((key) => refused.has(key)) ? true : undefined));

  const api = { MIRRORED_KEYS, MIRRORED_PREFIXES, mirrored, unconfirmed, whenKept, whenConfirmed, settled };

  const given = root.__velorinStorageMirror;
  delete root.__velorinStorageMirror; // the copy can be large: it is not kept once used
  const bridge = root.VelorinDesktop;
  let storage = null;
  try {
    storage = root.localStorage;
  } catch (_) {
    storage = null;
  }
  if (!given || !Array.isArray(given.entries) || !storage || !bridge || !bridge.core ||
      typeof bridge.core.invoke !== 'function') {
    root.VelorinStorageMirror = Object.freeze(api);
    return;
  }

  const proto = Object.getPrototypeOf(storage);
  const nativeGet = proto.getItem;
  const nativeSet = proto.setItem;
  const nativeRemove = proto.removeItem;
  const nativeClear = proto.clear;
  const nativeKey = proto.key;

  const messageOf = (error) => (error && error.message ? error.message : String(error));

  function warn(text) {
    const diagnostics = root.VelorinDiagnostics;
    if (diagnostics && typeof diagnostics.log === 'function') diagnostics.log('warn', text);
  }

  // ---- The notice: what could not be put back at start, and copies the core refuses ----

  let restoreText = '';
  function showNotice() {
    const notice = root.document && root.document.getElementById(NOTICE_ID);
    if (!notice) return;
    const parts = [restoreText];
    if (capped.size) {
      parts.push('Velorin keeps a safety copy of at most ' + KEY_LIMIT + ' settings and notes, and keeps that many: ' +
        [...capped][0] + (capped.size > 1 ? ' and ' + (capped.size - 1) + ' more have' : ' has') +
        ' none, so a crash could lose them. Clearing notes you no longer need makes room.');
    }
    if (failing.size) {
      parts.push('Velorin could not keep a safety copy of your latest changes (' + [...failing.values()].pop() +
        '). They are kept in this window for now, but a crash could lose them; every change tries again.');
    }
    notice.textContent = parts.filter(Boolean).join(' ');
    notice.hidden = notice.textContent === '';
  }

  // ---- Orders ----

  let clock = 0;
  function nextOrder() {
    clock = Math.max(Date.now(), clock + 1);
    return clock;
  }

  function orderOf(value) {
    const order = Number(value);
    return Number.isSafeInteger(order) && order > 0 ? order : 0;
  }

  const storedOrder = (key) => orderOf(nativeGet.call(storage, ORDER_PREFIX + key));

  function setOrder(key, order) {
    try {
      nativeSet.call(storage, ORDER_PREFIX + key, String(order));
    } catch (_) {
      // Storage refused even this: the value keeps its older order, so its copy counts as newer and puts
      // back the same value.
    }
  }

  // ---- Sending ----

  // While a refused write waits to be tried again, the other keys still go.
  function nextToSend() {
    for (const entry of waiting) if (retry === null || !refused.has(entry[0])) return entry;
    return null;
  }

  function send() {
    if (sending !== null) return;
    const next = nextToSend();
    if (next === null) return;
    const [key, { value, order }] = next;
    waiting.delete(key);
    sending = key;
    let answer;
    try {
      answer = Promise.resolve(bridge.core.invoke(COMMAND,
        { key, value: value === null ? '' : value, present: value !== null, order }));
    } catch (error) {
      answer = Promise.reject(error);
    }
    answer.then(() => {
      failures.delete(key);
      sending = null;
      if (!waiting.has(key)) {
        refused.delete(key);
        const said = failing.delete(key);
        if (capped.delete(key) || said) showNotice();
      }
      send();
      checkAll();
    }, (error) => {
      sending = null;
      failed(key, value, order, error);
      send();
      checkAll();
    });
  }

  // A refused write is tried again a few times (a full disk may clear); a newer value replaces it. One the
  // core refuses for its bound on keys is not: it is said once, and the key's next change tries again.
  function failed(key, value, order, error) {
    if (waiting.has(key)) return;
    const message = messageOf(error);
    refused.set(key, message);
    if (message.startsWith(TOO_MANY_KEYS)) {
      if (!cappedSaid) warn('Could not keep a copy of ' + key + ': ' + message);
      cappedSaid = true;
      failures.delete(key);
      if (!capped.has(key)) {
        capped.add(key);
        showNotice();
      }
      return;
    }
    if (!failing.has(key)) {
      failing.set(key, message);
      showNotice();
    }
    const count = (failures.get(key) || 0) + 1;
    if (count >= ATTEMPTS) {
      failures.delete(key);
      warn('Could not keep a copy of ' + key + ': ' + message);
      return;
    }
    failures.set(key, count);
    waiting.set(key, { value, order });
    if (retry !== null) return;
    retry = setTimeout(() => {
      retry = null;
      send();
      checkAll();
    }, RETRY_MS);
  }

  function queue(key, value, order) {
    waiting.delete(key);
    waiting.set(key, { value, order });
    failures.delete(key);
    refused.delete(key);
  }

  function changed(key, value) {
    if (!mirrored(key)) return;
    const order = nextOrder();
    setOrder(key, order);
    queue(key, value, order);
    send();
  }

  // The stored state of a key, copied again (its copy is older or of the first form).
  function copyStored(key, value, order) {
    let at = order;
    if (!at) {
      at = nextOrder();
      setOrder(key, at);
    }
    queue(key, value, at);
  }

  function keepAside(key, value) {
    asides += 1;
    let answer;
    try {
      answer = Promise.resolve(bridge.core.invoke(ASIDE_COMMAND, { key, value }));
    } catch (error) {
      answer = Promise.reject(error);
    }
    answer.catch((error) => warn('Could not keep the replaced value of ' + key + ': ' + messageOf(error)))
      .then(() => {
        asides -= 1;
        checkAll();
      });
  }

  // A removal the copy holds from an earlier run and web storage as loaded holds too, so on its disk: the
  // core's file of it is no longer needed. The core keeps a later removal or a value.
  function forgetRemoval(key, order) {
    let answer;
    try {
      answer = Promise.resolve(bridge.core.invoke(FORGET_COMMAND, { key, order }));
    } catch (error) {
      answer = Promise.reject(error);
    }
    answer.catch((error) => warn('Could not clear the copy of the removed ' + key + ': ' + messageOf(error)));
  }

  // Whether a value reads as the document its key holds: the notebook store's format for the notebook
  // and its typing copy, and for the rest a JSON object or list (settings of plain text or numbers hold
  // no document, so a copy of them is never refused).
  function holdsDocument(key, value) {
    if (value === null || FREE_TEXT_PREFIXES.some((prefix) => key.startsWith(prefix))) return false;
    const store = root.VelorinCornerStore;
    try {
      if (NOTEBOOK_KEYS.includes(key) && store && typeof store.parse === 'function') {
        store.parse(value);
        return true;
      }
      const data = JSON.parse(value);
      return data !== null && typeof data === 'object';
    } catch (_) {
      return false;
    }
  }

  // ---- Start-up ----

  for (const entry of given.entries) {
    if (Array.isArray(entry)) clock = Math.max(clock, orderOf(entry[2]));
  }
  for (let index = 0; index < storage.length; index += 1) {
    const key = nativeKey.call(storage, index);
    if (typeof key === 'string' && key.startsWith(ORDER_PREFIX)) clock = Math.max(clock, storedOrder(key.slice(ORDER_PREFIX.length)));
  }

  // Once a run: a reload of the page later in the run would only find the copy older than what is stored.
  let seen = null;
  try {
    seen = root.sessionStorage.getItem(RUN_MARK);
  } catch (_) {
    seen = null;
  }
  if (seen !== String(given.run)) {
    const unrestored = (Array.isArray(given.skipped) ? given.skipped : []).filter((key) => typeof key === 'string');
    const known = new Set();
    for (const entry of given.entries) {
      if (!Array.isArray(entry) || !mirrored(entry[0])) continue;
      const key = entry[0];
      const copy = typeof entry[1] === 'string' ? entry[1] : null;
      const copyOrder = orderOf(entry[2]);
      known.add(key);
      try {
        const stored = nativeGet.call(storage, key);
        const order = storedOrder(key);
        if (copy === null && stored === null) {
          if (copyOrder > order) setOrder(key, copyOrder);
          forgetRemoval(key, copyOrder);
        } else if (copyOrder > order) {
          if (copy === stored) {
            setOrder(key, copyOrder);
          } else if (copy !== null && holdsDocument(key, stored) && !holdsDocument(key, copy)) {
            // A damaged copy: the stored value stays and is copied again, above the copy's order.
            warn('The copy of ' + key + ' does not read; the stored value was kept.');
            unrestored.push(key);
            keepAside(key, copy);
            copyStored(key, stored, 0);
          } else {
            if (copy === null) nativeRemove.call(storage, key);
            else nativeSet.call(storage, key, copy);
            setOrder(key, copyOrder);
            if (stored !== null) keepAside(key, stored);
          }
        } else if (copyOrder === 0 && stored === null && order === 0 && copy !== null) {
          // A copy from before writes carried an order: only what web storage lacks is taken from it.
          nativeSet.call(storage, key, copy);
          copyStored(key, copy, 0);
        } else if (copyOrder < order || copyOrder === 0) {
          copyStored(key, stored, order);
        }
      } catch (error) {
        warn('Could not put back ' + key + ': ' + messageOf(error));
        unrestored.push(key);
      }
    }
    // Keys stored before the copy knew them (an earlier version kept none, or their writes failed) are
    // copied now.
    for (let index = 0; index < storage.length; index += 1) {
      const key = nativeKey.call(storage, index);
      if (mirrored(key) && !known.has(key)) copyStored(key, nativeGet.call(storage, key), storedOrder(key));
    }
    if (unrestored.length) {
      restoreText = 'Some settings could not be restored from their safety copy (' + [...new Set(unrestored)].join(', ') +
        '); what this PC had stored was kept.';
    }
    if (typeof given.unlisted === 'string') {
      restoreText = (restoreText ? restoreText + ' ' : '') + 'The safety copies of your settings could not be read (' +
        given.unlisted + ').';
    }
    showNotice();
    try {
      root.sessionStorage.setItem(RUN_MARK, String(given.run));
    } catch (_) {
      // Session storage does not fail on the app's origin; were it to, a reload would only find the
      // copy older than what is stored.
    }
  }

  proto.setItem = function setItem(key, value) {
    nativeSet.apply(this, arguments);
    if (this === storage) changed(String(key), String(value));
  };
  proto.removeItem = function removeItem(key) {
    nativeRemove.apply(this, arguments);
    if (this === storage) changed(String(key), null);
  };
  proto.clear = function clear() {
    const keys = [];
    if (this === storage) {
      for (let index = 0; index < storage.length; index += 1) keys.push(nativeKey.call(storage, index));
    }
    nativeClear.apply(this, arguments);
    for (const key of keys) changed(key, null);
  };
  send();
  root.VelorinStorageMirror = Object.freeze(api);
})(window);
