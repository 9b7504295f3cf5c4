// The resolved look of the main window at each width band and with reduced motion.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { startHarness } from '../support/harness.mjs';
import { answers, pause } from '../support/main-page.mjs';

let harness;
let session;
before(async () => {
  harness = await startHarness();
  session = await harness.open('index.html', { responses: answers });
  await session.page.waitForLoadState('load');
  // Race Finder pieces come with their own module; a small stand-in shows how the frame lays them out.
  await session.page.evaluate(() => {
    const split = document.createElement('div');
    split.className = 'finderSplit';
    split.innerHTML = '<div class="queue"><div class="race selected">A race</div></div>' +
      '<aside class="detailPanel"><div class="detailSection"><dl><dt>Series</dt>' +
      '<dd id="longValue">' + 'x'.repeat(400) + '</dd></dl></div></aside>';
    document.getElementById('raceFinderContent').append(split);
  });
});
after(async () => { await harness.stop(); });

async function frameAt(width) {
  await session.page.setViewportSize({ width, height: 900 });
  return session.page.evaluate(() => {
    go('race');
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    const firstTrack = (selector) => style(selector).gridTemplateColumns.split(' ')[0];
    const shell = style('.shell');
    return {
      rail: style('.nav').width,
      bar: style('.workspaceBar').left,
      dock: style('.desktopDock').left,
      padding: [shell.paddingTop, shell.paddingRight, shell.paddingBottom, shell.paddingLeft].join(' '),
      wordmark: style('.wordmark').fontSize,
      entry: style('.nav .tab').fontSize,
      library: firstTrack('.overlayWorkspace'),
      settingsRail: style('.preferencesRail').flexDirection === 'row'
        ? 'row ' + style('.preferencesRail').flexWrap + ' ' + style('.preferencesRail').position
        : firstTrack('.preferencesWorkspace'),
      detail: style('.detailPanel').position + ' ' + style('.finderSplit').gridTemplateColumns.split(' ').length,
    };
  });
}

test('the rail, bars, content and layouts follow the four width bands', async () => {
  const bands = [
    [1920, { rail: '202px', padding: '73px 36px 62px 238px', wordmark: '20px', library: '235px', settingsRail: '185px', detail: 'sticky 2' }],
    [1700, { rail: '202px', padding: '73px 36px 62px 238px', wordmark: '20px', library: '235px', settingsRail: '185px', detail: 'sticky 2' }],
    [1699, { rail: '192px', padding: '70px 28px 62px 220px', wordmark: '20px', library: '235px', settingsRail: '185px', detail: 'sticky 2' }],
    [1151, { rail: '192px', padding: '70px 28px 62px 220px', wordmark: '20px', library: '235px', settingsRail: '185px', detail: 'sticky 2' }],
    [1150, { rail: '168px', padding: '70px 20px 62px 188px', wordmark: '17px', library: '195px', settingsRail: '155px', detail: 'sticky 2' }],
    [821, { rail: '168px', padding: '70px 20px 62px 188px', wordmark: '17px', library: '195px', settingsRail: '155px', detail: 'sticky 2' }],
    [820, { rail: '150px', padding: '70px 14px 62px 164px', wordmark: '17px', library: '165px', settingsRail: 'row wrap static', detail: 'static 1' }],
    [700, { rail: '150px', padding: '70px 14px 62px 164px', wordmark: '17px', library: '165px', settingsRail: 'row wrap static', detail: 'static 1' }],
  ];
  for (const [width, expected] of bands) {
    const { bar, dock, entry, ...rest } = await frameAt(width);
    assert.deepEqual(rest, expected, `at ${width}px`);
    assert.equal(bar, expected.rail, `top bar at ${width}px`);
    assert.equal(dock, expected.rail, `dock at ${width}px`);
    assert.equal(entry, '13px', `navigation labels at ${width}px`);
  }
});

test('the Overview shows six cells and the track beside the trend, or four and the summary when recorded', async () => {
  const { page } = session;
  await page.setViewportSize({ width: 1440, height: 900 });
  // A live session: the companion shows the metric strip and the grid with the track card.
  const live = { connected: true, source: 'irsdk-shared-memory', track_display_name: 'Ring', track_id: 1,
    driver: { car_screen_name: 'Car' }, telemetry: { session_time: 10, lap_completed: 1, lap_dist_pct: 0.5 } };
  await session.respond('get_local_iracing_session', live);
  await page.evaluate((packet) => window.__velorinFake.emit('velorin://telemetry', packet), live);
  await page.evaluate(() => go('dashboard'));
  // With a state given, set and read in one go: the page's next render sets the state it has itself.
  const layout = (state) => page.evaluate((forced) => {
    if (forced) document.getElementById('view-dashboard').dataset.sessionState = forced;
    const rect = (selector) => document.querySelector(selector).getBoundingClientRect();
    const trend = rect('.dashboardTrend');
    const beside = ['.dashboardTrack', '.dashboardSummary', '.dashboardRecent']
      .filter((selector) => {
        const other = rect(selector);
        return other.width > 0 && Math.abs(other.top - trend.top) < 1 && other.left > trend.left;
      });
    return {
      cells: getComputedStyle(document.querySelector('.dashboardMetrics')).gridTemplateColumns.split(' ').length,
      beside,
    };
  }, state);
  // The Overview draws the packet when its page gets to it, later on a busy machine.
  const settled = async (expected) => {
    let seen;
    for (const deadline = Date.now() + 10000; Date.now() < deadline; await pause(50)) {
      seen = await layout();
      if (isDeepStrictEqual(seen, expected)) return;
    }
    assert.deepEqual(seen, expected);
  };
  await settled({ cells: 6, beside: ['.dashboardTrack'] });
  assert.deepEqual(await layout('recorded'), { cells: 4, beside: ['.dashboardSummary'] });
  await page.evaluate(() => { document.getElementById('view-dashboard').dataset.sessionState = 'empty'; });
  await session.respond('get_local_iracing_session', { connected: false, source: 'irsdk-shared-memory' });
  await page.evaluate(() => window.__velorinFake.emit('velorin://telemetry', { connected: false, source: 'irsdk-shared-memory' }));
});

test('the frame keeps its fixed parts, the sticky notice and wrapping values', async () => {
  const { page } = session;
  await page.setViewportSize({ width: 1440, height: 500 });
  await page.evaluate(() => go('race'));
  // The entry's colours ease in; read them once its transitions have ended, however slow the machine.
  await page.waitForFunction(() => document.querySelector('.nav .tab.active').getAnimations().length === 0);
  const look = await page.evaluate(() => {
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    const pill = document.getElementById('sdkPill');
    const pillColors = ['pill waiting', 'pill connected'].map((className) => {
      pill.className = className;
      return getComputedStyle(pill).color;
    });
    pill.className = 'pill waiting';
    const head = document.querySelector('#view-dashboard .head');
    return {
      font: style('body').fontFamily,
      background: style('body').backgroundColor,
      rail: [style('.nav').position, style('.nav').overflowY, style('.nav').backgroundColor, style('.nav').zIndex],
      bar: [style('.workspaceBar').position, style('.workspaceBar').height, style('.workspaceBar').zIndex],
      dock: [style('.desktopDock').position, style('.desktopDock').bottom, style('.desktopDock').zIndex],
      detail: style('.detailPanel').top,
      notice: (() => {
        const notice = document.getElementById('storageNotice');
        notice.hidden = false;
        const result = [style('.storageNotice').position, style('.storageNotice').top, style('.storageNotice').zIndex,
          notice.getBoundingClientRect().left === document.querySelector('#view-race .head').getBoundingClientRect().left];
        notice.hidden = true;
        return result;
      })(),
      longValueWidth: document.getElementById('longValue').scrollWidth <= document.querySelector('.detailPanel').clientWidth,
      pageWidth: document.documentElement.scrollWidth <= window.innerWidth,
      headShows: [...head.querySelectorAll('.eyebrow, .small, h3, p.sub')]
        .map((node) => node.className + ':' + getComputedStyle(node).display),
      pillColors,
      activeEntry: [style('.nav .tab.active').backgroundColor, style('.nav .tab.active').color],
    };
  });
  assert.match(look.font, /^"Velorin Sans", "Segoe UI", sans-serif$/);
  assert.equal(look.background, 'rgb(23, 25, 28)');
  assert.deepEqual(look.rail, ['fixed', 'auto', 'rgb(18, 20, 22)', '50']);
  assert.deepEqual(look.bar, ['fixed', '43px', '20']);
  assert.deepEqual(look.dock, ['fixed', '0px', '40']);
  assert.equal(look.detail, '59px');
  // Stacking from the top: rail, dock, storage notice, top bar; the notice lines up with the content.
  assert.deepEqual(look.notice, ['sticky', '43px', '30', true]);
  assert.equal(look.longValueWidth, true);
  assert.equal(look.pageWidth, true);
  assert.deepEqual(look.headShows, ['eyebrow:none', ':block', 'sub:block']);
  assert.deepEqual(look.pillColors, ['rgb(168, 176, 186)', 'rgb(168, 176, 186)']);
  assert.deepEqual(look.activeEntry, ['rgb(39, 56, 76)', 'rgb(232, 242, 255)']);
  // Both faces of the page font come from the asset set.
  assert.deepEqual(await page.evaluate(async () => {
    await document.fonts.ready;
    return [400, 600].map((weight) => document.fonts.check(`${weight} 14px "Velorin Sans"`));
  }), [true, true]);
});

test('session banners are a row, title left and status right; definition lists put values right over thin rules', async () => {
  const { page } = session;
  await page.setViewportSize({ width: 1440, height: 900 });
  for (const [view, banner] of [['dashboard', '.dashboardBanner'], ['live', '.liveBanner']]) {
    const look = await page.evaluate(([key, selector]) => {
      go(key);
      const box = document.querySelector('#view-' + key + ' ' + selector);
      const title = box.querySelector('h2');
      const chip = box.querySelector('.statusChip');
      const style = getComputedStyle(box);
      const titleStyle = getComputedStyle(title);
      const a = title.getBoundingClientRect();
      const b = chip.getBoundingClientRect();
      return {
        chipRight: b.left >= a.left + 16 && Math.abs(b.right - box.getBoundingClientRect().right) < 1,
        sameRow: b.top < a.bottom,
        tall: box.getBoundingClientRect().height >= 78,
        padding: style.paddingBottom, border: style.borderTopWidth, background: style.backgroundColor,
        title: [titleStyle.fontSize, titleStyle.letterSpacing],
      };
    }, [view, banner]);
    assert.deepEqual(look, { chipRight: true, sameRow: true, tall: true, padding: '22px', border: '0px',
      background: 'rgba(0, 0, 0, 0)', title: ['24px', '-0.6px'] }, view);
  }
  const list = await page.evaluate(() => {
    go('live');
    const dl = document.getElementById('liveSessionInfo');
    const rows = [...dl.querySelectorAll('dt')].map((dt) => {
      const dd = dt.nextElementSibling;
      const value = getComputedStyle(dd);
      return [getComputedStyle(dt).borderBottom, value.borderBottom, value.textAlign, value.color, value.fontWeight,
        value.fontSize, value.padding, Math.round(dd.getBoundingClientRect().right) === Math.round(dl.getBoundingClientRect().right)];
    });
    const dt = dl.querySelector('dt');
    const dd = dt.nextElementSibling;
    return { apart: getComputedStyle(dt).paddingRight, joined: dd.getBoundingClientRect().left === dt.getBoundingClientRect().right,
      label: getComputedStyle(dt).color, rows };
  });
  // Label and value 15 px apart, the row's rule unbroken beneath both.
  assert.deepEqual([list.apart, list.joined], ['15px', true]);
  assert.equal(list.label, 'rgb(160, 166, 175)');
  const rule = '1px solid rgb(48, 53, 59)';
  const value = ['right', 'rgb(228, 233, 240)', '500', '12px', '10px 0px', true];
  assert.deepEqual(list.rows, [...list.rows.slice(0, -1).map(() => [rule, rule, ...value]),
    ['0px none rgb(160, 166, 175)', '0px none rgb(228, 233, 240)', ...value]]);
});

test('with reduced motion nothing animates, slides or scrolls smoothly', async () => {
  const { page } = session;
  await page.setViewportSize({ width: 1440, height: 900 });
  const motion = () => page.evaluate(() => {
    const spinner = document.createElement('div');
    spinner.className = 'loadingSpinner';
    document.getElementById('raceFinderContent').appendChild(spinner);
    const result = {
      spinner: getComputedStyle(spinner).animationName,
      toggle: getComputedStyle(document.getElementById('lockWidgets')).transitionDuration,
      knob: getComputedStyle(document.getElementById('lockWidgets'), '::after').transitionDuration,
      entry: getComputedStyle(document.querySelector('.nav .tab')).transitionDuration,
      scrolling: getComputedStyle(document.documentElement).scrollBehavior,
    };
    spinner.remove();
    return result;
  });
  assert.deepEqual(await motion(), { spinner: 'velorinSpin', toggle: '0.14s, 0.14s', knob: '0.14s, 0.14s', entry: '0.16s, 0.16s', scrolling: 'smooth' });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  assert.deepEqual(await motion(), { spinner: 'none', toggle: '0s', knob: '0s', entry: '0s', scrolling: 'auto' });
  await page.emulateMedia({ reducedMotion: 'no-preference' });
});
