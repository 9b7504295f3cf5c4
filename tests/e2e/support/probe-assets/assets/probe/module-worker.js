// The engine probe's module worker: it imports an app asset as a module and answers each message with
// the length of the vector it was sent.
import { Vector3 } from '../vendor/three.module.min.js';

self.onmessage = (event) => {
  self.postMessage({ length: new Vector3(...event.data).length() });
};
