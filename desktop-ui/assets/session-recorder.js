// Session recorder: turns the main window's telemetry records into recorded sessions with one lap record per
// lap crossed, each with a trace sampled about ten times a second of session time. Pure computation: no
// page, core or storage access; every state worth keeping goes to the one save callback.
//
// VelorinRecorder
//   Recorder(save)               save(record) receives the live SessionRecord (copy it before keeping it)
//     .ingest(record, now)       consume one telemetry record (now: wall-clock ms, default Date.now())
//     .mark(label, note, record, now)  bookmark the active session; false when idle or not live
//     .finish(reason, now)       end the active session (reason "disconnected" when none is given)
//     .save()                    hand the active record to the callback
//     .reconcileLapTime(telemetry)  late last-lap times of the simulator (called by ingest)
//     .active, .recent           the live SessionRecord or null; the last 200 sampled rows
//   channels                     the twenty channel names of every row
//   summary(record)              SessionSummary: the record without lapRecords, plus lapCount, traceLaps
//   improvement(laps)            seconds from the first usable lap to the best later one, or null
//   atDistance(rows, distance, channel)  a channel's value at a lap distance, or null
//   num(value), sample(telemetry)
(function (root) {
  'use strict';

  const CHANNELS = Object.freeze([
    'lap_dist_pct', 'lap_current_time', 'throttle', 'brake', 'clutch', 'steering_wheel_angle', 'speed_mps', 'gear',
    'rpm', 'delta_to_best', 'latitude', 'longitude', 'altitude', 'yaw_north', 'pitch', 'roll',
    'world_x', 'world_y', 'world_z', 'steering_input',
  ]);
  const END_AFTER_MS = 3000;
  const CHECKPOINT_MS = 15000;
  // About ten rows a second of session time, one per main-window record: those come every 100 ms of wall
  // time, which at 60 simulator frames a second is 5 to 7 frames of session time (0.083 to 0.117 s) as
  // the deliveries jitter by a few milliseconds, so a row is taken after 0.075 s rather than 0.09 s,
  // which dropped every record that came one frame early.
  const SAMPLE_STEP_S = 0.075;
  const LAP_ROWS = 12000;
  const SESSION_ROWS = 120000;
  const RECENT_ROWS = 200;
  const BOOKMARKS = 200;
  const OTHER_GAMES = ['f1-', 'assetto-corsa', 'overlay-game'];

  function num(value) {
    return typeof value === 'number' && Number.isFinite(value) ? value : null;
  }

  function positive(value) {
    const n = num(value);
    return n !== null && n > 0 ? n : null;
  }

  function present(value) {
    return value !== undefined && value !== null && value !== '';
  }

  function either(first, second) {
    if (present(first)) return first;
    return second === undefined ? null : second;
  }

  function telemetryOf(record) {
    return record && typeof record.telemetry === 'object' && record.telemetry ? record.telemetry : {};
  }

  function isLive(record) {
    if (!record || record.connected !== true) return false;
    const source = typeof record.source === 'string' ? record.source : '';
    if (OTHER_GAMES.some((prefix) => source.startsWith(prefix))) return false;
    return record.replay_detected !== true && telemetryOf(record).is_replay_playing !== true;
  }

  function sample(telemetry) {
    const t = telemetry || {};
    const row = CHANNELS.map((name) => num(t[name]));
    const clutch = num(t.clutch_raw);
    row[4] = clutch === null ? null : 1 - clutch;
    if (t.delta_to_best_ok !== true) row[9] = null;
    return row;
  }

  function signature(record) {
    const driver = record.driver || {};
    const value = (v) => (v === undefined ? null : v);
    return JSON.stringify([
      value(record.source), value(record.session_id), value(record.subsession_id), value(record.session_num),
      either(record.track_name, record.track_display_name), value(record.track_config_name),
      either(driver.car_path, driver.car_screen_name), value(record.session_type),
    ]);
  }

  function newSession(record, sig, now) {
    const t = telemetryOf(record);
    const driver = record.driver;
    const lmu = record.source === 'lmu';
    return {
      id: 'session-' + now + '-' + Math.random().toString(36).slice(2, 8),
      sig: sig,
      start: now,
      lastSeen: now,
      status: 'recording',
      car: present(driver.car_screen_name) ? driver.car_screen_name : present(driver.car_path) ? driver.car_path : '',
      track: either(record.track_display_name, record.track_name),
      simulator: lmu ? 'lmu' : 'iracing',
      trackId: lmu ? either(record.track_name, null) : either(record.track_id, null),
      trackName: either(record.track_name, null),
      trackLength: either(record.track_length, null),
      config: present(record.track_config_name) ? record.track_config_name : '',
      type: present(record.session_type) ? record.session_type : 'Session',
      driver: present(driver.user_name) ? driver.user_name : '',
      bestLap: positive(t.lap_best_time),
      incidents: num(t.incidents),
      position: positive(t.position),
      result: null,
      lapRecords: [],
      bookmarks: [],
      sampleRateHz: 10,
      channels: CHANNELS.slice(),
      carPath: either(driver.car_path, null),
    };
  }

  function qualityOf(lap) {
    if (!lap.crossed) return 'Missed lap boundary';
    if (lap.partial) return 'Joined mid-lap';
    if (lap.gap) return 'Recording gap';
    if (lap.pit) return 'Pit lap';
    if (lap.invalid) return 'Invalid lap';
    if (lap.complete) return 'Complete';
    return 'Partial trace';
  }

  class Recorder {
    constructor(save) {
      this.saveCallback = typeof save === 'function' ? save : () => {};
      this.active = null;
      this.prev = null;
      this.samples = [];
      this.lastSample = -Infinity;
      this.lastSave = 0;
      this.disconnectAt = null;
      this.waitingForDistance = false;
      this.invalid = false;
      this.partial = true;
      this.gap = false;
      this.pit = false;
      this.incidentStart = null;
      this.firstDistance = null;
      this.recent = [];
    }

    save() {
      if (this.active) this.saveCallback(this.active);
    }

    ingest(record, now = Date.now()) {
      if (!isLive(record)) {
        this.recent = [];
        if (this.disconnectAt === null) this.disconnectAt = now;
        if (this.active && now - this.disconnectAt >= END_AFTER_MS) this.finish('ended', this.active.lastSeen);
        this.prev = null;
        this.gap = true;
        return;
      }
      this.disconnectAt = null;
      const t = telemetryOf(record);
      const clock = num(t.session_time);
      const lap = num(t.lap_completed);
      if (!record.driver || typeof record.driver !== 'object') return;
      if (!present(record.track_name) && !present(record.track_display_name)) return;
      if (clock === null || lap === null) return;
      const sig = signature(record);
      const lmu = record.source === 'lmu';
      const current = num(t.lap_current_time);
      const prev = this.prev;

      const reset = prev !== null && (clock < prev.clock - 1 || lap < prev.lap ||
        (lmu && lap === prev.lap && current !== null && prev.currentTime !== null && current < prev.currentTime - 1));
      if (this.active && (this.active.sig !== sig || reset)) this.finish('session changed', this.active.lastSeen);
      if (!this.active) this.start(record, sig, now);

      const active = this.active;
      active.lastSeen = now;
      active.incidents = num(t.incidents);
      active.position = positive(t.position);
      const best = positive(t.lap_best_time);
      if (best !== null) active.bestLap = best;
      const state = num(t.session_state);
      if (state !== null && state >= 5 && active.position !== null) active.finishPosition = active.position;

      if (this.prev && clock - this.prev.clock > 1) this.gap = true;
      if (this.prev && lap > this.prev.lap) this.closeLap(record, t, clock, lap, lmu);

      if (t.lap_invalid === true) this.invalid = true;
      this.reconcileLapTime(t);

      let distance = num(t.lap_dist_pct);
      if (this.waitingForDistance) {
        // Le Mans Ultimate's lap distance comes from slower scoring data: the end of the last lap must not
        // become the start of the new one.
        if (distance !== null && distance < 0.03) {
          this.waitingForDistance = false;
          this.firstDistance = distance;
          if (this.prev) this.prev.distance = null;
        } else {
          this.prev = { clock: clock, lap: lap, distance: null, currentTime: current };
          return;
        }
      }
      const last = this.prev;
      if (lmu && last && last.distance !== null && distance !== null && distance < last.distance &&
          last.distance - distance <= 0.000001) {
        distance = last.distance;
      }
      if (last && clock - last.clock > 1) this.gap = true;
      if (last && distance !== null && last.distance !== null && distance < last.distance - 0.03 && lap === last.lap) {
        this.gap = true;
      }
      if (t.on_pit_road === true || t.is_in_garage === true || t.is_on_track === false) this.pit = true;

      if (clock - this.lastSample >= SAMPLE_STEP_S || clock < this.lastSample) {
        const row = sample(t);
        row[0] = distance;
        if (this.samples.length >= LAP_ROWS) this.gap = true;
        if (distance !== null && distance >= 0 && distance <= 1 && t.is_on_track !== false &&
            this.samples.length < LAP_ROWS) {
          this.samples.push(row);
        }
        this.recent.push(row);
        if (this.recent.length > RECENT_ROWS) this.recent.shift();
        this.lastSample = clock;
      }
      this.prev = { clock: clock, lap: lap, distance: distance, currentTime: current };
      if (now - this.lastSave >= CHECKPOINT_MS) {
        this.lastSave = now;
        this.save();
      }
    }

    start(record, sig, now) {
      const t = telemetryOf(record);
      this.active = newSession(record, sig, now);
      this.samples = [];
      this.waitingForDistance = false;
      this.invalid = false;
      this.pit = false;
      this.gap = false;
      this.recent = [];
      this.partial = true;
      this.lastSample = -Infinity;
      this.lastSave = now;
      this.incidentStart = num(t.incidents);
      this.firstDistance = num(t.lap_dist_pct);
      this.save();
    }

    closeLap(record, t, clock, lap, lmu) {
      const prev = this.prev;
      const crossed = lap === prev.lap + 1;
      const current = num(t.lap_current_time);
      let measured = null;
      if (lmu && prev.currentTime !== null && current !== null) {
        measured = prev.currentTime + (clock - prev.clock) - current;
        if (!(measured > 0)) measured = null;
      }
      const lapTime = measured !== null ? measured : positive(t.lap_last_time);
      const lastDistance = this.samples.length ? this.samples[this.samples.length - 1][0] : null;
      const complete = crossed && !this.partial && !this.gap && this.firstDistance !== null && this.firstDistance < 0.03 &&
        lastDistance !== null && lastDistance > 0.97;
      const incidents = num(t.incidents);
      const lapRecord = {
        number: lap,
        time: crossed ? lapTime : null,
        incidents: incidents !== null && this.incidentStart !== null ? Math.max(0, incidents - this.incidentStart) : null,
        validityKnown: lmu,
        invalid: this.invalid,
        complete: complete,
        pit: this.pit,
        samples: this.samples,
        quality: qualityOf({ crossed, partial: this.partial, gap: this.gap, pit: this.pit, invalid: this.invalid, complete }),
      };
      const laps = this.active.lapRecords;
      laps.push(lapRecord);
      let rows = 0;
      for (const l of laps) rows += l.samples.length;
      for (let i = 0; i < laps.length && rows > SESSION_ROWS; i += 1) {
        if (!laps[i].samples.length) continue;
        rows -= laps[i].samples.length;
        laps[i].samples = [];
        laps[i].quality = 'Trace retention limit';
        laps[i].complete = false;
      }
      const distance = num(t.lap_dist_pct);
      this.waitingForDistance = lmu && (distance === null || distance > 0.97);
      this.samples = [];
      this.invalid = false;
      this.gap = false;
      this.pit = false;
      this.partial = !crossed;
      this.incidentStart = incidents;
      this.firstDistance = distance;
      this.save();
    }

    // Some frames publish the completed-lap count before the last-lap time: the simulator's own time replaces
    // the recorded one early in the next lap (for Le Mans Ultimate only when it agrees within half a second).
    reconcileLapTime(telemetry) {
      const active = this.active;
      if (!active || !active.lapRecords.length) return;
      const t = telemetry || {};
      const last = active.lapRecords[active.lapRecords.length - 1];
      const simulatorTime = positive(t.lap_last_time);
      const current = num(t.lap_current_time);
      if (last.number !== num(t.lap_completed) || simulatorTime === null || current === null) return;
      if (current < 0 || current >= 1.5 || last.quality === 'Missed lap boundary' || last.time === simulatorTime) return;
      if (active.simulator === 'lmu' && last.time !== null && !(Math.abs(last.time - simulatorTime) < 0.5)) return;
      last.time = simulatorTime;
      this.save();
    }

    mark(label, note, record, now = Date.now()) {
      if (!isLive(record) || !this.active) return false;
      const t = telemetryOf(record);
      const labelText = typeof label === 'string' ? label : '';
      this.active.bookmarks.unshift({
        at: now,
        lap: num(t.lap),
        sessionTime: num(t.session_time),
        replayFrame: num(t.replay_frame_num),
        label: (labelText || 'Moment').slice(0, 80),
        note: (typeof note === 'string' ? note : '').slice(0, 500),
      });
      if (this.active.bookmarks.length > BOOKMARKS) this.active.bookmarks.length = BOOKMARKS;
      this.save();
      return true;
    }

    // The lap in progress is not turned into a lap record.
    finish(reason = 'disconnected', now = Date.now()) {
      if (this.active) {
        this.active.end = now;
        this.active.status = reason;
        this.save();
      }
      this.active = null;
      this.prev = null;
      this.samples = [];
      this.recent = [];
      this.disconnectAt = null;
    }
  }

  function summary(record) {
    if (!record) return null;
    const copy = Object.assign({}, record);
    delete copy.lapRecords;
    const laps = Array.isArray(record.lapRecords) ? record.lapRecords : [];
    copy.lapCount = laps.length;
    copy.traceLaps = laps.filter((lap) => Array.isArray(lap.samples) && lap.samples.length > 0).length;
    return copy;
  }

  function usable(lap) {
    if (!lap || positive(lap.time) === null || lap.complete !== true || lap.pit || lap.invalid) return false;
    return lap.incidents === 0 || (lap.validityKnown === true && lap.incidents === null);
  }

  function improvement(laps) {
    const good = (Array.isArray(laps) ? laps : []).filter(usable);
    if (good.length < 2) return null;
    return good[0].time - Math.min(...good.slice(1).map((lap) => lap.time));
  }

  // No extrapolation across missing data: an exact match, else a bracket of two rows at most 0.03 apart.
  function atDistance(rows, distance, channel) {
    if (!Array.isArray(rows)) return null;
    for (const row of rows) {
      if (Array.isArray(row) && row[0] === distance && num(row[channel]) !== null) return row[channel];
    }
    for (let i = 0; i + 1 < rows.length; i += 1) {
      const a = rows[i];
      const b = rows[i + 1];
      if (!Array.isArray(a) || !Array.isArray(b)) continue;
      const da = num(a[0]);
      const db = num(b[0]);
      const va = num(a[channel]);
      const vb = num(b[channel]);
      if (da === null || db === null || va === null || vb === null) continue;
      if (da <= distance && distance <= db && db > da && db - da <= 0.03) {
        return va + ((vb - va) * (distance - da)) / (db - da);
      }
    }
    return null;
  }

  const api = Object.freeze({
    Recorder: Recorder,
    channels: CHANNELS,
    summary: summary,
    improvement: improvement,
    atDistance: atDistance,
    num: num,
    sample: sample,
  });
  root.VelorinRecorder = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
