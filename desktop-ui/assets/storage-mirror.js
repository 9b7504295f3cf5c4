// The write-through copy of what the user set and wrote. Web storage is where every page reads its
// settings and hears of another page's change, but the engine writes it to disk lazily (up to minutes
// after a change), so a crash would lose the user's last changes. Every write of a mirrored key here also
// goes to the core (mirror_page_storage), which keeps it in a file of its own at once. At the first load
// of a run the core hands its copy back (window.__velorinStorageMirror, set before any page script), and
// every mirrored key whose stored value is missing or differs is put back: the copy is the newer.
//
// window.VelorinStorageMirror
//   MIRRORED_KEYS, MIRRORED_PREFIXES   the keys that hold the user's own data: the one list of them
//   mirrored(key) -> boolean
//   unconfirmed() -> number            writes the core has not confirmed yet
// Mirrored: settings and choices, widget places and looks, hotkeys, per-car notes and targets, the corner
// notebook (with its typing not yet in the notebook), the owned content. Not mirrored: caches of outside
// reads (race guide, schedule), the alert bookkeeping, the old session log that moved to the archive.
//
// Writes go one at a time; the keys waiting are sent in the order of their last change, each once with
// its newest value (so the typing copy that a notebook write clears is never cleared before that write). Without the core's copy (a page opened outside the program) nothing is mirrored.
// Loaded right after the page error log, before every script that reads or writes web storage; the
// widget pages only read. Uses: VelorinDesktop (the bridge), VelorinDiagnostics.log when present.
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
  const COMMAND = 'mirror_page_storage';
  const RUN_MARK = 'velorin.storageMirrorRun';
  const ATTEMPTS = 3;
  const RETRY_MS = 1000;

  const exact = new Set(MIRRORED_KEYS);
  function mirrored(key) {
    return typeof key === 'string' &&
      (exact.has(key) || MIRRORED_PREFIXES.some((prefix) => key.length > prefix.length && key.startsWith(prefix)));
  }

  const waiting = new Map(); // key -> newest value (null: removed), in the order of the last change
  const failures = new Map(); // key -> failed attempts of its newest value
  let sending = false;
  let retry = null;
  const api = { MIRRORED_KEYS, MIRRORED_PREFIXES, mirrored, unconfirmed: () => waiting.size + (sending ? 1 : 0) };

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

  function warn(text) {
    const diagnostics = root.VelorinDiagnostics;
    if (diagnostics && typeof diagnostics.log === 'function') diagnostics.log('warn', text);
  }

  function send() {
    if (sending || retry !== null || waiting.size === 0) return;
    const [key, value] = waiting.entries().next().value;
    waiting.delete(key);
    sending = true;
    let answer;
    try {
      answer = Promise.resolve(bridge.core.invoke(COMMAND, { key, value: value === null ? '' : value, present: value !== null }));
    } catch (error) {
      answer = Promise.reject(error);
    }
    answer.then(() => {
      failures.delete(key);
      sending = false;
      send();
    }, (error) => {
      sending = false;
      failed(key, value, error);
      send();
    });
  }

  // A refused write is tried again a few times (a full disk may clear); a newer value replaces it.
  function failed(key, value, error) {
    if (waiting.has(key)) return;
    const count = (failures.get(key) || 0) + 1;
    if (count >= ATTEMPTS) {
      failures.delete(key);
      warn('Could not keep a copy of ' + key + ': ' + (error && error.message ? error.message : String(error)));
      return;
    }
    failures.set(key, count);
    waiting.set(key, value);
    retry = setTimeout(() => {
      retry = null;
      send();
    }, RETRY_MS);
  }

  function changed(key, value) {
    if (!mirrored(key)) return;
    waiting.delete(key);
    waiting.set(key, value);
    failures.delete(key);
    send();
  }

  // Once a run: a reload of the page later in the run finds the copy older than what is stored.
  let seen = null;
  try {
    seen = root.sessionStorage.getItem(RUN_MARK);
  } catch (_) {
    seen = null;
  }
  if (seen !== String(given.run)) {
    const known = new Set();
    for (const entry of given.entries) {
      if (!Array.isArray(entry) || !mirrored(entry[0])) continue;
      const [key, value] = entry;
      known.add(key);
      try {
        const stored = nativeGet.call(storage, key);
        if (value === null && stored !== null) nativeRemove.call(storage, key);
        else if (typeof value === 'string' && stored !== value) nativeSet.call(storage, key, value);
      } catch (error) {
        warn('Could not put back ' + key + ': ' + (error && error.message ? error.message : String(error)));
      }
    }
    // Keys stored before the copy knew them (an earlier version kept none) are copied now.
    for (let index = 0; index < storage.length; index += 1) {
      const key = nativeKey.call(storage, index);
      if (mirrored(key) && !known.has(key)) waiting.set(key, nativeGet.call(storage, key));
    }
    try {
      root.sessionStorage.setItem(RUN_MARK, String(given.run));
    } catch (_) {
      // Session storage does not fail on the app's origin; were it to, a reload would put the copy back again.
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
