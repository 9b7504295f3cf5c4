// Runs one map alignment off the page thread: each message {contours, points} answers {result} or {error}.
// Keeps nothing between messages; the caller ends the worker.
importScripts('track-map-fit.js');

self.onmessage = (event) => {
  const data = event.data || {};
  try {
    self.postMessage({ result: self.VelorinMapFit.align(data.contours, data.points) });
  } catch (error) {
    self.postMessage({ error: error && error.message ? String(error.message) : String(error) });
  }
};
