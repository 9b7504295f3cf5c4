// Corner notebook: main-thread time of one keystroke in a note of a full notebook (1,500 notes, about
// 1,990,000 characters), in the current Debian chromium. Run on demand:
//
//   node bench/pages/corner-notes-keystroke.bench.mjs [keystrokes]      (default 200 after 20 warm-up)
//
// Each keystroke appends one character to "Personal notes" and fires its input event, which saves the note
// into the notebook (validated, limits checked), stores the note under the notebook's typing key, hands
// that to the storage mirror (which sends it to the core) and repaints the turn buttons; the time is the
// event's synchronous handling on the page thread. Goal: median under 16 ms. The notebook reaches storage
// when the typing pauses: that write is timed on its own, as is the first keystroke after the page loaded.
import { startHarness } from '../../tests/pages/support/harness.mjs';
import { openMain } from '../../tests/pages/support/main-page.mjs';

const keystrokes = Number(process.argv[2]) || 200;
const WARMUP = 20;

const note = (trackId, corner, notes) => ({
  trackId, car: 'Mazda MX-5 Cup', track: 'Summit Jefferson', corner, braking: '', gear: '', line: '', exit: '', notes,
  status: 'none', updatedAt: 1700000000000,
});
const notes = [note(8, '1', '')];
for (let i = 1; i < 1500; i += 1) notes.push(note(100 + Math.floor(i / 100), String(i % 100), ''));
const doc = () => JSON.stringify({ format: 'velorin-corner-notes', version: 1, notes });
let room = 1990000 - doc().length;
for (let i = 1; i < notes.length && room > 0; i += 1) {
  const take = Math.min(6000, room);
  notes[i].notes = 'Brake at the board, trail off to the apex, '.repeat(200).slice(0, take);
  room -= take;
}

const harness = await startHarness();
try {
  const session = await openMain(harness, {
    storage: {
      'velorin.corner-notes.v1': doc(),
      'velorin.ownedContent': JSON.stringify({ cars: ['Mazda MX-5 Cup'], tracks: [], syncedAt: Date.now() }),
    },
    responses: { get_track_layout: { __reject: 'No artwork in the benchmark.' }, mirror_page_storage: null },
    // The storage mirror as the program runs it: handed an empty copy by the core.
    initScript: { content: "window.__velorinStorageMirror = { run: 'bench', entries: [] };" },
  });
  const { page } = session;
  await page.click('.nav .tab[data-view="corners"]');
  await page.evaluate(() => {
    const set = (id, value) => {
      const select = document.getElementById(id);
      select.value = value;
      select.dispatchEvent(new Event('change'));
    };
    set('cn-track', '8');
    set('cn-car', 'Mazda MX-5 Cup');
    document.querySelector('#cn-turns button[data-corner="1"]').click();
  });
  const result = await page.evaluate(({ count, warmup }) => {
    const field = document.getElementById('cn-notes');
    const times = [];
    field.value += 'x';
    let started = performance.now();
    field.dispatchEvent(new Event('input', { bubbles: true }));
    const first = performance.now() - started;
    for (let i = 0; i < count + warmup; i += 1) {
      field.value += 'x';
      started = performance.now();
      field.dispatchEvent(new Event('input', { bubbles: true }));
      if (i >= warmup) times.push(performance.now() - started);
    }
    times.sort((a, b) => a - b);
    // The pause's write, run now (leaving the window writes at once, like the pause timer).
    started = performance.now();
    window.dispatchEvent(new Event('blur'));
    const write = performance.now() - started;
    const stored = JSON.parse(localStorage.getItem('velorin.corner-notes.v1'));
    return {
      first, write, median: times[Math.floor(times.length / 2)], p90: times[Math.floor(times.length * 0.9)],
      saved: document.getElementById('cn-saved').textContent, size: localStorage.getItem('velorin.corner-notes.v1').length,
      typed: stored.notes[0].notes.length, mirrored: window.__velorinFake.invokes()
        .filter((call) => call.name === 'mirror_page_storage' && call.args.key === 'velorin.corner-notes.typing.v1').length,
    };
  }, { count: keystrokes, warmup: WARMUP });
  console.log(`chromium ${harness.browser.version()}; ${keystrokes} keystrokes in a notebook of ${result.size} characters (${result.saved})`);
  console.log(`  keystroke median ${result.median.toFixed(2)} ms   p90 ${result.p90.toFixed(2)} ms   first ${result.first.toFixed(2)} ms`);
  console.log(`  write when typing pauses ${result.write.toFixed(2)} ms (${result.typed} typed characters stored)`);
  console.log(`  typing copies sent to the core: ${result.mirrored} (one at a time, the newest when the last is answered)`);
} finally {
  await harness.stop();
}
