// Main window page script: shared helpers, the view switch and the page start-up.
//
// The main page's classic scripts share one global scope. This script declares the globals the others
// build on ($, esc, norm, invoke, currentSession, the view switch go) and runs first on load. Everything
// that belongs to a later script is reached through a typeof check, so the page keeps working while such
// a script is absent.

function $(id) {
  return document.getElementById(id);
}

// Escapes a text for the few places that build markup from a template; outside texts always go through
// here or through textContent.
function esc(value) {
  return String(value === undefined || value === null ? '' : value)
    .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

// Lower case, diacritics removed, every run of other characters turned into one blank.
function norm(value) {
  if (value === undefined || value === null) return '';
  return String(value).normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase()
    .replace(/[^a-z0-9]+/g, ' ').trim();
}

// The page-wide command function; null until start-up finds the bridge.
let invoke = null;
let currentSession = { connected: false };
let activeLog = null;
let fuelSamples = [];

function pageLog(level, message) {
  if (window.VelorinDiagnostics) window.VelorinDiagnostics.log(level, message);
}

function storedFlag(key) {
  try {
    return localStorage.getItem(key);
  } catch (_) {
    return null;
  }
}

// Leaving the Overlays view locks the widgets for driving unless the user turned that off.
function lockWidgetsOnLeave() {
  const lock = Promise.resolve()
    .then(() => (typeof applyClickThrough === 'function' ? applyClickThrough(true) : undefined))
    .then(() => (typeof syncOverlayPage === 'function' ? syncOverlayPage() : undefined));
  lock.catch((error) => pageLog('warn', 'Lock widgets: ' + String(error)));
  if (typeof saveWidgetPositions === 'function') {
    Promise.resolve().then(() => saveWidgetPositions()).catch(() => {});
  }
}

// The one way to switch views. The live companion, when loaded, replaces it with its own version that
// also refreshes the data views.
function go(view) {
  const overlays = $('view-overlays');
  if (overlays && overlays.classList.contains('active') && view !== 'overlays' && invoke &&
      storedFlag('velorin.lockWidgets') !== '0') {
    lockWidgetsOnLeave();
  }
  for (const entry of document.querySelectorAll('.nav .tab[data-view]')) {
    entry.classList.toggle('active', entry.dataset.view === view);
  }
  for (const element of document.querySelectorAll('.shell > .view')) {
    element.classList.toggle('active', element.id === 'view-' + view);
  }
  if (view === 'overlays' && typeof syncOverlayPage === 'function') {
    Promise.resolve().then(() => syncOverlayPage()).catch((error) => console.error(error));
  }
  window.scrollTo(0, 0);
  document.dispatchEvent(new CustomEvent('velorin:view', { detail: { view } }));
}

function wireNavigation() {
  for (const entry of document.querySelectorAll('.nav .tab[data-view]')) {
    entry.onclick = () => go(entry.dataset.view);
  }
}

function hideToTray() {
  if (!invoke) return;
  invoke('hide_to_tray', {}).catch((error) => console.error('hide_to_tray failed', error));
}

function setupEvents() {
  wireNavigation();
  const tray = $('trayBtn');
  if (tray) tray.addEventListener('click', hideToTray);
  // The controls of the Overlays and Settings views are wired here as their handlers arrive.
  if (typeof refreshStartupState === 'function') refreshStartupState();
}

// Stored switches and sliders of the Settings view; a failure leaves the markup's defaults.
function readStoredControls() {
  try {
    const autoHide = $('autoHideWidgets');
    if (autoHide) autoHide.checked = storedFlag('velorin.autoHideWidgets') !== '0';
    const lock = $('lockWidgets');
    if (lock) lock.checked = storedFlag('velorin.lockWidgets') !== '0';
    for (const slider of document.querySelectorAll('.widgetOpacity[data-widget]')) {
      const raw = storedFlag('velorin.widgetPrefs.' + slider.dataset.widget);
      const prefs = raw ? JSON.parse(raw) : null;
      const opacity = prefs && Number(prefs.opacity);
      if (opacity) slider.value = String(Math.round(opacity * 100));
    }
  } catch (_) {
    // A damaged stored value must not stop the start-up.
  }
}

function readStoredSwitches() {
  for (const [id, key] of [['removeBranding', 'velorin.removeBranding'], ['perCarWidgets', 'velorin.perCarWidgets'],
    ['proPerCar', 'velorin.perCarWidgets']]) {
    const element = $(id);
    if (element) element.checked = storedFlag(key) === '1';
  }
  const density = $('uiDensity');
  const storedDensity = storedFlag('velorin.uiDensity');
  if (density && (storedDensity === 'compact' || storedDensity === 'comfortable')) density.value = storedDensity;
}

const TELEMETRY_MODE_LABELS = {
  'irsdk-data-valid-event': 'iRacing frame-synced low-latency stream',
  'direct-tick-dual-stream': 'Direct-tick low-latency stream',
  'targeted-low-latency': 'Low-latency targeted stream',
  'shared-pump': 'Shared stream',
};

function telemetryModeLabel(mode) {
  if (mode === undefined || mode === null || mode === '') return '—';
  return Object.prototype.hasOwnProperty.call(TELEMETRY_MODE_LABELS, mode) ? TELEMETRY_MODE_LABELS[mode] : String(mode);
}

function fillDiagnostics() {
  invoke('get_app_diagnostics', {}).then((answer) => {
    const info = answer || {};
    if ($('diagVersion')) $('diagVersion').textContent = info.version ? String(info.version) : '—';
    if ($('diagTelemetry')) $('diagTelemetry').textContent = telemetryModeLabel(info.telemetryMode);
    if ($('diagLogPath')) $('diagLogPath').textContent = info.logPath ? String(info.logPath) : 'Local log unavailable';
  }).catch(() => {});
}

async function init() {
  const bridge = window.VelorinDesktop;
  if (!bridge || !bridge.core || typeof bridge.core.invoke !== 'function') return;
  invoke = (name, args) => bridge.core.invoke(name, args === undefined ? {} : args);
  const dock = $('desktopDock');
  if (dock) dock.classList.add('show');

  readStoredControls();

  if (typeof migrateLegacyDefaultHotkeys === 'function') migrateLegacyDefaultHotkeys();
  if (typeof fillHotkeyInputs === 'function') fillHotkeyInputs();
  if (typeof setupHotkeyRecorder === 'function') setupHotkeyRecorder();

  setupEvents();

  if (typeof refreshFilters === 'function') refreshFilters(false);
  if (typeof renderAlertState === 'function') renderAlertState();
  readStoredSwitches();
  if (typeof renderReplaySupport === 'function') renderReplaySupport();
  // Started here and awaited below, so the steps up to the auto-hide send run before the other load handlers.
  let overlayPage = Promise.resolve();
  if (typeof syncOverlayPage === 'function') {
    try {
      overlayPage = Promise.resolve(syncOverlayPage()).catch((error) => console.error(error));
    } catch (error) {
      console.error(error);
    }
  }

  if (typeof applyInputLayoutSize === 'function') applyInputLayoutSize(false);

  if (typeof poll === 'function' && window.VelorinRuntime && typeof VelorinRuntime.onTelemetry === 'function') {
    VelorinRuntime.onTelemetry(poll, { minInterval: 200, activeOnly: false });
  }

  const autoHide = $('autoHideWidgets');
  const autoHideSent = invoke('set_auto_hide_widgets', { enabled: autoHide ? autoHide.checked : true })
    .catch(() => {});
  await overlayPage;
  await autoHideSent;

  if (typeof poll === 'function') {
    try {
      await poll();
    } catch (error) {
      console.error(error);
    }
    setInterval(poll, 500);
  }
  if (typeof registerHotkeys === 'function') {
    try {
      await registerHotkeys();
    } catch (error) {
      console.error(error);
    }
  }

  invoke('set_replay_support', { enabled: storedFlag('velorin.replaySupport') === '1' })
    .catch((error) => pageLog('warn', 'Replay Support toggle failed: ' + String(error)))
    .then(() => { if (typeof renderReplaySupport === 'function') renderReplaySupport(); });
  fillDiagnostics();

  pageLog('info', 'Velorin desktop UI initialized.');

  if (typeof loadSchedule === 'function') {
    loadSchedule();
    setInterval(loadSchedule, 60000);
  }
  if (typeof checkRaceAlerts === 'function') setInterval(checkRaceAlerts, 30000);
}

const NAV_ICON_PATHS = {
  grid: 'M3 3h7v7H3z M14 3h7v7h-7z M3 14h7v7H3z M14 14h7v7h-7z',
  search: 'M20 20l-5-5 M17 10a7 7 0 1 1-14 0 7 7 0 0 1 14 0',
  history: 'M3 11a9 9 0 1 1 2 7 M3 5v6h6 M12 7v6l4 2',
  live: 'M8 5a10 10 0 0 0 0 14 M16 5a10 10 0 0 1 0 14 M10 8a5 5 0 0 0 0 8 M14 8a5 5 0 0 1 0 8 M12 11v10',
  chart: 'M3 3v18h18 M7 16V9 M12 16V5 M17 16v-7',
  compare: 'M3 8h18 M3 16h18 M8 5L5 8l3 3 M16 13l3 3-3 3',
  track: 'M6 4h10l4 5v6l-6 5H5l-3-6z',
  screen: 'M3 4h18v13H3z M8 21h8 M12 17v4',
  settings: 'M4 7h16 M4 17h16 M8 3v8 M16 13v8',
};

// Draws the navigation icons when the live companion, which normally draws them, is not loaded.
function drawNavigationIcons() {
  const svgNs = 'http://www.w3.org/2000/svg';
  for (const holder of document.querySelectorAll('[data-icon]')) {
    const key = holder.dataset.icon;
    const svg = document.createElementNS(svgNs, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    const path = document.createElementNS(svgNs, 'path');
    path.setAttribute('d', Object.prototype.hasOwnProperty.call(NAV_ICON_PATHS, key) ? NAV_ICON_PATHS[key] : NAV_ICON_PATHS.grid);
    svg.appendChild(path);
    holder.replaceChildren(svg);
  }
}

// Without the live companion the frame wires the navigation, data-go and the density list itself, so the
// page stays usable.
function wireFrameWithoutCompanion() {
  if (typeof Companion !== 'undefined' && Companion && typeof Companion.go === 'function') return;
  window.Companion = { go: (view) => go(view) };
  drawNavigationIcons();
  wireNavigation();
  const density = $('uiDensity');
  if (density) {
    document.body.classList.toggle('comfortable', storedFlag('velorin.uiDensity') === 'comfortable');
    density.value = storedFlag('velorin.uiDensity') === 'comfortable' ? 'comfortable' : 'compact';
    density.addEventListener('change', () => {
      document.body.classList.toggle('comfortable', density.value === 'comfortable');
      try {
        localStorage.setItem('velorin.uiDensity', density.value);
      } catch (_) {
        // Storage full or refused: the choice holds for this run only.
      }
    });
  }
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('[data-go]') : null;
    if (target) go(target.dataset.go);
  });
}

window.addEventListener('load', init);
window.addEventListener('load', wireFrameWithoutCompanion);
