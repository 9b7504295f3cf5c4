// Top view of the replay: the artwork decoder, the map for each simulator with its refusals, the alignment
// worker's time-out and late answers, and the camera.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { gpsLap, lmuLap, edit, artworkSvg, LMU_KEY, WORLD } from '../support/replay-laps.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

async function openView(options = {}) {
  const { worker, ...rest } = options;
  const session = await harness.open('__test/replay-2d.html', rest);
  if (worker) {
    await session.context.route('**/assets/track-map-worker.js', (route) =>
      route.fulfill({ contentType: 'text/javascript', body: worker }));
  }
  await session.page.evaluate(() => makeView());
  return session;
}

// Builds the model in the page from lap documents and loads it.
const load = (page, a, b = null) => page.evaluate(([x, y]) => view.load(VelorinReplayModel.build(x, y)), [a, b]);
const lastStatus = (page) => page.evaluate(() => seen.status[seen.status.length - 1]);
const waitStatus = (page, pattern) => page.waitForFunction((source) =>
  new RegExp(source).test(seen.status[seen.status.length - 1] || ''), pattern.source);

test('decode and contourPaths: two closed sub-paths of 768 points, a relative second start, every refusal', async () => {
  const session = await openView({ noBridge: true });
  const answers = await session.page.evaluate(() => {
    const attempt = (fn) => { try { return fn(); } catch (error) { return 'error: ' + error.message; } };
    const svg = (body) => '<svg xmlns="http://www.w3.org/2000/svg">' + body + '</svg>';
    const square = 'M0,0 L100,0 L100,100 L0,100 Z';
    return {
      relative: VelorinReplay2D.contourPaths('M10 20 L30,20 L30,40 Z m5,5 l10,0 l0,10 z'),
      implicit: VelorinReplay2D.contourPaths('m10,20 20,0 0,20 z M0,0 L1,0 L1,1 Z'),
      decoded: attempt(() => VelorinReplay2D.decode(svg('<path d="' + square + ' M20,20 L80,20 L80,80 L20,80 Z"/>'))
        .map((edge) => [edge.length, edge[0], edge[192]])),
      refusals: [
        svg('<g transform="scale(2)"><path d="' + square + ' ' + square + '"/></g>'),
        svg('<path d="' + square + '"/><path d="' + square + '"/>'),
        svg('<path d="' + square + '"/>'),
        '<svg xmlns="http://www.w3.org/2000/svg"><path d="',
        svg('<path d="M0,0 L1,1 M5,5 L6,6 Z"/>'),
        svg('<path d="Mx,0 L1,1 Z M5,5 L6,6 Z"/>'),
        svg('<path d="M0,0 Z M5,5 Z"/>'),
        svg('<path d="' + 'M0,0 L1,1 Z '.repeat(60000) + '"/>'),
      ].map((text) => attempt(() => VelorinReplay2D.decode(text))),
      tooLong: attempt(() => VelorinReplay2D.contourPaths('M0,0 Z'.padEnd(600001, ' '))),
    };
  });
  assert.deepEqual(answers.relative, ['M10,20 L30,20 L30,40 Z', 'M15,25 l10,0 l0,10 z']);
  assert.deepEqual(answers.implicit, ['M10,20 l 20,0 0,20 z', 'M0,0 L1,0 L1,1 Z']);
  assert.deepEqual(answers.decoded, [[768, { x: 0, z: 0 }, { x: 100, z: 0 }], [768, { x: 20, z: 20 }, { x: 80, z: 20 }]]);
  assert.deepEqual(answers.refusals, [
    'error: This map artwork needs a different geometry decoder.',
    'error: This map artwork needs a different geometry decoder.',
    'error: Map artwork requires a different outline decoder.',
    'error: This map artwork needs a different geometry decoder.',
    'error: Map outline is not closed.',
    'error: Unsupported map origin.',
    'error: Invalid map contour.',
    'error: Invalid map artwork.',
  ]);
  assert.equal(answers.tooLong, 'error: Invalid map artwork.');
  await session.close();
});

test('an LMU lap gets the game\'s centre line shifted by the model origin, asked for through the artwork queue', async () => {
  const points = Array.from({ length: 30 }, (_, i) => [WORLD.x + i, WORLD.y + 1, WORLD.z - i]);
  const session = await openView({ responses: { get_lmu_track_map: { key: LMU_KEY, points } } });
  const { page } = session;
  // The queue is the one the artwork view uses: a job queued first delays the view's request.
  await page.evaluate(() => { VelorinTrackLayout.enqueue(() => new Promise((resolve) => { window.releaseQueue = resolve; })); });
  await load(page, lmuLap());
  assert.equal(await lastStatus(page), 'Recorded GPS paths. Loading matching iRacing map\u2026');
  await page.waitForTimeout(200);
  assert.equal((await session.invokesOf('get_lmu_track_map')).length, 0);
  await page.evaluate(() => window.releaseQueue());
  await waitStatus(page, /^LMU game-provided centreline/);
  assert.deepEqual((await session.invokesOf('get_lmu_track_map')).map((call) => call.args), [{ id: 'ab'.repeat(20), refresh: false }]);
  const maps = await page.evaluate(() => seen.maps);
  assert.equal(maps.length, 2);
  assert.equal(maps[0], null);
  assert.deepEqual([maps[1].source, maps[1].pathIndex, maps[1].centerline.length], ['lmu-game', 0, 30]);
  assert.deepEqual(maps[1].centerline[2], { x: 2, y: 1, z: -2 });

  // A lap recorded before content was synced, and an answer for another layout.
  await load(page, edit(lmuLap({ key: null }), () => undefined));
  await waitStatus(page, /Sync LMU/);
  assert.equal(await lastStatus(page), 'Recorded LMU path only. Sync LMU content before recording to identify the layout.');
  await session.respond('get_lmu_track_map', { key: 'lmu:' + 'cd'.repeat(20), points });
  await load(page, lmuLap());
  await waitStatus(page, /mismatch/);
  assert.equal(await lastStatus(page), 'Recorded LMU path only. Map identity mismatch');
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('an iRacing full lap is fitted to the active artwork in the worker; a lap that cannot be fitted says why', async () => {
  const layout = { trackId: 262, layers: [{ name: 'background', svg: '<svg/>' }, { name: 'active', svg: artworkSvg() }] };
  const session = await openView({ responses: { get_track_layout: layout } });
  const { page } = session;
  await load(page, gpsLap({ wobble: 0.3 }));
  await waitStatus(page, /^iRacing map artwork/);
  assert.match(await lastStatus(page), /^iRacing map artwork · estimated alignment \(\d\.\d m fit residual, not a position-accuracy guarantee\)\. Track edges are illustrative\.$/);
  const map = await page.evaluate(() => seen.maps[seen.maps.length - 1]);
  assert.equal(map.pathIndex, 0);
  assert.equal(map.contours.length, 2);
  assert.ok(Math.abs(Math.hypot(map.transform.a, map.transform.b) - 0.5) < 0.01, 'artwork units are half metres');
  // The answer is cached per track: a second load of the same track does not ask the core again.
  await load(page, gpsLap({ wobble: 0.3, seconds: 61 }));
  await waitStatus(page, /^iRacing map artwork/);
  assert.equal((await session.invokesOf('get_track_layout')).length, 1);

  const cases = [
    { name: 'pit lap', lap: { ...gpsLap(), lap: { ...gpsLap().lap, pit: true } }, status: 'Recorded GPS paths only. A continuous full lap is needed to align map artwork.' },
    { name: 'late start', lap: edit(gpsLap(), (row, i) => (i < 20 ? null : undefined)), status: 'Recorded GPS paths only. A continuous full lap is needed to align map artwork.' },
    { name: 'a break', lap: edit(gpsLap(), (row, i) => { if (i === 300) row[10] = null; }), status: 'Recorded GPS paths only. A continuous full lap is needed to align map artwork.' },
    { name: 'no track id', lap: { ...gpsLap(), track: { ...gpsLap().track, id: null } }, status: 'Recorded GPS paths only. Track-map lookup requires a recorded TrackID and the desktop app.' },
    { name: 'another track', lap: gpsLap({ trackId: 300 }), answer: layout, status: 'Recorded GPS paths only. Track map identity does not match.' },
    { name: 'no active layer', lap: gpsLap({ trackId: 301 }), answer: { trackId: 301, layers: [{ name: 'background', svg: '<svg/>' }] }, status: 'Recorded GPS paths only. No active track outline was returned.' },
    { name: 'refused', lap: gpsLap({ trackId: 302 }), answer: { __reject: 'another layout is loading' }, status: 'Recorded GPS paths only. another layout is loading' },
    // A circle has no orientation: the fit's own message is the status as it stands.
    { name: 'ambiguous', lap: gpsLap({ trackId: 303 }), answer: { trackId: 303, layers: [{ name: 'active', svg: artworkSvg({ wobble: 0 }) }] }, status: 'Map orientation is ambiguous. Showing recorded paths only.' },
  ];
  for (const { name, lap, answer, status } of cases) {
    if (answer) await session.respond('get_track_layout', answer);
    await page.evaluate(() => { seen.status = []; });
    await load(page, lap);
    await page.waitForFunction(() => seen.status.length > 1, null, { timeout: 10000 }).catch(() => {});
    assert.equal(await lastStatus(page), status, name);
  }
  await session.close();
});

test('the alignment times out after 15 s; a fault and a newer load are reported, a late answer is ignored', async () => {
  const layout = { trackId: 262, layers: [{ name: 'active', svg: artworkSvg() }] };
  const silent = await openView({ responses: { get_track_layout: layout }, worker: 'self.onmessage = () => {};' });
  // The installed clock keeps pace with real time until it is paused, which a busy machine would notice.
  await silent.page.clock.install();
  await silent.page.clock.pauseAt(await silent.page.evaluate(() => Date.now()) + 10_000);
  await load(silent.page, gpsLap({ wobble: 0.3 }));
  await silent.page.clock.runFor(14000);
  assert.equal(await lastStatus(silent.page), 'Recorded GPS paths. Loading matching iRacing map\u2026');
  await silent.page.clock.runFor(1500);
  assert.equal(await lastStatus(silent.page), 'Map alignment timed out. Recorded GPS paths remain available.');
  await silent.close();

  const broken = await openView({ responses: { get_track_layout: layout }, worker: 'self.onmessage = () => { throw new Error("boom"); };' });
  await load(broken.page, gpsLap({ wobble: 0.3 }));
  await waitStatus(broken.page, /failed/);
  assert.equal(await lastStatus(broken.page), 'Map alignment failed. Showing recorded GPS paths only.');
  await broken.close();

  // The worker answers only once the test releases it, after the newer load, however slow the machine.
  const late = `const gate = new BroadcastChannel('late-answer');
    self.onmessage = () => { gate.postMessage('asked'); };
    gate.onmessage = () => self.postMessage({ result: { transform: {a: 1, b: 0, x: 0, z: 0}, rms: 1, p95: 1, contours: [[], []] } });`;
  const session = await openView({ responses: { get_track_layout: layout }, worker: late });
  await session.page.evaluate(() => {
    window.gate = new BroadcastChannel('late-answer');
    window.gate.onmessage = (event) => { window.asked = event.data === 'asked'; };
  });
  await load(session.page, gpsLap({ wobble: 0.3 }));
  await session.page.waitForFunction(() => window.asked === true);
  await load(session.page, edit(gpsLap(), (row, i) => (i < 20 ? null : undefined)));
  await session.page.evaluate(() => window.gate.postMessage('release'));
  await session.page.waitForTimeout(500);
  assert.equal(await lastStatus(session.page), 'Recorded GPS paths only. A continuous full lap is needed to align map artwork.');
  assert.deepEqual(await session.page.evaluate(() => seen.maps), [null, null]);
  await session.close();
});

test('camera: zoom stays within 0.5..30, a drag while following goes free without a jump, reset keeps the follow mode', async () => {
  const session = await openView({ noBridge: true });
  const { page } = session;
  await load(page, gpsLap());
  const box = await page.locator('#host canvas').boundingBox();
  await page.mouse.move(box.x + 400, box.y + 250);
  for (let i = 0; i < 12; i += 1) await page.mouse.wheel(0, -1000);
  assert.equal((await page.evaluate(() => view.camera())).zoom, 30);
  for (let i = 0; i < 12; i += 1) await page.mouse.wheel(0, 1000);
  assert.equal((await page.evaluate(() => view.camera())).zoom, 0.5);
  await page.evaluate(() => { view.setZoom('x'); view.setZoom(4); });
  assert.equal((await page.evaluate(() => view.camera())).zoom, 4);

  const before = await page.evaluate((lap) => {
    view.setFollow('a');
    view.setFollow('sideways');
    const path = VelorinReplayModel.build(lap).paths[0];
    view.draw([VelorinReplayModel.state(path, 15), null]);
    return view.camera();
  }, gpsLap());
  assert.equal(before.follow, 'a');
  assert.deepEqual(before.focus, { x: before.view.cx, z: before.view.cz });
  await page.mouse.move(box.x + 100, box.y + 100);
  await page.mouse.down();
  const free = await page.evaluate(() => view.camera());
  assert.equal(free.follow, 'free');
  assert.ok(Math.abs(free.view.cx - before.view.cx) < 1e-9 && Math.abs(free.view.cz - before.view.cz) < 1e-9);
  await page.mouse.move(box.x + 140, box.y + 100);
  await page.mouse.up();
  const dragged = await page.evaluate(() => view.camera());
  assert.ok(Math.abs((before.view.cx - dragged.view.cx) * dragged.view.scale - 40) < 1e-6, 'dragging right moves the picture right');
  // Reset keeps following both; with only A placed the focus is A again, at zoom 1.
  await page.evaluate(() => { view.setFollow('both'); view.reset(); });
  const reset = await page.evaluate(() => view.camera());
  assert.deepEqual([reset.follow, reset.zoom, reset.focus], ['both', 1, before.focus]);
  assert.deepEqual(await page.evaluate(() => seen.cameras[seen.cameras.length - 1]), { follow: 'both', zoom: 1 });
  assert.deepEqual(session.errors, []);
  await session.close();
});
