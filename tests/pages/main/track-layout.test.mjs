// The track artwork loader and viewer: one request at a time per page, the shared cache, the LMU layer
// built from the centre line, the refusals, and the loading, error and retry states of a mounted element.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 50"><rect width="100" height="50" fill="#456"/></svg>';
const layout = (trackId, layers = [{ name: 'background', svg: SVG }, { name: 'active', svg: SVG }]) => ({ trackId, layers });
const KEY = 'lmu:' + 'ab12'.repeat(10);
const lmuMap = (points, key = KEY) => ({ key, points });
const rectangle = () => {
  const points = [];
  for (let x = 100; x < 300; x += 5) points.push([x, 1, -50]);
  for (let z = -50; z < 50; z += 5) points.push([300, 1, z]);
  for (let x = 300; x > 100; x -= 5) points.push([x, 1, 50]);
  for (let z = 50; z > -50; z -= 5) points.push([100, 1, z]);
  return points;
};

const openPage = (options = {}) => harness.open('__test/track-artwork.html', options);

// Holds every command until the test releases it, counting how many were in flight at once.
const holdCommands = (page) => page.evaluate(() => {
  const core = window.VelorinDesktop.core;
  const real = core.invoke.bind(core);
  window.__held = [];
  window.__most = 0;
  let inFlight = 0;
  core.invoke = (name, args) => new Promise((resolve, reject) => {
    inFlight += 1;
    window.__most = Math.max(window.__most, inFlight);
    window.__held.push(() => {
      inFlight -= 1;
      real(name, args).then(resolve, reject);
    });
  });
});
const releaseNext = (page) => page.evaluate(() => window.__held.shift()());
const heldCount = (page) => page.evaluate(() => window.__held.length);
const settle = (page) => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 30)));
const rootState = (page, id) => page.evaluate((elementId) => {
  const root = document.getElementById(elementId);
  return {
    className: root.className, mapId: root.dataset.mapId, text: root.textContent,
    images: [...root.querySelectorAll('.trackMapLayers img')].map((image) => image.src),
    label: root.querySelector('.trackMapLayers') ? root.querySelector('.trackMapLayers').getAttribute('aria-label') : null,
    retry: root.querySelector('button.btn') ? root.querySelector('button.btn').textContent : null,
  };
}, id);

test('loads run one after another, a failure included, and concurrent callers share one request', async () => {
  const session = await openPage({ responses: { get_track_layout: { __sequence: [layout(101), { __reject: 'Another layout is loading.' }, layout(103)] } } });
  const { page } = session;
  await holdCommands(page);
  await page.evaluate(() => {
    window.__outcomes = {};
    for (const id of [101, 102, 103]) {
      window.VelorinTrackLayout.load(id).then((layers) => { window.__outcomes[id] = layers.map((l) => l.name); },
        (error) => { window.__outcomes[id] = 'failed: ' + error.message; });
    }
    window.__same = window.VelorinTrackLayout.load(101) === window.VelorinTrackLayout.load(101);
  });
  for (let released = 0; released < 3; released += 1) {
    await settle(page);
    assert.equal(await heldCount(page), 1, `one request waiting after ${released} answers`);
    await releaseNext(page);
  }
  await settle(page);
  assert.deepEqual(await page.evaluate(() => [window.__outcomes, window.__most, window.__same]), [
    { 101: ['background', 'active'], 102: 'failed: Another layout is loading.', 103: ['background', 'active'] }, 1, true,
  ]);
  assert.deepEqual((await session.invokesOf('get_track_layout')).map((call) => call.args), [{ trackId: 101 }, { trackId: 102 }, { trackId: 103 }]);
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('two elements mounting one TrackID show the same images from a single request; artwork offers no menu', async () => {
  const session = await openPage({ responses: { get_track_layout: layout(1234) } });
  const { page } = session;
  const loading = await page.evaluate(() => {
    window.VelorinTrackLayout.mount(document.getElementById('a'), '1234');
    window.VelorinTrackLayout.mount(document.getElementById('b'), 1234);
    return document.getElementById('a').textContent;
  });
  assert.equal(loading, 'Loading official track layout\u2026');
  await page.waitForFunction(() => document.querySelectorAll('.trackMapLayers img').length === 4);
  const [a, b] = [await rootState(page, 'a'), await rootState(page, 'b')];
  assert.deepEqual(a, b);
  assert.equal(a.className, 'trackMap');
  assert.equal(a.mapId, '1234');
  assert.equal(a.label, 'Game-provided layout for track configuration 1234');
  assert.match(a.images[0], /^blob:/);
  assert.deepEqual(await session.invokesOf('get_track_layout').then((calls) => calls.map((c) => c.args)), [{ trackId: 1234 }]);
  const guarded = await page.evaluate(() => {
    const image = document.querySelector('#a img');
    const results = [image.draggable === false, image.alt === ''];
    for (const type of ['contextmenu', 'dragstart', 'auxclick']) {
      const event = new MouseEvent(type, { bubbles: true, cancelable: true, button: 1 });
      image.dispatchEvent(event);
      results.push(event.defaultPrevented);
    }
    return results;
  });
  assert.deepEqual(guarded, [true, true, true, true, true]);
  // Mounting the same identity again costs nothing.
  await page.evaluate(() => window.VelorinTrackLayout.mount(document.getElementById('a'), 1234));
  assert.equal((await rootState(page, 'a')).images.length, 2);
  await session.close();
});

test('identities that are no TrackID or layout key show the notice without a command', async () => {
  const session = await openPage({ responses: { get_track_layout: layout(7) } });
  const { page } = session;
  const noTrackId = 'Layout unavailable: this recording has no configuration TrackID. New sessions capture it automatically.';
  // An LMU track the content catalogue has not named yet is told in LMU's terms.
  const noLmuKey = 'Layout unavailable: sync LMU content to identify this track.';
  const cases = [[0, noTrackId], [-5, noTrackId], [1.5, noTrackId], ['', noTrackId], [null, noTrackId], [2 ** 53, noTrackId],
    ['seven', noTrackId], ['lmu:' + 'AB12'.repeat(10), noLmuKey], ['lmu:unresolved:Circuit de la Sarthe', noLmuKey]];
  for (const [id, text] of cases) {
    await page.evaluate((value) => {
      const root = document.getElementById('a');
      root.dataset.mapId = 'old';
      window.VelorinTrackLayout.mount(root, value);
    }, id);
    assert.deepEqual(await rootState(page, 'a'), {
      className: 'trackMap empty', mapId: '', images: [], label: null, retry: null, text,
    }, String(id));
  }
  await page.evaluate(() => window.VelorinTrackLayout.mount(null, 7));
  assert.deepEqual(await session.invokes(), []);
  await session.close();
});

test('an LMU centre line becomes one SVG layer with a 30-unit margin and turn pins', async () => {
  const session = await openPage({ responses: { get_lmu_track_map: lmuMap(rectangle()) } });
  const layers = await session.page.evaluate((key) => window.VelorinTrackLayout.load(key), KEY);
  assert.deepEqual((await session.invokesOf('get_lmu_track_map')).map((c) => c.args), [{ id: 'ab12'.repeat(10), refresh: false }]);
  assert.equal(layers.length, 1);
  const [layer] = layers;
  assert.equal(layer.name, 'active');
  assert.match(layer.url, /^blob:/);
  assert.ok(layer.svg.startsWith('<svg xmlns="http://www.w3.org/2000/svg" viewBox="70 -80 260 160"><path d="M100.000,-50.000 L105.000,-50.000 '));
  assert.ok(layer.svg.endsWith(' L100.000,-45.000Z" fill="none" stroke="#9ab8cb" stroke-width="12" stroke-linejoin="round"/></svg>'));
  assert.deepEqual(layer.autoTurns, [
    { corner: '1', pin: [30 / 260, 30 / 160] }, { corner: '2', pin: [230 / 260, 30 / 160] },
    { corner: '3', pin: [230 / 260, 130 / 160] }, { corner: '4', pin: [30 / 260, 130 / 160] },
  ]);
  // The generated layer displays.
  await session.page.evaluate((key) => window.VelorinTrackLayout.mount(document.getElementById('a'), key), KEY);
  await session.page.waitForFunction(() => document.querySelector('#a img') && document.querySelector('#a img').complete);
  assert.ok(await session.page.evaluate(() => document.querySelector('#a img').naturalWidth > 0));
  await session.close();
});

test('answers that do not hold a usable layout are refused with their messages', async () => {
  const line = (count) => Array.from({ length: count }, (_, i) => [i, 0, i % 3]);
  const big = 'x'.repeat(600001 - SVG.length) + SVG;
  const cases = [
    [KEY, 'get_lmu_track_map', lmuMap(line(20)), null],
    [KEY, 'get_lmu_track_map', lmuMap(line(19)), 'Invalid LMU map'],
    [KEY, 'get_lmu_track_map', lmuMap(line(30001)), 'Invalid LMU map'],
    [KEY, 'get_lmu_track_map', lmuMap(line(25).map((p, i) => (i === 3 ? [1, 2] : p))), 'Invalid LMU map'],
    [KEY, 'get_lmu_track_map', lmuMap(line(25).map((p, i) => (i === 3 ? [1, '2', 3] : p))), 'Invalid LMU map'],
    [KEY, 'get_lmu_track_map', lmuMap(line(25), 'lmu:' + 'cd34'.repeat(10)), 'Invalid LMU map'],
    [KEY, 'get_lmu_track_map', { __reject: 'Le Mans Ultimate is not running.' }, 'Le Mans Ultimate is not running.'],
    [55, 'get_track_layout', layout('55'), 'No official layout was returned for this configuration.'],
    [55, 'get_track_layout', { trackId: 55 }, 'No official layout was returned for this configuration.'],
    [55, 'get_track_layout', layout(55, [{ name: 'background', svg: SVG }]), 'No official layout was returned for this configuration.'],
    [55, 'get_track_layout', layout(55, [{ name: 'active', svg: SVG }, { name: 'turns', svg: big }]), 'Invalid track layer'],
    [55, 'get_track_layout', layout(55, [{ name: 'active', svg: SVG }, { name: 'turns' }]), 'Invalid track layer'],
    [55, 'get_track_layout', layout(55, [{ name: 'active', svg: SVG }, { name: 'turns', svg: big.slice(1) }]), null],
    [55, 'get_track_layout', { __reject: 'Track layout download failed.' }, 'Track layout download failed.'],
  ];
  const session = await openPage();
  for (const [id, command, answer, message] of cases) {
    await session.respond(command, answer);
    // A retry replaces the cached entry, so each case makes its own request.
    const outcome = await session.page.evaluate((value) => window.VelorinTrackLayout.load(value, true)
      .then((layers) => ({ autoTurns: layers[0].autoTurns }), (error) => error.message), id);
    if (message === null) assert.equal(typeof outcome, 'object', JSON.stringify(answer).slice(0, 80));
    else assert.equal(outcome, message, JSON.stringify(answer).slice(0, 80));
    if (message === null && command === 'get_lmu_track_map') assert.deepEqual(outcome.autoTurns, []);
  }
  assert.equal((await session.invokes()).length, cases.length);
  await session.close();
  const offline = await harness.open('__test/track-artwork.html', { noBridge: true });
  assert.equal(await offline.page.evaluate(() => window.VelorinTrackLayout.load(3).catch((error) => error.message)),
    'Open Velorin for Windows to load track layouts.');
  await offline.close();
});

test('a failed load is remembered until "Retry map"; artwork that cannot display says so', async () => {
  const session = await openPage({ responses: { get_track_layout: { __sequence: [{ __reject: 'Track layout download failed.' }, layout(9)] } } });
  const { page } = session;
  await page.evaluate(() => window.VelorinTrackLayout.mount(document.getElementById('a'), 9));
  await page.waitForFunction(() => document.querySelector('#a button'));
  assert.deepEqual(await rootState(page, 'a'), {
    className: 'trackMap', mapId: '9', text: 'Track layout download failed.Retry map', images: [], label: null, retry: 'Retry map',
  });
  await page.evaluate(() => window.VelorinTrackLayout.mount(document.getElementById('b'), 9));
  await page.waitForFunction(() => document.querySelector('#b button'));
  assert.equal((await session.invokesOf('get_track_layout')).length, 1);
  await page.click('#b button');
  await page.waitForFunction(() => document.querySelectorAll('#b img').length === 2);
  assert.equal((await session.invokesOf('get_track_layout')).length, 2);
  // Retrying the other element replaces that load: its object URLs are freed once the new load has
  // settled, and the images already drawn from them keep their pictures.
  const replaced = (await rootState(page, 'b')).images;
  await page.waitForFunction(() => [...document.querySelectorAll('#b img')].every((image) => image.complete));
  await page.click('#a button');
  await page.waitForFunction(() => document.querySelectorAll('#a img').length === 2);
  await settle(page);
  const readable = (urls) => page.evaluate((list) => Promise.all(list.map((url) => fetch(url).then(() => true, () => false))), urls);
  assert.deepEqual(await readable(replaced), [false, false]);
  assert.deepEqual(await readable((await rootState(page, 'a')).images), [true, true]);
  assert.ok(await page.evaluate(() => [...document.querySelectorAll('#b img')].every((image) => image.naturalWidth > 0)));
  // The element shows only the identity it was last given.
  await page.evaluate(() => {
    const root = document.getElementById('a');
    window.VelorinTrackLayout.mount(root, 10);
    window.VelorinTrackLayout.mount(root, 9);
  });
  await settle(page);
  assert.equal((await rootState(page, 'a')).mapId, '9');

  await session.respond('get_track_layout', layout(11, [{ name: 'active', svg: 'not an image' }]));
  await page.evaluate(() => window.VelorinTrackLayout.mount(document.getElementById('a'), 11));
  await page.waitForFunction(() => document.getElementById('a').textContent === 'Track artwork could not be displayed.');
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('the alignment worker answers a result or the failure message', async () => {
  const session = await openPage();
  const answers = await session.page.evaluate(() => {
    const radius = (a) => 400 + 120 * Math.cos(a) + 80 * Math.sin(2 * a) + 40 * Math.cos(3 * a);
    const point = (a, grow) => ({ x: (radius(a) + grow) * Math.cos(a), z: (radius(a) + grow) * Math.sin(a) });
    const edge = (grow) => Array.from({ length: 400 }, (_, i) => point((i / 400) * 2 * Math.PI, grow));
    const lap = Array.from({ length: 1000 }, (_, i) => ({ ...point((i / 1000) * 2 * Math.PI, 0), d: i / 999, joined: true }));
    const ask = (message) => new Promise((resolve) => {
      const worker = new Worker('/assets/track-map-worker.js');
      worker.onmessage = (event) => { worker.terminate(); resolve(event.data); };
      worker.onerror = (event) => { worker.terminate(); resolve({ workerError: String(event.message) }); };
      worker.postMessage(message);
    });
    return Promise.all([ask({ contours: [edge(6), edge(-6)], points: lap }), ask({ contours: [edge(6)], points: lap })]);
  });
  assert.ok(answers[0].result.rms < 0.5);
  assert.deepEqual(answers[0].result.contours.map((c) => c.length), [400, 400]);
  assert.deepEqual(answers[1], { error: 'This artwork does not contain one supported road outline.' });
  await session.close();
});
