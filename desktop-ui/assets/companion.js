// Companion layer of the main window: the view switch, the one session recorder fed from the telemetry
// stream, the archive write chain, the list of recorded sessions, and the views that look at driving data
// (Overview, Live Companion, Live Telemetry, Sessions, Lap Comparison, Track History, the race list).
//
// window.Companion (exactly these members)
//   go(view)                 switches views (locks the widgets when leaving Overlays), refreshes the target,
//                            dispatches "velorin:view" {view}; also the page global go
//   setup()                  start-up wiring, once, on page load after the main page's start-up
//   reset()                  clears every live value (also the page global resetLiveData)
//   renderHistory(), renderBookmarks(), renderRaces(list)
//   learnFuel(telemetry)     the per-lap fuel learner (also the page global learnFuel)
//   recorder                 the window's VelorinRecorder.Recorder
//   flush()                  saves the active recording, then waits for every queued archive write; never rejects
// Page globals it replaces or defines: go, resetLiveData, renderHistory, renderBookmarks, renderRaces, learnFuel,
// updateSessionLog, finalizeLog, renderLastSession.
// Uses: the main page script's globals ($, norm, fmtTime, fmtLap, parseLap, currentSession, activeLog,
// fuelSamples, loadedCombo, WIDGETS, widgetEnabled, showView, syncOverlayPage, drawNavigationIcons,
// pageLog, storedFlag and its live tools), VelorinRecorder, VelorinSessionStore, VelorinAnalysis, VelorinRuntime, VelorinUnits,
// VelorinTrackLayout, VelorinRaceList, VelorinGames (when loaded). Outside texts are inserted as text only.

(() => {
  'use strict';

  const DASH = '—';
  const OTHER_GAMES = ['f1-', 'assetto-corsa', 'overlay-game'];
  const RENDER_MS = 250;
  const RESIZE_MS = 120;
  const FLAT_SPAN = 0.004;
  const HALF_MS = 0.0005;
  const NO_TRACE = 'No trace was recorded for this lap.';
  const TRACK_NOTE_ARTWORK = 'Official configuration artwork; measured lap progress is shown below it. ' +
    'Position on the outline and official sector timing are not mapped.';
  const TRACK_NOTE_LMU_MAP = 'Game-provided track outline; measured lap progress is shown below it. ' +
    'Position on the outline and official sector timing are not mapped.';
  const TRACK_NOTE_NO_ARTWORK = 'Measured lap progress is shown below. Position on the track and official sector ' +
    'timing are not mapped.';
  const LMU_LIVE_NOTE = 'With Le Mans Ultimate this view shows the session, track position, session info and time ' +
    'remaining. The other tiles, the fuel calculator and the practice target serve iRacing only.';
  const TRACE_UNREADABLE = 'A recorded lap could not be read; it is kept as it was stored: ';
  const ARCHIVE_FAILED = 'Session archive could not be saved. Free disk space and restart Velorin. ' +
    'Existing recordings have not been cleared. ';

  // ---- State ----

  const state = {
    sessions: [],
    live: { connected: false },
    lastRender: 0,
    writeChain: Promise.resolve(),
    archiveReady: false,
    game: null,
    setupDone: false,
    resizeTimer: 0,
  };

  const recorder = new VelorinRecorder.Recorder(onRecorderSave);

  // Display channels over the columns of a recorded row; row 4 follows the display units at each use, row 3
  // follows the app game.
  const STEERING_ANGLE = { label: 'Steering', column: 5, unit: '°', factor: 180 / Math.PI, color: '#c29bf6' };
  const STEERING_INPUT = { label: 'Steering input', column: 19, unit: '%', factor: 100, color: '#c29bf6' };
  const SPEED = {
    label: 'Speed', column: 6, color: '#68b9fd',
    get unit() { return VelorinUnits.speedUnit(); },
    get factor() { return VelorinUnits.speedFactor(); },
  };
  const channelMeta = [
    { label: 'Throttle', column: 2, unit: '%', factor: 100, color: '#62dba2' },
    { label: 'Brake', column: 3, unit: '%', factor: 100, color: '#f67485' },
    { label: 'Clutch pedal', column: 4, unit: '%', factor: 100, color: '#91baff' },
    STEERING_ANGLE,
    SPEED,
    { label: 'Gear', column: 7, unit: '', factor: 1, color: '#f1c367' },
    { label: 'RPM', column: 8, unit: 'rpm', factor: 1, color: '#f1c367' },
    { label: 'Lap distance', column: 0, unit: '%', factor: 100, color: '#68b9fd' },
    { label: 'Lap time', column: 1, unit: 's', factor: 1, color: '#c29bf6' },
    { label: 'Delta to best', column: 9, unit: 's', factor: 1, color: '#62dba2' },
  ];

  // ---- Small helpers ----

  function appGame() {
    try {
      if (typeof VelorinGames !== 'undefined' && VelorinGames && typeof VelorinGames.current === 'function' &&
          VelorinGames.current() === 'lmu') return 'lmu';
    } catch (_) {
      // A selector that cannot answer counts as iRacing.
    }
    return 'iracing';
  }

  function overlayGameExternal() {
    try {
      return typeof VelorinGames !== 'undefined' && !!VelorinGames && typeof VelorinGames.external === 'function' &&
        VelorinGames.external() === true;
    } catch (_) {
      return false;
    }
  }

  function waitingText() {
    return appGame() === 'lmu' ? 'Waiting for LMU' : 'Waiting for iRacing';
  }

  // The name of an overlay game that feeds the widgets alone (F1, Assetto Corsa), else null: while it is
  // chosen no session reaches the companion's views.
  function widgetsOnlyGame() {
    try {
      if (typeof VelorinGames === 'undefined' || !VelorinGames || typeof VelorinGames.current !== 'function') return null;
      const game = VelorinGames.current();
      return game === 'f1' || game === 'ac' ? String(VelorinGames.label()) : null;
    } catch (_) {
      return null;
    }
  }

  function widgetsOnlyTitle(name) {
    return name + ' · widgets only';
  }

  function widgetsOnlyText(name) {
    return name + ' feeds the widgets only. Sessions, live values and recording follow iRacing and Le Mans Ultimate: ' +
      'choose one of them as the overlay game to use them.';
  }

  function hasBridge() {
    const bridge = window.VelorinDesktop;
    return !!(bridge && bridge.core && typeof bridge.core.invoke === 'function');
  }

  function isNumber(value) {
    return typeof value === 'number' && Number.isFinite(value);
  }

  function present(value) {
    return value !== undefined && value !== null && value !== '';
  }

  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  // A value that rounds to zero reads without a sign: "0.000 s", never "-0.000 s" or "+0.000 s".
  function finite(value, decimals, suffix = '') {
    return isNumber(value) ? VelorinUnits.format(value, decimals) + suffix : DASH;
  }

  function delta(seconds) {
    if (!isNumber(seconds)) return DASH;
    return VelorinUnits.signed(seconds, 3) + ' s';
  }

  // One formatter for every row: toLocaleString with options builds a new one at each call, which a list of
  // 100 sessions redrawn at every checkpoint turns into tens of ms.
  const ROW_TIME = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });

  function rowTime(session) {
    const start = Number(session && session.start);
    if (!Number.isFinite(start)) return DASH;
    return ROW_TIME.format(new Date(start));
  }

  function displayType(session) {
    return session && present(session.type) ? String(session.type) : 'Session';
  }

  function telemetryOf(payload) {
    return payload && payload.telemetry && typeof payload.telemetry === 'object' ? payload.telemetry : {};
  }

  function isReplay(payload) {
    return !!payload && payload.connected === true &&
      (payload.replay_detected === true || telemetryOf(payload).is_replay_playing === true);
  }

  function otherGameSource(payload) {
    const source = payload && typeof payload.source === 'string' ? payload.source : '';
    return OTHER_GAMES.some((prefix) => source.startsWith(prefix));
  }

  // Builds an element: attributes (class, dataset entries as data-*, properties otherwise) and children
  // (texts become text nodes, so outside names are never read as markup).
  function el(tag, attributes, ...children) {
    const element = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'class') element.className = value;
      else if (key.startsWith('data-') || key.startsWith('aria-') || key === 'role' || key === 'datetime') {
        element.setAttribute(key, value === true ? '' : String(value));
      } else element[key] = value;
    }
    for (const child of children.flat(Infinity)) {
      if (child === undefined || child === null || child === false) continue;
      element.appendChild(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return element;
  }

  function empty(message) {
    return el('div', { class: 'empty' }, message);
  }

  function defs(pairs) {
    return el('dl', { class: 'definitionList' }, pairs.map(([label, value]) =>
      [el('dt', null, label), el('dd', null, present(value) ? value : DASH)]));
  }

  // Writes only a changed text: a write replaces the node and makes the page lay out and paint again.
  function setText(id, value) {
    const element = $(id);
    const next = String(value);
    if (element && element.textContent !== next) element.textContent = next;
  }

  // Rebuilds a part only when what it shows (`key`) has changed since it was last built.
  const builtKeys = new WeakMap();
  function replaceWhenChanged(host, key, build) {
    if (builtKeys.get(host) === key) return;
    builtKeys.set(host, key);
    host.replaceChildren(...build());
  }

  function activeView() {
    const view = document.querySelector('.shell > .view.active');
    return view ? view.id.replace(/^view-/, '') : null;
  }

  function visibleSessions() {
    const game = appGame();
    return state.sessions.filter((session) => (session.simulator || 'iracing') === game);
  }

  function byNewest(a, b) {
    return (Number(b.start) || 0) - (Number(a.start) || 0);
  }

  function activeCopy(id) {
    const active = recorder.active;
    return active && active.id === id ? structuredClone(active) : null;
  }

  // ---- Archive: the write chain, its error reporter and the start-up load ----

  function errorText(error) {
    return error && typeof error.message === 'string' ? error.message : String(error);
  }

  function reportStorage(error) {
    const notice = $('storageNotice');
    if (notice) {
      notice.textContent = ARCHIVE_FAILED + errorText(error);
      notice.hidden = false;
    }
    pageLog('error', 'Session archive: ' + errorText(error));
  }

  // A lap whose stored trace could not be read: the archive keeps it as stored, and the notice names it.
  function reportUnreadableLap({ record, lap, message }) {
    const what = joined([record.car, record.track, rowTime(record)]) + ', lap ' + text(lap.number);
    const notice = $('storageNotice');
    if (notice) {
      notice.textContent = TRACE_UNREADABLE + what + '. ' + message;
      notice.hidden = false;
    }
    pageLog('error', 'Session archive: ' + what + ': ' + message);
  }

  // Every archive write runs on one chain, in call order; a failed step is reported and the chain goes on.
  function queueArchive(step) {
    state.writeChain = state.writeChain.then(step).catch(reportStorage);
    return state.writeChain;
  }

  // A copy of the live record that shares the sample rows of closed laps: the recorder never changes those
  // rows again (a retention cut replaces the list), so the copy stays what it was at this save.
  function snapshotRecord(record) {
    const laps = record.lapRecords || [];
    const copy = structuredClone(Object.assign({}, record, { lapRecords: [] }));
    copy.lapRecords = laps.map((lap) => {
      const lapCopy = structuredClone(Object.assign({}, lap, { samples: [] }));
      lapCopy.samples = lap.samples;
      return lapCopy;
    });
    return copy;
  }

  function onRecorderSave(record) {
    const copy = snapshotRecord(record);
    const summary = VelorinRecorder.summary(copy);
    state.sessions = [summary].concat(state.sessions.filter((entry) => entry.id !== copy.id)).sort(byNewest);
    renderHistory();
    renderRecent();
    queueArchive(() => VelorinSessionStore.save(copy, { owned: true }));
    if (copy.status !== 'recording') queueArchive(() => VelorinSessionStore.prune());
  }

  function flush() {
    try {
      recorder.save();
    } catch (error) {
      reportStorage(error);
    }
    return state.writeChain.then(() => undefined);
  }

  function initializeArchive() {
    VelorinSessionStore.onUnreadable(reportUnreadableLap);
    // On the chain, so no checkpoint of this run is written before stale checkpoints are marked.
    return queueArchive(async () => {
      const stored = await VelorinSessionStore.startUp(recorder.active ? recorder.active.id : null);
      const known = new Set(state.sessions.map((entry) => entry.id));
      const merged = state.sessions.concat((stored || []).filter((entry) => entry && !known.has(entry.id)));
      state.sessions = merged.sort(byNewest);
    }).then(() => {
      state.archiveReady = true;
      renderAll();
    });
  }

  // ---- Telemetry feed ----

  function onTelemetry(payload) {
    if (!payload || typeof payload !== 'object') return;
    if (otherGameSource(payload)) {
      if (state.live.connected === true) {
        recorder.ingest({ connected: false });
        reset();
      }
      return;
    }
    recorder.ingest(payload);
    state.live = payload.connected === true ? payload : { connected: false };
    if (state.live.connected !== true) {
      reset();
      return;
    }
    const now = Date.now();
    if (now - state.lastRender < RENDER_MS) return;
    state.lastRender = now;
    renderLive();
    const view = activeView();
    if (view === 'dashboard') renderDashboard();
    if (view === 'telemetry') renderTelemetry();
  }

  function tick() {
    if (state.live.connected !== true) recorder.ingest({ connected: false });
  }

  // ---- Global replacements for the main page script ----

  function updateSessionLog() {
    const active = recorder.active;
    activeLog = active ? { start: active.start, lastSeen: active.lastSeen } : null;
  }

  function finalizeLog() {
    const active = recorder.active;
    recorder.finish('ended', active && isNumber(active.lastSeen) ? active.lastSeen : Date.now());
    activeLog = null;
  }

  // ---- View switch ----

  function go(view) {
    showView(view);
    try {
      if (view === 'overlays') Promise.resolve().then(() => syncOverlayPage()).catch((error) => console.error(error));
      else if (view === 'history') renderHistory();
      else if (view === 'tracks') renderTracks();
      else if (view === 'comparison') renderComparison();
      else if (view === 'telemetry') renderTelemetry();
      else if (view === 'dashboard') renderDashboard();
    } catch (error) {
      pageLog('error', 'View ' + view + ': ' + String(error && error.stack || error));
    }
    window.scrollTo(0, 0);
    document.dispatchEvent(new CustomEvent('velorin:view', { detail: { view } }));
  }

  function renderAll() {
    renderHistory();
    renderRecent();
    renderTracks();
    renderComparison();
    renderDashboard();
  }

  // ---- Live Companion view ----

  const fuelState = { last: null, signature: null };

  function learnFuel(telemetry) {
    const t = telemetry || {};
    const active = recorder.active;
    const identity = active ? active.sig :
      JSON.stringify([currentSession && currentSession.track_name, currentSession && currentSession.driver &&
        currentSession.driver.car_path, currentSession && currentSession.session_type]);
    if (identity !== fuelState.signature) {
      fuelState.signature = identity;
      fuelState.last = null;
      fuelSamples = [];
    }
    const fuel = t.fuel_level;
    const completed = t.lap_completed;
    if (!isNumber(fuel) || !isNumber(completed)) return;
    const inPit = t.on_pit_road === true || t.is_in_garage === true;
    const last = fuelState.last;
    if (last) {
      if (fuel > last.previous + 0.15 || inPit) last.invalid = true;
      if (completed < last.lap) {
        fuelState.last = null;
        fuelSamples = [];
      } else if (completed > last.lap) {
        const used = last.start - fuel;
        if (completed === last.lap + 1 && !last.invalid && used > 0.05 && used < 50) {
          fuelSamples = fuelSamples.concat([used]).slice(-6);
        }
        fuelState.last = { lap: completed, start: fuel, previous: fuel, invalid: inPit };
      }
    }
    // Joined in progress: the first sample comes from the first whole lap.
    if (!fuelState.last) fuelState.last = { lap: completed, start: fuel, previous: fuel, invalid: true };
    fuelState.last.previous = fuel;
  }

  function bookmarkRow(bookmark) {
    return el('div', { class: 'bookmarkRow' },
      el('b', null, 'Lap ' + (isNumber(bookmark.lap) ? bookmark.lap : DASH)),
      el('span', { class: 'small' }, fmtTime(bookmark.sessionTime)),
      el('span', null, present(bookmark.label) ? bookmark.label : 'Moment'),
      el('span', { class: 'small' }, text(bookmark.note)));
  }

  function renderBookmarks() {
    const host = $('bookmarkList');
    if (!host) return;
    const marks = recorder.active && Array.isArray(recorder.active.bookmarks) ? recorder.active.bookmarks : [];
    replaceWhenChanged(host, JSON.stringify(marks.map((mark) => [mark.lap, mark.sessionTime, mark.label, mark.note])),
      () => (marks.length ? marks.map(bookmarkRow) :
        [empty('Mark a moment during a live session. Bookmarks are saved with that session.')]));
  }

  function markMoment() {
    const label = $('bookmarkLabel');
    const note = $('bookmarkNote');
    const done = recorder.mark(label ? label.value : '', note ? note.value : '', state.live);
    if (!done) return;
    if (label) label.value = '';
    if (note) note.value = '';
    renderBookmarks();
  }

  function carName(payload) {
    const driver = payload && payload.driver ? payload.driver : {};
    return present(driver.car_screen_name) ? String(driver.car_screen_name) :
      present(driver.car_path) ? String(driver.car_path) : '';
  }

  function trackName(payload) {
    return present(payload.track_display_name) ? String(payload.track_display_name) :
      present(payload.track_name) ? String(payload.track_name) : '';
  }

  function joined(parts) {
    return parts.filter(present).map(String).join(' · ');
  }

  function remainingText(t) {
    const laps = t.session_laps_remain;
    if (isNumber(laps) && laps >= 0 && laps <= 999) return laps + ' laps';
    if (isNumber(t.session_time_remain) && t.session_time_remain < 604800) return fmtTime(t.session_time_remain);
    return DASH;
  }

  function renderLive() {
    const live = state.live;
    const connected = live.connected === true;
    const replay = isReplay(live);
    const t = telemetryOf(live);
    const waiting = waitingText();
    const only = connected ? null : widgetsOnlyGame();
    setText('diagTelemetry', connected ? 'Connected · local SDK' : waiting);
    if (!overlayGameExternal()) {
      setText('workspaceStatus', connected ? (replay ? 'iRacing replay' : 'iRacing connected') : waiting);
    }
    setText('liveComboTitle', connected ? (carName(live) || 'Loading car…') : only ? widgetsOnlyTitle(only) : waiting);
    setText('liveComboMeta', connected ? joined([trackName(live), live.track_config_name, live.session_type]) :
      only ? widgetsOnlyText(only) : 'Live values reset when the simulator disconnects.');
    const chip = $('liveConnection');
    if (chip) {
      chip.textContent = replay ? 'REPLAY' : connected ? 'CONNECTED' : only ? 'WIDGETS ONLY' : 'OFFLINE';
      chip.classList.toggle('live', connected);
    }
    // Under Le Mans Ultimate the per-packet tools stay idle (they read iRacing's feed): the view says so.
    const note = $('liveGameNote');
    if (note) {
      const lmu = appGame() === 'lmu' && !only;
      if (note.hidden !== !lmu) note.hidden = !lmu;
      setText('liveGameNote', lmu ? LMU_LIVE_NOTE : '');
    }
    updateTrack(live, $('liveTrackPosition'));
    const info = $('liveSessionInfo');
    if (info) {
      const trackTemp = isNumber(t.track_temp) ? t.track_temp : t.track_temp_crew;
      const remain = isNumber(t.session_time_remain) && t.session_time_remain < 604800 ? fmtTime(t.session_time_remain) : DASH;
      const pairs = [
        ['Session', connected ? text(live.session_type) : null],
        ['Track length', connected ? VelorinUnits.sdkQuantity(live.track_length) : null],
        ['Track temperature', VelorinUnits.temperature(trackTemp)],
        ['Air temperature', VelorinUnits.temperature(t.air_temp)],
        ['Elapsed', fmtTime(t.session_time)],
        ['Time remaining', remain],
      ];
      replaceWhenChanged(info, JSON.stringify(pairs), () => defs(pairs).childNodes);
    }
    if (connected) setText('liveRemain', remainingText(t));
    const editable = connected && !replay;
    for (const id of ['comboNotes', 'targetLap']) if ($(id)) $(id).disabled = !editable;
    if ($('bookmarkBtn')) $('bookmarkBtn').disabled = !(editable && recorder.active);
    setText('recordingStatus', replay ? 'Replay · recording paused' :
      recorder.active ? 'Recording measured lap traces · up to 10 Hz' : 'Waiting for a live session');
    renderBookmarks();
  }

  function reset() {
    if (!overlayGameExternal()) {
      const pill = $('sdkPill');
      if (pill) {
        pill.textContent = 'Waiting for iRacing';
        pill.className = 'pill waiting';
      }
    }
    for (const id of ['livePos', 'liveLap', 'liveFuel', 'liveInc', 'liveLast', 'liveBest', 'liveRemain', 'liveSpeed',
      'fuelLaps', 'stintTime', 'fuelNeeded']) setText(id, DASH);
    setText('fuelPerLap', 'Waiting');
    const target = $('targetDelta');
    if (target) target.replaceChildren(DASH, el('small', null, ' to target'));
    setText('targetHint', 'Join a session to track your target.');
    if ($('targetProgress')) $('targetProgress').style.width = '0%';
    state.live = { connected: false };
    fuelState.last = null;
    fuelState.signature = null;
    fuelSamples = [];
    loadedCombo = null;
    for (const box of document.querySelectorAll('#checklist input[type=checkbox]')) box.checked = false;
    setText('notesCombo', 'No active car + track');
    for (const id of ['comboNotes', 'targetLap']) {
      const field = $(id);
      if (!field) continue;
      field.value = '';
      field.disabled = true;
    }
    if ($('bookmarkBtn')) $('bookmarkBtn').disabled = true;
    renderLive();
    renderDashboard();
    if (activeView() === 'telemetry') renderTelemetry();
  }

  // ---- Shared renderers: track position card, session table, chart ----

  function updateTrack(payload, host) {
    if (!host) return;
    const connected = payload && payload.connected === true;
    const key = connected ? JSON.stringify([payload.track_id, payload.track_name, payload.track_config_name]) :
      'offline ' + (widgetsOnlyGame() || waitingText());
    if (host.dataset.trackKey !== key) {
      host.dataset.trackKey = key;
      const layout = el('div', { class: 'trackLayoutHost' });
      host.replaceChildren(
        el('h4', null, connected ? (trackName(payload) || 'Track loading') :
          widgetsOnlyGame() ? widgetsOnlyTitle(widgetsOnlyGame()) : waitingText()),
        el('div', { class: 'small' }, connected ? text(payload.track_config_name) : ''),
        layout,
        el('div', { class: 'trackProgressValue' }, DASH),
        el('div', { class: 'progressTrack' }, el('span')),
        el('div', { class: 'row trackEnds small' }, el('span', null, 'START / FINISH'), el('span', null, 'ONE LAP')),
        el('p', { class: 'small trackNote' }, connected ? TRACK_NOTE_NO_ARTWORK :
          widgetsOnlyGame() ? 'Track layouts follow iRacing and Le Mans Ultimate sessions.' : 'Join a session to load its layout.'));
      // The note speaks of the artwork only once the artwork is there.
      layout.addEventListener('velorin:layout-shown', () => {
        const note = host.querySelector('.trackNote');
        if (note && layout.isConnected) note.textContent = payload.source === 'lmu' ? TRACK_NOTE_LMU_MAP : TRACK_NOTE_ARTWORK;
      });
      if (connected && typeof VelorinTrackLayout !== 'undefined') {
        const id = payload.source === 'lmu' ? payload.track_name : payload.track_id;
        try {
          VelorinTrackLayout.mount(layout, id);
        } catch (error) {
          pageLog('warn', 'Track artwork: ' + String(error));
        }
      }
    }
    const progress = connected ? telemetryOf(payload).lap_dist_pct : null;
    const known = isNumber(progress) && progress >= 0 && progress <= 1;
    const value = host.querySelector('.trackProgressValue');
    if (value) value.textContent = known ? (progress * 100).toFixed(1) + '%' : DASH;
    const bar = host.querySelector('.progressTrack > span');
    if (bar) bar.style.width = known ? progress * 100 + '%' : '0%';
  }

  function lapsOf(session) {
    if (isNumber(session.legacyLapCount)) return session.legacyLapCount;
    if (isNumber(session.lapCount)) return session.lapCount;
    return Array.isArray(session.lapRecords) ? session.lapRecords.length : 0;
  }

  function sessionTable(rows, compact) {
    const head = ['Car / Track', 'Session / Date', 'Laps', 'Best lap'].concat(compact ? [] : ['Incidents', 'Position']);
    const body = el('tbody');
    for (const session of rows) {
      const start = Number(session.start);
      const cells = [
        el('td', null, el('b', null, text(session.car)),
          el('div', { class: 'small' }, text(session.track) + (present(session.config) ? ' · ' + session.config : ''))),
        el('td', null, el('b', null, displayType(session)),
          el('div', { class: 'small' }, el('time', { datetime: Number.isFinite(start) ? new Date(start).toISOString() : null },
            rowTime(session)))),
        el('td', null, String(lapsOf(session))),
        el('td', null, fmtLap(session.bestLap)),
      ];
      if (!compact) {
        cells.push(el('td', null, isNumber(session.incidents) ? session.incidents + 'x' : DASH));
        cells.push(el('td', null, el('b', null, isNumber(session.position) && session.position > 0 ? 'P' + session.position : DASH),
          el('div', { class: 'small' }, 'Observed')));
      }
      body.appendChild(el('tr', {
        class: 'sessionRow', role: 'button', tabIndex: 0, 'data-session': session.id,
        'aria-label': 'Open ' + text(session.track) + ' session',
      }, cells));
    }
    return el('div', { class: 'tableScroll' }, el('table', { class: 'dataTable sessionTable' + (compact ? ' compact' : '') },
      el('thead', null, el('tr', null, head.map((label) => el('th', null, label)))), body));
  }

  const CHART_FONT = '12px "Velorin Sans", "Segoe UI", sans-serif';

  // Draws line series [{points: [[x, y]], colour}] on a canvas; options as the views pass them. Answers
  // whether it drew (a canvas that is not laid out, in a hidden view, is left as it was).
  function drawChart(canvas, series, options = {}) {
    if (!canvas) return false;
    const box = canvas.getBoundingClientRect();
    const width = Math.round(box.width || canvas.clientWidth || 0);
    if (!(width >= 1)) return false;
    const height = Math.round(box.height || canvas.clientHeight || 0) || 180;
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    const g = canvas.getContext('2d');
    if (!g) return false;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, width, height);
    const percent = options.xPercent !== false;
    const left = 76;
    const right = width - 22;
    const top = 30;
    const bottom = height - 54;
    const fixed = (value) => isNumber(value);
    const inX = (x) => (!fixed(options.xmin) || x >= options.xmin) && (!fixed(options.xmax) || x <= options.xmax);
    const all = [];
    for (const entry of series || []) {
      for (const point of entry.points || []) {
        if (point && isNumber(point[0]) && isNumber(point[1]) && inX(point[0])) all.push(point);
      }
    }
    // Without data there is nothing to scale: no axes, ticks or grid, only the empty text.
    if (!all.length) {
      g.font = CHART_FONT;
      g.fillStyle = '#8294a3';
      g.textAlign = 'center';
      g.textBaseline = 'middle';
      g.fillText('No measured samples available', width / 2, height / 2);
      canvas.onpointermove = null;
      canvas.dataset.points = '0';
      return true;
    }
    let xmin = fixed(options.xmin) ? options.xmin : Math.min(...all.map((p) => p[0]));
    let xmax = fixed(options.xmax) ? options.xmax : Math.max(...all.map((p) => p[0]));
    let ymin = fixed(options.ymin) ? options.ymin : Math.min(...all.map((p) => p[1]));
    let ymax = fixed(options.ymax) ? options.ymax : Math.max(...all.map((p) => p[1]));
    if (!(xmax > xmin)) xmax = xmin + 1;
    // A range narrower than the labels can tell apart (identical laps, rounding noise) is drawn as flat.
    if (!(ymax - ymin >= FLAT_SPAN)) {
      const middle = (ymin + ymax) / 2;
      ymin = middle - 0.5;
      ymax = middle + 0.5;
    }
    const span = ymax - ymin;
    if (!fixed(options.ymin)) ymin -= span * 0.1;
    if (!fixed(options.ymax)) ymax += span * 0.1;
    const sx = (x) => left + ((x - xmin) / (xmax - xmin)) * (right - left);
    const sy = (y) => bottom - ((y - ymin) / (ymax - ymin)) * (bottom - top);
    g.font = CHART_FONT;
    g.lineWidth = 1;
    g.textAlign = 'right';
    g.textBaseline = 'middle';
    const ySpan = ymax - ymin;
    // Tick labels take as many decimals as their spacing needs, so no two read the same.
    const yDecimals = VelorinUnits.stepDecimals(ySpan / 4, ySpan < 10 ? 2 : 0);
    for (let i = 0; i < 5; i += 1) {
      const value = ymin + (ySpan * i) / 4;
      const y = sy(value);
      g.strokeStyle = '#24333f';
      g.beginPath();
      g.moveTo(left, y);
      g.lineTo(right, y);
      g.stroke();
      g.fillStyle = '#aeb8c5';
      const label = options.lapTimeAxis ? fmtLap(Math.max(0, value)) : VelorinUnits.format(value, yDecimals);
      g.fillText(label, left - 10, y);
    }
    const count = Math.max(2, Math.min(6, Math.floor((right - left) / 100)));
    const ticks = [];
    if (options.integerX) {
      const step = Math.max(1, Math.ceil((xmax - xmin) / (count - 1)));
      for (let x = Math.ceil(xmin); x <= xmax + 1e-9; x += step) ticks.push(x);
    } else {
      for (let i = 0; i < count; i += 1) ticks.push(xmin + ((xmax - xmin) * i) / (count - 1));
    }
    g.textAlign = 'center';
    g.textBaseline = 'alphabetic';
    g.fillStyle = '#aeb8c5';
    const xStep = ticks.length > 1 ? ticks[1] - ticks[0] : 1;
    const xDecimals = options.integerX ? 0 : percent ? VelorinUnits.stepDecimals(xStep * 100, 0)
      : VelorinUnits.stepDecimals(xStep, xmax > 30 ? 0 : 1);
    for (const x of ticks) {
      const label = percent ? VelorinUnits.format(x * 100, xDecimals) + '%' : VelorinUnits.format(x, xDecimals);
      g.fillText(label, sx(x), bottom + 22);
    }
    g.fillStyle = '#909eaf';
    g.textAlign = 'left';
    if (options.ylabel) g.fillText(String(options.ylabel), 8, 16);
    const xLabel = options.xLabel || (percent ? 'Lap distance' : '');
    g.textAlign = 'right';
    if (xLabel) g.fillText(xLabel, right, height - 8);
    g.save();
    g.beginPath();
    g.rect(left, top, right - left, bottom - top);
    g.clip();
    for (const entry of series || []) {
      const points = entry.points || [];
      const usable = points.filter((p) => p && isNumber(p[0]) && isNumber(p[1]) && inX(p[0]));
      g.strokeStyle = entry.colour || entry.color || '#5aa8ff';
      g.fillStyle = g.strokeStyle;
      g.lineWidth = 1.7;
      if (usable.length === 1) {
        g.beginPath();
        g.arc(sx(usable[0][0]), sy(usable[0][1]), 3, 0, Math.PI * 2);
        g.fill();
        continue;
      }
      g.beginPath();
      let previous = null;
      for (const point of points) {
        const good = point && isNumber(point[0]) && isNumber(point[1]) && inX(point[0]);
        if (!good) {
          previous = null;
          continue;
        }
        const lift = !previous || point[0] < previous[0] || (percent && point[0] - previous[0] > 0.03);
        if (lift) g.moveTo(sx(point[0]), sy(point[1]));
        else g.lineTo(sx(point[0]), sy(point[1]));
        previous = point;
      }
      g.stroke();
    }
    if (isNumber(options.cursor)) {
      g.strokeStyle = '#d5e4ee';
      g.lineWidth = 1;
      g.beginPath();
      g.moveTo(sx(options.cursor), top);
      g.lineTo(sx(options.cursor), bottom);
      g.stroke();
    }
    g.restore();
    canvas.onpointermove = typeof options.hover === 'function' ? (event) => {
      const rect = canvas.getBoundingClientRect();
      const fraction = (event.clientX - rect.left - left) / (right - left);
      options.hover(xmin + Math.max(0, Math.min(1, fraction)) * (xmax - xmin));
    } : null;
    canvas.dataset.points = String(all.length);
    return true;
  }

  // ---- Overview dashboard ----

  // `drawn`: what the lap-time trend shows, so the Overview's render ticks draw it again only when its laps
  // change or the window was resized (sizing the canvas makes the page lay out at once).
  const trend = { selected: null, loading: null, drawn: null };

  function lapTrendLaps(newest) {
    if (recorder.active) return recorder.active.lapRecords;
    if (newest && (!trend.selected || trend.selected.id !== newest.id) && trend.loading !== newest.id) {
      trend.loading = newest.id;
      VelorinSessionStore.get(newest.id).then((record) => {
        trend.loading = null;
        const latest = visibleSessions()[0];
        if (record && latest && latest.id === newest.id && !recorder.active) {
          trend.selected = record;
          renderDashboard();
        }
      }).catch((error) => {
        trend.loading = null;
        reportStorage(error);
      });
    }
    return trend.selected && newest && trend.selected.id === newest.id ? trend.selected.lapRecords || [] : [];
  }

  function ensureDashboardExtras(view) {
    const metrics = view.querySelector('.dashboardMetrics');
    if (metrics && !$('dashLaps')) {
      metrics.appendChild(el('div', { class: 'mini' }, el('span', null, 'RECORDED LAPS'), el('b', { id: 'dashLaps' }, DASH)));
      metrics.appendChild(el('div', { class: 'mini' }, el('span', null, 'DURATION'), el('b', { id: 'dashDuration' }, DASH)));
    }
    if (!$('dashWelcome')) {
      const welcome = el('section', { class: 'card dashboardWelcome', id: 'dashWelcome' },
        el('h2', null, 'Your sessions start here.'),
        el('p', { id: 'dashWelcomeText' }),
        el('div', { class: 'row' },
          el('button', { type: 'button', class: 'btn primary', id: 'dashFindRace', 'data-go': 'race' }, 'Find a race'),
          el('button', { type: 'button', class: 'btn', 'data-go': 'live' }, 'Open Live Companion')));
      const banner = view.querySelector('.dashboardBanner');
      if (banner) banner.after(welcome);
      else view.appendChild(welcome);
    }
  }

  function tile(id, shown, value) {
    const element = $(id);
    if (!element) return;
    setText(id, value);
    const holder = element.closest('.mini');
    if (holder && holder.hidden !== !shown) holder.hidden = !shown;
  }

  function enabledOverlays() {
    try {
      return WIDGETS.filter((widget) => widgetEnabled(widget)).length;
    } catch (_) {
      return 0;
    }
  }

  function renderDashboard() {
    const view = $('view-dashboard');
    if (!view) return;
    ensureDashboardExtras(view);
    const live = state.live;
    const current = live.connected === true;
    const replay = isReplay(live);
    const newest = visibleSessions()[0] || null;
    const s = recorder.active && (recorder.active.simulator || 'iracing') === appGame() ?
      VelorinRecorder.summary(recorder.active) : newest;
    const t = telemetryOf(live);
    view.dataset.sessionState = current ? 'live' : s ? 'recorded' : 'empty';
    const only = current || s ? null : widgetsOnlyGame();
    const chip = $('dashConnection');
    if (chip) {
      chip.textContent = current ? (replay ? 'REPLAY' : 'CONNECTED') : s ? 'SESSION ENDED' : only ? 'WIDGETS ONLY' : 'OFFLINE';
      chip.classList.toggle('live', current);
    }
    setText('dashSessionLabel', current ? (replay ? 'CURRENT REPLAY' : 'CURRENT SESSION') :
      s ? 'LAST RECORDED SESSION' : 'CURRENT SESSION');
    setText('dashCombo', current ? (joined([carName(live), trackName(live)]) || 'Session loading') :
      s ? joined([s.car, s.track]) : only ? widgetsOnlyTitle(only) : waitingText());
    setText('dashSessionMeta', current ? joined([live.session_type, live.track_config_name]) :
      s ? rowTime(s) + ' · ' + displayType(s) + ' · Historical summary' : only ? widgetsOnlyText(only) :
        'Join a session to begin recording.');
    const overlays = enabledOverlays();
    const laps = s ? (Array.isArray(s.lapRecords) ? s.lapRecords.length : isNumber(s.legacyLapCount) ? s.legacyLapCount :
      isNumber(s.lapCount) ? s.lapCount : 0) : null;
    const end = s ? (isNumber(s.end) ? s.end : s.lastSeen) : null;
    const duration = s && isNumber(end) && isNumber(s.start) ? fmtTime((end - s.start) / 1000) : DASH;
    tile('dashBest', true, fmtLap(current ? t.lap_best_time : s ? s.bestLap : null));
    tile('dashCurrent', current, fmtLap(t.lap_current_time));
    tile('dashDelta', current, t.delta_to_best_ok === true ? delta(t.delta_to_best) : DASH);
    tile('dashFuel', current, finite(t.fuel_level, 1, ' L'));
    const incidents = current ? t.incidents : s ? s.incidents : null;
    tile('dashInc', true, isNumber(incidents) ? String(incidents) : DASH);
    tile('dashOverlays', current, overlays + ' / ' + WIDGETS.length);
    tile('dashLaps', !current, laps === null ? DASH : String(laps));
    tile('dashDuration', !current, duration);
    const nothing = !current && !s;
    const lmu = appGame() === 'lmu';
    const welcome = $('dashWelcome');
    if (welcome) welcome.hidden = !nothing;
    setText('dashWelcomeText', lmu ? 'Start LMU and drive to record laps automatically. Sync content to load the matching map.' :
      'Find a race, or open iRacing to record your first session. Completed laps will appear here for review.');
    if ($('dashFindRace')) $('dashFindRace').hidden = lmu;
    for (const selector of ['.dashboardMetrics', '.dashboardGrid']) {
      const part = view.querySelector(selector);
      if (part) part.hidden = nothing;
    }
    const trackCard = $('dashTrackPosition') ? $('dashTrackPosition').closest('.card') : null;
    if (trackCard) trackCard.hidden = !current;
    if (current) updateTrack(live, $('dashTrackPosition'));
    const summary = $('dashSummary');
    if (summary) {
      const card = summary.closest('.card');
      const heading = card ? card.querySelector('.sectionTitle') : null;
      if (heading) heading.textContent = replay ? 'LAST RECORDED SESSION SUMMARY' : 'SESSION SUMMARY';
      const pairs = [
        ['Recorded laps', laps === null ? DASH : String(laps)],
        ['Best lap', fmtLap(s ? s.bestLap : null)],
        ['Last observed position', s && isNumber(s.position) && s.position > 0 ? 'P' + s.position : DASH],
        ['Session duration', duration],
        ['Recording', current ? (replay ? 'Replay · not recorded' : 'Live') : 'Saved locally'],
        ['Overlays', overlays + ' enabled' + (current ? '' : ' · waiting')],
      ];
      replaceWhenChanged(summary, JSON.stringify(pairs), () => [defs(pairs)]);
    }
    renderTrend(newest);
    renderRecent();
  }

  function renderTrend(newest) {
    const canvas = $('lapTrend');
    const laps = lapTrendLaps(newest).filter((lap) => isNumber(lap.time) && lap.time > 0);
    const points = laps.map((lap) => [lap.number, lap.time]);
    const options = { ylabel: 'Lap time', lapTimeAxis: true, xLabel: 'Lap', xPercent: false, integerX: true };
    if (points.length === 1) {
      options.xmin = points[0][0] - 0.5;
      options.xmax = points[0][0] + 0.5;
    }
    const key = JSON.stringify(points);
    // No timed lap: the note under the chart is the one empty state, and the chart is not shown.
    if (canvas && canvas.hidden !== !points.length) {
      canvas.hidden = !points.length;
      trend.drawn = null;
    }
    if (points.length && (trend.drawn !== key || !canvas || canvas.dataset.points === undefined)) {
      trend.drawn = drawChart(canvas, [{ points, colour: '#5aa8ff' }], options) ? key : null;
    }
    const note = $('trendEmpty');
    if (note) {
      if (note.hidden !== points.length >= 2) note.hidden = points.length >= 2;
      setText('trendEmpty', points.length === 1 ? 'One timed lap recorded. Complete another lap to see a trend.' :
        'No timed laps recorded yet.');
    }
  }

  function renderRecent() {
    const host = $('dashRecent');
    if (!host) return;
    const visible = visibleSessions();
    const historical = state.live.connected !== true && visible.length > 0;
    const rows = (historical ? visible.slice(1) : visible).slice(0, 4);
    const card = host.closest('.card');
    const heading = card ? card.querySelector('.sectionTitle') : null;
    const title = historical ? 'Previous sessions' : 'Recent sessions';
    if (heading && heading.textContent !== title) heading.textContent = title;
    const message = rows.length ? null : !state.archiveReady ? 'Loading session archive…' : historical ?
      'Your latest session is shown above. Earlier sessions will appear here.' : 'No sessions recorded yet.';
    // What the compact table shows of each row.
    const shown = rows.map((session) => [session.id, session.car, session.track, session.config, displayType(session),
      session.start, lapsOf(session), session.bestLap]);
    replaceWhenChanged(host, JSON.stringify([message, shown]), () =>
      [message === null ? sessionTable(rows, true) : empty(message)]);
  }

  // ---- Live Telemetry view ----

  const telemetryView = { built: false, tiles: [], state: null, chart: null };

  function buildTelemetry() {
    const host = $('telemetryContent');
    if (!host || telemetryView.built) return !!host;
    telemetryView.built = true;
    telemetryView.state = el('div', { class: 'small' });
    const banner = el('section', { class: 'card sessionBanner liveBanner telemetryBanner' },
      el('h2', null, 'Live telemetry'), telemetryView.state,
      el('button', { type: 'button', class: 'btn', 'data-go': 'comparison' }, 'Compare recorded laps'));
    const grid = el('div', { class: 'liveChannelGrid' });
    telemetryView.tiles = channelMeta.map(() => {
      const label = el('span');
      const value = el('b', null, DASH);
      grid.appendChild(el('div', { class: 'mini' }, label, value));
      return { label, value };
    });
    telemetryView.chart = el('canvas', { id: 'telemetryPedals' });
    const chart = el('section', { class: 'card chartPanel' },
      el('div', { class: 'chartHead' }, el('h4', { class: 'sectionTitle' }, 'Pedal traces'),
        el('div', { class: 'chartLegend' }, [0, 1, 2].map((row) =>
          el('span', null, el('i', { style: 'background:' + channelMeta[row].color }), channelMeta[row].label === 'Clutch pedal' ? 'Clutch' : channelMeta[row].label)))),
      el('p', { class: 'small' }, 'Most recent 20 seconds · measured samples'),
      telemetryView.chart);
    const note = el('p', { class: 'small overlayNotice' }, 'Analysis captures the detailed SDK stream at up to 10 Hz. ' +
      'Overlay rendering uses its existing separate fast stream. Missing measurements stay blank. ' +
      'Replay input is not saved into driving history.');
    host.replaceChildren(banner, grid, chart, note);
    return true;
  }

  function renderTelemetry() {
    if (!buildTelemetry()) return;
    const live = state.live;
    const connected = live.connected === true;
    const row = connected ? VelorinRecorder.sample(telemetryOf(live)) : [];
    channelMeta.forEach((meta, index) => {
      const tileParts = telemetryView.tiles[index];
      tileParts.label.textContent = meta.label;
      const raw = row[meta.column];
      tileParts.value.textContent = isNumber(raw) ?
        VelorinUnits.format(raw * meta.factor, meta.unit === 's' ? 3 : 0) + (meta.unit ? ' ' + meta.unit : '') : DASH;
    });
    telemetryView.state.textContent = connected ? (isReplay(live) ? 'Replay telemetry · recording paused' :
      live.source === 'lmu' ? 'Connected · Le Mans Ultimate' : 'Connected · local iRacing SDK') :
      widgetsOnlyGame() ? widgetsOnlyText(widgetsOnlyGame()) : waitingText();
    const recent = connected ? recorder.recent : [];
    const series = [0, 1, 2].map((index) => ({
      colour: channelMeta[index].color,
      points: recent.map((sampleRow, i) => [i / 10, isNumber(sampleRow[channelMeta[index].column]) ?
        sampleRow[channelMeta[index].column] * 100 : null]),
    }));
    drawChart(telemetryView.chart, series, { ymin: 0, ymax: 100, xPercent: false, xLabel: 'Seconds', ylabel: '%' });
  }

  // ---- Sessions and Track History ----

  const detail = { selected: null, token: 0 };

  function renderHistory() {
    const list = $('historyList');
    if (!list) return;
    const query = norm($('historySearch') ? $('historySearch').value : '');
    const rows = visibleSessions().filter((session) =>
      norm([session.car, session.track, session.type].map(text).join(' ')).includes(query));
    setText('historyCount', rows.length + (rows.length === 1 ? ' session' : ' sessions'));
    const visible = visibleSessions();
    if (rows.length) list.replaceChildren(sessionTable(rows, false));
    else if (!state.archiveReady) list.replaceChildren(empty('Loading session archive…'));
    else list.replaceChildren(empty(visible.length ? 'No matching recorded sessions.' : 'No sessions recorded yet.'));
    // Clear history keeps the active recording, so with nothing else stored it has nothing to clear.
    const clear = $('clearHistoryBtn');
    const active = recorder.active;
    if (clear) clear.disabled = !state.archiveReady || !visible.some((session) => !active || session.id !== active.id);
    renderRecent();
  }

  function improvementText(laps) {
    const value = VelorinRecorder.improvement(laps);
    if (!isNumber(value)) return DASH;
    // A gain reads as a negative time; an improvement that rounds to zero has no sign.
    return VelorinUnits.signed(-value, 3) + ' s';
  }

  function detailTile(label, value) {
    return el('div', { class: 'mini' }, el('span', null, label), el('b', null, value));
  }

  function lapTable(record) {
    const laps = Array.isArray(record.lapRecords) ? record.lapRecords : [];
    if (!laps.length) return empty('This session has no individual lap recordings. Older versions stored summaries only.');
    const body = el('tbody');
    laps.forEach((lap, index) => {
      const samples = Array.isArray(lap.samples) ? lap.samples.length : 0;
      const unreadable = typeof lap.unreadable === 'string' ? lap.unreadable : null;
      // A lap without a trace can be neither analysed nor replayed; its buttons say why.
      const why = unreadable || (samples === 0 ? NO_TRACE : undefined);
      body.appendChild(el('tr', null,
        el('td', null, String(lap.number)),
        el('td', null, fmtLap(lap.time)),
        el('td', null, isNumber(lap.incidents) ? lap.incidents + 'x' : DASH),
        el('td', unreadable ? { class: 'traceUnreadable' } : null,
          unreadable || text(lap.quality) + ' · ' + samples + (samples === 1 ? ' sample' : ' samples')),
        el('td', null,
          el('button', { type: 'button', class: 'btn', 'data-compare-lap': index, disabled: samples === 0, title: why },
            'Analyze lap'),
          el('button', { type: 'button', class: 'btn', 'data-replay-lap': index, 'data-replay-session': record.id,
            disabled: samples === 0, title: why }, '3D / Export'))));
    });
    return el('div', { class: 'tableScroll' }, el('table', { class: 'dataTable lapTable' },
      el('thead', null, el('tr', null, ['Lap', 'Time', 'Incidents', 'Trace', 'Review'].map((label) => el('th', null, label)))),
      body));
  }

  function closeDetail() {
    detail.selected = null;
    detail.token += 1;
    const panel = $('sessionDetail');
    if (panel) {
      panel.hidden = true;
      panel.replaceChildren();
    }
  }

  function renderDetail(panel, record) {
    const artwork = el('div', { class: 'sessionArtwork' });
    const marks = Array.isArray(record.bookmarks) ? record.bookmarks : [];
    const close = el('button', { type: 'button', class: 'btn' }, 'Close');
    close.addEventListener('click', closeDetail);
    const laps = Array.isArray(record.lapRecords) ? record.lapRecords : [];
    panel.replaceChildren(
      el('div', { class: 'head' },
        el('div', null,
          el('div', { class: 'eyebrow' }, 'SESSION DETAILS · ' + text(record.status)),
          el('h2', null, text(record.car) + ' · ' + text(record.track)),
          el('div', { class: 'small' }, joined([rowTime(record), record.config, displayType(record)]))),
        close),
      artwork,
      el('div', { class: 'sessionDetailMetrics' },
        detailTile('Best lap', fmtLap(record.bestLap)),
        detailTile('Improvement', improvementText(laps)),
        detailTile('Finish position (observed)', isNumber(record.finishPosition) ? 'P' + record.finishPosition : DASH),
        detailTile('Optimal lap', 'Unavailable')),
      el('p', { class: 'small' }, 'Improvement compares the first complete, incident-free, non-pit lap with the best later ' +
        'qualifying lap. Positions are locally observed, not official results. Optimal laps and official sectors are not ' +
        'recorded by this build.'),
      lapTable(record),
      el('h4', { class: 'sectionTitle' }, 'Replay bookmarks'),
      marks.length ? el('div', { class: 'bookmarkList' }, marks.map(bookmarkRow)) : empty('No bookmarks in this session.'));
    if (typeof VelorinTrackLayout !== 'undefined') {
      try {
        VelorinTrackLayout.mount(artwork, record.trackId);
      } catch (error) {
        pageLog('warn', 'Session artwork: ' + String(error));
      }
    }
  }

  async function openSession(id) {
    go('history');
    const token = ++detail.token;
    const panel = $('sessionDetail');
    if (!panel) return;
    panel.hidden = false;
    panel.replaceChildren(empty('Loading recorded laps…'));
    let record;
    try {
      record = activeCopy(id) || await VelorinSessionStore.get(id);
    } catch (error) {
      if (token !== detail.token) return;
      panel.replaceChildren(empty('Could not read this session.'));
      reportStorage(error);
      return;
    }
    if (token !== detail.token) return;
    if (!record) {
      detail.selected = null;
      panel.replaceChildren(empty('Session is no longer available.'));
      return;
    }
    detail.selected = record;
    renderDetail(panel, record);
    if (typeof panel.scrollIntoView === 'function') panel.scrollIntoView({ block: 'start' });
  }

  async function clearHistory() {
    if (!window.confirm('Delete saved history and lap traces for the selected simulator? Your active session will be kept.')) return;
    await state.writeChain;
    const keep = recorder.active ? recorder.active.id : null;
    const doomed = visibleSessions().map((session) => session.id).filter((id) => id !== keep);
    try {
      if (doomed.length) await VelorinSessionStore.remove(doomed);
    } catch (error) {
      reportStorage(error);
      return;
    }
    const gone = new Set(doomed);
    state.sessions = state.sessions.filter((session) => !gone.has(session.id));
    try {
      localStorage.removeItem('velorin.history');
    } catch (_) {
      // Storage refused: the older log was migrated already and is never read again.
    }
    trend.selected = null;
    closeDetail();
    renderHistory();
    renderDashboard();
    renderTracks();
    renderComparison();
  }

  function renderTracks() {
    const host = $('tracksContent');
    if (!host) return;
    const groups = new Map();
    for (const session of visibleSessions()) {
      const key = JSON.stringify([text(session.car), text(session.track), text(session.config)]);
      if (!groups.has(key)) groups.set(key, []);
      groups.get(key).push(session);
    }
    if (!groups.size) {
      host.replaceChildren(empty('Record sessions to track progress by car and track.'));
      return;
    }
    const body = el('tbody');
    for (const group of groups.values()) {
      const latest = group[0];
      const timed = group.filter((session) => isNumber(session.bestLap) && session.bestLap > 0);
      const best = timed.length ? Math.min(...timed.map((session) => session.bestLap)) : null;
      const oldest = timed.length ? timed[timed.length - 1].bestLap : null;
      const gain = group.length >= 2 && best !== null ? (oldest - best).toFixed(3) + ' s' : DASH;
      body.appendChild(el('tr', null,
        el('td', null, el('b', null, text(latest.track)), el('div', { class: 'small' }, text(latest.config))),
        el('td', null, text(latest.car)),
        el('td', null, String(group.length)),
        el('td', null, fmtLap(best)),
        el('td', null, gain),
        el('td', null, rowTime(latest)),
        el('td', null, el('button', { type: 'button', class: 'btn', 'data-session': latest.id }, 'Open latest'))));
    }
    host.replaceChildren(el('div', { class: 'tableScroll' }, el('table', { class: 'dataTable trackHistory' },
      el('thead', null, el('tr', null, ['Track / configuration', 'Car', 'Sessions', 'Best lap', 'Gain from first',
        'Last driven', ''].map((label) => el('th', null, label)))),
      body)));
  }

  // ---- Lap Comparison ----

  const LAP_A = '#59a9ff';
  const LAP_B = '#f1bc68';
  const PEDALS = new Set([2, 3, 4]);
  const comparison = { built: false, a: null, b: null, token: 0, range: [0, 1], cursor: null };

  function fillSelect(select, entries, chosen) {
    select.replaceChildren(...entries.map(([value, label]) => el('option', { value: String(value) }, label)));
    const values = entries.map(([value]) => String(value));
    select.value = chosen !== null && chosen !== undefined && values.includes(String(chosen)) ? String(chosen) :
      values.length ? values[0] : '';
  }

  function hasTraces(record) {
    return !!record && Array.isArray(record.lapRecords) &&
      record.lapRecords.some((lap) => Array.isArray(lap.samples) && lap.samples.length > 0);
  }

  function comparisonCandidates() {
    const active = recorder.active;
    const list = visibleSessions().filter((session) => session.traceLaps > 0 ||
      (active && session.id === active.id && hasTraces(active)));
    if (active && hasTraces(active) && (active.simulator || 'iracing') === appGame() &&
        !list.some((session) => session.id === active.id)) {
      list.unshift(VelorinRecorder.summary(active));
    }
    return list;
  }

  function setNotice(message) {
    setText('comparisonNotice', message);
  }

  function buildComparison() {
    if (comparison.built) return true;
    if (!$('compareSessionA')) return false;
    comparison.built = true;
    fillSelect($('compareChannel'), channelMeta.map((meta, index) => [index, meta.label]), 0);
    $('compareSessionA').addEventListener('change', () => loadComparisonSessions(true, null));
    $('compareSessionB').addEventListener('change', () => loadComparisonSessions(false, null));
    for (const id of ['compareLapA', 'compareLapB', 'compareChannel']) {
      $(id).addEventListener('change', () => {
        comparison.cursor = null;
        drawComparison();
      });
    }
    $('compareZoom').addEventListener('click', () => {
      const a = Number($('compareFrom').value) / 100;
      const b = Number($('compareTo').value) / 100;
      if (!(Number.isFinite(a) && Number.isFinite(b) && a >= 0 && b <= 1 && b - a >= 0.01 - 1e-9)) {
        setNotice('Choose a range from 0–100%, at least 1% wide.');
        return;
      }
      comparison.range = [a, b];
      comparison.cursor = null;
      drawComparison();
    });
    $('compareReset').addEventListener('click', () => {
      comparison.range = [0, 1];
      comparison.cursor = null;
      drawComparison();
    });
    $('comparisonSections').addEventListener('click', (event) => {
      const button = event.target instanceof Element ? event.target.closest('[data-range-start]') : null;
      if (!button) return;
      comparison.range = [Number(button.dataset.rangeStart), Number(button.dataset.rangeEnd)];
      comparison.cursor = null;
      drawComparison();
    });
    speedHeading();
    return true;
  }

  function speedHeading() {
    const heading = document.querySelector('[data-linked-channel="4"] .sectionTitle');
    if (heading) heading.textContent = 'Speed · ' + VelorinUnits.speedUnit();
  }

  function renderComparison(preselectId, lapIndex) {
    if (!buildComparison()) return;
    const select = $('compareSessionA');
    const previous = select.value;
    const offered = comparisonCandidates();
    fillSelect(select, offered.map((session) => [session.id,
      joined([session.car, session.track]) + ' · ' + rowTime(session)]),
    preselectId !== undefined && preselectId !== null ? preselectId : previous);
    loadComparisonSessions(true, isNumber(lapIndex) ? lapIndex : null);
  }

  async function readRecord(id) {
    const copy = activeCopy(id);
    if (copy) return copy;
    return (await VelorinSessionStore.get(id)) || null;
  }

  function lapEntries(record) {
    const entries = [['', 'Select a recorded lap']];
    (record && Array.isArray(record.lapRecords) ? record.lapRecords : []).forEach((lap, index) => {
      if (!Array.isArray(lap.samples) || !lap.samples.length) return;
      entries.push([index, 'Lap ' + lap.number + ' · ' + fmtLap(lap.time) + ' · ' + text(lap.quality) +
        (isNumber(lap.incidents) && lap.incidents > 0 ? ' · ' + lap.incidents + 'x' : '')]);
    });
    return entries;
  }

  function mountComparisonMap(record) {
    const host = $('comparisonMap');
    if (!host || typeof VelorinTrackLayout === 'undefined') return;
    let id = record && present(record.trackId) ? record.trackId : null;
    const live = state.live;
    if (id === null && record && live.connected === true && text(live.track_display_name) === text(record.track) &&
        text(live.track_config_name) === text(record.config)) {
      id = live.source === 'lmu' ? live.track_name : live.track_id;
    }
    try {
      VelorinTrackLayout.mount(host, id);
    } catch (error) {
      pageLog('warn', 'Comparison artwork: ' + String(error));
    }
  }

  async function loadComparisonSessions(resetB, lapIndex) {
    if (!buildComparison()) return;
    const token = ++comparison.token;
    const idA = $('compareSessionA').value;
    const listB = $('compareSessionB');
    if (!idA) {
      comparison.a = null;
      comparison.b = null;
      for (const select of [listB, $('compareLapA'), $('compareLapB')]) select.replaceChildren();
      mountComparisonMap(null);
      drawComparison();
      return;
    }
    try {
      const recordA = await readRecord(idA);
      if (token !== comparison.token) return;
      if (resetB) {
        const same = (session) => text(session.car) === text(recordA && recordA.car) &&
          text(session.track) === text(recordA && recordA.track) && text(session.config) === text(recordA && recordA.config);
        const offered = comparisonCandidates().filter((session) => session.id === idA || same(session));
        if (!offered.some((session) => session.id === idA) && recordA) offered.unshift(VelorinRecorder.summary(recordA));
        fillSelect(listB, offered.map((session) => [session.id, rowTime(session) + ' · ' + displayType(session)]), idA);
      }
      const idB = listB.value;
      const recordB = !idB ? null : idB === idA ? recordA : await readRecord(idB);
      if (token !== comparison.token) return;
      comparison.a = recordA;
      comparison.b = recordB;
      const lapsA = recordA ? recordA.lapRecords || [] : [];
      const lapsB = recordB ? recordB.lapRecords || [] : [];
      const pair = VelorinAnalysis.selectPair(lapsA, lapsB, lapIndex, idA === idB);
      fillSelect($('compareLapA'), lapEntries(recordA), pair.a === null ? '' : pair.a);
      fillSelect($('compareLapB'), lapEntries(recordB), pair.b === null ? '' : pair.b);
      comparison.range = [0, 1];
      comparison.cursor = null;
      mountComparisonMap(recordA);
      drawComparison();
    } catch (error) {
      if (token === comparison.token) reportStorage(error);
    }
  }

  function chosenLap(record, id) {
    const select = $(id);
    if (!record || !select || select.value === '') return null;
    const lap = (record.lapRecords || [])[Number(select.value)];
    return lap || null;
  }

  function qualityOf(lap) {
    return lap ? text(lap.quality) || (lap.complete ? 'Complete' : 'Partial trace') : '';
  }

  function pct(value, decimals) {
    return (value * 100).toFixed(decimals);
  }

  function rangeValue(value) {
    return String(Math.round(value * 1000) / 10);
  }

  function onsetText(value, unit) {
    if (!isNumber(value)) return DASH;
    const size = unit === 'm' ? VelorinUnits.distance(Math.abs(value), 1) : VelorinUnits.format(Math.abs(value), 1) + ' % lap';
    if (!/[1-9]/.test(size)) return size + ' · same sample position';
    return size + (value > 0 ? ' later in A' : ' earlier in A');
  }

  function drawComparison() {
    if (!buildComparison()) return;
    const a = chosenLap(comparison.a, 'compareLapA');
    const b = chosenLap(comparison.b, 'compareLapB');
    const channelIndex = Number($('compareChannel').value);
    const meta = channelMeta[Number.isInteger(channelIndex) && channelMeta[channelIndex] ? channelIndex : 0];
    const sameLap = a && b && comparison.a && comparison.b && comparison.a.id === comparison.b.id &&
      $('compareLapA').value === $('compareLapB').value;
    const comparable = VelorinAnalysis.valid(a) && VelorinAnalysis.valid(b) && !sameLap;
    // Without lap A there is nothing to chart: the notice is the view's one empty state.
    const view = $('view-comparison');
    if (view) view.dataset.comparisonState = a ? 'laps' : 'empty';
    setText('comparisonTitle', 'Additional channel · ' + meta.label + ' · ' + meta.unit);
    setNotice(!a ? 'Record at least two complete laps for a useful comparison. You can also select a partial lap to inspect its inputs.' :
      'A: ' + qualityOf(a) + '. B: ' + (b ? qualityOf(b) : 'Choose another complete lap') + '. ' +
      (comparable ? 'Comparing complete traces.' : 'Time comparison requires two different complete laps.') +
      ' B defaults to the fastest suitable clean lap when available. Conditions, fuel and setup may differ.');
    const sections = comparable ? VelorinAnalysis.sections(a, b) : [];
    let loss = null;
    let gain = null;
    for (const section of sections) {
      // A difference that reads as 0.000 s is none.
      if (section.loss >= HALF_MS && (!loss || section.loss > loss.loss)) loss = section;
      if (section.loss <= -HALF_MS && (!gain || section.loss < gain.loss)) gain = section;
    }
    const quality = !b ? 'No reference' : VelorinAnalysis.clean(b) ? 'Clean complete' :
      b.complete === true ? 'Complete · check incidents/pits' : 'Partial';
    const summary = $('comparisonSummary');
    if (summary) {
      summary.replaceChildren(...[
        ['Lap A', fmtLap(a && a.time)], ['Lap B', fmtLap(b && b.time)],
        ['A minus B', comparable ? delta(a.time - b.time) : DASH], ['Reference quality', quality],
      ].map(([label, value]) => detailTile(label, value)));
    }
    const [start, end] = comparison.range;
    if ($('compareFrom')) $('compareFrom').value = rangeValue(start);
    if ($('compareTo')) $('compareTo').value = rangeValue(end);
    const sectionHost = $('comparisonSections');
    if (sectionHost) {
      const button = (label, section, className) => el('button', {
        type: 'button', class: 'btn ' + className, 'data-range-start': section.start, 'data-range-end': section.end,
      }, label + ' · ' + pct(section.start, 0) + '–' + pct(section.end, 0) + '% · ' + delta(section.loss));
      const buttons = [loss && button('Largest loss', loss, 'loss'), gain && button('Largest gain', gain, 'gain')].filter(Boolean);
      sectionHost.replaceChildren(...(buttons.length ? buttons : [el('span', { class: 'small' }, 'No measured section differences available.')]));
    }
    const observations = $('comparisonObservations');
    if (observations) {
      const seen = VelorinAnalysis.observe(a, b, start, end,
        VelorinAnalysis.lengthMeters(comparison.a ? comparison.a.trackLength : null));
      const speedText = (kmh) => (isNumber(kmh) ? VelorinUnits.speed(kmh / 3.6, 1) : DASH);
      observations.replaceChildren(defs([
        ['Range', (start * 100).toFixed(1) + '–' + (end * 100).toFixed(1) + '% of lap'],
        ['Minimum speed · A / B', speedText(seen.minimumA) + ' / ' + speedText(seen.minimumB)],
        ['Brake onset · A versus B', onsetText(seen.brakeDifference, seen.distanceUnit)],
        ['Throttle pickup · A versus B', onsetText(seen.throttleDifference, seen.distanceUnit)],
      ]));
    }
    const curve = [];
    if (comparable) {
      for (let i = 0; i <= 500; i += 1) {
        const d = start + ((end - start) * i) / 500;
        curve.push([d, VelorinAnalysis.difference(a, b, d)]);
      }
    }
    comparison.curve = curve;
    paintComparison(a, b, meta);
  }

  function paintComparison(a, b, extraMeta) {
    const [start, end] = comparison.range;
    const cursor = comparison.cursor;
    const hover = (x) => {
      comparison.cursor = x;
      paintComparison(a, b, extraMeta);
    };
    const base = { xmin: start, xmax: end, xLabel: 'Lap distance', cursor, hover };
    const channelChart = (canvas, readout, meta) => {
      const series = [[a, LAP_A], [b, LAP_B]].map(([lap, colour]) => ({
        colour,
        points: (lap && Array.isArray(lap.samples) ? lap.samples : []).map((row) =>
          [row[0], isNumber(row[meta.column]) ? row[meta.column] * meta.factor : null]),
      }));
      const options = Object.assign({ ylabel: meta.unit }, base);
      if (PEDALS.has(meta.column)) {
        options.ymin = 0;
        options.ymax = 100;
      }
      drawChart(canvas, series, options);
      if (readout) {
        const valueAt = (lap) => {
          const v = VelorinAnalysis.value(lap, cursor, meta.column);
          return isNumber(v) ? VelorinUnits.format(v * meta.factor, 1) : DASH;
        };
        readout.textContent = isNumber(cursor) ? (cursor * 100).toFixed(1) + '% · A ' + valueAt(a) + ' · B ' + valueAt(b) +
          ' ' + meta.unit : '';
      }
    };
    for (const card of document.querySelectorAll('[data-linked-channel]')) {
      channelChart(card.querySelector('canvas'), card.querySelector('.chartReadout'), channelMeta[Number(card.dataset.linkedChannel)]);
    }
    channelChart($('comparisonChart'), $('comparisonReadout'), extraMeta);
    drawChart($('comparisonDelta'), [{ colour: '#76d4bc', points: comparison.curve || [] }],
      Object.assign({ ylabel: 's' }, base));
  }

  function openLapInComparison(target) {
    if (!detail.selected) return;
    const index = Number(target.dataset.compareLap);
    const id = detail.selected.id;
    go('comparison');
    renderComparison(id, Number.isInteger(index) ? index : null);
  }

  // ---- Start-up ----

  function onClick(event) {
    const target = event.target instanceof Element ?
      event.target.closest('[data-go],[data-session],[data-race],[data-compare-lap]') : null;
    if (!target) return;
    if (target.hasAttribute('data-go')) go(target.dataset.go);
    else if (target.hasAttribute('data-session')) openSession(target.dataset.session);
    else if (target.hasAttribute('data-race')) {
      // The race list selects its own rows.
      if (!target.closest('#queue') && typeof VelorinRaceList !== 'undefined') VelorinRaceList.selectRace(Number(target.dataset.race));
    } else if (target.hasAttribute('data-compare-lap')) openLapInComparison(target);
  }

  function onKey(event) {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    const row = event.target instanceof Element ? event.target : null;
    if (!row || !row.hasAttribute('data-session') || row.tagName === 'BUTTON') return;
    event.preventDefault();
    openSession(row.dataset.session);
  }

  function wireDensity() {
    const density = $('uiDensity');
    const stored = storedFlag('velorin.uiDensity') === 'comfortable' ? 'comfortable' : 'compact';
    document.body.classList.toggle('comfortable', stored === 'comfortable');
    if (!density) return;
    density.value = stored;
    density.addEventListener('change', () => {
      document.body.classList.toggle('comfortable', density.value === 'comfortable');
      try {
        localStorage.setItem('velorin.uiDensity', density.value);
      } catch (_) {
        // Storage full or refused: the choice holds for this run only.
      }
    });
  }

  function onGame() {
    const game = appGame();
    if (game === state.game) return;
    state.game = game;
    channelMeta[3] = game === 'lmu' ? STEERING_INPUT : STEERING_ANGLE;
    const steering = $('compareChannel') ? $('compareChannel').querySelector('option[value="3"]') : null;
    if (steering) steering.textContent = channelMeta[3].label;
    if (recorder.active) recorder.finish('game changed');
    activeLog = null;
    state.live = { connected: false };
    closeDetail();
    trend.selected = null;
    trend.loading = null;
    renderAll();
  }

  function onResize() {
    clearTimeout(state.resizeTimer);
    state.resizeTimer = setTimeout(() => {
      trend.drawn = null;
      renderDashboard();
      const view = activeView();
      // A resize only repaints: the chosen sessions, laps, range and cursor stay.
      if (view === 'comparison') drawComparison();
      if (view === 'telemetry') renderTelemetry();
    }, RESIZE_MS);
  }

  function setup() {
    if (state.setupDone) return;
    state.setupDone = true;
    state.game = appGame();
    if (state.game === 'lmu') channelMeta[3] = STEERING_INPUT;
    for (const entry of document.querySelectorAll('.nav .tab[data-view]')) {
      entry.onclick = () => go(entry.dataset.view);
    }
    document.addEventListener('click', onClick);
    document.addEventListener('keydown', onKey);
    if (typeof VelorinRaceList !== 'undefined') {
      VelorinRaceList.useSessions(() => state.sessions);
      VelorinRaceList.setup();
    }
    if ($('historySearch')) $('historySearch').addEventListener('input', renderHistory);
    if ($('bookmarkBtn')) $('bookmarkBtn').addEventListener('click', markMoment);
    if ($('clearHistoryBtn')) $('clearHistoryBtn').addEventListener('click', () => {
      clearHistory().catch(reportStorage);
    });
    wireDensity();
    document.addEventListener('velorin:game', onGame);
    window.addEventListener('velorin:units-changed', () => {
      renderLive();
      renderTelemetry();
      if (comparison.built) {
        speedHeading();
        drawComparison();
      }
    });
    window.addEventListener('resize', onResize);
    window.addEventListener('pagehide', () => recorder.save());
    drawNavigationIcons();
    reset();
    initializeArchive();
    renderTelemetry();
    renderComparison();
    if (hasBridge()) VelorinRuntime.onTelemetry(onTelemetry, { minInterval: 0, activeOnly: false });
    setInterval(tick, 1000);
  }

  const api = Object.freeze({
    go, setup, reset, renderHistory, renderBookmarks,
    renderRaces: (list) => (typeof VelorinRaceList !== 'undefined' ? VelorinRaceList.renderRaces(list) : undefined),
    learnFuel, recorder, flush,
  });
  window.Companion = api;
  window.go = go;
  window.resetLiveData = reset;
  window.renderHistory = renderHistory;
  window.renderBookmarks = renderBookmarks;
  window.renderRaces = api.renderRaces;
  window.learnFuel = learnFuel;
  window.updateSessionLog = updateSessionLog;
  window.finalizeLog = finalizeLog;
  window.renderLastSession = () => {
    renderLive();
    renderDashboard();
  };
  window.addEventListener('load', setup);
})();
