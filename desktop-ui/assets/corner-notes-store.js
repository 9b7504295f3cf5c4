// The corner notebook's store: per-turn notes for one car on one track configuration, kept as one JSON
// document in web storage and moved between PCs as a backup file. A notebook keeps the parsed document in
// memory only as a copy of the stored text: every operation reads that text again and parses it anew when
// another page changed it. The page global is VelorinCornerStore (CommonJS export when required).
//
//   KEY, TYPING_KEY, limits, carKey(text), key(note), parse(text) -> notes (throws)
//   create(storage) -> { list(), get(note), save(note, {deferWrite}), remove(note), export(),
//                        import(text) -> {added, kept}, flush(), unwritten() }
// Notes handed out are frozen: they are the notebook's own copy.
// Typing not yet in the stored notebook is kept under TYPING_KEY (a small notebook of just those notes),
// so what was typed survives a crash of the program: a notebook made over storage that still holds it
// takes in each of its notes that is newer than the stored one, and writes the notebook. The copy names
// the stored notebook it was typed over (its "base", a fingerprint of the text): a typed note the
// notebook lacks is taken in only while the notebook is still that one, since any later write of it
// carried every typed note but one the user cleared. So a cleared note never comes back, whichever of
// the notebook's write and the copy's removal a crash kept.
(function (root) {
  'use strict';

  const KEY = 'velorin.corner-notes.v1';
  const TYPING_KEY = 'velorin.corner-notes.typing.v1';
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

  function freeze(note) {
    if (note.pin) Object.freeze(note.pin);
    return Object.freeze(note);
  }

  function parse(text) {
    return parseDocument(text).notes;
  }

  // The notes and the parsed document (whose "base" the typing copy carries).
  function parseDocument(text) {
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
    return { data, notes };
  }

  // The length and a 32-bit FNV-1a hash of a stored notebook text ("none" when nothing is stored). Taken
  // when the text is read or written, both of which walk the whole text anyway, never at a keystroke.
  function fingerprint(text) {
    if (text === null || text === undefined) return 'none';
    let hash = 0x811c9dc5;
    for (let at = 0; at < text.length; at += 1) {
      hash ^= text.charCodeAt(at);
      hash = Math.imul(hash, 0x01000193);
    }
    return text.length + ':' + (hash >>> 0).toString(16);
  }

  // The compact document is HEAD, the notes' own compact texts joined by commas, and TAIL.
  const HEAD = '{"format":"' + FORMAT + '","version":1,"notes":[';
  const TAIL = ']}';

  // A notebook in memory: the validated notes, their positions by identity and (once a write needs them)
  // their compact texts with the document's length, so a change to one note rebuilds the document text
  // without serialising the others again. `text` is the stored text it was read from or written as.
  function book(text, notes) {
    return { text, notes, index: indexOf(notes), parts: null, size: 0, base: fingerprint(text) };
  }

  function indexOf(notes) {
    const index = new Map();
    notes.forEach((note, at) => index.set(key(note), at));
    return index;
  }

  function withParts(notebook) {
    if (!notebook.parts) {
      notebook.parts = notebook.notes.map((note) => JSON.stringify(note));
      notebook.size = measure(notebook.parts);
    }
    return notebook;
  }

  function measure(parts) {
    return HEAD.length + TAIL.length + Math.max(0, parts.length - 1) + parts.reduce((sum, part) => sum + part.length, 0);
  }

  function fork(notebook) {
    const from = withParts(notebook);
    return {
      text: undefined, notes: from.notes.slice(), index: new Map(from.index), parts: from.parts.slice(), size: from.size,
      base: undefined,
    };
  }

  // Replaces the note of the same identity in its place or appends it; refuses (changing nothing) when the
  // notebook would break its limits.
  function put(notebook, clean) {
    const identity = key(clean);
    const part = JSON.stringify(clean);
    const at = notebook.index.get(identity);
    const count = notebook.notes.length + (at === undefined ? 1 : 0);
    const size = at === undefined ? notebook.size + part.length + (notebook.notes.length ? 1 : 0)
      : notebook.size - notebook.parts[at].length + part.length;
    if (count > MAX_NOTES || size > MAX_CHARS) throw new Error(FULL);
    if (at === undefined) {
      notebook.index.set(identity, notebook.notes.length);
      notebook.notes.push(clean);
      notebook.parts.push(part);
    } else {
      notebook.notes[at] = clean;
      notebook.parts[at] = part;
    }
    notebook.size = size;
  }

  function documentText(notebook) {
    return HEAD + withParts(notebook).parts.join(',') + TAIL;
  }

  function storageError(error) {
    return new Error(error && error.message ? error.message : String(error));
  }

  // The stored text is read on every operation, so a change by another page is seen by the next one, but
  // it is parsed again only when it differs from the text last read or written. Saves made with
  // { deferWrite: true } (typing) change the notebook in memory at once and reach storage with the next
  // flush() or the next operation that writes; until then every operation here sees them.
  function create(storage) {
    let stored = null; // the notebook as last read or written
    let unreadable = null; // {text, error} of a stored text that failed to parse
    let working = null; // stored plus the deferred saves, until they are written
    const pending = new Map(); // identity -> note of the deferred saves
    let lost = null; // a deferred save that no longer fitted after another page wrote

    function storedText() {
      let text;
      try {
        text = storage.getItem(KEY);
      } catch (error) {
        throw storageError(error);
      }
      return text === undefined ? null : text;
    }

    function current() {
      const text = storedText();
      if (stored && stored.text === text) return working || stored;
      if (unreadable && unreadable.text === text) throw unreadable.error;
      let notes;
      try {
        notes = text === null ? [] : parse(text);
      } catch (error) {
        unreadable = { text, error };
        stored = null;
        throw error;
      }
      unreadable = null;
      stored = book(text, notes.map(freeze));
      if (working) {
        // Another page wrote while typing was unwritten: the typed notes go on top of its notebook.
        working = fork(stored);
        for (const [identity, clean] of pending) {
          try {
            put(working, clean);
          } catch (error) {
            pending.delete(identity);
            lost = error;
          }
        }
      }
      return working || stored;
    }

    let typingStored = true; // whether TYPING_KEY may hold notes (until the first look at it)

    // The deferred saves as a notebook of their own, written at every one; a refusal only loses the
    // copy that a crash would need, so it is not the typing's failure.
    function storeTyping() {
      try {
        storage.setItem(TYPING_KEY, HEAD + [...pending.values()].map((note) => JSON.stringify(note)).join(',') +
          '],"base":' + JSON.stringify(stored ? stored.base : 'none') + '}');
        typingStored = true;
      } catch (_) {
        // The notebook's own write will report what storage refuses.
      }
    }

    function dropTyping() {
      if (!typingStored) return;
      try {
        if (typeof storage.removeItem === 'function') storage.removeItem(TYPING_KEY);
        else storage.setItem(TYPING_KEY, '');
        typingStored = false;
      } catch (_) {
        // Left in place: its notes are no newer than the notebook's, so taking them in changes nothing.
      }
    }

    function write(notebook) {
      const text = documentText(notebook);
      try {
        storage.setItem(KEY, text);
      } catch (error) {
        throw storageError(error);
      }
      notebook.text = text;
      notebook.base = fingerprint(text);
      stored = notebook;
      working = null;
      pending.clear();
      dropTyping();
    }

    // Typing that a crash kept out of the notebook: each typed note newer than the stored one goes in, and
    // one the notebook lacks only while the notebook is the one it was typed over (a copy of the earlier
    // form names none). An unreadable copy or notebook is left alone, as is a notebook that would be full.
    function takeInTyping() {
      let text;
      try {
        text = storage.getItem(TYPING_KEY);
      } catch (_) {
        return;
      }
      if (text === null || text === undefined || text === '') {
        typingStored = false;
        return;
      }
      let typed;
      let next;
      let sameBase;
      try {
        typed = parseDocument(text);
        next = fork(current());
        sameBase = !Object.prototype.hasOwnProperty.call(typed.data, 'base') || typed.data.base === stored.base;
      } catch (_) {
        return;
      }
      let newer = false;
      try {
        for (const note of typed.notes) {
          const at = next.index.get(key(note));
          if (at === undefined ? !sameBase : next.notes[at].updatedAt >= note.updatedAt) continue;
          put(next, freeze(note));
          newer = true;
        }
        if (newer) write(next);
        else dropTyping();
      } catch (_) {
        // Kept under its own key until the notebook can take it.
      }
    }

    function flush() {
      const failure = lost;
      lost = null;
      if (working) {
        try {
          current();
          if (working) write(working);
        } catch (error) {
          // What storage refused is dropped here, so this notebook again shows what is stored; the view
          // keeps the typed text as its unsaved draft.
          working = null;
          pending.clear();
          throw error;
        }
      }
      if (failure) throw failure;
    }

    takeInTyping();
    return Object.freeze({
      list: () => current().notes.slice(),
      get(note) {
        const notebook = current();
        const at = notebook.index.get(key(note));
        return at === undefined ? undefined : notebook.notes[at];
      },
      save(note, options) {
        const clean = freeze(validate(note));
        const notebook = current();
        if (options && options.deferWrite) {
          const next = working || fork(notebook);
          put(next, clean);
          working = next;
          pending.set(key(clean), clean);
          storeTyping();
        } else {
          const next = fork(notebook);
          put(next, clean);
          write(next);
        }
        return clean;
      },
      remove(note) {
        const identity = key(note);
        const next = fork(current());
        const at = next.index.get(identity);
        if (at !== undefined) {
          next.notes.splice(at, 1);
          next.parts.splice(at, 1);
          next.index = indexOf(next.notes);
          next.size = measure(next.parts);
        }
        write(next);
      },
      export: () => documentText(current()),
      import(text) {
        const incoming = parse(text);
        const next = fork(current());
        let added = 0;
        let kept = 0;
        for (const note of incoming) {
          if (next.index.has(key(note))) {
            kept += 1;
          } else {
            put(next, freeze(note));
            added += 1;
          }
        }
        write(next);
        return { added, kept };
      },
      flush,
      unwritten: () => working !== null || lost !== null,
    });
  }

  const api = Object.freeze({ KEY, TYPING_KEY, limits, carKey, key, parse, create });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.VelorinCornerStore = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
