// Places official track artwork on a recorded lap: the similarity transform (rotation, uniform scale,
// translation) that best lays the midline of the artwork's two road edges over the lap, refused when the fit
// is poor or its orientation ambiguous. Pure and dependency-free; the global is VelorinMapFit in a page or a
// worker (CommonJS export when required).
//
//   align(contours, points)  two contours of {x, z}; lap points {x, z, d, joined} -> MapAlignment, or throws
//   apply(p, t)              p mapped by {a, b, x, z}
//   resample(ps, n = 160)    n points evenly spaced along the closed polyline ps
//   nearest(p, ps)           {point, distance} on the closed polyline ps
//   perimeter(ps)            length of the closed polyline ps
(function (root) {
  'use strict';

  const OUTLINE = 'This artwork does not contain one supported road outline.';
  const COORDINATES = 'Invalid coordinates.';
  const FULL_LAP = 'A continuous full lap with positions is needed to align the track map.';
  const TOO_SHORT = 'Map contour is too short.';
  const NOT_CLOSED = 'The recorded path does not cover a closed circuit.';
  const SCALE = 'Invalid map scale.';
  const DEGENERATE = 'Insufficient shape information.';
  const AMBIGUOUS = 'Map orientation is ambiguous. Showing recorded paths only.';
  const LOOSE = 'The artwork does not align closely enough. Showing recorded paths only.';

  const SAMPLES = 160;
  const EDGE_SAMPLES = 320;
  const KEPT_PAIRS = 144;
  const STARTS = 36;
  const ITERATIONS = 22;

  function apply(p, t) {
    return { x: t.a * p.x - t.b * p.z + t.x, z: t.b * p.x + t.a * p.z + t.z };
  }

  function perimeter(ps) {
    let total = 0;
    for (let i = 0; i < ps.length; i += 1) {
      const q = ps[(i + 1) % ps.length];
      total += Math.hypot(q.x - ps[i].x, q.z - ps[i].z);
    }
    return total;
  }

  function resample(ps, n = SAMPLES) {
    const m = ps.length;
    const ends = new Float64Array(m);
    let total = 0;
    for (let i = 0; i < m; i += 1) {
      const q = ps[(i + 1) % m];
      total += Math.hypot(q.x - ps[i].x, q.z - ps[i].z);
      ends[i] = total;
    }
    if (!(total >= 1)) throw new Error(TOO_SHORT);
    const out = new Array(n);
    let j = 0;
    for (let i = 0; i < n; i += 1) {
      const target = (i * total) / n;
      while (j < m - 1 && ends[j] < target) j += 1;
      const from = ps[j];
      const to = ps[(j + 1) % m];
      const length = ends[j] - (j > 0 ? ends[j - 1] : 0);
      const t = (target - (ends[j] - length)) / (length || 1);
      out[i] = { x: from.x + (to.x - from.x) * t, z: from.z + (to.z - from.z) * t };
    }
    return out;
  }

  // Closest point on a closed polyline prepared by flat(); leaves it in hit and answers the squared distance.
  // The hot loop of the fit, so it compares squared distances and allocates nothing.
  const hit = { x: 0, z: 0 };
  function nearestSquared(px, pz, line) {
    const { xs, zs, dxs, dzs, inverse } = line;
    const m = xs.length;
    let best = Infinity;
    for (let i = 0; i < m; i += 1) {
      const ax = xs[i];
      const az = zs[i];
      const dx = dxs[i];
      const dz = dzs[i];
      let t = ((px - ax) * dx + (pz - az) * dz) * inverse[i];
      if (t < 0) t = 0;
      else if (t > 1) t = 1;
      const qx = ax + dx * t;
      const qz = az + dz * t;
      const ex = px - qx;
      const ez = pz - qz;
      const squared = ex * ex + ez * ez;
      if (squared < best) {
        best = squared;
        hit.x = qx;
        hit.z = qz;
      }
    }
    return best;
  }

  // Coordinates and segment vectors of a closed polyline; a zero-length segment divides by 1.
  function flat(ps) {
    const m = ps.length;
    const line = { xs: new Float64Array(m), zs: new Float64Array(m), dxs: new Float64Array(m),
      dzs: new Float64Array(m), inverse: new Float64Array(m) };
    for (let i = 0; i < m; i += 1) {
      const q = ps[i + 1 < m ? i + 1 : 0];
      line.xs[i] = ps[i].x;
      line.zs[i] = ps[i].z;
      line.dxs[i] = q.x - ps[i].x;
      line.dzs[i] = q.z - ps[i].z;
      line.inverse[i] = 1 / (line.dxs[i] * line.dxs[i] + line.dzs[i] * line.dzs[i] || 1);
    }
    return line;
  }

  function nearest(p, ps) {
    const line = flat(ps);
    const squared = nearestSquared(p.x, p.z, line);
    return { point: { x: hit.x, z: hit.z }, distance: Math.sqrt(squared) };
  }

  function centroid(ps) {
    let x = 0;
    let z = 0;
    for (const p of ps) {
      x += p.x;
      z += p.z;
    }
    return { x: x / ps.length, z: z / ps.length };
  }

  // Least-squares rotation, uniform scale and translation (no reflection) from sources onto targets.
  function solve(sources, targets) {
    const s = centroid(sources);
    const t = centroid(targets);
    let den = 0;
    let dot = 0;
    let cross = 0;
    for (let i = 0; i < sources.length; i += 1) {
      const x = sources[i].x - s.x;
      const z = sources[i].z - s.z;
      const u = targets[i].x - t.x;
      const v = targets[i].z - t.z;
      den += x * x + z * z;
      dot += x * u + z * v;
      cross += x * v - z * u;
    }
    if (den < 1e-9) throw new Error(DEGENERATE);
    const a = dot / den;
    const b = cross / den;
    return { a, b, x: t.x - a * s.x + b * s.z, z: t.z - b * s.x - a * s.z };
  }

  function finitePoint(p) {
    return p !== null && typeof p === 'object' && typeof p.x === 'number' && Number.isFinite(p.x) &&
      typeof p.z === 'number' && Number.isFinite(p.z);
  }

  function checkInput(contours, points) {
    if (!Array.isArray(contours) || contours.length !== 2 ||
        !contours.every((c) => Array.isArray(c) && c.length >= 20 && c.length <= 2048)) {
      throw new Error(OUTLINE);
    }
    const lap = Array.isArray(points) ? points : [];
    if (!contours.every((c) => c.every(finitePoint)) || !lap.every(finitePoint)) throw new Error(COORDINATES);
    if (lap.length < 100 || lap.length > 24000 || !(lap[0].d <= 0.025) || !(lap[lap.length - 1].d >= 0.975)) {
      throw new Error(FULL_LAP);
    }
    for (let i = 1; i < lap.length; i += 1) if (lap[i].joined !== true) throw new Error(FULL_LAP);
    return lap;
  }

  function fitFrom(theta, s0, guide, guideCentre, lap, lapCentre) {
    const a = s0 * Math.cos(theta);
    const b = s0 * Math.sin(theta);
    let t = { a, b, x: lapCentre.x - (a * guideCentre.x - b * guideCentre.z),
      z: lapCentre.z - (b * guideCentre.x + a * guideCentre.z) };
    const n = guide.length;
    const order = new Array(n);
    const distance = new Float64Array(n);
    const target = new Array(n);
    for (let iteration = 0; iteration < ITERATIONS; iteration += 1) {
      for (let i = 0; i < n; i += 1) {
        const g = guide[i];
        distance[i] = nearestSquared(t.a * g.x - t.b * g.z + t.x, t.b * g.x + t.a * g.z + t.z, lap);
        target[i] = { x: hit.x, z: hit.z };
        order[i] = i;
      }
      order.sort((x, y) => distance[x] - distance[y]);
      const kept = order.slice(0, KEPT_PAIRS);
      const next = solve(kept.map((i) => guide[i]), kept.map((i) => target[i]));
      const scale = Math.hypot(next.a, next.b);
      if (scale < 0.92 * s0 || scale > 1.08 * s0) break;
      t = next;
    }
    const mapped = flat(guide.map((p) => apply(p, t)));
    const residuals = new Float64Array(lap.xs.length);
    for (let i = 0; i < residuals.length; i += 1) {
      residuals[i] = Math.sqrt(nearestSquared(lap.xs[i], lap.zs[i], mapped));
    }
    residuals.sort();
    let square = 0;
    for (const r of residuals) square += r * r;
    return {
      transform: t,
      rms: Math.sqrt(square / residuals.length),
      p95: residuals[Math.floor(residuals.length * 0.95)],
      angle: Math.atan2(t.b, t.a),
    };
  }

  function angleGap(x, y) {
    let d = (x - y) % (2 * Math.PI);
    if (d > Math.PI) d -= 2 * Math.PI;
    if (d < -Math.PI) d += 2 * Math.PI;
    return Math.abs(d);
  }

  function align(contours, points) {
    const lap = checkInput(contours, points);
    const lapSamples = resample(lap, SAMPLES);
    const lapLength = perimeter(lapSamples);
    const first = lap[0];
    const last = lap[lap.length - 1];
    if (Math.hypot(last.x - first.x, last.z - first.z) > Math.max(30, 0.02 * lapLength)) throw new Error(NOT_CLOSED);

    const edges = contours.map((c) => resample(c, EDGE_SAMPLES));
    const lengths = edges.map(perimeter);
    const [outer, inner] = lengths[1] > lengths[0] ? [edges[1], edges[0]] : [edges[0], edges[1]];
    const outerLine = flat(outer);
    const midpoints = inner.map((p) => {
      nearestSquared(p.x, p.z, outerLine);
      return { x: (p.x + hit.x) / 2, z: (p.z + hit.z) / 2 };
    });
    const guide = resample(midpoints, SAMPLES);
    const s0 = lapLength / perimeter(guide);
    if (!Number.isFinite(s0) || !(s0 > 0)) throw new Error(SCALE);
    const guideCentre = centroid(guide);
    const lapCentre = centroid(lapSamples);

    const lapLine = flat(lapSamples);
    const results = [];
    for (let k = 0; k < STARTS; k += 1) {
      results.push(fitFrom((k * Math.PI) / 18, s0, guide, guideCentre, lapLine, lapCentre));
    }
    results.sort((x, y) => x.rms - y.rms);
    const best = results[0];
    const margin = best.rms + Math.max(0.75, 0.15 * best.rms);
    if (results.some((r) => angleGap(r.angle, best.angle) > 0.35 && r.rms < margin)) throw new Error(AMBIGUOUS);
    if (best.rms > 8 || best.p95 > 15) throw new Error(LOOSE);
    const t = best.transform;
    return {
      transform: { a: t.a, b: t.b, x: t.x, z: t.z },
      rms: best.rms,
      p95: best.p95,
      contours: contours.map((c) => c.map((p) => apply(p, t))),
    };
  }

  const api = Object.freeze({ align, apply, resample, nearest, perimeter });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.VelorinMapFit = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
