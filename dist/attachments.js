/* Files that records point to travel between the page and the host as
   Base64 text. A decoded text is checked before its bytes are trusted. */
const OndrixAttachments = (function () {
  'use strict';

  // One pass without groups: a grouped pattern backtracks and takes a third
  // of a second per page image in WebKit's engine.
  const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

  function decode(text) {
    const value = String(text === null || text === undefined ? '' : text);
    if (value.length % 4 !== 0 || !BASE64.test(value)) throw new Error('Données Base64 invalides.');
    const binary = atob(value);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  return Object.freeze({ decode });
})();
