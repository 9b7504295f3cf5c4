// Simulator picker of the navigation column: the app game (iRacing or Le Mans Ultimate) that decides what the
// main window offers, the Le Mans Ultimate connection state, automatic switching when exactly one simulator
// runs, the LMU track lookup and the gate over views that need iRacing.
//
// window.VelorinSimulator
//   busy                           true while a switch is running
//   choose(game, automatic)        switches the overlay game (and the app game for iracing and lmu); answers
//                                  whether the switch happened
//   render(status)                 takes an LmuStatus: track lookup, connection line, automatic detection
//   refresh()                      one get_lmu_status read (none while one runs or without the bridge)
//   connection()                   writes the LMU state into the status pill and the top bar while both
//                                  games are Le Mans Ultimate
//   current()                      the app game: "iracing" | "lmu"
// Uses: VelorinGames (overlay-games.js, loaded before), VelorinRuntime.invoke, go (desktop-app.js) and
// Companion.go when the live companion is loaded.
(() => {
  const APP_GAME_KEY = 'velorin.appGame.v1';
  const AUTO_GAME_KEY = 'velorin.autoGame.v1';
  const LABELS = { iracing: 'iRacing', lmu: 'Le Mans Ultimate', f1: 'F1 25/26', ac: 'Assetto Corsa' };
  const POLL_AFTER_MS = 500;
  const MANUAL_HOLD_MS = 15000;
  const TRACK_RETRY_MS = 10000;
  const DETECTION_COUNT = 3;
  const UNGATED_VIEWS = ['view-lmu', 'view-overlays', 'view-settings', 'view-dashboard', 'view-corners', 'view-history',
    'view-analysis', 'view-replay', 'view-live', 'view-tracks', 'view-comparison', 'view-telemetry'];

  const byId = (id) => document.getElementById(id);
  const known = (id) => Object.prototype.hasOwnProperty.call(LABELS, id);

  function stored(key) {
    try {
      return localStorage.getItem(key);
    } catch (_) {
      return null;
    }
  }

  function store(key, value) {
    try {
      localStorage.setItem(key, value);
    } catch (_) {
      // Storage refused: the choice holds for this run.
    }
  }

  const state = {
    appGame: stored(APP_GAME_KEY) === 'lmu' ? 'lmu' : 'iracing',
    auto: stored(AUTO_GAME_KEY) !== '0',
    polling: false,
    lastStatus: null,
    candidate: null,
    count: 0,
    manualUntil: 0,
    catalogAsked: false,
    track: { key: null, attemptAt: 0 },
    // Apart from the track's bookkeeping: a lookup still running for the previous track holds off the next.
    trackLookupRunning: false,
  };

  function bridgePresent() {
    const bridge = window.VelorinDesktop;
    return !!(bridge && bridge.core && typeof bridge.core.invoke === 'function');
  }

  function setDetection(text) {
    const line = byId('gameDetection');
    if (line) line.textContent = text;
  }

  function openView(view) {
    if (typeof Companion !== 'undefined' && Companion && typeof Companion.go === 'function') Companion.go(view);
    else go(view);
  }

  function errorText(error) {
    return error && error.message ? error.message : String(error);
  }

  function gamesBusy() {
    return VelorinGames.busy === true;
  }

  function connection() {
    const status = state.lastStatus;
    if (state.appGame !== 'lmu' || VelorinGames.current() !== 'lmu' || !status) return;
    const raw = String(status.state === undefined || status.state === null ? '' : status.state);
    const text = 'LMU — ' + (raw === 'live' ? 'live telemetry' : raw.replace(/-/g, ' '));
    for (const id of ['sdkPill', 'workspaceStatus']) {
      const element = byId(id);
      if (element) element.textContent = text;
    }
  }

  function askCatalogOnce() {
    if (state.catalogAsked || !bridgePresent()) return;
    state.catalogAsked = true;
    Promise.resolve(VelorinRuntime.invoke('get_lmu_catalog', { refresh: false })).catch(() => {
      state.catalogAsked = false;
    });
  }

  function renderMode() {
    document.body.setAttribute('data-app-game', state.appGame);
    const select = byId('appGameSelect');
    if (select) select.value = state.appGame;
    store(APP_GAME_KEY, state.appGame);
    for (const element of document.querySelectorAll('[data-game-label]')) element.textContent = LABELS[state.appGame];
    connection();
    if (state.appGame === 'lmu') askCatalogOnce();
  }

  function setAuto(on) {
    state.auto = on;
    store(AUTO_GAME_KEY, on ? '1' : '0');
    const box = byId('appGameAuto');
    if (box) box.checked = on;
  }

  // `restored`: the stored app game put back at start, which was neither detected nor picked just now.
  async function choose(next, automatic, restored = false) {
    if (simulator.busy || gamesBusy()) return false;
    simulator.busy = true;
    const select = byId('appGameSelect');
    if (select) select.disabled = true;
    try {
      if ((await VelorinGames.select(next)) !== true) return false;
      if (next === 'lmu' || next === 'iracing') {
        state.appGame = next;
        renderMode();
      }
      if (!automatic) {
        state.manualUntil = Date.now() + MANUAL_HOLD_MS;
        setAuto(false);
      }
      setDetection(automatic && !restored ? 'Detected ' + LABELS[next] + ' · switched automatically' : 'Selected ' + LABELS[next]);
      if (next === 'lmu') openView('dashboard');
      else if (next === 'f1' || next === 'ac') openView('overlays');
      else if (next === 'iracing' && !automatic) openView('dashboard');
      return true;
    } catch (error) {
      setDetection('Could not switch games: ' + errorText(error));
      return false;
    } finally {
      simulator.busy = false;
      if (select) {
        select.disabled = false;
        select.value = state.appGame;
      }
    }
  }

  function resolveTrack(status) {
    const sample = status && status.sample && typeof status.sample === 'object' ? status.sample : null;
    if (state.appGame !== 'lmu' || !sample || typeof sample.track !== 'string' || sample.track === '') return;
    const key = JSON.stringify([sample.track, sample.trackLength, sample.session]);
    if (key !== state.track.key) state.track = { key, attemptAt: 0 };
    const track = state.track;
    if (state.trackLookupRunning || (track.attemptAt && Date.now() - track.attemptAt < TRACK_RETRY_MS)) return;
    state.trackLookupRunning = true;
    track.attemptAt = Date.now();
    // Answers and failures show nowhere: the lookup is tried again every 10 s while the track stays.
    Promise.resolve(VelorinRuntime.invoke('resolve_lmu_track', { track: sample.track }))
      .then((layout) => {
        if (!layout || !layout.id) throw new Error('Sync LMU content to identify this track.');
        return VelorinRuntime.invoke('get_lmu_track_map', { id: layout.id, refresh: false });
      })
      .catch(() => {})
      .then(() => { state.trackLookupRunning = false; });
  }

  function typingInField() {
    const element = document.activeElement;
    if (!element) return false;
    if (element.isContentEditable) return true;
    const tag = element.tagName;
    return (tag === 'INPUT' && element.type !== 'checkbox') || tag === 'TEXTAREA' || tag === 'SELECT';
  }

  function replayViewActive() {
    const view = byId('view-replay');
    return !!view && view.classList.contains('active');
  }

  function detect(status) {
    if (!state.auto || simulator.busy || gamesBusy() || Date.now() < state.manualUntil) return;
    const running = Array.isArray(status.runningGames) ? status.runningGames : [];
    if (running.length !== 1) {
      state.candidate = null;
      state.count = 0;
      setDetection(running.length > 1 ? 'Multiple simulators open — choose a game manually.'
        : 'Auto-detect on · waiting for a simulator');
      return;
    }
    const target = running[0];
    if (!known(target)) return;
    const capture = status.capture && typeof status.capture === 'object' ? status.capture : {};
    if (typingInField() || replayViewActive() || capture.active === true) {
      state.candidate = null;
      state.count = 0;
      setDetection(LABELS[target] + ' detected · switching paused while you work');
      return;
    }
    if (state.candidate === target) state.count += 1;
    else {
      state.candidate = target;
      state.count = 1;
    }
    if (state.count >= DETECTION_COUNT && VelorinGames.current() !== target) {
      choose(target, true);
    } else if (VelorinGames.current() === target) {
      setDetection(LABELS[target] + ' detected' + (target === 'f1' || target === 'ac' ? ' · overlays only' : ''));
    }
  }

  function render(status) {
    state.lastStatus = status && typeof status === 'object' ? status : null;
    if (!state.lastStatus) return;
    resolveTrack(state.lastStatus);
    connection();
    detect(state.lastStatus);
  }

  async function refresh() {
    if (state.polling || !bridgePresent()) return;
    state.polling = true;
    try {
      render(await VelorinRuntime.invoke('get_lmu_status', {}));
    } catch (_) {
      setDetection('Connection status unavailable. Check that the game is running.');
    } finally {
      state.polling = false;
    }
  }

  function pollForever() {
    refresh().finally(() => setTimeout(pollForever, POLL_AFTER_MS));
  }

  // ---- view gate under Le Mans Ultimate ----

  function gateCard(view) {
    const card = document.createElement('section');
    card.className = 'card gameGate';
    const eyebrow = document.createElement('div');
    eyebrow.className = 'eyebrow';
    eyebrow.textContent = 'LE MANS ULTIMATE';
    const heading = document.createElement('h3');
    const text = document.createElement('p');
    if (view.id === 'view-race') {
      heading.textContent = 'Available for iRacing only';
      text.textContent = 'Race Finder and owned-content sync use iRacing services. Switch to iRacing to use them.';
    } else {
      heading.textContent = 'Choose a supported page';
      text.textContent = 'Open the Dashboard for LMU sessions, replay and Corner Notes.';
    }
    const buttons = document.createElement('div');
    buttons.className = 'row';
    const open = document.createElement('button');
    open.type = 'button';
    open.className = 'btn';
    open.textContent = 'Open Dashboard';
    open.addEventListener('click', () => openView('dashboard'));
    const back = document.createElement('button');
    back.type = 'button';
    back.className = 'btn primary';
    back.textContent = 'Switch to iRacing';
    back.addEventListener('click', () => { choose('iracing', false); });
    buttons.append(open, back);
    card.append(eyebrow, heading, text, buttons);
    return card;
  }

  function gateViews() {
    for (const view of document.querySelectorAll('.shell > .view')) {
      if (!view.id || UNGATED_VIEWS.includes(view.id) || view.hasAttribute('data-lmu-gated')) continue;
      view.setAttribute('data-lmu-gated', '');
      view.appendChild(gateCard(view));
    }
  }

  function watchForViews() {
    gateViews();
    const shell = document.querySelector('.shell') || document.body;
    new MutationObserver(gateViews).observe(shell, { childList: true });
  }

  // ---- wiring ----

  function wire() {
    const select = byId('appGameSelect');
    if (select) select.addEventListener('change', () => { choose(select.value, false); });
    const box = byId('appGameAuto');
    if (box) {
      box.checked = state.auto;
      box.addEventListener('change', () => {
        setAuto(box.checked);
        state.candidate = null;
        state.count = 0;
        state.manualUntil = 0;
        setDetection(box.checked ? 'Automatic selection enabled. Waiting for a running simulator.'
          : 'Automatic selection off. Your game choice stays selected.');
      });
    }
    // A hand-picked overlay game is the user's choice: detection must not undo it, and its line says so.
    const pickedByHand = () => {
      if (!state.auto) return;
      setAuto(false);
      state.candidate = null;
      state.count = 0;
      setDetection('Auto-detect off · overlay game picked by hand');
    };
    const overlayGame = byId('overlayGame');
    if (overlayGame) overlayGame.addEventListener('change', pickedByHand);
    const apply = byId('overlayGameApply');
    if (apply) apply.addEventListener('click', pickedByHand);
    document.addEventListener('velorin:game', () => {
      const applied = VelorinGames.current();
      if (applied === 'lmu' || applied === 'iracing') {
        state.appGame = applied;
        renderMode();
      }
      const source = byId('selectedOverlaySource');
      if (source) source.textContent = VelorinGames.label();
    });
    document.addEventListener('click', (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target) return;
      if (target.closest('[data-switch-iracing]')) choose('iracing', false);
      else if (target.closest('[data-open-lmu]')) openView('dashboard');
    });
  }

  const simulator = {
    busy: false,
    choose,
    render,
    refresh,
    connection,
    current: () => state.appGame,
  };
  window.VelorinSimulator = simulator;

  wire();
  watchForViews();
  renderMode();
  pollForever();
  // After a start in LMU mode Le Mans Ultimate is the overlay game too, once the restored choice is sent;
  // a stored F1 or Assetto Corsa choice stays, since the user picked it for the overlays alone.
  if (state.appGame === 'lmu' && bridgePresent()) {
    const waitForGames = setInterval(() => {
      if (gamesBusy()) return;
      clearInterval(waitForGames);
      if (VelorinGames.current() === 'lmu' || VelorinGames.current() === 'iracing') choose('lmu', true, true);
    }, 100);
  }
})();
