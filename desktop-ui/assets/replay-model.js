// Replay model: turns lap A and an optional reference lap B (validated lap files) into driving lines in one
// metric plane, and answers where each car is at a lap time or lap distance. Pure computation.
//
// VelorinReplayModel
//   build(a, b)               {paths: [A or null, B or null], elevation, coordinateSpace, origin, bounds, duration};
//                             throws with a user-facing message
//   state(path, value, mode)  {x, y, z, t, d, direction, row} or null; mode "time" (default) or "distance"
//   breakAt(path, value, mode) why state answers null there: "outside" (before or after the path), "gap" (no
//                             sample for over 0.5 s, or a row without a position), "time" (the lap clock did
//                             not advance), "distance" (the lap distance jumped or ran backwards), "jump" (a step
//                             longer than the recorded speed allows); null where there is a car
//   geo(row)                  true when the row carries a usable latitude and longitude
// A position is never invented: a missing sample or an undrivable jump breaks the line, and a moment inside a
// break has no car. Each point that starts a new piece of line keeps why (`broken`), so the view can say it.
(function (root) {
  'use strict';

  const R = 6378137;
  const MAX_RADIUS = 100000;
  const MAX_DT = 0.5;
  const MAX_STEP = 0.03;
  const MIN_SPAN = 2;
  const GEAR = 7;
  const SPEED = 6;

  const MESSAGES = Object.freeze({
    simulator: 'Choose laps from the same simulator.',
    positions: 'This lap has no recorded positions. Import an iRacing .ibt recording with Lat/Lon channels to enable 3D.',
    far: 'The lap coordinates are too far apart to compare safely. Check the track layout.',
    trace: 'The position channels contain no usable moving trace. No 3D driving line can be reconstructed from this recording.',
  });

  const finite = (value) => typeof value === 'number' && Number.isFinite(value);

  function geo(row) {
    return Array.isArray(row) && finite(row[10]) && finite(row[11]) && Math.abs(row[10]) <= 90 &&
      Math.abs(row[11]) <= 180;
  }

  const isLmu = (lap) => !!(lap && lap.track && lap.track.simulator === 'lmu');
  const rowsOf = (lap) => (lap && lap.lap && Array.isArray(lap.lap.samples) ? lap.lap.samples : []);
  const worldRow = (row) => Array.isArray(row) && finite(row[16]) && finite(row[17]) && finite(row[18]);

  function build(a, b) {
    const world = isLmu(a);
    if (b && isLmu(b) !== world) throw new Error(MESSAGES.simulator);
    const positioned = world ? worldRow : geo;
    const laps = [a, b];

    let origin = null;
    for (const lap of laps) {
      if (!lap) continue;
      origin = rowsOf(lap).find(positioned) || null;
      if (origin) break;
    }
    if (!origin) throw new Error(MESSAGES.positions);

    // A gps model has height only when every position sample of every lap has it; one gap makes it flat.
    let elevation = true;
    if (!world) {
      for (const lap of laps) {
        if (!lap) continue;
        for (const row of rowsOf(lap)) if (geo(row) && !finite(row[12])) elevation = false;
      }
    }

    const cosLat = Math.cos((origin[10] * Math.PI) / 180);
    const project = world
      ? (row) => [row[16] - origin[16], row[17] - origin[17], row[18] - origin[18]]
      : (row) => {
        let dLon = row[11] - origin[11];
        if (dLon > 180) dLon -= 360;
        else if (dLon < -180) dLon += 360;
        return [
          R * dLon * (Math.PI / 180) * cosLat,
          elevation ? row[12] - origin[12] : 0,
          -R * (row[10] - origin[10]) * (Math.PI / 180),
        ];
      };

    const bounds = { minX: Infinity, maxX: -Infinity, minZ: Infinity, maxZ: -Infinity, minY: Infinity, maxY: -Infinity };
    const paths = laps.map((lap) => {
      if (!lap) return null;
      const points = [];
      let last = null;
      let lo = [Infinity, Infinity];
      let hi = [-Infinity, -Infinity];
      for (const row of rowsOf(lap)) {
        if (!positioned(row)) {
          last = null;
          continue;
        }
        const [x, y, z] = project(row);
        if (!finite(x) || !finite(y) || !finite(z) || Math.hypot(x, z) > MAX_RADIUS) throw new Error(MESSAGES.far);
        const t = row[1];
        const d = row[0];
        // The first rule a step breaks, in the order a reader would check them; none: joined.
        let broken = 'gap';
        if (last) {
          const dt = t - last.t;
          const dd = d - last.d;
          const step = Math.hypot(x - last.x, y - last.y, z - last.z);
          const v = Math.max(finite(row[SPEED]) ? row[SPEED] : 0, finite(last.row[SPEED]) ? last.row[SPEED] : 0, 10);
          const along = world ? Math.abs(dd) <= MAX_STEP : dd >= 0 && dd <= MAX_STEP;
          if (!(dt > 0)) broken = 'time';
          else if (!(dt <= MAX_DT)) broken = 'gap';
          else if (!along) broken = 'distance';
          else if (!(step <= Math.max(12, v * dt * 2 + 3))) broken = 'jump';
          else broken = null;
        }
        const point = { x, y, z, t, d, row, joined: broken === null, broken };
        points.push(point);
        last = point;
        lo = [Math.min(lo[0], x), Math.min(lo[1], z)];
        hi = [Math.max(hi[0], x), Math.max(hi[1], z)];
        bounds.minX = Math.min(bounds.minX, x);
        bounds.maxX = Math.max(bounds.maxX, x);
        bounds.minZ = Math.min(bounds.minZ, z);
        bounds.maxZ = Math.max(bounds.maxZ, z);
        bounds.minY = Math.min(bounds.minY, y);
        bounds.maxY = Math.max(bounds.maxY, y);
      }
      if (points.length < 2 || Math.hypot(hi[0] - lo[0], hi[1] - lo[1]) < MIN_SPAN) return null;
      let distanceOrdered = true;
      for (let i = 1; i < points.length; i += 1) if (points[i].d < points[i - 1].d) distanceOrdered = false;
      return { points, distanceOrdered, start: points[0].t, end: points[points.length - 1].t, lap };
    });
    if (!paths[0] && !paths[1]) throw new Error(MESSAGES.trace);

    return {
      paths,
      elevation: world ? true : elevation,
      coordinateSpace: world ? 'lmu-world' : 'gps',
      origin: world ? [origin[16], origin[17], origin[18]] : null,
      bounds,
      duration: Math.max(...paths.filter(Boolean).map((path) => path.end)),
    };
  }

  const vector = (from, to) => ({ dx: to.x - from.x, dy: to.y - from.y, dz: to.z - from.z });

  function mixRow(ra, rb, f) {
    const width = Math.max(ra.length, rb.length);
    const row = new Array(width);
    for (let c = 0; c < width; c += 1) {
      const va = ra[c];
      const vb = rb[c];
      if (!finite(va) || !finite(vb)) row[c] = null;
      else row[c] = c === GEAR ? va : va + (vb - va) * f;
    }
    return row;
  }

  // The points around `value`: { bi, key } with the first point whose key is >= value, or { outside: true }.
  function locate(path, value, mode) {
    if (!path || !Array.isArray(path.points) || path.points.length === 0 || !finite(value)) return { outside: true };
    const distance = mode === 'distance';
    if (distance && !path.distanceOrdered) return { outside: true };
    const key = distance ? 'd' : 't';
    const points = path.points;
    if (value < points[0][key] || value > points[points.length - 1][key]) return { outside: true };

    let lo = 0;
    let hi = points.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (points[mid][key] >= value) hi = mid;
      else lo = mid + 1;
    }
    return { bi: lo, key };
  }

  // Inside a break when value falls between two points that are not joined.
  const between = (a, b, key, value) => b[key] !== value && (!b.joined || !(b[key] > a[key]));

  function breakAt(path, value, mode = 'time') {
    const { outside, bi, key } = locate(path, value, mode);
    if (outside) return 'outside';
    const b = path.points[bi];
    const a = bi > 0 ? path.points[bi - 1] : b;
    return between(a, b, key, value) ? b.broken || 'gap' : null;
  }

  function state(path, value, mode = 'time') {
    const { outside, bi, key } = locate(path, value, mode);
    if (outside) return null;
    const points = path.points;
    const b = points[bi];
    const a = bi > 0 ? points[bi - 1] : b;

    if (b[key] === value) {
      let direction = null;
      if (b.joined && a !== b) direction = vector(a, b);
      else if (bi + 1 < points.length && points[bi + 1].joined) direction = vector(b, points[bi + 1]);
      return { x: b.x, y: b.y, z: b.z, t: b.t, d: b.d, direction, row: b.row.slice() };
    }
    if (between(a, b, key, value)) return null;
    const f = (value - a[key]) / (b[key] - a[key]);
    const lerp = (p, q) => p + (q - p) * f;
    return {
      x: lerp(a.x, b.x), y: lerp(a.y, b.y), z: lerp(a.z, b.z), t: lerp(a.t, b.t), d: lerp(a.d, b.d),
      direction: vector(a, b), row: mixRow(a.row, b.row, f),
    };
  }

  const api = Object.freeze({ build, state, breakAt, geo, MESSAGES });
  root.VelorinReplayModel = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
