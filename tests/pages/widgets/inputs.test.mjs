// Inputs widget: layout and width, pedal bars, wheel, gear box and the throttle/brake trace.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openWidget } from '../support/widget-page.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const ALL = { trace: true, pedals: true, clutch: true, gear: true, wheel: true };
const layoutStorage = (layout) => ({ 'velorin.inputLayout.v1': JSON.stringify(layout) });

// Records what the trace canvas strokes: per stroke its colour and its runs of points, read back as values.
async function recordTrace(session) {
  await session.page.evaluate(() => {
    const proto = CanvasRenderingContext2D.prototype;
    window.__strokes = [];
    let runs = [];
    const value = (y) => Math.round((164 - y) / 164 * 1000) / 1000;
    proto.beginPath = function () { runs = []; };
    proto.moveTo = function (x, y) { runs.push([value(y)]); };
    proto.lineTo = function (x, y) { runs[runs.length - 1].push(value(y)); };
    proto.stroke = function () { window.__strokes.push({ colour: this.strokeStyle, runs }); };
    const fillRect = proto.fillRect;
    proto.fillRect = function (...args) { window.__strokes = []; return fillRect.apply(this, args); };
  });
  return () => session.page.evaluate(() => window.__strokes);
}

const THROTTLE = '#31dc69';
const BRAKE = '#ff4f5e';
const ABS = '#f8d34a';

test('inputs: panel width follows the layout, external games lose the wheel', async () => {
  const width = (s) => s.page.evaluate(() => document.getElementById('wrap').getBoundingClientRect().width);
  const hidden = (s) => s.page.evaluate(() => ['traceBox', 'pedals', 'clutchPedal', 'gearbox', 'wheelBox']
    .filter((id) => document.getElementById(id).classList.contains('isHidden')));
  const cases = [
    [ALL, 415, []],
    [{ ...ALL, clutch: false, gear: false, wheel: false }, 253, ['clutchPedal', 'gearbox', 'wheelBox']],
    [{ trace: false, pedals: false, clutch: false, gear: true, wheel: false }, 92, ['traceBox', 'pedals', 'clutchPedal', 'wheelBox']],
    [{ trace: false, pedals: false, clutch: false, gear: false, wheel: false }, 92, ['traceBox', 'pedals', 'clutchPedal', 'gearbox', 'wheelBox']],
    [{ trace: true, pedals: false, clutch: true, gear: false, wheel: false }, 190, ['pedals', 'clutchPedal', 'gearbox', 'wheelBox']],
  ];
  // The first layout is read at load, the others as the main window would write them: followed within 100 ms.
  const s = await openWidget(harness, 'overlay-inputs.html', { storage: layoutStorage(cases[0][0]) });
  for (const [layout, expected, hiddenIds] of cases) {
    await s.page.evaluate((text) => localStorage.setItem('velorin.inputLayout.v1', text), JSON.stringify(layout));
    await s.page.waitForFunction(([w, ids]) => document.getElementById('wrap').getBoundingClientRect().width === w
      && ids.every((id) => document.getElementById(id).classList.contains('isHidden')), [expected, hiddenIds],
    { timeout: 2000 }).catch(() => {});
    assert.equal(await width(s), expected, JSON.stringify(layout));
    assert.deepEqual(await hidden(s), hiddenIds);
  }
  await s.page.evaluate(() => localStorage.setItem('velorin.inputLayout.v1', '{oops'));
  await s.page.waitForTimeout(300);
  assert.equal(await width(s), 415, 'an unreadable layout is the default');

  // External game known from the overlay-game setting before any packet, then from the packet source.
  const wheelOnly = { trace: false, pedals: false, clutch: true, gear: false, wheel: true };
  const f1 = await openWidget(harness, 'overlay-inputs.html', {
    storage: { ...layoutStorage(wheelOnly), 'velorin.overlayGame.v1': JSON.stringify({ game: 'f1' }) },
  });
  assert.equal(await width(f1), 101);
  assert.deepEqual(await hidden(f1), ['traceBox', 'gearbox', 'wheelBox']);
  await f1.full();
  assert.equal(await width(f1), 92, 'an iRacing packet shows the wheel again');
  assert.deepEqual(await hidden(f1), ['traceBox', 'pedals', 'clutchPedal', 'gearbox']);
  await f1.full({ source: 'assetto-corsa' });
  await f1.frame();
  assert.equal(await width(f1), 101);
  // Le Mans Ultimate: the main window sizes the window without the wheel, and so does the panel.
  await f1.full({ source: 'lmu' });
  assert.equal(await width(f1), 101);
  assert.deepEqual(await hidden(f1), ['traceBox', 'gearbox', 'wheelBox']);

  // The main window changes the layout: the page follows within 100 ms without a storage event.
  await f1.page.evaluate(() => localStorage.setItem('velorin.inputLayout.v1', JSON.stringify({ gear: false, wheel: false })));
  await f1.page.waitForFunction(() => document.getElementById('wrap').getBoundingClientRect().width === 284, null, { timeout: 2000 });
});

test('inputs: pedal bars, wheel turn and gear box from recorded and edited packets', async () => {
  const s = await openWidget(harness, 'overlay-inputs.html');
  const pedals = () => s.page.evaluate(() => ['thr', 'brk', 'clu'].map((id) =>
    `${document.getElementById(`${id}p`).textContent}@${document.getElementById(id).style.height}`));
  const wheel = () => s.page.evaluate(() => [document.getElementById('wheel').style.transform, document.getElementById('angle').textContent]);

  await s.full();
  assert.deepEqual(await pedals(), ['92@92%', '0@0%', '0@0%']);
  assert.deepEqual(await s.texts(['gear', 'speed', 'rpm']), { gear: '4', speed: '220 km/h', rpm: '7640 rpm' });
  assert.deepEqual(await wheel(), ['translate3d(0px, 0px, 0px) rotate(-3.6deg)', '-4%']);
  await s.fast();
  assert.deepEqual(await pedals(), ['12@12%', '74@74%', '0@0%']);
  assert.deepEqual(await s.texts(['gear', 'speed', 'rpm']), { gear: '3', speed: '174 km/h', rpm: '6781 rpm' });
  // The steering input of the full packet outranks the fast wheel angle.
  assert.deepEqual(await wheel(), ['translate3d(0px, 0px, 0px) rotate(-3.6deg)', '-4%']);

  await s.fast({ telemetry: { throttle: 1.2, brake: -0.1, clutch_raw: 0.25 } });
  assert.deepEqual(await pedals(), ['100@100%', '0@0%', '75@75%']);
  // Missing pedal values hold the last ones.
  await s.fast({ telemetry: { throttle: null, brake: null, clutch_raw: null } });
  assert.deepEqual(await pedals(), ['100@100%', '0@0%', '75@75%']);

  const steering = [
    [{ steering_input: 0.5 }, 'rotate(45deg)', '50%'],
    [{ steering_input: null, steering_wheel_angle: 1.0 }, 'rotate(-57.296deg)', '-57°'],
    [{ steering_input: null, steering_wheel_angle: 0 }, 'rotate(0deg)', '+0°'],
    [{ steering_input: null, steering_wheel_angle: 10 }, 'rotate(-572.958deg)', '-573°'],
    [{ steering_input: null, steering_wheel_angle: null }, 'rotate(0deg)', '+0°'],
  ];
  await s.full({ connected: false });
  for (const [telemetry, rotation, label] of steering) {
    await s.full({ telemetry });
    const [transform, angle] = await wheel();
    assert.deepEqual([transform.replace('translate3d(0px, 0px, 0px) ', ''), angle], [rotation, label], JSON.stringify(telemetry));
  }

  for (const [gear, text] of [[-1, 'R'], [0, 'N'], [3, '3'], [null, '—']]) {
    await s.full({ telemetry: { gear } });
    assert.equal(await s.text('gear'), text);
  }
  await s.full({ telemetry: { speed_mps: null, rpm: null } });
  assert.deepEqual(await s.texts(['speed', 'rpm']), { speed: '—', rpm: '—' });
  await s.full({ connected: false, telemetry: { gear: 2 } });
  assert.equal(await s.text('gear'), '4', 'a disconnected packet changes nothing');
  assert.deepEqual(s.errors, []);
});

test('inputs: the trace filters lone spikes one sample late and colours ABS segments', async () => {
  const s = await openWidget(harness, 'overlay-inputs.html');
  const strokes = await recordTrace(s);
  const throttleTrace = async () => {
    const stroke = (await strokes()).find((entry) => entry.colour === THROTTLE);
    return stroke ? stroke.runs[0] : [];
  };
  const feed = async (values, extra = () => ({})) => {
    for (const [i, throttle] of values.entries()) await s.fast({ telemetry: { throttle, brake: 0, ...extra(i) } });
  };

  // 0.60 is a lone spike between 0.10 and 0.12: drawn as their mean, and only once the next sample is in.
  await feed([0.10, 0.60, 0.12]);
  assert.deepEqual(await throttleTrace(), [0.1, 0.11]);
  await feed([0.12]);
  assert.deepEqual(await throttleTrace(), [0.1, 0.11, 0.12]);

  // Samples that are not lone spikes are drawn as they came. A new source starts a new trace.
  const unchanged = [[0.10, 0.40, 0.12], [0.10, 0.60, 0.20], [0.10, 0.60, 0.60, 0.12]];
  let source = 0;
  for (const values of unchanged) {
    source += 1;
    await s.full({ source: `overlay-game-${source}`, connected: false });
    await s.frame();
    await s.full({ source: 'irsdk-shared-memory', connected: false });
    await feed([...values, values[values.length - 1]]);
    assert.deepEqual(await throttleTrace(), values, JSON.stringify(values));
  }

  // One ABS sample colours the brake segments on both sides of it.
  await s.full({ source: 'overlay-game-x', connected: false });
  await s.frame();
  await s.full({ source: 'irsdk-shared-memory', connected: false });
  const brake = [0.2, 0.4, 0.6, 0.8, 0.9, 0.9];
  for (const [i, value] of brake.entries()) {
    await s.fast({ telemetry: { throttle: 0, brake: value, brake_abs_active: i === 2 } });
  }
  const drawn = await strokes();
  assert.deepEqual(drawn.find((entry) => entry.colour === ABS).runs, [[0.4, 0.6, 0.8]]);
  assert.deepEqual(drawn.find((entry) => entry.colour === BRAKE).runs, [[0.2, 0.4], [0.8, 0.9]]);
});

test('inputs: one trace per game, and one sample per simulator tick', async () => {
  const s = await openWidget(harness, 'overlay-inputs.html');
  const strokes = await recordTrace(s);
  const samples = async () => {
    const stroke = (await strokes()).find((entry) => entry.colour === THROTTLE);
    return stroke ? stroke.runs[0].length : 0;
  };
  const fast = (tick) => s.emit('velorin://telemetry-fast',
    { connected: true, source: 'irsdk-frame-event', telemetry: { tick_count: tick, throttle: 0.5, brake: 0 } });
  await s.full({ telemetry: { tick_count: 10, throttle: 0.5 } });
  for (let tick = 11; tick <= 14; tick += 1) await fast(tick);
  assert.equal(await samples(), 4, 'full and fast packets of iRacing share one trace: five ticks, four drawn');
  // A full packet repeating the tick of the last fast packet adds no sample.
  await s.full({ telemetry: { tick_count: 14, throttle: 0.5 } });
  assert.equal(await samples(), 4);
  await fast(16);
  assert.equal(await samples(), 5);

  // Another game clears the trace and hides the wheel; its samples go straight in.
  await s.full({ source: 'f1-2025-udp', connected: false });
  await s.frame();
  assert.equal(await samples(), 0);
  assert.ok((await s.classes('wheelBox')).includes('isHidden'));
  await s.full({ source: 'f1-2025-udp', telemetry: { tick_count: 1, throttle: 0.3 } });
  await s.frame();
  await s.full({ source: 'f1-2025-udp', telemetry: { tick_count: 2, throttle: 0.4 } });
  await s.frame();
  assert.equal(await samples(), 2);
  assert.deepEqual(s.errors, []);
});

test('inputs: wheel picture follows the chosen style', async () => {
  const s = await openWidget(harness, 'overlay-inputs.html', { storage: { 'velorin.inputWheelStyle': 'formula' } });
  const picture = () => s.page.evaluate(() => document.getElementById('wheel').src);
  assert.ok((await picture()).endsWith('/assets/wheel-formula-fast.png'));
  const dataUrl = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
  // Each change is made as the main window makes it, without a storage event here: followed within 100 ms.
  const cases = [
    [{ 'velorin.inputWheelStyle': 'round' }, '/assets/wheel-round-fast.png'],
    [{ 'velorin.inputWheelStyle': 'custom' }, '/assets/wheel-standard-fast.png'],
    [{ 'velorin.inputWheelStyle': 'custom', 'velorin.customWheelImage': dataUrl }, dataUrl],
    [{ 'velorin.inputWheelStyle': 'toString' }, '/assets/wheel-standard-fast.png'],
    [{ 'velorin.inputWheelStyle': 'round' }, '/assets/wheel-round-fast.png'],
    [{ 'velorin.inputWheelStyle': null }, '/assets/wheel-standard-fast.png'],
  ];
  for (const [storage, expected] of cases) {
    await s.page.evaluate((entries) => {
      for (const [key, value] of Object.entries(entries)) {
        if (value === null) localStorage.removeItem(key);
        else localStorage.setItem(key, value);
      }
    }, storage);
    await s.page.waitForFunction((end) => document.getElementById('wheel').src.endsWith(end), expected, { timeout: 2000 })
      .catch(() => {});
    assert.ok((await picture()).endsWith(expected), `${JSON.stringify(storage)}: ${await picture()}`);
  }
  const loaded = await s.page.evaluate(() => new Promise((resolve) => {
    const img = document.getElementById('wheel');
    const done = () => resolve([img.naturalWidth, img.naturalHeight]);
    if (img.complete) done(); else img.onload = done;
  }));
  assert.deepEqual(loaded, [256, 256]);
  assert.deepEqual(s.errors, []);
});
