// Top view of the replay: the recorded driving lines of laps A and B, the two cars, a scale bar, and a track map
// underneath as context only (the Le Mans Ultimate centre line, or the iRacing artwork's road edges fitted onto
// the recorded lap off the page thread). The recorded coordinates are never moved; only the map is fitted.
//
// VelorinReplay2D
//   create(host, status, onMap, onCamera)  a view in host; status(text), onMap(map or null), onCamera({follow, zoom})
//     .load(model) .draw(states?) .setFollow(mode) .setZoom(factor) .reset() .camera() .clear()
//     .setVisible(flag) .dispose()
//   decode(svgText)         the two road edges of an artwork layer, 768 points {x, z} each, or throws
//   contourPaths(d)         path data split into two absolute closed sub-paths, or throws
// Artwork requests go through VelorinTrackLayout.enqueue, the page's one serial artwork queue. Uses
// VelorinDesktop.core.invoke, VelorinUnits.distance and the worker assets/track-map-worker.js.
(function (root) {
  'use strict';

  const SVG_NS = 'http://www.w3.org/2000/svg';
  const MAX_PATH = 600000;
  const CONTOUR_POINTS = 768;
  const ALIGN_TIMEOUT_MS = 15000;
  const LMU_KEY = /^lmu:[0-9a-f]{40}$/;
  const COLOURS = ['#58aaff', '#ffba66'];
  const FOLLOW = ['free', 'a', 'b', 'both'];
  const NUMBER = '[+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?';
  const ORIGIN = new RegExp('^\\s*([Mm])\\s*(' + NUMBER + ')(?:\\s*,\\s*|\\s+)(' + NUMBER + ')');

  const TEXT = Object.freeze({
    loading: 'Recorded GPS paths. Loading matching iRacing map\u2026',
    noLmuKey: 'Sync LMU content before recording to identify the layout.',
    lmuMismatch: 'Map identity mismatch',
    lmuDone: 'LMU game-provided centreline, aligned in world coordinates. Road width is illustrative.',
    lmuOnly: 'Recorded LMU path only. ',
    noFullLap: 'Recorded GPS paths only. A continuous full lap is needed to align map artwork.',
    noLookup: 'Recorded GPS paths only. Track-map lookup requires a recorded TrackID and the desktop app.',
    gpsOnly: 'Recorded GPS paths only. ',
    trackMismatch: 'Track map identity does not match.',
    noActive: 'No active track outline was returned.',
    timeout: 'Map alignment timed out. Recorded GPS paths remain available.',
    fault: 'Map alignment failed. Showing recorded GPS paths only.',
    decoder: 'This map artwork needs a different geometry decoder.',
    contour: 'Invalid map contour.',
    artwork: 'Invalid map artwork.',
    pieces: 'Map artwork requires a different outline decoder.',
    closed: 'Map outline is not closed.',
    origin: 'Unsupported map origin.',
  });

  function messageOf(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function contourPaths(d) {
    if (typeof d !== 'string' || d.length > MAX_PATH) throw new Error(TEXT.artwork);
    const pieces = d.trim().split(/(?=[Mm])/).map((piece) => piece.trimEnd()).filter((piece) => piece !== '');
    if (pieces.length !== 2) throw new Error(TEXT.pieces);
    const out = [];
    let start = null;
    for (const piece of pieces) {
      if (!/[zZ]\s*$/.test(piece)) throw new Error(TEXT.closed);
      const match = ORIGIN.exec(piece);
      if (!match) throw new Error(TEXT.origin);
      let x = Number(match[2]);
      let y = Number(match[3]);
      let rest = piece.slice(match[0].length);
      // After a close command the current point is the first sub-path's start.
      if (match[1] === 'm' && start) {
        x += start[0];
        y += start[1];
      }
      // Coordinates straight after a relative move are relative line-tos; keep them so once the move is absolute.
      if (match[1] === 'm' && /^[\s,]*[+\-.\d]/.test(rest)) rest = ' l' + rest;
      if (!start) start = [x, y];
      out.push('M' + x + ',' + y + rest);
    }
    return out;
  }

  function decode(svgText) {
    if (typeof svgText !== 'string' || svgText.length > MAX_PATH) throw new Error(TEXT.artwork);
    const doc = new DOMParser().parseFromString(svgText, 'image/svg+xml');
    if (doc.getElementsByTagName('parsererror').length || doc.querySelector('[transform]')) throw new Error(TEXT.decoder);
    const paths = doc.getElementsByTagNameNS(SVG_NS, 'path');
    if (paths.length !== 1 || doc.getElementsByTagName('path').length !== 1) throw new Error(TEXT.decoder);
    return contourPaths(paths[0].getAttribute('d') || '').map((data) => {
      const element = document.createElementNS(SVG_NS, 'path');
      element.setAttribute('d', data);
      const length = element.getTotalLength();
      if (!Number.isFinite(length) || length < 1) throw new Error(TEXT.contour);
      const points = new Array(CONTOUR_POINTS);
      for (let i = 0; i < CONTOUR_POINTS; i += 1) {
        const p = element.getPointAtLength((i * length) / CONTOUR_POINTS);
        points[i] = { x: p.x, z: p.y };
      }
      return points;
    });
  }

  function core() {
    const bridge = root.VelorinDesktop;
    return bridge && bridge.core && typeof bridge.core.invoke === 'function' ? bridge.core : null;
  }

  // Through the artwork view's queue, so the page never asks the core for two layouts at once.
  function ask(name, args) {
    const job = () => core().invoke(name, args);
    const queue = root.VelorinTrackLayout;
    return queue && typeof queue.enqueue === 'function' ? queue.enqueue(job) : job();
  }

  function distanceText(metres, decimals) {
    const units = root.VelorinUnits;
    return units && typeof units.distance === 'function' ? units.distance(metres, decimals) : metres.toFixed(decimals) + ' m';
  }

  function create(host, status, onMap, onCamera) {
    const report = (text) => { if (typeof status === 'function') status(text); };
    const reportMap = (map) => { if (typeof onMap === 'function') onMap(map); };

    const canvas = document.createElement('canvas');
    canvas.setAttribute('role', 'img');
    canvas.setAttribute('aria-label', 'Top view of recorded racing lines and car positions');
    canvas.style.touchAction = 'none';
    host.appendChild(canvas);
    const context = canvas.getContext('2d');

    let model = null;
    let map = null;
    let states = [null, null];
    let generation = 0;
    let worker = null;
    let timer = null;
    let visible = true;
    let zoom = 1;
    let pan = { x: 0, y: 0 };
    let drag = null;
    let follow = 'free';
    let focus = null;
    let view = null;
    const layouts = new Map();

    const reportCamera = () => { if (typeof onCamera === 'function') onCamera({ follow, zoom }); };

    function stopAlignment() {
      if (worker) worker.terminate();
      worker = null;
      if (timer !== null) clearTimeout(timer);
      timer = null;
    }

    function setMap(next) {
      map = next;
      reportMap(map);
    }

    function fittingPath() {
      for (let i = 0; i < model.paths.length; i += 1) {
        const path = model.paths[i];
        if (!path || (path.lap && path.lap.lap && path.lap.lap.pit)) continue;
        const points = path.points;
        if (points[0].d > 0.025 || points[points.length - 1].d < 0.975) continue;
        if (points.slice(1).every((p) => p.joined)) return i;
      }
      return -1;
    }

    async function loadLmu(current) {
      const path = model.paths.find(Boolean);
      const key = path.lap && path.lap.track ? path.lap.track.id : null;
      try {
        if (typeof key !== 'string' || !LMU_KEY.test(key)) throw new Error(TEXT.noLmuKey);
        if (!core()) throw new Error(TEXT.noLmuKey);
        const answer = await ask('get_lmu_track_map', { id: key.slice(4), refresh: false });
        if (current !== generation) return;
        if (!answer || answer.key !== key || !Array.isArray(answer.points)) throw new Error(TEXT.lmuMismatch);
        const [ox, oy, oz] = model.origin;
        const centerline = [];
        for (const p of answer.points) {
          if (Array.isArray(p) && p.length >= 3 && p.every(Number.isFinite)) centerline.push({ x: p[0] - ox, y: p[1] - oy, z: p[2] - oz });
        }
        setMap({ source: 'lmu-game', centerline, pathIndex: 0 });
        report(TEXT.lmuDone);
        draw();
      } catch (error) {
        if (current === generation) report(TEXT.lmuOnly + messageOf(error));
      }
    }

    async function loadGps(current) {
      const index = fittingPath();
      if (index < 0) {
        report(TEXT.noFullLap);
        return;
      }
      const path = model.paths[index];
      const trackId = path.lap && path.lap.track ? path.lap.track.id : null;
      if (trackId === null || trackId === undefined || trackId === '' || !core()) {
        report(TEXT.noLookup);
        return;
      }
      try {
        let layout = layouts.get(trackId);
        if (!layout) {
          layout = await ask('get_track_layout', { trackId });
          if (current !== generation) return;
          if (!layout || Number(layout.trackId) !== Number(trackId)) throw new Error(TEXT.trackMismatch);
          layouts.set(trackId, layout);
        }
        const active = Array.isArray(layout.layers) ? layout.layers.find((layer) => layer && layer.name === 'active') : null;
        if (!active || typeof active.svg !== 'string' || active.svg === '') throw new Error(TEXT.noActive);
        const contours = decode(active.svg);
        if (current !== generation) return;
        const points = path.points.map((p) => ({ x: p.x, z: p.z, d: p.d, joined: p.joined }));
        const own = new Worker('assets/track-map-worker.js');
        worker = own;
        timer = setTimeout(() => {
          if (current !== generation) return;
          stopAlignment();
          report(TEXT.timeout);
        }, ALIGN_TIMEOUT_MS);
        own.onmessage = (event) => {
          if (current !== generation || worker !== own) return;
          stopAlignment();
          const data = event.data || {};
          if (data.result) {
            setMap({ ...data.result, pathIndex: index });
            report('iRacing map artwork \u00b7 estimated alignment (' + distanceText(data.result.rms, 1) +
              ' fit residual, not a position-accuracy guarantee). Track edges are illustrative.');
            draw();
          } else {
            report(String(data.error));
          }
        };
        own.onerror = (event) => {
          if (event && typeof event.preventDefault === 'function') event.preventDefault();
          if (current !== generation || worker !== own) return;
          stopAlignment();
          report(TEXT.fault);
        };
        own.postMessage({ contours, points });
      } catch (error) {
        if (current === generation) report(TEXT.gpsOnly + messageOf(error));
      }
    }

    function load(next) {
      generation += 1;
      stopAlignment();
      model = next || null;
      setMap(null);
      states = [null, null];
      focus = null;
      pan = { x: 0, y: 0 };
      draw();
      report(TEXT.loading);
      if (!model) return;
      const current = generation;
      if (model.coordinateSpace === 'lmu-world') loadLmu(current);
      else loadGps(current);
    }

    function size() {
      const box = host.getBoundingClientRect();
      const width = box.width >= 1 ? box.width : 900;
      const height = box.height >= 1 ? box.height : 480;
      return { width, height };
    }

    function draw(next) {
      if (next !== undefined) states = [next[0] || null, next[1] || null];
      if (!model || !visible) return;
      const { width, height } = size();
      const ratio = Math.min(root.devicePixelRatio || 1, 2);
      const backingWidth = Math.round(width * ratio);
      const backingHeight = Math.round(height * ratio);
      if (canvas.width !== backingWidth || canvas.height !== backingHeight) {
        canvas.width = backingWidth;
        canvas.height = backingHeight;
      }
      canvas.style.width = width + 'px';
      canvas.style.height = height + 'px';
      const g = context;
      g.setTransform(ratio, 0, 0, ratio, 0, 0);
      g.fillStyle = '#14181d';
      g.fillRect(0, 0, width, height);

      const b = model.bounds;
      const scale = Math.min((width - 80) / Math.max(10, b.maxX - b.minX), (height - 100) / Math.max(10, b.maxZ - b.minZ)) * zoom;
      const baseX = (b.minX + b.maxX) / 2;
      const baseZ = (b.minZ + b.maxZ) / 2;
      if (follow !== 'free') {
        const chosen = follow === 'both' ? states : follow === 'a' ? [states[0]] : [states[1]];
        const placed = chosen.filter(Boolean);
        if (placed.length) {
          focus = {
            x: placed.reduce((sum, s) => sum + s.x, 0) / placed.length,
            z: placed.reduce((sum, s) => sum + s.z, 0) / placed.length,
          };
        }
      }
      let cx;
      let cz;
      if (follow === 'free') {
        cx = baseX - pan.x / scale;
        cz = baseZ - pan.y / scale;
      } else {
        cx = focus ? focus.x : baseX;
        cz = focus ? focus.z : baseZ;
      }
      view = { cx, cz, scale, baseX, baseZ };
      const sx = (x) => width / 2 + (x - cx) * scale;
      const sy = (z) => height / 2 + (z - cz) * scale;

      if (map && Array.isArray(map.centerline) && map.centerline.length > 1) {
        g.beginPath();
        map.centerline.forEach((p, i) => (i ? g.lineTo(sx(p.x), sy(p.z)) : g.moveTo(sx(p.x), sy(p.z))));
        g.closePath();
        g.strokeStyle = '#414950';
        g.lineWidth = Math.max(2, 8 * scale);
        g.lineJoin = 'round';
        g.stroke();
      } else if (map && Array.isArray(map.contours)) {
        g.beginPath();
        for (const contour of map.contours) {
          contour.forEach((p, i) => (i ? g.lineTo(sx(p.x), sy(p.z)) : g.moveTo(sx(p.x), sy(p.z))));
          g.closePath();
        }
        g.fillStyle = '#414950';
        g.fill('evenodd');
        g.strokeStyle = '#7a858d';
        g.lineWidth = 1;
        g.stroke();
      }

      g.lineWidth = 1.6;
      g.lineJoin = 'round';
      model.paths.forEach((path, i) => {
        if (!path) return;
        g.beginPath();
        for (const p of path.points) {
          if (p.joined) g.lineTo(sx(p.x), sy(p.z));
          else g.moveTo(sx(p.x), sy(p.z));
        }
        g.strokeStyle = COLOURS[i];
        g.stroke();
      });

      states.forEach((s, i) => {
        if (!s) return;
        const x = sx(s.x);
        const y = sy(s.z);
        g.beginPath();
        g.arc(x, y, 6, 0, Math.PI * 2);
        g.fillStyle = COLOURS[i];
        g.fill();
        g.lineWidth = 2;
        g.strokeStyle = '#10151a';
        g.stroke();
        g.font = 'bold 12px "Velorin Sans", sans-serif';
        g.textBaseline = 'alphabetic';
        g.textAlign = 'left';
        g.fillText(i ? 'B' : 'A', x + 10, y - 9);
      });

      const metres = Math.pow(10, Math.floor(Math.log10(100 / scale)));
      g.beginPath();
      g.moveTo(20, height - 25);
      g.lineTo(20 + metres * scale, height - 25);
      g.lineWidth = 2;
      g.strokeStyle = '#b7c6d3';
      g.stroke();
      g.fillStyle = '#b7c6d3';
      g.font = '12px "Velorin Sans", sans-serif';
      g.textAlign = 'left';
      g.fillText(distanceText(metres, 0), 20, height - 34);
      g.textAlign = 'right';
      g.fillText('N \u2191', width - 16, height - 20);
    }

    function setFollow(mode) {
      if (!FOLLOW.includes(mode)) return;
      if (mode === 'free' && follow !== 'free' && view) {
        pan = { x: (view.baseX - view.cx) * view.scale, y: (view.baseZ - view.cz) * view.scale };
      }
      if (mode !== follow) focus = null;
      follow = mode;
      reportCamera();
      draw();
    }

    function setZoom(factor) {
      const value = typeof factor === 'number' && !Number.isNaN(factor) ? factor : 1;
      zoom = Math.min(30, Math.max(0.5, value));
      reportCamera();
      draw();
    }

    function reset() {
      zoom = 1;
      pan = { x: 0, y: 0 };
      focus = null;
      reportCamera();
      draw();
    }

    canvas.addEventListener('pointerdown', (event) => {
      // Free look starts from the picture as it is, so a drag while following never jumps.
      setFollow('free');
      drag = { x: event.clientX, y: event.clientY };
      if (canvas.setPointerCapture) {
        try { canvas.setPointerCapture(event.pointerId); } catch {}
      }
    });
    canvas.addEventListener('pointermove', (event) => {
      if (!drag) return;
      pan = { x: pan.x + event.clientX - drag.x, y: pan.y + event.clientY - drag.y };
      drag = { x: event.clientX, y: event.clientY };
      draw();
    });
    const endDrag = () => { drag = null; };
    canvas.addEventListener('pointerup', endDrag);
    canvas.addEventListener('pointercancel', endDrag);
    canvas.addEventListener('wheel', (event) => {
      event.preventDefault();
      setZoom(zoom * Math.exp(-0.001 * event.deltaY));
    }, { passive: false });
    canvas.addEventListener('dblclick', () => reset());

    return Object.freeze({
      load,
      draw,
      setFollow,
      setZoom,
      reset,
      camera: () => ({ follow, zoom, focus: focus ? { ...focus } : null, view: view ? { ...view } : null }),
      clear() {
        generation += 1;
        stopAlignment();
        model = null;
        setMap(null);
        states = [null, null];
        focus = null;
      },
      setVisible(flag) {
        visible = flag === true;
        if (visible) draw();
      },
      dispose() {
        generation += 1;
        stopAlignment();
        canvas.remove();
      },
    });
  }

  const api = Object.freeze({ create, decode, contourPaths, TEXT });
  root.VelorinReplay2D = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
