/* The page's one doorway to the host's snapshot, device and file commands.
   Inside the desktop shell every member forwards to a host command; in a
   plain browser the snapshot and the device record live in browser storage
   and the host-only members refuse. The bridge is looked up at every call,
   since the shell may inject it after this script ran. */
(function (root) {
  'use strict';

  const DATABASE = 'ondrix-facture-v1';
  const STORE = 'snapshots';
  const ENTRY = 'company';
  const SNAPSHOT_KEY = 'ondrix-facture-v1:snapshot';
  const DEVICE_KEY = 'ondrix-facture-v1:device';
  const DESKTOP_ONLY = 'Cette opération est disponible dans l’application Windows ou Android.';
  const INVALID_PDF = 'Le fichier PDF préparé est invalide.';
  const BASE64_CHUNK = 32768;
  const BASE64_SLICE = 3 * 32 * BASE64_CHUNK;

  function bridgeInvoke() {
    const bridge = root.__ONDRIX__;
    return bridge && typeof bridge.invoke === 'function' ? bridge.invoke.bind(bridge) : null;
  }

  const isNative = Boolean(bridgeInvoke());

  function hostOnly(run) {
    return async (...args) => {
      const invoke = bridgeInvoke();
      if (!invoke) throw new Error(DESKTOP_ONLY);
      return run(invoke, ...args);
    };
  }

  /* ---- Browser snapshot store ---- */

  function storeRequest(mode, operate) {
    return new Promise((resolve, reject) => {
      const factory = root.indexedDB;
      if (!factory) {
        reject(new Error('IndexedDB indisponible'));
        return;
      }
      let opening;
      try {
        opening = factory.open(DATABASE, 1);
      } catch (error) {
        reject(error);
        return;
      }
      opening.onupgradeneeded = () => {
        if (!opening.result.objectStoreNames.contains(STORE)) opening.result.createObjectStore(STORE);
      };
      opening.onerror = () => reject(opening.error || new Error('Ouverture de la base impossible'));
      opening.onsuccess = () => {
        const db = opening.result;
        let request;
        try {
          const transaction = db.transaction(STORE, mode);
          request = operate(transaction.objectStore(STORE));
          transaction.oncomplete = () => {
            db.close();
            resolve(request.result);
          };
          transaction.onerror = () => {
            db.close();
            reject(transaction.error || new Error('Transaction locale impossible'));
          };
          transaction.onabort = () => {
            db.close();
            reject(transaction.error || new Error('Enregistrement local annulé'));
          };
          request.onerror = () => reject(request.error || new Error('Opération locale impossible'));
        } catch (error) {
          db.close();
          reject(error);
        }
      };
    });
  }

  function savedTime(snapshot) {
    const time = Date.parse(snapshot && snapshot.savedAt);
    return Number.isNaN(time) ? -Infinity : time;
  }

  // The fallback copy: null when there is none, undefined when its text
  // cannot be read.
  function readFallbackCopy() {
    const text = root.localStorage.getItem(SNAPSHOT_KEY);
    if (text === null) return null;
    try {
      return JSON.parse(text);
    } catch {
      return undefined;
    }
  }

  // The fallback copy is written only when IndexedDB failed, so it can be the
  // newer of the two. IndexedDB failing leaves the fallback copy, and no copy
  // at all is a first start: the page runs and saves to local storage.
  async function browserLoad() {
    const fallback = readFallbackCopy();
    let stored = null;
    try {
      const entry = await storeRequest('readonly', (store) => store.get(ENTRY));
      if (entry !== undefined) stored = entry;
    } catch {
      // Absent, refused or broken: only the fallback copy is left.
    }
    if (fallback === undefined) {
      // An unreadable copy gives way to a good IndexedDB copy; alone it is
      // never taken for a first start, since the next save would replace
      // data that are still there.
      if (stored) return stored;
      throw new Error('Copie locale illisible');
    }
    if (!stored) return fallback;
    if (!fallback) return stored;
    return savedTime(fallback) > savedTime(stored) ? fallback : stored;
  }

  async function browserSave(copy) {
    try {
      await storeRequest('readwrite', (store) => store.put(copy, ENTRY));
    } catch {
      root.localStorage.setItem(SNAPSHOT_KEY, JSON.stringify(copy));
      return copy;
    }
    try {
      root.localStorage.removeItem(SNAPSHOT_KEY);
    } catch {
      // A stale fallback copy is older than the entry and loses to it on load.
    }
    return copy;
  }

  async function browserClear() {
    try {
      await storeRequest('readwrite', (store) => store.delete(ENTRY));
    } catch {
      // Nothing to keep: the fallback key goes next.
    }
    root.localStorage.removeItem(SNAPSHOT_KEY);
  }

  function browserDevice() {
    let id = root.localStorage.getItem(DEVICE_KEY);
    if (!id) {
      const cryptoObject = root.crypto;
      id = cryptoObject && typeof cryptoObject.randomUUID === 'function'
        ? cryptoObject.randomUUID()
        : `web-${Date.now()}-${Math.random().toString(16).slice(2)}`;
      root.localStorage.setItem(DEVICE_KEY, id);
    }
    return { id, platform: 'web', prefix: '', label: 'Navigateur', native: false };
  }

  /* ---- Well-formed text ---- */

  // The host reads JSON as UTF-8 and refuses a lone UTF-16 surrogate, which a
  // string of the page may hold (a broken character pasted in); each becomes
  // U+FFFD, so one bad character can never block saving.
  const SURROGATES = /[\uD800-\uDBFF][\uDC00-\uDFFF]|[\uD800-\uDFFF]/g;

  function wellFormedText(text) {
    return text.replace(SURROGATES, (found) => (found.length === 2 ? found : '\uFFFD'));
  }

  // Keys are defined as own members, "__proto__" included.
  function wellFormedCopy(value) {
    if (typeof value === 'string') return wellFormedText(value);
    if (Array.isArray(value)) return value.map(wellFormedCopy);
    if (value === null || typeof value !== 'object') return value;
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [wellFormedText(key), wellFormedCopy(item)]));
  }

  // What crosses the bridge: the value as JSON writes it, its texts well formed.
  function bridgeCopy(value) {
    return wellFormedCopy(JSON.parse(JSON.stringify(value)));
  }

  /* ---- Members ---- */

  async function load() {
    const invoke = bridgeInvoke();
    if (!invoke) return browserLoad();
    const answer = await invoke('load_snapshot', {});
    return answer === undefined || answer === null ? null : answer;
  }

  async function save(snapshot) {
    const copy = bridgeCopy(snapshot);
    copy.savedAt = new Date().toISOString();
    const invoke = bridgeInvoke();
    if (!invoke) return browserSave(copy);
    const confirmation = await invoke('save_snapshot', { snapshot: copy });
    return { ...copy, ...confirmation };
  }

  // The changes cross the bridge as a whole save's snapshot would, and the
  // copy that crossed is answered with the confirmation: what the host now
  // holds is made of it, never of the page's own objects.
  async function saveChanges(changes) {
    const sent = bridgeCopy(changes);
    const invoke = bridgeInvoke();
    if (!invoke) throw new Error(DESKTOP_ONLY);
    return { saved: await invoke('save_snapshot_changes', { changes: sent }), sent };
  }

  // The host writes the snapshot as it crossed, stamped, and answers the
  // stamps: the copy that crossed is answered with them, so what the page
  // keeps as stored is made of it, never of the page's own objects.
  function restoring(command) {
    return hostOnly(async (invoke, snapshot) => {
      const sent = JSON.parse(JSON.stringify(snapshot));
      return { saved: await invoke(command, { snapshot: sent }), sent };
    });
  }

  async function clear() {
    const invoke = bridgeInvoke();
    if (!invoke) return browserClear();
    return invoke('clear_snapshot', {});
  }

  async function deviceInfo() {
    const invoke = bridgeInvoke();
    if (!invoke) return browserDevice();
    return { ...(await invoke('device_info', {})), native: true };
  }

  // Whether the host's data folder can be read but not written; the browser's
  // own storage always takes writes.
  async function folderStatus() {
    const invoke = bridgeInvoke();
    if (!invoke) return { readOnly: false };
    return invoke('local_folder_status', {});
  }

  // The Base64 of each slice, a multiple of three bytes long, joined is the
  // Base64 of the whole: neither all the bytes nor a binary string of them
  // is held at once, which counts for a backup of several hundred megabytes.
  async function blobToBase64(blob) {
    const pieces = [];
    for (let start = 0; start < blob.size; start += BASE64_SLICE) {
      const bytes = new Uint8Array(await blob.slice(start, start + BASE64_SLICE).arrayBuffer());
      let binary = '';
      for (let at = 0; at < bytes.length; at += BASE64_CHUNK) {
        binary += String.fromCharCode.apply(null, bytes.subarray(at, at + BASE64_CHUNK));
      }
      pieces.push(root.btoa(binary));
    }
    return pieces.join('');
  }

  function pdfAction(command) {
    return hostOnly(async (invoke, blob, fileName, title = 'Document Ondrix') => {
      if (!(blob instanceof root.Blob) || blob.type !== 'application/pdf') throw new Error(INVALID_PDF);
      return invoke(`plugin:document-actions|${command}`, { dataBase64: await blobToBase64(blob), fileName, title });
    });
  }

  root.OndrixStorage = Object.freeze({
    isNative,
    load,
    save,
    saveChanges,
    clear,
    restore: restoring('restore_snapshot'),
    recover: restoring('recover_snapshot'),
    deviceInfo,
    folderStatus,
    costAccess: hostOnly((invoke, operation = 'status', pin = '') => invoke('cost_access', { operation, pin })),
    connectStatus: hostOnly((invoke) => invoke('connect_status', {})),
    connectAction: hostOnly((invoke, operation, data = {}) => invoke('connect_action', { operation, data })),
    // The shell's bridge sends a Blob as the Base64 of its bytes, part by
    // part: a backup's text is never whole in the page.
    saveBackup: hostOnly((invoke, blob, fileName) => invoke('plugin:document-actions|save_backup', {
      dataBase64: blob, fileName,
    })),
    blobToBase64,
    savePdf: pdfAction('save_pdf'),
    sharePdf: pdfAction('share_pdf'),
    printPdf: pdfAction('print_pdf'),
  });
})(typeof globalThis !== 'undefined' ? globalThis : this);
