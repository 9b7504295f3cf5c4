// Race list and detail panel of the Race Finder: the filtered, ordered rows of the kept race list, their
// countdowns, the owned-content status of each race and the detail of the selected one. It belongs to the
// live companion layer, which re-exports these members as its own; until that layer wires the controls,
// this script does it itself on DOMContentLoaded (`setup` runs once, whoever calls it first).
//
// window.VelorinRaceList
//   renderRaces(list)      keeps list when given one, then redraws (also the page global renderRaces)
//   selectRace(index)      selects races[index] of the kept list and draws its detail
//   contentStatus(race)    {status: "OWNED" | "MISSING" | "UNKNOWN", car, track: "Yes" | "No" | "Unknown"}
//   useSessions(read)      read() answers the recorded sessions, newest first, for "LAST RECORDED SESSION"
//   setup()                wires the mode tabs, search, Owned only, horizon, Refresh and the countdown timer
// Uses the main page script's globals: $, esc, norm, invoke, pageLog, storedFlag, storedObject, carOwned,
// trackOwned, loadSchedule, toggleRaceAlerts, RACE_GUIDE_SITE_URL; VelorinTrackLayout for the artwork.
(() => {
  const MINUTE_MS = 60000;
  const RECOMMENDED_LIMIT = 12;
  const state = {
    races: [],
    mode: 'recommended',
    selection: null,
    // The selected race by series and start, so a new list keeps the choice even when rows move.
    selected: null,
    readSessions: () => [],
    wired: false,
  };

  const text = (value) => (value === undefined || value === null ? '' : String(value));

  function minutesTo(start, now) {
    return Math.ceil((Number(start) - now) / MINUTE_MS);
  }

  function countdownText(start, now) {
    const minutes = Math.max(0, minutesTo(start, now));
    return minutes === 0 ? 'Now' : minutes + ' min';
  }

  function contentStatus(race) {
    const record = storedObject('velorin.ownedContent');
    if (!record || !record.syncedAt) return { status: 'UNKNOWN', car: 'Unknown', track: 'Unknown' };
    const cars = Array.isArray(record.cars) ? record.cars : [];
    const tracks = Array.isArray(record.tracks) ? record.tracks : [];
    const car = text(race && race.cars).trim() ? (carOwned(race.cars, cars) ? 'Yes' : 'No') : 'Unknown';
    const track = text(race && race.track).trim() ? (trackOwned(race.track, tracks) ? 'Yes' : 'No') : 'Unknown';
    if (car === 'Unknown' || track === 'Unknown') return { status: 'UNKNOWN', car, track };
    return { status: car === 'Yes' && track === 'Yes' ? 'OWNED' : 'MISSING', car, track };
  }

  function controls() {
    const horizon = Number($('raceHorizon') && $('raceHorizon').value);
    return {
      horizon: Number.isFinite(horizon) && horizon > 0 ? horizon : 360,
      search: norm($('raceSearch') ? $('raceSearch').value : ''),
      ownedOnly: !!($('ownedOnly') && $('ownedOnly').checked),
    };
  }

  function shownRows() {
    const now = Date.now();
    const { horizon, search, ownedOnly } = controls();
    let rows = state.races.map((race, index) => ({ race, index, content: contentStatus(race) })).filter((row) => {
      const minutes = minutesTo(row.race.startTimestamp, now);
      if (!(minutes >= 0 && minutes <= horizon)) return false;
      if (search && !norm([row.race.series, row.race.track, row.race.cars].map(text).join(' ')).includes(search)) {
        return false;
      }
      return !ownedOnly || row.content.status === 'OWNED';
    });
    const byStart = (a, b) => Number(a.race.startTimestamp) - Number(b.race.startTimestamp);
    if (state.mode === 'recommended') {
      rows.sort((a, b) => (b.content.status === 'OWNED') - (a.content.status === 'OWNED') ||
        Number(b.race.score) - Number(a.race.score));
      rows = rows.slice(0, RECOMMENDED_LIMIT);
    } else if (state.mode === 'all') {
      rows.sort(byStart);
    } else {
      const field = state.mode === 'track' ? 'track' : 'series';
      rows.sort((a, b) => text(a.race[field]).localeCompare(text(b.race[field])) || byStart(a, b));
    }
    return rows;
  }

  function rowMarkup(row, selected) {
    const { race, index, content } = row;
    const warn = content.status === 'OWNED' ? '' : ' warn';
    const line = { OWNED: 'Track + car', UNKNOWN: 'Sync content', MISSING: 'Content needed' }[content.status];
    const week = race.week === undefined || race.week === null || race.week === '' ? '—' : 'Week ' + esc(race.week);
    return '<button type="button" class="race' + (selected ? ' selected' : '') + '" data-race="' + index +
      '" aria-pressed="' + (selected ? 'true' : 'false') + '">' +
      '<div><div class="raceTitle">' + esc(race.series) + '</div><div class="small">' + esc(race.track) + '</div>' +
      '<span class="classTag">' + esc(race.carClass) + '</span>' +
      (race.license ? '<span class="classTag">' + esc(race.license) + '</span>' : '') + '</div>' +
      '<div><b data-countdown="' + esc(Number(race.startTimestamp)) + '">' +
      countdownText(race.startTimestamp, Date.now()) + '</b><div class="small">' + esc(race.startAt) + '</div></div>' +
      '<div><b>' + esc(race.duration) + '</b><div class="small">' + week + '</div></div>' +
      '<div><span class="badge' + warn + '">' + content.status + '</span><div class="small">' + line + '</div></div>' +
      '</button>';
  }

  function renderRaces(list) {
    if (Array.isArray(list)) state.races = list;
    const queue = $('queue');
    const rows = shownRows();
    if ($('raceCount')) $('raceCount').textContent = rows.length + ' races';
    if (!queue) return;
    queue.classList.remove('loading');
    if (!rows.length) {
      queue.innerHTML = '<div class="empty">No matching races. Adjust filters or refresh the schedule.</div>';
      if ($('raceDetail')) $('raceDetail').innerHTML = '<div class="detailSection small">Select a race to view details.</div>';
      state.selection = null;
      state.selected = null;
      return;
    }
    const wanted = state.selected;
    const kept = wanted && rows.find((row) =>
      row.race.series === wanted.series && Number(row.race.startTimestamp) === wanted.start);
    const chosen = kept || rows[0];
    let markup = '';
    let group = null;
    const field = state.mode === 'track' ? 'track' : state.mode === 'series' ? 'series' : null;
    for (const row of rows) {
      if (field && text(row.race[field]) !== group) {
        group = text(row.race[field]);
        markup += '<div class="groupHeader">' + esc(group) + '</div>';
      }
      markup += rowMarkup(row, row === chosen);
    }
    queue.innerHTML = markup;
    selectRace(chosen.index);
  }

  function section(title, body) {
    return '<section class="detailSection"><div class="eyebrow">' + title + '</div>' + body + '</section>';
  }

  function lapText(seconds) {
    if (typeof fmtLap === 'function') return fmtLap(seconds);
    const value = Number(seconds);
    if (!Number.isFinite(value) || value <= 0) return '—';
    const millis = Math.round(value * 1000);
    return Math.floor(millis / 60000) + ':' + ((millis % 60000) / 1000).toFixed(3).padStart(6, '0');
  }

  function lastSessionText(race) {
    let sessions = [];
    try {
      sessions = state.readSessions() || [];
    } catch (_) {
      sessions = [];
    }
    const track = norm(race.track);
    const cars = text(race.cars).split(',').map(norm).filter(Boolean);
    const match = (Array.isArray(sessions) ? sessions : []).find((session) => session &&
      norm(session.track) === track && cars.includes(norm(session.car)));
    if (!match) return 'No matching local session. Official results have not been imported.';
    const when = new Date(match.start).toLocaleString([], { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
    const position = Number(match.position);
    return [when, lapText(match.bestLap) + ' best',
      Number.isFinite(position) && position > 0 ? 'P' + position + ' observed' : 'No position recorded'].join(' · ');
  }

  function selectRace(index) {
    const race = state.races[index];
    const panel = $('raceDetail');
    if (!race || !panel) return;
    state.selection = index;
    state.selected = { series: race.series, start: Number(race.startTimestamp) };
    for (const row of document.querySelectorAll('#queue [data-race]')) {
      const on = Number(row.dataset.race) === index;
      row.classList.toggle('selected', on);
      row.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
    const content = contentStatus(race);
    const alertsOn = storedFlag('velorin.alerts') === '1';
    const minutes = Math.max(0, minutesTo(race.startTimestamp, Date.now()));
    const defs = [
      ['Starts in', minutes + ' min · ' + text(race.startAt)],
      ['Race length', text(race.duration)],
      ['License', race.license ? text(race.license) : 'Requirement unavailable'],
      ['Schedule', race.frequency ? text(race.frequency) : 'Listed start time'],
      ['Track owned', content.track],
      ['Eligible car owned', content.car],
    ].map(([label, value]) => '<dt>' + label + '</dt><dd>' + esc(value) + '</dd>').join('');
    panel.innerHTML =
      section('SERIES DETAILS', '<h2>' + esc(race.series) + '</h2><span class="classTag">' + esc(race.discipline) +
        '</span><span class="classTag">' + esc(race.carClass) + '</span>') +
      section('TRACK', '<h4>' + esc(race.track) + '</h4><div class="raceArtwork"></div>') +
      section('CARS', '<p>' + esc(text(race.cars).trim() ? race.cars : 'Car list unavailable from this source') + '</p>') +
      section('SCHEDULE', '<dl class="definitionList">' + defs + '</dl>') +
      section('LAST RECORDED SESSION', '<p class="raceLastSession">' + esc(lastSessionText(race)) + '</p>') +
      '<section class="detailSection"><div class="toggleRow"><b>Race alerts</b>' +
      '<button type="button" class="btn raceAlertToggle">' + (alertsOn ? 'On' : 'Off') + '</button></div>' +
      '<button type="button" class="btn primary raceGuideLink">Open iRacing Race Guide ↗</button>' +
      '<p class="small">Opens the iRacing web interface. Select this series there; direct registration is not connected.</p>' +
      '</section>';
    const artwork = panel.querySelector('.raceArtwork');
    if (race.trackId && typeof VelorinTrackLayout !== 'undefined' && VelorinTrackLayout &&
        typeof VelorinTrackLayout.mount === 'function') {
      try {
        VelorinTrackLayout.mount(artwork, race.trackId);
      } catch (error) {
        pageLog('warn', 'Race track artwork: ' + String(error));
      }
    }
    panel.querySelector('.raceAlertToggle').addEventListener('click', () => {
      if (typeof toggleRaceAlerts === 'function') toggleRaceAlerts();
      if (state.selection !== null) selectRace(state.selection);
    });
    const link = panel.querySelector('.raceGuideLink');
    link.addEventListener('click', () => {
      if (!invoke) return;
      invoke('open_external_url', { url: RACE_GUIDE_SITE_URL }).catch((error) => {
        link.textContent = 'Could not open iRacing';
        pageLog('warn', 'Open race guide: ' + (error && error.message ? error.message : String(error)));
      });
    });
  }

  function updateCountdowns() {
    const now = Date.now();
    for (const element of document.querySelectorAll('[data-countdown]')) {
      element.textContent = countdownText(element.dataset.countdown, now);
    }
  }

  function hasBridge() {
    const bridge = window.VelorinDesktop;
    return !!(bridge && bridge.core && typeof bridge.core.invoke === 'function');
  }

  function setup() {
    if (state.wired) return;
    state.wired = true;
    for (const button of document.querySelectorAll('[data-race-mode]')) {
      button.addEventListener('click', () => {
        state.mode = button.dataset.raceMode;
        for (const other of document.querySelectorAll('[data-race-mode]')) other.classList.toggle('active', other === button);
        renderRaces();
      });
    }
    for (const [id, type] of [['raceSearch', 'input'], ['ownedOnly', 'change'], ['raceHorizon', 'change']]) {
      if ($(id)) $(id).addEventListener(type, () => renderRaces());
    }
    if ($('refreshRaces')) $('refreshRaces').addEventListener('click', () => { if (typeof loadSchedule === 'function') loadSchedule(); });
    const queue = $('queue');
    if (queue) {
      queue.addEventListener('click', (event) => {
        const row = event.target instanceof Element ? event.target.closest('[data-race]') : null;
        if (row) selectRace(Number(row.dataset.race));
      });
    }
    if (!hasBridge()) {
      if ($('scheduleStatus')) $('scheduleStatus').textContent = 'Windows desktop connection required';
      if (queue) queue.innerHTML = '<div class="empty">Open the Windows desktop app to load your iRacing races.</div>';
    }
    setInterval(updateCountdowns, 1000);
  }

  function useSessions(read) {
    if (typeof read === 'function') state.readSessions = read;
  }

  window.VelorinRaceList = { renderRaces, selectRace, contentStatus, useSessions, setup };
  window.renderRaces = renderRaces;
  document.addEventListener('DOMContentLoaded', setup);
})();
