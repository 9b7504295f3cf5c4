// Workspace tabs of the main window: the Settings rail with its keyboard behaviour, the live tools and
// the cards each tab holds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { answers } from '../support/main-page.mjs';

let harness;
let session;
before(async () => {
  harness = await startHarness();
  session = await harness.open('index.html', { responses: answers });
  await session.page.waitForLoadState('load');
});
after(async () => { await harness.stop(); });

// Which tab of a rail is selected, which are in the tab order, which panel shows and who has the focus.
function railState(railSelector) {
  return session.page.evaluate((selector) => {
    const rail = document.querySelector(selector);
    const buttons = [...rail.querySelectorAll('.workspaceTab')];
    const selected = buttons.filter((button) => button.getAttribute('aria-selected') === 'true');
    return {
      selected: selected.map((button) => button.textContent),
      tabbable: buttons.filter((button) => button.tabIndex === 0).map((button) => button.textContent),
      marked: buttons.filter((button) => button.classList.contains('selected')).map((button) => button.textContent),
      shown: buttons.filter((button) => !document.getElementById(button.getAttribute('aria-controls')).hidden)
        .map((button) => button.textContent),
      focus: document.activeElement ? document.activeElement.textContent : null,
    };
  }, railSelector);
}

test('the Settings view is regrouped into six labelled tab panels', async () => {
  const layout = await session.page.evaluate(() => {
    const rail = document.querySelector('#view-settings .workspaceTabs');
    return {
      grid: document.querySelector('#view-settings .settingsGrid') !== null,
      railFirst: document.getElementById('preferencesWorkspace').firstElementChild === rail,
      rail: { role: rail.getAttribute('role'), label: rail.getAttribute('aria-label'), classes: rail.className },
      tabs: [...rail.children].map((button) => {
        const panel = document.getElementById(button.getAttribute('aria-controls'));
        return [button.id, button.textContent, button.getAttribute('role'), panel.getAttribute('role'),
          panel.getAttribute('aria-labelledby') === button.id,
          [...panel.querySelectorAll(':scope > .card > h3')].map((heading) => heading.textContent).join(', ')];
      }),
    };
  });
  assert.equal(layout.grid, false);
  assert.equal(layout.railFirst, true);
  assert.deepEqual(layout.rail, { role: 'tablist', label: 'preferences', classes: 'workspaceTabs preferencesRail' });
  assert.deepEqual(layout.tabs, [
    ['preferences-tab-0', 'General', 'tab', 'tabpanel', true, 'Desktop, Appearance + recording'],
    ['preferences-tab-1', 'Overlay behavior', 'tab', 'tabpanel', true, 'Widget behavior'],
    ['preferences-tab-2', 'Hotkeys', 'tab', 'tabpanel', true, 'Widget hotkeys'],
    ['preferences-tab-3', 'Appearance', 'tab', 'tabpanel', true, 'Widget appearance, Creator mode'],
    ['preferences-tab-4', 'Diagnostics', 'tab', 'tabpanel', true, 'Diagnostics'],
    ['preferences-tab-5', 'Updates', 'tab', 'tabpanel', true, ''],
  ]);
});

test('keys on a focused Settings tab move the selection and the focus', async () => {
  const { page } = session;
  await page.click('.nav .tab[data-view="settings"]');
  await page.click('#preferences-tab-0');
  const rail = '#view-settings .workspaceTabs';
  const one = (name) => ({ selected: [name], tabbable: [name], marked: [name], shown: [name], focus: name });
  assert.deepEqual(await railState(rail), { ...one('General'), focus: 'General' });
  const steps = [
    ['End', 'Updates'], ['Home', 'General'], ['ArrowLeft', 'Updates'], ['ArrowRight', 'General'],
    ['ArrowDown', 'Overlay behavior'], ['ArrowUp', 'General'], ['ArrowUp', 'Updates'], ['ArrowDown', 'General'],
  ];
  for (const [key, expected] of steps) {
    await page.keyboard.press(key);
    assert.deepEqual(await railState(rail), one(expected), key);
  }
  // Another key is left alone; Tab leaves the rail because only the selected tab is in the tab order.
  await page.keyboard.press('x');
  assert.deepEqual(await railState(rail), one('General'));
  await page.keyboard.press('Tab');
  const after = await railState(rail);
  assert.deepEqual(after.selected, ['General']);
  assert.equal(await page.evaluate(() => document.activeElement.closest('.workspaceTabs')), null);
  // The default action of a handled key is prevented, that of any other key is not.
  const prevented = await page.evaluate(() => {
    const button = document.getElementById('preferences-tab-0');
    return ['End', 'ArrowRight', 'Enter', 'a'].map((key) => {
      const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
      button.dispatchEvent(event);
      return event.defaultPrevented;
    });
  });
  assert.deepEqual(prevented, [true, true, false, false]);
  await page.click('#preferences-tab-2');
  assert.deepEqual((await railState(rail)).shown, ['Hotkeys']);
});

test('each tab selection asks the charts to lay out again', async () => {
  const resizes = await session.page.evaluate(() => {
    let count = 0;
    window.addEventListener('resize', () => { count += 1; });
    document.getElementById('preferences-tab-1').click();
    document.getElementById('preferences-tab-4').click();
    return count;
  });
  assert.equal(resizes, 2);
});

test('the live tools are grouped into Session, Preparation and Bookmarks', async () => {
  const { page } = session;
  const layout = await page.evaluate(() => {
    const workspace = document.querySelector('#view-live .liveWorkspace');
    const rail = workspace.firstElementChild;
    const sections = [...workspace.querySelectorAll(':scope > section')];
    return {
      rail: [rail.className, rail.getAttribute('aria-label'), [...rail.children].map((button) => button.textContent)],
      sections: sections.map((section) => [section.className,
        [...section.querySelectorAll('.card > h4')].map((heading) => heading.textContent)]),
      columns: workspace.querySelectorAll('.liveColumn').length,
    };
  });
  assert.deepEqual(layout.rail, ['workspaceTabs', 'live-tools', ['Session', 'Preparation', 'Bookmarks']]);
  assert.deepEqual(layout.sections, [
    ['liveOverview', ['Track position', 'Session info', 'Fuel calculator']],
    ['livePreparation', ['Practice target', 'Car + track notebook', 'Race checklist']],
    ['liveMarkers', ['Bookmarks']],
  ]);
  assert.equal(layout.columns, 0);
  await page.click('.nav .tab[data-view="live"]');
  // The button is live only while a session records; the tab switch is the layout's part of its click.
  // Enabled and clicked in one step, before the companion's next redraw disables it again.
  await page.evaluate(() => {
    const button = document.getElementById('bookmarkBtn');
    button.disabled = false;
    button.click();
  });
  assert.deepEqual((await railState('#view-live .workspaceTabs')).shown, ['Bookmarks']);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'bookmarkLabel');
});

test('the Overview cards and the Lap Comparison sections are put in their working order', async () => {
  const order = await session.page.evaluate(() => ({
    overview: [...document.querySelectorAll('#view-dashboard .dashboardGrid > .card')].map((card) => card.className),
    comparison: [...document.getElementById('view-comparison').children].map((child) =>
      child.id || (child.querySelector('canvas') ? 'canvas:' + child.querySelector('canvas').id : child.className)),
    channel: (() => {
      const picker = document.querySelector('.additionalChannel');
      return [picker.querySelector('span').textContent.trim(), picker.parentElement.className,
        picker.contains(document.getElementById('compareChannel'))];
    })(),
    notice: (() => {
      const notice = document.getElementById('analysisNotice');
      const disclosure = notice.closest('details');
      return [disclosure.className, disclosure.open, disclosure.querySelector('summary').textContent];
    })(),
  }));
  assert.deepEqual(order.overview, ['card dashboardTrend', 'card dashboardTrack', 'card dashboardSummary', 'card dashboardRecent']);
  assert.deepEqual(order.comparison, ['head', 'card analysisCard', 'canvas:comparisonDelta', 'comparisonLinkedCharts',
    'canvas:comparisonChart', 'comparisonMapRow']);
  assert.deepEqual(order.channel, ['Additional channel', 'chartHead', true]);
  assert.deepEqual(order.notice, ['workspaceDisclosure', false, 'About these measurements']);
});

test('the overlay library filters by name, keeps the selected card shown and marks each widget state', async () => {
  const { page } = session;
  await page.click('.nav .tab[data-view="overlays"]');
  const library = () => page.evaluate(() => ({
    items: [...document.querySelectorAll('.overlayLibraryItem')].filter((item) => !item.hidden)
      .map((item) => item.querySelector('.overlayItemName').textContent + ':' + item.querySelector('.overlayItemState').textContent),
    count: document.getElementById('overlayLibraryCount').textContent,
    none: !document.getElementById('overlayNoMatch').hidden,
    cards: [...document.querySelectorAll('[data-card-widget]')].filter((card) => !card.hidden).map((card) => card.id),
    pressed: [...document.querySelectorAll('.overlayLibraryItem[aria-pressed="true"].selected')].map((item) => item.dataset.overlaySelect),
  }));
  const start = await library();
  assert.equal(start.items.length, 20);
  assert.deepEqual([start.count, start.none, start.cards, start.pressed], ['20 overlays', false, ['overlay-editor-session'], ['session']]);

  await page.fill('#overlaySearch', '  GA ');
  assert.deepEqual(await library(),
    { items: ['Garage Cover:OFF'], count: '1 overlays', none: false, cards: ['overlay-editor-session'], pressed: ['session'] });
  await page.fill('#overlaySearch', 'zzz');
  assert.deepEqual(await library(), { items: [], count: '0 overlays', none: true, cards: ['overlay-editor-session'], pressed: ['session'] });
  await page.fill('#overlaySearch', '');

  // A widget the game does not offer reads iRACING; an enabled one ON.
  await page.evaluate(() => {
    window.VelorinGames = { supports: (key) => key !== 'radar' };
    document.querySelector('.overlayEnabled[data-widget="fuel"]').checked = true;
    document.dispatchEvent(new CustomEvent('velorin:game', { detail: {} }));
  });
  const marked = await library();
  assert.ok(marked.items.includes('Fuel:ON') && marked.items.includes('Radar:iRACING') && marked.items.includes('Speed:OFF'));
  assert.equal(await page.evaluate(() => document.querySelector('[data-overlay-select="radar"]').classList.contains('gameUnavailable')), true);

  await page.click('[data-overlay-select="trackmap"]');
  assert.deepEqual((await library()).cards, ['overlay-editor-trackmap']);
  assert.equal(await page.getAttribute('[data-overlay-select="trackmap"]', 'aria-controls'), 'overlay-editor-trackmap');
});

test('the updates card lands in the Updates tab and the dock update button opens it', async () => {
  // A stand-in for the updates module: its card and its dock button, made the way that module makes them.
  const standIn = (context) => context.route('**/assets/app-updates.js', (route) => route.fulfill({
    contentType: 'text/javascript',
    body: `window.addEventListener('load', () => {
      const card = document.createElement('section');
      card.className = 'card';
      card.innerHTML = '<h3>App updates</h3><p id="updateStatus">Up to date</p>';
      document.getElementById('view-settings').appendChild(card);
      const button = document.createElement('button');
      button.id = 'updateDockBtn';
      button.textContent = 'Update to 2.5.0';
      button.addEventListener('click', () => { go('settings'); window.__cardShownOnClick = !card.closest('[hidden]'); });
      document.getElementById('desktopDock').prepend(button);
    });`,
  }));
  const updates = await harness.open('index.html', { responses: answers, beforeLoad: standIn });
  await updates.page.waitForLoadState('load');
  const panel = await updates.page.evaluate(() => document.getElementById('updateStatus').closest('.preferencesPanel').id);
  assert.equal(panel, 'preferences-panel-5');
  await updates.page.click('#updateDockBtn');
  assert.deepEqual(await updates.page.evaluate(() => [
    document.querySelector('#view-settings .workspaceTab.selected').textContent,
    document.getElementById('view-settings').classList.contains('active'),
    window.__cardShownOnClick,
  ]), ['Updates', true, true]);
  await updates.close();
});
