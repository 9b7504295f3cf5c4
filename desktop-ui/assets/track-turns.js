// Turn suggestions for a closed circuit centre line: bends of the smoothed turning angle become numbered
// turns. Pure and dependency-free; the page global is VelorinTrackTurns (CommonJS export when required).
//
//   detect(points)   points [[x, y, z], ...] in travel order (y unused) -> [{corner, x, z, distance, source}]
//   version          1
(function (root) {
  'use strict';

  const MIN_POINTS = 20;
  const MAX_POINTS = 30000;
  const DUPLICATE_GAP = 0.05;
  const MIN_LOOP = 300;
  const MAX_LOOP = 100000;
  const SAMPLE_SPACING = 4;
  const MAX_SAMPLES = 12000;
  const CHORD = 14;
  const BEND_THRESHOLD = 0.045;
  const MIN_BEND = 0.2;
  const MIN_PEAK_GAP = 40;
  const VALLEY_RATIO = 0.58;
  const MIN_SEPARATION = 32;
  const MAX_TURNS = 99;

  function usable(points) {
    if (!Array.isArray(points) || points.length < MIN_POINTS || points.length > MAX_POINTS) return false;
    for (const point of points) {
      if (!Array.isArray(point) || point.length !== 3) return false;
      for (const value of point) if (typeof value !== 'number' || !Number.isFinite(value)) return false;
    }
    return true;
  }

  function thin(points) {
    const kept = [];
    for (const point of points) {
      const x = point[0];
      const z = point[2];
      const last = kept[kept.length - 1];
      if (!last || Math.hypot(x - last.x, z - last.z) > DUPLICATE_GAP) kept.push({ x, z });
    }
    return kept;
  }

  // Evenly spaced samples along the loop; segment i runs from kept[i] to kept[i + 1], the last one closes it.
  function resample(kept, lengths, ends, count, step) {
    const samples = new Array(count);
    let j = 0;
    for (let i = 0; i < count; i += 1) {
      const d = i * step;
      while (j < kept.length - 1 && ends[j] < d) j += 1;
      const from = kept[j];
      const to = kept[(j + 1) % kept.length];
      const t = lengths[j] > 0 ? (d - (ends[j] - lengths[j])) / lengths[j] : 0;
      samples[i] = { x: from.x + (to.x - from.x) * t, z: from.z + (to.z - from.z) * t, d };
    }
    return samples;
  }

  function bendGroups(smooth) {
    const groups = [];
    let open = null;
    for (let i = 0; i < smooth.length; i += 1) {
      const sign = Math.abs(smooth[i]) >= BEND_THRESHOLD ? Math.sign(smooth[i]) : 0;
      if (sign === 0) {
        if (open) groups.push(open);
        open = null;
        continue;
      }
      if (open && open.sign !== sign) {
        groups.push(open);
        open = null;
      }
      if (!open) open = { sign, samples: [] };
      open.samples.push(i);
    }
    if (open) groups.push(open);
    if (groups.length > 1) {
      const first = groups[0];
      const last = groups[groups.length - 1];
      if (first.samples[0] === 0 && last.samples[last.samples.length - 1] === smooth.length - 1 &&
          first.sign === last.sign) {
        groups.pop();
        first.samples = last.samples.concat(first.samples);
      }
    }
    return groups;
  }

  // Splits a bend at deep valleys between distant peaks; every part left whole yields its strongest sample.
  function split(samples, magnitude, window, step, out) {
    if (samples.length < 2) return;
    let integrated = 0;
    for (const i of samples) integrated += magnitude[i];
    if (integrated / window < MIN_BEND) return;
    const at = (position) => magnitude[samples[position]];
    const peaks = [];
    for (let j = 1; j < samples.length - 1; j += 1) {
      if (at(j) >= at(j - 1) && at(j) > at(j + 1)) peaks.push(j);
    }
    for (let p = 0; p + 1 < peaks.length; p += 1) {
      const a = peaks[p];
      const b = peaks[p + 1];
      if ((b - a) * step < MIN_PEAK_GAP) continue;
      let valley = a;
      for (let j = a + 1; j < b; j += 1) if (at(j) < at(valley)) valley = j;
      if (at(valley) < VALLEY_RATIO * Math.min(at(a), at(b))) {
        split(samples.slice(0, valley + 1), magnitude, window, step, out);
        split(samples.slice(valley + 1), magnitude, window, step, out);
        return;
      }
    }
    let best = 0;
    for (let j = 1; j < samples.length; j += 1) if (at(j) > at(best)) best = j;
    out.push({ sample: samples[best], score: at(best) });
  }

  function detect(points) {
    if (!usable(points)) return [];
    const kept = thin(points);
    if (kept.length < MIN_POINTS) return [];
    const first = kept[0];
    const tail = kept[kept.length - 1];
    if (Math.hypot(tail.x - first.x, tail.z - first.z) < DUPLICATE_GAP) kept.pop();

    const n = kept.length;
    const lengths = new Array(n);
    const ends = new Array(n);
    let loop = 0;
    let longest = 0;
    for (let i = 0; i < n; i += 1) {
      const to = kept[(i + 1) % n];
      lengths[i] = Math.hypot(to.x - kept[i].x, to.z - kept[i].z);
      loop += lengths[i];
      ends[i] = loop;
      longest = Math.max(longest, lengths[i]);
    }
    if (loop < MIN_LOOP || loop > MAX_LOOP || longest > Math.max(150, 0.05 * loop)) return [];

    const count = Math.min(MAX_SAMPLES, Math.ceil(loop / SAMPLE_SPACING));
    const step = loop / count;
    const samples = resample(kept, lengths, ends, count, step);
    const window = Math.max(2, Math.floor(CHORD / step + 0.5));
    const wrap = (i) => ((i % count) + count) % count;

    const angle = new Float64Array(count);
    for (let i = 0; i < count; i += 1) {
      const a = samples[wrap(i - window)];
      const b = samples[i];
      const c = samples[wrap(i + window)];
      const ux = b.x - a.x;
      const uz = b.z - a.z;
      const vx = c.x - b.x;
      const vz = c.z - b.z;
      angle[i] = Math.atan2(ux * vz - uz * vx, ux * vx + uz * vz);
    }
    const smooth = new Float64Array(count);
    const magnitude = new Float64Array(count);
    for (let i = 0; i < count; i += 1) {
      smooth[i] = (angle[wrap(i - 2)] + 2 * angle[wrap(i - 1)] + 3 * angle[i] + 2 * angle[wrap(i + 1)] +
        angle[wrap(i + 2)]) / 9;
      magnitude[i] = Math.abs(smooth[i]);
    }

    const candidates = [];
    for (const group of bendGroups(smooth)) split(group.samples, magnitude, window, step, candidates);

    // Array.prototype.sort is stable, so equal scores keep the order they were found in.
    const byScore = candidates.slice().sort((x, y) => y.score - x.score);
    const accepted = [];
    for (const candidate of byScore) {
      const d = samples[candidate.sample].d;
      const apart = accepted.every((other) => {
        const gap = Math.abs(d - samples[other.sample].d);
        return Math.min(gap, loop - gap) >= MIN_SEPARATION;
      });
      if (apart) accepted.push(candidate);
    }
    accepted.sort((x, y) => samples[x.sample].d - samples[y.sample].d);
    return accepted.slice(0, MAX_TURNS).map((candidate, index) => {
      const sample = samples[candidate.sample];
      return { corner: String(index + 1), x: sample.x, z: sample.z, distance: sample.d, source: 'auto-detected' };
    });
  }

  const api = Object.freeze({ detect, version: 1 });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.VelorinTrackTurns = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
