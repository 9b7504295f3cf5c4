// The main window's page error log: what reaches write_client_log, and its throttle.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

async function openLog(options = {}) {
  const session = await harness.open('__test/main-diagnostics.html', { responses: { write_client_log: null }, ...options });
  // The page's clock is driven by the test.
  await session.page.evaluate(() => {
    window.__now = 1000000;
    Date.now = () => window.__now;
  });
  return session;
}

const sent = async (session) => (await session.invokesOf('write_client_log')).map((call) => call.args);

test('a repeating text is sent once per level within 5 s, and again after', async () => {
  const session = await openLog();
  await session.page.evaluate(() => {
    for (let i = 0; i < 10; i += 1) VelorinDiagnostics.log('error', 'boom');
    VelorinDiagnostics.log('warn', 'boom');
    window.__now += 4999;
    VelorinDiagnostics.log('error', 'boom');
    window.__now += 1;
    VelorinDiagnostics.log('error', 'boom');
    VelorinDiagnostics.log('error', 'other');
  });
  assert.deepEqual(await sent(session), [
    { level: 'error', message: 'boom' }, { level: 'warn', message: 'boom' },
    { level: 'error', message: 'boom' }, { level: 'error', message: 'other' },
  ]);
});

test('texts are cut to 8000 characters, also for the throttle, and odd messages become text', async () => {
  const session = await openLog();
  await session.page.evaluate(() => {
    const long = 'x'.repeat(8000);
    VelorinDiagnostics.log('info', long + 'A'.repeat(2000));
    VelorinDiagnostics.log('info', long + 'B');
    VelorinDiagnostics.log('info', undefined);
    VelorinDiagnostics.log('info', '');
    VelorinDiagnostics.log('warn', 42);
  });
  const messages = await sent(session);
  assert.equal(messages.length, 3);
  assert.equal(messages[0].message, 'x'.repeat(8000));
  assert.deepEqual(messages.slice(1), [{ level: 'info', message: '' }, { level: 'warn', message: '42' }]);
});

test('uncaught errors and unhandled rejections are logged with their details', async () => {
  const session = await openLog();
  await session.page.evaluate(() => {
    window.dispatchEvent(new ErrorEvent('error', { message: 'bare error' }));
    window.dispatchEvent(new ErrorEvent('error', {
      message: 'Uncaught TypeError: x is not a function', filename: 'assets/companion.js', lineno: 12, colno: 7,
      error: { stack: 'TypeError: x is not a function\n    at draw' },
    }));
    Promise.reject(undefined);
    Promise.reject(new Error('lost'));
    Promise.reject('plain reason');
  });
  await session.page.waitForFunction(() => window.__velorinFake.invokes().length >= 5);
  const messages = (await sent(session)).map((entry) => entry.message);
  assert.deepEqual(messages.slice(0, 3), [
    'bare error @ app:0:0\n',
    'Uncaught TypeError: x is not a function @ assets/companion.js:12:7\nTypeError: x is not a function\n    at draw',
    'Unhandled promise rejection: unknown',
  ]);
  assert.match(messages[3], /^Unhandled promise rejection: Error: lost\n\s+at /);
  assert.equal(messages[4], 'Unhandled promise rejection: plain reason');
  assert.ok((await sent(session)).every((entry) => entry.level === 'error'));
});

test('a missing, throwing or refusing bridge never raises into the caller', async () => {
  const quiet = await openLog({ noBridge: true });
  assert.equal(await quiet.page.evaluate(() => { VelorinDiagnostics.log('error', 'x'); return 'ok'; }), 'ok');
  const refusing = await openLog({ responses: { write_client_log: { __reject: 'refused' } } });
  const throwing = await refusing.page.evaluate(async () => {
    VelorinDiagnostics.log('error', 'refused once');
    window.VelorinDesktop.core.invoke = () => { throw new Error('bridge broke'); };
    VelorinDiagnostics.log('error', 'thrown once');
    await new Promise((resolve) => setTimeout(resolve, 20));
    return 'ok';
  });
  assert.equal(throwing, 'ok');
  assert.deepEqual(quiet.errors, []);
  assert.deepEqual(refusing.errors, []);
});
