// Shared set-up of the Overlays, Settings and widget-manager page tests: the main page with a fake core
// that answers the widget commands, and a few readers of what the page sent.

export const waiting = { connected: false, source: 'irsdk-shared-memory', message: 'Waiting for iRacing' };

export function connected(fields = {}) {
  return {
    connected: true, source: 'irsdk-shared-memory', message: 'Connected to iRacing.', replay_detected: false,
    driver: { car_path: 'mx5 mx52016', car_screen_name: 'Global Mazda MX-5 Cup' },
    telemetry: { is_replay_playing: false },
    ...fields,
  };
}

// A race guide that answers one far-off race, so the Race Finder's load at start-up stays quiet.
const farRace = [{ series: 'Stand-in Cup', category: 'Sports Car', track: 'Stand-in Park', cars: ['Stand-in'],
  startTime: '2100-01-01T00:00:00.000Z' }];
export const quietRaceAnswers = { get_iracing_race_guide: farRace, get_public_week_planner: farRace };

const lmuNotRunning = 'Start LMU to sync its cars and maps (local WebUI port 6397). Existing cached maps remain available.';

// What the core answers the main page on a machine with no simulator running and no outside service in
// reach. The snapshot reads are left to the fake bridge, which answers the newest packet a test sent.
export const answers = {
  ...quietRaceAnswers,
  set_auto_hide_widgets: null,
  set_replay_support: true,
  get_app_diagnostics: { version: '2.4.16', telemetryMode: 'shared-pump', logPath: 'C:\\logs\\velorin.log' },
  write_client_log: null,
  get_autostart: false,
  set_widget_visible: true,
  hide_all_widgets: null,
  set_widget_scale: null,
  set_widget_clickthrough: null,
  set_widget_position: null,
  get_widget_position: [100, 200],
  open_log_folder: null,
  set_autostart: true,
  set_overlay_game: { game: 'iracing', port: 20777, message: '' },
  get_lmu_status: { state: 'waiting', message: 'Waiting for Le Mans Ultimate', runningGames: [], capture: { active: false } },
  get_lmu_catalog: { __reject: lmuNotRunning },
  get_lmu_track_map: { __reject: lmuNotRunning },
  get_track_layout: { __reject: 'Track layout metadata timed out. This configuration may need a newer map index.' },
  check_app_update: { configured: true, available: false },
  update_simulator_running: false,
};

export async function openMain(harness, options = {}) {
  const { responses = {}, ...rest } = options;
  const session = await harness.open('index.html', { responses: { ...answers, ...responses }, ...rest });
  await session.page.waitForLoadState('load');
  // The start-up is done once it has asked for the diagnostics (its last command).
  await session.page.waitForFunction(() =>
    window.__velorinFake.invokes().some((call) => call.name === 'get_app_diagnostics'));
  return session;
}

// The commands sent since the last clear, as "name widget value" lines for the widget commands.
export async function widgetCalls(session, names) {
  const calls = await session.invokes();
  return calls.filter((call) => names.includes(call.name)).map((call) => {
    const { widget, ...rest } = call.args;
    const values = Object.values(rest).map((value) => JSON.stringify(value)).join(' ');
    return [call.name, widget, values].filter((part) => part !== undefined && part !== '').join(' ');
  });
}

export function pause(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Sends a full telemetry packet the way the core does and waits for the page to take it in.
export async function sendPacket(session, packet) {
  await session.emit('velorin://telemetry', packet);
  await pause(80);
}

// A stand-in overlay-game selector; only what the widget manager asks of it.
export function useGame(page, game) {
  return page.evaluate((key) => {
    const offers = {
      iracing: null,
      lmu: ['session', 'fuel', 'gear', 'laptimes', 'speed', 'inputs', 'tyres', 'dash', 'weather'],
      f1: ['session', 'fuel', 'gear', 'laptimes', 'speed', 'inputs', 'tyres', 'flags', 'dash', 'weather', 'gforce', 'standings'],
    };
    const labels = { iracing: 'iRacing', lmu: 'Le Mans Ultimate', f1: 'F1 25/26' };
    window.VelorinGames = {
      current: () => key,
      supports: (widget) => offers[key] === null || offers[key].includes(widget),
      external: () => key !== 'iracing',
      label: () => labels[key],
      wheelSupported: () => key === 'iracing',
    };
  }, game);
}

// Waits until at least count commands of the given names were sent since the last clear.
export function waitForCalls(session, names, count) {
  return session.page.waitForFunction(([wanted, least]) =>
    window.__velorinFake.invokes().filter((call) => wanted.includes(call.name)).length >= least, [names, count]);
}

// An init script that holds every answer of the command `name` until the test lets it through:
// window.__held lists them oldest first, each a function that lets its answer through.
export function holdAnswers(name) {
  const hold = (command) => {
    const core = window.VelorinDesktop.core;
    const invoke = core.invoke;
    window.__held = [];
    core.invoke = (called, args) => {
      const answer = invoke.call(core, called, args);
      if (called !== command) return answer;
      return new Promise((resolve) => { window.__held.push(() => resolve(answer)); });
    };
  };
  return `(${hold})(${JSON.stringify(name)});`;
}
