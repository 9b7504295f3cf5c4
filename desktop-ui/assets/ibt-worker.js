// The .ibt import worker: one import per message whose data is a file. Posts {progress: percent} while it
// reads, then exactly one of {laps, notice} or {error: message}. The page terminates it after the answer.
/* global importScripts, VelorinIBT */
importScripts('lap-file.js', 'ibt-reader.js');

self.onmessage = async (event) => {
  const file = event.data;
  if (!(file instanceof Blob)) return;
  try {
    const laps = await VelorinIBT.read(file, (progress) => self.postMessage({ progress }));
    self.postMessage({ laps: Array.from(laps), notice: laps.notice });
  } catch (error) {
    self.postMessage({ error: error && error.message ? error.message : String(error) });
  }
};
