/* A backup file read from its bytes. The snapshot and each attached file are
   parsed from their own slice of the file, so the whole file never becomes
   one more string: its text would be two bytes a character as soon as one
   Arabic name is in it, and the files' Base64 parsed out of such a text
   twice its size again. The result is what one JSON.parse of the whole text
   gives; whatever the slices cannot stand for (no top-level array
   `attachmentFiles`, a key written with escapes, a slice that does not
   parse) is read as that one whole text, so a file that is no JSON fails
   with the parser's own words, as it always did. */
(function (root) {
  'use strict';

  const QUOTE = 0x22;
  const BACKSLASH = 0x5c;
  const COMMA = 0x2c;
  const OPEN_OBJECT = 0x7b;
  const CLOSE_OBJECT = 0x7d;
  const OPEN_ARRAY = 0x5b;
  const CLOSE_ARRAY = 0x5d;
  const FILES_KEY = Array.from('"attachmentFiles"', (character) => character.charCodeAt(0));

  function isSpace(byte) {
    return byte === 0x20 || byte === 0x0a || byte === 0x0d || byte === 0x09;
  }

  // Past the closing quote of the string opened at `at`, or -1: a quote
  // closes it unless an odd run of backslashes stands before it.
  function stringEnd(bytes, at) {
    for (let from = at + 1; ;) {
      const quote = bytes.indexOf(QUOTE, from);
      if (quote < 0) return -1;
      let slashes = 0;
      while (bytes[quote - 1 - slashes] === BACKSLASH) slashes += 1;
      if (slashes % 2 === 0) return quote + 1;
      from = quote + 1;
    }
  }

  function isFilesKey(bytes, start, end) {
    return end - start === FILES_KEY.length && FILES_KEY.every((byte, index) => bytes[start + index] === byte);
  }

  function trimmed(bytes, start, end) {
    let from = start;
    let to = end;
    while (from < to && isSpace(bytes[from])) from += 1;
    while (to > from && isSpace(bytes[to - 1])) to -= 1;
    return { start: from, end: to };
  }

  // Where the value of the last top-level member `attachmentFiles` lies, and
  // each of its elements, when that value is an array; else null. Only the
  // strings and the brackets are followed: the parse of each slice checks
  // everything else.
  function filesLayout(bytes) {
    let depth = 0;
    let expectKey = false;
    let filesValue = false;
    let layout = null;
    let open = null;
    let elementStart = 0;
    for (let at = 0; at < bytes.length; at += 1) {
      const byte = bytes[at];
      if (byte === QUOTE) {
        const end = stringEnd(bytes, at);
        if (end < 0) return null;
        if (depth === 1 && expectKey) {
          if (bytes.subarray(at, end).includes(BACKSLASH)) return null;
          expectKey = false;
          filesValue = isFilesKey(bytes, at, end);
          // A later member of the name is the one the parse keeps.
          if (filesValue) layout = null;
        }
        at = end - 1;
      } else if (byte === OPEN_OBJECT || byte === OPEN_ARRAY) {
        if (depth === 0 && byte !== OPEN_OBJECT) return null;
        if (depth === 1 && filesValue && byte === OPEN_ARRAY) {
          open = { start: at, elements: [] };
          elementStart = at + 1;
        }
        depth += 1;
        if (depth === 1) expectKey = true;
      } else if (byte === CLOSE_OBJECT || byte === CLOSE_ARRAY) {
        if (depth === 2 && open) {
          if (byte !== CLOSE_ARRAY) return null;
          const element = trimmed(bytes, elementStart, at);
          if (element.start < element.end || open.elements.length) open.elements.push(element);
          layout = { start: open.start, end: at + 1, elements: open.elements };
          open = null;
        }
        depth -= 1;
        if (depth < 0) return null;
        if (depth === 0) return trimmed(bytes, at + 1, bytes.length).start === bytes.length ? layout : null;
      } else if (byte === COMMA) {
        if (depth === 1) {
          expectKey = true;
          filesValue = false;
        } else if (depth === 2 && open) {
          open.elements.push(trimmed(bytes, elementStart, at));
          elementStart = at + 1;
        }
      }
    }
    return null;
  }

  function decoded(bytes) {
    return new root.TextDecoder().decode(bytes);
  }

  // The file's snapshot with its `attachmentFiles` as one JSON.parse of the
  // file's UTF-8 text would give them; a file that is no JSON throws the
  // parser's error.
  function parse(bytes) {
    const layout = filesLayout(bytes);
    if (layout) {
      try {
        const files = layout.elements.map(({ start, end }) => JSON.parse(decoded(bytes.subarray(start, end))));
        const rest = new Uint8Array(layout.start + 2 + bytes.length - layout.end);
        rest.set(bytes.subarray(0, layout.start));
        rest.set([OPEN_ARRAY, CLOSE_ARRAY], layout.start);
        rest.set(bytes.subarray(layout.end), layout.start + 2);
        const snapshot = JSON.parse(decoded(rest));
        snapshot.attachmentFiles = files;
        return snapshot;
      } catch {
        // Read whole below, for the parser's own verdict.
      }
    }
    return JSON.parse(decoded(bytes));
  }

  root.OndrixBackupFile = Object.freeze({ parse });
})(globalThis);
