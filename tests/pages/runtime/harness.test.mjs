// The page harness itself: the fake bridge records invokes, answers, rejects and delivers events.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

test('fake bridge records invokes and delivers events to listeners', async () => {
  const session = await harness.open('__test/blank.html', { responses: { get_log_path: '/tmp/velorin.log' } });
  const answer = await session.page.evaluate(async () => {
    const got = [];
    await window.VelorinDesktop.event.listen('velorin://telemetry', (event) => got.push(event.payload));
    window.__got = got;
    const path = await window.VelorinDesktop.core.invoke('get_log_path', {});
    let refused = null;
    try { await window.VelorinDesktop.core.invoke('nope', {}); } catch (error) { refused = error; }
    return { path, refused };
  });
  assert.deepEqual(answer, { path: '/tmp/velorin.log', refused: 'Command nope not found' });
  assert.equal(await session.emit('velorin://telemetry', { connected: false }), 1);
  assert.deepEqual(await session.page.evaluate(() => window.__got), [{ connected: false }]);
  assert.deepEqual((await session.invokes()).map((call) => call.name), ['get_log_path', 'nope']);
});

test('a page can be opened without the bridge', async () => {
  const session = await harness.open('__test/blank.html', { noBridge: true });
  assert.equal(await session.page.evaluate(() => typeof window.VelorinDesktop), 'undefined');
});
