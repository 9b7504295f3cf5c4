// Delta and Pace widgets fed with recorded full and fast packets.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openWidget } from '../support/widget-page.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

test('delta: signed number, colour and a bar that grows from the centre', async () => {
  const s = await openWidget(harness, 'overlay-delta.html');
  const bar = () => s.page.evaluate(() => {
    const style = document.getElementById('bar').style;
    return [style.width, style.marginLeft];
  });
  assert.deepEqual(await bar(), ['', ''], 'the initial bar comes from the page style');
  await s.full();
  assert.deepEqual(await s.texts(['delta', 'best']), { delta: '+0.214', best: 'PB 1:40.662' });

  const cases = [
    [-0.35, '-0.350', 'good', ['6.3%', '43.7%']],
    [0, '+0.000', 'good', ['0%', '50%']],
    [3.0, '+3.000', 'bad', ['50%', '50%']],
    [1, '+1.000', 'bad', ['18%', '50%']],
  ];
  for (const [delta, text, tone, expectedBar] of cases) {
    await s.fast({ telemetry: { delta_to_best: delta, delta_to_best_ok: true } });
    assert.equal(await s.text('delta'), text);
    assert.deepEqual(await s.classes('delta'), [tone]);
    assert.deepEqual(await bar(), expectedBar, String(delta));
  }
  // An invalid or missing delta blanks the number; colour and bar stay as the last present delta left them.
  await s.fast({ telemetry: { delta_to_best: -0.35, delta_to_best_ok: true } });
  await s.fast({ telemetry: { delta_to_best: -0.35, delta_to_best_ok: false } });
  assert.equal(await s.text('delta'), '—');
  assert.deepEqual(await s.classes('delta'), ['good']);
  assert.deepEqual(await bar(), ['6.3%', '43.7%']);
  await s.fast({ telemetry: { delta_to_best: null, delta_to_best_ok: true } });
  assert.equal(await s.text('delta'), '—');

  for (const [best, text] of [[0, 'PB —'], [null, 'PB —'], [83.456, 'PB 1:23.456']]) {
    await s.full({ telemetry: { lap_best_time: best } });
    assert.equal(await s.text('best'), text);
  }
  assert.deepEqual(s.errors, []);
});

test('pace: delta with its note, lap times, optimal delta, lap chip and lap progress', async () => {
  const s = await openWidget(harness, 'overlay-pace.html');
  await s.full();
  assert.deepEqual(await s.texts(['delta', 'source', 'current', 'last', 'best', 'optimal', 'lap', 'pct', 'track']), {
    delta: '+0.214', source: 'live', current: '0:57.318', last: '1:41.874', best: '1:40.662', optimal: '+0.531',
    lap: 'LAP 14', pct: '56%', track: 'Watkins Glen International',
  });
  assert.deepEqual(await s.classes('delta'), ['vr-bad']);

  // An invalid delta is still shown here, with the note.
  await s.fast({ telemetry: { delta_to_best: -0.35, delta_to_best_ok: false } });
  assert.deepEqual(await s.texts(['delta', 'source']), { delta: '-0.350', source: 'not valid' });
  await s.fast({ telemetry: { delta_to_best: 0.5, delta_to_best_ok: true, delta_to_optimal: -0.12 } });
  assert.deepEqual(await s.texts(['delta', 'source', 'optimal']), { delta: '+0.500', source: 'live', optimal: '-0.120' });
  assert.deepEqual(await s.classes('delta'), ['vr-bad']);
  assert.deepEqual(await s.classes('optimal'), ['vr-value']);
  await s.fast({ telemetry: { delta_to_best: null, delta_to_optimal: null } });
  assert.deepEqual(await s.texts(['delta', 'optimal']), { delta: '—', optimal: '—' });
  assert.deepEqual(await s.classes('delta'), []);

  for (const [pct, text, width] of [[0.5, '50%', '50%'], [1.2, '100%', '100%'], [37, '37%', '37%'], [null, '—', '0%']]) {
    await s.fast({ telemetry: { lap_dist_pct: pct } });
    assert.deepEqual([await s.text('pct'), await s.style('progress', 'width')], [text, width], String(pct));
  }
  for (const [lap, text] of [[null, 'LAP —'], [7, 'LAP 7']]) {
    await s.fast({ telemetry: { lap } });
    assert.equal(await s.text('lap'), text);
  }

  await s.full({ connected: false });
  await s.full({ telemetry: { lap_best_time: 0, lap_last_time: null }, track_display_name: '', track_name: 'spa' });
  assert.deepEqual(await s.texts(['best', 'last', 'track']), { best: '—', last: '—', track: 'spa' });
  await s.full({ track_display_name: null, track_name: null });
  assert.equal(await s.text('track'), 'Velorin pace');
  assert.deepEqual(s.errors, []);
});
