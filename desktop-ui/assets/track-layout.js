// Loader and viewer of a track configuration's artwork: iRacing layers from get_track_layout, or one SVG layer
// generated from a Le Mans Ultimate centre line. Layers are shown as images from object URLs, never as inline
// markup. One cache and one strictly serial request queue per page.
//
//   VelorinTrackLayout.load(id, retry = false)    -> Promise of [{name, svg, url, autoTurns?}]
//   VelorinTrackLayout.mount(root, id, retry = false)   dispatches "velorin:layout-shown" on root once the
//                                                  layers are on show
//   VelorinTrackLayout.enqueue(job)                runs job() (which may return a promise) in the same queue,
//                                                  for callers that ask the core for artwork themselves
// Uses VelorinDesktop.core.invoke and, when present, VelorinTrackTurns.detect.
(function () {
  'use strict';

  const LMU_KEY = /^lmu:[a-f0-9]{40}$/;
  const MAX_LAYER = 600000;
  const NO_BRIDGE = 'Open Velorin for Windows to load track layouts.';
  const BAD_LMU = 'Invalid LMU map';
  const NO_LAYOUT = 'No official layout was returned for this configuration.';
  const BAD_LAYER = 'Invalid track layer';
  const NO_TRACK_ID = 'Layout unavailable: this recording has no configuration TrackID. New sessions capture it automatically.';
  // An LMU track the content catalogue could not name yet ("lmu:" without a layout key).
  const NO_LMU_KEY = 'Layout unavailable: sync LMU content to identify this track.';
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const OFFLINE = 'Track artwork needs an internet connection.';

  const cache = new Map();
  const loaded = [];
  let tail = Promise.resolve();

  function invoker() {
    const bridge = window.VelorinDesktop;
    return bridge && bridge.core && typeof bridge.core.invoke === 'function' ? bridge.core : null;
  }

  function messageOf(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  async function call(name, args) {
    try {
      return await invoker().invoke(name, args);
    } catch (error) {
      throw new Error(messageOf(error));
    }
  }

  function objectUrl(svg) {
    return URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }));
  }

  function validLmuPoints(points) {
    if (!Array.isArray(points) || points.length < 20 || points.length > 30000) return false;
    return points.every((p) => Array.isArray(p) && p.length === 3 &&
      p.every((v) => typeof v === 'number' && Number.isFinite(v)));
  }

  async function loadLmu(key, retry) {
    const map = await call('get_lmu_track_map', { id: key.slice(4), refresh: retry });
    if (!map || typeof map !== 'object' || map.key !== key || !validLmuPoints(map.points)) throw new Error(BAD_LMU);
    const points = map.points;
    let loX = Infinity;
    let hiX = -Infinity;
    let loZ = Infinity;
    let hiZ = -Infinity;
    for (const p of points) {
      loX = Math.min(loX, p[0]);
      hiX = Math.max(hiX, p[0]);
      loZ = Math.min(loZ, p[2]);
      hiZ = Math.max(hiZ, p[2]);
    }
    const minX = loX - 30;
    const minZ = loZ - 30;
    const width = hiX - minX + 30;
    const height = hiZ - minZ + 30;
    const path = points.map((p, i) => (i === 0 ? 'M' : 'L') + p[0].toFixed(3) + ',' + p[2].toFixed(3)).join(' ') + 'Z';
    const svg = '<svg xmlns="' + SVG_NS + '" viewBox="' + [minX, minZ, width, height].join(' ') + '"><path d="' + path +
      '" fill="none" stroke="#9ab8cb" stroke-width="12" stroke-linejoin="round"/></svg>';
    const turns = window.VelorinTrackTurns && typeof window.VelorinTrackTurns.detect === 'function'
      ? window.VelorinTrackTurns.detect(points) : [];
    const autoTurns = turns.map((turn) => ({
      corner: turn.corner, pin: [(turn.x - minX) / width, (turn.z - minZ) / height],
    }));
    return [{ name: 'active', autoTurns, svg, url: objectUrl(svg) }];
  }

  async function loadTrackId(trackId) {
    const layout = await call('get_track_layout', { trackId });
    if (!layout || typeof layout !== 'object' || layout.trackId !== trackId || !Array.isArray(layout.layers) ||
        !layout.layers.some((layer) => layer && layer.name === 'active')) {
      throw new Error(NO_LAYOUT);
    }
    for (const layer of layout.layers) {
      if (!layer || typeof layer.svg !== 'string' || layer.svg.length > MAX_LAYER) throw new Error(BAD_LAYER);
    }
    return layout.layers.map((layer) => ({ name: layer.name, svg: layer.svg, url: objectUrl(layer.svg) }));
  }

  async function fetchLayers(id, retry) {
    if (!invoker()) throw new Error(NO_BRIDGE);
    const layers = typeof id === 'string' && LMU_KEY.test(id) ? await loadLmu(id, retry) : await loadTrackId(id);
    loaded.push(layers);
    return layers;
  }

  // Each job starts only once the one before it has settled, so the page never has two requests in flight.
  function enqueue(job) {
    const task = tail.then(() => job());
    tail = task.then(() => undefined, () => undefined);
    return task;
  }

  // The object URLs of a load's layers go once nothing can reach them.
  function release(layers) {
    const at = loaded.indexOf(layers);
    if (at < 0) return;
    loaded.splice(at, 1);
    for (const layer of layers) URL.revokeObjectURL(layer.url);
  }

  function load(id, retry = false) {
    const replaced = retry && cache.has(id) ? cache.get(id) : null;
    if (retry) cache.delete(id);
    if (cache.has(id)) return cache.get(id);
    const task = enqueue(() => fetchLayers(id, retry === true));
    // A remembered failure is not an unhandled one; callers attach their own handlers.
    task.catch(() => {});
    cache.set(id, task);
    // The load a retry replaces is freed once the new one has settled: images drawn from it meanwhile
    // have their pictures by then.
    if (replaced) {
      const free = () => replaced.then(release, () => {});
      task.then(free, free);
    }
    return task;
  }

  function identityOf(id) {
    if (typeof id === 'string' && LMU_KEY.test(id)) return id;
    const number = Number(id);
    return Number.isSafeInteger(number) && number > 0 ? number : null;
  }

  // Artwork images open no context menu, drag out or open in a new window.
  function guardArtwork(element) {
    for (const type of ['contextmenu', 'dragstart', 'auxclick']) {
      element.addEventListener(type, (event) => event.preventDefault());
    }
  }

  function mount(root, id, retry = false) {
    if (!root) return;
    const identity = identityOf(id);
    if (identity === null) {
      root.textContent = typeof id === 'string' && id.startsWith('lmu:') ? NO_LMU_KEY : NO_TRACK_ID;
      root.className = 'trackMap empty';
      root.dataset.mapId = '';
      return;
    }
    const text = String(identity);
    if (root.dataset.mapId === text && !retry) return;
    root.dataset.mapId = text;
    root.className = 'trackMap';
    root.textContent = 'Loading official track layout\u2026';
    const current = () => root.isConnected && root.dataset.mapId === text;
    load(identity, retry === true).then((layers) => {
      if (!current()) return;
      const stack = document.createElement('div');
      stack.className = 'trackMapLayers';
      stack.setAttribute('role', 'img');
      stack.setAttribute('aria-label', 'Game-provided layout for track configuration ' + text);
      guardArtwork(stack);
      for (const layer of layers) {
        const image = document.createElement('img');
        image.alt = '';
        image.draggable = false;
        image.addEventListener('error', () => {
          if (current() && stack.parentNode === root) root.textContent = 'Track artwork could not be displayed.';
        });
        image.src = layer.url;
        stack.appendChild(image);
      }
      root.replaceChildren(stack);
      // Callers whose text speaks of the artwork learn that it is on show.
      root.dispatchEvent(new Event('velorin:layout-shown'));
    }, (error) => {
      if (!current()) return;
      const text = error && error.message !== undefined ? String(error.message) : String(error);
      const message = document.createElement('span');
      const parts = [message];
      // The core's offline text leads with its own sentence; the network library's words follow as detail.
      if (text.startsWith(OFFLINE + ' ')) {
        message.textContent = OFFLINE;
        const detail = document.createElement('span');
        detail.className = 'small trackMapDetail';
        detail.textContent = text.slice(OFFLINE.length + 1);
        parts.push(detail);
      } else {
        message.textContent = text;
      }
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'btn';
      button.textContent = 'Retry map';
      button.addEventListener('click', () => mount(root, identity, true));
      root.replaceChildren(...parts, button);
    });
  }

  window.addEventListener('pagehide', () => {
    for (const layers of loaded) for (const layer of layers) URL.revokeObjectURL(layer.url);
  });

  window.VelorinTrackLayout = Object.freeze({ load, mount, enqueue });
})();
