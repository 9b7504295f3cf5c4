// The globals the main page's scripts share: each name another script relies on is defined once the
// script that owns it is loaded, and the widget table names a page for every widget window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { startHarness, repoRoot } from '../support/harness.mjs';
import { openMain } from '../support/main-page.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

// [script that defines it, names that other scripts of the main page use]
const CROSS_SCRIPT_NAMES = [
  ['velorin-diagnostics.js', ['VelorinDiagnostics']],
  ['velorin-units.js', ['VelorinUnits']],
  ['velorin-runtime.js', ['VelorinRuntime']],
  ['desktop-app.js', ['$', 'esc', 'norm', 'invoke', 'currentSession', 'activeLog', 'fuelSamples', 'watch', 'go', 'pageLog',
    'storedFlag', 'WIDGET_TABLE', 'WIDGETS', 'syncOverlayPage', 'syncInputMixer', 'applyInputLayoutSize', 'poll']],
  ['overlay-games.js', ['VelorinGames']],
  ['track-turns.js', ['VelorinTrackTurns']],
  ['track-layout.js', ['VelorinTrackLayout']],
  ['companion.js', ['Companion', 'resetLiveData', 'updateLive', 'renderLastSession', 'finalizeLog']],
  ['workspace.js', ['VelorinWorkspace']],
  ['corner-track-catalog.js', ['VelorinCornerTracks']],
  ['corner-notes-store.js', ['VelorinCornerStore']],
  ['corner-notes.js', ['VelorinCornerMap']],
  ['simulator-selection.js', ['VelorinSimulator']],
];

const assets = path.join(repoRoot, 'desktop-ui/assets');

test('every name a main page script relies on is defined once its script is loaded', async () => {
  const index = readFileSync(path.join(repoRoot, 'desktop-ui/index.html'), 'utf8');
  const session = await openMain(harness);
  const missing = [];
  for (const [script, names] of CROSS_SCRIPT_NAMES) {
    assert.ok(index.includes(`<script src="assets/${script}"></script>`), `${script} is in the page`);
    // A script of a later subsystem that is not written yet has nothing to check.
    if (!existsSync(path.join(assets, script))) continue;
    for (const name of names) {
      // Evaluated as a script, so the page's top-level let and const bindings are seen as well.
      const kind = await session.page.evaluate(`typeof ${name}`);
      if (kind === 'undefined') missing.push(`${script}: ${name}`);
    }
  }
  assert.deepEqual(missing, []);
});

test('the widget table gives every widget its window, whose page exists, and a base size and reset place', async () => {
  const session = await openMain(harness);
  const table = await session.page.evaluate(() => WIDGET_TABLE);
  assert.equal(table.length, 20);
  assert.deepEqual(await session.page.evaluate(() => WIDGETS), table.map((widget) => widget.key));
  for (const widget of table) {
    assert.equal(widget.label, widget.key === 'session' ? 'overlay' : `overlay-${widget.key}`);
    assert.ok(existsSync(path.join(repoRoot, 'desktop-ui', `${widget.label}.html`)), `${widget.label}.html`);
    assert.ok(widget.size.length === 2 && widget.position.length === 2, widget.key);
  }
  assert.deepEqual(table.map((widget) => widget.resetOrder).sort((a, b) => a - b),
    Array.from({ length: 20 }, (_, index) => index + 1));
});
