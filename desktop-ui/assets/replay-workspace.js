// The replay view of the main window: choose lap A and an optional reference lap B from the recorded laps
// of the session archive and the imported-lap library, and play both cars together on the top view or in
// the 3D scene, with input traces and readouts. Also exports a lap as a lap file and imports lap files and
// .ibt recordings (the latter in a worker). The view builds itself on DOMContentLoaded.
//
// window.VelorinReplay
//   openSession(id, index)   switches to this view and refreshes with that recorded lap as A
//   exportLap(side)          "A" or "B"
//   refresh(key)             rebuilds the lap list (key: the lap to preselect as A) and re-runs the selection
// Buttons with data-replay-lap (a lap index) and data-replay-session open that lap through openSession.
// Uses: Companion (go, flush, recorder), VelorinSessionStore, VelorinLapLibrary, VelorinLapFile,
// VelorinReplayModel, VelorinReplay2D, VelorinUnits, VelorinGames, the workers assets/ibt-worker.js and (through
// the top view) assets/track-map-worker.js, and the module assets/replay-scene.js, imported when 3D is first
// chosen. Every text taken from a lap is inserted as text.
(function () {
  'use strict';

  const HERE = document.currentScript && document.currentScript.src ? document.currentScript.src : location.href;
  const SCENE_URL = new URL('replay-scene.js', HERE).href;
  const IBT_WORKER_URL = new URL('ibt-worker.js', HERE).href;
  const MAX_IBT = 1073741824;
  const FRAME_MS = 33;
  const MAX_TICK_S = 0.15;
  const COLOURS = ['#58aaff', '#ffba66'];
  const GAME_LABELS = { iracing: 'iRacing', lmu: 'Le Mans Ultimate' };
  const SESSION_TIME = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });

  const TEXT = Object.freeze({
    initial: 'Choose recorded laps or import a lap file.',
    chooseA: 'Choose a recorded lap, or import an iRacing .ibt file.',
    oneLap: 'One lap selected. Add a reference to compare two cars.',
    noPositions: 'One selected lap has no usable positions. Only the measured spatial trace is shown.',
    reverse: 'This lap includes reverse movement. Use elapsed-time replay; distance synchronization is unavailable.',
    sceneFallback: '3D could not start. The 2D view is available.',
    sceneSwitch: '3D could not start. Switch to the 2D view.',
    noWebGl: 'This computer offers no WebGL (3D graphics), which the 3D view needs.',
    loop: 'Choose a loop from 0\u2013100%, at least 1% wide.',
    loopPath: 'Select a lap with recorded positions.',
    loopBounds: 'Choose loop boundaries with recorded position data.',
    saved: 'Lap saved. Share the .velorin-lap.json file to compare it on another PC.',
    downloaded: 'Lap exported. Share the .velorin-lap.json file to compare it on another PC.',
    cancelled: 'Export cancelled.',
    ibtTooLarge: 'Choose an IBT file smaller than 1 GB.',
    reading: 'Reading iRacing recording\u2026',
    ibtFault: 'Could not read this telemetry file.',
    lapTooLarge: 'Lap files must be smaller than 12 MB.',
    imported: 'Lap imported. Choose it as A or B.',
    duplicate: 'This lap is already in your library.',
    removeConfirm: 'Remove this imported lap from your library?',
    geometryInitial: 'The approximate road uses the aligned 2D track outline. Edges and banking are illustrative.',
    geometryLmu: 'LMU world coordinates and elevation. Game-provided centreline; road width and car model are illustrative.',
    geometryFlat: 'Flat 3D display: cars, racing lines and road share one plane. Recorded elevation remains in your data. ',
    geometryRoadOff: 'Enable Approximate road to show the aligned 2D outline.',
    geometryAligned: 'Road uses the aligned 2D outline; edges remain approximate.',
    geometryLoading: 'Aligned map unavailable or loading; recorded paths remain visible.',
    noSample: 'No measured sample at this point',
    // A break that a check of the recorded samples made, not a hole in them.
    brokenTime: 'Line broken here: the lap clock does not move on between these samples',
    brokenDistance: 'Line broken here: the lap distance jumps between these samples',
    brokenJump: 'Line broken here: the car moves farther than its recorded speed allows',
    blocked: ' \u00b7 cannot be replayed: ',
    blockedLap: 'This lap cannot be replayed or exported: ',
  });

  const HELP = [
    'Velorin lap files contain timing, inputs and any recorded position channels. Driver names are omitted on export unless you opt in. No account IDs, local file paths or credentials are exported.',
    'Imported laps are stored separately from your driving history. Only compare the same track layout. Different cars, fuel, weather and setups affect lap times. Imported files are not verified competitive results.',
    '3D requires recorded positions: LMU world coordinates or iRacing Lat/Lon measurements. iRacing may expose these only in disk telemetry. Missing positions are never inferred from the 2D track outline. Gaps hide the car instead of drawing an invented path. LMU uses game-provided elevation. iRacing artwork is displayed on a flat plane; its recorded elevation stays in your data. Generic car heading follows the measured path, not the car\u2019s slip angle.',
    'Limits: 12 MB per shared lap, 24,000 samples per lap; imported library 40 laps / 40 MB. IBT import supports completed files up to 1 GB, 80 laps and 240,000 retained samples, sampled at up to 20 Hz.',
  ];

  const finite = (value) => typeof value === 'number' && Number.isFinite(value);

  function messageOf(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function core() {
    const bridge = window.VelorinDesktop;
    return bridge && bridge.core && typeof bridge.core.invoke === 'function' ? bridge.core : null;
  }

  function currentGame() {
    const games = window.VelorinGames;
    return games && typeof games.current === 'function' && games.current() === 'lmu' ? 'lmu' : 'iracing';
  }

  // Lap times are rounded to milliseconds before minutes and seconds are split.
  function timeText(seconds) {
    if (!finite(seconds)) return 'No sample';
    const ms = Math.round(seconds * 1000);
    const sign = ms < 0 ? '-' : '';
    const abs = Math.abs(ms);
    return sign + Math.floor(abs / 60000) + ':' + ((abs % 60000) / 1000).toFixed(3).padStart(6, '0');
  }

  function lapLabel(file) {
    const track = file.track || {};
    const lap = file.lap || {};
    const name = track.name + (track.config ? ' \u00b7 ' + track.config : '');
    const time = finite(lap.time) ? timeText(lap.time) : 'Partial / untimed';
    return name + ' | ' + (file.car ? file.car.name : '') + ' | Lap ' + lap.number + ' \u00b7 ' + time;
  }

  // A list entry: a timed lap that is not complete (joined mid-lap, a gap) says so, and a recorded lap names
  // its session's start, so laps of different sessions never read alike.
  function entryLabel(item) {
    const lap = item.file.lap || {};
    const partial = finite(lap.time) && lap.complete !== true ? ' \u00b7 Partial' : '';
    return lapLabel(item.file) + partial + (item.when ? ' | ' + item.when : '');
  }

  function sessionTime(record) {
    const start = Number(record && record.start);
    return Number.isFinite(start) ? SESSION_TIME.format(new Date(start)) : '';
  }

  const gameOf = (file) => (file && file.track && file.track.simulator === 'lmu' ? 'lmu' : 'iracing');

  function el(tag, attributes = {}, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes)) {
      if (value === false || value === null || value === undefined) continue;
      if (key === 'className') node.className = value;
      else if (key === 'text') node.textContent = value;
      else node.setAttribute(key, value === true ? '' : String(value));
    }
    for (const child of children) node.append(child);
    return node;
  }

  function option(value, text, selected = false) {
    const node = el('option', { value }, text);
    if (selected) node.selected = true;
    return node;
  }

  function labelled(text, control, className = 'replayField') {
    return el('label', { className }, el('span', {}, text), control);
  }

  function check(id, text) {
    return el('label', { className: 'replayCheck' }, el('input', { type: 'checkbox', id }), ' ' + text);
  }

  function buildView() {
    const shell = document.querySelector('.shell');
    if (!shell || document.getElementById('view-replay')) return false;
    const main = el('main', { id: 'view-replay', className: 'view' });

    const head = el('div', { className: 'head' },
      el('div', {}, el('h3', {}, '3D Replay (Beta)'), el('p', { className: 'small' }, 'Compare recorded driving lines and inputs.')),
      el('div', { className: 'replayActions' },
        el('button', { type: 'button', className: 'btn', id: 'replayImport' }, 'Import lap / iRacing .ibt'),
        el('button', { type: 'button', className: 'btn', id: 'replayRefresh' }, 'Refresh laps'),
        el('input', { type: 'file', id: 'replayFile', accept: '.json,.ibt', hidden: true })));

    const lapA = el('select', { id: 'replayLapA' }, option('', 'Choose a recorded lap'));
    const lapB = el('select', { id: 'replayLapB' }, option('', 'No reference'));
    const laps = el('div', { className: 'replayLaps' },
      el('label', { className: 'replayField replayLap' }, el('span', {}, el('i', { className: 'replayDot replayDotA' }), 'Lap A'), lapA),
      el('label', { className: 'replayField replayLap' }, el('span', {}, el('i', { className: 'replayDot replayDotB' }), 'Reference lap B'), lapB));

    const exports = el('div', { className: 'replayRow' },
      el('button', { type: 'button', className: 'btn', id: 'replayExportA', disabled: true }, 'Export A'),
      el('button', { type: 'button', className: 'btn', id: 'replayExportB', disabled: true }, 'Export B'),
      check('replayIncludeName', 'Include driver name in export'),
      el('button', { type: 'button', className: 'btn', id: 'replayRemove', disabled: true }, 'Remove imported A'));

    const statusLine = el('p', { id: 'replayStatus', className: 'replayStatus', role: 'status' }, TEXT.initial);

    const viewMode = el('select', { id: 'replayViewMode' }, option('2d', '2D track view', true), option('3d', '3D replay (Beta)'));
    const follow = el('select', { id: 'replay2DFollow' },
      option('free', 'Free look', true), option('a', 'Follow A'), option('b', 'Follow B'), option('both', 'Follow both'));
    const zoom = el('input', { type: 'range', id: 'replay2DZoom', min: 5, max: 300, value: 10 });
    const controls = el('div', { className: 'replayRow replayViewRow' },
      labelled('View', viewMode),
      el('div', { className: 'replay2DControls', id: 'replay2DControls' },
        labelled('2D camera', follow),
        labelled('Zoom', zoom),
        el('span', { id: 'replay2DZoomValue', className: 'small' }, '1.0\u00d7'),
        el('button', { type: 'button', className: 'btn', id: 'replay2DReset' }, 'Reset 2D view'),
        el('span', { className: 'small replayHint' }, '2D: scroll to zoom, drag to pan, double-click to reset.')));
    const status2d = el('p', { id: 'replay2DStatus', className: 'small replayStatus2D' });

    const empty = el('div', { id: 'replayEmpty', className: 'replayEmpty' },
      el('strong', {}, 'See where the laps differ.'),
      el('p', {}, 'Import a recorded iRacing .ibt file or a shared Velorin lap with position data to see two racing lines and moving dots. Existing recordings without positions still support input review and export.'),
      el('p', {}, 'In iRacing, press Alt+L to enable telemetry logging before driving. After recording ends, select the .ibt file from Documents/iRacing/telemetry.'));
    const camera = el('select', { id: 'replayCamera' },
      option('overview', 'Orbit overview'), option('chase', 'Chase', true), option('overhead', 'Overhead follow'));
    const cameraPanel = el('div', { className: 'replayCameraPanel', id: 'replayCameraPanel' },
      labelled('Camera', camera), check('replayRoad', 'Approximate road'), check('replayColours', 'Colour by inputs'));
    const sceneNote = el('div', { id: 'replay3DStatus', className: 'replayEmpty replay3DStatus', hidden: true },
      el('strong', {}, TEXT.sceneSwitch), el('p', { id: 'replay3DReason' }));
    const stage = el('div', { className: 'replayStage', id: 'replayStage' },
      el('div', { id: 'replay2DCanvas', className: 'replayTop' }),
      el('div', { id: 'replayCanvas', className: 'replay3D', tabindex: 0 }),
      empty, sceneNote, cameraPanel);
    const geometry = el('p', { id: 'replayGeometry', className: 'small replayGeometry' }, TEXT.geometryInitial);

    const speed = el('select', { id: 'replaySpeed' },
      option('0.25', '0.25\u00d7'), option('0.5', '0.5\u00d7'), option('1', '1\u00d7', true), option('2', '2\u00d7'));
    const sync = el('select', { id: 'replaySync' }, option('time', 'Same elapsed time', true), option('distance', 'Same track distance'));
    const transport = el('div', { className: 'replayRow replayTransport' },
      el('button', { type: 'button', className: 'btn primary', id: 'replayPlay', disabled: true }, 'Play'),
      el('button', { type: 'button', className: 'btn', id: 'replayRestart', disabled: true }, 'Restart'),
      labelled('Sync', sync), labelled('Speed', speed),
      el('span', { id: 'replayClock', className: 'replayClock' }, '0.000 s'));
    const scrub = el('input', { type: 'range', id: 'replayScrub', min: 0, max: 1000, value: 0, disabled: true, 'aria-label': 'Playback position' });
    const loop = el('div', { className: 'replayRow replayLoopRow' },
      check('replayLoop', 'Loop section'),
      labelled('From %', el('input', { type: 'number', id: 'replayFrom', min: 0, max: 99, value: 0 })),
      labelled('To %', el('input', { type: 'number', id: 'replayTo', min: 1, max: 100, value: 100 })),
      el('span', { className: 'small replayHint' }, 'Range is lap distance. Drag the scene to orbit; scroll to zoom.'));
    const readouts = el('div', { id: 'replayReadouts', className: 'replayReadouts' },
      el('div', { className: 'replayReadout replayReadoutA' }, el('b', {}, 'Lap A'), el('span', {}, TEXT.noSample)),
      el('div', { className: 'replayReadout replayReadoutB' }, el('b', {}, 'Lap B'), el('span', {}, TEXT.noSample)));
    const traces = el('div', { className: 'replayTraceBox' },
      el('canvas', { id: 'replayTraces', height: 240, 'aria-label': 'Speed, throttle and brake traces of laps A and B', role: 'img' }),
      el('div', { id: 'replayCursor', className: 'replayCursor' }));
    const help = el('details', { className: 'replayHelp' }, el('summary', {}, 'Recording, sharing and accuracy'),
      ...HELP.map((text) => el('p', { className: 'small' }, text)));
    const dialog = el('dialog', { id: 'replayImportDialog', className: 'replayDialog' },
      el('h4', {}, 'Select laps to import'),
      el('p', { id: 'replayImportNotice', className: 'small replayImportNotice', hidden: true }),
      el('div', { id: 'replayImportList', className: 'replayImportList' }),
      el('div', { className: 'replayRow' },
        el('button', { type: 'button', className: 'btn primary', id: 'replayImportSelected' }, 'Import selected laps'),
        el('button', { type: 'button', className: 'btn', id: 'replayImportCancel' }, 'Cancel')));

    main.append(head, laps, exports, statusLine, controls, status2d, stage, geometry, transport, scrub, loop, readouts,
      traces, help, dialog);
    shell.appendChild(main);

    // A character, not a drawn icon: without data-icon the start-up's icon pass leaves it alone.
    const tab = el('button', { type: 'button', className: 'tab', 'data-view': 'replay' },
      el('span', { className: 'navIcon', 'aria-hidden': 'true' }, '\u25c7'), '3D Replay (Beta)');
    tab.addEventListener('click', () => goReplay());
    placeTab(tab);
    return true;
  }

  // Right after the Lap Comparison entry, also once the navigation has been regrouped.
  function placeTab(tab) {
    const entry = tab || document.querySelector('.nav .tab[data-view="replay"]');
    if (!entry) return;
    const comparison = document.querySelector('.nav .tab[data-view="comparison"]');
    if (comparison) comparison.after(entry);
    else if (!entry.isConnected && document.querySelector('.nav .tabs')) document.querySelector('.nav .tabs').appendChild(entry);
  }

  function goReplay() {
    if (window.Companion && typeof window.Companion.go === 'function') window.Companion.go('replay');
    else if (typeof window.go === 'function') window.go('replay');
  }

  const $ = (id) => document.getElementById(id);

  const state = {
    items: new Map(),
    a: null,
    b: null,
    model: null,
    top: null,
    scene: null,
    sceneImport: null,
    sceneModel: null,
    alignedMap: null,
    value: 0,
    mode: 'time',
    playing: false,
    selection: 0,
    refreshing: 0,
    frame: null,
    lastTick: null,
    lastDraw: -Infinity,
    worker: null,
    pending: [],
    notice: '',
    game: null,
    importing: false,
    sceneFailed: false,
    sceneReason: '',
    // The status line before a 3D failure replaced it, put back once the user is in 2D again.
    beforeScene: null,
  };

  function setStatus(text) {
    $('replayStatus').textContent = text;
  }

  function viewActive() {
    const view = $('view-replay');
    return !!view && view.classList.contains('active');
  }

  const threeD = () => $('replayViewMode').value === '3d';

  // --- lap list ---------------------------------------------------------------------------------------------

  async function collect(game) {
    const items = new Map();
    const store = window.VelorinSessionStore;
    const companion = window.Companion;
    const active = companion && companion.recorder ? companion.recorder.active : null;
    const summaries = store ? await store.list() : [];
    for (const summary of summaries) {
      if (!summary || (summary.simulator || 'iracing') !== game || !(summary.traceLaps > 0)) continue;
      const record = active && active.id === summary.id ? structuredClone(active) : await store.get(summary.id);
      if (!record || !Array.isArray(record.lapRecords)) continue;
      record.lapRecords.forEach((lap, index) => {
        if (!lap || !Array.isArray(lap.samples) || !lap.samples.length) return;
        const key = 'local:' + record.id + ':' + index;
        try {
          const file = window.VelorinLapFile.fromSession(record, lap);
          items.set(key, { file, driver: typeof record.driver === 'string' ? record.driver : '', local: true,
            when: sessionTime(record) });
        } catch (error) {
          // Listed with its reason, so a lap opened from Sessions never silently becomes another one.
          const label = lapLabel({ track: { name: record.track, config: record.config }, car: { name: record.car },
            lap: { number: lap.number, time: lap.time } }) + (sessionTime(record) ? ' | ' + sessionTime(record) : '');
          items.set(key, { blocked: messageOf(error), label, local: true });
        }
      });
    }
    const library = window.VelorinLapLibrary ? await window.VelorinLapLibrary.list() : [];
    for (const entry of library) {
      let file;
      try {
        file = window.VelorinLapFile.validate(entry.file);
      } catch {
        continue;
      }
      if (file.track.simulator !== game) continue;
      items.set('import:' + entry.id, { file, driver: file.driver || '', local: false, id: entry.id });
    }
    return items;
  }

  const usable = (key) => {
    const item = state.items.get(key);
    return !!item && !item.blocked;
  };

  function fillList(select, blank, keep) {
    select.replaceChildren(option('', blank));
    for (const [key, item] of state.items) {
      const prefix = item.local ? 'Recorded: ' : 'Imported: ';
      if (item.blocked) {
        const entry = option(key, prefix + item.label + TEXT.blocked + item.blocked);
        entry.disabled = true;
        select.append(entry);
      } else {
        select.append(option(key, prefix + entryLabel(item)));
      }
    }
    select.value = keep && usable(keep) ? keep : '';
  }

  async function refresh(preselect) {
    const token = ++state.refreshing;
    try {
      const companion = window.Companion;
      if (companion && typeof companion.flush === 'function') await companion.flush();
      const items = await collect(currentGame());
      if (token !== state.refreshing) return;
      state.items = items;
      const lapA = $('replayLapA');
      const lapB = $('replayLapB');
      const keepA = typeof preselect === 'string' && preselect ? preselect : lapA.value;
      const keepB = lapB.value;
      fillList(lapA, 'Choose a recorded lap', keepA);
      fillList(lapB, 'No reference', keepB);
      const named = typeof preselect === 'string' && preselect !== '';
      const asked = named ? state.items.get(preselect) : null;
      // A lap asked for by name is that lap or none: never the first of the list in its place. Unasked, A is
      // the first complete lap (a lap joined mid-way only when there is no other).
      if (!lapA.value && !named) {
        const keys = [...state.items.keys()].filter(usable);
        const first = keys.find((key) => state.items.get(key).file.lap.complete === true) || keys[0];
        if (first) lapA.value = first;
      }
      await select();
      if (asked && asked.blocked && token === state.refreshing) setStatus(TEXT.blockedLap + asked.blocked);
    } catch (error) {
      if (token === state.refreshing) setStatus('Could not load laps: ' + messageOf(error));
    }
  }

  // --- selection ----------------------------------------------------------------------------------------

  function chosen(side) {
    const key = $(side === 'B' ? 'replayLapB' : 'replayLapA').value;
    return key && usable(key) ? state.items.get(key) : null;
  }

  function transportEnabled(on) {
    for (const id of ['replayPlay', 'replayRestart', 'replayScrub']) $(id).disabled = !on;
  }

  async function select() {
    const token = ++state.selection;
    state.beforeScene = null;
    pause();
    const itemA = chosen('A');
    const itemB = chosen('B');
    state.a = itemA ? itemA.file : null;
    state.b = itemB ? itemB.file : null;
    state.model = null;
    state.value = 0;
    if (state.top) state.top.clear();
    updateDisplay();
    $('replayExportA').disabled = !itemA;
    $('replayExportB').disabled = !itemB;
    $('replayRemove').disabled = !(itemA && !itemA.local);
    $('replayEmpty').hidden = false;
    transportEnabled(false);

    const fit = window.VelorinLapFile.compatible(state.a, state.b);
    if (!fit.ok) {
      setStatus(fit.warning);
      drawTraces();
      readouts([null, null]);
      return;
    }
    if (!state.a) {
      setStatus(TEXT.chooseA);
      drawTraces();
      readouts([null, null]);
      return;
    }
    setStatus(fit.warning || TEXT.oneLap);
    drawTraces();
    readouts([null, null]);

    let model;
    try {
      model = window.VelorinReplayModel.build(state.a, state.b);
    } catch (error) {
      state.model = null;
      setStatus(messageOf(error));
      return;
    }
    state.model = model;
    if (state.b && (!model.paths[0] || !model.paths[1])) setStatus(TEXT.noPositions);
    const reverse = model.paths.some((path) => path && !path.distanceOrdered);
    const distance = $('replaySync').querySelector('option[value="distance"]');
    distance.disabled = reverse;
    $('replayLoop').disabled = reverse;
    if (reverse) {
      state.mode = 'time';
      $('replaySync').value = 'time';
      $('replayLoop').checked = false;
      setStatus(TEXT.reverse);
    }
    state.top.load(model);
    $('replayEmpty').hidden = true;
    updateDisplay();
    if (threeD()) {
      try {
        await loadScene(token);
      } catch (error) {
        if (token === state.selection) {
          $('replayViewMode').value = '2d';
          updateDisplay();
          setStatus(TEXT.sceneFallback + ' ' + state.sceneReason);
        }
      }
    }
    if (token !== state.selection) return;
    updateGeometry();
    transportEnabled(true);
    state.value = state.mode === 'time' ? Math.min(...model.paths.filter(Boolean).map((path) => path.start)) : 0;
    render();
    schedule();
  }

  function updateDisplay() {
    const three = threeD();
    $('replay2DCanvas').hidden = three || !state.model;
    $('replayCanvas').hidden = !three;
    $('replayCameraPanel').hidden = !three;
    $('replayGeometry').hidden = !three;
    $('replay2DStatus').hidden = three;
    $('replay2DControls').hidden = three;
    // Without a scene (no WebGL here) the 3D area says so itself, and its camera controls rest.
    $('replay3DStatus').hidden = !(three && state.sceneFailed && state.model);
    const resting = three && state.sceneFailed;
    for (const id of ['replayCamera', 'replayRoad', 'replayColours']) $(id).disabled = resting;
    $('replayCameraPanel').setAttribute('aria-disabled', String(resting));
    if (state.top) state.top.setVisible(!three);
    if (three && state.scene) state.scene.resize();
  }

  function sceneModule() {
    if (!state.sceneImport) state.sceneImport = import(SCENE_URL);
    return state.sceneImport;
  }

  function webGlAvailable() {
    try {
      const probe = document.createElement('canvas');
      return !!(probe.getContext('webgl2') || probe.getContext('webgl'));
    } catch {
      return false;
    }
  }

  async function loadScene(token) {
    try {
      await buildScene(token);
      state.sceneFailed = false;
    } catch (error) {
      state.sceneFailed = true;
      state.sceneReason = webGlAvailable() ? messageOf(error) : TEXT.noWebGl;
      $('replay3DReason').textContent = state.sceneReason;
      throw error;
    } finally {
      updateDisplay();
    }
  }

  async function buildScene(token) {
    const module = await sceneModule();
    if (token !== undefined && token !== state.selection) return;
    if (!state.scene) state.scene = module.createScene($('replayCanvas'));
    if (state.model && state.sceneModel !== state.model) {
      state.scene.load(state.model, { road: $('replayRoad').checked, colour: $('replayColours').checked, map: state.alignedMap });
      state.sceneModel = state.model;
      state.scene.setCamera($('replayCamera').value);
    }
    state.scene.resize();
  }

  function onMap(map) {
    state.alignedMap = map || null;
    if (state.scene && state.model && state.sceneModel === state.model) state.scene.setMap(state.alignedMap);
    updateGeometry();
  }

  function onCamera(camera) {
    $('replay2DFollow').value = camera.follow;
    $('replay2DZoom').value = String(Math.round(camera.zoom * 10));
    $('replay2DZoomValue').textContent = camera.zoom.toFixed(1) + '\u00d7';
  }

  function updateGeometry() {
    const note = $('replayGeometry');
    if (!state.model) return;
    if (state.model.coordinateSpace === 'lmu-world') {
      note.textContent = TEXT.geometryLmu;
      return;
    }
    const tail = !$('replayRoad').checked ? TEXT.geometryRoadOff : state.alignedMap ? TEXT.geometryAligned : TEXT.geometryLoading;
    note.textContent = TEXT.geometryFlat + tail;
  }

  // --- playback -----------------------------------------------------------------------------------------

  const duration = () => (state.model && finite(state.model.duration) && state.model.duration > 0 ? state.model.duration : 1);

  function range() {
    if (!$('replayLoop').checked) return { start: 0, end: state.mode === 'time' ? duration() : 1 };
    const fromPct = Number($('replayFrom').value);
    const toPct = Number($('replayTo').value);
    // Compared in percent, so 10..11 % is exactly one percent wide.
    if (!finite(fromPct) || !finite(toPct) || fromPct < 0 || toPct > 100 || toPct - fromPct < 1 ||
        $('replayFrom').value === '' || $('replayTo').value === '') {
      throw new Error(TEXT.loop);
    }
    const from = fromPct / 100;
    const to = toPct / 100;
    if (state.mode === 'distance') return { start: from, end: to };
    const path = state.model && (state.model.paths[0] || state.model.paths[1]);
    if (!path) throw new Error(TEXT.loopPath);
    const first = path.points[0].d;
    const last = path.points[path.points.length - 1].d;
    const at = (d) => {
      const s = window.VelorinReplayModel.state(path, d, 'distance');
      return s ? s.t : null;
    };
    const start = from <= first ? path.start : at(from);
    const end = to >= last ? path.end : at(to);
    if (!finite(start) || !finite(end) || end <= start) throw new Error(TEXT.loopBounds);
    return { start, end };
  }

  function pause() {
    state.playing = false;
    const button = $('replayPlay');
    if (button) button.textContent = 'Play';
  }

  function play() {
    if (!state.model) return;
    if (state.playing) {
      pause();
      return;
    }
    let r;
    try {
      r = range();
    } catch (error) {
      setStatus(messageOf(error));
      return;
    }
    if (state.value >= r.end || state.value < r.start) state.value = r.start;
    state.playing = true;
    $('replayPlay').textContent = 'Pause';
    schedule();
  }

  function restart() {
    try {
      state.value = range().start;
    } catch (error) {
      setStatus(messageOf(error));
      return;
    }
    render();
  }

  function cancelFrame() {
    if (state.frame !== null) cancelAnimationFrame(state.frame);
    state.frame = null;
    state.lastTick = null;
  }

  function schedule() {
    if (state.frame !== null) return;
    if (document.hidden || !viewActive() || !state.model) {
      state.lastTick = null;
      return;
    }
    state.frame = requestAnimationFrame(tick);
  }

  function tick(now) {
    state.frame = null;
    if (document.hidden || !viewActive() || !state.model) {
      state.lastTick = null;
      return;
    }
    const dt = state.lastTick === null ? 0 : Math.min(MAX_TICK_S, Math.max(0, (now - state.lastTick) / 1000));
    state.lastTick = now;
    if (state.playing) advance(dt);
    if (now - state.lastDraw > FRAME_MS) {
      state.lastDraw = now;
      render();
    }
    schedule();
  }

  function advance(dt) {
    let r;
    try {
      r = range();
    } catch (error) {
      setStatus(messageOf(error));
      pause();
      return;
    }
    if (state.value < r.start) state.value = r.start;
    const speed = Number($('replaySpeed').value) || 1;
    state.value += state.mode === 'time' ? dt * speed : (dt * speed) / duration();
    if (state.value > r.end) {
      if ($('replayLoop').checked) state.value = r.start;
      else {
        state.value = r.end;
        pause();
      }
    }
  }

  function render() {
    if (!state.model) return;
    const model = window.VelorinReplayModel;
    const states = state.model.paths.map((path) => model.state(path, state.value, state.mode));
    if (threeD() && state.scene && state.sceneModel === state.model) state.scene.draw(states[0], states[1]);
    else state.top.draw(states);
    const span = state.mode === 'time' ? duration() : 1;
    $('replayScrub').value = String(Math.round((state.value / span) * 1000));
    let clock = state.mode === 'time' ? timeText(state.value) : (state.value * 100).toFixed(1) + '%';
    if (state.mode === 'distance' && states[0] && states[1]) {
      const gap = states[0].t - states[1].t;
      clock += ' \u00b7 A ' + window.VelorinUnits.signed(gap, 3) + ' s';
    }
    $('replayClock').textContent = clock;
    readouts(states, state.model.paths.map((path, i) =>
      (states[i] ? null : model.breakAt(path, state.value, state.mode))));
    const canvas = $('replayTraces');
    const width = canvas.clientWidth || 700;
    const traceSpan = state.mode === 'time' ? traceDuration() : 1;
    $('replayCursor').style.left = (64 + ((width - 80) * state.value) / traceSpan) + 'px';
  }

  function percent(value) {
    return finite(value) ? (value * 100).toFixed(0) + '%' : '?';
  }

  const BREAK_TEXT = { time: TEXT.brokenTime, distance: TEXT.brokenDistance, jump: TEXT.brokenJump };

  function readouts(states, breaks = []) {
    const rows = $('replayReadouts').children;
    states.forEach((s, i) => {
      const text = rows[i].querySelector('span');
      if (!s) {
        text.textContent = BREAK_TEXT[breaks[i]] || TEXT.noSample;
        return;
      }
      const row = s.row || [];
      const units = window.VelorinUnits;
      const speed = finite(row[6]) && units ? units.speed(row[6]) : 'Speed unknown';
      text.textContent = timeText(s.t) + ' \u00b7 ' + speed + ' \u00b7 Throttle ' + percent(row[2]) + ' \u00b7 Brake ' +
        percent(row[3]) + ' \u00b7 Gear ' + (finite(row[7]) ? String(row[7]) : '?');
    });
  }

  // --- traces -------------------------------------------------------------------------------------------

  function lastTime(file) {
    const rows = file && file.lap ? file.lap.samples : null;
    const t = rows && rows.length ? rows[rows.length - 1][1] : null;
    return Math.max(1, finite(t) ? t : 1);
  }

  function traceDuration() {
    const laps = [state.a, state.b].filter(Boolean);
    return laps.length ? Math.max(...laps.map(lastTime)) : 1;
  }

  function drawTraces() {
    const canvas = $('replayTraces');
    const width = canvas.clientWidth || 800;
    const height = 240;
    const ratio = Math.min(window.devicePixelRatio || 1, 2);
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    const g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, width, height);
    const units = window.VelorinUnits;
    const speedOf = (mps) => (units && typeof units.speedValue === 'function' ? units.speedValue(mps) : mps * 3.6);
    const laps = [state.a, state.b];
    let fastest = 0;
    for (const lap of laps) {
      if (!lap) continue;
      for (const row of lap.lap.samples) {
        const v = finite(row[6]) ? speedOf(row[6]) : null;
        if (finite(v) && v > fastest) fastest = v;
      }
    }
    const speedTop = Math.ceil(Math.max(100, fastest) / 50) * 50;
    const unit = units && typeof units.speedUnit === 'function' ? units.speedUnit() : 'km/h';
    const bands = [
      { name: 'Speed ' + unit, top: speedTop, value: (row) => (finite(row[6]) ? speedOf(row[6]) : null) },
      { name: 'Throttle %', top: 100, value: (row) => (finite(row[2]) ? row[2] * 100 : null) },
      { name: 'Brake %', top: 100, value: (row) => (finite(row[3]) ? row[3] * 100 : null) },
    ];
    const left = 64;
    const right = width - 16;
    const span = traceDuration();
    const timeMode = state.mode === 'time';
    g.font = '12px "Velorin Sans", sans-serif';
    bands.forEach((band, k) => {
      const base = k * 80 + 65;
      g.fillStyle = '#a7b2be';
      g.textAlign = 'left';
      g.textBaseline = 'top';
      g.fillText(band.name, left + 4, k * 80 + 2);
      g.textAlign = 'right';
      g.textBaseline = 'middle';
      g.fillText(String(band.top), left - 6, base - 50);
      g.fillText('0', left - 6, base);
      g.strokeStyle = '#323b45';
      g.lineWidth = 1;
      g.beginPath();
      g.moveTo(left, base + 0.5);
      g.lineTo(right, base + 0.5);
      g.stroke();
      laps.forEach((lap, i) => {
        if (!lap) return;
        g.strokeStyle = COLOURS[i];
        g.lineWidth = 1.5;
        g.beginPath();
        let previous = null;
        for (const row of lap.lap.samples) {
          const value = band.value(row);
          const along = timeMode ? row[1] / span : row[0];
          if (value === null || !finite(along)) {
            previous = null;
            continue;
          }
          const x = left + (right - left) * along;
          const y = base - (Math.min(value, band.top) / band.top) * 50;
          const gap = previous && (row[1] - previous[1] > 0.5 || Math.abs(row[0] - previous[0]) > 0.03);
          if (!previous || gap) g.moveTo(x, y);
          else g.lineTo(x, y);
          previous = row;
        }
        g.stroke();
      });
    });
    g.fillStyle = '#a7b2be';
    g.textBaseline = 'alphabetic';
    for (let k = 0; k <= 4; k += 1) {
      g.textAlign = k === 0 ? 'left' : k === 4 ? 'right' : 'center';
      const label = timeMode ? ((span * k) / 4).toFixed(1) + 's' : k * 25 + '%';
      g.fillText(label, left + ((right - left) * k) / 4, height - 2);
    }
  }

  // --- export and import --------------------------------------------------------------------------------

  async function exportLap(side) {
    const item = chosen(side === 'B' ? 'B' : 'A');
    if (!item) return;
    try {
      const copy = structuredClone(item.file);
      copy.driver = $('replayIncludeName').checked ? item.driver : '';
      const document_ = window.VelorinLapFile.validate(copy);
      const filename = window.VelorinLapFile.filename(document_);
      const contents = window.VelorinLapFile.serialize(document_);
      const bridge = core();
      if (bridge) {
        const saved = await bridge.invoke('export_lap_file', { filename, contents });
        setStatus(saved === true ? TEXT.saved : TEXT.cancelled);
        return;
      }
      const url = URL.createObjectURL(new Blob([contents], { type: 'application/json' }));
      const link = el('a', { href: url, download: filename });
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
      setStatus(TEXT.downloaded);
    } catch (error) {
      setStatus('Export failed: ' + messageOf(error));
    }
  }

  function setImporting(on) {
    state.importing = on;
    $('replayImport').disabled = on;
    $('replayRefresh').disabled = on;
  }

  function endWorker() {
    if (state.worker) state.worker.terminate();
    state.worker = null;
  }

  function readIbt(file) {
    return new Promise((resolve, reject) => {
      const worker = new Worker(IBT_WORKER_URL);
      state.worker = worker;
      worker.onmessage = (event) => {
        const data = event.data || {};
        if (data.progress !== undefined) {
          setStatus('Reading iRacing recording: ' + data.progress + '%');
        } else if (data.laps) {
          resolve({ laps: data.laps, notice: typeof data.notice === 'string' ? data.notice : '' });
        } else if (data.error !== undefined) {
          reject(new Error(String(data.error)));
        }
      };
      worker.onerror = (event) => {
        if (event && typeof event.preventDefault === 'function') event.preventDefault();
        reject(new Error(TEXT.ibtFault));
      };
      worker.postMessage(file);
    }).finally(() => endWorker());
  }

  function showImportDialog(laps, notice) {
    state.pending = laps;
    state.notice = notice;
    const noticeLine = $('replayImportNotice');
    noticeLine.textContent = notice;
    noticeLine.hidden = !notice;
    if (notice) setStatus(notice);
    const list = $('replayImportList');
    list.replaceChildren(...laps.map((lap, index) => {
      const positions = lap.lap.samples.some((row) => window.VelorinReplayModel.geo(row));
      const text = lapLabel(lap) + (lap.lap.complete ? ' \u00b7 Complete' : ' \u00b7 Partial') +
        (positions ? ' \u00b7 Positions recorded' : ' \u00b7 No positions');
      return el('label', { className: 'replayCheck' }, el('input', { type: 'checkbox', 'data-index': index }), ' ' + text);
    }));
    const dialog = $('replayImportDialog');
    if (typeof dialog.showModal === 'function') dialog.showModal();
    else dialog.setAttribute('open', '');
  }

  function closeDialog() {
    const dialog = $('replayImportDialog');
    if (typeof dialog.close === 'function' && dialog.open) dialog.close();
    else dialog.removeAttribute('open');
  }

  async function importFile(file) {
    setImporting(true);
    try {
      if (/\.ibt$/i.test(file.name)) {
        if (file.size > MAX_IBT) {
          setStatus(TEXT.ibtTooLarge);
          return;
        }
        setStatus(TEXT.reading);
        const read = await readIbt(file);
        showImportDialog(read.laps, read.notice);
        return;
      }
      if (file.size > window.VelorinLapFile.MAX_BYTES) {
        setStatus(TEXT.lapTooLarge);
        return;
      }
      const lap = window.VelorinLapFile.parse(await file.text());
      const ids = await window.VelorinLapLibrary.add([lap]);
      if (gameOf(lap) !== currentGame()) {
        // Listed only under its own game: the lists and lap A stay as they are.
        setStatus((ids.length ? 'Lap stored for ' : 'This lap is already in your library for ') + elsewhere(gameOf(lap)));
        return;
      }
      await refresh(ids.length ? 'import:' + ids[0] : undefined);
      setStatus(ids.length ? TEXT.imported : TEXT.duplicate);
    } catch (error) {
      setStatus('Import failed: ' + messageOf(error));
    } finally {
      setImporting(false);
    }
  }

  function elsewhere(game) {
    const label = GAME_LABELS[game];
    return label + '. Choose ' + label + ' under App game to replay it.';
  }

  async function importSelected() {
    const boxes = Array.from($('replayImportList').querySelectorAll('input[type="checkbox"]'));
    const picked = boxes.filter((box) => box.checked).map((box) => state.pending[Number(box.dataset.index)]).filter(Boolean);
    if (!picked.length) return;
    const button = $('replayImportSelected');
    button.disabled = true;
    try {
      const ids = await window.VelorinLapLibrary.add(picked);
      const notice = state.notice;
      closeDialog();
      state.pending = [];
      state.notice = '';
      const game = gameOf(picked[0]);
      const here = game === currentGame();
      if (here) await refresh(ids.length ? 'import:' + ids[0] : undefined);
      const count = ids.length + (ids.length === 1 ? ' lap' : ' laps');
      setStatus((here ? count + ' added to your imported library.'
        : count + ' added to your imported library for ' + GAME_LABELS[game] + '. Choose ' + GAME_LABELS[game] +
          ' under App game to replay ' + (ids.length === 1 ? 'it.' : 'them.')) + (notice ? ' ' + notice : ''));
    } catch (error) {
      setStatus(messageOf(error));
      closeDialog();
    } finally {
      button.disabled = false;
    }
  }

  async function removeImported() {
    const item = chosen('A');
    if (!item || item.local) return;
    if (!window.confirm(TEXT.removeConfirm)) return;
    try {
      await window.VelorinLapLibrary.remove(item.id);
      await refresh();
    } catch (error) {
      setStatus(messageOf(error));
    }
  }

  // --- wiring -------------------------------------------------------------------------------------------

  async function changeViewMode() {
    updateDisplay();
    const failure = TEXT.sceneSwitch + ' ' + state.sceneReason;
    if (!threeD() && state.beforeScene !== null) {
      // Back in 2D the 3D failure no longer applies.
      if ($('replayStatus').textContent === failure) setStatus(state.beforeScene);
      state.beforeScene = null;
    }
    if (state.model && threeD()) {
      try {
        await loadScene();
      } catch (error) {
        const current = $('replayStatus').textContent;
        if (state.beforeScene === null) state.beforeScene = current;
        setStatus(TEXT.sceneSwitch + ' ' + state.sceneReason);
      }
    }
    render();
  }

  function wire() {
    $('replayImport').addEventListener('click', () => $('replayFile').click());
    $('replayRefresh').addEventListener('click', () => refresh());
    $('replayFile').addEventListener('change', () => {
      const input = $('replayFile');
      const file = input.files && input.files[0];
      input.value = '';
      if (file) importFile(file);
    });
    $('replayLapA').addEventListener('change', () => select());
    $('replayLapB').addEventListener('change', () => select());
    $('replayColours').addEventListener('change', () => select());
    $('replayExportA').addEventListener('click', () => exportLap('A'));
    $('replayExportB').addEventListener('click', () => exportLap('B'));
    $('replayRemove').addEventListener('click', () => removeImported());
    $('replayViewMode').addEventListener('change', () => changeViewMode());
    $('replay2DFollow').addEventListener('change', () => state.top.setFollow($('replay2DFollow').value));
    $('replay2DZoom').addEventListener('input', () => state.top.setZoom(Number($('replay2DZoom').value) / 10));
    $('replay2DReset').addEventListener('click', () => state.top.reset());
    $('replayCamera').addEventListener('change', () => {
      if (state.scene) state.scene.setCamera($('replayCamera').value);
      render();
    });
    $('replayRoad').addEventListener('change', () => {
      if (state.scene) state.scene.setRoad($('replayRoad').checked);
      updateGeometry();
      render();
    });
    $('replayPlay').addEventListener('click', () => play());
    $('replayRestart').addEventListener('click', () => restart());
    $('replayCanvas').addEventListener('keydown', (event) => {
      if (event.key !== ' ' && event.code !== 'Space') return;
      event.preventDefault();
      play();
    });
    $('replayScrub').addEventListener('input', () => {
      pause();
      const span = state.mode === 'time' ? duration() : 1;
      state.value = (Number($('replayScrub').value) / 1000) * span;
      render();
    });
    $('replaySync').addEventListener('change', () => {
      pause();
      state.mode = $('replaySync').value === 'distance' ? 'distance' : 'time';
      state.value = 0;
      drawTraces();
      render();
    });
    $('replayImportSelected').addEventListener('click', () => importSelected());
    $('replayImportCancel').addEventListener('click', () => {
      closeDialog();
      state.pending = [];
      state.notice = '';
    });

    document.addEventListener('click', (event) => {
      const button = event.target instanceof Element ? event.target.closest('[data-replay-lap]') : null;
      if (!button || button.disabled) return;
      openSession(button.dataset.replaySession, Number(button.dataset.replayLap));
    });
    document.addEventListener('velorin:view', (event) => {
      const view = event.detail && event.detail.view;
      if (view === 'replay') {
        refresh();
        schedule();
      } else {
        pause();
        cancelFrame();
      }
    });
    document.addEventListener('velorin:game', () => {
      const game = currentGame();
      if (game === state.game) return;
      state.game = game;
      pause();
      state.selection += 1;
      state.refreshing += 1;
      state.model = null;
      if (state.top) state.top.clear();
      updateDisplay();
      if (viewActive()) refresh();
    });
    document.addEventListener('visibilitychange', () => {
      if (document.hidden) {
        pause();
        cancelFrame();
      } else {
        schedule();
      }
    });
    window.addEventListener('resize', () => {
      if (!viewActive()) return;
      drawTraces();
      if (state.top) state.top.draw();
      if (state.scene && threeD()) state.scene.resize();
    });
    window.addEventListener('velorin:units-changed', () => {
      if (!state.model) return;
      drawTraces();
      render();
    });
    window.addEventListener('pagehide', () => {
      endWorker();
      cancelFrame();
      if (state.scene) state.scene.dispose();
      state.scene = null;
      if (state.top) state.top.dispose();
    });
  }

  function openSession(id, index) {
    goReplay();
    return refresh('local:' + id + ':' + index);
  }

  function start() {
    if (!buildView()) return;
    state.game = currentGame();
    state.top = window.VelorinReplay2D.create($('replay2DCanvas'), (text) => { $('replay2DStatus').textContent = text; }, onMap, onCamera);
    wire();
    updateDisplay();
    // The navigation is regrouped on load; the entry goes back beside Lap Comparison afterwards.
    window.addEventListener('load', () => placeTab());
  }

  window.VelorinReplay = Object.freeze({ openSession, exportLap, refresh });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
