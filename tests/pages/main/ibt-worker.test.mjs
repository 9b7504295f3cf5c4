// The .ibt import worker in Chromium: progress then one answer, and a clear error (never a hang) for a
// truncated file or offsets past its end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { writeIbt, drivingLaps, lapVariables, HEADER_OFFSETS } from '../../../tools/ibt_writer/ibt-writer.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

// Runs one import in a fresh worker; resolves with every message it posted.
function importInWorker(page, bytes) {
  return page.evaluate(async (base64) => {
    const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const worker = new Worker('/assets/ibt-worker.js');
    const messages = [];
    try {
      return await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('no answer from the worker')), 20000);
        worker.onerror = (event) => { clearTimeout(timer); reject(new Error(event.message)); };
        worker.onmessage = (event) => {
          messages.push(event.data);
          if (!('progress' in event.data)) { clearTimeout(timer); resolve(messages); }
        };
        worker.postMessage(new File([data], 'session.ibt'));
      });
    } finally {
      worker.terminate();
    }
  }, Buffer.from(bytes).toString('base64'));
}

test('the worker posts progress and the laps, or one error', async () => {
  const { page } = await harness.open('__test/blank.html');
  // Eight laps of 5 s at 60 Hz and a little more, with records of about 1 KiB: three chunks.
  const bytes = writeIbt({ ticks: 60, records: 60 * 41, value: drivingLaps({ ticks: 60, lapSeconds: 5 }),
    variables: lapVariables(220) });
  const messages = await importInWorker(page, bytes);
  const answer = messages.at(-1);
  const progress = messages.slice(0, -1).map((m) => m.progress);
  assert.ok(progress.length > 1, `progress ${progress}`);
  assert.equal(progress.at(-1), 100);
  assert.deepEqual(progress, [...progress].sort((a, b) => a - b));
  assert.equal(answer.laps.length, 9);
  assert.equal(answer.notice, '');
  assert.equal(answer.laps[0].format, 'velorin-lap');

  const view = (changes) => {
    const copy = bytes.slice();
    for (const [field, value] of Object.entries(changes)) new DataView(copy.buffer).setInt32(HEADER_OFFSETS[field], value, true);
    return copy;
  };
  const failures = [
    [bytes.slice(0, bytes.length - 4096), 'The .ibt recording is incomplete. Finish recording, then import it again.'],
    [view({ varsOffset: bytes.length - 100 }), 'The telemetry file is truncated or has invalid offsets.'],
    [view({ yamlOffset: bytes.length - 10 }), 'The telemetry file is truncated or has invalid offsets.'],
    [bytes.slice(0, 100), 'Choose a completed .ibt file smaller than 1 GB.'],
  ];
  for (const [file, error] of failures) assert.deepEqual(await importInWorker(page, file), [{ error }]);
});
