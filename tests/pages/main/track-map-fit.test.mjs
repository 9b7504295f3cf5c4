// Map alignment: the geometry helpers, recovery of a known transform, and every refusal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadAssets } from '../support/script-context.mjs';

const { VelorinMapFit: fit } = loadAssets(['track-map-fit.js']);

// An irregular circuit (no symmetry), its radius bent by a few harmonics.
const radius = (a) => 400 + 120 * Math.cos(a) + 80 * Math.sin(2 * a) + 40 * Math.cos(3 * a);
const shapePoint = (a, offset = 0) => ({ x: (radius(a) + offset) * Math.cos(a), z: (radius(a) + offset) * Math.sin(a) });
const lapOf = (count, point, { from = 0, to = 1 } = {}) => Array.from({ length: count }, (_, i) => ({
  ...point(from + ((to - from) * i) / count), d: i / (count - 1), joined: true,
}));
const circuitLap = lapOf(2000, (f) => shapePoint(f * 2 * Math.PI));

// Artwork: the road edges 6 m either side, expressed in artwork units by the inverse of a known transform.
const truth = { angle: 0.7, scale: 4, x: 50, z: -30 };
const toArtwork = (p) => {
  const c = Math.cos(-truth.angle);
  const s = Math.sin(-truth.angle);
  const x = p.x - truth.x;
  const z = p.z - truth.z;
  return { x: (c * x - s * z) * truth.scale, z: (s * x + c * z) * truth.scale };
};
const edge = (count, offset) => Array.from({ length: count }, (_, i) => toArtwork(shapePoint((i / count) * 2 * Math.PI, offset)));
const inner = edge(500, -6);
const outer = edge(640, 6);

test('geometry helpers: perimeter, nearest point and even resampling of a closed polyline', () => {
  const square = [{ x: 0, z: 0 }, { x: 10, z: 0 }, { x: 10, z: 10 }, { x: 0, z: 10 }];
  assert.equal(fit.perimeter(square), 40);
  assert.deepEqual(fit.nearest({ x: 4, z: -3 }, square), { point: { x: 4, z: 0 }, distance: 3 });
  // The closing segment counts, and the first of two equally near segments wins.
  assert.deepEqual(fit.nearest({ x: -2, z: 5 }, square).point, { x: 0, z: 5 });
  assert.deepEqual(fit.nearest({ x: 12, z: 12 }, square).point, { x: 10, z: 10 });
  assert.deepEqual(fit.resample(square, 8).map((p) => [p.x, p.z]),
    [[0, 0], [5, 0], [10, 0], [10, 5], [10, 10], [5, 10], [0, 10], [0, 5]]);
  assert.equal(fit.resample(square).length, 160);
  assert.throws(() => fit.resample([{ x: 0, z: 0 }, { x: 0.4, z: 0 }]), /^Error: Map contour is too short\.$/);
  assert.deepEqual(fit.apply({ x: 1, z: 2 }, { a: 0, b: 2, x: 10, z: 20 }), { x: 6, z: 22 });
});

test('a rotated, scaled and shifted copy of the lap aligns with its transform and keeps the input contours', () => {
  const result = fit.align([inner, outer], circuitLap);
  assert.ok(result.rms < 0.5 && result.p95 < 1, `rms ${result.rms} p95 ${result.p95}`);
  const { a, b, x, z } = result.transform;
  assert.ok(Math.abs(Math.atan2(b, a) - truth.angle) < 0.01);
  assert.ok(Math.abs(Math.hypot(a, b) - 1 / truth.scale) < 0.002);
  assert.ok(Math.abs(x - truth.x) < 1 && Math.abs(z - truth.z) < 1);
  // Both contours come back whole and in the order given (inner first here, though the outer is longer).
  assert.deepEqual(result.contours.map((c) => c.length), [500, 640]);
  assert.deepEqual(result.contours[1][3], fit.apply(outer[3], result.transform));
});

test('refusals, each with its message', () => {
  const oval = lapOf(2000, (f) => ({ x: 500 * Math.cos(f * 2 * Math.PI), z: 250 * Math.sin(f * 2 * Math.PI) }));
  const ovalEdge = (grow) => Array.from({ length: 400 }, (_, i) => {
    const a = (i / 400) * 2 * Math.PI;
    return { x: (500 + grow) * Math.cos(a), z: (250 + grow) * Math.sin(a) };
  });
  // The circuit's own shape with one stretch pushed 60 m outwards.
  const bent = (offset) => Array.from({ length: 500 }, (_, i) => {
    const a = (i / 500) * 2 * Math.PI;
    return shapePoint(a, offset + (a < 0.8 ? 60 * Math.sin((a / 0.8) * Math.PI) : 0));
  });
  // Circles of 1,000 m and 2,000 m round whose laps stop 31 m short of their start.
  const openCircle = (perimeter) => {
    const r = perimeter / (2 * Math.PI);
    return lapOf(1000, (f) => ({ x: r * Math.cos(f * 2 * Math.PI), z: r * Math.sin(f * 2 * Math.PI) }),
      { to: 1 - 31 / perimeter + 1 / 1000 });
  };
  const withFirst = (d) => circuitLap.map((p, i) => (i === 0 ? { ...p, d } : p));
  const cases = [
    ['three contours', [inner, outer, outer], circuitLap, 'This artwork does not contain one supported road outline.'],
    ['a contour of 2,049 points', [inner, edge(2049, 6)], circuitLap, 'This artwork does not contain one supported road outline.'],
    ['a contour of 19 points', [inner, edge(19, 6)], circuitLap, 'This artwork does not contain one supported road outline.'],
    ['a non-finite contour point', [inner, outer.map((p, i) => (i === 9 ? { x: p.x, z: Infinity } : p))], circuitLap, 'Invalid coordinates.'],
    ['a lap point without z', [inner, outer], circuitLap.map((p, i) => (i === 9 ? { x: 1, d: p.d, joined: true } : p)), 'Invalid coordinates.'],
    ['99 lap points', [inner, outer], lapOf(99, (f) => shapePoint(f * 2 * Math.PI)), 'A continuous full lap with positions is needed to align the track map.'],
    ['a first point at 0.03', [inner, outer], withFirst(0.03), 'A continuous full lap with positions is needed to align the track map.'],
    ['a last point before 0.975', [inner, outer], circuitLap.map((p, i, all) => (i === all.length - 1 ? { ...p, d: 0.97 } : p)), 'A continuous full lap with positions is needed to align the track map.'],
    ['one unjoined point', [inner, outer], circuitLap.map((p, i) => (i === 500 ? { ...p, joined: false } : p)), 'A continuous full lap with positions is needed to align the track map.'],
    ['a lap ending 31 m short on a 1,000 m circle', [inner, outer], openCircle(1000), 'The recorded path does not cover a closed circuit.'],
    ['a contour shorter than 1', [inner, Array.from({ length: 30 }, () => ({ x: 1, z: 1 }))], circuitLap, 'Map contour is too short.'],
    ['a symmetric oval', [ovalEdge(6), ovalEdge(-6)], oval, 'Map orientation is ambiguous. Showing recorded paths only.'],
    ['artwork with a bend the lap lacks', [bent(6), bent(-6)], circuitLap, 'The artwork does not align closely enough. Showing recorded paths only.'],
  ];
  for (const [name, contours, lap, message] of cases) {
    assert.throws(() => fit.align(contours, lap), (error) => error.message === message, name);
  }
  // At 0.025 the start passes, and on a 2,000 m circle the 31 m gap is inside its 40 m limit (the circle itself
  // then fits any way round).
  assert.ok(fit.align([inner, outer], withFirst(0.025)).rms < 0.5);
  assert.throws(() => fit.align([ovalEdge(6), ovalEdge(-6)], openCircle(2000)),
    (error) => error.message !== 'The recorded path does not cover a closed circuit.');
});
