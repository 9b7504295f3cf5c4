// Settings view: Start with Windows, race alerts, the widget-behaviour switches and Open log folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openMain, pause } from '../support/main-page.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const startupTexts = (page) => page.evaluate(() => {
  const dock = document.getElementById('startupBtn');
  const button = document.getElementById('settingsStartupBtn');
  const status = document.getElementById('startupStatus');
  return {
    dock: dock.textContent + (dock.classList.contains('active') ? ' [active]' : '') + (dock.disabled ? ' [disabled]' : ''),
    button: button.textContent + (button.classList.contains('good') ? ' [good]' : '') + (button.disabled ? ' [disabled]' : ''),
    status: status.textContent + (status.classList.contains('startupOn') ? ' [on]' : '') +
      (status.classList.contains('startupError') ? ' [error]' : ''),
  };
});

const logsOf = async (session) => (await session.invokesOf('write_client_log')).map((call) => call.args)
  .filter((line) => line.level !== 'info');

async function openSettings(options) {
  const session = await openMain(harness, options);
  await session.page.evaluate(() => go('settings'));
  return session;
}

test('Start with Windows shows the state read at start and switches it from either button', async () => {
  const session = await openSettings({ responses: { get_autostart: true, set_autostart: false } });
  const { page } = session;
  await page.waitForFunction(() => !document.getElementById('startupBtn').disabled);
  assert.deepEqual(await startupTexts(page), {
    dock: 'Start with Windows: On [active]', button: 'Disable [good]',
    status: 'Active — Velorin will launch in the tray when you sign in to Windows. [on]',
  });
  await page.click('#startupBtn');
  await page.waitForFunction(() => document.getElementById('startupStatus').textContent.startsWith('Deactivated'));
  assert.deepEqual((await session.invokesOf('set_autostart')).map((call) => call.args), [{ enabled: false }]);
  assert.deepEqual(await startupTexts(page), { dock: 'Start with Windows: Off', button: 'Enable',
    status: 'Deactivated — Velorin will no longer start with Windows.' });

  // While the change runs both buttons are disabled and say what happens.
  await page.evaluate(() => {
    const real = VelorinDesktop.core.invoke;
    VelorinDesktop.core.invoke = (name, args) => (name === 'set_autostart'
      ? new Promise((resolve) => { window.__finish = () => resolve(true); }) : real(name, args));
  });
  await page.click('#settingsStartupBtn');
  assert.deepEqual(await startupTexts(page), { dock: 'Enabling startup… [disabled]', button: 'Enabling… [disabled]',
    status: 'Adding Velorin to Windows startup…' });
  await page.evaluate(() => window.__finish());
  await pause(30);
  assert.deepEqual(await startupTexts(page), { dock: 'Start with Windows: On [active]', button: 'Disable [good]',
    status: 'Activated — Velorin will start automatically with Windows and stay in the tray. [on]' });
});

test('a failed read offers Retry, which reads the state again and never switches it on', async () => {
  const session = await openSettings({ responses: { get_autostart: { __sequence: [{ __reject: 'registry locked' }, false] } } });
  const { page } = session;
  await page.waitForFunction(() => document.getElementById('settingsStartupBtn').textContent === 'Retry');
  assert.deepEqual(await startupTexts(page),
    { dock: 'Start with Windows', button: 'Retry', status: 'Could not read Windows startup status. [error]' });
  assert.deepEqual(await logsOf(session), [{ level: 'warn', message: 'Autostart status failed: registry locked' }]);

  await page.click('#settingsStartupBtn');
  await page.waitForFunction(() => document.getElementById('settingsStartupBtn').textContent === 'Enable');
  assert.equal((await session.invokesOf('get_autostart')).length, 2);
  assert.deepEqual(await session.invokesOf('set_autostart'), []);
  assert.equal((await startupTexts(page)).status, 'Off — Velorin will not start automatically.');
});

test('a failed change draws the former state and logs an error', async () => {
  const session = await openSettings({ responses: { set_autostart: { __reject: 'access denied' } } });
  const { page } = session;
  await page.waitForFunction(() => document.getElementById('settingsStartupBtn').textContent === 'Enable');
  await page.click('#settingsStartupBtn');
  await page.waitForFunction(() => document.getElementById('startupStatus').classList.contains('startupError'));
  assert.deepEqual(await startupTexts(page), { dock: 'Start with Windows: Off', button: 'Enable',
    status: 'Could not change Start with Windows. Try again or check Windows Startup Apps. [error]' });
  assert.deepEqual(await logsOf(session), [{ level: 'error', message: 'Autostart change failed: access denied' }]);
});

test('race alerts, auto-hide, lock, per-car and branding switches store their settings', async () => {
  const session = await openSettings({ responses: { open_log_folder: { __reject: 'no file manager' } } });
  const { page } = session;
  await page.evaluate(() => { window.checkRaceAlerts = () => { window.__checked = (window.__checked || 0) + 1; }; });
  await page.click('#settingsAlertsBtn');
  const alerts = () => page.evaluate(() => [localStorage.getItem('velorin.alerts'),
    document.getElementById('settingsAlertsBtn').textContent, document.getElementById('alertsBtn').textContent,
    document.getElementById('alertState').textContent, window.__checked || 0]);
  assert.deepEqual(await alerts(), ['1', 'Disable', 'Disable', 'On', 1]);
  await page.click('#settingsAlertsBtn');
  assert.deepEqual(await alerts(), ['0', 'Enable', 'Enable', 'Off', 1]);

  await page.evaluate(() => VelorinWorkspace.selectSettingsTab(1, false));
  await session.clearInvokes();
  await page.click('#autoHideWidgets');
  assert.deepEqual((await session.invokesOf('set_auto_hide_widgets')).map((call) => call.args), [{ enabled: false }]);
  await page.click('#lockWidgets');
  await page.click('#perCarWidgets');
  assert.deepEqual(await page.evaluate(() => ['autoHideWidgets', 'lockWidgets', 'perCarWidgets']
    .map((key) => localStorage.getItem('velorin.' + key)).concat(document.getElementById('proPerCar').checked)),
  ['0', '0', '1', true]);
  await page.evaluate(() => VelorinWorkspace.selectSettingsTab(3, false));
  await page.click('#proPerCar');
  await page.click('#removeBranding');
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('velorin.perCarWidgets'),
    document.getElementById('perCarWidgets').checked, localStorage.getItem('velorin.removeBranding')]), ['0', false, '1']);

  // A Settings opacity of 45 % is stored as 0.45; the Overlays slider sits at its lowest, 55, and keeps it.
  await page.$eval('.widgetOpacity[data-widget="fuel"]', (slider) => {
    slider.value = '45';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.evaluate(() => go('overlays'));
  assert.deepEqual(await page.evaluate(() => [JSON.parse(localStorage.getItem('velorin.widgetPrefs.fuel')).opacity,
    document.querySelector('.overlayOpacity[data-widget="fuel"]').value]), [0.45, '55']);

  await page.evaluate(() => { go('settings'); VelorinWorkspace.selectSettingsTab(4, false); });
  await page.click('#openLogFolder');
  await page.waitForFunction(() => document.getElementById('openLogFolder').textContent === 'Could not open folder');
  assert.deepEqual(await logsOf(session), [{ level: 'warn', message: 'Open log folder: no file manager' }]);
});
