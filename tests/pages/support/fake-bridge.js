// A fake VelorinDesktop bridge for page tests. It records every invoke, answers from a table the test
// fills (window.__velorinFake.respond), and lets the test emit events and shortcut presses.
(() => {
  const state = {
    invokes: [],
    responses: {},
    listeners: new Map(),
    shortcuts: new Map(),
    nextId: 1,
  };
  const config = window.__velorinFakeConfig || {};
  Object.assign(state.responses, config.responses || {});
  // The outside addresses the core gives its pages; made-up ones here, so a page that writes its own
  // addresses shows.
  window.VelorinHosts = Object.freeze(config.hosts || {
    seasonCalendar: 'https://calendar.standin.test/season-calendar.json', memberSite: 'https://members.standin.test/',
  });

  const answer = (name, args) => {
    const entry = Object.prototype.hasOwnProperty.call(state.responses, name) ? state.responses[name] : undefined;
    if (entry === undefined) return Promise.reject(`Command ${name} not found`);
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
    respond: (name, value) => { state.responses[name] = value; },
    emit: (name, payload) => {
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
