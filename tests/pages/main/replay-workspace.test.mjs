// The replay view in the main page: the lap list from the archive and the library, the selection rules,
// playback and its loop, export through the core, imports of lap files and .ibt recordings, removal, and the
// switch to 3D with its fallback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openMain, useGame } from '../support/main-page.mjs';
import { gpsLap, lmuLap, edit, sessionOf } from '../support/replay-laps.mjs';
import { writeIbt, drivingLaps, lapVariables } from '../../../tools/ibt_writer/ibt-writer.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const text = (page, id) => page.evaluate((key) => document.getElementById(key).textContent, id);
const options = (page, id) => page.evaluate((key) => [...document.getElementById(key).options].map((o) => o.value), id);
const waitText = (page, id, pattern) => page.waitForFunction(([key, source]) =>
  new RegExp(source).test(document.getElementById(key).textContent), [id, pattern.source]);

// The main page with recorded sessions in the archive and laps in the library, on the replay view.
async function openReplay({ sessions = [], library = [], ...rest } = {}) {
  const session = await openMain(harness, rest);
  const { page } = session;
  await page.evaluate(async ([records, laps]) => {
    for (const record of records) await VelorinSessionStore.save(record);
    if (laps.length) await VelorinLapLibrary.add(laps);
  }, [sessions, library]);
  await page.evaluate(() => Companion.go('replay'));
  await page.waitForFunction(() => document.getElementById('replayLapA').options.length > 1 ||
    /Choose a recorded lap/.test(document.getElementById('replayStatus').textContent));
  return session;
}

test('the list holds this game\'s recorded laps newest session first, then imported laps; A defaults to the first', async () => {
  const session = await openReplay({
    sessions: [
      sessionOf('old', 1000, [gpsLap({ number: 1 })]),
      sessionOf('new', 2000, [gpsLap({ number: 2 }), gpsLap({ number: 3 }), { ...gpsLap({ number: 9 }), lap: { ...gpsLap().lap, samples: [gpsLap().lap.samples[0]] } }]),
      sessionOf('lmu', 3000, [lmuLap()]),
    ],
    library: [gpsLap({ number: 7, car: 'Imported Car' })],
  });
  const { page } = session;
  const keys = await options(page, 'replayLapA');
  assert.deepEqual(keys.slice(0, 5), ['', 'local:new:0', 'local:new:1', 'local:new:2', 'local:old:0']);
  assert.match(keys[5], /^import:[0-9a-f]{64}$/);
  assert.equal(keys.length, 6, 'the LMU session is not listed');
  assert.equal(await page.evaluate(() => replayLapA.value), 'local:new:0');
  // The one-sample lap cannot be replayed: it is listed with its reason and cannot be chosen. Recorded laps
  // name their session's start.
  const [newAt, oldAt] = await page.evaluate(() => [2000, 1000].map((at) => new Intl.DateTimeFormat(undefined,
    { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' }).format(new Date(at))));
  assert.deepEqual(await page.evaluate(() => [...replayLapA.options].slice(1).map((o) => (o.disabled ? 'x ' : '') + o.textContent)), [
    `Recorded: Stand-in Ring · Grand Prix | Stand-in GT3 | Lap 2 · 1:00.000 | ${newAt}`,
    `Recorded: Stand-in Ring · Grand Prix | Stand-in GT3 | Lap 3 · 1:00.000 | ${newAt}`,
    `x Recorded: Stand-in Ring · Grand Prix | Stand-in GT3 | Lap 3 · 1:00.000 | ${newAt} · cannot be replayed: The lap must contain 2\u201324,000 samples.`,
    `Recorded: Stand-in Ring · Grand Prix | Stand-in GT3 | Lap 1 · 1:00.000 | ${oldAt}`,
    'Imported: Stand-in Ring · Grand Prix | Imported Car | Lap 7 · 1:00.000',
  ]);
  assert.equal(await text(page, 'replayStatus'), 'One lap selected. Add a reference to compare two cars.');
  assert.deepEqual(await page.evaluate(() => [replayPlay.disabled, replayExportA.disabled, replayExportB.disabled, replayRemove.disabled, replayEmpty.hidden]),
    [false, false, true, true, true]);

  // A reference with another car warns; the imported lap as A can be removed.
  await page.selectOption('#replayLapB', keys[5]);
  await waitText(page, 'replayStatus', /^Different cars/);
  await page.selectOption('#replayLapA', keys[5]);
  await page.waitForFunction(() => !replayRemove.disabled);

  // Opening a session lap from a button switches here with that lap as A.
  await page.evaluate(() => {
    Companion.go('history');
    const button = document.createElement('button');
    button.dataset.replayLap = '0';
    button.dataset.replaySession = 'old';
    button.id = 'probe';
    document.body.appendChild(button);
  });
  await page.evaluate(() => document.getElementById('probe').click());
  await page.waitForFunction(() => replayLapA.value === 'local:old:0');
  assert.equal(await page.evaluate(() => document.getElementById('view-replay').classList.contains('active')), true);
  // A lap the replay cannot list opens no other lap in its place: it says why.
  await page.evaluate(() => {
    const probe = document.getElementById('probe');
    probe.dataset.replaySession = 'new';
    probe.dataset.replayLap = '2';
    probe.click();
  });
  await waitText(page, 'replayStatus', /^This lap cannot be replayed or exported: The lap must contain/);
  assert.deepEqual(await page.evaluate(() => [replayLapA.value, replayExportA.disabled, replayEmpty.hidden]), ['', true, false]);

  // Another game: the list is rebuilt with that game's laps only.
  await useGame(page, 'lmu');
  await page.evaluate(() => document.dispatchEvent(new Event('velorin:game')));
  await page.waitForFunction(() => replayLapA.options.length === 2 && replayLapA.value === 'local:lmu:0');
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('selection refusals: another track builds nothing, a lap without positions says so, a reverse lap forces time', async () => {
  const session = await openReplay({
    sessions: [
      sessionOf('a', 3000, [gpsLap({ number: 1 })]),
      sessionOf('b', 2000, [gpsLap({ number: 2, trackId: 999 })]),
      sessionOf('c', 1000, [edit(gpsLap({ number: 3 }), (row) => { row[10] = null; row[11] = null; })]),
    ],
  });
  const { page } = session;
  await page.selectOption('#replayLapB', 'local:b:0');
  await waitText(page, 'replayStatus', /same track layout/);
  assert.equal(await text(page, 'replayStatus'), 'Choose laps from the same track layout.');
  assert.equal(await page.evaluate(() => replayPlay.disabled), true);
  await page.selectOption('#replayLapB', '');
  await page.selectOption('#replayLapA', 'local:c:0');
  await waitText(page, 'replayStatus', /no recorded positions/);
  assert.equal(await page.evaluate(() => [replayPlay.disabled, replayEmpty.hidden, replayExportA.disabled].join()), 'true,false,false');
  await page.selectOption('#replayLapA', 'local:a:0');
  await page.selectOption('#replayLapB', 'local:c:0');
  await waitText(page, 'replayStatus', /no usable positions/);
  await session.close();

  const lmu = await openReplay({
    sessions: [sessionOf('back', 1000, [edit(lmuLap(), (row, i) => { if (i === 200) row[0] -= 0.01; })])],
    initScript: () => { localStorage.setItem('velorin.overlayGame', 'lmu'); },
  });
  await useGame(lmu.page, 'lmu');
  await lmu.page.evaluate(() => { document.dispatchEvent(new Event('velorin:game')); });
  await waitText(lmu.page, 'replayStatus', /reverse movement/);
  assert.deepEqual(await lmu.page.evaluate(() => [replaySync.value, replaySync.options[1].disabled, replayLoop.disabled, replayPlay.disabled]),
    ['time', true, true, false]);
  await lmu.close();
});

test('playback: the loop range is checked, 10..11 % wraps, distance sync shows A\'s time difference', async () => {
  const session = await openReplay({ sessions: [sessionOf('s', 1000, [gpsLap({ number: 1 }), gpsLap({ number: 2, seconds: 62 })])] });
  const { page } = session;
  await page.selectOption('#replayLapB', 'local:s:1');
  await waitText(page, 'replayStatus', /Conditions/);
  await page.check('#replayLoop');
  await page.fill('#replayFrom', '10');
  await page.fill('#replayTo', '10.5');
  await page.click('#replayPlay');
  assert.equal(await text(page, 'replayStatus'), 'Choose a loop from 0–100%, at least 1% wide.');
  assert.equal(await text(page, 'replayPlay'), 'Play');
  await page.fill('#replayTo', '11');
  await page.selectOption('#replaySpeed', '2');
  await page.click('#replayPlay');
  assert.equal(await text(page, 'replayPlay'), 'Pause');
  // 10..11 % of a 60 s lap is 6.0..6.6 s; at double speed it wraps about three times a second.
  const clocks = [];
  for (let i = 0; i < 8; i += 1) {
    await page.waitForTimeout(150);
    clocks.push(await text(page, 'replayClock'));
  }
  const seconds = clocks.map((clock) => Number(clock.split(':')[1]));
  assert.ok(seconds.every((s) => s >= 6 && s <= 6.6), clocks.join(' '));
  assert.ok(seconds.some((s, i) => i > 0 && s < seconds[i - 1]), 'wrapped: ' + clocks.join(' '));

  // Distance sync pauses; at a point both cars reached, A leads by two seconds a lap.
  await page.selectOption('#replaySync', 'distance');
  assert.equal(await text(page, 'replayPlay'), 'Play');
  await page.evaluate(() => { replayScrub.value = '500'; replayScrub.dispatchEvent(new Event('input')); });
  assert.equal(await text(page, 'replayClock'), '50.0% · A -1.000 s');
  assert.match(await text(page, 'replayReadouts'), /^Lap A0:30\.000 · \d+ km\/h · Throttle \d+% · Brake \d+% · Gear \dLap B0:31\.000/);
  // Restart goes to the loop's start.
  await page.click('#replayRestart');
  assert.equal(await text(page, 'replayClock'), '10.0% · A -0.200 s');
  // At the start line neither car leads: no sign on a gap that reads as zero.
  await page.evaluate(() => { replayScrub.value = '0'; replayScrub.dispatchEvent(new Event('input')); });
  assert.equal(await text(page, 'replayClock'), '0.0% · A 0.000 s');
  assert.deepEqual(session.errors, []);
  await session.close();
});

// 25 s laps: one round a 6.93 km circle (about 280 m/s between positions) whose speed channel reads 55 m/s, so
// every step is farther than that speed allows; one round a 1.4 km circle at the 56 m/s it records, with a
// 0.6 s hole in its samples.
test('readouts inside a break say why: a step too long for the recorded speed, or no sample at all', async () => {
  const circle = (metres) => metres / (2 * Math.PI);
  const slowSpeed = edit(gpsLap({ seconds: 25, radius: circle(6930), number: 1 }), (row) => { row[6] = 55; });
  const holed = edit(gpsLap({ seconds: 25, radius: circle(1400), number: 2 }), (row, i) => (i >= 40 && i < 46 ? null : undefined));
  const session = await openReplay({ sessions: [sessionOf('s', 1000, [slowSpeed, holed])] });
  const { page } = session;
  await page.selectOption('#replayLapB', 'local:s:1');
  const at = async (seconds) => {
    await page.evaluate((value) => { replayScrub.value = String(value); replayScrub.dispatchEvent(new Event('input')); },
      Math.round((seconds / 24.9) * 1000));
    return page.evaluate(() => [...replayReadouts.children].map((row) => row.querySelector('span').textContent));
  };
  const [a, b] = await at(4.1);
  assert.equal(a, 'Line broken here: the car moves farther than its recorded speed allows');
  assert.equal(b, 'No measured sample at this point');
  // On a measured sample both show their values; B's line goes on after its hole.
  for (const shown of await at(0)) assert.match(shown, /^0:00\.000 · \d+ km\/h/);
  assert.match((await at(10.05))[1], /^0:10\.0\d\d · 202 km\/h/);
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('export: saved, cancelled and refused through the core, with the driver name only when asked', async () => {
  const session = await openReplay({ sessions: [sessionOf('s', 1000, [gpsLap()])], responses: { export_lap_file: true } });
  const { page } = session;
  await page.waitForFunction(() => !replayExportA.disabled);
  await page.click('#replayExportA');
  await waitText(page, 'replayStatus', /^Lap saved/);
  await page.check('#replayIncludeName');
  await session.respond('export_lap_file', false);
  await page.click('#replayExportA');
  await waitText(page, 'replayStatus', /^Export cancelled\.$/);
  await session.reject('export_lap_file', 'Lap exports must be smaller than 12 MB.');
  await page.click('#replayExportA');
  await waitText(page, 'replayStatus', /^Export failed: Lap exports must be smaller than 12 MB\.$/);
  const calls = await session.invokesOf('export_lap_file');
  assert.equal(calls.length, 3);
  assert.equal(calls[0].args.filename, 'Velorin-Stand-in_Ring-Lap-3.velorin-lap.json');
  const [first, second] = calls.map((call) => JSON.parse(call.args.contents));
  assert.deepEqual([first.format, first.driver, second.driver], ['velorin-lap', '', 'Recorded Driver']);
  assert.equal(first.lap.samples.length, 600);
  await session.close();
});

test('imports: a lap file once then as a duplicate, an .ibt through the worker and its dialog, and removal', async () => {
  const session = await openReplay();
  const { page } = session;
  assert.equal(await text(page, 'replayStatus'), 'Choose a recorded lap, or import an iRacing .ibt file.');
  const lapFile = { name: 'shared.velorin-lap.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(gpsLap())) };
  await page.setInputFiles('#replayFile', lapFile);
  await waitText(page, 'replayStatus', /^Lap imported/);
  assert.match(await page.evaluate(() => replayLapA.value), /^import:/);
  await page.setInputFiles('#replayFile', lapFile);
  await waitText(page, 'replayStatus', /already in your library/);
  await page.setInputFiles('#replayFile', { name: 'broken.json', mimeType: 'application/json', buffer: Buffer.from('{"format":"other"}') });
  await waitText(page, 'replayStatus', /^Import failed: This is not a supported Velorin lap file\.$/);

  // Three laps of 20 s at 60 Hz driving a small circle, read in the worker.
  const ibt = writeIbt({
    ticks: 60, records: 60 * 61, variables: lapVariables(),
    value: drivingLaps({ ticks: 60, lapSeconds: 20, change: (name, k) => {
      const a = (2 * Math.PI * k) / (60 * 20);
      if (name === 'Lat') return 42.3 + 0.002 * Math.sin(a);
      if (name === 'Lon') return -76.9 + 0.002 * Math.cos(a);
      return undefined;
    } }),
  });
  await page.setInputFiles('#replayFile', { name: 'session.IBT', mimeType: 'application/octet-stream', buffer: Buffer.from(ibt) });
  await page.waitForFunction(() => replayImportDialog.open);
  const rows = await page.evaluate(() => [...replayImportList.querySelectorAll('label')].map((label) => label.textContent));
  assert.ok(rows.length >= 2, rows.join('\n'));
  assert.match(rows[0], /^ Test Ring · Full Course \| GT3 Test Car \| Lap 1 · 0:20\.010 · Complete · Positions recorded$/);
  // Nothing ticked: nothing happens. Cancel forgets the laps.
  await page.click('#replayImportSelected');
  assert.equal(await page.evaluate(() => replayImportDialog.open), true);
  await page.click('#replayImportCancel');
  assert.equal(await page.evaluate(() => replayImportDialog.open), false);
  assert.equal((await options(page, 'replayLapA')).length, 2);

  await page.setInputFiles('#replayFile', { name: 'session.ibt', mimeType: 'application/octet-stream', buffer: Buffer.from(ibt) });
  await page.waitForFunction(() => replayImportDialog.open);
  await page.check('#replayImportList input[data-index="0"]');
  await page.check('#replayImportList input[data-index="1"]');
  await page.click('#replayImportSelected');
  await waitText(page, 'replayStatus', /^2 laps added to your imported library\.$/);
  assert.equal((await options(page, 'replayLapA')).length, 4);
  assert.equal(await page.evaluate(() => replayLapA.options[replayLapA.selectedIndex].textContent),
    'Imported: Test Ring · Full Course | GT3 Test Car | Lap 1 · 0:20.010');
  assert.equal(await page.evaluate(() => [replayImport.disabled, replayRefresh.disabled].join()), 'false,false');

  page.once('dialog', (dialog) => dialog.accept());
  await page.click('#replayRemove');
  await page.waitForFunction(() => replayLapA.options.length === 3);
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('3D: the scene loads on first use and draws; without WebGL the view falls back to 2D', async () => {
  const session = await openReplay({ sessions: [sessionOf('s', 1000, [gpsLap()])] });
  const { page } = session;
  await page.waitForFunction(() => !replayPlay.disabled);
  await page.selectOption('#replayViewMode', '3d');
  await page.waitForFunction(() => document.querySelector('#replayCanvas canvas'));
  assert.deepEqual(await page.evaluate(() => [replay2DCanvas.hidden, replayCanvas.hidden, replayCameraPanel.hidden, replay2DControls.hidden]),
    [true, false, false, true]);
  assert.match(await text(page, 'replayGeometry'), /^Flat 3D display: .*Enable Approximate road/);
  await page.check('#replayRoad');
  assert.match(await text(page, 'replayGeometry'), /Aligned map unavailable or loading/);
  assert.deepEqual(session.errors, []);
  await session.close();

  const noGl = await openReplay({
    sessions: [sessionOf('s', 1000, [gpsLap()])],
    initScript: () => {
      const original = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return /webgl/.test(kind) ? null : original.call(this, kind, ...rest);
      };
    },
  });
  await noGl.page.waitForFunction(() => !replayPlay.disabled);
  const noWebGl = 'This computer offers no WebGL (3D graphics), which the 3D view needs.';
  await noGl.page.selectOption('#replayViewMode', '3d');
  await waitText(noGl.page, 'replayStatus', /^3D could not start\. Switch to the 2D view\./);
  assert.equal(await text(noGl.page, 'replayStatus'), '3D could not start. Switch to the 2D view. ' + noWebGl);
  // The scene area says it too, instead of staying an empty box, and its camera controls rest.
  assert.deepEqual(await noGl.page.evaluate(() => [replay3DStatus.hidden, replay3DStatus.textContent,
    replayCamera.disabled, replayRoad.disabled, replayColours.disabled]),
  [false, '3D could not start. Switch to the 2D view.' + noWebGl, true, true, true]);
  // Back in 2D the failure is gone: the status is the lap's again.
  await noGl.page.selectOption('#replayViewMode', '2d');
  assert.equal(await text(noGl.page, 'replayStatus'), 'One lap selected. Add a reference to compare two cars.');
  await noGl.page.selectOption('#replayViewMode', '3d');
  await waitText(noGl.page, 'replayStatus', /^3D could not start\. Switch to the 2D view\./);
  // A new selection while 3D is chosen falls back to the top view.
  await noGl.page.selectOption('#replayLapA', 'local:s:0');
  await waitText(noGl.page, 'replayStatus', /^3D could not start\. The 2D view is available\./);
  assert.equal(await text(noGl.page, 'replayStatus'), '3D could not start. The 2D view is available. ' + noWebGl);
  assert.deepEqual(await noGl.page.evaluate(() => [replayViewMode.value, replay2DCanvas.hidden, replay3DStatus.hidden]),
    ['2d', false, true]);
  await noGl.close();
});

test('laps of different sessions carry their start; A is a complete lap; a lap joined mid-way reads partial', async () => {
  const at = (hour, minute) => Date.UTC(2026, 2, 1, hour, minute);
  const joined = { ...gpsLap({ number: 1 }), lap: { ...gpsLap({ number: 1 }).lap, time: 61.2, complete: false } };
  const session = await openReplay({
    sessions: [sessionOf('morning', at(9, 0), [gpsLap({ number: 3 })]),
      sessionOf('evening', at(19, 30), [joined, gpsLap({ number: 3 })])],
  });
  const { page } = session;
  const [evening, morning] = await page.evaluate((starts) => starts.map((start) => new Intl.DateTimeFormat(undefined,
    { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' }).format(new Date(start))), [at(19, 30), at(9, 0)]);
  assert.notEqual(evening, morning);
  assert.deepEqual(await page.evaluate(() => [...replayLapA.options].slice(1).map((o) => o.textContent)), [
    `Recorded: Stand-in Ring · Grand Prix | Stand-in GT3 | Lap 1 · 1:01.200 · Partial | ${evening}`,
    `Recorded: Stand-in Ring · Grand Prix | Stand-in GT3 | Lap 3 · 1:00.000 | ${evening}`,
    `Recorded: Stand-in Ring · Grand Prix | Stand-in GT3 | Lap 3 · 1:00.000 | ${morning}`,
  ]);
  assert.equal(await page.evaluate(() => replayLapA.value), 'local:evening:1', 'the first complete lap, not the joined one');
  // With nothing but a joined lap, that lap is A.
  const only = await openReplay({ sessions: [sessionOf('joined', at(8, 0), [joined])] });
  assert.equal(await only.page.evaluate(() => replayLapA.value), 'local:joined:0');
  await only.close();
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('a lap of the other simulator is stored for it, says how to reach it, and leaves lap A alone', async () => {
  const session = await openReplay({ sessions: [sessionOf('s', 1000, [gpsLap()])] });
  const { page } = session;
  await page.waitForFunction(() => !replayPlay.disabled);
  const lmuFile = { name: 'lemans.velorin-lap.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(lmuLap())) };
  await page.setInputFiles('#replayFile', lmuFile);
  await waitText(page, 'replayStatus', /^Lap stored for/);
  assert.equal(await text(page, 'replayStatus'), 'Lap stored for Le Mans Ultimate. Choose Le Mans Ultimate under App game to replay it.');
  assert.deepEqual(await page.evaluate(() => [replayLapA.value, replayPlay.disabled]), ['local:s:0', false]);
  await page.setInputFiles('#replayFile', lmuFile);
  await waitText(page, 'replayStatus', /^This lap is already in your library for Le Mans Ultimate\./);
  assert.equal(await page.evaluate(() => replayLapA.value), 'local:s:0');
  // Under Le Mans Ultimate it is there; an .ibt read there is stored for iRacing.
  await useGame(page, 'lmu');
  await page.evaluate(() => document.dispatchEvent(new Event('velorin:game')));
  await page.waitForFunction(() => /^import:/.test(replayLapA.value));
  const picked = await page.evaluate(() => replayLapA.value);
  const ibt = writeIbt({ ticks: 60, records: 60 * 12, variables: lapVariables(), value: drivingLaps({ ticks: 60, lapSeconds: 5 }) });
  await page.setInputFiles('#replayFile', { name: 'session.ibt', mimeType: 'application/octet-stream', buffer: Buffer.from(ibt) });
  await page.waitForFunction(() => replayImportDialog.open);
  await page.check('#replayImportList input[data-index="0"]');
  await page.click('#replayImportSelected');
  await waitText(page, 'replayStatus', /^1 lap added/);
  assert.equal(await text(page, 'replayStatus'),
    '1 lap added to your imported library for iRacing. Choose iRacing under App game to replay it.');
  assert.equal(await page.evaluate(() => replayLapA.value), picked);
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('an .ibt over the lap cap says how many laps it left out, in its dialog and after the import', async () => {
  const session = await openReplay();
  const { page } = session;
  // 82 laps of 0.5 s at 60 Hz: the first 80 are read.
  const ibt = writeIbt({ ticks: 60, records: 30 * 82 + 10, variables: lapVariables(), value: drivingLaps({ ticks: 60, lapSeconds: 0.5 }) });
  await page.setInputFiles('#replayFile', { name: 'long.ibt', mimeType: 'application/octet-stream', buffer: Buffer.from(ibt) });
  await page.waitForFunction(() => replayImportDialog.open);
  const leftOut = /^3 laps were left out: the recording exceeds the analysis limit/;
  assert.equal(await page.evaluate(() => replayImportList.querySelectorAll('label').length), 80);
  assert.equal(await page.evaluate(() => replayImportNotice.hidden), false);
  assert.match(await text(page, 'replayImportNotice'), leftOut);
  assert.match(await text(page, 'replayStatus'), leftOut);
  await page.check('#replayImportList input[data-index="0"]');
  await page.click('#replayImportSelected');
  await waitText(page, 'replayStatus', /^1 lap added to your imported library\. 3 laps were left out/);
  assert.deepEqual(session.errors, []);
  await session.close();
});
