// Main window page script: shared helpers, the view switch, the page start-up, the Race Finder (sources,
// building and scoring, alerts), the widget manager, the Overlays view and the Settings view. Its load
// handler `init` runs first on load.
//
// The main page's classic scripts share one global scope. Globals this script defines for the others:
//   $(id), esc(value), norm(value)   element lookup, markup escaping, the normalised compare text
//   fmtTime(s), fmtLap(s), parseLap(text)   the time formats of every view and the typed lap-time reader
//   invoke(name, args)               the command function (null until start-up finds the bridge)
//   currentSession, activeLog, fuelSamples, loadedCombo   the session state the live companion shares
//   watch                            the connection watch's state (the overlay-game selector resets it)
//   go(view)                         the one view switch (the live companion replaces it with its own)
//   showView(view)                   the frame's part of a view switch, shared with the live companion's go
//   pageLog(level, message), storedFlag(key)
//   WIDGET_TABLE, WIDGETS            the twenty widgets: key, window label, base size, reset position
//   loadSchedule(), refreshFilters(reload), checkRaceAlerts(), carOwned, trackOwned   the Race Finder
//   window.__velorinRaces, window.__raceSource, window.__scheduleInFlight           its current state
//   syncOverlayPage(), syncInputMixer(), applyInputLayoutSize(send), poll(packet)
//   updateLive(packet), updateFuelTool(telemetry), avgFuel(), updateTarget(telemetry), loadComboState(packet),
//   comboKey(packet), liveCombo(packet)   the live companion tools (iRacing packets of the main poll)
// Globals it uses: VelorinDiagnostics, VelorinRuntime (earlier scripts, always present); VelorinGames,
// VelorinSimulator, Companion, resetLiveData, learnFuel, updateSessionLog, renderBookmarks, renderLastSession,
// finalizeLog and the race list's renderRaces (race-list.js) are reached through a typeof check, so the page
// keeps working while the script that defines them is absent.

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

// Seconds as h:mm:ss from one hour up, else m:ss (whole units, rounded down); "—" for anything else.
function fmtTime(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '—';
  const whole = Math.floor(seconds);
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const rest = String(whole % 60).padStart(2, '0');
  return hours > 0 ? hours + ':' + String(minutes).padStart(2, '0') + ':' + rest : minutes + ':' + rest;
}

// A lap time as m:ss.mmm; "—" unless a positive finite number.
function fmtLap(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '—';
  // Rounded to whole milliseconds first, so 59.9996 reads 1:00.000 and never 0:60.000.
  const millis = Math.round(seconds * 1000);
  const minutes = Math.floor(millis / 60000);
  return minutes + ':' + ((millis - minutes * 60000) / 1000).toFixed(3).padStart(6, '0');
}

// A typed lap time, "1:47.5" or "107.5", in seconds; null when the text has another shape.
function parseLap(text) {
  if (typeof text !== 'string') return null;
  const match = /^(?:(\d+):)?(\d+(?:\.\d+)?)$/.exec(text.trim());
  if (!match) return null;
  return (match[1] === undefined ? 0 : Number(match[1]) * 60) + Number(match[2]);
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
    .then(() => applyClickThrough(true))
    .then(() => syncOverlayPage());
  lock.catch((error) => pageLog('warn', 'Lock widgets: ' + String(error)));
  Promise.resolve().then(() => saveWidgetPositions()).catch(() => {});
}

// The frame's part of a view switch: widgets locked on leaving Overlays, the entry and the view marked.
// Shared by go and the live companion's own version of it.
function showView(view) {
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
}

// The one way to switch views. The live companion, when loaded, replaces it with its own version that
// also refreshes the data views.
function go(view) {
  showView(view);
  if (view === 'overlays') {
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
  wireOverlayControls();
  wireSettingsControls();
  refreshStartupState();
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
  listenForWidgetDrops(bridge);
  const dock = $('desktopDock');
  if (dock) dock.classList.add('show');

  readStoredControls();

  migrateLegacyDefaultHotkeys();
  fillHotkeyInputs();
  setupHotkeyRecorder();

  setupEvents();

  if (typeof refreshFilters === 'function') refreshFilters(false);
  renderAlertState();
  readStoredSwitches();
  renderReplaySupport();
  // Started here and awaited below, so the steps up to the auto-hide send run before the other load handlers.
  let overlayPage = Promise.resolve();
  try {
    overlayPage = Promise.resolve(syncOverlayPage()).catch((error) => console.error(error));
  } catch (error) {
    console.error(error);
  }

  applyInputLayoutSize(false);

  VelorinRuntime.onTelemetry(poll, { minInterval: 200, activeOnly: false });

  const autoHide = $('autoHideWidgets');
  const autoHideSent = invoke('set_auto_hide_widgets', { enabled: autoHide ? autoHide.checked : true })
    .catch(() => {});
  await overlayPage;
  await autoHideSent;

  try {
    await poll();
  } catch (error) {
    console.error(error);
  }
  setInterval(poll, 500);
  try {
    await registerHotkeys();
  } catch (error) {
    console.error(error);
  }

  invoke('set_replay_support', { enabled: storedFlag('velorin.replaySupport') === '1' })
    .catch((error) => pageLog('warn', 'Replay Support toggle failed: ' + String(error)))
    .then(() => renderReplaySupport());
  fillDiagnostics();

  pageLog('info', 'Velorin desktop UI initialized.');

  if (typeof loadSchedule === 'function') {
    loadSchedule();
    setInterval(loadSchedule, 60000);
  }
  if (typeof checkRaceAlerts === 'function') setInterval(checkRaceAlerts, 30000);
}

// ---- Race Finder: text rules, licences, owned content and car classes ----

// The addresses the Race Finder reaches outside the back end come from the core (VelorinHosts), which
// reads them from its one table of outside hosts: the season calendar is the same file the core's
// calendar command fetches, and the race guide link opens the member site's start page.
const OUTSIDE_HOSTS = (typeof window !== 'undefined' && window.VelorinHosts) || {};
const PUBLIC_SCHEDULE_BROWSER_URL = typeof OUTSIDE_HOSTS.seasonCalendar === 'string' ? OUTSIDE_HOSTS.seasonCalendar : '';
const RACE_GUIDE_SITE_URL = typeof OUTSIDE_HOSTS.memberSite === 'string' ? OUTSIDE_HOSTS.memberSite : '';
const SCHEDULE_BODY_LIMIT = 16 * 1024 * 1024;
const SCHEDULE_FETCH_LIMIT_MS = 10000;  // the core's own limit for the same request

const RACE_CATEGORIES = ['Sports Car', 'Formula Car'];
const RACE_HORIZON_MINUTES = 360;
const MINUTE_MS = 60000;
const DAY_MS = 86400000;

const LICENSE_RANKS = { R: 0, D: 1, C: 2, B: 3, A: 4, P: 5 };
const LICENSE_LEVELS = { R: 2, D: 6, C: 10, B: 14, A: 18, P: 22 };

// Tested in order against normalised car (or series) text. "formula 1", "formula c" and the short model
// names are anchored so that "Formula 1600" or "Formula Cup" do not read as F1 or Formula C.
const CLASS_RULES = [
  ['Formula Vee', /formula vee|\bvee\b/],
  ['FF1600', /formula 1600|ff1600|ff 1600|formula ford|ray ff1600/],
  ['Skip Barber', /skip barber|skippy/],
  ['USF2000', /usf ?2000/],
  ['Indy Pro 2000', /indy pro ?2000|pm ?18/],
  ['F4', /fia f4|formula 4|\bf4\b|formula car f4/],
  ['Formula C', /formula c\b|dallara f3|formula 3|\bf3\b/],
  ['Super Formula Lights', /super formula lights|\bsfl\b|dallara 324/],
  ['Super Formula', /super formula(?! lights)|sf23|sf 23/],
  ['IndyCar', /indycar|indy car|dallara ir18|ir 18/],
  ['F1', /formula 1\b|grand prix tour|mercedes amg w13|mercedes w13|\bw13\b|mclaren mp4 30|lotus 79|\bf1\b/],
  ['MX-5', /mx 5|mx5|mazda mx/],
  ['GR86', /gr86|gr 86/],
  ['Clio Cup', /clio cup|renault clio/],
  ['TCR', /\btcr\b|touring car|audi rs 3 lms|honda civic type r|hyundai elantra n|hyundai veloster n/],
  ['Spec Racer Ford', /spec racer ford|\bsrf\b/],
  ['Mustang FR500S', /mustang fr500s|fr500s/],
  ['GT4', /\bgt4\b|aston martin vantage gt4|bmw m4 gt4|mclaren 570s gt4|mercedes amg gt4|porsche 718 cayman gt4/],
  ['Porsche Cup', /porsche.*cup|911 gt3 cup|992 cup/],
  ['GT3', /\bgt3\b|gt sprint|gt endurance|ferrari challenge|audi r8 lms|bmw m4 gt3|corvette z06 gt3|ferrari 296 gt3|ford mustang gt3|lamborghini huracan gt3|mclaren 720s gt3|mercedes amg gt3|porsche 911 gt3 r/],
  ['GTE', /\bgte\b|bmw m8 gte|chevrolet corvette c8 r|ferrari 488 gte|ford gt gte|porsche 911 rsr/],
  ['LMP3', /lmp3|ligier js p320/],
  ['LMP2', /lmp2|dallara p217/],
  ['GTP', /\bgtp\b|lmdh|acura arx 06|bmw m hybrid v8|cadillac v series r|ferrari 499p|porsche 963/],
  ['Radical', /radical|\bsr8\b|\bsr10\b/],
];

function textOf(value) {
  return value === undefined || value === null ? '' : String(value);
}

function listOf(value) {
  return Array.isArray(value) ? value : [];
}

function own(table, key) {
  return Object.prototype.hasOwnProperty.call(table, key);
}

function licenseRank(text) {
  const letter = textOf(text).charAt(0).toUpperCase();
  return own(LICENSE_RANKS, letter) ? LICENSE_RANKS[letter] : 0;
}

// A calendar series: the first Rookie or "Class <letter>" in its licence range is the minimum.
function eligibleByLicense(range, letter) {
  const found = /rookie|class\s+([dcba])/i.exec(textOf(range));
  if (!found) return true;
  return licenseRank(letter) >= licenseRank(found[1] ? found[1].toUpperCase() : 'R');
}

// A race-guide row: a licence word in its text decides, else the member site's allowed licence levels.
function liveLicenseEligible(row, letter) {
  const user = textOf(letter).charAt(0).toUpperCase() || 'R';
  const word = /\b(rookie|[rdcbap])\b/i.exec(textOf(row && row.licenseText));
  if (word) {
    const minimum = /^(r|rookie)$/i.test(word[1]) ? 'R' : word[1].toUpperCase();
    return licenseRank(user) >= licenseRank(minimum);
  }
  const minimums = listOf(row && row.allowedLicenses)
    .map((entry) => (entry && typeof entry.min === 'number' && Number.isFinite(entry.min) ? entry.min : null))
    .filter((min) => min !== null);
  if (!minimums.length) return true;
  return (own(LICENSE_LEVELS, user) ? LICENSE_LEVELS[user] : 2) >= Math.min(...minimums);
}

function ownedMatch(name, owned) {
  const wanted = norm(name);
  if (!wanted) return true;
  return listOf(owned).some((entry) => {
    const have = norm(entry);
    return have !== '' && (have === wanted || have.includes(wanted) || wanted.includes(have));
  });
}

function carOwned(cars, ownedCars) {
  if (!listOf(ownedCars).length) return false;
  return textOf(cars).split(',').some((piece) => ownedMatch(piece.trim(), ownedCars));
}

function trackOwned(track, ownedTracks) {
  return listOf(ownedTracks).length > 0 && ownedMatch(track, ownedTracks);
}

// The owned-content record; missing or damaged reads as nothing owned.
function ownedContent() {
  const record = storedObject('velorin.ownedContent');
  return { cars: listOf(record && record.cars), tracks: listOf(record && record.tracks) };
}

function inferCarClasses(shape) {
  const name = textOf(shape && shape.name);
  const car = textOf(shape && shape.car);
  const result = [];
  const test = (text) => {
    const normal = norm(text);
    for (const [label, rule] of CLASS_RULES) if (rule.test(normal) && !result.includes(label)) result.push(label);
  };
  const names = car.split(',').map((piece) => piece.trim()).filter(Boolean);
  if (names.length) names.forEach(test);
  else test(name + ' ' + name);
  if (!result.length) test(car + ' ' + name);
  if (!result.length) result.push(names.length ? names[0] : 'Other');
  return result;
}

function liveCarText(row) {
  const cars = row && row.cars;
  return Array.isArray(cars) ? cars.map(textOf).join(', ') : textOf(cars);
}

// ---- Race Finder: filters, car-class choices and the current session ----

function raceFilters() {
  const value = (id, fallback) => ($(id) && $(id).value ? $(id).value : fallback);
  return { discipline: value('raceDiscipline', 'all'), carClass: value('raceClass', 'all'),
    license: value('raceLicense', 'C') };
}

function passesDiscipline(category, filters) {
  return RACE_CATEGORIES.includes(category) && (filters.discipline === 'all' || category === filters.discipline);
}

function fillClassOptions(classes) {
  const select = $('raceClass');
  if (!select) return;
  const previous = select.value;
  const labels = [...new Set(classes)].sort();
  const options = [['all', 'All classes'], ...labels.map((label) => [label, label])].map(([value, text]) => {
    const option = document.createElement('option');
    option.value = value;
    option.textContent = text;
    return option;
  });
  select.replaceChildren(...options);
  select.value = labels.includes(previous) ? previous : 'all';
}

function updateClassOptions(calendar) {
  const filters = raceFilters();
  fillClassOptions(listOf(calendar && calendar.series)
    .filter((series) => series && passesDiscipline(series.category, filters))
    .flatMap((series) => inferCarClasses({ name: series.name, car: series.car })));
}

function updateClassOptionsFromLive(rows) {
  const filters = raceFilters();
  fillClassOptions(listOf(rows)
    .filter((row) => row && passesDiscipline(row.category, filters))
    .flatMap((row) => inferCarClasses({ name: row.series, car: liveCarText(row) })));
}

function currentCombo() {
  const session = currentSession && currentSession.connected === true ? currentSession : null;
  const driver = session && session.driver && typeof session.driver === 'object' ? session.driver : {};
  return {
    car: norm(driver.car_screen_name || driver.car_path),
    track: norm(session ? session.track_display_name || session.track_name : ''),
  };
}

// ---- Race Finder: calendar dates, cadence and the next start ----

// Date-only calendar values are that day's 00:00 UTC, whatever the browser's own reading.
function parseCalendarTime(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  const text = textOf(value).trim();
  if (!text) return null;
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  const time = day ? Date.UTC(Number(day[1]), Number(day[2]) - 1, Number(day[3])) : Date.parse(text);
  return Number.isFinite(time) ? time : null;
}

function weekSpan(week) {
  if (!week || typeof week !== 'object') return null;
  const start = parseCalendarTime(week.startDate);
  const end = parseCalendarTime(week.endDate);
  if (start === null || end === null) return null;
  return { start, end: end + DAY_MS - 1 };
}

function cadenceMs(frequency) {
  const text = textOf(frequency);
  let found = /every\s+(\d+)\s+minutes?\b/i.exec(text);
  if (found) return Number(found[1]) * MINUTE_MS;
  found = /every\s+(\d+)\s+hours?\b/i.exec(text);
  if (found) return Number(found[1]) * 60 * MINUTE_MS;
  if (/every\s+hour\b/i.test(text)) return 60 * MINUTE_MS;
  const minutes = [...new Set([...text.matchAll(/:(\d{1,2})\b/g)].map((match) => Number(match[1])))]
    .sort((a, b) => a - b);
  if (minutes.length < 2) return 0;
  const step = minutes[1] - minutes[0];
  return step > 0 && 60 % step === 0 ? step * MINUTE_MS : 0;
}

function recurrenceMinute(frequency) {
  const text = textOf(frequency);
  const found = /:(\d{1,2})\b/.exec(text) || /\b(\d{1,2})\s+(?:minutes?\s+)?past\b/i.exec(text);
  return found ? Math.min(59, Math.max(0, Number(found[1]))) : 0;
}

function nextScheduledRace(week, frequency, now) {
  const cadence = cadenceMs(frequency);
  const first = parseCalendarTime(week && week.startDate);
  if (cadence > 0 && first !== null) {
    const base = Math.floor(first / DAY_MS) * DAY_MS + recurrenceMinute(frequency) * MINUTE_MS;
    return base + Math.max(0, Math.ceil((now - base) / cadence)) * cadence;
  }
  return parseCalendarTime(week && week.raceDateTime);
}

// ---- Race Finder: building and scoring ----

function clockText(time) {
  return new Date(time).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}

function durationText(minutes, laps, positiveOnly) {
  const usable = (value) => value !== undefined && value !== null && value !== '' && Number.isFinite(Number(value)) &&
    (!positiveOnly || Number(value) > 0);
  if (usable(minutes)) return Number(minutes) + ' min';
  if (usable(laps)) return Number(laps) + ' laps';
  return 'Race';
}

function startScore(base, cap, minutes, carText, trackText, combo) {
  let score = base - Math.min(cap, Math.floor(minutes / 8));
  if (minutes <= 20) score += 4;
  if (combo.car && norm(carText).includes(combo.car)) score += 5;
  if (combo.track && norm(trackText).includes(combo.track)) score += 3;
  return score;
}

// Owned races first, then the best score, then the soonest start; the sort is stable.
function orderRaces(owned, other) {
  return owned.concat(other).sort((a, b) => b.score - a.score || a.startMinutes - b.startMinutes);
}

function buildScheduleRaces(calendar) {
  const now = Date.now();
  const filters = raceFilters();
  const content = ownedContent();
  const combo = currentCombo();
  const owned = [];
  const other = [];
  for (const series of listOf(calendar && calendar.series)) {
    if (!series || typeof series !== 'object' || !passesDiscipline(series.category, filters)) continue;
    const classes = inferCarClasses({ name: series.name, car: series.car });
    if (filters.carClass !== 'all' && !classes.includes(filters.carClass)) continue;
    if (!eligibleByLicense(series.licenseRange, filters.license)) continue;
    const week = listOf(series.schedule).find((entry) => {
      const span = weekSpan(entry);
      return span !== null && now >= span.start && now <= span.end;
    });
    if (!week) continue;
    const start = nextScheduledRace(week, series.raceFrequency, now);
    if (start === null) continue;
    const minutes = Math.ceil((start - now) / MINUTE_MS);
    if (!(minutes >= 0 && minutes <= RACE_HORIZON_MINUTES)) continue;
    const cars = textOf(series.car);
    const track = textOf(week.track);
    const race = {
      series: textOf(series.name), track, cars, carClass: classes.join(' · '),
      discipline: series.category, license: series.licenseRange ? textOf(series.licenseRange) : null,
      startTimestamp: start, startMinutes: minutes, startAt: clockText(start),
      duration: durationText(week.durationMins, week.durationLaps, false),
      week: week.week === undefined ? null : week.week, frequency: series.raceFrequency,
      score: Math.min(99, startScore(92, 34, minutes, cars, track, combo)),
    };
    (carOwned(cars, content.cars) && trackOwned(track, content.tracks) ? owned : other).push(race);
  }
  return orderRaces(owned, other);
}

function buildLiveGuideRaces(rows) {
  const now = Date.now();
  const filters = raceFilters();
  const content = ownedContent();
  const combo = currentCombo();
  const owned = [];
  const other = [];
  for (const row of listOf(rows)) {
    if (!row || typeof row !== 'object' || !passesDiscipline(row.category, filters)) continue;
    const cars = liveCarText(row);
    const classes = inferCarClasses({ name: row.series, car: cars });
    if (filters.carClass !== 'all' && !classes.includes(filters.carClass)) continue;
    if (!liveLicenseEligible(row, filters.license)) continue;
    const start = Date.parse(textOf(row.startTime));
    if (!Number.isFinite(start)) continue;
    const minutes = Math.ceil((start - now) / MINUTE_MS);
    if (!(minutes >= 0 && minutes <= RACE_HORIZON_MINUTES)) continue;
    const track = textOf(row.track);
    const entries = Number(row.entryCount);
    let score = startScore(94, 36, minutes, cars, track, combo);
    if (entries > 0) score += Math.min(4, Math.floor(entries / 20));
    const week = Number(row.week);
    const race = {
      series: textOf(row.series), track,
      trackId: typeof row.trackId === 'number' && Number.isFinite(row.trackId) ? row.trackId : null,
      cars, carClass: classes.join(' · '), discipline: row.category,
      license: row.licenseText ? textOf(row.licenseText) : null,
      startTimestamp: start, startMinutes: minutes, startAt: clockText(start),
      duration: durationText(row.durationMins, row.durationLaps, true),
      week: Number.isFinite(week) && week !== 0 ? week : null, score: Math.min(99, score),
    };
    (carOwned(cars, content.cars) && trackOwned(track, content.tracks) ? owned : other).push(race);
  }
  return orderRaces(owned, other);
}

// ---- Race Finder: sources, saved copies and the load ----

function setScheduleStatus(text) {
  const status = $('scheduleStatus');
  if (status) status.textContent = text;
}

function markRacesLoading(on) {
  const queue = $('queue');
  if (queue) queue.classList.toggle('loading', on);
}

function showRaceList(races) {
  if (typeof renderRaces === 'function') renderRaces(races);
}

function savedCopyAge(savedAt, now = Date.now()) {
  const seconds = Math.max(0, Math.floor((now - (Number(savedAt) || 0)) / 1000));
  if (seconds < 10) return 'just now';
  if (seconds < 60) return seconds + 's ago';
  if (seconds < 3600) return Math.floor(seconds / 60) + 'm ago';
  return Math.floor(seconds / 3600) + 'h ago';
}

// A full storage must not cost the user the races just read: the copy is skipped and the data used.
function saveRaceCopy(key, value) {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch (error) {
    pageLog('warn', 'Race Finder could not save ' + key + ': ' + errorMessage(error));
  }
}

// Rows from the saved copy keep the copy's save time, so its age stays true across loads.
function useLiveRaceGuide(rows, label, savedAt) {
  window.__raceSource = { kind: 'live', data: rows };
  if (!Array.isArray(rows)) throw new Error('Live Race Guide returned invalid data.');
  saveRaceCopy('velorin.raceGuideCache', { rows, savedAt: savedAt === undefined ? Date.now() : savedAt });
  updateClassOptionsFromLive(rows);
  const races = buildLiveGuideRaces(rows);
  window.__velorinRaces = races;
  setScheduleStatus('iRacing Race Guide · ' + label);
  showRaceList(races);
  checkRaceAlerts();
  return races;
}

function scheduleCoverage(calendar, now) {
  const at = now instanceof Date ? now.getTime() : Number(now);
  let active = false;
  let min = null;
  let max = null;
  for (const series of listOf(calendar && calendar.series)) {
    if (!series || !RACE_CATEGORIES.includes(series.category)) continue;
    for (const week of listOf(series.schedule)) {
      const span = weekSpan(week);
      if (!span) continue;
      if (at >= span.start && at <= span.end) active = true;
      if (min === null || span.start < min) min = span.start;
      if (max === null || span.end > max) max = span.end;
    }
  }
  return { active, min, max, transition: max !== null && at > max && at - max < 8 * DAY_MS };
}

function seasonName(calendar) {
  const season = calendar && calendar.metadata && calendar.metadata.season;
  return season ? textOf(season) : 'iRacing schedule';
}

// A card in the list area: a large label, a title, a text and a button that loads again.
function raceNoticeCard(label, title, text, button, failure) {
  const card = document.createElement('div');
  card.className = failure ? 'empty errorEmpty raceNotice' : 'empty raceNotice';
  const icon = document.createElement('div');
  icon.className = 'emptyIcon';
  icon.textContent = label;
  const heading = document.createElement('h4');
  heading.textContent = title;
  const body = document.createElement('p');
  body.textContent = text;
  const retry = document.createElement('button');
  retry.type = 'button';
  retry.className = 'btn';
  retry.textContent = button;
  retry.addEventListener('click', () => loadSchedule());
  card.append(icon, heading, body, retry);
  const queue = $('queue');
  if (queue) queue.replaceChildren(card);
}

function showScheduleGap(calendar, coverage, label) {
  const season = seasonName(calendar);
  setScheduleStatus(season + (coverage.transition ? ' · Week 13 / transition' : ' · feed gap'));
  const ends = coverage.max !== null ? 'The public feed ends ' + new Date(coverage.max).toLocaleDateString() + '. ' : '';
  raceNoticeCard('13', coverage.transition ? 'Week 13 / season transition needs the live Race Guide'
    : 'Current week is missing from the public schedule feed',
  ends + 'Velorin tried both current-race sources first. The season schedule is only the last fallback, so ' +
    'Week 13 and transition weeks are not treated as an empty normal season.', 'Retry live Race Guide', false);
  pageLog('warn', 'Schedule source ' + label + ' has no active Sports/Formula week for ' + new Date().toISOString());
}

function useScheduleData(calendar, label, savedAt) {
  window.__raceSource = { kind: 'schedule', data: calendar };
  if (!calendar || !Array.isArray(calendar.series) || !calendar.series.length) {
    throw new Error('Schedule data contained no series.');
  }
  saveRaceCopy('velorin.scheduleCache', { data: calendar, savedAt: savedAt === undefined ? Date.now() : savedAt });
  updateClassOptions(calendar);
  const coverage = scheduleCoverage(calendar, Date.now());
  if (!coverage.active) {
    showScheduleGap(calendar, coverage, label);
    window.__velorinRaces = [];
    return [];
  }
  const races = buildScheduleRaces(calendar);
  window.__velorinRaces = races;
  setScheduleStatus(seasonName(calendar) + ' · ' + label);
  showRaceList(races);
  checkRaceAlerts();
  return races;
}

// Both current-race sources at once; the first usable answer wins. When both fail, the error names both.
function currentRaceRows() {
  const ask = (name, emptyText, label) => invoke(name, {}).then((answer) => {
    if (!Array.isArray(answer) || !answer.length) throw new Error(emptyText);
    return { rows: answer, label };
  });
  const guide = ask('get_iracing_race_guide', 'official Race Guide returned no Sports/Formula sessions', 'iRacing live');
  const planner = ask('get_public_week_planner', 'public current-race fallback returned no Sports/Formula sessions',
    'current-race fallback');
  return Promise.any([guide, planner]).catch(async () => {
    const texts = await Promise.all([guide, planner].map((call) => call.then(() => '', errorMessage)));
    throw new Error(texts.join(' | '));
  });
}

function readSavedCopy(key) {
  const raw = storedFlag(key);
  return raw ? JSON.parse(raw) : null;
}

// The page's own calendar fetch has the core's request limit, body included: a network that accepts the
// connection and then goes silent (a captive portal, a proxy) must not hold the load, which every later
// load would wait on. The body is read in pieces and given up as soon as it passes the cap.
async function fetchScheduleInPage() {
  if (!PUBLIC_SCHEDULE_BROWSER_URL) throw new Error('the season calendar address is unknown');
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), SCHEDULE_FETCH_LIMIT_MS);
  try {
    const response = await fetch(PUBLIC_SCHEDULE_BROWSER_URL, { cache: 'no-store', signal: controller.signal });
    if (response.status < 200 || response.status > 299) throw new Error('HTTP ' + response.status);
    const pieces = [];
    let size = 0;
    if (response.body) {
      const reader = response.body.getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        size += value.byteLength;
        if (size > SCHEDULE_BODY_LIMIT) {
          reader.cancel().catch(() => {});
          throw new Error('Schedule data exceeds 16 MiB');
        }
        pieces.push(value);
      }
    }
    const body = new Uint8Array(size);
    let at = 0;
    for (const piece of pieces) {
      body.set(piece, at);
      at += piece.byteLength;
    }
    return JSON.parse(new TextDecoder().decode(body));
  } catch (error) {
    if (controller.signal.aborted) throw new Error('no answer within ' + SCHEDULE_FETCH_LIMIT_MS / 1000 + ' s');
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

async function loadScheduleSources() {
  setScheduleStatus('Loading current races…');
  markRacesLoading(true);
  const errors = [];
  const used = (use) => {
    markRacesLoading(false);
    return use();
  };
  const calendarDone = (calendar, races) => races.length > 0 || scheduleCoverage(calendar, Date.now()).active;

  try {
    const live = await currentRaceRows();
    used(() => useLiveRaceGuide(live.rows, live.label));
    return;
  } catch (error) {
    errors.push('current race sources: ' + errorMessage(error));
    pageLog('warn', 'Current race sources failed: ' + errorMessage(error));
  }

  try {
    const copy = readSavedCopy('velorin.raceGuideCache');
    const now = Date.now();
    const rows = listOf(copy && copy.rows).filter((row) => {
      const start = Date.parse(textOf(row && row.startTime));
      return Number.isFinite(start) && start >= now - MINUTE_MS && start <= now + RACE_HORIZON_MINUTES * MINUTE_MS;
    });
    const savedAt = Number(copy && copy.savedAt) || 0;
    if (rows.length && now - savedAt < 12 * 60 * MINUTE_MS) {
      used(() => useLiveRaceGuide(rows, 'cached ' + savedCopyAge(savedAt, now), savedAt));
      return;
    }
  } catch (error) {
    errors.push('race guide cache: ' + errorMessage(error));
  }

  try {
    const calendar = await invoke('get_public_schedule', {});
    if (calendarDone(calendar, used(() => useScheduleData(calendar, 'season fallback')))) return;
  } catch (error) {
    errors.push('native public: ' + errorMessage(error));
    pageLog('warn', 'Schedule native fetch failed: ' + errorMessage(error));
  }

  try {
    const calendar = await fetchScheduleInPage();
    if (calendarDone(calendar, used(() => useScheduleData(calendar, 'web season fallback')))) return;
  } catch (error) {
    errors.push('web public: ' + errorMessage(error));
    pageLog('warn', 'Schedule browser fetch failed: ' + errorMessage(error));
  }

  try {
    const copy = readSavedCopy('velorin.scheduleCache');
    if (copy && copy.data) {
      const savedAt = Number(copy.savedAt) || 0;
      const age = savedCopyAge(savedAt);
      const races = used(() => useScheduleData(copy.data, 'cached season', savedAt));
      const status = $('scheduleStatus');
      if (status) status.textContent += ' · ' + age;
      if (calendarDone(copy.data, races)) return;
    }
  } catch (error) {
    errors.push('public cache: ' + errorMessage(error));
  }

  markRacesLoading(false);
  setScheduleStatus('Race list unavailable');
  raceNoticeCard('!', 'Could not load current iRacing races', 'Velorin tried the live Race Guide, a second ' +
    'current-race source, and the season schedule fallback. Check your connection and retry.', 'Retry race list', true);
  pageLog('error', 'Race Guide unavailable: ' + errors.join(' | '));
}

// One load at a time: a call while a load runs gets that load's promise.
function loadSchedule() {
  if (window.__scheduleInFlight) return window.__scheduleInFlight;
  const run = loadScheduleSources()
    .catch((error) => pageLog('error', 'Race Guide load failed: ' + errorMessage(error)))
    .finally(() => { window.__scheduleInFlight = null; });
  window.__scheduleInFlight = run;
  return run;
}

// Rebuilds from the remembered source without fetching; with none yet, loads.
function refreshFilters(reload = true) {
  const license = $('raceLicense');
  if (license) storeValue('velorin.licenseClass', license.value);
  if (!reload) return;
  const source = window.__raceSource;
  if (!source) {
    loadSchedule();
    return;
  }
  const races = source.kind === 'live' ? buildLiveGuideRaces(source.data) : buildScheduleRaces(source.data);
  window.__velorinRaces = races;
  showRaceList(races);
}

function setupRaceFilters() {
  const license = $('raceLicense');
  const stored = storedFlag('velorin.licenseClass');
  if (license && own(LICENSE_RANKS, stored || '') && stored !== 'P') license.value = stored;
  for (const id of ['raceDiscipline', 'raceClass', 'raceLicense']) {
    const select = $(id);
    if (select) select.addEventListener('change', () => refreshFilters());
  }
}

// ---- Race Finder: race alerts ----

const ALERT_KEYS_KEY = 'velorin.alertKeys';
// Keys announced in this run, so a storage that refuses the key list still gives one alert per race.
const announcedRaces = new Set();

function localDateText(time) {
  const date = new Date(time);
  const two = (value) => String(value).padStart(2, '0');
  return date.getFullYear() + '-' + two(date.getMonth() + 1) + '-' + two(date.getDate());
}

// Series, local date and local start time: the same series at the same clock time tomorrow is a new race.
function raceAlertKey(race) {
  return norm(race.series) + '_' + localDateText(race.startTimestamp) + '_' + race.startAt;
}

function storedAlertKeys() {
  try {
    return listOf(JSON.parse(storedFlag(ALERT_KEYS_KEY) || '[]')).map(textOf);
  } catch (_) {
    return [];
  }
}

function checkRaceAlerts() {
  if (storedFlag('velorin.alerts') !== '1' || !invoke) return;
  const race = listOf(window.__velorinRaces).find((entry) =>
    entry && entry.startMinutes > 0 && entry.startMinutes <= 15);
  if (!race) return;
  const key = raceAlertKey(race);
  const keys = storedAlertKeys();
  if (keys.includes(key) || announcedRaces.has(key)) return;
  announcedRaces.add(key);
  invoke('send_notification', {
    title: 'Velorin · ' + race.carClass,
    body: race.series + ' at ' + race.track + ' starts in ' + race.startMinutes + ' min',
  }).catch((error) => console.warn('Race alert notification failed', error));
  keys.push(key);
  storeValue(ALERT_KEYS_KEY, JSON.stringify(keys.slice(-30)));
}

document.addEventListener('DOMContentLoaded', setupRaceFilters);

// ---- Widget manager: stored widget state, widget commands and the connection watch ----

// The twenty widgets in the order of every loop over all of them: the key (the `widget` argument of every
// widget command), the label of its window (whose page is <label>.html), the base size in logical pixels
// before scale (the Inputs row is replaced by the natural size of its layout), the reset position in
// physical pixels of the window's outer top-left corner, and the place of that position in the reset's
// own order.
const WIDGET_TABLE = [
  { key: 'session', label: 'overlay', size: [360, 220], position: [30, 30], resetOrder: 1 },
  { key: 'fuel', label: 'overlay-fuel', size: [328, 235], position: [30, 300], resetOrder: 4 },
  { key: 'gear', label: 'overlay-gear', size: [240, 150], position: [390, 300], resetOrder: 5 },
  { key: 'laptimes', label: 'overlay-laptimes', size: [290, 165], position: [660, 300], resetOrder: 6 },
  { key: 'speed', label: 'overlay-speed', size: [220, 125], position: [980, 300], resetOrder: 7 },
  { key: 'inputs', label: 'overlay-inputs', size: [416, 96], position: [1240, 300], resetOrder: 8 },
  { key: 'delta', label: 'overlay-delta', size: [285, 145], position: [390, 500], resetOrder: 9 },
  { key: 'relative', label: 'overlay-relative', size: [348, 288], position: [410, 30], resetOrder: 2 },
  { key: 'radar', label: 'overlay-radar', size: [260, 95], position: [710, 500], resetOrder: 10 },
  { key: 'standings', label: 'overlay-standings', size: [456, 404], position: [790, 30], resetOrder: 3 },
  { key: 'trackmap', label: 'overlay-trackmap', size: [398, 230], position: [1000, 500], resetOrder: 11 },
  { key: 'tyres', label: 'overlay-tyres', size: [328, 270], position: [30, 610], resetOrder: 12 },
  { key: 'flags', label: 'overlay-flags', size: [318, 240], position: [390, 610], resetOrder: 13 },
  { key: 'pit', label: 'overlay-pit', size: [358, 280], position: [740, 610], resetOrder: 14 },
  { key: 'dash', label: 'overlay-dash', size: [398, 270], position: [1130, 610], resetOrder: 15 },
  { key: 'weather', label: 'overlay-weather', size: [338, 280], position: [30, 900], resetOrder: 16 },
  { key: 'gforce', label: 'overlay-gforce', size: [258, 292], position: [400, 900], resetOrder: 17 },
  { key: 'traffic', label: 'overlay-traffic', size: [338, 308], position: [690, 900], resetOrder: 18 },
  { key: 'pace', label: 'overlay-pace', size: [323, 275], position: [1060, 900], resetOrder: 19 },
  { key: 'garage', label: 'overlay-garage', size: [518, 285], position: [1390, 700], resetOrder: 20 },
];

const WIDGETS = WIDGET_TABLE.map((widget) => widget.key);

const BASE_WIDGET_SIZES = Object.fromEntries(WIDGET_TABLE.map((widget) => [widget.key, widget.size.slice()]));

// [key, x, y] in the order the position reset sends them.
const DEFAULT_WIDGET_POSITIONS = WIDGET_TABLE.slice().sort((a, b) => a.resetOrder - b.resetOrder)
  .map((widget) => [widget.key, widget.position[0], widget.position[1]]);

const DEFAULT_INPUT_LAYOUT = { trace: true, pedals: true, clutch: true, gear: true, wheel: true };
const INPUT_PART_WIDTHS = { trace: 178, gear: 47, wheel: 74 };
const INPUT_LAYOUT_KEY = 'velorin.inputLayout.v1';

function storeValue(key, value) {
  try {
    localStorage.setItem(key, value);
    return true;
  } catch (_) {
    return false;
  }
}

// A stored JSON object, or null when absent or unreadable.
function storedObject(key) {
  const raw = storedFlag(key);
  if (!raw) return null;
  try {
    const value = JSON.parse(raw);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch (_) {
    return null;
  }
}

function overlayGames() {
  return typeof VelorinGames !== 'undefined' && VelorinGames ? VelorinGames : null;
}

function askGames(method, fallback) {
  const games = overlayGames();
  if (!games || typeof games[method] !== 'function') return fallback;
  try {
    return games[method]();
  } catch (_) {
    return fallback;
  }
}

function externalGame() {
  return askGames('external', false) === true;
}

function wheelSupported() {
  return askGames('wheelSupported', true) !== false;
}

function widgetSupported(widget) {
  const games = overlayGames();
  if (!games || typeof games.supports !== 'function') return true;
  try {
    return games.supports(widget) !== false;
  } catch (_) {
    return true;
  }
}

function widgetPref(widget) {
  return storedObject('velorin.widgetPrefs.' + widget) || {};
}

function saveWidgetPref(widget, fields) {
  return storeValue('velorin.widgetPrefs.' + widget, JSON.stringify({ ...widgetPref(widget), ...fields }));
}

function clampWidgetScale(value) {
  const number = Number(value);
  if (!number || !Number.isFinite(number)) return 1;
  return Math.min(1.5, Math.max(0.7, number));
}

function perCarOn() {
  return storedFlag('velorin.perCarWidgets') === '1';
}

function carProfileOf(snapshot) {
  const driver = snapshot && snapshot.driver && typeof snapshot.driver === 'object' ? snapshot.driver : {};
  const raw = driver.car_path ? driver.car_path : driver.car_screen_name;
  return norm(raw) || 'default';
}

function carProfile() {
  return carProfileOf(currentSession);
}

function profileKey(prefix, widget) {
  return perCarOn() ? prefix + carProfile() + '.' + widget : prefix + widget;
}

function widgetEnabled(widget) {
  const prefs = widgetPref(widget);
  if (typeof prefs.enabled === 'boolean') return prefs.enabled;
  return storedFlag(profileKey('velorin.widgetEnabled.', widget)) === '1';
}

function setWidgetStored(widget, on) {
  storeValue(profileKey('velorin.widgetEnabled.', widget), on ? '1' : '0');
  saveWidgetPref(widget, { enabled: on });
}

function clickThroughStored() {
  return storedFlag('velorin.overlayClickThrough') !== '0';
}

function replaySupportEnabled() {
  return storedFlag('velorin.replaySupport') === '1';
}

function isReplaySession(snapshot) {
  if (!snapshot || typeof snapshot !== 'object') return false;
  return snapshot.replay_detected === true ||
    !!(snapshot.telemetry && typeof snapshot.telemetry === 'object' && snapshot.telemetry.is_replay_playing === true);
}

function sessionUsableForWidgets(snapshot = currentSession) {
  return !!snapshot && snapshot.connected === true && (!isReplaySession(snapshot) || replaySupportEnabled());
}

function getInputLayout() {
  return { ...DEFAULT_INPUT_LAYOUT, ...(storedObject(INPUT_LAYOUT_KEY) || {}) };
}

function saveInputLayout(layout) {
  const next = { ...DEFAULT_INPUT_LAYOUT, ...layout };
  for (const part of Object.keys(DEFAULT_INPUT_LAYOUT)) next[part] = next[part] === true;
  if (!next.trace && !next.pedals && !next.gear && !next.wheel) next.pedals = true;
  if (!next.pedals) next.clutch = false;
  storeValue(INPUT_LAYOUT_KEY, JSON.stringify(next));
  return next;
}

function effectiveInputLayout() {
  const layout = getInputLayout();
  if (!wheelSupported()) {
    layout.wheel = false;
    if (!layout.trace && !layout.pedals && !layout.gear) layout.pedals = true;
  }
  return layout;
}

function inputNaturalSize() {
  const layout = effectiveInputLayout();
  const widths = [];
  if (layout.trace) widths.push(INPUT_PART_WIDTHS.trace);
  if (layout.pedals) widths.push(layout.clutch ? 89 : 58);
  if (layout.gear) widths.push(INPUT_PART_WIDTHS.gear);
  if (layout.wheel) widths.push(INPUT_PART_WIDTHS.wheel);
  const width = 12 + widths.reduce((sum, part) => sum + part, 0) + 5 * Math.max(0, widths.length - 1);
  return [Math.max(92, width), 96];
}

function sendIgnoringFailure(name, args) {
  return invoke(name, args).catch(() => {});
}

function baseSizeOf(widget) {
  if (widget === 'inputs') BASE_WIDGET_SIZES.inputs = inputNaturalSize();
  return Object.prototype.hasOwnProperty.call(BASE_WIDGET_SIZES, widget) ? BASE_WIDGET_SIZES[widget] : null;
}

async function applyWidgetScaleNow(widget, scale) {
  if (!invoke) return;
  const size = baseSizeOf(widget);
  if (!size) return;
  await sendIgnoringFailure('set_widget_scale',
    { widget, baseWidth: size[0], baseHeight: size[1], scale: clampWidgetScale(scale) });
}

const widgetScaleTimers = {};

function queueWidgetScale(widget, scale, delay = 45) {
  clearTimeout(widgetScaleTimers[widget]);
  widgetScaleTimers[widget] = setTimeout(() => {
    delete widgetScaleTimers[widget];
    if (sessionUsableForWidgets() && widgetEnabled(widget)) applyWidgetScaleNow(widget, scale);
  }, delay);
}

function cancelWidgetScale(widget) {
  clearTimeout(widgetScaleTimers[widget]);
  delete widgetScaleTimers[widget];
}

function showInputsSizeLabel(scale) {
  const label = $('inputsSizeValue');
  if (label) label.textContent = Math.round(scale * 100) + '%';
}

async function applyInputLayoutSize(send = sessionUsableForWidgets()) {
  if (!invoke) return;
  const scale = clampWidgetScale(widgetPref('inputs').scale);
  saveWidgetPref('inputs', { scale });
  const size = baseSizeOf('inputs');
  showInputsSizeLabel(scale);
  if (send) {
    await sendIgnoringFailure('set_widget_scale', { widget: 'inputs', baseWidth: size[0], baseHeight: size[1], scale });
  }
}

function refreshOverlayView() {
  try {
    syncOverlayPage();
  } catch (error) {
    console.error(error);
  }
}

// The widgets this page last showed (and has not hidden since), which the all-widgets key reads.
const shownWidgets = new Set();

function noteWidgetVisible(widget, visible) {
  if (visible) {
    shownWidgets.add(widget);
  } else {
    shownWidgets.delete(widget);
  }
}

// Set by the all-widgets key: the enabled widgets stay enabled, and hidden (also when a new session
// restores them) until the key, "Show enabled" or move mode shows them. Page state, so a restart shows them.
let widgetsHiddenByKey = false;

// `session` is the session the widget is shown for: the current one, or the one a restore started with.
async function applyWidget(widget, on, persist = true, session = currentSession) {
  if (on && !widgetSupported(widget)) return false;
  if (persist) setWidgetStored(widget, on);
  if (invoke) {
    const usable = sessionUsableForWidgets(session);
    if ((session && session.connected === true) || !on) {
      try {
        await invoke('set_widget_visible', { widget, visible: on && usable });
        noteWidgetVisible(widget, on && usable);
      } catch (error) {
        console.error('set_widget_visible failed', widget, error);
      }
    }
    if (on && usable) {
      const scale = widgetPref(widget).scale;
      setTimeout(() => applyWidgetScaleNow(widget, scale === undefined ? 1 : scale), 40);
    }
    await sendIgnoringFailure('set_widget_clickthrough', { widget, enabled: clickThroughStored() });
  }
  refreshOverlayView();
  return true;
}

function toggleWidget(widget) {
  return applyWidget(widget, !widgetEnabled(widget), true);
}

// The all-widgets key hides every shown widget, or shows the enabled ones when none is shown; which
// widgets are enabled is the user's choice and stays as it is.
async function toggleAllWidgets() {
  if (shownWidgets.size > 0) {
    await hideAllWindows();
    widgetsHiddenByKey = true;
  } else {
    await showEnabledWidgets();
  }
  refreshOverlayView();
}

async function applyClickThrough(enabled) {
  storeValue('velorin.overlayClickThrough', enabled ? '1' : '0');
  if (!invoke) return;
  for (const widget of WIDGETS) await sendIgnoringFailure('set_widget_clickthrough', { widget, enabled });
}

async function showEnabledWidgets() {
  widgetsHiddenByKey = false;
  if (!invoke) return;
  const visible = sessionUsableForWidgets();
  for (const widget of WIDGETS) {
    if (widgetSupported(widget) && widgetEnabled(widget)) {
      if ((await sendIgnoringFailure('set_widget_visible', { widget, visible })) !== undefined) {
        noteWidgetVisible(widget, visible);
      }
    }
  }
  await applyClickThrough(clickThroughStored());
}

async function hideAllWindows() {
  if (!invoke) return;
  try {
    await invoke('hide_all_widgets', {});
    shownWidgets.clear();
  } catch (error) {
    console.error('hide_all_widgets failed', error);
  }
}

async function saveWidgetPositions() {
  if (!invoke) return;
  for (const widget of WIDGETS) {
    try {
      const answer = await invoke('get_widget_position', { widget });
      if (Array.isArray(answer) && Number.isFinite(answer[0]) && Number.isFinite(answer[1])) {
        storeValue(profileKey('velorin.widgetPos.', widget), JSON.stringify({ x: answer[0], y: answer[1] }));
      }
    } catch (_) {
      // A window that cannot answer keeps its former saved position.
    }
  }
}

// The place a widget was dragged to is stored once the window manager has put it down, under the key
// the other saves use, so a quit, a crash or a game switch right after the drag brings it back there.
function storeDroppedPlace(payload) {
  const drop = payload || {};
  if (!WIDGETS.includes(drop.widget) || !Number.isFinite(drop.x) || !Number.isFinite(drop.y)) return;
  storeValue(profileKey('velorin.widgetPos.', drop.widget), JSON.stringify({ x: Math.round(drop.x), y: Math.round(drop.y) }));
}

function listenForWidgetDrops(bridge) {
  try {
    Promise.resolve(bridge.event.listen('velorin://widget-dropped', (event) => storeDroppedPlace(event && event.payload)))
      .catch((error) => console.error('listening for widget drops failed', error));
  } catch (error) {
    console.error('listening for widget drops failed', error);
  }
}

async function restoreWidgetPositions() {
  if (!invoke) return;
  for (const widget of WIDGETS) {
    const position = storedObject(profileKey('velorin.widgetPos.', widget));
    if (!position || !Number.isFinite(position.x) || !Number.isFinite(position.y)) continue;
    await sendIgnoringFailure('set_widget_position',
      { widget, x: Math.round(position.x), y: Math.round(position.y) });
  }
}

async function resetWidgetPositions() {
  if (!invoke) return;
  for (const [widget, x, y] of DEFAULT_WIDGET_POSITIONS) {
    await sendIgnoringFailure('set_widget_position', { widget, x, y });
  }
  await saveWidgetPositions();
}

async function restoreEnabledWidgets() {
  // Every widget is shown for the session the restore began with. A disconnected packet arriving meanwhile
  // (a game switch's waiting snapshot can reach the page after the new game's first one) must not leave the
  // rest hidden once the watch has taken the session as usable; a disconnect that lasts hides them all.
  // A game switch meanwhile ends it: the core hid the widgets and the new game's session restores them.
  const session = currentSession;
  const switches = watch.switches;
  await restoreWidgetPositions();
  for (const widget of WIDGETS) {
    if (watch.switches !== switches) break;
    // Widgets the all-widgets key hid stay hidden; one shown since by its own key stays shown.
    if (widgetsHiddenByKey && !shownWidgets.has(widget)) continue;
    if (widgetSupported(widget) && widgetEnabled(widget)) await applyWidget(widget, true, false, session);
  }
  refreshOverlayView();
}

async function applyReplaySupportBackend() {
  if (!invoke) return;
  try {
    await invoke('set_replay_support', { enabled: replaySupportEnabled() });
  } catch (error) {
    pageLog('warn', 'Replay Support toggle failed: ' + String(error));
  }
}

// Connection watch state.
const watch = {
  running: false,
  lastUsable: null,
  lastSource: undefined,
  remembered: null,
  rememberedAt: 0,
  disconnectSince: 0,
  gameStatus: null,
  // Counted up by every game switch (the overlay-game script), which makes the watch forget the session.
  switches: 0,
};

// What a poll saw, unless a game switch came while it ran: the switch made the watch forget the former
// game's session, so that the new game's first usable poll restores the widgets the core hid.
function rememberUsable(usable, snapshot, switches) {
  if (watch.switches !== switches) return;
  watch.lastUsable = usable;
  watch.lastSource = snapshot.source;
}

// The Overlays view's game status follows the iRacing connection as the top bar does. It is written when the
// connection's text changes, so a message of the game selector (a refused choice) stays until then.
function showIracingGameStatus(text) {
  if (watch.gameStatus === text) return;
  const gameStatus = $('overlayGameStatus');
  // A refused choice of the game selector stays until the user changes the port or the game.
  if (gameStatus && gameStatus.hasAttribute('data-refused')) return;
  watch.gameStatus = text;
  if (gameStatus) gameStatus.textContent = text;
}

function resetLive() {
  if (typeof resetLiveData === 'function') resetLiveData();
}

function showExternalGameStatus(snapshot) {
  const live = snapshot.connected === true;
  const text = String(askGames('label', 'Overlay game')) + (live ? ' live' : ' waiting');
  const pill = $('sdkPill');
  if (pill) {
    pill.textContent = text;
    pill.className = 'pill ' + (live ? 'connected' : 'waiting');
  }
  const status = $('workspaceStatus');
  if (status) status.textContent = text;
  const gameStatus = $('overlayGameStatus');
  if (gameStatus && !gameStatus.hasAttribute('data-refused')) {
    gameStatus.textContent = snapshot.message ? String(snapshot.message) : 'Waiting for telemetry';
  }
  if (typeof VelorinSimulator !== 'undefined' && VelorinSimulator && typeof VelorinSimulator.connection === 'function') {
    VelorinSimulator.connection();
  }
}

async function pollExternal(snapshot, switches) {
  currentSession = snapshot;
  showExternalGameStatus(snapshot);
  const usable = sessionUsableForWidgets(snapshot);
  if (usable && (watch.lastUsable !== true || snapshot.source !== watch.lastSource)) await restoreEnabledWidgets();
  if (!usable && watch.lastUsable === true && storedFlag('velorin.autoHideWidgets') !== '0') await hideAllWindows();
  rememberUsable(usable, snapshot, switches);
}

async function pollConnected(snapshot, switches) {
  watch.disconnectSince = 0;
  const previous = currentSession;
  const wasReplay = isReplaySession(previous);
  const carChanged = !!previous && previous.connected === true && carProfileOf(previous) !== carProfileOf(snapshot);
  if (typeof updateLive === 'function') updateLive(snapshot);
  currentSession = snapshot;
  renderReplaySupport();
  const usable = sessionUsableForWidgets(snapshot);
  const replay = isReplaySession(snapshot);
  showIracingGameStatus(replay ? 'iRacing replay' : 'iRacing connected');
  if (usable && (watch.lastUsable !== true || carChanged || replay !== wasReplay)) await restoreEnabledWidgets();
  if (!usable && replay && watch.lastUsable === true) await hideAllWindows();
  rememberUsable(usable, snapshot, switches);
}

async function pollDisconnected(snapshot, switches) {
  const now = Date.now();
  if (!watch.disconnectSince) watch.disconnectSince = now;
  // A short drop (a loading screen, a stalled read) must not hide the widgets.
  if (now - watch.disconnectSince < 300) return;
  currentSession = { connected: false };
  renderReplaySupport();
  if (typeof renderLastSession === 'function') renderLastSession();
  if (activeLog && typeof finalizeLog === 'function' && !(now - Number(activeLog.lastSeen) <= 3000)) finalizeLog();
  if (watch.lastUsable === true && storedFlag('velorin.autoHideWidgets') !== '0') await hideAllWindows();
  resetLive();
  showIracingGameStatus('Waiting for iRacing');
  watch.remembered = snapshot;
  watch.rememberedAt = now;
  rememberUsable(false, snapshot, switches);
}

async function poll(packet) {
  const isPacket = !!packet && typeof packet === 'object' && !(packet instanceof Event);
  if (isPacket && packet.connected === false) {
    watch.remembered = packet;
    watch.rememberedAt = Date.now();
    currentSession = { connected: false };
    resetLive();
  }
  if (watch.running) return;
  watch.running = true;
  const switches = watch.switches;
  try {
    let snapshot;
    if (isPacket) {
      snapshot = packet;
      watch.remembered = packet;
      watch.rememberedAt = Date.now();
    } else if (watch.remembered && Date.now() - watch.rememberedAt < 350) {
      snapshot = watch.remembered;
    } else {
      snapshot = invoke ? await invoke('get_local_iracing_session', {}) : null;
    }
    if (!snapshot || typeof snapshot !== 'object') snapshot = { connected: false };
    if (externalGame()) await pollExternal(snapshot, switches);
    else if (snapshot.connected === true) await pollConnected(snapshot, switches);
    else await pollDisconnected(snapshot, switches);
  } catch (error) {
    currentSession = { connected: false };
    watch.remembered = null;
    try {
      resetLive();
    } catch (_) {
      // The reset's own failure must not hide the first one.
    }
    pageLog('error', 'Main telemetry processing failed: ' + ((error && error.stack) || String(error)));
  } finally {
    watch.running = false;
  }
}

// ---- Live companion tools: live tiles, fuel calculator, practice target, car + track notebook ----

// The combo key whose notebook and target are loaded; the companion's reset forgets it.
let loadedCombo = null;

function comboParts(packet = currentSession) {
  const driver = packet && packet.driver && typeof packet.driver === 'object' ? packet.driver : {};
  const car = driver.car_screen_name || driver.car_path || '';
  const track = (packet && (packet.track_display_name || packet.track_name)) || '';
  return { car: String(car), track: String(track) };
}

// "car__track" through norm, or null without both names.
function comboKey(packet = currentSession) {
  const { car, track } = comboParts(packet);
  return car && track ? norm(car) + '__' + norm(track) : null;
}

function liveCombo(packet = currentSession) {
  const { car, track } = comboParts(packet);
  return car && track ? car + ' · ' + track : null;
}

function liveTelemetry(packet = currentSession) {
  return packet && packet.telemetry && typeof packet.telemetry === 'object' ? packet.telemetry : {};
}

function liveNumber(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function setLiveText(id, value) {
  const element = $(id);
  if (element) element.textContent = value;
}

function avgFuel() {
  if (!Array.isArray(fuelSamples) || !fuelSamples.length) return null;
  return fuelSamples.reduce((sum, used) => sum + used, 0) / fuelSamples.length;
}

function fieldNumber(id) {
  const element = $(id);
  const value = element ? Number(element.value) : NaN;
  return Number.isFinite(value) ? Math.max(0, value) : 0;
}

// The safety margin in litres, kept on its field whatever units it is shown in.
function marginLitres() {
  const field = $('fuelMargin');
  const litres = field ? Number(field.dataset.litres) : NaN;
  return Number.isFinite(litres) ? Math.max(0, litres) : 0;
}

function updateFuelTool(telemetry = liveTelemetry()) {
  const average = avgFuel();
  setLiveText('fuelPerLap', average === null ? 'Learning…' : VelorinUnits.fuel(average, 'L', 2));
  const fuel = liveNumber(telemetry && telemetry.fuel_level);
  setLiveText('fuelLaps', average !== null && average > 0 && fuel !== null ? (fuel / average).toFixed(1) : '—');
  const started = activeLog ? Number(activeLog.start) : NaN;
  setLiveText('stintTime', Number.isFinite(started) ? fmtTime((Date.now() - started) / 1000) : '—');
  const laps = fieldNumber('targetLaps');
  if (average === null || !(laps > 0)) {
    setLiveText('fuelNeeded', '—');
    return;
  }
  const litres = average * laps + marginLitres();
  setLiveText('fuelNeeded', VelorinUnits.fuel(litres, 'L', 1));
}

function storedText(key) {
  const value = storedFlag(key);
  return value === null ? null : value;
}

function updateTarget(telemetry = liveTelemetry()) {
  const field = $('targetLap');
  const key = comboKey();
  if (field && document.activeElement !== field && key) {
    const stored = storedText('velorin.target.' + key);
    if (stored !== null) field.value = stored;
  }
  const target = field ? parseLap(field.value) : null;
  const best = liveNumber(telemetry && telemetry.lap_best_time);
  const value = $('targetDelta');
  const bar = $('targetProgress');
  const show = (main, width, hint) => {
    if (value) {
      value.textContent = main;
      value.appendChild(Object.assign(document.createElement('small'), { textContent: ' to target' }));
    }
    if (bar) bar.style.width = width + '%';
    setLiveText('targetHint', hint);
  };
  if (!target || !(best > 0)) {
    show('—', 0, 'Set a target for this car and track.');
    return;
  }
  const difference = best - target;
  const width = Math.max(4, Math.min(100, 100 - Math.abs(difference) * 20));
  show(VelorinUnits.signed(difference, 3) + 's', width,
    difference <= 0 ? 'Target beaten.' : 'Best: ' + fmtLap(best) + ' · Target: ' + fmtLap(target));
}

function untickChecklist() {
  for (const box of document.querySelectorAll('#checklist input[type=checkbox]')) box.checked = false;
}

function loadComboState(packet = currentSession) {
  const key = comboKey(packet);
  if (!key || key === loadedCombo) return;
  loadedCombo = key;
  setLiveText('notesCombo', liveCombo(packet));
  const notes = $('comboNotes');
  if (notes) notes.value = storedText('velorin.notes.' + key) || '';
  const target = $('targetLap');
  if (target) target.value = storedText('velorin.target.' + key) || '';
  untickChecklist();
  if (typeof renderBookmarks === 'function') renderBookmarks();
}

// The live update for a connected iRacing packet of the main poll.
function updateLive(packet) {
  currentSession = packet;
  const telemetry = liveTelemetry(packet);
  const replay = packet.replay_detected === true || telemetry.is_replay_playing === true;
  const pill = $('sdkPill');
  if (pill) {
    pill.className = 'pill connected';
    pill.textContent = replay ? 'iRacing replay' : 'iRacing live';
  }
  const position = liveNumber(telemetry.position);
  setLiveText('livePos', position !== null && position > 0 ? 'P' + position : '—');
  const lap = liveNumber(telemetry.lap);
  setLiveText('liveLap', lap === null ? '—' : String(lap));
  setLiveText('liveFuel', VelorinUnits.fuel(telemetry.fuel_level, 'L', 1));
  const incidents = liveNumber(telemetry.incidents);
  setLiveText('liveInc', incidents === null ? '—' : String(incidents));
  setLiveText('liveLast', fmtLap(telemetry.lap_last_time));
  setLiveText('liveBest', fmtLap(telemetry.lap_best_time));
  setLiveText('liveSpeed', VelorinUnits.speed(telemetry.speed_mps, 0));
  if (!replay) {
    if (typeof learnFuel === 'function') learnFuel(telemetry);
    updateFuelTool(telemetry);
    updateTarget(telemetry);
    if (typeof updateSessionLog === 'function') updateSessionLog();
  } else {
    updateFuelTool(telemetry);
    updateTarget(telemetry);
  }
  loadComboState(packet);
}

function storeComboText(prefix, value) {
  const key = comboKey();
  if (!key) return false;
  storeValue(prefix + key, value);
  return true;
}

let noteSavedTimer = 0;

function wireLiveTools() {
  const notes = $('comboNotes');
  if (notes) {
    notes.addEventListener('input', () => {
      if (!storeComboText('velorin.notes.', notes.value)) return;
      const mark = $('noteSaved');
      if (!mark) return;
      mark.classList.add('show');
      clearTimeout(noteSavedTimer);
      noteSavedTimer = setTimeout(() => mark.classList.remove('show'), 700);
    });
  }
  const target = $('targetLap');
  if (target) {
    target.addEventListener('input', () => {
      storeComboText('velorin.target.', target.value);
      updateTarget();
    });
  }
  const margin = $('fuelMargin');
  if (margin) {
    margin.addEventListener('input', () => {
      const shown = margin.value.trim() === '' ? NaN : Number(margin.value);
      if (Number.isFinite(shown)) margin.dataset.litres = String(shown / VelorinUnits.volumeFactor());
      else delete margin.dataset.litres;
    });
  }
  for (const id of ['targetLaps', 'fuelMargin']) {
    const field = $(id);
    if (field) field.addEventListener('input', () => updateFuelTool());
  }
  window.addEventListener('velorin:units-changed', () => {
    // Shown again from the litres it holds: converting the rounded text would drift (1 L read 1.0001 L
    // after gallons and back).
    const litres = margin ? Number(margin.dataset.litres) : NaN;
    if (margin && Number.isFinite(litres)) {
      margin.value = String(Number((litres * VelorinUnits.volumeFactor()).toFixed(4)));
    }
    if (currentSession && currentSession.connected === true) {
      const telemetry = liveTelemetry();
      setLiveText('liveFuel', VelorinUnits.fuel(telemetry.fuel_level, 'L', 1));
      setLiveText('liveSpeed', VelorinUnits.speed(telemetry.speed_mps, 0));
      updateFuelTool(telemetry);
    }
  });
}

document.addEventListener('DOMContentLoaded', wireLiveTools);

// ---- Overlays view ----

const CUSTOM_WHEEL_MAX_BYTES = 4 * 1024 * 1024;
const WHEEL_ONLY_IRACING = 'Steering wheel is available with iRacing only';
const INPUT_PRESETS = {
  full: { trace: true, pedals: true, clutch: true, gear: true, wheel: true },
  pedals: { trace: false, pedals: true, clutch: true, gear: false, wheel: false },
  wheel: { trace: false, pedals: false, clutch: false, gear: false, wheel: true },
  tracePedals: { trace: true, pedals: true, clutch: true, gear: false, wheel: false },
};

function storedWheelStyle() {
  const style = storedFlag('velorin.inputWheelStyle');
  return ['standard', 'formula', 'round', 'custom'].includes(style) ? style : 'standard';
}

function storedCornerStyle() {
  return storedFlag('velorin.overlayCornerStyle') === 'round' ? 'round' : 'sharp';
}

function syncInputMixer() {
  const layout = effectiveInputLayout();
  const wheel = wheelSupported();
  for (const box of document.querySelectorAll('.inputComponent[data-input-part]')) {
    const part = box.dataset.inputPart;
    box.checked = layout[part] === true;
    box.disabled = part === 'clutch' ? !layout.pedals : part === 'wheel' ? !wheel : false;
    if (part === 'wheel') {
      const label = box.closest('label');
      if (label) label.classList.toggle('gameUnavailable', !wheel);
    }
  }
  for (const button of document.querySelectorAll('.wheelChoice, [data-input-preset="wheel"]')) {
    button.disabled = !wheel;
    if (wheel) button.removeAttribute('title');
    else button.title = WHEEL_ONLY_IRACING;
  }
  const upload = $('customWheelUpload');
  if (upload) upload.disabled = !wheel;
  const parts = [];
  if (layout.trace) parts.push('graph');
  if (layout.pedals) parts.push(layout.clutch ? '3 pedals' : '2 pedals');
  if (layout.gear) parts.push('gear');
  if (layout.wheel) parts.push('wheel');
  const hint = $('inputMixerHint');
  if (hint) {
    hint.textContent = 'Showing ' + parts.join(' + ') + '. Size is controlled only here in Velorin.' +
      (wheel ? '' : ' Steering wheel: iRacing only.');
  }
}

function renderReplaySupport() {
  const on = replaySupportEnabled();
  const replay = isReplaySession(currentSession);
  const card = $('replaySupportCard');
  if (card) card.classList.toggle('active', on);
  const badge = $('replayDetectedBadge');
  if (badge) badge.hidden = !replay;
  const button = $('replaySupportBtn');
  if (button) {
    button.textContent = on ? 'Replay support on' : 'Enable replay support';
    button.classList.toggle('active', on);
  }
  const status = $('replaySupportStatus');
  if (status) {
    status.textContent = on
      ? (replay ? 'Reading iRacing replay telemetry now.' : 'Enabled · start or open an iRacing replay when you need it.')
      : 'Off · live-session overlays are unchanged.';
  }
}

function syncOverlayPage() {
  const locked = clickThroughStored();
  const clickThrough = $('clickThrough');
  if (clickThrough) clickThrough.checked = locked;
  const mode = $('overlayModeText');
  if (mode) mode.textContent = locked ? 'Locked for driving' : 'Move mode · drag any visible widget';

  for (const box of document.querySelectorAll('.overlayEnabled[data-widget]')) {
    const offered = widgetSupported(box.dataset.widget);
    box.checked = offered && widgetEnabled(box.dataset.widget);
    box.disabled = !offered;
  }
  for (const slider of document.querySelectorAll('.overlayOpacity[data-widget]')) {
    const opacity = Number(widgetPref(slider.dataset.widget).opacity);
    slider.value = String(opacity && Number.isFinite(opacity) ? Math.round(opacity * 100) : 94);
    slider.disabled = !widgetSupported(slider.dataset.widget);
  }
  for (const slider of document.querySelectorAll('.overlaySize[data-widget]')) {
    const widget = slider.dataset.widget;
    const scale = clampWidgetScale(widgetPref(widget).scale);
    slider.value = String(Math.round(scale * 100));
    slider.disabled = !widgetSupported(widget);
    if (widget === 'inputs') {
      saveWidgetPref('inputs', { scale });
      showInputsSizeLabel(scale);
    }
  }

  const style = storedWheelStyle();
  for (const button of document.querySelectorAll('.wheelChoice[data-wheel-style]')) {
    button.classList.toggle('active', button.dataset.wheelStyle === style);
  }
  const corner = storedCornerStyle();
  for (const button of document.querySelectorAll('[data-corner-style]')) {
    button.classList.toggle('active', button.dataset.cornerStyle === corner);
  }
  syncInputMixer();
  renderReplaySupport();
  const games = overlayGames();
  if (games && typeof games.render === 'function') {
    try {
      games.render();
    } catch (error) {
      console.error(error);
    }
  }
}

function logged(promise, what) {
  Promise.resolve(promise).catch((error) => console.error(what, error));
}

function onSizeSlider(slider, released) {
  const widget = slider.dataset.widget;
  const scale = clampWidgetScale(Number(slider.value) / 100);
  saveWidgetPref(widget, { scale });
  if (widget === 'inputs') showInputsSizeLabel(scale);
  const send = sessionUsableForWidgets() && widgetEnabled(widget);
  if (!released) {
    if (send) queueWidgetScale(widget, scale);
    return;
  }
  cancelWidgetScale(widget);
  if (send) logged(applyWidgetScaleNow(widget, scale), 'Widget scale');
}

function changeInputLayout(layout) {
  saveInputLayout(layout);
  syncInputMixer();
  logged(applyInputLayoutSize(), 'Inputs size');
}

async function onClickThroughSwitch(locked) {
  await applyClickThrough(locked);
  if (!locked) await showEnabledWidgets();
  syncOverlayPage();
  if (locked) await saveWidgetPositions();
}

async function toggleReplaySupport() {
  const on = !replaySupportEnabled();
  storeValue('velorin.replaySupport', on ? '1' : '0');
  await applyReplaySupportBackend();
  renderReplaySupport();
  if (on && currentSession && currentSession.connected === true) await restoreEnabledWidgets();
  if (!on && isReplaySession(currentSession)) await hideAllWindows();
  // The watch need not show or hide the same widgets again at its next poll.
  if (currentSession && currentSession.connected === true) watch.lastUsable = sessionUsableForWidgets();
}

function storeCustomWheel(dataUrl) {
  const previous = storedFlag('velorin.customWheelImage');
  try {
    localStorage.setItem('velorin.customWheelImage', dataUrl);
    localStorage.setItem('velorin.inputWheelStyle', 'custom');
  } catch (error) {
    // Web storage is full: keep the former picture and style so the wheel never goes blank.
    try {
      if (previous === null) localStorage.removeItem('velorin.customWheelImage');
      else localStorage.setItem('velorin.customWheelImage', previous);
    } catch (_) {
      // Nothing more can be restored.
    }
    pageLog('warn', 'Custom wheel image could not be stored: ' + String((error && error.message) || error));
    window.alert('This picture could not be saved: there is not enough storage space. ' +
      'Please use a smaller image; your previous wheel is kept.');
    return false;
  }
  for (const button of document.querySelectorAll('.wheelChoice')) button.classList.remove('active');
  return true;
}

function onCustomWheelFile(field) {
  const file = field.files && field.files[0];
  if (!file) return;
  if (file.size > CUSTOM_WHEEL_MAX_BYTES) {
    window.alert('Please use an image under 4 MB.');
    field.value = '';
    return;
  }
  const reader = new FileReader();
  reader.onload = () => {
    if (!storeCustomWheel(String(reader.result))) field.value = '';
  };
  reader.onerror = () => pageLog('warn', 'Custom wheel image could not be read: ' + String(reader.error));
  reader.readAsDataURL(file);
}

function wireOverlayControls() {
  for (const slider of document.querySelectorAll('.overlaySize[data-widget]')) {
    slider.addEventListener('input', () => onSizeSlider(slider, false));
    slider.addEventListener('change', () => onSizeSlider(slider, true));
  }
  for (const slider of document.querySelectorAll('.overlayOpacity[data-widget]')) {
    slider.addEventListener('input', () => saveWidgetPref(slider.dataset.widget, { opacity: Number(slider.value) / 100 }));
  }
  for (const box of document.querySelectorAll('.overlayEnabled[data-widget]')) {
    box.addEventListener('change', () => logged(applyWidget(box.dataset.widget, box.checked, true), 'Widget switch'));
  }
  const clickThrough = $('clickThrough');
  if (clickThrough) {
    clickThrough.addEventListener('change', () => logged(onClickThroughSwitch(clickThrough.checked), 'Click-through'));
  }
  const wire = (id, action) => {
    const element = $(id);
    if (element) element.addEventListener('click', () => logged(action(), id));
  };
  wire('showEnabledBtn', showEnabledWidgets);
  wire('hideAllBtn', hideAllWindows);
  wire('resetPositionsBtn', resetWidgetPositions);
  wire('replaySupportBtn', toggleReplaySupport);

  for (const box of document.querySelectorAll('.inputComponent[data-input-part]')) {
    box.addEventListener('change', () => changeInputLayout({ ...getInputLayout(), [box.dataset.inputPart]: box.checked }));
  }
  for (const button of document.querySelectorAll('[data-input-preset]')) {
    button.addEventListener('click', () => {
      const preset = INPUT_PRESETS[button.dataset.inputPreset];
      if (preset) changeInputLayout(preset);
    });
  }
  for (const button of document.querySelectorAll('.wheelChoice[data-wheel-style]')) {
    button.addEventListener('click', () => {
      storeValue('velorin.inputWheelStyle', button.dataset.wheelStyle);
      try {
        localStorage.removeItem('velorin.customWheelImage');
      } catch (_) {
        // Unreadable storage: the style alone decides.
      }
      syncOverlayPage();
    });
  }
  const upload = $('customWheelUpload');
  if (upload) upload.addEventListener('change', () => onCustomWheelFile(upload));
  for (const button of document.querySelectorAll('[data-corner-style]')) {
    button.addEventListener('click', () => {
      storeValue('velorin.overlayCornerStyle', button.dataset.cornerStyle);
      syncOverlayPage();
    });
  }
}

// ---- Settings view: hotkeys, Start with Windows, switches and the diagnostics card ----

// Targets in storage and registration order, each with its field.
const HOTKEY_IDS = [['session', 'keySession'], ['fuel', 'keyFuel'], ['gear', 'keyGear'], ['laptimes', 'keyLapTimes'],
  ['speed', 'keySpeed'], ['delta', 'keyDelta'], ['relative', 'keyRelative'], ['radar', 'keyRadar'],
  ['inputs', 'keyInputs'], ['all', 'keyAll']];
const HOTKEY_MODS = ['Ctrl', 'Alt', 'Shift', 'Meta'];
const LEGACY_DEFAULT_HOTKEYS = {
  session: 'Ctrl+Shift+1', fuel: 'Ctrl+Shift+2', gear: 'Ctrl+Shift+3', laptimes: 'Ctrl+Shift+4',
  speed: 'Ctrl+Shift+5', all: 'Ctrl+Shift+0',
};
const NAMED_RECORD_KEYS = new Set(['Space', 'Enter', 'Tab', 'Backspace', 'Delete', 'ArrowUp', 'ArrowDown', 'ArrowLeft',
  'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown', 'Insert', 'NumpadAdd', 'NumpadSubtract', 'NumpadMultiply',
  'NumpadDivide', 'NumpadDecimal']);
const MODIFIER_CODES = {
  ControlLeft: 'Ctrl', ControlRight: 'Ctrl', ShiftLeft: 'Shift', ShiftRight: 'Shift', AltLeft: 'Alt',
  AltRight: 'Alt', MetaLeft: 'Meta', MetaRight: 'Meta', OSLeft: 'Meta', OSRight: 'Meta',
};

function setShortcutStatus(text) {
  const status = $('shortcutStatus');
  if (status) status.textContent = text;
}

function normalizeRecordKey(event) {
  const code = String(event.code || '');
  if (Object.prototype.hasOwnProperty.call(MODIFIER_CODES, code)) return MODIFIER_CODES[code];
  let match = /^Key([A-Z])$/.exec(code);
  if (match) return match[1];
  match = /^Digit([0-9])$/.exec(code);
  if (match) return match[1];
  if (NAMED_RECORD_KEYS.has(code)) return code;
  if (/^F[0-9]{1,2}$/.test(code)) return code;
  const key = typeof event.key === 'string' ? event.key : '';
  return key.length === 1 && key.trim() ? key.toUpperCase() : null;
}

function bindingOf(keys) {
  const mods = HOTKEY_MODS.filter((mod) => keys.includes(mod));
  return mods.concat(keys.filter((key) => !HOTKEY_MODS.includes(key))).join('+');
}

function chordComponents(binding) {
  const names = String(binding).split('+');
  const mods = names.filter((name) => HOTKEY_MODS.includes(name));
  const keys = names.filter((name) => !HOTKEY_MODS.includes(name));
  if (keys.length <= 1) return [String(binding)];
  return keys.map((key) => mods.concat(key).join('+'));
}

function readHotkeyFields() {
  return HOTKEY_IDS.map(([target, id]) => ({ target, id, binding: $(id) ? $(id).value.trim() : '' }));
}

function storedHotkeys() {
  return storedObject('velorin.hotkeys') || {};
}

function fillHotkeyInputs() {
  const stored = storedHotkeys();
  for (const [target, id] of HOTKEY_IDS) {
    const field = $(id);
    if (field) field.value = typeof stored[target] === 'string' ? stored[target] : '';
  }
}

function migrateLegacyDefaultHotkeys() {
  if (storedFlag('velorin.hotkeys.blank-defaults-v1') === '1') return;
  const raw = storedFlag('velorin.hotkeys');
  if (raw) {
    try {
      const stored = JSON.parse(raw);
      if (stored && typeof stored === 'object' && !Array.isArray(stored)) {
        let changed = false;
        for (const [target, binding] of Object.entries(LEGACY_DEFAULT_HOTKEYS)) {
          if (stored[target] === binding) {
            stored[target] = '';
            changed = true;
          }
        }
        if (changed) storeValue('velorin.hotkeys', JSON.stringify(stored));
      }
    } catch (_) {
      // An unreadable value is left for the fields to treat as no bindings.
    }
  }
  storeValue('velorin.hotkeys.blank-defaults-v1', '1');
}

// Global shortcut state of the last registration.
const hotkeys = {
  bindings: [],
  held: new Set(),
  fired: new Set(),
  queue: Promise.resolve(),
};

function fireHotkey(target) {
  const action = target === 'all' ? toggleAllWidgets() : toggleWidget(target);
  logged(action, 'Hotkey');
}

function onHotkeyEvent(accelerator, event) {
  const state = event ? event.state : undefined;
  const pressed = !state || state === 'Pressed';
  if (pressed) hotkeys.held.add(accelerator);
  else if (state === 'Released') hotkeys.held.delete(accelerator);
  for (const entry of hotkeys.bindings) {
    const held = entry.parts.every((part) => hotkeys.held.has(part));
    if (!held) {
      hotkeys.fired.delete(entry.key);
      continue;
    }
    const ready = entry.parts.length === 1 ? pressed && entry.parts[0] === accelerator : true;
    if (ready && !hotkeys.fired.has(entry.key)) {
      hotkeys.fired.add(entry.key);
      fireHotkey(entry.target);
    }
  }
}

async function registerHotkeysNow() {
  const bridge = window.VelorinDesktop;
  const shortcuts = bridge && bridge.globalShortcut;
  if (!shortcuts || typeof shortcuts.register !== 'function' || typeof shortcuts.unregisterAll !== 'function') {
    setShortcutStatus('Global shortcut plugin is unavailable.');
    return;
  }
  const fields = readHotkeyFields().filter((field) => field.binding);
  try {
    await shortcuts.unregisterAll();
    hotkeys.held = new Set();
    hotkeys.fired = new Set();
    hotkeys.bindings = fields.map((field) => ({
      target: field.target, key: field.target + ':' + field.binding, parts: chordComponents(field.binding),
    }));
    const accelerators = [];
    for (const entry of hotkeys.bindings) {
      for (const part of entry.parts) if (!accelerators.includes(part)) accelerators.push(part);
    }
    for (const accelerator of accelerators) {
      await shortcuts.register(accelerator, (event) => onHotkeyEvent(accelerator, event));
    }
    const stored = {};
    for (const field of readHotkeyFields()) stored[field.target] = field.binding;
    storeValue('velorin.hotkeys', JSON.stringify(stored));
    setShortcutStatus(fields.length ? 'Hotkeys active globally.' : 'No hotkeys assigned. Click a box to add one.');
  } catch (error) {
    setShortcutStatus('Could not register: ' + String((error && error.message) || error).replace(/^Error: /, ''));
  }
}

// Registrations run one after another: two changes in quick succession must not interleave their
// unregister and register steps.
function registerHotkeys() {
  const run = hotkeys.queue.then(registerHotkeysNow);
  hotkeys.queue = run.catch(() => {});
  return run;
}

function saveAndRegisterHotkeys() {
  const bindings = readHotkeyFields().map((field) => field.binding).filter(Boolean);
  if (new Set(bindings).size !== bindings.length) {
    setShortcutStatus('Each widget needs a unique hotkey.');
    return Promise.resolve();
  }
  return registerHotkeys();
}

let hotkeyRecording = null;

function endRecording(field) {
  field.classList.remove('listening');
  field.placeholder = 'Click to record';
  hotkeyRecording = null;
}

function cancelRecording() {
  const recording = hotkeyRecording;
  if (!recording) return;
  recording.field.value = recording.former;
  endRecording(recording.field);
  setShortcutStatus('Recording cancelled.');
}

function finishRecording() {
  const recording = hotkeyRecording;
  const field = recording.field;
  endRecording(field);
  if (!recording.seen.length) {
    field.value = recording.former;
    return;
  }
  const binding = bindingOf(recording.seen);
  const taken = readHotkeyFields().some((other) => other.id !== field.id && other.binding === binding);
  if (taken) {
    field.value = recording.former;
    setShortcutStatus(binding.split('+').join(' + ') + ' is already assigned to another widget.');
    return;
  }
  field.value = binding;
  logged(saveAndRegisterHotkeys(), 'Hotkeys');
}

function startRecording(field) {
  if (hotkeyRecording && hotkeyRecording.field === field) return;
  if (hotkeyRecording) cancelRecording();
  hotkeyRecording = { field, former: field.value, held: new Set(), seen: [] };
  field.value = '';
  field.placeholder = 'Listening…';
  field.classList.add('listening');
  field.focus();
  setShortcutStatus('Listening… tap one key, or hold multiple keys together. Esc cancels.');
}

function onRecordKey(event) {
  const recording = hotkeyRecording;
  if (!recording) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  if (event.type === 'keydown') {
    if (event.key === 'Escape' || event.code === 'Escape') {
      cancelRecording();
      return;
    }
    const name = normalizeRecordKey(event);
    if (!name) return;
    recording.held.add(name);
    if (!recording.seen.includes(name)) recording.seen.push(name);
    recording.field.value = bindingOf(recording.seen);
    return;
  }
  const name = normalizeRecordKey(event);
  if (name) recording.held.delete(name);
  if (recording.seen.length && recording.held.size === 0) finishRecording();
}

function setupHotkeyRecorder() {
  for (const [, id] of HOTKEY_IDS) {
    const field = $(id);
    if (!field) continue;
    field.addEventListener('click', () => startRecording(field));
    field.addEventListener('focus', () => startRecording(field));
  }
  for (const button of document.querySelectorAll('[data-clear-hotkey]')) {
    button.addEventListener('click', (event) => {
      event.preventDefault();
      event.stopPropagation();
      const field = $(button.dataset.clearHotkey);
      if (!field) return;
      if (hotkeyRecording && hotkeyRecording.field === field) endRecording(field);
      field.value = '';
      logged(saveAndRegisterHotkeys(), 'Hotkeys');
    });
  }
  window.addEventListener('keydown', onRecordKey, true);
  window.addEventListener('keyup', onRecordKey, true);
}

// Start with Windows: the dock button and the Settings button share one state.
let startupReadFailed = false;

function renderStartupState(on, message) {
  const dock = $('startupBtn');
  const button = $('settingsStartupBtn');
  const status = $('startupStatus');
  if (dock) {
    dock.disabled = false;
    dock.textContent = on ? 'Start with Windows: On' : 'Start with Windows: Off';
    dock.classList.toggle('active', on);
  }
  if (button) {
    button.disabled = false;
    button.textContent = on ? 'Disable' : 'Enable';
    button.classList.toggle('active', on);
    button.classList.toggle('good', on);
  }
  if (status) {
    status.textContent = message || (on
      ? 'Active — Velorin will launch in the tray when you sign in to Windows.'
      : 'Off — Velorin will not start automatically.');
    status.classList.toggle('startupOn', on);
    status.classList.remove('startupError');
  }
}

function errorMessage(error) {
  return error && error.message ? error.message : String(error);
}

async function refreshStartupState() {
  if (!invoke) return;
  try {
    const on = await invoke('get_autostart', {});
    startupReadFailed = false;
    renderStartupState(on === true);
  } catch (error) {
    startupReadFailed = true;
    const dock = $('startupBtn');
    const button = $('settingsStartupBtn');
    const status = $('startupStatus');
    if (dock) {
      dock.disabled = false;
      dock.textContent = 'Start with Windows';
      dock.classList.remove('active');
    }
    if (button) {
      button.disabled = false;
      button.textContent = 'Retry';
      button.classList.remove('active', 'good');
    }
    if (status) {
      status.textContent = 'Could not read Windows startup status.';
      status.classList.remove('startupOn');
      status.classList.add('startupError');
    }
    pageLog('warn', 'Autostart status failed: ' + errorMessage(error));
  }
}

async function changeStartupState() {
  if (!invoke) return;
  const dock = $('startupBtn');
  const button = $('settingsStartupBtn');
  const status = $('startupStatus');
  if (dock) dock.disabled = true;
  if (button) button.disabled = true;
  // After a failed read the state is unknown: read it again rather than guess which way to switch.
  if (startupReadFailed) {
    if (button) button.textContent = 'Checking…';
    if (status) status.textContent = 'Checking Windows startup status…';
    await refreshStartupState();
    return;
  }
  const on = !!dock && dock.classList.contains('active');
  if (dock) dock.textContent = on ? 'Disabling startup…' : 'Enabling startup…';
  if (button) button.textContent = on ? 'Disabling…' : 'Enabling…';
  if (status) status.textContent = on ? 'Removing Velorin from Windows startup…' : 'Adding Velorin to Windows startup…';
  try {
    const answer = await invoke('set_autostart', { enabled: !on });
    const now = answer === true;
    renderStartupState(now, now
      ? 'Activated — Velorin will start automatically with Windows and stay in the tray.'
      : 'Deactivated — Velorin will no longer start with Windows.');
  } catch (error) {
    renderStartupState(on);
    if (status) {
      status.textContent = 'Could not change Start with Windows. Try again or check Windows Startup Apps.';
      status.classList.remove('startupOn');
      status.classList.add('startupError');
    }
    pageLog('error', 'Autostart change failed: ' + errorMessage(error));
  }
}

function renderAlertState() {
  const on = storedFlag('velorin.alerts') === '1';
  for (const id of ['settingsAlertsBtn', 'alertsBtn']) {
    const button = $(id);
    if (!button) continue;
    button.textContent = on ? 'Disable' : 'Enable';
    button.classList.toggle('active', on);
  }
  const state = $('alertState');
  if (state) state.textContent = on ? 'On' : 'Off';
}

function toggleRaceAlerts() {
  const on = storedFlag('velorin.alerts') !== '1';
  storeValue('velorin.alerts', on ? '1' : '0');
  renderAlertState();
  if (on && typeof checkRaceAlerts === 'function') logged(checkRaceAlerts(), 'Race alerts');
}

function openLogFolder() {
  const button = $('openLogFolder');
  invoke('open_log_folder', {}).catch((error) => {
    if (button) button.textContent = 'Could not open folder';
    pageLog('warn', 'Open log folder: ' + String(error));
  });
}

function setPerCar(on) {
  storeValue('velorin.perCarWidgets', on ? '1' : '0');
  for (const id of ['perCarWidgets', 'proPerCar']) if ($(id)) $(id).checked = on;
  logged(restoreEnabledWidgets(), 'Per-car profiles');
}

function wireSettingsControls() {
  const on = (id, type, action) => {
    const element = $(id);
    if (element) element.addEventListener(type, () => action(element));
  };
  on('settingsAlertsBtn', 'click', toggleRaceAlerts);
  const raceAlerts = $('alertsBtn');
  // The Race Finder's own button shares the switch unless its view wires one of its own.
  if (raceAlerts && !raceAlerts.onclick) raceAlerts.onclick = toggleRaceAlerts;
  on('startupBtn', 'click', () => logged(changeStartupState(), 'Start with Windows'));
  on('settingsStartupBtn', 'click', () => logged(changeStartupState(), 'Start with Windows'));
  on('openLogFolder', 'click', openLogFolder);
  on('autoHideWidgets', 'change', (box) => {
    storeValue('velorin.autoHideWidgets', box.checked ? '1' : '0');
    sendIgnoringFailure('set_auto_hide_widgets', { enabled: box.checked });
  });
  on('lockWidgets', 'change', (box) => storeValue('velorin.lockWidgets', box.checked ? '1' : '0'));
  on('perCarWidgets', 'change', (box) => setPerCar(box.checked));
  on('proPerCar', 'change', (box) => setPerCar(box.checked));
  on('removeBranding', 'change', (box) => storeValue('velorin.removeBranding', box.checked ? '1' : '0'));
  on('settingsResetPositions', 'click', () => logged(resetWidgetPositions(), 'Reset positions'));
  on('settingsHideAll', 'click', () => logged(hideAllWindows(), 'Hide all'));
  for (const slider of document.querySelectorAll('.widgetOpacity[data-widget]')) {
    slider.addEventListener('input', () => saveWidgetPref(slider.dataset.widget, { opacity: Number(slider.value) / 100 }));
  }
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
