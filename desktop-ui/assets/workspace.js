// Presentation layer of the main window: regroups the page's plain markup into the workspace layout
// (grouped navigation, tabbed Settings and live tools, the overlay library) once the page has loaded.
// It only moves existing elements, so every id and every handler bound to them stays intact, and it sends
// no command.
//
// window.VelorinWorkspace
//   tabs(host, entries, name)      builds a tab rail over entries [{label, panel}]; returns {rail, select}
//   viewName(key)                  the name the frame shows for a view key
//   selectSettingsTab(index, focus)
// Uses: VelorinGames (when loaded: the overlay library marks the widgets the game cannot feed),
// VelorinDiagnostics. Runs on load after the main page's start-up.
(() => {
  const VIEW_NAMES = {
    dashboard: 'Overview',
    race: 'Race Finder',
    live: 'Live Companion',
    telemetry: 'Live Telemetry',
    history: 'Sessions',
    comparison: 'Lap Comparison',
    replay: '3D Replay (Beta)',
    tracks: 'Track History',
    corners: 'Corner Notes',
    overlays: 'Overlays',
    settings: 'Settings',
  };

  const NAV_GROUPS = [
    ['RACE', ['dashboard', 'race']],
    ['LIVE', ['live', 'telemetry']],
    ['ANALYZE', ['history', 'comparison', 'tracks', 'corners']],
    ['CONFIGURE', ['overlays', 'settings']],
  ];

  const byId = (id) => document.getElementById(id);

  function viewName(key) {
    return Object.prototype.hasOwnProperty.call(VIEW_NAMES, key) ? VIEW_NAMES[key] : 'Velorin';
  }

  function announceResize() {
    window.dispatchEvent(new Event('resize'));
  }

  // Builds a tab rail at the top of host; entries are {label, panel}. Only the selected tab is in the
  // keyboard's tab order; the arrow keys, Home and End move between tabs.
  function tabs(host, entries, key) {
    const rail = document.createElement('div');
    rail.className = 'workspaceTabs';
    rail.setAttribute('role', 'tablist');
    rail.setAttribute('aria-label', key);
    host.insertBefore(rail, host.firstChild);

    const buttons = entries.map((entry, index) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'workspaceTab';
      button.textContent = entry.label;
      button.id = key + '-tab-' + index;
      button.setAttribute('role', 'tab');
      if (!entry.panel.id) entry.panel.id = key + '-panel-' + index;
      button.setAttribute('aria-controls', entry.panel.id);
      entry.panel.setAttribute('role', 'tabpanel');
      entry.panel.setAttribute('aria-labelledby', button.id);
      rail.appendChild(button);
      return button;
    });

    function select(index, focus) {
      entries.forEach((entry, position) => {
        const chosen = position === index;
        entry.panel.hidden = !chosen;
        const button = buttons[position];
        button.setAttribute('aria-selected', chosen ? 'true' : 'false');
        button.tabIndex = chosen ? 0 : -1;
        button.classList.toggle('selected', chosen);
      });
      if (focus && buttons[index]) buttons[index].focus();
      announceResize();
    }

    buttons.forEach((button, index) => {
      button.addEventListener('click', () => select(index, false));
      button.addEventListener('keydown', (event) => {
        const last = buttons.length - 1;
        let next = null;
        if (event.key === 'ArrowRight' || event.key === 'ArrowDown') next = index === last ? 0 : index + 1;
        else if (event.key === 'ArrowLeft' || event.key === 'ArrowUp') next = index === 0 ? last : index - 1;
        else if (event.key === 'Home') next = 0;
        else if (event.key === 'End') next = last;
        if (next === null) return;
        event.preventDefault();
        select(next, true);
      });
    });

    select(0, false);
    return { select, rail };
  }

  function rebuildNavigation() {
    const list = document.querySelector('.nav .tabs');
    if (!list) return;
    const entries = Array.from(list.querySelectorAll('.tab[data-view]'));
    const placed = new Set();
    list.textContent = '';
    for (const [group, keys] of NAV_GROUPS) {
      const heading = document.createElement('div');
      heading.className = 'navGroup';
      heading.textContent = group;
      list.appendChild(heading);
      for (const key of keys) {
        const entry = entries.find((candidate) => candidate.dataset.view === key);
        if (!entry) continue;
        const icon = entry.querySelector('.navIcon');
        entry.textContent = '';
        if (icon) entry.appendChild(icon);
        entry.appendChild(document.createTextNode(viewName(key)));
        list.appendChild(entry);
        placed.add(entry);
      }
    }
    // Entries the groups do not name stay in the rail, after the groups.
    for (const entry of entries) if (!placed.has(entry)) list.appendChild(entry);
  }

  function locationLabel() {
    const bar = byId('workspaceBar');
    if (!bar) return null;
    let label = byId('workspaceLocation');
    if (!label) {
      label = document.createElement('span');
      label.id = 'workspaceLocation';
    }
    label.className = 'workspaceLocation';
    if (bar.firstElementChild !== label) bar.insertBefore(label, bar.firstChild);
    return label;
  }

  function nameViewHeadings() {
    for (const view of document.querySelectorAll('.shell > .view')) {
      const key = view.id.replace(/^view-/, '');
      const heading = view.querySelector('.head h3');
      if (heading && Object.prototype.hasOwnProperty.call(VIEW_NAMES, key)) heading.textContent = VIEW_NAMES[key];
    }
  }

  function cardOf(id) {
    const element = byId(id);
    return element ? element.closest('.card') : null;
  }

  function arrangeOverview() {
    const order = [['lapTrend', 'dashboardTrend'], ['dashTrackPosition', 'dashboardTrack'],
      ['dashSummary', 'dashboardSummary'], ['dashRecent', 'dashboardRecent']];
    const grid = document.querySelector('#view-dashboard .dashboardGrid');
    if (!grid) return;
    for (const [id, className] of order) {
      const card = cardOf(id);
      if (!card) continue;
      card.classList.add(className);
      grid.appendChild(card);
    }
  }

  let settingsTabs = null;

  function arrangeSettings() {
    const view = byId('view-settings');
    if (!view) return;
    const grid = view.querySelector('.settingsGrid');
    const updates = byId('updateStatus');
    const groups = [
      ['General', ['settingsDesktop', 'settingsInterface']],
      ['Overlay behavior', ['settingsBehavior']],
      ['Hotkeys', ['settingsHotkeys']],
      ['Appearance', ['settingsAppearance', 'settingsCreator']],
      ['Diagnostics', ['settingsDiagnostics']],
      ['Updates', []],
    ];
    const workspace = document.createElement('div');
    workspace.className = 'preferencesWorkspace';
    workspace.id = 'preferencesWorkspace';
    const body = document.createElement('div');
    body.className = 'preferencesBody';
    workspace.appendChild(body);
    if (grid) grid.parentNode.insertBefore(workspace, grid);
    else view.appendChild(workspace);

    const entries = groups.map(([label, ids]) => {
      const panel = document.createElement('div');
      panel.className = 'preferencesPanel';
      for (const id of ids) {
        const card = byId(id);
        if (card) panel.appendChild(card);
      }
      body.appendChild(panel);
      return { label, panel };
    });
    const updatesCard = updates ? updates.closest('section') || updates : null;
    if (updatesCard) entries[5].panel.appendChild(updatesCard);
    if (grid) grid.remove();

    settingsTabs = tabs(workspace, entries, 'preferences');
    settingsTabs.rail.classList.add('preferencesRail');

    // The dock's update button opens the Updates card; the tab must show before its own handler scrolls.
    const dock = byId('desktopDock');
    if (dock) {
      dock.addEventListener('click', (event) => {
        const button = event.target instanceof Element ? event.target.closest('button') : null;
        if (!button || button.id === 'startupBtn' || button.id === 'trayBtn') return;
        settingsTabs.select(5, false);
      }, true);
    }
  }

  function arrangeLiveTools() {
    const workspace = document.querySelector('#view-live .liveWorkspace');
    if (!workspace) return;
    const sections = [
      ['Session', 'liveOverview', ['liveTrackPosition', 'liveSessionInfo', 'fuelNeeded']],
      ['Preparation', 'livePreparation', ['targetLap', 'comboNotes', 'checklist']],
      ['Bookmarks', 'liveMarkers', ['bookmarkList']],
    ];
    const entries = sections.map(([label, className, ids]) => {
      const panel = document.createElement('section');
      panel.className = className;
      for (const id of ids) {
        const card = cardOf(id);
        if (card) panel.appendChild(card);
      }
      return { label, panel };
    });
    workspace.textContent = '';
    for (const entry of entries) workspace.appendChild(entry.panel);
    const liveTabs = tabs(workspace, entries, 'live-tools');

    const bookmark = byId('bookmarkBtn');
    if (bookmark) {
      bookmark.addEventListener('click', () => {
        liveTabs.select(2, false);
        const label = byId('bookmarkLabel');
        if (label) label.focus();
      });
    }
  }

  function gameOffers(key) {
    try {
      if (typeof VelorinGames !== 'undefined' && VelorinGames && typeof VelorinGames.supports === 'function') {
        return VelorinGames.supports(key) !== false;
      }
    } catch (_) {
      // A selector that cannot answer counts as offering every widget.
    }
    return true;
  }

  function arrangeOverlayLibrary() {
    const view = byId('view-overlays');
    const list = byId('overlayLibraryList');
    const search = byId('overlaySearch');
    if (!view || !list) return;
    const cards = Array.from(view.querySelectorAll('[data-card-widget]'));
    let selected = cards.length ? cards[0].dataset.cardWidget : null;

    const items = cards.map((card) => {
      const key = card.dataset.cardWidget;
      card.id = 'overlay-editor-' + key;
      const heading = card.querySelector('h4, h3');
      const titleNode = heading ? heading.firstChild : null;
      const title = (titleNode && titleNode.nodeType === Node.TEXT_NODE ? titleNode.textContent : (heading ? heading.textContent : key)).trim();
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'overlayLibraryItem';
      button.dataset.overlaySelect = key;
      button.setAttribute('aria-controls', card.id);
      const name = document.createElement('span');
      name.className = 'overlayItemName';
      name.textContent = title;
      const state = document.createElement('span');
      state.className = 'overlayItemState';
      button.append(name, state);
      button.addEventListener('click', () => {
        selected = key;
        redraw();
      });
      list.appendChild(button);
      return { key, card, button, state, title: title.toLowerCase() };
    });

    function redraw() {
      const query = search ? search.value.trim().toLowerCase() : '';
      let shown = 0;
      for (const item of items) {
        const visible = item.title.includes(query);
        item.button.hidden = !visible;
        if (visible) shown += 1;
        const isSelected = item.key === selected;
        item.card.hidden = !isSelected;
        item.button.classList.toggle('selected', isSelected);
        item.button.setAttribute('aria-pressed', isSelected ? 'true' : 'false');
        const offered = gameOffers(item.key);
        const enabled = item.card.querySelector('.overlayEnabled');
        item.button.classList.toggle('gameUnavailable', !offered);
        item.state.classList.toggle('on', offered && !!(enabled && enabled.checked));
        item.state.textContent = !offered ? 'iRACING' : (enabled && enabled.checked ? 'ON' : 'OFF');
      }
      const count = byId('overlayLibraryCount');
      if (count) count.textContent = shown + ' overlays';
      const none = byId('overlayNoMatch');
      if (none) none.hidden = shown !== 0;
    }

    if (search) search.addEventListener('input', redraw);
    view.addEventListener('change', () => setTimeout(redraw, 0));
    document.addEventListener('velorin:view', redraw);
    document.addEventListener('velorin:game', redraw);
    window.addEventListener('velorin:game', redraw);
    redraw();
  }

  function foldNotice(notice) {
    const disclosure = document.createElement('details');
    disclosure.className = 'workspaceDisclosure';
    const summary = document.createElement('summary');
    summary.textContent = 'About these measurements';
    notice.parentNode.insertBefore(disclosure, notice);
    disclosure.append(summary, notice);
  }

  function tidyAnalysis() {
    const view = byId('view-comparison');
    if (view) {
      const firstCard = view.querySelector(':scope > .card');
      const deltaCard = cardOf('comparisonDelta');
      if (firstCard && deltaCard && deltaCard !== firstCard) firstCard.after(deltaCard);
      const mapRow = byId('comparisonMapRow');
      if (mapRow) view.appendChild(mapRow);
      const channel = byId('compareChannel');
      const chartCard = cardOf('comparisonChart');
      if (channel && chartCard) {
        const picker = channel.closest('label') || channel;
        picker.classList.add('additionalChannel');
        if (picker !== channel) {
          for (const node of Array.from(picker.childNodes)) if (node !== channel) node.remove();
          const caption = document.createElement('span');
          caption.textContent = 'Additional channel';
          picker.insertBefore(caption, channel);
        }
        const headRow = chartCard.querySelector('.chartHead') || chartCard;
        headRow.appendChild(picker);
      }
    }
    const notices = [];
    for (const scope of [byId('view-telemetry'), byId('comparisonMapRow')]) {
      if (!scope) continue;
      for (const notice of scope.querySelectorAll('.overlayNotice, .analysisNotice, #analysisNotice')) {
        if (!notices.includes(notice) && !notice.closest('.workspaceDisclosure')) notices.push(notice);
      }
    }
    notices.forEach(foldNotice);
  }

  function showLocation(view) {
    const label = byId('workspaceLocation');
    if (label) label.textContent = viewName(view);
  }

  document.addEventListener('velorin:view', (event) => {
    const view = event.detail ? event.detail.view : undefined;
    showLocation(view);
    document.body.dataset.workspace = view;
    for (const entry of document.querySelectorAll('.nav .tab[data-view]')) {
      if (entry.dataset.view === view) entry.setAttribute('aria-current', 'page');
      else entry.removeAttribute('aria-current');
    }
  });

  function step(action) {
    try {
      action();
    } catch (error) {
      // One step that meets unexpected markup must not leave the rest of the layout unbuilt.
      console.error(error);
      if (window.VelorinDiagnostics) window.VelorinDiagnostics.log('error', 'Workspace layout: ' + String(error && error.stack || error));
    }
  }

  function setup() {
    document.body.classList.add('raceWorkspace');
    step(rebuildNavigation);
    step(() => { const label = locationLabel(); if (label) label.textContent = 'Overview'; });
    step(nameViewHeadings);
    step(arrangeOverview);
    step(arrangeSettings);
    step(arrangeLiveTools);
    step(arrangeOverlayLibrary);
    step(tidyAnalysis);
    if (document.fonts && document.fonts.ready) document.fonts.ready.then(announceResize).catch(() => {});
    const active = document.querySelector('.shell > .view.active');
    const key = active ? active.id.replace(/^view-/, '') : undefined;
    showLocation(key);
    if (key) document.body.dataset.workspace = key;
    for (const entry of document.querySelectorAll('.nav .tab[data-view]')) {
      if (entry.dataset.view === key) entry.setAttribute('aria-current', 'page');
    }
  }

  window.VelorinWorkspace = {
    tabs,
    viewName,
    selectSettingsTab: (index, focus) => { if (settingsTabs) settingsTabs.select(index, focus); },
  };
  window.addEventListener('load', setup);
})();
