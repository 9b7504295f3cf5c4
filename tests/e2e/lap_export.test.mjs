// Lap export in the real program: the main page records the iRacing stand-in's race with the session recorder
// across a lap boundary, builds a lap file of the recorded lap and exports it through the core; the save
// dialog's test hook picks the folder. A second export whose folder has become a regular file fails with the
// system's text and leaves the file written before unchanged (this fails as root too).
// Run inside tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, symlinkSync, unlinkSync, writeFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { evaluate, launch, pageFor, ready, started, startStandin, uniqueNamespace, until } from './support/program.mjs';

// The player (car 5) of the stand-in's race crosses the line at (n + 0.02) * 92.75 s; start 6 s before one.
const START_TIME = Math.round((3 + 0.02) * 92.75 - 6);

test('a recorded lap is exported to the chosen file, and a failed export keeps the older file', async (t) => {
  const root = mkdtempSync(path.join(tmpdir(), 'velorin-lap-export-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const laps = path.join(root, 'laps');
  mkdirSync(laps);
  const chosen = path.join(root, 'chosen');
  symlinkSync(laps, chosen);

  const namespace = uniqueNamespace();
  const run = await launch({ debug: true, namespace, env: { VELORIN_TEST_SAVE_FOLDER: chosen } });
  t.after(() => run.child.kill('SIGKILL'));
  await started(run);
  const main = await ready(await pageFor(run.port, 'index.html'));
  // The companion layer that feeds the recorder in the program is not in place yet: the test feeds one.
  await evaluate(main, `(() => {
    window.__lapTest = { saves: 0, recorder: new VelorinRecorder.Recorder(() => { window.__lapTest.saves += 1; }) };
    VelorinRuntime.onTelemetry((record) => window.__lapTest.recorder.ingest(record), { activeOnly: false });
    return true;
  })()`);

  const standin = await startStandin(['--start-time', String(START_TIME)], { namespace });
  t.after(() => standin.child.kill('SIGKILL'));
  await until('a recorded lap', () => evaluate(main,
    '!!(window.__lapTest.recorder.active && window.__lapTest.recorder.active.lapRecords.length)'), 40000);

  const exported = await evaluate(main, `(async () => {
    const recorder = window.__lapTest.recorder;
    const lap = VelorinLapFile.fromSession(recorder.active, recorder.active.lapRecords[0]);
    const contents = VelorinLapFile.serialize(lap);
    const filename = VelorinLapFile.filename(lap);
    const written = await VelorinDesktop.core.invoke('export_lap_file', { filename, contents });
    return { written, filename, contents, quality: recorder.active.lapRecords[0].quality };
  })()`);
  assert.equal(exported.written, true);
  assert.equal(exported.quality, 'Joined mid-lap');
  assert.match(exported.filename, /^Velorin-.*-Lap-\d+\.velorin-lap\.json$/);
  const target = path.join(laps, exported.filename);
  assert.equal(readFileSync(target, 'utf8'), exported.contents, 'the bytes are written unchanged');
  const reread = await evaluate(main, `VelorinLapFile.parse(${JSON.stringify(exported.contents)}).lap.samples.length`);
  assert.ok(reread >= 2, 'the exported file validates again');

  // The chosen folder is now a regular file.
  unlinkSync(chosen);
  writeFileSync(chosen, 'not a folder');
  const failed = await evaluate(main, `VelorinDesktop.core.invoke('export_lap_file',
    { filename: ${JSON.stringify(exported.filename)}, contents: '{"format":"velorin-lap","version":1}' })
    .then(() => 'written', (error) => String(error && error.message || error))`);
  assert.equal(failed, 'Not a directory');
  assert.equal(readFileSync(target, 'utf8'), exported.contents);
  assert.deepEqual(readdirSync(laps), [exported.filename], 'no temporary file is left behind');

  const refused = await evaluate(main, `VelorinDesktop.core.invoke('export_lap_file',
    { filename: 'x.json', contents: '{"format":"velorin-lap","version":"1"}' })
    .then(() => 'written', (error) => String(error && error.message || error))`);
  assert.equal(refused, 'Unsupported lap format.');
});
