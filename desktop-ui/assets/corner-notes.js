// The "Corner Notes" view of the main window: a per-turn driving plan for one owned car on one track
// configuration, over the artwork with a marker per turn. Four pieces in one script:
//   - VelorinCornerMap.parseTurns(svg): the printed turn numbers of an iRacing "turns" layer as pins;
//   - the two search boxes over hidden native lists (track and car);
//   - the lists: iRacing tracks (VelorinCornerTracks) or the LMU catalog, owned cars, "Use current session",
//     the content sync buttons and the dashboard reminder card;
//   - the view: map, turn buttons, the editor saved on every keystroke, added turns, custom markers, backups.
// The view builds itself on DOMContentLoaded; the page markup holds nothing of it. Every outside name and
// note is inserted as text.
// Uses: VelorinCornerStore, VelorinTrackLayout, VelorinCornerTracks, VelorinGames, VelorinRuntime,
// VelorinSessionStore (when present), Companion.go (or go), the main window's syncOwnedBtn.
(function () {
  'use strict';

  const TURN = /^\d{1,3}[A-Z]?$/;
  const LMU_KEY = /^lmu:[a-f0-9]{40}$/;
  const NOTES_KEY = 'velorin.corner-notes.v1';
  const OWNED_KEY = 'velorin.ownedContent';
  const DAY_MS = 86400000;
  // Backups are judged by their compact form (the store's limit); this only bounds what is read at all:
  // the store's largest backup text at three UTF-8 bytes per character.
  const MAX_BACKUP_BYTES = 9000000;
  // Typing is saved into the notebook at every keystroke and written to storage once the typing pauses
  // (or after the longer wait during steady typing): writing a full notebook takes far longer than a
  // keystroke may. Until then the store keeps each keystroke's note under its small typing key, which
  // the storage mirror copies at once. Leaving the editor, the view or the window writes at once.
  const WRITE_PAUSE_MS = 400;
  const WRITE_MAX_WAIT_MS = 4000;

  // ---- Turn labels from official artwork ----

  const NUMBER = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/;

  function leadingNumber(text) {
    if (text === null || text === undefined) return null;
    const match = String(text).trim().match(NUMBER);
    return match ? Number(match[0]) : null;
  }

  function strictNumber(text) {
    const match = text.match(NUMBER);
    if (!match || match[0] !== text) return NaN;
    return Number(text);
  }

  function multiply(m, n) {
    return [
      m[0] * n[0] + m[2] * n[1], m[1] * n[0] + m[3] * n[1],
      m[0] * n[2] + m[2] * n[3], m[1] * n[2] + m[3] * n[3],
      m[0] * n[4] + m[2] * n[5] + m[4], m[1] * n[4] + m[3] * n[5] + m[5],
    ];
  }

  function transformOf(attribute) {
    let matrix = [1, 0, 0, 1, 0, 0];
    if (!attribute) return matrix;
    const calls = /([A-Za-z]+)\s*\(([^)]*)\)/g;
    let call;
    while ((call = calls.exec(attribute)) !== null) {
      const inner = call[2].trim();
      const args = inner === '' ? [] : inner.split(/[\s,]+/).map(strictNumber);
      if (args.some((value) => !Number.isFinite(value))) throw new Error('Invalid map transform');
      let step = null;
      if (call[1] === 'matrix') {
        if (args.length === 6) step = args;
      } else if (call[1] === 'translate') {
        if (args.length >= 1) step = [1, 0, 0, 1, args[0], args.length > 1 ? args[1] : 0];
      } else if (call[1] === 'scale') {
        if (args.length >= 1) step = [args[0], 0, 0, args.length > 1 ? args[1] : args[0], 0, 0];
      } else if (call[1] === 'rotate') {
        if (args.length >= 1) {
          const radians = (args[0] * Math.PI) / 180;
          const c = Math.cos(radians);
          const s = Math.sin(radians);
          const cx = args.length > 1 ? args[1] : 0;
          const cy = args.length > 2 ? args[2] : 0;
          step = [c, s, -s, c, cx - c * cx + s * cy, cy - s * cx - c * cy];
        }
      }
      if (step) matrix = multiply(matrix, step);
    }
    return matrix;
  }

  function viewBoxOf(text) {
    const parts = String(text === null || text === undefined ? '' : text).trim().split(/[\s,]+/);
    const box = parts.map((part) => (part === '' ? NaN : strictNumber(part)));
    if (box.length !== 4 || !box.every(Number.isFinite) || box[2] <= 0 || box[3] <= 0) return null;
    return box;
  }

  function escapeForPattern(text) {
    return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  }

  function fontSizeOf(text, styleText) {
    const own = leadingNumber(text.getAttribute('font-size'));
    if (own !== null) return own;
    const classes = (text.getAttribute('class') || '').split(/\s+/).filter(Boolean);
    if (styleText && classes.length) {
      const rule = new RegExp('\\.(?:' + classes.map(escapeForPattern).join('|') +
        ')[^}]*?font-size:\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+))');
      const match = styleText.match(rule);
      if (match) return Number(match[1]);
    }
    return 30;
  }

  function parseTurns(svgText) {
    const doc = new DOMParser().parseFromString(String(svgText), 'image/svg+xml');
    const root = doc.documentElement;
    if (!root || root.localName !== 'svg' || doc.getElementsByTagName('parsererror').length > 0) {
      throw new Error('Track number layer could not be read.');
    }
    const box = viewBoxOf(root.getAttribute('viewBox'));
    if (!box) throw new Error('Track map has no usable viewBox.');
    const style = doc.getElementsByTagName('style')[0];
    const styleText = style ? style.textContent : '';
    const pins = [];
    const taken = new Set();
    for (const text of Array.from(doc.getElementsByTagName('text'))) {
      const label = text.textContent.trim().toUpperCase();
      if (!TURN.test(label) || taken.has(label)) continue;
      const anchor = text.getElementsByTagName('tspan')[0] || text;
      const coordinate = (name) => {
        const fromAnchor = leadingNumber(anchor.getAttribute(name));
        if (fromAnchor !== null) return fromAnchor;
        const fromText = leadingNumber(text.getAttribute(name));
        return fromText !== null ? fromText : 0;
      };
      const size = fontSizeOf(text, styleText);
      const x = coordinate('x') + size * 0.28 * label.length;
      const y = coordinate('y') - size * 0.34;
      const chain = [];
      for (let node = anchor; node && node !== root && node.nodeType === 1; node = node.parentNode) chain.unshift(node);
      let matrix = [1, 0, 0, 1, 0, 0];
      for (const node of chain) matrix = multiply(matrix, transformOf(node.getAttribute('transform')));
      const fx = (matrix[0] * x + matrix[2] * y + matrix[4] - box[0]) / box[2];
      const fy = (matrix[1] * x + matrix[3] * y + matrix[5] - box[1]) / box[3];
      if (Number.isFinite(fx) && Number.isFinite(fy) && fx >= 0 && fx <= 1 && fy >= 0 && fy <= 1) {
        taken.add(label);
        pins.push({ corner: label, pin: [fx, fy] });
      }
    }
    return { box, pins };
  }

  window.VelorinCornerMap = Object.freeze({ parseTurns });

  // ---- Shared helpers ----

  const byId = (id) => document.getElementById(id);
  const messageOf = (error) => (typeof error === 'string' ? error
    : error && typeof error.message === 'string' ? error.message : String(error));
  const naturalOrder = (a, b) => a.localeCompare(b, undefined, { numeric: true });
  const localeOrder = (a, b) => a.localeCompare(b);

  function element(tag, props = {}, text) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(props)) {
      if (value === undefined || value === null || value === false) continue;
      if (name === 'className') node.className = value;
      else if (name === 'hidden') node.hidden = true;
      else node.setAttribute(name, value === true ? '' : String(value));
    }
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function command(name, args) {
    const bridge = window.VelorinDesktop;
    if (!bridge || !bridge.core || typeof bridge.core.invoke !== 'function') {
      return Promise.reject(new Error('Open Velorin for Windows to load track layouts.'));
    }
    try {
      return Promise.resolve(bridge.core.invoke(name, args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  const pageStorage = {
    getItem: (key) => window.localStorage.getItem(key),
    setItem: (key, value) => window.localStorage.setItem(key, value),
    removeItem: (key) => window.localStorage.removeItem(key),
  };

  function lmuMode() {
    const games = window.VelorinGames;
    if (!games) return false;
    const current = typeof games.current === 'function' ? games.current() : games.current;
    return current === 'lmu';
  }

  // ---- State ----

  const view = {
    config: null, car: null, turn: null, notes: [], pins: [], mapReady: false, generation: 0,
    draft: false, placing: false, ratio: null,
  };
  const lists = { names: new Map(), catalog: null, snapshot: null, lmu: false, awaitingSync: false, syncing: false };
  let notebook = null;

  // ---- Messages ----

  function showMessage(text, isError = false) {
    const line = byId('cn-message');
    if (!line) return;
    line.textContent = text;
    line.classList.toggle('error', isError);
  }

  function setMapStatus(text) {
    byId('cn-map-status').textContent = text;
  }

  // ---- Notes and selection ----

  function readNotes() {
    try {
      view.notes = notebook.list();
      return true;
    } catch (error) {
      showMessage('Notebook could not be read. Existing data has been kept. ' + messageOf(error), true);
      return false;
    }
  }

  function displayName(config) {
    return lists.names.has(config) ? lists.names.get(config) : null;
  }

  function noteFor(corner) {
    if (view.config === null || !view.car) return undefined;
    const car = VelorinCornerStore.carKey(view.car);
    return view.notes.find((note) => note.trackId === view.config && VelorinCornerStore.carKey(note.car) === car &&
      note.corner === corner);
  }

  function fieldTexts() {
    const texts = {};
    for (const field of ['braking', 'gear', 'line', 'exit', 'notes']) texts[field] = byId('cn-' + field).value;
    return texts;
  }

  function showUnsaved(error) {
    view.draft = true;
    byId('cn-saved').textContent = 'Not saved \u2014 ' + messageOf(error);
    showMessage('Your edits are still shown here. Export a draft before closing or try saving again. ' +
      messageOf(error), true);
  }

  const writes = { pause: null, cap: null };

  function scheduleWrite() {
    clearTimeout(writes.pause);
    writes.pause = setTimeout(writeTyped, WRITE_PAUSE_MS);
    if (writes.cap === null) writes.cap = setTimeout(writeTyped, WRITE_MAX_WAIT_MS);
  }

  // Writes the typing that is saved but not yet stored; false (with the draft marked) when storage refused.
  function writeTyped() {
    clearTimeout(writes.pause);
    clearTimeout(writes.cap);
    writes.pause = null;
    writes.cap = null;
    if (!notebook || !notebook.unwritten()) return true;
    try {
      notebook.flush();
      return true;
    } catch (error) {
      showUnsaved(error);
      readNotes();
      repaintTurns();
      return false;
    }
  }

  // typing: a keystroke in a text field, written to storage once the typing pauses.
  function saveNote(newPin, typing) {
    if (!view.car || view.config === null || !view.turn) return false;
    const stored = noteFor(view.turn);
    const name = displayName(view.config);
    const note = {
      trackId: view.config, car: view.car, corner: view.turn,
      // A catalog name longer than the store takes is cut rather than refusing every save.
      track: (name === null ? String(view.config) : name).slice(0, VelorinCornerStore.limits.track),
      status: byId('cn-status').value, updatedAt: Date.now(), ...fieldTexts(),
    };
    const pin = newPin || (stored && stored.pin);
    if (pin) note.pin = pin;
    try {
      notebook.save(note, { deferWrite: Boolean(typing) });
    } catch (error) {
      showUnsaved(error);
      return false;
    }
    if (typing) scheduleWrite();
    view.draft = false;
    readNotes();
    if (byId('cn-message').classList.contains('error')) {
      showMessage('Notes are saved on this PC. Export a backup to keep a copy.');
    }
    showSaved();
    repaintTurns();
    return true;
  }

  // "Saved on this PC" once the storage mirror has the notebook's copy on disk too; until then the line
  // stays as it was (a slow copy shows "Saving…"), and a copy the core refused is said until a retry or a
  // later write gets it there.
  let savedShown = 0;
  function showSaved() {
    const line = byId('cn-saved');
    const mirror = window.VelorinStorageMirror;
    const shown = ++savedShown;
    if (!mirror || typeof mirror.whenKept !== 'function') {
      line.textContent = 'Saved on this PC';
      return;
    }
    const slow = setTimeout(() => {
      if (shown === savedShown) line.textContent = 'Saving\u2026';
    }, 500);
    const keys = [VelorinCornerStore.KEY, VelorinCornerStore.TYPING_KEY];
    mirror.whenKept(keys).then((failure) => {
      clearTimeout(slow);
      if (shown !== savedShown) return;
      if (!failure) {
        line.textContent = 'Saved on this PC';
        return;
      }
      line.textContent = 'Kept in this window, but its copy on this PC could not be written \u2014 ' + failure;
      if (typeof mirror.whenConfirmed !== 'function') return;
      mirror.whenConfirmed(keys).then(() => {
        if (shown === savedShown) line.textContent = 'Saved on this PC';
      });
    });
  }

  function leaveCheck() {
    writeTyped();
    return !view.draft || saveNote();
  }

  function turnEntries() {
    const entries = new Map();
    for (const pin of view.pins) if (!entries.has(pin.corner)) entries.set(pin.corner, { corner: pin.corner, pin: pin.pin });
    if (view.car && view.config !== null) {
      const car = VelorinCornerStore.carKey(view.car);
      for (const note of view.notes) {
        if (note.trackId !== view.config || VelorinCornerStore.carKey(note.car) !== car) continue;
        if (note.pin) entries.set(note.corner, { corner: note.corner, pin: note.pin });
        else if (!entries.has(note.corner)) entries.set(note.corner, { corner: note.corner, pin: null });
      }
    }
    if (view.turn && !entries.has(view.turn)) entries.set(view.turn, { corner: view.turn, pin: null });
    return [...entries.values()].sort((a, b) => naturalOrder(a.corner, b.corner));
  }

  function turnButton(className, text, entry) {
    const note = noteFor(entry.corner);
    const status = note ? note.status : 'none';
    let label = 'Turn ' + entry.corner;
    if (note) label += ' \u00b7 saved note';
    if (status === 'practice') label += ' \u00b7 needs practice';
    const button = element('button', {
      type: 'button', className, 'data-corner': entry.corner, 'data-status': status,
      'data-has-note': note ? 'true' : 'false', 'aria-label': label,
      'aria-pressed': entry.corner === view.turn ? 'true' : 'false',
    }, text);
    button.disabled = !view.car;
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      selectTurn(entry.corner);
    });
    return button;
  }

  function repaintTurns() {
    const row = byId('cn-turns');
    const map = byId('cn-map');
    const focused = document.activeElement;
    const refocus = focused && focused.dataset && focused.dataset.corner !== undefined &&
      (row.contains(focused) || map.contains(focused))
      ? { corner: focused.dataset.corner, onMap: map.contains(focused) } : null;
    row.replaceChildren();
    for (const pin of Array.from(map.querySelectorAll('.cn-pin'))) pin.remove();
    for (const entry of turnEntries()) {
      row.appendChild(turnButton('btn', 'T' + entry.corner, entry));
      if (view.mapReady && entry.pin) {
        const pin = turnButton('cn-pin', entry.corner, entry);
        pin.style.left = entry.pin[0] * 100 + '%';
        pin.style.top = entry.pin[1] * 100 + '%';
        map.appendChild(pin);
      }
    }
    byId('cn-place').disabled = !(view.mapReady && view.car && view.turn);
    if (refocus) {
      const holder = refocus.onMap ? map : row;
      const again = Array.from(holder.querySelectorAll('button[data-corner]'))
        .find((button) => button.dataset.corner === refocus.corner);
      if (again) again.focus({ preventScroll: true });
    }
  }

  function refreshEditor() {
    const shown = Boolean(view.car && view.config !== null && view.turn);
    byId('cn-empty').hidden = shown;
    byId('cn-edit').hidden = !shown;
    if (!shown) return;
    const note = noteFor(view.turn);
    byId('cn-title').textContent = 'Turn ' + view.turn;
    byId('cn-context').textContent = view.car;
    for (const field of ['braking', 'gear', 'line', 'exit', 'notes']) byId('cn-' + field).value = note ? note[field] : '';
    byId('cn-status').value = note ? note.status : 'none';
    savedShown += 1;
    byId('cn-saved').textContent = note ? 'Saved on this PC \u00b7 ' + new Date(note.updatedAt).toLocaleString()
      : 'Your notes save as you type.';
  }

  function endPlacing(statusText) {
    view.placing = false;
    byId('cn-place').setAttribute('aria-pressed', 'false');
    if (statusText) setMapStatus(statusText);
  }

  function selectTurn(corner) {
    if (!view.car || !leaveCheck()) return;
    view.turn = corner;
    endPlacing();
    repaintTurns();
    refreshEditor();
  }

  function setNativeLists() {
    byId('cn-track').value = view.config === null ? '' : String(view.config);
    byId('cn-car').value = view.car || '';
  }

  function applySelection() {
    if (!leaveCheck()) {
      setNativeLists();
      filterBox('cn-track');
      filterBox('cn-car');
      return;
    }
    const trackValue = byId('cn-track').value;
    let config;
    if (lists.lmu) config = trackValue === '' ? null : trackValue;
    else config = Number(trackValue) || null;
    const carValue = byId('cn-car').value;
    const car = ownedCars().find((name) => name === carValue) || null;
    const changed = config !== view.config;
    view.config = config;
    view.car = car;
    view.turn = null;
    endPlacing();
    readNotes();
    refreshEditor();
    if (changed) loadMap(false);
    else repaintTurns();
    filterBox('cn-track');
    filterBox('cn-car');
  }

  // ---- Map ----

  function applyZoom() {
    const percent = Number(byId('cn-zoom').value);
    const viewport = byId('cn-map-viewport');
    const map = byId('cn-map');
    const width = viewport.clientWidth;
    const height = viewport.clientHeight;
    if (width > 0 && height > 0 && view.ratio) {
      map.style.width = (Math.min(width, height * view.ratio) * percent) / 100 + 'px';
    } else {
      map.style.width = percent + '%';
    }
    byId('cn-zoom-value').textContent = percent + '%';
    byId('cn-zoom').setAttribute('aria-valuetext', percent + '%');
  }

  function activeViewBox(layer) {
    let attribute = '0 0 1920 1080';
    if (layer) {
      const doc = new DOMParser().parseFromString(layer.svg, 'image/svg+xml');
      const root = doc.documentElement;
      if (root && root.localName === 'svg' && root.hasAttribute('viewBox')) attribute = root.getAttribute('viewBox');
    }
    const box = viewBoxOf(attribute);
    if (!box) throw new Error('Invalid map dimensions.');
    return box;
  }

  function showLayers(layers, generation) {
    const active = layers.find((layer) => layer.name === 'active');
    const autoTurns = active && Array.isArray(active.autoTurns) ? active.autoTurns : [];
    let pins = [];
    let box = null;
    const turns = layers.find((layer) => layer.name === 'turns');
    if (turns) {
      try {
        const read = parseTurns(turns.svg);
        pins = read.pins;
        box = read.box;
      } catch (_) {
        // Artwork without readable numbers: the notes work without official pins.
      }
    }
    if (!pins.length && autoTurns.length) pins = autoTurns;
    if (!box) box = activeViewBox(active);
    const map = byId('cn-map');
    map.hidden = false;
    map.style.minHeight = '0';
    map.style.aspectRatio = box[2] + ' / ' + box[3];
    view.ratio = box[2] / box[3];
    applyZoom();
    for (const layer of layers) {
      const image = element('img', { alt: layer.name === 'active' ? 'Game-provided track layout' : '' });
      image.draggable = false;
      image.addEventListener('error', () => {
        if (generation !== view.generation) return;
        setMapStatus('Some track artwork could not be displayed. Your notes remain available.');
        byId('cn-retry').hidden = false;
      });
      image.src = layer.url;
      map.appendChild(image);
    }
    view.pins = pins;
    view.mapReady = true;
    repaintTurns();
    if (autoTurns.length) {
      setMapStatus('Auto-detected turn numbers may differ from official numbering. Click a number to add notes. Move markers or add missing turns below.');
    } else if (pins.length) {
      setMapStatus('Select a turn on the map or from the buttons below.');
    } else {
      setMapStatus('This map has no readable turn numbers. Add a turn below to write notes and place a marker.');
    }
  }

  function loadMap(retry) {
    view.generation += 1;
    const generation = view.generation;
    view.pins = [];
    view.mapReady = false;
    view.ratio = null;
    endPlacing();
    const map = byId('cn-map');
    map.replaceChildren();
    map.hidden = true;
    byId('cn-retry').hidden = true;
    repaintTurns();
    const name = view.config === null ? null : displayName(view.config);
    byId('cn-map-title').textContent = name || 'Track map';
    if (view.config === null) {
      setMapStatus('Select a layout to load its game-provided map.');
      return;
    }
    setMapStatus('Loading official track artwork\u2026');
    window.VelorinTrackLayout.load(view.config, retry === true)
      .then((layers) => {
        if (generation === view.generation) showLayers(layers, generation);
      })
      .catch((error) => {
        if (generation !== view.generation) return;
        map.replaceChildren();
        map.hidden = true;
        view.mapReady = false;
        repaintTurns();
        setMapStatus('Map unavailable: ' + messageOf(error) + '. Saved notes remain available below.');
        byId('cn-retry').hidden = false;
      });
  }

  function placeMarker(event) {
    if (!view.placing || (event.target instanceof Element && event.target.closest('.cn-pin'))) return;
    const box = byId('cn-map').getBoundingClientRect();
    if (!(box.width > 0 && box.height > 0)) return;
    const clamp = (value) => Math.min(1, Math.max(0, value));
    const pin = [clamp((event.clientX - box.left) / box.width), clamp((event.clientY - box.top) / box.height)];
    if (saveNote(pin)) endPlacing('Custom marker saved for this car and layout.');
  }

  // ---- Actions ----

  function addTurn() {
    const label = byId('cn-number').value.trim().toUpperCase();
    if (view.config === null || !view.car) {
      showMessage('Choose a track layout and a car first.', true);
      return;
    }
    if (!TURN.test(label)) {
      showMessage('Enter a turn number such as 5 or 5A.', true);
      return;
    }
    if (!leaveCheck()) return;
    view.turn = label;
    endPlacing();
    refreshEditor();
    saveNote();
    repaintTurns();
    byId('cn-number').value = '';
  }

  function clearTurn() {
    if (!view.car || view.config === null || !view.turn) return;
    if (!window.confirm('Clear notes and any custom marker for turn ' + view.turn + ' in this car and layout?')) return;
    try {
      notebook.remove({ trackId: view.config, car: view.car, corner: view.turn });
    } catch (error) {
      showMessage('Could not clear the note: ' + messageOf(error), true);
      return;
    }
    view.draft = false;
    readNotes();
    refreshEditor();
    repaintTurns();
  }

  function utcDate() {
    return new Date().toISOString().slice(0, 10);
  }

  function exportBackup() {
    let withDraft = false;
    try {
      const doc = JSON.parse(notebook.export());
      if (view.draft && view.turn && view.car && view.config !== null) {
        const stored = noteFor(view.turn);
        const name = displayName(view.config);
        const draft = { ...(stored || {}), trackId: view.config, car: view.car, corner: view.turn };
        if (name !== null) draft.track = name;
        Object.assign(draft, { status: byId('cn-status').value, updatedAt: Date.now() }, fieldTexts());
        const identity = VelorinCornerStore.key(draft);
        doc.notes = doc.notes.filter((note) => VelorinCornerStore.key(note) !== identity);
        doc.notes.push(draft);
        withDraft = true;
      }
      const url = URL.createObjectURL(new Blob([JSON.stringify(doc, null, 2)], { type: 'application/json' }));
      const link = element('a', { href: url, download: 'Velorin-Corner-Notes-' + utcDate() + '.json', hidden: true });
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
    } catch (error) {
      showMessage('Could not export: ' + messageOf(error), true);
      return;
    }
    showMessage(withDraft ? 'Backup includes the unsaved draft. Local saving still needs attention.'
      : 'Notebook backup exported.');
  }

  function importChosen() {
    const chooser = byId('cn-file');
    const file = chooser.files && chooser.files[0];
    chooser.value = '';
    if (!file) return;
    const failed = (error) => showMessage('Import failed; existing notes were kept. ' + messageOf(error), true);
    if (file.size > MAX_BACKUP_BYTES) {
      failed(new Error('Notebook file exceeds 2 MB.'));
      return;
    }
    file.text().then((text) => {
      if (!leaveCheck()) return;
      const result = notebook.import(text);
      readNotes();
      refreshEditor();
      showMessage('Imported ' + result.added + ' notes. Kept ' + result.kept + ' existing notes unchanged.');
      rebuildLists();
    }).catch(failed);
  }

  // ---- Search boxes ----

  const boxes = {
    'cn-track': { open: false, query: '', highlighted: 0, matches: [] },
    'cn-car': { open: false, query: '', highlighted: 0, matches: [] },
  };

  function searchText(text) {
    return String(text).normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase().replace(/[^a-z0-9]/g, '');
  }

  function filterBox(id) {
    const box = boxes[id];
    const select = byId(id);
    const input = byId(id + '-search');
    const list = byId(id + '-list');
    if (!select || !input) return;
    const terms = box.query.trim().split(/\s+/).map(searchText).filter(Boolean);
    box.matches = [];
    for (const option of Array.from(select.options)) {
      if (option.value === '') continue;
      const text = searchText(option.text);
      const match = terms.every((term) => text.includes(term));
      option.hidden = !match;
      option.disabled = !match;
      if (match) box.matches.push(option);
    }
    input.disabled = select.disabled;
    byId(id + '-toggle').disabled = select.disabled;
    if (!box.open) {
      const selected = select.options[select.selectedIndex];
      input.value = selected && selected.value !== '' ? selected.text : '';
    }
    if (select.disabled) input.placeholder = lists.lmu ? 'Sync LMU to load your cars' : 'Sync iRacing to load your cars';
    else input.placeholder = id === 'cn-car' ? 'Choose or search a car' : 'Choose or search a track';
    box.highlighted = Math.max(0, Math.min(box.highlighted, box.matches.length - 1));
    const entries = box.matches.map((option, index) => {
      const entry = element('li', {
        id: id + '-option-' + index, role: 'option', 'aria-selected': option.value === select.value ? 'true' : 'false',
        className: 'cn-combo-option' + (index === box.highlighted ? ' highlighted' : ''),
      }, option.text);
      entry.addEventListener('mousedown', (event) => event.preventDefault());
      entry.addEventListener('click', () => choose(id, index));
      return entry;
    });
    if (!entries.length) entries.push(element('li', { className: 'cn-combo-empty', role: 'option', 'aria-disabled': 'true' }, 'No matches'));
    list.replaceChildren(...entries);
    list.hidden = !box.open;
    input.setAttribute('aria-expanded', box.open ? 'true' : 'false');
    byId(id + '-matches').textContent = box.open && !box.matches.length ? 'No matches. Try another search.' : '';
    if (box.open && box.matches.length) input.setAttribute('aria-activedescendant', id + '-option-' + box.highlighted);
    else input.removeAttribute('aria-activedescendant');
  }

  function openBox(id) {
    const box = boxes[id];
    const input = byId(id + '-search');
    if (input.disabled || box.open) return;
    closeBox(id === 'cn-track' ? 'cn-car' : 'cn-track');
    box.open = true;
    box.query = '';
    box.highlighted = 0;
    filterBox(id);
    input.select();
  }

  function closeBox(id) {
    const box = boxes[id];
    box.open = false;
    box.query = '';
    filterBox(id);
  }

  function choose(id, index) {
    const box = boxes[id];
    const select = byId(id);
    const option = box.matches[index];
    if (!option || select.disabled) return;
    select.value = option.value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
    closeBox(id);
  }

  function wireBox(id) {
    const box = boxes[id];
    const input = byId(id + '-search');
    const toggle = byId(id + '-toggle');
    input.addEventListener('focus', () => openBox(id));
    input.addEventListener('click', () => openBox(id));
    input.addEventListener('blur', () => closeBox(id));
    input.addEventListener('input', () => {
      openBox(id);
      box.query = input.value;
      box.highlighted = 0;
      filterBox(id);
    });
    input.addEventListener('keydown', (event) => {
      if (event.isComposing) return;
      if (event.key === 'Escape') {
        closeBox(id);
      } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        const wasOpen = box.open;
        openBox(id);
        if (wasOpen) {
          const last = Math.max(0, box.matches.length - 1);
          box.highlighted = Math.max(0, Math.min(last, box.highlighted + (event.key === 'ArrowDown' ? 1 : -1)));
        }
        filterBox(id);
        const entry = byId(id + '-option-' + box.highlighted);
        if (entry && box.open) entry.scrollIntoView({ block: 'nearest' });
      } else if (event.key === 'Enter' && box.open) {
        event.preventDefault();
        choose(id, box.highlighted);
      }
    });
    toggle.addEventListener('mousedown', (event) => event.preventDefault());
    toggle.addEventListener('click', () => {
      if (box.open) {
        closeBox(id);
      } else {
        input.focus();
        openBox(id);
      }
    });
    byId(id + '-list').addEventListener('mousedown', (event) => event.preventDefault());
    byId(id).addEventListener('change', applySelection);
  }

  // ---- Lists and content sync ----

  function ownedRecord() {
    try {
      const record = JSON.parse(window.localStorage.getItem(OWNED_KEY));
      return record && typeof record === 'object' ? record : null;
    } catch (_) {
      return null;
    }
  }

  function cleanCars(names) {
    const seen = new Set();
    const cars = [];
    for (const name of names) {
      if (typeof name !== 'string') continue;
      const text = name.trim().replace(/\s+/g, ' ');
      if (!text || text.length > VelorinCornerStore.limits.car) continue;
      const key = VelorinCornerStore.carKey(text);
      if (seen.has(key)) continue;
      seen.add(key);
      cars.push(text);
    }
    return cars.sort(localeOrder);
  }

  function ownedCars() {
    if (lists.lmu) {
      const cars = lists.catalog && Array.isArray(lists.catalog.cars) ? lists.catalog.cars : [];
      return cleanCars(cars.filter((car) => car && car.owned === true).map((car) => car.name));
    }
    const record = ownedRecord();
    return cleanCars(record && Array.isArray(record.cars) ? record.cars : []);
  }

  function ownedLmuTracks() {
    const tracks = lists.catalog && Array.isArray(lists.catalog.tracks) ? lists.catalog.tracks : [];
    return tracks.filter((track) => track && track.owned === true && typeof track.key === 'string' && LMU_KEY.test(track.key));
  }

  function belongsToMode(id) {
    return lists.lmu ? typeof id === 'string' && LMU_KEY.test(id) : Number.isSafeInteger(id) && id >= 1;
  }

  function distinctCount(names) {
    if (!Array.isArray(names)) return 0;
    const seen = new Set();
    for (const name of names) if (typeof name === 'string' && name.trim()) seen.add(name.trim().toLowerCase());
    return seen.size;
  }

  const counted = (count, one, many) => count + ' ' + (count === 1 ? one : many);

  function reminder() {
    if (lists.lmu) {
      const warning = lists.catalog && typeof lists.catalog.warning === 'string' && lists.catalog.warning
        ? ' ' + lists.catalog.warning : '';
      return {
        due: false,
        text: counted(ownedCars().length, 'car', 'cars') + ' / ' + counted(ownedLmuTracks().length, 'layout', 'layouts') +
          ' synced. Start LMU and sync after buying or updating content.' + warning,
      };
    }
    const record = ownedRecord();
    const syncedAt = record ? record.syncedAt : undefined;
    const now = Date.now();
    const age = typeof syncedAt === 'number' && Number.isFinite(syncedAt) && syncedAt > 0 && syncedAt <= now
      ? Math.floor((now - syncedAt) / DAY_MS) : null;
    let sentence;
    if (age === null) sentence = 'Sync iRacing to load your owned cars.';
    else if (age >= 14) sentence = 'Your last sync was ' + age + ' days ago. Sync again to refresh your owned cars.';
    else sentence = 'Last synced ' + (age === 0 ? 'today' : age === 1 ? 'yesterday' : age + ' days ago') + '.';
    return {
      due: age === null || age >= 14,
      text: counted(distinctCount(record && record.cars), 'car', 'cars') + ' \u00b7 ' +
        counted(distinctCount(record && record.tracks), 'track', 'tracks') + ' synced. ' + sentence + ' Bought new cars? Use Sync iRacing to update your car selection.',
    };
  }

  function labelSyncButtons() {
    const viewButton = byId('cn-sync');
    const cardButton = byId('cn-home-sync');
    const heading = byId('cn-home-sync-heading');
    if (lists.syncing) {
      if (viewButton) viewButton.textContent = 'Syncing iRacing\u2026';
      if (cardButton) cardButton.textContent = 'Syncing iRacing\u2026';
    } else {
      if (viewButton) viewButton.textContent = lists.lmu ? 'Sync LMU content' : 'Sync iRacing cars';
      if (cardButton) cardButton.textContent = lists.lmu ? 'Sync LMU' : 'Sync iRacing';
    }
    if (heading) heading.textContent = lists.lmu ? 'Keep your LMU content up to date' : 'Keep your iRacing cars up to date';
  }

  function updateReminder() {
    const { due, text } = reminder();
    const card = document.querySelector('.cn-sync-reminder');
    if (card) {
      card.classList.toggle('cn-sync-due', !lists.lmu && due);
      byId('cn-home-sync-message').textContent = text;
    }
    labelSyncButtons();
    return text;
  }

  function setSyncEnabled(enabled) {
    for (const id of ['cn-sync', 'cn-home-sync']) if (byId(id)) byId(id).disabled = !enabled;
  }

  function refreshCarList() {
    const cars = ownedCars();
    const listed = (name) => cars.find((car) => VelorinCornerStore.carKey(car) === VelorinCornerStore.carKey(name));
    if (view.car && !listed(view.car) && !leaveCheck()) return;
    const select = byId('cn-car');
    const first = cars.length ? 'Choose an owned car' : lists.lmu ? 'Sync LMU to load your cars' : 'Sync iRacing to load your cars';
    select.replaceChildren(element('option', { value: '' }, first), ...cars.map((car) => element('option', { value: car }, car)));
    select.disabled = !cars.length;
    byId('cn-car-help').textContent = (cars.length ? counted(cars.length, 'synced car. ', 'synced cars. ') : 'No synced cars yet. ') + updateReminder();
    const kept = view.car ? listed(view.car) : undefined;
    if (kept) {
      view.car = kept;
      select.value = kept;
    } else {
      view.car = null;
      view.turn = null;
      select.value = '';
      endPlacing();
      refreshEditor();
    }
    filterBox('cn-car');
    repaintTurns();
  }

  function rebuildTrackOptions() {
    const select = byId('cn-track');
    const previous = select.value;
    const entries = [...lists.names.entries()].sort((a, b) => localeOrder(a[1], b[1]));
    select.replaceChildren(element('option', { value: '' }, 'Choose a track layout'),
      ...entries.map(([id, name]) => element('option', { value: String(id) }, name + ' \u00b7 #' + id)));
    select.value = entries.some(([id]) => String(id) === previous) ? previous : '';
    filterBox('cn-track');
  }

  function iracingNames() {
    const names = new Map();
    const rows = Array.isArray(window.VelorinCornerTracks) ? window.VelorinCornerTracks : [];
    for (const row of rows) names.set(row.id, row.name);
    return names;
  }

  // `catalog`: the answer a sync just gave, kept as it is (its warning included); otherwise the kept
  // catalog is read again.
  async function rebuildLists(catalog) {
    if (catalog !== undefined) {
      lists.catalog = catalog;
    } else if (lists.lmu) {
      try {
        lists.catalog = await command('get_lmu_catalog', { refresh: false });
      } catch (error) {
        showMessage(messageOf(error), true);
      }
    }
    const names = lists.lmu ? new Map() : iracingNames();
    if (lists.lmu) for (const track of ownedLmuTracks()) names.set(track.key, String(track.name) + ' \u2014 ' + String(track.layout));
    lists.names = names;
    readNotes();
    refreshCarList();
    for (const note of view.notes) {
      if (!belongsToMode(note.trackId)) continue;
      names.set(note.trackId, note.track || names.get(note.trackId) || 'Track ' + note.trackId);
    }
    const sessions = window.VelorinSessionStore;
    if (sessions && typeof sessions.list === 'function') {
      try {
        const summaries = await sessions.list();
        for (const summary of Array.isArray(summaries) ? summaries : []) {
          if (!summary || !belongsToMode(summary.trackId)) continue;
          const config = summary.config ? ' \u00b7 ' + String(summary.config) : '';
          names.set(summary.trackId, String(summary.track === undefined || summary.track === null ? '' : summary.track) + config);
        }
      } catch (_) {
        showMessage('Session history could not be read. Your synced car list and track catalog are still available.');
      }
    }
    rebuildTrackOptions();
    repaintTurns();
  }

  function pressSync() {
    if (!lists.lmu) {
      const button = byId('syncOwnedBtn');
      if (button) button.click();
      return;
    }
    setSyncEnabled(false);
    command('get_lmu_catalog', { refresh: true })
      .then(async (catalog) => {
        await rebuildLists(catalog);
        const warning = catalog && typeof catalog.warning === 'string' ? catalog.warning : '';
        showMessage(warning || 'LMU cars and track layouts synced.');
      })
      .catch((error) => showMessage(messageOf(error), true))
      .finally(() => setSyncEnabled(true));
  }

  function onOwnershipSync(event) {
    const detail = event.detail || {};
    const card = byId('cn-home-sync-message');
    if (detail.busy === true) {
      lists.syncing = true;
      setSyncEnabled(false);
      lists.awaitingSync = true;
      showMessage('Sign in in the iRacing window, then leave it open while Velorin imports your cars and tracks. If you close it after login, click Sync again.');
      if (card) card.textContent = 'Sign in in the iRacing window and leave it open while content imports. Closed it after login? Click Sync again when this attempt ends.';
    } else if (detail.busy === false) {
      lists.syncing = false;
      setSyncEnabled(true);
    }
    labelSyncButtons();
    if (typeof detail.error === 'string' && detail.error) {
      lists.awaitingSync = true;
      showMessage('Car sync failed. Your previous list was kept. ' + detail.error, true);
      if (card) card.textContent = 'Sync failed. Your previous car list was kept. Please try again. ' + detail.error;
    }
  }

  function useCurrentSession() {
    const snapshot = lists.snapshot;
    const live = snapshot ? (snapshot.source === 'lmu' ? snapshot.track_name : snapshot.track_id) : undefined;
    const usable = snapshot && snapshot.connected === true && snapshot.driver && snapshot.driver.car_screen_name &&
      ((Number.isSafeInteger(live) && live >= 1) || (typeof live === 'string' && LMU_KEY.test(live)));
    if (!usable) {
      showMessage('Join a session and sync content first, or choose the car and layout manually.', true);
      return;
    }
    if (!leaveCheck()) return;
    const wanted = VelorinCornerStore.carKey(snapshot.driver.car_screen_name);
    const car = ownedCars().find((name) => VelorinCornerStore.carKey(name) === wanted);
    if (!car) {
      showMessage('This session car is not in your synced list. Sync iRacing cars, then select the matching car.', true);
      return;
    }
    closeBox('cn-track');
    closeBox('cn-car');
    refreshCarList();
    const base = snapshot.track_display_name || snapshot.track_name || 'Track';
    lists.names.set(live, String(base) + (snapshot.track_config_name ? ' \u00b7 ' + String(snapshot.track_config_name) : ''));
    rebuildTrackOptions();
    byId('cn-track').value = String(live);
    byId('cn-car').value = car;
    applySelection();
    filterBox('cn-track');
    filterBox('cn-car');
  }

  function onGameChange() {
    const lmu = lmuMode();
    if (lmu === lists.lmu || !leaveCheck()) return;
    lists.lmu = lmu;
    view.config = null;
    view.car = null;
    view.turn = null;
    lists.snapshot = null;
    refreshEditor();
    loadMap(false);
    rebuildLists();
  }

  // ---- Building the view ----

  function labelled(text, control) {
    const label = element('label', {}, text);
    label.appendChild(control);
    return label;
  }

  function searchPicker(id, title, search, searchLabel, toggleLabel, listLabel, firstOption) {
    const select = element('select', { id, hidden: true, 'aria-hidden': 'true', tabindex: '-1' });
    select.appendChild(element('option', { value: '' }, firstOption));
    const input = element('input', {
      id: id + '-search', type: 'text', role: 'combobox', autocomplete: 'off', 'aria-autocomplete': 'list',
      'aria-controls': id + '-list', 'aria-expanded': 'false', 'aria-label': searchLabel, placeholder: search,
    });
    const toggle = element('button', {
      type: 'button', id: id + '-toggle', className: 'cn-combo-toggle', tabindex: '-1', 'aria-label': toggleLabel,
    }, '\u25be');
    const list = element('ul', { id: id + '-list', className: 'cn-combo-list', role: 'listbox', 'aria-label': listLabel, hidden: true });
    const combo = element('div', { className: 'cn-combobox' });
    combo.append(input, toggle, list);
    const cell = element('div', { className: 'cn-selector' });
    cell.append(element('label', { for: id + '-search' }, title), select, combo,
      element('div', { id: id + '-matches', className: 'cn-status', role: 'status' }));
    return cell;
  }

  function textField(id, title, limit, placeholder, multiline, rows) {
    const control = element(multiline ? 'textarea' : 'input', {
      id, maxlength: limit, placeholder, type: multiline ? undefined : 'text', rows,
    });
    return labelled(title, control);
  }

  function buildView() {
    const shell = document.querySelector('.shell');
    if (!shell || byId('view-corners')) return false;
    const main = element('main', { id: 'view-corners', className: 'view' });

    const heading = element('div', { className: 'head cn-heading' });
    const intro = element('div');
    intro.append(element('div', { className: 'eyebrow' }, 'YOUR DRIVING NOTEBOOK'), element('h3', {}, 'Corner Notes'),
      element('p', { className: 'sub' }, 'A clear plan for every corner. Choose a car and layout, then select a turn.'));
    const backup = element('div', { className: 'cn-tools' });
    backup.append(element('button', { type: 'button', className: 'btn', id: 'cn-export' }, 'Export backup'),
      element('button', { type: 'button', className: 'btn', id: 'cn-import' }, 'Import backup'),
      element('input', { type: 'file', id: 'cn-file', accept: '.json,application/json', hidden: true }));
    heading.append(intro, backup);

    const selectors = element('div', { className: 'cn-selectors' });
    selectors.append(
      searchPicker('cn-track', 'Track layout', 'Choose or search a track', 'Choose or search track layouts',
        'Show track layouts', 'Track layouts', 'Choose a track layout'),
      searchPicker('cn-car', 'Owned car', 'Choose or search a car', 'Choose or search owned cars', 'Show owned cars',
        'Owned cars', 'Sync iRacing to load your cars'),
      element('button', { type: 'button', className: 'btn', id: 'cn-live' }, 'Use current session'));

    const sync = element('div', { className: 'cn-tools' });
    sync.append(element('button', { type: 'button', className: 'btn', id: 'cn-sync' }, 'Sync iRacing cars'),
      element('span', { id: 'cn-car-help', className: 'cn-status' }));

    const message = element('p', { id: 'cn-message', className: 'cn-status', 'aria-live': 'polite' },
      'Notes are saved on this PC. Export a backup to keep a copy or move them to another PC.');

    const mapCard = element('section', { className: 'card cn-map-card' });
    const titleRow = element('div', { className: 'row' });
    titleRow.append(element('h4', { id: 'cn-map-title', className: 'sectionTitle' }, 'Track map'),
      element('button', { type: 'button', className: 'btn', id: 'cn-retry', hidden: true }, 'Retry map'));
    const zoom = element('div', { className: 'cn-zoom' });
    zoom.append(element('label', { for: 'cn-zoom' }, 'Map zoom'),
      element('input', { type: 'range', id: 'cn-zoom', min: 25, max: 300, step: 1, value: 100, 'aria-valuetext': '100%' }),
      element('output', { id: 'cn-zoom-value', for: 'cn-zoom' }, '100%'),
      element('button', { type: 'button', className: 'btn', id: 'cn-fit' }, 'Fit map'));
    const viewport = element('div', { id: 'cn-map-viewport', className: 'cn-map-viewport' });
    viewport.appendChild(element('div', { id: 'cn-map', className: 'cn-map', hidden: true }));
    const legend = element('div', { className: 'cn-legend' });
    legend.append(element('span', {}, '\u25cf Saved note'), element('span', { style: 'color:#e8b865' }, 'Needs practice'),
      element('span', { style: 'color:#73c8a4' }, 'Confident'));
    const manual = element('details', { className: 'cn-manual' });
    const manualRow = element('div', { className: 'cn-tools' });
    manualRow.append(labelled('Turn number', element('input', { type: 'text', id: 'cn-number', maxlength: 4, placeholder: 'e.g. 5 or 5A' })),
      element('button', { type: 'button', className: 'btn', id: 'cn-add' }, 'Add turn'),
      element('button', { type: 'button', className: 'btn', id: 'cn-place', disabled: true, 'aria-pressed': 'false' }, 'Place selected marker'));
    manual.append(element('summary', {}, 'Add a turn that is missing from the map'),
      element('p', { className: 'small' }, 'Some layouts have no readable turn labels. Add a number, then optionally place its marker on the map. Custom markers are saved with this car\u2019s notes.'),
      manualRow);
    mapCard.append(titleRow, element('p', { id: 'cn-map-status', className: 'cn-status' }, 'Select a layout to load its game-provided map.'),
      zoom, viewport, legend, element('div', { id: 'cn-turns', className: 'cn-turn-list', role: 'group', 'aria-label': 'Choose a corner' }), manual);

    const editor = element('section', { className: 'card cn-editor' });
    const form = element('div', { id: 'cn-edit', className: 'cn-form', hidden: true });
    const limits = VelorinCornerStore.limits;
    const short = element('div', { className: 'cn-short' });
    short.append(textField('cn-braking', 'Braking reference', limits.braking, '100 m board, brake just before'),
      textField('cn-gear', 'Gear / target', limits.gear, '3rd gear'));
    const status = element('select', { id: 'cn-status' });
    for (const [value, text] of [['none', 'No status'], ['practice', 'Needs practice'], ['confident', 'Confident']]) {
      status.appendChild(element('option', { value }, text));
    }
    const footer = element('div', { className: 'cn-footer' });
    footer.append(element('span', { id: 'cn-saved', className: 'cn-status' }),
      element('button', { type: 'button', className: 'btn', id: 'cn-delete' }, 'Clear this corner\u2019s notes'));
    form.append(element('h4', { id: 'cn-title', className: 'sectionTitle' }), element('p', { id: 'cn-context', className: 'small' }), short,
      textField('cn-line', 'Entry & apex', limits.line, 'Late apex; leave room on entry', true),
      textField('cn-exit', 'Exit & throttle', limits.exit, 'Unwind steering before full throttle', true),
      textField('cn-notes', 'Personal notes', limits.notes, 'What worked, what to try next, wet-weather reminders\u2026', true, 5),
      labelled('Practice status', status), footer);
    editor.append(element('p', { id: 'cn-empty', className: 'cn-empty' }, 'Choose a car and click a turn number to start your notes.'), form);

    const layout = element('div', { className: 'cn-layout' });
    layout.append(mapCard, editor);
    main.append(heading, selectors, sync, message, layout);
    shell.appendChild(main);

    const tab = element('button', { type: 'button', className: 'tab', 'data-view': 'corners' });
    // No icon of its own: an empty slot keeps the label in line with the entries that have one.
    tab.append(element('span', { className: 'navIcon', 'aria-hidden': 'true' }), document.createTextNode('Corner Notes'));
    tab.onclick = () => {
      if (window.Companion && typeof window.Companion.go === 'function') window.Companion.go('corners');
      else if (typeof window.go === 'function') window.go('corners');
    };
    const tracksTab = document.querySelector('.nav .tab[data-view="tracks"]');
    if (tracksTab) tracksTab.after(tab);
    else if (document.querySelector('.nav .tabs')) document.querySelector('.nav .tabs').appendChild(tab);
    return true;
  }

  function buildCard() {
    const card = element('section', { className: 'cn-sync-reminder', 'aria-label': 'iRacing content sync' });
    const text = element('div');
    text.append(element('h4', { id: 'cn-home-sync-heading' }, 'Keep your iRacing cars up to date'),
      element('p', { id: 'cn-home-sync-message', className: 'small' }));
    card.append(text, element('button', { type: 'button', className: 'btn', id: 'cn-home-sync' }, 'Sync iRacing'));
    const head = document.querySelector('#view-dashboard > .head');
    if (head) head.after(card);
  }

  function wireView() {
    for (const field of ['braking', 'gear', 'line', 'exit', 'notes']) {
      byId('cn-' + field).addEventListener('input', () => saveNote(null, true));
    }
    // A status is one choice, written at once.
    byId('cn-status').addEventListener('input', () => saveNote());
    byId('cn-export').addEventListener('click', exportBackup);
    byId('cn-import').addEventListener('click', () => {
      if (leaveCheck()) byId('cn-file').click();
    });
    byId('cn-file').addEventListener('change', importChosen);
    byId('cn-retry').addEventListener('click', () => loadMap(true));
    byId('cn-zoom').addEventListener('input', applyZoom);
    byId('cn-fit').addEventListener('click', () => {
      byId('cn-zoom').value = '100';
      applyZoom();
      byId('cn-map-viewport').scrollTo(0, 0);
    });
    byId('cn-add').addEventListener('click', addTurn);
    byId('cn-place').addEventListener('click', () => {
      if (view.placing) {
        endPlacing('Marker placement cancelled.');
      } else {
        view.placing = true;
        byId('cn-place').setAttribute('aria-pressed', 'true');
        setMapStatus('Click the map where this turn number belongs. Press Escape to cancel.');
      }
    });
    byId('cn-map').addEventListener('click', placeMarker);
    // Artwork opens no context menu, drag out or new window.
    for (const type of ['contextmenu', 'dragstart', 'auxclick']) {
      byId('cn-map').addEventListener(type, (event) => event.preventDefault());
    }
    byId('view-corners').addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && view.placing) endPlacing('Marker placement cancelled.');
    });
    byId('cn-delete').addEventListener('click', clearTurn);
    byId('cn-live').addEventListener('click', useCurrentSession);
    byId('cn-sync').addEventListener('click', pressSync);
    byId('cn-home-sync').addEventListener('click', pressSync);
    wireBox('cn-track');
    wireBox('cn-car');
    window.addEventListener('resize', applyZoom);
    if (typeof ResizeObserver === 'function') new ResizeObserver(applyZoom).observe(byId('cn-map-viewport'));
  }

  function start() {
    if (!window.VelorinCornerStore || !buildView()) return;
    notebook = VelorinCornerStore.create(pageStorage);
    buildCard();
    wireView();
    lists.lmu = lmuMode();
    lists.names = iracingNames();
    readNotes();
    rebuildTrackOptions();
    refreshCarList();
    refreshEditor();
    labelSyncButtons();

    window.addEventListener('pagehide', writeTyped);
    window.addEventListener('blur', writeTyped);
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') writeTyped();
    });
    window.addEventListener('storage', (event) => {
      if (event.key === NOTES_KEY || event.key === null) {
        // Typing not yet written goes on top of the other page's notebook and is written now.
        if (view.draft || !writeTyped()) return;
        readNotes();
        repaintTurns();
        refreshEditor();
      }
      if (event.key === OWNED_KEY || event.key === null) refreshCarList();
    });
    window.addEventListener('beforeunload', (event) => {
      if (!leaveCheck()) {
        event.preventDefault();
        event.returnValue = '';
      }
    });
    document.addEventListener('velorin:view', (event) => {
      const target = event.detail && event.detail.view;
      if (target === 'corners') {
        rebuildLists();
        return;
      }
      writeTyped();
      closeBox('cn-track');
      closeBox('cn-car');
      if (target === 'dashboard') updateReminder();
    });
    document.addEventListener('velorin:game', onGameChange);
    window.addEventListener('velorin:ownership-sync', onOwnershipSync);
    window.addEventListener('velorin:ownership-changed', () => {
      refreshCarList();
      if (lists.awaitingSync) {
        lists.awaitingSync = false;
        showMessage('iRacing sync complete. Your car list is up to date.');
      }
    });
    // Subscribed once the page's own start-up has run, so the telemetry listeners start in its order.
    window.addEventListener('load', () => {
      if (window.VelorinRuntime && typeof window.VelorinRuntime.onTelemetry === 'function') {
        window.VelorinRuntime.onTelemetry((packet) => { lists.snapshot = packet; }, { minInterval: 1000, activeOnly: false });
      }
    });
  }

  document.addEventListener('DOMContentLoaded', start);
})();
