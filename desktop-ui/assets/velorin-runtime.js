// Telemetry runtime of every widget page and of the main window page: the only place a window takes in
// telemetry. It merges the newest fast packet over the newest full packet (a fast packet that says not
// connected is never merged over a connected one), holds the field lists across light copies, polls two
// commands only while the events fail, and feeds the page's subscribers.
//
// window.VelorinRuntime
//   start()                          begin listening and polling (once; onTelemetry calls it)
//   onTelemetry(handler, options)    options {minInterval, activeOnly = true, fast, frameSync,
//                                    externalFrameSync}; calls handler(latest) at once when a packet was
//                                    delivered already; returns an unsubscribe function
//   latest()                         last merged packet (telemetry of the full packet overlaid by fresh fast
//                                    values, plus __velorinFast) or null
//   invoke(name, args)               bridge command -> Promise, or undefined without the bridge
//   report(level, message)           write_client_log, at most once per level and text every 5 s
//   eventStatus()                    {fullListenReady, fastListenReady, lastFastEventAt, latestFullAt}
//   readPrefs(widget, defaults)      {opacity, scale, corner, removeBranding} from web storage
//   applyPrefs(widget, options)      sets --op, --scale, --radius, shows/hides #wm (options.watermarkId)
//   watchPrefs(widget, options)      applyPrefs now, on storage events and every 1200 ms; returns stop()
//   enableDrag(widget)               a left press in move mode starts the window drag
//   fmtLap(seconds)                  "1:23.456" | "—"
//   fmtTime(seconds)                 "1:02:03" | "2:05" | "—"
//   readNumber(value), finite(value) the shared numeric reading of packet values (VelorinUnits')
// Uses: VelorinDesktop (the bridge; without it nothing is read), VelorinUnits (loaded before this script).
(function () {
  'use strict';

  const FULL_EVENT = 'velorin://telemetry';
  const FAST_EVENT = 'velorin://telemetry-fast';
  const FIELD_HOLD_MS = 1500;
  const FAST_FRESH_MS = 300;
  const FULL_FALLBACK_AFTER_MS = 1500;
  const FAST_EVENT_GRACE_MS = 120;
  const FAST_POLL_MS = 16;
  const TICK_RESET_SPAN = 10000;
  const REPORT_THROTTLE_MS = 5000;
  const REPORT_MAX_CHARS = 8000;
  const DASH = '\u2014';
  const FIELD_PAGES = ['overlay-standings.html', 'overlay-relative.html', 'overlay-traffic.html',
    'overlay-trackmap.html'];
  const NOTICE_ID = 'gameConnectionNotice';

  const path = String(window.location && window.location.pathname || '');
  const fieldWidget = FIELD_PAGES.some(function (page) { return path.endsWith(page); });

  const state = {
    latestFull: null,
    latestFullKey: null,
    latestFullAt: 0,
    latestFast: null,
    latestFastAt: 0,
    lastFastEventAt: 0,
    latest: null,
    fieldSnapshot: null,
    fullRevision: 0,
    fullListenReady: false,
    fastListenReady: false,
    fullFallbackInFlight: false,
    fastFallbackInFlight: false,
    fallbacksRunning: false,
    started: false,
  };
  const subscribers = new Set();
  const reportSentAt = new Map();
  let noticeInstalled = false;
  let fastTimer = 0;

  // ---- value helpers ----

  // The one numeric reading of packet values, kept by the units script that every page loads first.
  const readNumber = window.VelorinUnits.readNumber;
  const finite = window.VelorinUnits.finite;

  function isRecord(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function startsWithAny(text, prefixes) {
    if (typeof text !== 'string') return false;
    for (let i = 0; i < prefixes.length; i += 1) {
      if (text.startsWith(prefixes[i])) return true;
    }
    return false;
  }

  const EXTERNAL_PREFIXES = ['f1-', 'assetto-corsa', 'overlay-game'];
  const IGNORED_FAST_PREFIXES = ['f1-', 'assetto-corsa', 'overlay-game', 'external-'];

  function isExternalSource(source) {
    return startsWithAny(source, EXTERNAL_PREFIXES);
  }

  function errorText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string' && error.message) return error.message;
    return String(error);
  }

  function isMainWindowPage() {
    return typeof document !== 'undefined' && document.getElementById('view-overlays') !== null;
  }

  function widgetShown() {
    return window.__velorinWidgetVisible === true;
  }

  // ---- bridge ----

  function invoke(name, args) {
    const bridge = window.VelorinDesktop;
    const core = bridge && bridge.core;
    if (!core || typeof core.invoke !== 'function') return undefined;
    try {
      return core.invoke(name, args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function report(level, message) {
    let text = message === undefined || message === null ? '' : String(message);
    if (text.length > REPORT_MAX_CHARS) text = text.slice(0, REPORT_MAX_CHARS);
    const key = level + ':' + text;
    const now = Date.now();
    const sentAt = reportSentAt.get(key);
    if (sentAt !== undefined && now - sentAt < REPORT_THROTTLE_MS) return;
    if (reportSentAt.size > 500) {
      // Forget texts whose throttle window has passed, so varied messages cannot grow the table for ever.
      reportSentAt.forEach(function (at, oldKey) {
        if (now - at >= REPORT_THROTTLE_MS) reportSentAt.delete(oldKey);
      });
    }
    reportSentAt.set(key, now);
    try {
      const pending = invoke('write_client_log', { level: level, message: text });
      if (pending && typeof pending.catch === 'function') pending.catch(function () {});
    } catch (error) {
      // Logging must never break the page.
    }
  }

  // ---- packets ----

  function sessionKey(packet) {
    const driver = isRecord(packet.driver) ? packet.driver : {};
    const telemetry = isRecord(packet.telemetry) ? packet.telemetry : {};
    let sessionNum = packet.session_num;
    if (sessionNum === null || sessionNum === undefined) sessionNum = telemetry.session_num;
    return JSON.stringify([
      packet.source, packet.session_id, packet.subsession_id, sessionNum, packet.track_id,
      driver.car_idx, driver.user_id,
    ].map(function (member) { return member === undefined ? null : member; }));
  }

  function withoutNulls(record) {
    const copy = {};
    for (const key in record) {
      if (Object.prototype.hasOwnProperty.call(record, key) && record[key] !== null) copy[key] = record[key];
    }
    return copy;
  }

  function forgetFastAndField() {
    state.latestFast = null;
    state.latestFastAt = 0;
    state.fieldSnapshot = null;
  }

  function installNotice() {
    if (noticeInstalled || !document.body) return;
    noticeInstalled = true;
    const style = document.createElement('style');
    style.textContent =
      'body[data-game-offline="true"] > :not(script):not(style):not(#' + NOTICE_ID + ') { visibility: hidden; }\n' +
      '#' + NOTICE_ID + ' { display: none; }\n' +
      'body[data-game-offline="true"] > #' + NOTICE_ID + ' { display: grid; place-items: center; position: fixed;' +
      ' top: 0; right: 0; bottom: 0; left: 0; box-sizing: border-box; margin: 0; padding: 10px;' +
      ' background: #13171d; color: #b6c4d4; font: 12px "Segoe UI", sans-serif; text-align: center;' +
      ' visibility: visible; z-index: 2147483647; }\n';
    document.head ? document.head.appendChild(style) : document.body.appendChild(style);
    const notice = document.createElement('div');
    notice.id = NOTICE_ID;
    document.body.appendChild(notice);
  }

  function updateOfflineNotice(packet, external) {
    if (!document.body || isMainWindowPage()) return;
    const offline = external && packet.connected !== true ? 'true' : 'false';
    if (document.body.getAttribute('data-game-offline') !== offline) {
      document.body.setAttribute('data-game-offline', offline);
    }
    if (external) installNotice();
    const notice = document.getElementById(NOTICE_ID);
    if (!notice) return;
    const message = packet.message;
    const text = message === undefined || message === null || message === '' ? 'Waiting for telemetry' : String(message);
    if (notice.textContent !== text) notice.textContent = text;
  }

  function dispatchFull(payload) {
    if (!isRecord(payload)) return;
    let packet = payload;
    state.fullRevision += 1;
    const key = sessionKey(packet);
    const connected = packet.connected === true;
    const now = Date.now();
    if (!connected || (state.latestFull !== null && state.latestFullKey !== key)) forgetFastAndField();

    if (connected && isRecord(packet.telemetry)) {
      const telemetry = packet.telemetry;
      if (telemetry.field_data_included === false) {
        const held = state.fieldSnapshot;
        const fresh = held !== null && held.key === key && now - held.at < FIELD_HOLD_MS;
        packet = { ...packet, telemetry: { ...telemetry, cars: fresh ? held.cars : [], relative: fresh ? held.relative : [] } };
      } else if (Array.isArray(telemetry.cars) || Array.isArray(telemetry.relative)) {
        state.fieldSnapshot = {
          key: key,
          at: now,
          cars: Array.isArray(telemetry.cars) ? telemetry.cars : [],
          relative: Array.isArray(telemetry.relative) ? telemetry.relative : [],
        };
      }
    }

    const external = isExternalSource(packet.source);
    if (external) {
      // Other games send null for what they do not measure; the pages see those keys as absent.
      packet = { ...packet };
      packet.driver = isRecord(packet.driver) ? withoutNulls(packet.driver) : {};
      if (isRecord(packet.telemetry)) {
        const telemetry = withoutNulls(packet.telemetry);
        if (Array.isArray(telemetry.cars)) {
          telemetry.cars = telemetry.cars.map(function (car) { return isRecord(car) ? withoutNulls(car) : car; });
        }
        packet.telemetry = telemetry;
      }
    }

    updateOfflineNotice(packet, external);

    state.latestFull = packet;
    state.latestFullKey = key;
    state.latestFullAt = now;
    if (packet.connected === false) {
      state.latestFast = null;
      state.latestFastAt = 0;
      state.lastFastEventAt = 0;
    }
    deliver(mergeLatest(false), false);
  }

  function tickOf(packet) {
    return packet && isRecord(packet.telemetry) ? readNumber(packet.telemetry.tick_count) : NaN;
  }

  function dispatchFast(payload, fromEvent) {
    if (!isRecord(payload)) return;
    if (startsWithAny(payload.source, IGNORED_FAST_PREFIXES)) return;
    if (state.latestFull !== null && isExternalSource(state.latestFull.source)) return;
    const now = Date.now();
    if (fromEvent) state.lastFastEventAt = now;
    // The fast snapshot command answers an empty, not connected packet while it holds no recent frame, and
    // the direct reader does so for a moment around a reconnect. Merged over a connected full packet its
    // nulls would blank every value of a live session; the full stream alone ends a connection.
    if (payload.connected === false && state.latestFull !== null && state.latestFull.connected === true) return;
    const tick = tickOf(payload);
    const heldTick = tickOf(state.latestFast);
    // A late packet never rewinds the widgets; a large backwards jump is a reconnect or counter reset.
    if (Number.isFinite(tick) && Number.isFinite(heldTick) && tick <= heldTick && heldTick - tick < TICK_RESET_SPAN) {
      return;
    }
    state.latestFast = payload;
    state.latestFastAt = now;
    deliver(mergeLatest(true), true);
  }

  function mergeLatest(fast) {
    const full = state.latestFull || {};
    // A not-connected fast packet taken before the connection began (an empty snapshot answer) would blank
    // the first connected full packets with its nulls.
    const held = state.latestFast;
    const stale = held === null || Date.now() - state.latestFastAt >= FAST_FRESH_MS ||
      (held.connected === false && full.connected === true);
    const fastPart = stale ? {} : held;
    // Spread copies are markedly cheaper than Object.assign for records of a hundred keys.
    const merged = { ...full };
    merged.telemetry = { ...(isRecord(full.telemetry) ? full.telemetry : null),
      ...(isRecord(fastPart.telemetry) ? fastPart.telemetry : null) };
    if (fast) {
      merged.connected = typeof fastPart.connected === 'boolean' ? fastPart.connected : full.connected === true;
      merged.source = fastPart.source || full.source;
    } else {
      // A stale fast packet must never make a delivery connected after a full packet ended the connection.
      merged.connected = full.connected === true;
      merged.source = full.source || fastPart.source;
    }
    merged.__velorinFast = fast;
    return merged;
  }

  // ---- subscribers ----

  // A change of connection passes at once either way: a first connected packet held back behind the
  // disconnected one before it would leave the handler on a disconnected state it remembered.
  function throttled(subscription, packet) {
    return packet.connected !== false && subscription.lastConnected && subscription.minInterval > 0 &&
      subscription.lastRun !== 0 && performance.now() - subscription.lastRun < subscription.minInterval;
  }

  function callHandler(subscription, packet) {
    subscription.lastRun = performance.now();
    subscription.lastConnected = packet.connected === true;
    try {
      subscription.handler(packet);
    } catch (error) {
      report('error', 'Telemetry handler failed: ' + (error && error.stack ? error.stack : String(error)));
    }
  }

  function runFrame(subscription) {
    subscription.raf = 0;
    const packet = subscription.pending;
    subscription.pending = null;
    if (packet === null || subscription.removed || throttled(subscription, packet)) return;
    callHandler(subscription, packet);
  }

  function deliver(packet, fast) {
    if (!isRecord(packet)) return;
    state.latest = packet;
    if (subscribers.size === 0) return;
    const shown = widgetShown();
    const external = isExternalSource(packet.source);
    const list = Array.from(subscribers);
    for (let i = 0; i < list.length; i += 1) {
      const subscription = list[i];
      if (subscription.removed) continue;
      if (fast && !subscription.fast) continue;
      if (subscription.activeOnly && !shown) continue;
      if (subscription.frameSync || (subscription.externalFrameSync && external)) {
        subscription.pending = packet;
        if (!subscription.raf) {
          subscription.raf = requestAnimationFrame(function () { runFrame(subscription); });
        }
        continue;
      }
      if (subscription.raf) {
        cancelAnimationFrame(subscription.raf);
        subscription.raf = 0;
      }
      subscription.pending = null;
      if (throttled(subscription, packet)) continue;
      callHandler(subscription, packet);
    }
  }

  function readMinInterval(value) {
    const n = readNumber(value);
    if (Number.isNaN(n)) return 0;
    return n < 0 ? 0 : n;
  }

  function onTelemetry(handler, options) {
    if (typeof handler !== 'function') throw new TypeError('onTelemetry needs a handler function');
    const opts = isRecord(options) ? options : {};
    const subscription = {
      handler: handler,
      minInterval: readMinInterval(opts.minInterval),
      activeOnly: opts.activeOnly !== false,
      fast: opts.fast === true,
      frameSync: opts.frameSync === true,
      externalFrameSync: opts.externalFrameSync === true,
      lastRun: 0,
      lastConnected: false,
      pending: null,
      raf: 0,
      removed: false,
    };
    subscribers.add(subscription);
    start();
    if (subscription.fast) scheduleFastFallback(0);
    if (state.latest !== null) {
      try {
        handler(state.latest);
      } catch (error) {
        // The first draw is best effort; the next delivery reports a persisting fault.
      }
    }
    return function unsubscribe() {
      subscription.removed = true;
      subscribers.delete(subscription);
      if (subscription.raf) cancelAnimationFrame(subscription.raf);
      subscription.raf = 0;
      subscription.pending = null;
    };
  }

  // ---- fallbacks ----

  function fallbackNeeded() {
    if (widgetShown()) return true;
    for (const subscription of subscribers) {
      if (!subscription.activeOnly) return true;
    }
    return false;
  }

  function activeFastSubscriber() {
    const shown = widgetShown();
    for (const subscription of subscribers) {
      if (subscription.fast && (!subscription.activeOnly || shown)) return true;
    }
    return false;
  }

  function fallbackRead() {
    if (!fallbackNeeded() || state.fullFallbackInFlight) return;
    const reference = fieldWidget ? (state.fieldSnapshot ? state.fieldSnapshot.at : 0) : state.latestFullAt;
    if (Date.now() - reference < FULL_FALLBACK_AFTER_MS) return;
    const revision = state.fullRevision;
    const pending = invoke('get_local_iracing_session_relative', {});
    if (!pending || typeof pending.then !== 'function') return;
    state.fullFallbackInFlight = true;
    pending.then(function (answer) {
      state.fullFallbackInFlight = false;
      // An event packet taken in meanwhile is newer than this answer.
      if (state.fullRevision === revision) dispatchFull(answer);
    }, function (error) {
      state.fullFallbackInFlight = false;
      report('warn', 'Telemetry fallback read failed: ' + errorText(error));
    });
  }

  function fastFallbackRead() {
    if (state.latestFull !== null && isExternalSource(state.latestFull.source)) return;
    if (!activeFastSubscriber() || state.fastFallbackInFlight) return;
    if (state.fastListenReady && Date.now() - state.lastFastEventAt < FAST_EVENT_GRACE_MS) return;
    const pending = invoke('get_fast_telemetry_snapshot', {});
    if (!pending || typeof pending.then !== 'function') return;
    state.fastFallbackInFlight = true;
    pending.then(function (answer) {
      state.fastFallbackInFlight = false;
      dispatchFast(answer, false);
    }, function (error) {
      state.fastFallbackInFlight = false;
      report('warn', 'Fast telemetry snapshot fallback failed: ' + errorText(error));
    });
  }

  // The fast fallback's timer wakes the page only when the poll could be due: every 16 ms while it polls,
  // else when the 120 ms since the last fast event run out, or every 120 ms while nothing could poll (an
  // external game, no shown fast subscriber). A page without a fast subscription keeps no timer: each
  // wake-up of a page costs its process a thread switch and a task, which sixty times a second in every
  // window came to a large part of the program's CPU use.
  function nextFastCheck() {
    if (state.latestFull !== null && isExternalSource(state.latestFull.source)) return FAST_EVENT_GRACE_MS;
    if (!activeFastSubscriber()) return FAST_EVENT_GRACE_MS;
    const healthyFor = state.fastListenReady ? state.lastFastEventAt + FAST_EVENT_GRACE_MS - Date.now() : 0;
    return healthyFor > 0 ? healthyFor : FAST_POLL_MS;
  }

  function scheduleFastFallback(delay) {
    if (!state.fallbacksRunning) return;
    clearTimeout(fastTimer);
    fastTimer = 0;
    let fastSubscription = false;
    for (const subscription of subscribers) fastSubscription = fastSubscription || subscription.fast;
    if (!fastSubscription) return;
    fastTimer = setTimeout(function () {
      fastTimer = 0;
      fastFallbackRead();
      scheduleFastFallback(nextFastCheck());
    }, delay);
  }

  async function listenTo(name, handler) {
    const bridge = window.VelorinDesktop;
    const events = bridge && bridge.event;
    if (!events || typeof events.listen !== 'function') return false;
    await events.listen(name, handler);
    return true;
  }

  async function startListening() {
    try {
      if (await listenTo(FULL_EVENT, function (event) { dispatchFull(event && event.payload); })) {
        state.fullListenReady = true;
        report('info', 'Full telemetry event listener active for this widget window.');
      }
    } catch (error) {
      report('warn', 'Full telemetry event listener unavailable; using snapshot fallback: ' + errorText(error));
    }
    try {
      if (await listenTo(FAST_EVENT, function (event) { dispatchFast(event && event.payload, true); })) {
        state.fastListenReady = true;
        report('info', 'FAST telemetry event listener active for this widget window.');
      }
    } catch (error) {
      report('warn', 'FAST telemetry event listener unavailable; using 16ms newest-snapshot fallback: ' +
        errorText(error));
    }
    setInterval(fallbackRead, 1000);
    state.fallbacksRunning = true;
    fallbackRead();
    fastFallbackRead();
    scheduleFastFallback(nextFastCheck());
  }

  function start() {
    if (state.started) return;
    state.started = true;
    startListening();
  }

  window.addEventListener('velorin:units-changed', function () {
    if (state.latest !== null && !isMainWindowPage()) deliver(state.latest, false);
  });

  function eventStatus() {
    return {
      fullListenReady: state.fullListenReady,
      fastListenReady: state.fastListenReady,
      lastFastEventAt: state.lastFastEventAt,
      latestFullAt: state.latestFullAt,
    };
  }

  // ---- widget page frame ----

  const PREFS_PREFIX = 'velorin.widgetPrefs.';

  function storageGet(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (error) {
      return null;
    }
  }

  function storedPrefs(widget) {
    const raw = storageGet(PREFS_PREFIX + widget);
    if (raw === null) return {};
    try {
      const parsed = JSON.parse(raw);
      return isRecord(parsed) ? parsed : {};
    } catch (error) {
      return {};
    }
  }

  function pickNumber(stored, fallback, last) {
    if (stored !== null && stored !== undefined && finite(stored)) return readNumber(stored);
    if (fallback !== null && fallback !== undefined && finite(fallback)) return readNumber(fallback);
    return last;
  }

  function readPrefs(widget, defaults) {
    const given = isRecord(defaults) ? defaults : {};
    const stored = storedPrefs(widget);
    const corner = storageGet('velorin.overlayCornerStyle');
    return {
      opacity: pickNumber(stored.opacity, given.opacity, 0.94),
      scale: pickNumber(stored.scale, given.scale, 1),
      corner: corner !== null ? corner : (typeof given.corner === 'string' ? given.corner : 'sharp'),
      removeBranding: storageGet('velorin.removeBranding') === '1',
    };
  }

  function setRootProperty(name, value) {
    const style = document.documentElement.style;
    if (style.getPropertyValue(name) !== value) style.setProperty(name, value);
  }

  function applyPrefs(widget, options) {
    const opts = isRecord(options) ? options : {};
    const prefs = readPrefs(widget, opts);
    setRootProperty('--op', String(prefs.opacity));
    setRootProperty('--scale', '1');
    setRootProperty('--radius', prefs.corner === 'round' ? '12px' : '5px');
    const mark = document.getElementById(opts.watermarkId || 'wm');
    if (mark) {
      const display = prefs.removeBranding ? 'none' : '';
      if (mark.style.display !== display) mark.style.display = display;
    }
    return prefs;
  }

  function prefsKeyMatters(key) {
    return key === null || key === '' || key.startsWith(PREFS_PREFIX) || key.startsWith('velorin.overlay') ||
      key.startsWith('velorin.removeBranding');
  }

  function watchPrefs(widget, options) {
    const apply = function () { applyPrefs(widget, options); };
    const onStorage = function (event) {
      if (prefsKeyMatters(event.key)) apply();
    };
    apply();
    window.addEventListener('storage', onStorage);
    // Writes made by the main window do not always arrive here as storage events.
    const timer = setInterval(apply, 1200);
    return function stopWatching() {
      window.removeEventListener('storage', onStorage);
      clearInterval(timer);
    };
  }

  let dragInstalled = false;

  function enableDrag(widget) {
    if (dragInstalled) return;
    dragInstalled = true;
    document.addEventListener('mousedown', function (event) {
      if (event.button !== 0) return;
      if (storageGet('velorin.overlayClickThrough') !== '0') return;
      const pending = invoke('start_widget_drag', { widget: widget });
      if (pending && typeof pending.catch === 'function') pending.catch(function () {});
    }, true);
  }

  function pad2(n) {
    return n < 10 ? '0' + n : String(n);
  }

  function fmtLap(seconds) {
    const n = readNumber(seconds);
    if (!Number.isFinite(n) || n <= 0) return DASH;
    // Round to the millisecond first, so 59.9996 s reads 1:00.000 rather than 0:60.000.
    const millis = Math.round(n * 1000);
    const minutes = Math.floor(millis / 60000);
    const rest = millis - minutes * 60000;
    let secondsText = (rest / 1000).toFixed(3);
    while (secondsText.length < 6) secondsText = '0' + secondsText;
    return minutes + ':' + secondsText;
  }

  function fmtTime(seconds) {
    const n = readNumber(seconds);
    if (!Number.isFinite(n) || n < 0) return DASH;
    const whole = Math.floor(n);
    const secs = whole % 60;
    if (whole >= 3600) {
      return Math.floor(whole / 3600) + ':' + pad2(Math.floor((whole % 3600) / 60)) + ':' + pad2(secs);
    }
    return Math.floor(whole / 60) + ':' + pad2(secs);
  }

  window.VelorinRuntime = {
    start: start,
    onTelemetry: onTelemetry,
    latest: function () { return state.latest; },
    invoke: invoke,
    report: report,
    eventStatus: eventStatus,
    readPrefs: readPrefs,
    applyPrefs: applyPrefs,
    watchPrefs: watchPrefs,
    enableDrag: enableDrag,
    fmtLap: fmtLap,
    fmtTime: fmtTime,
    readNumber: readNumber,
    finite: finite,
  };
})();
