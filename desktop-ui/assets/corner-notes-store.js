// The corner notebook's store: per-turn notes for one car on one track configuration, kept as one JSON
// document in web storage and moved between PCs as a backup file. It keeps nothing in memory: every
// operation reads and validates the stored text again, and writes all of it when it changes anything.
// The page global is VelorinCornerStore (CommonJS export when required).
//
//   KEY, limits, carKey(text), key(note), parse(text) -> notes (throws)
//   create(storage) -> { list(), get(note), save(note), remove(note), export(), import(text) -> {added, kept} }
(function (root) {
  'use strict';

  const KEY = 'velorin.corner-notes.v1';
  const FORMAT = 'velorin-corner-notes';
  const MAX_NOTES = 1500;
  const MAX_CHARS = 2000000;
  // A backup is judged by its compact form, so an indented export of a full notebook still imports; this
  // only bounds what is parsed at all (indentation of a full notebook adds well under a million characters).
  const MAX_BACKUP_CHARS = 3000000;
  const LMU_KEY = /^lmu:[a-f0-9]{40}$/;
  const TURN = /^\d{1,3}[A-Z]?$/;
  const STATUSES = ['none', 'practice', 'confident'];
  const limits = Object.freeze({
    car: 100, track: 160, corner: 12, braking: 240, gear: 40, line: 600, exit: 600, notes: 6000,
  });
  const TEXT_FIELDS = Object.keys(limits);

  const FULL = 'Notebook is full. Export a backup before removing old notes.';
  const TOO_BIG = 'Notebook file exceeds 2 MB.';
  const UNSUPPORTED = 'Unsupported corner notebook file.';

  function squash(text) {
    return text.trim().replace(/\s+/g, ' ');
  }

  function carKey(text) {
    return squash(text === undefined || text === null ? '' : String(text)).toLowerCase();
  }

  function key(note) {
    const corner = note && note.corner !== undefined && note.corner !== null ? String(note.corner) : '';
    return JSON.stringify([note ? note.trackId : undefined, carKey(note ? note.car : ''), corner.toUpperCase()]);
  }

  function validTrackId(id) {
    return (Number.isSafeInteger(id) && id >= 1) || (typeof id === 'string' && LMU_KEY.test(id));
  }

  function fraction(value) {
    return typeof value === 'number' && Number.isFinite(value) && value >= 0 && value <= 1;
  }

  function validate(note) {
    if (!note || typeof note !== 'object' || !validTrackId(note.trackId)) {
      throw new Error('Invalid track configuration in notebook.');
    }
    const texts = {};
    for (const field of TEXT_FIELDS) {
      const value = note[field] === undefined || note[field] === null ? '' : note[field];
      if (typeof value !== 'string' || value.length > limits[field]) {
        throw new Error('Invalid or oversized ' + field + ' field.');
      }
      texts[field] = value;
    }
    const car = squash(texts.car);
    const corner = texts.corner.toUpperCase();
    if (!car || !TURN.test(corner)) throw new Error('Choose a car and a valid turn number.');
    if (!STATUSES.includes(note.status)) throw new Error('Invalid practice status.');
    if (typeof note.updatedAt !== 'number' || !Number.isFinite(note.updatedAt) || note.updatedAt < 0) {
      throw new Error('Invalid note timestamp.');
    }
    const clean = {
      trackId: note.trackId, car, track: texts.track, corner, braking: texts.braking, gear: texts.gear,
      line: texts.line, exit: texts.exit, notes: texts.notes, status: note.status, updatedAt: note.updatedAt,
    };
    if (note.pin !== undefined && note.pin !== null) {
      if (!Array.isArray(note.pin) || note.pin.length !== 2 || !note.pin.every(fraction)) {
        throw new Error('Invalid corner marker.');
      }
      clean.pin = [note.pin[0], note.pin[1]];
    }
    return clean;
  }

  function documentOf(notes) {
    return { format: FORMAT, version: 1, notes };
  }

  function parse(text) {
    const source = String(text);
    let data;
    if (source.length > MAX_CHARS) {
      if (source.length > MAX_BACKUP_CHARS) throw new Error(TOO_BIG);
      try {
        data = JSON.parse(source);
      } catch (_) {
        throw new Error(TOO_BIG);
      }
      if (JSON.stringify(data).length > MAX_CHARS) throw new Error(TOO_BIG);
    } else {
      try {
        data = JSON.parse(source);
      } catch (error) {
        throw new Error(error && error.message ? error.message : String(error));
      }
    }
    if (!data || typeof data !== 'object' || data.format !== FORMAT || data.version !== 1 ||
        !Array.isArray(data.notes) || data.notes.length > MAX_NOTES) {
      throw new Error(UNSUPPORTED);
    }
    const notes = data.notes.map(validate);
    const seen = new Set();
    for (const note of notes) {
      const identity = key(note);
      if (seen.has(identity)) throw new Error('Duplicate corner notes in file.');
      seen.add(identity);
    }
    return notes;
  }

  function storageError(error) {
    return new Error(error && error.message ? error.message : String(error));
  }

  function create(storage) {
    function read() {
      let text;
      try {
        text = storage.getItem(KEY);
      } catch (error) {
        throw storageError(error);
      }
      return text === null || text === undefined ? [] : parse(text);
    }

    function write(notes) {
      if (notes.length > MAX_NOTES) throw new Error(FULL);
      const text = JSON.stringify(documentOf(notes));
      if (text.length > MAX_CHARS) throw new Error(FULL);
      try {
        storage.setItem(KEY, text);
      } catch (error) {
        throw storageError(error);
      }
    }

    return Object.freeze({
      list: read,
      get(note) {
        const identity = key(note);
        return read().find((stored) => key(stored) === identity);
      },
      save(note) {
        const clean = validate(note);
        const identity = key(clean);
        const notes = read();
        const index = notes.findIndex((stored) => key(stored) === identity);
        if (index >= 0) notes[index] = clean;
        else notes.push(clean);
        write(notes);
        return clean;
      },
      remove(note) {
        const identity = key(note);
        write(read().filter((stored) => key(stored) !== identity));
      },
      export() {
        return JSON.stringify(documentOf(read()));
      },
      import(text) {
        const incoming = parse(text);
        const notes = read();
        const stored = new Set(notes.map(key));
        let added = 0;
        let kept = 0;
        for (const note of incoming) {
          if (stored.has(key(note))) {
            kept += 1;
          } else {
            notes.push(note);
            stored.add(key(note));
            added += 1;
          }
        }
        write(notes);
        return { added, kept };
      },
    });
  }

  const api = Object.freeze({ KEY, limits, carKey, key, parse, create });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.VelorinCornerStore = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
