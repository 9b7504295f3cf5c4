// Overlays view: size and opacity sliders, Enabled switches, the Inputs mixer and its natural size, wheel
// styles with the custom picture, corner style, click-through and the buttons of the toolbar.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openMain, connected, widgetCalls, pause, useGame, waitForCalls } from '../support/main-page.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

async function openOverlays(options = {}) {
  const session = await openMain(harness, options);
  await session.page.evaluate(() => go('overlays'));
  return session;
}

function select(page, widget) {
  return page.click(`[data-overlay-select="${widget}"]`);
}

async function slide(page, selector, values, release) {
  await page.$eval(selector, (slider, [steps, done]) => {
    for (const value of steps) {
      slider.value = String(value);
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    }
    if (done) slider.dispatchEvent(new Event('change', { bubbles: true }));
  }, [values, release]);
}

// The styled switches cover their boxes, so the boxes are clicked from the page.
const tick = (page, selector) => page.$eval(selector, (element) => element.click());

const mixer = (page) => page.evaluate(() => ({
  boxes: [...document.querySelectorAll('.inputComponent')].map((box) =>
    box.dataset.inputPart + (box.checked ? '+' : '-') + (box.disabled ? ' disabled' : '')),
  hint: document.getElementById('inputMixerHint').textContent,
  stored: JSON.parse(localStorage.getItem('velorin.inputLayout.v1') || 'null'),
}));

test('the size slider sends one scale 45 ms after the last movement and at once on release', async () => {
  const session = await openOverlays({
    storage: { 'velorin.widgetPrefs.inputs': JSON.stringify({ enabled: true, scale: 9 }), 'velorin.widgetPrefs.gear': '{bad' },
    responses: { get_local_iracing_session: connected(), get_local_iracing_session_relative: connected() },
  });
  const { page } = session;
  await page.waitForFunction(() => watch.lastUsable === true);
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.overlaySize[data-widget="inputs"]').value,
    document.getElementById('inputsSizeValue').textContent, JSON.parse(localStorage.getItem('velorin.widgetPrefs.inputs')).scale]),
  ['150', '150%', 1.5], 'a stored scale out of range is written back clamped');

  await select(page, 'inputs');
  await session.clearInvokes();
  await slide(page, '.overlaySize[data-widget="inputs"]', [120, 110, 90], false);
  assert.equal(await page.textContent('#inputsSizeValue'), '90%');
  await pause(150);
  assert.deepEqual(await widgetCalls(session, ['set_widget_scale']), ['set_widget_scale inputs 415 96 0.9'],
    'three movements send once, the last value');

  await session.clearInvokes();
  await slide(page, '.overlaySize[data-widget="inputs"]', [80], true);
  await pause(120);
  assert.deepEqual(await widgetCalls(session, ['set_widget_scale']), ['set_widget_scale inputs 415 96 0.8'],
    'the release cancels the pending send and sends once');

  // A widget that is not enabled only stores its scale.
  await select(page, 'gear');
  await session.clearInvokes();
  await slide(page, '.overlaySize[data-widget="gear"]', [130], true);
  await pause(100);
  assert.deepEqual(await widgetCalls(session, ['set_widget_scale']), []);
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('velorin.widgetPrefs.gear')).scale), 1.3);

  // Opacity only stores, keeping the record's other fields.
  await slide(page, '.overlayOpacity[data-widget="inputs"]', [70], false);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('velorin.widgetPrefs.inputs'))),
    { enabled: true, scale: 0.8, opacity: 0.7 });
  assert.deepEqual(await widgetCalls(session, ['set_widget_scale', 'set_widget_visible']), []);
});

test('the Inputs mixer keeps a visible part, ties clutch to pedals and applies presets', async () => {
  const session = await openOverlays();
  const { page } = session;
  await select(page, 'inputs');
  let state = await mixer(page);
  assert.deepEqual(state.boxes, ['trace+', 'pedals+', 'clutch+', 'gear+', 'wheel+']);
  assert.equal(state.hint, 'Showing graph + 3 pedals + gear + wheel. Size is controlled only here in Velorin.');

  await tick(page, '[data-input-part="pedals"]');
  state = await mixer(page);
  assert.deepEqual(state.boxes, ['trace+', 'pedals-', 'clutch- disabled', 'gear+', 'wheel+']);
  for (const part of ['trace', 'gear', 'wheel']) await tick(page, `[data-input-part="${part}"]`);
  state = await mixer(page);
  assert.deepEqual(state.stored, { trace: false, pedals: true, clutch: false, gear: false, wheel: false },
    'unchecking the last part turns pedals back on');
  assert.equal(state.hint, 'Showing 2 pedals. Size is controlled only here in Velorin.');

  const sizes = {};
  for (const preset of ['full', 'pedals', 'wheel', 'tracePedals']) {
    await page.click(`[data-input-preset="${preset}"]`);
    sizes[preset] = await page.evaluate(() => inputNaturalSize().join(' × '));
  }
  assert.deepEqual(sizes, { full: '415 × 96', pedals: '101 × 96', wheel: '92 × 96', tracePedals: '284 × 96' });
  assert.deepEqual((await mixer(page)).stored, { trace: true, pedals: true, clutch: true, gear: false, wheel: false });
});

test('a game without a wheel greys the wheel controls and sizes Inputs without it', async () => {
  const session = await openOverlays({
    storage: { 'velorin.widgetPrefs.standings': JSON.stringify({ enabled: false }) },
    responses: { get_local_iracing_session: connected(), get_local_iracing_session_relative: connected() },
  });
  const { page } = session;
  await select(page, 'inputs');
  await useGame(page, 'f1');
  await session.clearInvokes();
  await page.evaluate(() => { syncOverlayPage(); return applyInputLayoutSize(true); });
  const state = await mixer(page);
  assert.deepEqual(state.boxes, ['trace+', 'pedals+', 'clutch+', 'gear+', 'wheel- disabled']);
  assert.equal(state.hint, 'Showing graph + 3 pedals + gear. Size is controlled only here in Velorin. Steering wheel: iRacing only.');
  assert.deepEqual(state.stored, null, 'the stored layout keeps its wheel');
  assert.deepEqual(await page.evaluate(() => ({
    label: document.querySelector('[data-input-part="wheel"]').closest('label').classList.contains('gameUnavailable'),
    buttons: [...document.querySelectorAll('.wheelChoice, [data-input-preset="wheel"]')].map((button) => button.disabled && button.title),
    upload: document.getElementById('customWheelUpload').disabled,
  })), { label: true, buttons: Array(4).fill('Steering wheel is available with iRacing only'), upload: true });
  assert.deepEqual(await widgetCalls(session, ['set_widget_scale']), ['set_widget_scale inputs 336 96 1']);

  // F1 offers Standings and Race Control; Le Mans Ultimate offers neither.
  const controls = (widget) => page.evaluate((key) => [...document.querySelectorAll(`[data-widget="${key}"]`)]
    .filter((control) => control.closest('#view-overlays')).map((control) => control.disabled), widget);
  assert.deepEqual([await controls('standings'), await controls('flags')], [[false, false, false], [false, false, false]]);
  await useGame(page, 'lmu');
  await page.evaluate(() => syncOverlayPage());
  assert.deepEqual([await controls('standings'), await controls('flags')], [[true, true, true], [true, true, true]]);
  await session.clearInvokes();
  assert.equal(await page.evaluate(() => applyWidget('standings', true, true)), false);
  assert.deepEqual(await widgetCalls(session, ['set_widget_visible', 'set_widget_clickthrough']), []);
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('velorin.widgetPrefs.standings')).enabled), false);
});

test('wheel styles, the custom picture and the corner style are stored and marked', async () => {
  const session = await openOverlays({ storage: { 'velorin.customWheelImage': 'data:image/png;base64,AAAA' } });
  const { page } = session;
  const dialogs = [];
  page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.accept(); });
  await select(page, 'inputs');
  const marks = () => page.evaluate(() => ({
    wheel: [...document.querySelectorAll('.wheelChoice.active')].map((button) => button.dataset.wheelStyle),
    corner: [...document.querySelectorAll('[data-corner-style].active')].map((button) => button.dataset.cornerStyle),
    style: localStorage.getItem('velorin.inputWheelStyle'),
    image: localStorage.getItem('velorin.customWheelImage'),
  }));
  assert.deepEqual(await marks(), { wheel: ['standard'], corner: ['sharp'], style: null, image: 'data:image/png;base64,AAAA' });
  await page.click('[data-wheel-style="formula"]');
  await page.click('[data-corner-style="round"]');
  assert.deepEqual(await marks(), { wheel: ['formula'], corner: ['round'], style: 'formula', image: null });

  const png = Buffer.from('89504e470d0a1a0a', 'hex');
  await page.setInputFiles('#customWheelUpload', { name: 'wheel.png', mimeType: 'image/png', buffer: png });
  await page.waitForFunction(() => localStorage.getItem('velorin.inputWheelStyle') === 'custom');
  assert.deepEqual(await marks(), { wheel: [], corner: ['round'], style: 'custom', image: 'data:image/png;base64,iVBORw0KGgo=' });

  // The over-large file is made inside the page: sending 4 MB through the driver is slow on a busy machine.
  await page.evaluate(() => {
    const field = document.getElementById('customWheelUpload');
    const files = new DataTransfer();
    files.items.add(new File([new Uint8Array(4 * 1024 * 1024 + 1)], 'huge.png', { type: 'image/png' }));
    field.files = files.files;
    field.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await pause(100);
  assert.deepEqual(dialogs, ['Please use an image under 4 MB.']);
  assert.equal(await page.evaluate(() => document.getElementById('customWheelUpload').value), '');

  // A picture web storage cannot hold leaves the former picture and style and says so.
  await page.click('[data-wheel-style="round"]');
  await page.evaluate(() => {
    localStorage.setItem('velorin.customWheelImage', 'data:image/png;base64,OLD');
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key === 'velorin.customWheelImage' && value.length > 100) throw new DOMException('full', 'QuotaExceededError');
      return setItem.call(this, key, value);
    };
  });
  await page.setInputFiles('#customWheelUpload', { name: 'big.png', mimeType: 'image/png', buffer: Buffer.alloc(2000) });
  await page.waitForFunction(() => window.__velorinFake.invokes().some((call) => call.name === 'write_client_log' &&
    call.args.message.startsWith('Custom wheel image could not be stored')));
  assert.equal(dialogs.length, 2);
  assert.match(dialogs[1], /could not be saved.*previous wheel is kept/);
  assert.deepEqual(await marks(), { wheel: ['round'], corner: ['round'], style: 'round', image: 'data:image/png;base64,OLD' });
});

test('click-through, Show enabled, Hide all and Reset positions send the widget commands', async () => {
  const session = await openOverlays({ storage: { 'velorin.widgetPrefs.relative': JSON.stringify({ enabled: true }) } });
  const { page } = session;
  await session.clearInvokes();
  await tick(page, '#clickThrough');
  await waitForCalls(session, ['set_widget_clickthrough', 'set_widget_visible'], 41);
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('velorin.overlayClickThrough'),
    document.getElementById('overlayModeText').textContent]), ['0', 'Move mode · drag any visible widget']);
  const moveMode = await widgetCalls(session, ['set_widget_clickthrough', 'set_widget_visible']);
  // Twenty widgets unlocked, the enabled one hidden (no simulator runs), then click-through set again.
  assert.equal(moveMode.length, 41);
  assert.deepEqual(moveMode.slice(19, 22),
    ['set_widget_clickthrough garage false', 'set_widget_visible relative false', 'set_widget_clickthrough session false']);

  await session.clearInvokes();
  await tick(page, '#clickThrough');
  await waitForCalls(session, ['get_widget_position'], 20);
  const locked = await widgetCalls(session, ['set_widget_clickthrough', 'get_widget_position']);
  assert.equal(locked.filter((line) => line.endsWith(' true')).length, 20);
  assert.equal(locked.filter((line) => line.startsWith('get_widget_position')).length, 20, 'locking saves the positions');

  await session.clearInvokes();
  await page.click('#resetPositionsBtn');
  await waitForCalls(session, ['get_widget_position'], 20);
  const reset = await widgetCalls(session, ['set_widget_position', 'get_widget_position']);
  assert.deepEqual(reset.slice(0, 3), ['set_widget_position session 30 30', 'set_widget_position relative 410 30',
    'set_widget_position standings 790 30']);
  assert.deepEqual([reset.length, reset[19], reset[20]], [40, 'set_widget_position garage 1390 700', 'get_widget_position session']);
  assert.equal(await page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith('velorin.widgetPos.')).length), 20);

  await session.clearInvokes();
  await page.click('#hideAllBtn');
  await page.click('#showEnabledBtn');
  await waitForCalls(session, ['set_widget_clickthrough'], 20);
  assert.deepEqual((await widgetCalls(session, ['hide_all_widgets', 'set_widget_visible'])),
    ['hide_all_widgets', 'set_widget_visible relative false']);

  // The Enabled switch stores the flag; with no session it only hides.
  await session.clearInvokes();
  await select(page, 'speed');
  await tick(page, '.overlayEnabled[data-widget="speed"]');
  await waitForCalls(session, ['set_widget_clickthrough'], 1);
  await pause(50);
  assert.deepEqual(await widgetCalls(session, ['set_widget_visible', 'set_widget_clickthrough']), ['set_widget_clickthrough speed true']);
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('velorin.widgetEnabled.speed'),
    document.querySelector('[data-overlay-select="speed"] .overlayItemState').textContent]), ['1', 'ON']);
});

test('widget manager rules: scale clamping and the enabled flag of per-car profiles', async () => {
  const session = await openOverlays({ noBridge: false });
  const { page } = session;
  assert.deepEqual(await page.evaluate(() => [0, 'x', undefined, 1.6, 0.5, 1.2].map(clampWidgetScale)),
    [1, 1, 1, 1.5, 0.7, 1.2]);
  const flags = await page.evaluate(async () => {
    localStorage.setItem('velorin.perCarWidgets', '1');
    currentSession = { connected: false, driver: { car_path: 'bmw m4 gt3' } };
    localStorage.setItem('velorin.widgetEnabled.bmw m4 gt3.pit', '1');
    const before = widgetEnabled('pit');
    await applyWidget('delta', true, true);
    currentSession = { connected: false, driver: { car_path: 'ferrari 296 gt3' } };
    return [before, widgetEnabled('pit'), widgetEnabled('delta'),
      localStorage.getItem('velorin.widgetEnabled.bmw m4 gt3.delta'), localStorage.getItem('velorin.widgetEnabled.delta')];
  });
  // The per-car key counts only while the record has no enabled field; a written flag applies to every car.
  assert.deepEqual(flags, [true, false, true, '1', null]);
});
