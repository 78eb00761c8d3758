/* Files that records point to (purchase invoices, official certificates), kept outside the
   snapshot under the SHA-256 of their bytes and checked on every read. Inside the desktop shell
   the host stores them; in a plain browser they live in IndexedDB. Records hold only the
   identifier; backups carry the bytes. */
(function (root) {
  'use strict';

  const LIMIT = 20 * 1024 * 1024;
  const CHUNK = 32768;
  const DATABASE = 'ondrix-attachments-v1';
  const STORE = 'files';
  const IDENTIFIER = /^[0-9a-f]{64}$/;

  function fail(message) {
    throw new Error(message);
  }

  function bridgeInvoke() {
    const bridge = root.__ONDRIX__;
    return bridge && typeof bridge.invoke === 'function' ? bridge.invoke.bind(bridge) : null;
  }

  function asBytes(bytes) {
    if (bytes instanceof Uint8Array) return bytes;
    if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
    if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    fail('Pièce jointe illisible.');
  }

  function startsWith(bytes, signature) {
    return signature.every((byte, i) => bytes[i] === byte);
  }

  function mime(input) {
    const bytes = asBytes(input);
    if (startsWith(bytes, [0x25, 0x50, 0x44, 0x46, 0x2d])) return 'application/pdf';
    if (startsWith(bytes, [0xff, 0xd8, 0xff])) return 'image/jpeg';
    if (startsWith(bytes, [0x89, 0x50, 0x4e, 0x47])) return 'image/png';
    fail('Choisissez une photo JPG/PNG ou un fichier PDF.');
  }

  async function hash(input) {
    const digest = new Uint8Array(await root.crypto.subtle.digest('SHA-256', asBytes(input)));
    return Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('');
  }

  function base64(input) {
    const bytes = asBytes(input);
    let binary = '';
    for (let start = 0; start < bytes.length; start += CHUNK) {
      binary += String.fromCharCode.apply(null, bytes.subarray(start, start + CHUNK));
    }
    return root.btoa(binary);
  }

  function decode(text) {
    const binary = root.atob(String(text));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  /* ---- Browser store ---- */

  function storeRequest(mode, operate) {
    return new Promise((resolve, reject) => {
      if (!root.indexedDB) {
        reject(new Error('IndexedDB indisponible'));
        return;
      }
      const opening = root.indexedDB.open(DATABASE, 1);
      opening.onupgradeneeded = () => {
        if (!opening.result.objectStoreNames.contains(STORE)) opening.result.createObjectStore(STORE);
      };
      opening.onerror = () => reject(opening.error || new Error('Écriture annulée'));
      opening.onsuccess = () => {
        const db = opening.result;
        try {
          const transaction = db.transaction(STORE, mode);
          const request = operate(transaction.objectStore(STORE));
          transaction.oncomplete = () => {
            db.close();
            resolve(request.result);
          };
          transaction.onerror = () => {
            db.close();
            reject(transaction.error || new Error('Écriture annulée'));
          };
          transaction.onabort = () => {
            db.close();
            reject(transaction.error || new Error('Écriture annulée'));
          };
        } catch (error) {
          db.close();
          reject(error);
        }
      };
    });
  }

  /* ---- Store and read ---- */

  // `text`, when given, is already the Base64 of `input` as the host reads it, and goes as it is.
  async function put(input, expected = '', text = '') {
    const bytes = asBytes(input);
    if (bytes.length === 0 || bytes.length > LIMIT) fail('Une pièce jointe doit peser entre 1 octet et 20 Mo.');
    const type = mime(bytes);
    const id = await hash(bytes);
    if (expected && expected !== id) fail('Pièce jointe altérée.');
    const invoke = bridgeInvoke();
    if (invoke) await invoke('attachment_put', { id, dataBase64: text || base64(bytes) });
    else await storeRequest('readwrite', (store) => store.put(bytes, id));
    return { id, type, size: bytes.length };
  }

  function requireIdentifier(id) {
    if (typeof id !== 'string' || !IDENTIFIER.test(id)) fail('Identifiant de pièce jointe invalide.');
  }

  // The checked bytes of a stored file, with the host's own Base64 text of them inside the shell.
  async function read(id) {
    requireIdentifier(id);
    const invoke = bridgeInvoke();
    const text = invoke ? await invoke('attachment_get', { id }) : '';
    const found = invoke ? decode(text) : await storeRequest('readonly', (store) => store.get(id));
    if (!found) fail('La pièce jointe originale est absente.');
    const bytes = asBytes(found);
    if ((await hash(bytes)) !== id) fail('La pièce jointe est altérée.');
    return { bytes, type: mime(bytes), text };
  }

  async function get(id) {
    const { bytes, type } = await read(id);
    return new root.Blob([bytes], { type });
  }

  // Whether `text` is the one Base64 form of `bytes` (the alphabet, "=" padding, spare bits zero), the
  // only form the host takes: `bytes` decode from it, so a text of the canonical length whose last
  // group is the canonical one can hold neither spaces nor missing padding.
  function isCanonicalText(text, bytes) {
    if (typeof text !== 'string' || text.length !== Math.ceil(bytes.length / 3) * 4) return false;
    return text.endsWith(base64(bytes.subarray(bytes.length - (bytes.length % 3 || 3))));
  }

  // Every record must carry an `attachmentId`; one without makes `get` refuse its identifier.
  function distinctIds(records) {
    return [...new Set(records.map((record) => record && record.attachmentId))];
  }

  // Inside the shell a backup takes the text each file came in, checked, instead of encoding it again.
  async function exportFiles(records) {
    const files = [];
    for (const id of distinctIds(records)) {
      const { bytes, text } = await read(id);
      files.push({ id, dataBase64: isCanonicalText(text, bytes) ? text : base64(bytes) });
    }
    return files;
  }

  // A restore stores each file of the backup, then makes sure every record finds its file intact:
  // inside the shell the host reads them all in one check, none of them coming back to the page.
  // Each file is taken out of `files` as it is stored, so its text is not held past its own store.
  async function importFiles(files, records) {
    const list = Array.isArray(files) ? files : [];
    for (let index = 0; index < list.length; index += 1) {
      const file = list[index];
      list[index] = null;
      const bytes = decode(file.dataBase64);
      await put(bytes, file.id, isCanonicalText(file.dataBase64, bytes) ? file.dataBase64 : '');
    }
    const ids = distinctIds(records);
    const invoke = bridgeInvoke();
    if (!invoke) {
      for (const id of ids) await get(id);
      return;
    }
    ids.forEach(requireIdentifier);
    await invoke('attachment_check', { ids });
  }

  root.OndrixAttachments = Object.freeze({ limit: LIMIT, hash, mime, base64, decode, put, get, exportFiles, importFiles });
})(globalThis);
