// 3D replay scene and road: heights per coordinate space, the road forms and their refusals, the cameras, and
// the refusal when the page has no WebGL.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { gpsLap, lmuLap, edit, WORLD } from '../support/replay-laps.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

async function openScene(options = {}) {
  const session = await harness.open('__test/replay-scene.html', { noBridge: true, ...options });
  await session.page.waitForFunction(() => window.sceneReady === true);
  return session;
}

// A ring of points around the origin: a centre line (with heights) or a road edge.
const ring = (count, radius, y = null) => Array.from({ length: count }, (_, i) => {
  const a = (2 * Math.PI * i) / count;
  const p = { x: radius * Math.cos(a) - 300, z: -radius * Math.sin(a) };
  return y === null ? p : { ...p, y };
});

test('a GPS model lies on one plane; an LMU model keeps its heights for cars, lines and the ribbon', async () => {
  const session = await openScene();
  const { page } = session;
  assert.equal(await page.evaluate(() => makeScene()), 'made');
  const flat = await page.evaluate(([lap, contours]) => {
    const model = VelorinReplayModel.build(lap);
    scene.load(model, { road: true, colour: false, map: { contours } });
    const state = VelorinReplayModel.state(model.paths[0], 15);
    scene.setCamera('overview');
    scene.draw(state, null);
    return { elevation: model.elevation, state, seen: scene.describe() };
  }, [gpsLap(), [ring(200, 306), ring(180, 294)]]);
  assert.equal(flat.elevation, true);
  assert.ok(Math.abs(flat.state.y) > 1, 'the recorded height is not zero');
  assert.deepEqual(flat.seen.cars.map((car) => [car.visible, car.position[1]]), [[true, 0], [false, 0]]);
  assert.equal(flat.seen.lines.length, 1);
  assert.deepEqual(flat.seen.lines[0].heights.map((y) => Math.round(y * 100) / 100), [0.08, 0.08]);
  assert.deepEqual([flat.seen.road.visible, Math.round(flat.seen.road.minY * 100), Math.round(flat.seen.road.maxY * 100)], [true, -8, -8]);
  // The car faces along its path: a quarter lap on it drives west (towards -x), turned a quarter to the left.
  assert.ok(Math.abs(flat.seen.cars[0].heading - Math.PI / 2) < 0.06, String(flat.seen.cars[0].heading));

  const centerline = ring(40, 300, 12);
  const lifted = await page.evaluate(([lap, line]) => {
    const model = VelorinReplayModel.build(lap);
    scene.load(model, { road: false, map: { source: 'lmu-game', centerline: line, pathIndex: 0 } });
    const state = VelorinReplayModel.state(model.paths[0], 15);
    scene.draw(state, null);
    return { state, seen: scene.describe() };
  }, [lmuLap(), centerline]);
  assert.ok(Math.abs(lifted.seen.cars[0].position[1] - lifted.state.y) < 1e-4 && lifted.state.y > 2);
  // The line starts at the origin sample's height, lifted a little.
  assert.ok(Math.abs(lifted.seen.lines[0].heights[0] - 0.08) < 1e-4);
  assert.deepEqual([lifted.seen.road.visible, lifted.seen.road.vertices], [false, 80]);
  assert.ok(Math.abs(lifted.seen.road.minY - (12 - 0.08)) < 1e-4);

  // Shown without a rebuild when switched on; the same map again builds nothing new.
  const id = lifted.seen.road.id;
  const after = await page.evaluate(() => {
    scene.setRoad(true);
    return scene.describe().road;
  });
  assert.deepEqual([after.visible, after.id], [true, id]);
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('road forms: 19 centre-line points or three contours give no road, the lines and cars stay', async () => {
  const session = await openScene();
  const results = await session.page.evaluate(([lap, line19, line20, outer, inner, third]) => {
    const model = VelorinReplayModel.build(lap);
    const kind = (map) => {
      const road = buildRoad(map, model);
      return road ? road.geometry.getAttribute('position').count : null;
    };
    return {
      ribbon19: kind({ source: 'lmu-game', centerline: line19 }),
      ribbon20: kind({ source: 'lmu-game', centerline: line20 }),
      two: kind({ contours: [inner, outer] }) !== null,
      three: kind({ contours: [outer, inner, third] }),
      one: kind({ contours: [outer] }),
      none: buildRoad(null, model),
    };
  }, [lmuLap(), ring(19, 300, 0), ring(20, 300, 0), ring(100, 306), ring(90, 294), ring(30, 10)]);
  assert.deepEqual(results, { ribbon19: null, ribbon20: 40, two: true, three: null, one: null, none: null });
  await session.close();
});

test('cameras: chase follows B when only B is placed, falls back to the orbit, overhead looks down; a drag orbits', async () => {
  const session = await openScene();
  const { page } = session;
  await page.evaluate(() => makeScene());
  const seen = await page.evaluate(([a, b]) => {
    const model = VelorinReplayModel.build(a, b);
    scene.load(model, { colour: true });
    scene.setCamera('chase');
    const stateB = VelorinReplayModel.state(model.paths[1], 15);
    scene.draw(null, stateB);
    const chase = scene.describe();
    scene.draw(null, null);
    const fallback = scene.describe();
    scene.setCamera('overhead');
    scene.draw(null, stateB);
    const overhead = scene.describe();
    return { stateB, chase, fallback, overhead };
  }, [edit(gpsLap(), (row) => { row[10] = null; }), gpsLap()]);
  const { stateB, chase, fallback, overhead } = seen;
  assert.deepEqual(chase.cars.map((car) => car.visible), [false, true]);
  const h = Math.hypot(stateB.direction.dx, stateB.direction.dz);
  const expected = [stateB.x - (stateB.direction.dx / h) * 17, 8, stateB.z - (stateB.direction.dz / h) * 17];
  chase.position.forEach((v, i) => assert.ok(Math.abs(v - expected[i]) < 1e-3, `chase ${i}: ${v} vs ${expected[i]}`));
  // No car: the orbit overview over the model centre.
  assert.ok(fallback.position[1] > 100, 'orbit stands high above the track');
  assert.deepEqual(fallback.cars.map((car) => car.visible), [false, false]);
  assert.deepEqual(overhead.up, [0, 0, -1]);
  assert.ok(Math.abs(overhead.position[0] - stateB.x) < 1e-3 && Math.abs(overhead.position[1] - 65) < 1e-3);
  // Colour by inputs: the first vertex is at full throttle, so green (in the library's linear colour space).
  const linear = (byte) => ((byte / 255 + 0.055) / 1.055) ** 2.4;
  chase.lines[0].firstColour.forEach((v, i) => assert.ok(Math.abs(v - linear([0x48, 0xcf, 0x9a][i])) < 1e-3, `channel ${i}`));

  await page.evaluate(() => { scene.setCamera('chase'); });
  const box = await page.locator('#host canvas').boundingBox();
  await page.mouse.move(box.x + 300, box.y + 200);
  await page.mouse.down();
  await page.mouse.move(box.x + 340, box.y + 220);
  await page.mouse.up();
  assert.equal((await page.evaluate(() => scene.describe())).camera, 'overview');
  await page.mouse.wheel(0, 100000);
  assert.equal((await page.evaluate(() => scene.describe())).zoom, 8);
  await page.evaluate(() => scene.setCamera('overhead'));
  assert.equal((await page.evaluate(() => scene.describe())).zoom, 1);
  await page.evaluate(() => scene.dispose());
  assert.equal(await page.locator('#host canvas').count(), 0);
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('without WebGL the scene is not made and says so', async () => {
  const session = await openScene({
    initScript: () => {
      const original = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return /webgl/.test(kind) ? null : original.call(this, kind, ...rest);
      };
    },
  });
  assert.match(await session.page.evaluate(() => makeScene()), /^error: /);
  assert.equal(await session.page.locator('#host canvas').count(), 0);
  await session.close();
});
