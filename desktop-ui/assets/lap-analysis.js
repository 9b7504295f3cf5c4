// Lap analysis: compares two measured laps by lap distance. Values come only from recorded rows,
// interpolated only between nearby rows (VelorinRecorder.atDistance), never extrapolated. No page or storage
// access.
//
// VelorinAnalysis
//   valid(lap), clean(lap)        complete with a positive time and more than one row; valid, no pit, 0 incidents
//   ranked(laps)                  [{l: lap, i: index}] of the valid laps, clean first, then fastest first
//   selectPair(lapsA, lapsB, preferredA = null, sameSession = true)   {a, b}: lap indices or null
//   value(lap, distance, channel) the channel's value at that distance, or null
//   difference(a, b, distance)    a's lap time minus b's at that distance (positive: a is behind), or null
//   sections(a, b, count = 20)    [{index, start, end, loss}] of the fully measured sections
//   observe(a, b, start, end, length = null)
//                                 {minimumA, minimumB (km/h), brakeDifference, throttleDifference, distanceUnit}
//   lengthMeters(text)            "5.51 km" -> 5510, "2.5 mi", "900 m"; null for anything else
// Rows are in the recorder's channel order: 0 lap distance, 1 lap time, 2 throttle, 3 brake, 6 speed (m/s).
(function (root) {
  'use strict';

  const recorder = root.VelorinRecorder;
  const NEARBY = 0.03;
  const SECTIONS = 20;
  const COVERAGE_STEP = 0.002;
  const BRAKE_ONSET = 0.05;
  const THROTTLE_PICKUP = 0.9;
  const KMH = 3.6;
  const PERCENT_SCALE = 100;
  const MILE = 1609.344;

  function num(value) {
    return typeof value === 'number' && Number.isFinite(value) ? value : null;
  }

  function rowsOf(lap) {
    return lap && Array.isArray(lap.samples) ? lap.samples : [];
  }

  function valid(lap) {
    return !!lap && lap.complete === true && num(lap.time) !== null && lap.time > 0 && rowsOf(lap).length > 1;
  }

  function clean(lap) {
    return valid(lap) && !lap.pit && lap.incidents === 0;
  }

  function ranked(laps) {
    const list = Array.isArray(laps) ? laps : [];
    return list.map((l, i) => ({ l, i })).filter((entry) => valid(entry.l))
      .sort((x, y) => (clean(y.l) - clean(x.l)) || (x.l.time - y.l.time) || (x.i - y.i));
  }

  function firstOther(list, avoid) {
    const found = list.find((entry) => avoid === null || entry.i !== avoid);
    return found ? found.i : null;
  }

  function selectPair(lapsA, lapsB, preferredA = null, sameSession = true) {
    const listA = Array.isArray(lapsA) ? lapsA : [];
    const rankedA = ranked(listA);
    const rankedB = ranked(lapsB);
    let a = null;
    const preferred = typeof preferredA === 'number' && Number.isInteger(preferredA) ? preferredA : null;
    if (preferred === null && rankedA.length) {
      for (let i = listA.length - 1; i >= 0; i -= 1) {
        if (valid(listA[i])) {
          a = i;
          break;
        }
      }
    } else if (preferred !== null && listA[preferred] && rowsOf(listA[preferred]).length > 0) {
      a = preferred;
    } else {
      a = rankedA.length ? rankedA[0].i : null;
    }
    const b = firstOther(rankedB, sameSession ? a : null);
    return { a, b };
  }

  function value(lap, distance, channel) {
    if (!lap) return null;
    return recorder.atDistance(rowsOf(lap), distance, channel);
  }

  function difference(a, b, distance) {
    const timeA = value(a, distance, 1);
    const timeB = value(b, distance, 1);
    return timeA === null || timeB === null ? null : timeA - timeB;
  }

  function firstDistance(lap) {
    return num(rowsOf(lap)[0] && rowsOf(lap)[0][0]);
  }

  function lastDistance(lap) {
    const rows = rowsOf(lap);
    return num(rows[rows.length - 1] && rows[rows.length - 1][0]);
  }

  function sections(a, b, count = SECTIONS) {
    if (!valid(a) || !valid(b)) return [];
    const firsts = [firstDistance(a), firstDistance(b)];
    const lasts = [lastDistance(a), lastDistance(b)];
    if (firsts.includes(null) || lasts.includes(null)) return [];
    const out = [];
    for (let i = 0; i < count; i += 1) {
      const start = Math.max(i / count, ...firsts);
      const end = Math.min((i + 1) / count, ...lasts);
      if (!(end > start)) continue;
      let covered = true;
      // Counted in whole steps so rounding never skips the last point of the section.
      for (let k = 0; start + k * COVERAGE_STEP <= end + 1e-12; k += 1) {
        const d = Math.min(end, start + k * COVERAGE_STEP);
        if (difference(a, b, d) === null) {
          covered = false;
          break;
        }
      }
      const atStart = difference(a, b, start);
      const atEnd = difference(a, b, end);
      if (!covered || atStart === null || atEnd === null) continue;
      out.push({ index: i, start, end, loss: atEnd - atStart });
    }
    return out;
  }

  function minimumSpeed(lap, start, end) {
    let low = null;
    for (const row of rowsOf(lap)) {
      const d = num(row && row[0]);
      const speed = num(row && row[6]);
      if (d === null || speed === null || d < start || d > end) continue;
      if (low === null || speed < low) low = speed;
    }
    return low === null ? null : low * KMH;
  }

  function onset(lap, channel, threshold, start, end) {
    const rows = rowsOf(lap);
    for (let i = 0; i + 1 < rows.length; i += 1) {
      const d1 = num(rows[i] && rows[i][0]);
      const d2 = num(rows[i + 1] && rows[i + 1][0]);
      if (d1 === null || d2 === null || d1 < start || d2 > end || !(d2 > d1) || d2 - d1 > NEARBY) continue;
      const v1 = num(rows[i][channel]);
      const v2 = num(rows[i + 1][channel]);
      if (v1 === null || v2 === null) continue;
      if (v1 < threshold && v2 >= threshold) return d2;
    }
    return null;
  }

  function observe(a, b, start, end, length = null) {
    const scaled = num(length) !== null && length > 0;
    const scale = scaled ? length : PERCENT_SCALE;
    const gap = (channel, threshold) => {
      const first = onset(a, channel, threshold, start, end);
      const second = onset(b, channel, threshold, start, end);
      return first === null || second === null ? null : (first - second) * scale;
    };
    return {
      minimumA: minimumSpeed(a, start, end),
      minimumB: minimumSpeed(b, start, end),
      brakeDifference: gap(3, BRAKE_ONSET),
      throttleDifference: gap(2, THROTTLE_PICKUP),
      distanceUnit: scaled ? 'm' : '% lap',
    };
  }

  function lengthMeters(text) {
    if (typeof text !== 'string') return null;
    const match = /^([0-9.]+)\s*(km|mi|m)$/i.exec(text.trim());
    if (!match) return null;
    const number = Number(match[1]);
    if (!Number.isFinite(number) || !(number > 0)) return null;
    const unit = match[2].toLowerCase();
    return number * (unit === 'km' ? 1000 : unit === 'mi' ? MILE : 1);
  }

  const api = Object.freeze({ valid, clean, ranked, selectPair, value, difference, sections, observe, lengthMeters });
  root.VelorinAnalysis = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
