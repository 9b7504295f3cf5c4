// Twenty saved widgets brought back at a start, as the end-to-end restore test and the live benchmark use
// them: the layout stored through the main page, and a bridge call the main page makes every 25 ms.
import { evaluate, until } from './program.mjs';

// Places for the twenty widgets on a grid of five columns, `step` pixels apart.
export const gridPlaces = ([stepX, stepY]) =>
  Array.from({ length: 20 }, (_, index) => ({ x: 20 + (index % 5) * stepX, y: 20 + Math.floor(index / 5) * stepY }));

// Every widget on at a scale of 1.2 at its place, the overlay game chosen by hand (iRacing), click-through
// on; answers once the storage mirror has it, so a quit keeps it.
export async function saveTwentyWidgets(main, places) {
  const count = await evaluate(main, `((places) => {
    localStorage.setItem('velorin.autoGame.v1', '0');
    localStorage.setItem('velorin.overlayGame.v1', JSON.stringify({ game: 'iracing', port: 20777 }));
    localStorage.setItem('velorin.overlayClickThrough', '1');
    WIDGETS.forEach((widget, index) => {
      localStorage.setItem('velorin.widgetPrefs.' + widget, JSON.stringify({ enabled: true, scale: 1.2, opacity: 0.94 }));
      localStorage.setItem('velorin.widgetEnabled.' + widget, '1');
      localStorage.setItem('velorin.widgetPos.' + widget, JSON.stringify(places[index]));
    });
    return WIDGETS.length;
  })(${JSON.stringify(places)})`);
  if (count !== places.length) throw new Error(`the main page has ${count} widgets, not ${places.length}`);
  await until('the storage mirror idle', () => evaluate(main, 'VelorinStorageMirror.unconfirmed() === 0'), 20000);
}

// Starts the main page's calls; stopCalls ends them and answers [wall clock, milliseconds taken] of each.
export const startCalls = (main) => evaluate(main, `(() => {
  window.restoreCalls = [];
  window.restoreCalling = true;
  (async () => {
    while (window.restoreCalling) {
      const start = performance.now();
      await VelorinDesktop.core.invoke('get_replay_support', {});
      window.restoreCalls.push([Date.now(), performance.now() - start]);
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  })();
  return true;
})()`);
export const stopCalls = (main) => evaluate(main, '(window.restoreCalling = false, window.restoreCalls)');
