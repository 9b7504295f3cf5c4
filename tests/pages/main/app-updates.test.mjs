// The updates card of the main window: its schedule, the reminder rules, the install road with its
// progress texts, and what survives a failed check or install. The page clock is driven by the tests.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { holdAnswers, openMain, connected, waiting } from '../support/main-page.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const START = 1_800_000_000_000;
const SLACK = 2_000;  // real time that passes between installing the page clock and pausing it
const HOUR = 3_600_000;
const available = (version, notes = '') => ({ configured: true, available: true, version, notes });

// The main page under a paused clock from its first script on, with the update commands answered.
async function openUpdates(responses = {}, initScript = undefined) {
  const session = await openMain(harness, {
    initScript,
    responses: {
      check_app_update: { configured: true, available: false },
      update_simulator_running: false,
      notify_app_update: true,
      install_app_update: null,
      ...responses,
    },
  });
  // Paused before the reload: the new page replays the pause and loads at START + SLACK, however
  // long the load takes in real time.
  await session.page.clock.install({ time: START });
  await session.page.clock.pauseAt(START + SLACK);
  await session.page.reload();
  await session.page.waitForSelector('#updateStatus', { state: 'attached' });
  session.run = (ms) => session.page.clock.runFor(ms);
  // Long spans jump ahead one reminder pass (30 s) at a time: every pass still runs, but the page's
  // one-second timers run once per step instead of thousands of times.
  session.skip = async (ms) => {
    for (let passed = 0; passed < ms; passed += 30_000) await session.page.clock.fastForward(Math.min(30_000, ms - passed));
  };
  // Clicks through the page, whichever view shows (the card sits in a hidden view).
  session.press = (selector) => session.page.evaluate((s) => document.querySelector(s).click(), selector);
  session.calls = async (name) => (await session.invokesOf(name)).map((call) => call.args);
  return session;
}

// Records every text the status line shows from now on, in window.__seen.
const watchStatus = (session) => session.page.evaluate(() => {
  const seen = [];
  const status = document.getElementById('updateStatus');
  new MutationObserver(() => seen.push(status.textContent))
    .observe(status, { childList: true, characterData: true, subtree: true });
  window.__seen = seen;
});

const card = (page) => page.evaluate(() => {
  const shown = (id) => { const node = document.getElementById(id); return Boolean(node) && !node.hidden; };
  const banner = document.getElementById('desktopDock').firstElementChild;
  return {
    status: document.getElementById('updateStatus').textContent,
    notes: document.getElementById('updateNotes').textContent,
    install: shown('installUpdate') ? (document.getElementById('installUpdate').disabled ? 'disabled' : 'enabled') : 'hidden',
    banner: banner.hidden ? null : banner.textContent,
    reminder: document.getElementById('updateReminderTitle').closest('section').hidden
      ? null : document.getElementById('updateReminderTitle').textContent,
  };
});

test('outside the application nothing is built', async () => {
  const session = await harness.open('index.html', { noBridge: true });
  await session.page.waitForLoadState('load');
  assert.deepEqual(await session.page.evaluate(() => [
    document.getElementById('updateStatus'), document.getElementById('updateReminderTitle'),
    document.getElementById('desktopDock').children.length,
  ]), [null, null, 2]);
  await session.close();
});

test('the first check runs after 10 s; an update is shown, reminded once and again only after 2.5 hours', async () => {
  const session = await openUpdates({ check_app_update: available('2.5.0', 'Faster laps\nNew widget') });
  assert.deepEqual(await card(session.page), {
    status: 'Updates are checked automatically.', notes: '', install: 'hidden', banner: null, reminder: null,
  });
  await session.run(9_000 - SLACK);
  assert.equal((await session.calls('check_app_update')).length, 0);
  await session.run(6_000);
  assert.equal((await session.calls('check_app_update')).length, 1);
  assert.deepEqual(await card(session.page), {
    status: 'Version 2.5.0 is available.', notes: 'Faster laps\nNew widget', install: 'enabled',
    banner: 'Update to 2.5.0', reminder: 'Velorin 2.5.0 is available',
  });
  assert.deepEqual(await session.calls('notify_app_update'), [{ version: '2.5.0' }]);

  // Later hides the card; passes within 2.5 hours do not remind again.
  await session.press('#updateReminderLater');
  await session.skip(2 * HOUR);
  assert.equal((await card(session.page)).reminder, null);
  assert.equal((await session.calls('notify_app_update')).length, 1);

  // A newer version found by a check is reminded at once.
  await session.respond('check_app_update', available('2.5.1'));
  await session.press('#checkUpdate');
  await session.page.waitForFunction(() => document.getElementById('updateReminderTitle').textContent.includes('2.5.1'));
  assert.deepEqual((await session.calls('notify_app_update')).map((args) => args.version), ['2.5.0', '2.5.1']);
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('coming back online re-checks only a minute after a check; becoming visible early runs a reminder pass', async () => {
  const session = await openUpdates();
  await session.run(10_000);
  assert.equal((await card(session.page)).status, 'You are up to date.');
  await session.page.evaluate(() => window.dispatchEvent(new Event('online')));
  await session.run(100);
  assert.equal((await session.calls('check_app_update')).length, 1);
  await session.run(60_000);
  await session.page.evaluate(() => window.dispatchEvent(new Event('online')));
  await session.run(100);
  assert.equal((await session.calls('check_app_update')).length, 2);

  const passes = (await session.calls('update_simulator_running')).length;
  await session.page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await session.run(100);
  assert.equal((await session.calls('check_app_update')).length, 2);
  assert.equal((await session.calls('update_simulator_running')).length, passes + 1);
  await session.close();
});

test('becoming visible more than 2.5 hours after the last check checks again', async () => {
  const session = await openUpdates();
  await session.run(10_000);
  const [first] = await session.invokesOf('check_app_update');
  const passes = (await session.calls('update_simulator_running')).length;
  // The page's timers slept meanwhile (a laptop lid closed): only the clock moved.
  const visibleAt = async (time) => {
    await session.page.clock.setSystemTime(time);
    await session.page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await session.run(100);
  };
  await visibleAt(first.at + 2.5 * HOUR);
  assert.equal((await session.calls('check_app_update')).length, 1);
  assert.equal((await session.calls('update_simulator_running')).length, passes + 1);
  await visibleAt(first.at + 2.5 * HOUR + 1);
  assert.equal((await session.calls('check_app_update')).length, 2);
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('a notification that answers after the car connected or a newer version came is neither shown nor counted', async () => {
  const session = await openUpdates({ check_app_update: available('2.5.0') }, holdAnswers('notify_app_update'));
  const { page } = session;
  const notices = (count) => page.waitForFunction((least) => window.__held.length >= least, count);
  const answerNotice = async (index) => {
    await page.evaluate((at) => window.__held[at](), index);
    await session.run(50);
  };
  await session.run(10_000);
  await notices(1);
  await session.emit('velorin://telemetry', connected());
  await session.run(50);
  await answerNotice(0);
  assert.equal((await card(page)).reminder, null);

  // Nothing was recorded: once the car is gone the next pass notifies again, and this time a check finds a
  // newer version while the notification is under way.
  await session.emit('velorin://telemetry', waiting);
  await session.run(30_000);
  await notices(2);
  await session.respond('check_app_update', available('2.5.1'));
  await session.press('#checkUpdate');
  await session.run(50);
  await answerNotice(1);
  assert.equal((await card(page)).reminder, null);
  await session.run(30_000);
  await notices(3);
  await answerNotice(2);
  assert.equal((await card(page)).reminder, 'Velorin 2.5.1 is available');
  assert.deepEqual((await session.calls('notify_app_update')).map((args) => args.version), ['2.5.0', '2.5.0', '2.5.1']);
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('while a simulator runs the install waits and nothing is reminded; the next pass after it closes reminds', async () => {
  const session = await openUpdates({ check_app_update: available('2.5.0'), update_simulator_running: true });
  await session.run(10_000);
  assert.deepEqual(await card(session.page), {
    status: 'Update ready. Close your simulator before installing.', notes: '', install: 'disabled',
    banner: 'Update to 2.5.0', reminder: null,
  });
  assert.equal((await session.calls('notify_app_update')).length, 0);
  await session.respond('update_simulator_running', false);
  await session.run(30_000);
  assert.equal((await card(session.page)).reminder, 'Velorin 2.5.0 is available');
  assert.equal((await card(session.page)).install, 'enabled');

  // A connected car hides the reminder and disables the install.
  await session.emit('velorin://telemetry', connected());
  await session.run(50);
  assert.deepEqual(await card(session.page), {
    status: 'Update ready. Close your simulator before installing.', notes: '', install: 'disabled',
    banner: 'Update to 2.5.0', reminder: null,
  });
  await session.close();
});

test('a failed check keeps the pending update; a failed reminder pass treats the simulator as running', async () => {
  const session = await openUpdates({ check_app_update: available('2.5.0') });
  await session.run(10_000);
  await session.reject('check_app_update', 'Update service returned 503 Service Unavailable.');
  await session.reject('update_simulator_running', 'Could not verify simulators are closed.');
  await session.press('#checkUpdate');
  await session.run(100);
  const shown = await card(session.page);
  assert.equal(shown.banner, 'Update to 2.5.0');
  assert.equal(shown.install, 'disabled');
  assert.equal(shown.reminder, null);
  // The failure line outlasts the redraws of the pending update until the user acts.
  const failure = 'Could not check for updates. Update service returned 503 Service Unavailable.';
  assert.equal(shown.status, failure);
  await session.emit('velorin://telemetry', waiting);
  await session.run(30_000);
  assert.equal((await card(session.page)).status, failure);
  await session.press('#updateReminderLater');
  await session.emit('velorin://telemetry', waiting);
  await session.run(50);
  assert.equal((await card(session.page)).status, 'Update ready. Close your simulator before installing.');
  await session.close();
});

test('install: the simulator refusal, the progress texts, the answer, and a failure line that stays', async () => {
  const session = await openUpdates({ check_app_update: available('2.5.0') });
  await session.run(10_000);

  await session.respond('update_simulator_running', true);
  await session.press('#updateReminderInstall');
  await session.run(50);
  assert.equal((await card(session.page)).status,
    'Update was not installed. Error: Close your simulator before installing the update.');
  assert.equal((await session.calls('install_app_update')).length, 0);

  await session.respond('update_simulator_running', false);
  await session.run(30_000);
  await watchStatus(session);
  // The install answers only when the test lets it, after its progress events.
  await session.page.evaluate(() => {
    const original = window.VelorinDesktop.core.invoke;
    const gate = new Promise((resolve) => { window.__finishInstall = resolve; });
    window.VelorinDesktop.core.invoke = (name, args) => {
      const answer = original(name, args);
      if (name !== 'install_app_update') return answer;
      return answer.then((value) => gate.then(() => value), (error) => gate.then(() => { throw error; }));
    };
  });
  await session.respond('install_app_update', { __reject: 'Installer integrity check failed. Please retry the download.' });
  await session.press('#installUpdate');
  for (const progress of [{ downloaded: 52_428_800, total: 104_857_600 }, { downloaded: 1_572_864, total: 0 },
    { downloaded: 3, total: 2 }, { installing: true }]) {
    await session.emit('velorin://update-progress', progress);
  }
  await session.page.evaluate(() => window.__finishInstall());
  await session.run(50);
  const seen = await session.page.evaluate(() => window.__seen);
  assert.deepEqual(seen.slice(0, 5), ['Preparing the newest update.', 'Downloading update — 50%',
    'Downloading update — 1.5 MB', 'Downloading update — 100%', 'Installing update.']);
  assert.deepEqual(await session.calls('install_app_update'), [{ version: '2.5.0' }]);
  const failure = 'Update was not installed. Installer integrity check failed. Please retry the download.';
  assert.equal((await card(session.page)).status, failure);
  // Telemetry and reminder passes redraw, but the failure line stays until the user acts.
  await session.emit('velorin://telemetry', waiting);
  await session.run(30_000);
  assert.equal((await card(session.page)).status, failure);

  await session.respond('install_app_update', null);
  await session.press('#installUpdate');
  await session.run(50);
  assert.equal((await card(session.page)).status, 'Installer started. Velorin will close for the update.');
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('the banner opens the card in the Updates tab of Settings', async () => {
  const session = await openUpdates({ check_app_update: available('2.5.0') });
  await session.run(10_000);
  await session.press('#desktopDock > button:first-child');
  assert.deepEqual(await session.page.evaluate(() => [
    document.getElementById('view-settings').classList.contains('active'),
    document.querySelector('#view-settings .workspaceTab.selected').textContent,
    Boolean(document.getElementById('updateStatus').closest('.preferencesPanel')),
  ]), [true, 'Updates', true]);
  await session.close();
});
