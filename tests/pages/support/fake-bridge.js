// A fake VelorinDesktop bridge for page tests. It records every invoke, answers from a table the test
// fills (window.__velorinFake.respond), and lets the test emit events and shortcut presses. The snapshot
// reads answer as the core does unless the test set an answer: the newest packet sent on their event, else
// the core's answer while it holds none. A command nobody answers is refused and reported to the harness
// (window.__velorinUnanswered), which fails the test: a page that asks something the test did not foresee
// would otherwise pass or fail by how fast the machine is.
(() => {
  const FULL_EVENT = 'velorin://telemetry';
  const FAST_EVENT = 'velorin://telemetry-fast';
  const state = {
    invokes: [],
    responses: {},
    listeners: new Map(),
    shortcuts: new Map(),
    newest: new Map(),
    overlayGame: null,
    unanswered: [],
    nextId: 1,
  };
  const config = window.__velorinFakeConfig || {};
  Object.assign(state.responses, config.responses || {});
  const snapshots = config.snapshots || {};

  // The session read carries no field lists; the relative read carries them.
  const lightCopy = (packet) => {
    if (!packet.telemetry || typeof packet.telemetry !== 'object') return packet;
    return { ...packet, telemetry: { ...packet.telemetry, field_data_included: false, cars: [], relative: [] } };
  };
  // The overlay game the core reads for: the last one the page selected, else the stored choice.
  const overlayGame = () => {
    if (state.overlayGame) return state.overlayGame;
    try {
      const stored = JSON.parse(localStorage.getItem('velorin.overlayGame.v1'));
      return stored && typeof stored.game === 'string' ? stored.game : 'iracing';
    } catch (error) {
      return 'iracing';
    }
  };
  // While another game is selected the core answers that game's feed (waiting until it sends) and an
  // empty fast snapshot of its own source.
  const idleFull = () => (overlayGame() === 'iracing' ? snapshots.idle
    : { ...snapshots.idle, source: 'overlay-game-waiting', message: 'Waiting for selected game' });
  const emptyFast = () => (overlayGame() === 'iracing' ? snapshots.emptyFast
    : { ...snapshots.emptyFast, source: 'external-full-only' });
  const snapshotReads = {
    get_local_iracing_session: () => (state.newest.has(FULL_EVENT) ? lightCopy(state.newest.get(FULL_EVENT)) : idleFull()),
    get_local_iracing_session_relative: () => (state.newest.has(FULL_EVENT) ? state.newest.get(FULL_EVENT) : idleFull()),
    get_fast_telemetry_snapshot: () => (state.newest.has(FAST_EVENT) && overlayGame() === 'iracing'
      ? state.newest.get(FAST_EVENT) : emptyFast()),
  };
  const unanswered = (name) => {
    state.unanswered.push(name);
    if (typeof window.__velorinUnanswered === 'function') window.__velorinUnanswered(name);
    return Promise.reject(`Command ${name} not found`);
  };
  // The outside addresses the core gives its pages; made-up ones here, so a page that writes its own
  // addresses shows.
  window.VelorinHosts = Object.freeze(config.hosts || {
    seasonCalendar: 'https://calendar.standin.test/season-calendar.json', memberSite: 'https://members.standin.test/',
  });

  const answer = (name, args) => {
    let entry = Object.prototype.hasOwnProperty.call(state.responses, name) ? state.responses[name] : undefined;
    if (entry === undefined && snapshotReads[name]) entry = snapshotReads[name]();
    if (entry === undefined) return unanswered(name);
    if (name === 'set_overlay_game' && args && typeof args.game === 'string' && !(entry && entry.__reject !== undefined)) {
      state.overlayGame = args.game;
    }
    if (entry && typeof entry === 'object' && entry.__reject !== undefined) return Promise.reject(entry.__reject);
    if (entry && typeof entry === 'object' && entry.__sequence) {
      const next = entry.__sequence.length > 1 ? entry.__sequence.shift() : entry.__sequence[0];
      if (next && typeof next === 'object' && next.__reject !== undefined) return Promise.reject(next.__reject);
      return Promise.resolve(structuredClone(next));
    }
    return Promise.resolve(entry === null ? null : structuredClone(entry));
  };

  const bridge = {
    windowLabel: config.windowLabel || 'main',
    core: {
      invoke(name, args) {
        state.invokes.push({ name, args: args === undefined ? {} : structuredClone(args), at: Date.now() });
        return answer(name, args);
      },
    },
    event: {
      listen(name, handler) {
        if (config.failListen && config.failListen.includes(name)) return Promise.reject('listen refused');
        const id = state.nextId++;
        if (!state.listeners.has(name)) state.listeners.set(name, new Map());
        state.listeners.get(name).set(id, handler);
        return Promise.resolve(() => bridge.event.unlisten(name, id));
      },
      unlisten(name, id) {
        const forName = state.listeners.get(name);
        if (forName) forName.delete(id);
        return Promise.resolve();
      },
      emit(name, payload) {
        window.__velorinFake.emit(name, payload);
        return Promise.resolve(null);
      },
      emitTo(label, name, payload) {
        if (label === bridge.windowLabel) window.__velorinFake.emit(name, payload);
        return Promise.resolve(null);
      },
    },
    // The framework's query members answer from the same table, under their command names.
    app: {
      getName: () => bridge.core.invoke('desktop:app|name'),
      getVersion: () => bridge.core.invoke('desktop:app|version'),
      getIdentifier: () => bridge.core.invoke('desktop:app|identifier'),
    },
    globalShortcut: {
      register(accelerators, handler) {
        for (const accelerator of [].concat(accelerators)) {
          if (state.shortcuts.has(accelerator)) return Promise.reject(`Shortcut ${accelerator} is already registered`);
          state.shortcuts.set(accelerator, handler);
        }
        return Promise.resolve();
      },
      unregister(accelerators) {
        for (const accelerator of [].concat(accelerators)) state.shortcuts.delete(accelerator);
        return Promise.resolve();
      },
      unregisterAll() {
        state.shortcuts.clear();
        return Promise.resolve();
      },
      isRegistered(accelerator) {
        return Promise.resolve(state.shortcuts.has(accelerator));
      },
    },
  };

  window.__velorinFake = {
    state,
    invokes: () => state.invokes.map((call) => ({ name: call.name, args: call.args, at: call.at })),
    clearInvokes: () => { state.invokes.length = 0; },
    unanswered: () => state.unanswered.slice(),
    respond: (name, value) => { state.responses[name] = value; },
    emit: (name, payload) => {
      if ((name === FULL_EVENT || name === FAST_EVENT) && payload && typeof payload === 'object' && !Array.isArray(payload)) {
        state.newest.set(name, structuredClone(payload));
        // A full packet that is not connected empties the core's fast cache.
        if (name === FULL_EVENT && payload.connected !== true) state.newest.delete(FAST_EVENT);
      }
      const forName = state.listeners.get(name);
      if (!forName) return 0;
      for (const [id, handler] of forName) handler({ event: name, id, payload: structuredClone(payload) });
      return forName.size;
    },
    listenerCount: (name) => (state.listeners.get(name) ? state.listeners.get(name).size : 0),
    press: (accelerator, pressState = 'Pressed') => {
      const handler = state.shortcuts.get(accelerator);
      if (!handler) return false;
      handler({ shortcut: accelerator, id: 1, state: pressState });
      return true;
    },
    shortcuts: () => [...state.shortcuts.keys()],
  };
  if (!config.noBridge) window.VelorinDesktop = bridge;
})();
