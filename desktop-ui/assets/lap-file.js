// Lap files: the one authority on the portable lap document ("velorin-lap", version 1). Works in a page and in
// a worker, with no other script.
//
// VelorinLapFile
//   channels                     the sixteen base channel names (what iRacing laps carry)
//   allChannels                  the twenty names of a Le Mans Ultimate lap (base plus world position, input)
//   ranges                       {channel: [low, high]} closed ranges of every channel
//   MAX_BYTES, MAX_SAMPLES       12 MiB of text (UTF-16 code units), 24,000 rows
//   num(value)                   the value when it is a finite number, else null
//   validate(value)              a new normalised document, or throws one of the nine messages
//   parse(text)                  size check, JSON.parse (its own message), validate
//   serialize(document)          the compact JSON text that ids and sizes are taken over
//   fromSession(session, lap, includeDriver = false)
//                                the document of one recorded lap; out-of-range values become null and rows
//                                that do not advance are dropped, then it is validated
//   compatible(a, b)             {ok, warning}
//   filename(document)           "Velorin-<track>-Lap-<n>.velorin-lap.json"
// Every text taken from a lap file is data: callers insert it with textContent.
(function (root) {
  'use strict';

  const ALL_CHANNELS = Object.freeze([
    'lap_dist_pct', 'lap_current_time', 'throttle', 'brake', 'clutch', 'steering_wheel_angle', 'speed_mps', 'gear',
    'rpm', 'delta_to_best', 'latitude', 'longitude', 'altitude', 'yaw_north', 'pitch', 'roll',
    'world_x', 'world_y', 'world_z', 'steering_input',
  ]);
  const BASE_CHANNELS = Object.freeze(ALL_CHANNELS.slice(0, 16));
  const WORLD = 10000000;
  const RANGES = Object.freeze({
    lap_dist_pct: [0, 1], lap_current_time: [0, 7200], throttle: [0, 1], brake: [0, 1], clutch: [0, 1],
    steering_wheel_angle: [-100, 100], speed_mps: [0, 180], gear: [-1, 20], rpm: [0, 50000],
    delta_to_best: [-7200, 7200], latitude: [-90, 90], longitude: [-180, 180], altitude: [-1000, 10000],
    yaw_north: [-7, 7], pitch: [-7, 7], roll: [-7, 7],
    world_x: [-WORLD, WORLD], world_y: [-WORLD, WORLD], world_z: [-WORLD, WORLD], steering_input: [-1, 1],
  });
  const MAX_BYTES = 12 * 1024 * 1024;
  const MAX_SAMPLES = 24000;
  const MAX_CHANNELS = 64;
  const TEXT_LIMIT = 160;
  const LAYOUT_KEY = /^lmu:[0-9a-f]{40}$/;

  const MESSAGES = Object.freeze({
    tooLarge: 'Lap file is too large (12 MB maximum).',
    format: 'This is not a supported Velorin lap file.',
    channels: 'Invalid lap channels.',
    track: 'The lap is missing its track identity.',
    samples: 'The lap must contain 2\u201324,000 samples.',
    timing: 'Lap timing and distance channels are required.',
    dimensions: 'Invalid sample dimensions.',
    advance: 'Samples must advance in lap time and distance.',
    duration: 'Invalid lap duration.',
  });

  function num(value) {
    return typeof value === 'number' && Number.isFinite(value) ? value : null;
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  // Control characters become spaces; the cut never splits a surrogate pair and a lone surrogate becomes
  // U+FFFD, so every cleaned text is well-formed and survives a strict JSON reader on export.
  function clean(value) {
    if (typeof value !== 'string') return '';
    let text = wellFormed(value.replace(/[\u0000-\u001f]/g, ' '));
    if (text.length > TEXT_LIMIT) {
      text = text.slice(0, TEXT_LIMIT);
      if (/[\ud800-\udbff]$/.test(text)) text = text.slice(0, -1);
    }
    return text;
  }

  function wellFormed(text) {
    if (!/[\ud800-\udfff]/.test(text)) return text;
    let out = '';
    for (let i = 0; i < text.length; i += 1) {
      const unit = text.charCodeAt(i);
      if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
        const next = text.charCodeAt(i + 1);
        if (next >= 0xdc00 && next <= 0xdfff) {
          out += text[i] + text[i + 1];
          i += 1;
          continue;
        }
      }
      out += unit >= 0xd800 && unit <= 0xdfff ? '\ufffd' : text[i];
    }
    return out;
  }

  function fail(message) {
    throw new Error(message);
  }

  function canonicalFor(value) {
    return isObject(value) && isObject(value.track) && value.track.simulator === 'lmu' ? ALL_CHANNELS : BASE_CHANNELS;
  }

  function trackId(id) {
    if (typeof id === 'string' && LAYOUT_KEY.test(id)) return id;
    if (Number.isSafeInteger(id) && id > 0) return id;
    return null;
  }

  function isComplete(claimed, rows) {
    if (claimed !== true || rows.length < 2) return false;
    if (!(rows[0][0] < 0.03) || !(rows[rows.length - 1][0] > 0.97)) return false;
    for (let i = 1; i < rows.length; i += 1) {
      const step = rows[i][0] - rows[i - 1][0];
      if (rows[i][1] - rows[i - 1][1] > 0.5 || step < 0 || step > 0.03) return false;
    }
    return true;
  }

  function validate(value) {
    const canonical = canonicalFor(value);
    if (!isObject(value) || value.format !== 'velorin-lap' || value.version !== 1) fail(MESSAGES.format);
    const names = value.channels;
    if (!Array.isArray(names) || names.length > MAX_CHANNELS || new Set(names).size !== names.length) {
      fail(MESSAGES.channels);
    }
    const track = value.track;
    if (!isObject(track) || typeof track.name !== 'string' || clean(track.name) === '') fail(MESSAGES.track);
    const lap = value.lap;
    if (!isObject(lap) || !Array.isArray(lap.samples) || lap.samples.length < 2 || lap.samples.length > MAX_SAMPLES) {
      fail(MESSAGES.samples);
    }
    if (!names.includes('lap_current_time') || !names.includes('lap_dist_pct')) fail(MESSAGES.timing);

    const lmu = track.simulator === 'lmu';
    const positions = canonical.map((name) => names.indexOf(name));
    const lows = canonical.map((name) => RANGES[name][0]);
    const highs = canonical.map((name) => RANGES[name][1]);
    // Rows are built by appending, never presized: arrays without holes are copied by the structured clone
    // (worker messages, page databases) element by element instead of key by key, several times faster.
    const rows = [];
    let previous = null;
    for (let r = 0; r < lap.samples.length; r += 1) {
      const source = lap.samples[r];
      if (!Array.isArray(source) || source.length !== names.length) fail(MESSAGES.dimensions);
      const row = [];
      for (let c = 0; c < canonical.length; c += 1) {
        const at = positions[c];
        const entry = at < 0 ? null : source[at];
        if (entry === null) {
          row.push(null);
          continue;
        }
        if (typeof entry !== 'number' || !Number.isFinite(entry) || entry < lows[c] || entry > highs[c]) {
          fail('Invalid ' + canonical[c] + ' measurement.');
        }
        row.push(entry);
      }
      const distance = row[0];
      const time = row[1];
      if (distance === null || time === null ||
          (previous && (time <= previous[1] || (!lmu && distance < previous[0])))) {
        fail(MESSAGES.advance);
      }
      rows.push(row);
      previous = row;
    }

    let time = num(lap.time);
    if (time !== null && (time <= 0 || time > 7200 || time < rows[rows.length - 1][1] - 0.5)) fail(MESSAGES.duration);

    const car = isObject(value.car) ? value.car : {};
    return {
      format: 'velorin-lap',
      version: 1,
      channels: canonical.slice(),
      track: {
        simulator: lmu ? 'lmu' : 'iracing',
        id: trackId(track.id),
        name: clean(track.name),
        config: clean(track.config),
        length: clean(track.length),
      },
      car: { name: clean(car.name) || 'Unknown car', id: clean(car.id) },
      driver: clean(value.driver),
      source: value.source === 'iracing-ibt' ? 'iracing-ibt' : 'velorin',
      lap: {
        number: Number.isInteger(lap.number) ? lap.number : 0,
        time: time,
        complete: isComplete(lap.complete, rows),
        pit: lap.pit === true,
        invalid: lap.invalid === true,
        validityKnown: lap.validityKnown === true,
        incidents: Number.isInteger(lap.incidents) && lap.incidents >= 0 ? lap.incidents : null,
        samples: rows,
      },
    };
  }

  function parse(text) {
    if (typeof text !== 'string' || text.length > MAX_BYTES) fail(MESSAGES.tooLarge);
    return validate(JSON.parse(text));
  }

  function serialize(document) {
    return JSON.stringify(document);
  }

  // A recorded lap keeps what it can: a value the format cannot hold is null and a row that does not move
  // the lap on is left out, so a real lap is not refused over one glitch of the feed.
  function fromSession(session, lap, includeDriver = false) {
    const s = isObject(session) ? session : {};
    const l = isObject(lap) ? lap : {};
    const source = Array.isArray(l.samples) ? l.samples : [];
    const width = Array.isArray(source[0]) ? source[0].length : 10;
    const names = Array.isArray(s.channels) && s.channels.length === width ? s.channels.slice()
      : BASE_CHANNELS.slice(0, width);
    const lmu = s.simulator === 'lmu';
    const distanceAt = names.indexOf('lap_dist_pct');
    const timeAt = names.indexOf('lap_current_time');
    const rows = [];
    let previous = null;
    for (const sourceRow of source) {
      const row = new Array(names.length);
      for (let c = 0; c < names.length; c += 1) {
        const entry = Array.isArray(sourceRow) ? num(sourceRow[c]) : null;
        const range = RANGES[names[c]];
        row[c] = entry !== null && range && (entry < range[0] || entry > range[1]) ? null : entry;
      }
      if (distanceAt >= 0 && timeAt >= 0) {
        const distance = row[distanceAt];
        const time = row[timeAt];
        if (distance === null || time === null) continue;
        if (previous && (time <= previous[timeAt] || (!lmu && distance < previous[distanceAt]))) continue;
      }
      rows.push(row);
      previous = row;
    }
    let time = num(l.time);
    const lastTime = previous && timeAt >= 0 ? previous[timeAt] : null;
    if (time !== null && (time <= 0 || time > 7200 || (lastTime !== null && time < lastTime - 0.5))) time = null;
    return validate({
      format: 'velorin-lap',
      version: 1,
      channels: names,
      track: { simulator: s.simulator, id: s.trackId, name: s.track, config: s.config, length: s.trackLength },
      car: { name: s.car, id: s.carPath },
      driver: includeDriver ? s.driver : '',
      source: 'velorin',
      lap: {
        number: l.number, time: time, complete: l.complete, pit: l.pit, invalid: l.invalid,
        validityKnown: l.validityKnown, incidents: l.incidents, samples: rows,
      },
    });
  }

  function sameLayout(a, b) {
    const ta = isObject(a.track) ? a.track : {};
    const tb = isObject(b.track) ? b.track : {};
    const simA = ta.simulator || 'iracing';
    const simB = tb.simulator || 'iracing';
    const configA = typeof ta.config === 'string' ? ta.config : '';
    const configB = typeof tb.config === 'string' ? tb.config : '';
    if (simA !== simB) return false;
    if (configA && configB && configA !== configB) return false;
    const hasId = (id) => id !== null && id !== undefined;
    if (hasId(ta.id) && hasId(tb.id)) return ta.id === tb.id;
    const name = (track) => String(track.name || '').trim().toLowerCase();
    return name(ta) === name(tb) && configA === configB;
  }

  function compatible(a, b) {
    if (!a || !b) return { ok: true, warning: '' };
    const ok = sameLayout(a, b);
    let warning = 'Conditions, fuel and setup may differ.';
    if (!ok) warning = 'Choose laps from the same track layout.';
    else if ((a.car && a.car.name) !== (b.car && b.car.name)) {
      warning = 'Different cars: this is not a like-for-like performance comparison.';
    }
    return { ok: ok, warning: warning };
  }

  function filename(document) {
    const track = document && document.track && typeof document.track.name === 'string' ? document.track.name : '';
    const number = document && document.lap ? document.lap.number : 0;
    const stem = ('Velorin-' + track + '-Lap-' + number).replace(/[^A-Za-z0-9_-]/gu, '_').slice(0, 110);
    return stem + '.velorin-lap.json';
  }

  const api = Object.freeze({
    channels: BASE_CHANNELS,
    allChannels: ALL_CHANNELS,
    ranges: RANGES,
    MAX_BYTES: MAX_BYTES,
    MAX_SAMPLES: MAX_SAMPLES,
    num: num,
    validate: validate,
    parse: parse,
    serialize: serialize,
    fromSession: fromSession,
    compatible: compatible,
    filename: filename,
  });
  root.VelorinLapFile = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
