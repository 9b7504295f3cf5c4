// Hotkey recorder, chord registration through the global-shortcut functions, and the former defaults.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openMain, pause } from '../support/main-page.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

async function openSettings(options = {}) {
  const session = await openMain(harness, options);
  await session.page.evaluate(() => {
    go('settings');
    VelorinWorkspace.selectSettingsTab(2, false);
    // Hotkey actions are noted instead of sent, so a test sees what fired.
    window.__toggled = [];
    window.toggleWidget = (target) => { window.__toggled.push(target); return Promise.resolve(); };
    window.toggleAllWidgets = () => { window.__toggled.push('all'); return Promise.resolve(); };
  });
  return session;
}

const fieldState = (page, id) => page.evaluate((fieldId) => {
  const field = document.getElementById(fieldId);
  return { value: field.value, placeholder: field.placeholder, listening: field.classList.contains('listening'),
    status: document.getElementById('shortcutStatus').textContent };
}, id);

const storedBindings = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('velorin.hotkeys') || 'null'));

// Presses the keys in order, then releases them in the given order.
async function record(page, id, downs, ups = downs) {
  await page.click('#' + id);
  for (const key of downs) await page.keyboard.down(key);
  for (const key of ups) await page.keyboard.up(key);
  await pause(60);
}

test('a recording stores modifiers first, then keys in the order pressed, whatever the release order', async () => {
  const session = await openSettings();
  const { page } = session;
  await page.click('#keySession');
  assert.deepEqual(await fieldState(page, 'keySession'), { value: '', placeholder: 'Listening…', listening: true,
    status: 'Listening… tap one key, or hold multiple keys together. Esc cancels.' });

  for (const key of ['Control', 'Shift', 'KeyK']) await page.keyboard.down(key);
  assert.equal((await fieldState(page, 'keySession')).value, 'Ctrl+Shift+K');
  for (const key of ['Shift', 'KeyK', 'Control']) await page.keyboard.up(key);
  await pause(60);
  assert.deepEqual(await fieldState(page, 'keySession'),
    { value: 'Ctrl+Shift+K', placeholder: 'Click to record', listening: false, status: 'Hotkeys active globally.' });
  assert.deepEqual(await session.shortcuts(), ['Ctrl+Shift+K']);

  await record(page, 'keyFuel', ['KeyK', 'Control'], ['KeyK', 'Control']);
  await record(page, 'keyGear', ['F9', 'Alt'], ['Alt', 'F9']);
  // A keypad digit with Num Lock on types its digit.
  await page.click('#keySpeed');
  await page.evaluate(() => {
    for (const type of ['keydown', 'keyup']) window.dispatchEvent(new KeyboardEvent(type, { code: 'Numpad7', key: '7' }));
  });
  await record(page, 'keyDelta', ['ArrowUp']);
  const stored = await storedBindings(page);
  assert.deepEqual([stored.session, stored.fuel, stored.gear, stored.speed, stored.delta],
    ['Ctrl+Shift+K', 'Ctrl+K', 'Alt+F9', '7', 'ArrowUp']);
  assert.deepEqual(Object.keys(stored),
    ['session', 'fuel', 'gear', 'laptimes', 'speed', 'delta', 'relative', 'radar', 'inputs', 'all']);
  assert.deepEqual(await session.shortcuts(), ['Ctrl+Shift+K', 'Ctrl+K', 'Alt+F9', '7', 'ArrowUp']);

  // A held accelerator toggles once; a new press after the release toggles again.
  await session.press('Ctrl+K', 'Pressed');
  await session.press('Ctrl+K', 'Pressed');
  await session.press('Ctrl+K', 'Released');
  await session.press('Ctrl+K', 'Pressed');
  assert.deepEqual(await page.evaluate(() => window.__toggled), ['fuel', 'fuel']);
});

test('a chord registers one accelerator per key and fires once per complete hold, in any order', async () => {
  const session = await openSettings();
  const { page } = session;
  await record(page, 'keyAll', ['Control', 'KeyA', 'KeyB'], ['KeyA', 'KeyB', 'Control']);
  assert.equal((await fieldState(page, 'keyAll')).value, 'Ctrl+A+B');
  assert.deepEqual(await session.shortcuts(), ['Ctrl+A', 'Ctrl+B']);

  const toggled = () => page.evaluate(() => window.__toggled);
  await session.press('Ctrl+A', 'Pressed');
  assert.deepEqual(await toggled(), [], 'half a chord does nothing');
  await session.press('Ctrl+B', 'Pressed');
  await session.press('Ctrl+B', 'Pressed');
  await session.press('Ctrl+A', 'Pressed');
  assert.deepEqual(await toggled(), ['all'], 'holding longer does not fire again');
  await session.press('Ctrl+A', 'Released');
  await session.press('Ctrl+A', 'Pressed');
  assert.deepEqual(await toggled(), ['all', 'all']);
  await session.press('Ctrl+A', 'Released');
  await session.press('Ctrl+B', 'Released');
  await session.press('Ctrl+B', 'Pressed');
  await session.press('Ctrl+A', 'Pressed');
  assert.deepEqual(await toggled(), ['all', 'all', 'all'], 'the other order fires too');
});

test('Escape and keys without a name keep the former binding; a taken binding is refused', async () => {
  const session = await openSettings({ storage: { 'velorin.hotkeys': JSON.stringify({ session: 'Ctrl+K', relative: 'Alt+R' }) } });
  const { page } = session;
  assert.deepEqual([await page.inputValue('#keySession'), await page.inputValue('#keyRelative')], ['Ctrl+K', 'Alt+R']);

  await page.click('#keyRelative');
  await page.keyboard.press('Escape');
  assert.deepEqual(await fieldState(page, 'keyRelative'),
    { value: 'Alt+R', placeholder: 'Click to record', listening: false, status: 'Recording cancelled.' });

  await page.click('#keyRelative');
  await page.keyboard.press('CapsLock');
  assert.equal((await fieldState(page, 'keyRelative')).listening, true, 'an unnamed key leaves the field listening');
  await page.keyboard.press('Escape');
  assert.equal((await fieldState(page, 'keyRelative')).value, 'Alt+R');

  await session.clearInvokes();
  await record(page, 'keyRelative', ['Control', 'KeyK'], ['KeyK', 'Control']);
  assert.deepEqual(await fieldState(page, 'keyRelative'), { value: 'Alt+R', placeholder: 'Click to record',
    listening: false, status: 'Ctrl + K is already assigned to another widget.' });
  assert.deepEqual((await storedBindings(page)).relative, 'Alt+R');

  // Starting another field cancels the first recording and restores it.
  await page.click('#keySession');
  await page.click('#keyFuel');
  assert.deepEqual([await page.inputValue('#keySession'), (await fieldState(page, 'keyFuel')).listening], ['Ctrl+K', true]);
  await page.keyboard.press('Escape');
});

test('clearing every field unregisters all shortcuts and says none are assigned', async () => {
  const session = await openSettings({ storage: { 'velorin.hotkeys': JSON.stringify({ session: 'Ctrl+K', all: 'Alt+A' }) } });
  const { page } = session;
  await page.waitForFunction(() => document.getElementById('shortcutStatus').textContent === 'Hotkeys active globally.');
  assert.deepEqual(await session.shortcuts(), ['Ctrl+K', 'Alt+A']);
  await page.click('[data-clear-hotkey="keySession"]');
  await pause(50);
  assert.deepEqual(await session.shortcuts(), ['Alt+A']);
  // Clear during a recording stops it without restoring.
  await page.click('#keyAll');
  await page.click('[data-clear-hotkey="keyAll"]');
  await pause(50);
  assert.deepEqual(await fieldState(page, 'keyAll'), { value: '', placeholder: 'Click to record', listening: false,
    status: 'No hotkeys assigned. Click a box to add one.' });
  assert.deepEqual(await session.shortcuts(), []);
  assert.equal(Object.values(await storedBindings(page)).join(''), '');
});

test('registrations never interleave, and failures or a missing plugin are reported', async () => {
  const session = await openSettings({ storage: { 'velorin.hotkeys': JSON.stringify({ session: 'Ctrl+1', fuel: 'Ctrl+2' }) } });
  const { page } = session;
  const steps = await page.evaluate(async () => {
    const shortcuts = VelorinDesktop.globalShortcut;
    const steps = [];
    const slow = (name, action) => async (...args) => {
      steps.push(name + ' start');
      await new Promise((resolve) => setTimeout(resolve, 20));
      const result = await action(...args);
      steps.push(name + ' end');
      return result;
    };
    shortcuts.unregisterAll = slow('unregisterAll', shortcuts.unregisterAll.bind(shortcuts));
    shortcuts.register = slow('register', shortcuts.register.bind(shortcuts));
    await Promise.all([registerHotkeys(), registerHotkeys()]);
    return steps;
  });
  const once = ['unregisterAll start', 'unregisterAll end', 'register start', 'register end', 'register start', 'register end'];
  assert.deepEqual(steps, once.concat(once));
  assert.deepEqual(session.errors, []);

  // A registration that fails keeps what was registered before it and the stored bindings.
  await page.evaluate(() => {
    const shortcuts = VelorinDesktop.globalShortcut;
    const register = shortcuts.register;
    shortcuts.register = (accelerator, handler) =>
      (accelerator === 'Ctrl+3' ? Promise.reject(new Error('Ctrl+3 is taken by another program')) : register(accelerator, handler));
    document.getElementById('keyGear').value = 'Ctrl+3';
  });
  await page.evaluate(() => saveAndRegisterHotkeys());
  assert.equal((await fieldState(page, 'keyGear')).status, 'Could not register: Ctrl+3 is taken by another program');
  assert.deepEqual(await session.shortcuts(), ['Ctrl+1', 'Ctrl+2']);
  assert.equal((await storedBindings(page)).gear, '');

  await page.evaluate(() => { document.getElementById('keyGear').value = 'Ctrl+1'; });
  await page.evaluate(() => saveAndRegisterHotkeys());
  assert.equal((await fieldState(page, 'keyGear')).status, 'Each widget needs a unique hotkey.');

  await page.evaluate(() => { delete VelorinDesktop.globalShortcut; });
  await page.evaluate(() => registerHotkeys());
  assert.equal((await fieldState(page, 'keyGear')).status, 'Global shortcut plugin is unavailable.');
});

test('former default bindings are emptied once; set again later they stay', async () => {
  const legacy = { session: 'Ctrl+Shift+1', fuel: 'Ctrl+Shift+2', gear: 'Alt+G', all: 'Ctrl+Shift+0' };
  const session = await openSettings({ storage: { 'velorin.hotkeys': JSON.stringify(legacy) } });
  const { page } = session;
  const after = await storedBindings(page);
  assert.deepEqual([after.session, after.fuel, after.gear, after.all], ['', '', 'Alt+G', '']);
  assert.equal(await page.evaluate(() => localStorage.getItem('velorin.hotkeys.blank-defaults-v1')), '1');

  await record(page, 'keyFuel', ['Control', 'Shift', 'Digit2'], ['Digit2', 'Shift', 'Control']);
  await page.reload();
  await page.waitForLoadState('load');
  await page.waitForFunction(() => document.getElementById('shortcutStatus').textContent !== '');
  assert.equal(await page.inputValue('#keyFuel'), 'Ctrl+Shift+2');

  // An unreadable stored value is left alone and counts as no bindings.
  assert.equal(await page.evaluate(() => {
    localStorage.setItem('velorin.hotkeys', '{oops');
    localStorage.removeItem('velorin.hotkeys.blank-defaults-v1');
    migrateLegacyDefaultHotkeys();
    fillHotkeyInputs();
    return localStorage.getItem('velorin.hotkeys') + ' ' + localStorage.getItem('velorin.hotkeys.blank-defaults-v1') +
      ' [' + document.getElementById('keyFuel').value + ']';
  }), '{oops 1 []');
});
