// Turn suggestions from a circuit centre line: refused inputs, and the turns found on simple shapes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadAssets } from '../support/script-context.mjs';

const { VelorinTrackTurns: turns } = loadAssets(['track-turns.js']);

// A closed polygon traced from its first corner with a point every `spacing` units (y is noise).
function polygon(corners, spacing = 5) {
  const points = [];
  corners.forEach(([ax, az], index) => {
    const [bx, bz] = corners[(index + 1) % corners.length];
    const length = Math.hypot(bx - ax, bz - az);
    for (let d = 0; d < length - 1e-9; d += spacing) {
      points.push([ax + ((bx - ax) * d) / length, index * 7, az + ((bz - az) * d) / length]);
    }
  });
  return points;
}

const circle = (radius, count) => Array.from({ length: count }, (_, i) => {
  const a = (i / count) * 2 * Math.PI;
  return [radius * Math.cos(a), 0, radius * Math.sin(a)];
});

test('inputs it cannot use give no suggestion', () => {
  const good = polygon([[0, 0], [200, 0], [200, 100], [0, 100]]);
  const collapsing = Array.from({ length: 25 }, (_, i) => [i < 19 ? i * 20 : 18 * 20 + 0.01 * i, 0, 0]);
  const cases = [
    ['not a list', null],
    ['19 points', good.slice(0, 19)],
    ['30,001 points', Array.from({ length: 30001 }, (_, i) => [i, 0, 0])],
    ['a point of two coordinates', good.map((p, i) => (i === 7 ? [p[0], p[2]] : p))],
    ['a non-finite coordinate', good.map((p, i) => (i === 7 ? [p[0], 0, NaN] : p))],
    ['a coordinate as text', good.map((p, i) => (i === 7 ? [String(p[0]), 0, p[2]] : p))],
    ['25 points that thin to 19', collapsing],
    ['a loop shorter than 300', polygon([[0, 0], [40, 0], [40, 20], [0, 20]], 2)],
    ['a loop longer than 100,000', circle(16000, 2000)],
    ['a gap longer than 150 and 5 % of the loop', [...polygon([[0, 0], [1000, 0]], 5).slice(0, 100), [1000, 0, 0],
      [1000, 0, 400], ...polygon([[1000, 400], [0, 400], [0, 0]], 5).slice(1)]],
  ];
  for (const [name, points] of cases) assert.deepEqual(turns.detect(points), [], name);
  assert.equal(turns.version, 1);
});

test('a rectangle gives its four corners in travel order from the first point', () => {
  const found = turns.detect(polygon([[0, 0], [200, 0], [200, 100], [0, 100]]));
  assert.deepEqual(found.map((t) => [t.corner, t.distance, Math.round(t.x), Math.round(t.z), t.source]), [
    ['1', 0, 0, 0, 'auto-detected'], ['2', 200, 200, 0, 'auto-detected'],
    ['3', 300, 200, 100, 'auto-detected'], ['4', 500, 0, 100, 'auto-detected'],
  ]);
});

test('shapes: one bend for a circle, one per lobe for a figure-eight, one per hairpin', () => {
  assert.equal(turns.detect(circle(300, 400)).length, 1);

  // A lemniscate: two lobes of opposite turning sense crossing in the middle.
  const eight = Array.from({ length: 800 }, (_, i) => {
    const a = (i / 800) * 2 * Math.PI;
    const s = Math.sin(a);
    const c = Math.cos(a);
    return [(600 * c) / (1 + s * s), 0, (600 * s * c) / (1 + s * s)];
  });
  const lobes = turns.detect(eight);
  assert.equal(lobes.length, 2);
  assert.ok(lobes[0].x * lobes[1].x < 0, 'the two suggestions sit on opposite lobes');

  // Six hairpins joined by straights, a comb of 200-unit teeth 60 apart.
  const comb = [];
  for (let k = 0; k < 6; k += 1) comb.push([k * 60, 0], [k * 60, 200], [k * 60 + 30, 200], [k * 60 + 30, 0]);
  comb.push([6 * 60, 0], [6 * 60, -80], [0, -80]);
  const found = turns.detect(polygon(comb));
  const distances = found.map((t) => t.distance);
  assert.deepEqual(distances, distances.slice().sort((a, b) => a - b));
  assert.deepEqual(found.map((t) => t.corner), found.map((_, i) => String(i + 1)));
  // Each hairpin's two corners lie 30 apart: one bend, one suggestion per hairpin.
  assert.equal(found.filter((t) => Math.abs(t.z - 200) < 5).length, 6);
});

test('more than 99 accepted turns keep the first 99 in travel order', () => {
  // A saw-tooth of 120 teeth, every corner far enough from its neighbours.
  const corners = [];
  for (let k = 0; k < 120; k += 1) corners.push([k * 80, 0], [k * 80 + 40, 60]);
  corners.push([120 * 80, 0], [120 * 80, -200], [0, -200]);
  const found = turns.detect(polygon(corners, 4));
  assert.equal(found.length, 99);
  assert.equal(found[98].corner, '99');
  assert.ok(found.every((t, i) => i === 0 || t.distance > found[i - 1].distance));
});
