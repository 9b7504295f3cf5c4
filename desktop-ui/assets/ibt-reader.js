// Disk telemetry reader: turns an iRacing .ibt file into one normalised lap file per lap, reading the file in
// bounded chunks (never whole). Runs in the import worker (ibt-worker.js); works in a page too.
//
// VelorinIBT
//   read(file, progress)   resolves with the laps (normalised lap files, file order) or rejects with a message;
//                          progress(percent) after each chunk. The list carries `notice`: "" or the text that
//                          says how many laps were left out and why: over the analysis limits, or a lap clock
//                          past the 2-hour limit of a lap file (the other laps are kept)
//   metadata(text)         {track: {id, name, config, length}, car: {name, id}} from the session information
//   MAX_FILE
// Layout: a 144-byte header, variable headers of 144 bytes, the session-information text and fixed-size
// records; every integer little-endian. Uses: VelorinLapFile (loaded first).
(function (root) {
  'use strict';

  const HEADER_BYTES = 144;
  const VAR_HEADER_BYTES = 144;
  const MAX_FILE = 1024 * 1024 * 1024;
  const MAX_TOTAL = 240000;
  const MAX_LAPS = 80;
  const CHUNK_BYTES = 1024 * 1024;
  const READ_AHEAD = 4;
  const MAX_RATE_HZ = 20;
  const LAP_TIME_LOOKAHEAD_S = 1.5;
  const TYPE_WIDTHS = [1, 1, 4, 4, 4, 8];

  // Header fields the reader uses (byte offsets) and the accepted windows of those that have one.
  const HEADER = {
    version: 0, ticks: 8, yamlLen: 16, yamlOffset: 20, count: 24, varsOffset: 28, bufLen: 36, dataOffset: 52,
    records: 140,
  };
  const LIMITS = {
    ticks: [1, 1000], yamlLen: [1, 2097152], count: [1, 4000], bufLen: [1, 1048576], dataOffset: [HEADER_BYTES, Infinity],
    records: [1, 10000000],
  };

  const MESSAGES = {
    file: 'Choose a completed .ibt file smaller than 1 GB.',
    range: 'The telemetry file is truncated or has invalid offsets.',
    version: 'Unsupported iRacing telemetry format.',
    header: 'Invalid or unfinished .ibt header. Finish the session before importing.',
    incomplete: 'The .ibt recording is incomplete. Finish recording, then import it again.',
    track: 'Track identity is missing from the recording.',
    variable: 'Invalid telemetry channel header.',
    duplicate: 'Duplicate telemetry channel.',
    limit: 'Recording exceeds the analysis limit. Use a shorter .ibt recording.',
    none: 'No usable recorded laps were found.',
  };

  const REQUIRED = ['Lap', 'LapDistPct', 'LapCurrentLapTime', 'SessionTime'];
  const SOURCES = ['LapDistPct', 'LapCurrentLapTime', 'Throttle', 'Brake', 'Clutch', 'SteeringWheelAngle', 'Speed',
    'Gear', 'RPM', 'LapDeltaToSessionBestLap', 'Lat', 'Lon', 'Alt', 'YawNorth', 'Pitch', 'Roll'];

  function fail(message) {
    throw new Error(message);
  }

  async function readRange(file, offset, length) {
    if (!(offset >= 0) || !(length >= 0) || offset + length > file.size) fail(MESSAGES.range);
    const buffer = await file.slice(offset, offset + length).arrayBuffer();
    if (buffer.byteLength !== length) fail(MESSAGES.range);
    return new DataView(buffer);
  }

  const windows1252 = new TextDecoder('windows-1252');
  const strictUtf8 = new TextDecoder('utf-8', { fatal: true });

  function untilNul(text) {
    const end = text.indexOf('\u0000');
    return end < 0 ? text : text.slice(0, end);
  }

  // The simulator writes UTF-8 when names need it and Windows-1252 in older files: UTF-8 when the whole text
  // is valid UTF-8, else Windows-1252.
  function sessionText(view) {
    const bytes = new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
    try {
      return untilNul(strictUtf8.decode(bytes));
    } catch (notUtf8) {
      return untilNul(windows1252.decode(bytes));
    }
  }

  function escapeKey(key) {
    return key.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  }

  function valueOf(text, key) {
    const match = new RegExp('^[ \\t]*' + escapeKey(key) + ':(.*)$', 'm').exec(text);
    if (!match) return null;
    let value = match[1].trim();
    if (value.startsWith('"') || value.startsWith("'")) value = value.slice(1);
    if (value.endsWith('"') || value.endsWith("'")) value = value.slice(0, -1);
    return value;
  }

  function driverBlock(text) {
    const index = valueOf(text, 'DriverCarIdx');
    if (index === null || index === '') return '';
    const pieces = text.split(/^(?=[ \t]*-[ \t]*CarIdx[ \t]*:[ \t]*\d+)/m);
    for (const piece of pieces) {
      const match = /^[ \t]*-[ \t]*CarIdx[ \t]*:[ \t]*(\d+)/m.exec(piece);
      if (match && match[1] === index) return piece;
    }
    return '';
  }

  function metadata(text) {
    const source = typeof text === 'string' ? text : '';
    const idText = valueOf(source, 'TrackID');
    const id = idText !== null && /^\d+$/.test(idText) ? Number(idText) : null;
    const block = driverBlock(source);
    const screenName = valueOf(block, 'CarScreenName');
    const carPath = valueOf(block, 'CarPath');
    return {
      track: {
        id: id !== null && Number.isSafeInteger(id) && id > 0 ? id : null,
        name: valueOf(source, 'TrackDisplayName') || valueOf(source, 'TrackName') || '',
        config: valueOf(source, 'TrackConfigName') || '',
        length: valueOf(source, 'TrackLength') || '',
      },
      car: { name: screenName || carPath || 'Unknown car', id: carPath || '' },
    };
  }

  function readVariables(view, count, bufLen) {
    const variables = new Map();
    for (let i = 0; i < count; i += 1) {
      const at = i * VAR_HEADER_BYTES;
      const type = view.getInt32(at, true);
      const position = view.getInt32(at + 4, true);
      const elements = view.getInt32(at + 8, true);
      if (type < 0 || type > 5 || position < 0 || elements < 1 || elements > 1000 ||
          position + elements * TYPE_WIDTHS[type] > bufLen) {
        fail(MESSAGES.variable);
      }
      const name = untilNul(windows1252.decode(new Uint8Array(view.buffer, view.byteOffset + at + 16, 32)));
      if (variables.has(name)) fail(MESSAGES.duplicate);
      variables.set(name, { type, position });
    }
    return variables;
  }

  // A reader of one variable's first element at a record's start, or null when the file has no such variable.
  // One small function per type, so the walk over every record does no type dispatch; whole numbers are
  // always finite.
  function reader(variable) {
    if (!variable) return null;
    const { type, position } = variable;
    switch (type) {
      case 0: case 1: return (view, base) => view.getUint8(base + position);
      case 2: return (view, base) => view.getInt32(base + position, true);
      case 3: return (view, base) => view.getUint32(base + position, true);
      case 4: return (view, base) => {
        const value = view.getFloat32(base + position, true);
        return Number.isFinite(value) ? value : null;
      };
      default: return (view, base) => {
        const value = view.getFloat64(base + position, true);
        return Number.isFinite(value) ? value : null;
      };
    }
  }

  async function read(file, progress) {
    const report = typeof progress === 'function' ? progress : () => {};
    const L = root.VelorinLapFile;
    if (!file || typeof file.size !== 'number' || typeof file.slice !== 'function' ||
        file.size < HEADER_BYTES || file.size > MAX_FILE) {
      fail(MESSAGES.file);
    }
    const headerView = await readRange(file, 0, HEADER_BYTES);
    const header = {};
    for (const [name, offset] of Object.entries(HEADER)) header[name] = headerView.getInt32(offset, true);
    if (header.version < 1 || header.version > 3) fail(MESSAGES.version);
    for (const [name, [low, high]] of Object.entries(LIMITS)) {
      if (header[name] < low || header[name] > high) fail(MESSAGES.header);
    }
    if (header.dataOffset + header.records * header.bufLen > file.size) fail(MESSAGES.incomplete);

    const info = metadata(sessionText(await readRange(file, header.yamlOffset, header.yamlLen)));
    if (!info.track.name) fail(MESSAGES.track);

    const variables = readVariables(await readRange(file, header.varsOffset, header.count * VAR_HEADER_BYTES),
      header.count, header.bufLen);
    for (const name of REQUIRED) {
      if (!variables.has(name)) fail('Recording is missing ' + name + '.');
    }
    const get = {};
    for (const name of new Set([...REQUIRED, ...SOURCES, 'SessionNum', 'LapLastLapTime', 'OnPitRoad', 'IsOnTrack',
      'LapDeltaToSessionBestLap_OK'])) {
      get[name] = reader(variables.get(name));
    }
    const sources = SOURCES.map((name) => get[name]);
    const channels = L.channels;
    const lows = channels.map((name) => L.ranges[name][0]);
    const highs = channels.map((name) => L.ranges[name][1]);

    const stride = Math.max(1, Math.ceil(header.ticks / MAX_RATE_HZ));
    const chunkRecords = Math.max(1, Math.floor(CHUNK_BYTES / header.bufLen));
    const laps = [];
    let leftOut = 0;
    let longLaps = 0;
    const maxLapTime = highs[1];
    let keptRows = 0;
    let full = false;
    let group = null;
    let pending = null;

    function finalize(closing, time) {
      if (closing.count < 2) return;
      // A lap file cannot hold a lap clock past its limit: that lap alone is left out.
      if (closing.long || (time !== null && time > maxLapTime)) {
        keptRows -= closing.rows.length;
        longLaps += 1;
        return;
      }
      if (closing.dropped || laps.length >= MAX_LAPS) {
        keptRows -= closing.rows.length;
        leftOut += 1;
        return;
      }
      const last = closing.rows[closing.rows.length - 1];
      const usable = time !== null && time > 0 && time >= last[1] - 0.5 ? time : null;
      laps.push(L.validate({
        format: 'velorin-lap',
        version: 1,
        channels: channels.slice(),
        track: { simulator: 'iracing', ...info.track },
        car: info.car,
        driver: '',
        source: 'iracing-ibt',
        lap: {
          number: closing.lap, time: usable, complete: closing.crossed && !closing.gap, pit: closing.pit,
          incidents: null, samples: closing.rows,
        },
      }));
    }

    // A lap's time is the first last-lap time that differs from the one shown before its boundary, looked for
    // during the first 1.5 s of the next lap: some files publish it a few records late.
    function settle(sessionTime, lastLapTime) {
      if (!pending) return;
      if (lastLapTime !== null && lastLapTime !== pending.before) {
        finalize(pending.group, lastLapTime);
        pending = null;
      } else if (sessionTime === null || sessionTime - pending.at > LAP_TIME_LOOKAHEAD_S || sessionTime < pending.at) {
        finalize(pending.group, null);
        pending = null;
      }
    }

    function close(crossed, sessionTime) {
      if (pending) {
        finalize(pending.group, null);
        pending = null;
      }
      group.crossed = crossed;
      pending = { group, before: group.lastLapTime, at: sessionTime };
      group = null;
    }

    // The next chunks are read while this one is walked (a file read waits on the browser far longer than
    // the walk of its records takes): at most READ_AHEAD + 1 chunks are held at once.
    const chunkAt = (first) => {
      const count = Math.min(chunkRecords, header.records - first);
      const read = readRange(file, header.dataOffset + first * header.bufLen, count * header.bufLen);
      read.catch(() => {});
      return read;
    };
    const ahead = [];
    let requested = 0;
    const requestMore = () => {
      while (ahead.length < READ_AHEAD && requested < header.records) {
        ahead.push(chunkAt(requested));
        requested += chunkRecords;
      }
    };
    requestMore();
    for (let first = 0; first < header.records; first += chunkRecords) {
      const count = Math.min(chunkRecords, header.records - first);
      const view = await ahead.shift();
      requestMore();
      for (let i = 0; i < count; i += 1) {
        const k = first + i;
        const base = i * header.bufLen;
        const lap = get.Lap(view, base);
        const sessionNum = get.SessionNum ? get.SessionNum(view, base) : null;
        const distance = get.LapDistPct(view, base);
        const lapTime = get.LapCurrentLapTime(view, base);
        const sessionTime = get.SessionTime(view, base);
        if (lap === null || lap < 0 || distance === null || distance < 0 || distance > 1 ||
            lapTime === null || lapTime < 0 || sessionTime === null) {
          continue;
        }
        const lastLapTime = get.LapLastLapTime ? get.LapLastLapTime(view, base) : null;
        if (group && (lap !== group.lap || sessionNum !== group.sessionNum || sessionTime < group.lastSessionTime ||
            lapTime < group.lastLapCurrent - 0.5)) {
          close(lap === group.lap + 1 && sessionNum === group.sessionNum, sessionTime);
        }
        settle(sessionTime, lastLapTime);
        if (!group) {
          group = {
            lap, sessionNum, rows: [], count: 0, pit: false, gap: false, dropped: full || laps.length >= MAX_LAPS,
            crossed: false, long: false, previousLapTime: 0, previousDistance: 0,
            lastSessionTime: sessionTime, lastLapCurrent: lapTime, lastLapTime,
          };
        }
        if (get.OnPitRoad && get.OnPitRoad(view, base) === 1) group.pit = true;
        if (lapTime > maxLapTime && !group.long) {
          group.long = true;
          keptRows -= group.rows.length;
          group.rows = [];
        }
        group.lastSessionTime = sessionTime;
        group.lastLapCurrent = lapTime;
        group.lastLapTime = lastLapTime;

        if (k % stride !== 0) continue;
        if (get.IsOnTrack && get.IsOnTrack(view, base) === 0) {
          group.gap = true;
          continue;
        }
        if (group.count > 0) {
          if (lapTime <= group.previousLapTime || distance < group.previousDistance) {
            group.gap = true;
            continue;
          }
          if (lapTime - group.previousLapTime > 0.5 || distance - group.previousDistance > 0.03) group.gap = true;
        }
        group.previousLapTime = lapTime;
        group.previousDistance = distance;
        group.count += 1;
        if (group.dropped || group.long) continue;
        const row = [];
        for (let c = 0; c < sources.length; c += 1) {
          const source = sources[c];
          let value = source ? source(view, base) : null;
          if (value !== null) {
            if (c === 4) value = 1 - value;
            if (!(value >= lows[c] && value <= highs[c])) value = null;
          }
          row.push(value);
        }
        const deltaOk = get.LapDeltaToSessionBestLap_OK ? get.LapDeltaToSessionBestLap_OK(view, base) : null;
        if (deltaOk !== 1) row[9] = null;
        // A lap over a cap is left out whole; the laps that fit are still imported.
        if (group.rows.length >= L.MAX_SAMPLES || keptRows + 1 > MAX_TOTAL) {
          if (keptRows + 1 > MAX_TOTAL) full = true;
          keptRows -= group.rows.length;
          group.rows = [];
          group.dropped = true;
          continue;
        }
        group.rows.push(row);
        keptRows += 1;
      }
      report(Math.round(((first + count) / header.records) * 100));
    }
    if (group) close(false, null);
    if (pending) finalize(pending.group, null);
    pending = null;

    const reasons = [];
    if (leftOut) reasons.push('the recording exceeds the analysis limit (80 laps, 24,000 samples per lap, 240,000 in all)');
    const total = leftOut + longLaps;
    if (longLaps && longLaps === total) reasons.push((total === 1 ? 'its lap clock passes' : 'their lap clocks pass') + ' 2 hours (7,200 s)');
    else if (longLaps) reasons.push(longLaps + (longLaps === 1 ? ' lap' : ' laps') + ' ran past 2 hours (7,200 s) on the lap clock');
    const notice = total ? total + (total === 1 ? ' lap was' : ' laps were') + ' left out: ' + reasons.join('; ') + '.' : '';
    if (!laps.length) fail(leftOut ? MESSAGES.limit : longLaps ? MESSAGES.none + ' ' + notice : MESSAGES.none);
    laps.notice = notice;
    return laps;
  }

  const api = Object.freeze({ read, metadata, MAX_FILE });
  root.VelorinIBT = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
