/* The update controller: a small state machine that decides when to ask the host for a newer
   official version, remembers the user's deferral and drives the three update commands. It has no
   page access: the bridge call, the storage and the clock are handed to it. */
(function (root) {
  'use strict';

  const KEY = 'ondrix-official-updates-v1';
  const MINUTE = 60 * 1000;
  const HOUR = 60 * MINUTE;
  const RETRY_AFTER = 15 * MINUTE;
  const QUIET_AFTER_SUCCESS = 6 * HOUR;
  const DEFERRAL = 72 * HOUR;

  function failureCode(error) {
    const text = error && typeof error === 'object' && 'message' in error ? String(error.message) : String(error === undefined || error === null ? '' : error);
    const code = text.replace(/^Error: /, '');
    return code || 'update_network';
  }

  function create({ invoke, storage, now = () => Date.now(), changed = () => {} }) {
    const state = { busy: false, phase: 'idle', result: null, error: '', notify: false };

    function preferences() {
      try {
        const value = JSON.parse(storage.getItem(KEY));
        return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
      } catch (error) {
        return {};
      }
    }

    function remember(changes) {
      try {
        storage.setItem(KEY, JSON.stringify({ ...preferences(), ...changes }));
      } catch (error) {
        // A preference that cannot be written only means an earlier check next time.
      }
    }

    function notifyChange() {
      changed({ ...state, result: state.result ? { ...state.result } : null });
    }

    function available() {
      return Boolean(state.result && state.result.available);
    }

    function deferred(result, at) {
      const saved = preferences();
      return result.version === saved.deferredVersion && at < Number(saved.deferUntil);
    }

    async function run(phase, command) {
      state.busy = true;
      state.phase = phase;
      state.error = '';
      notifyChange();
      try {
        return await command();
      } catch (error) {
        state.error = failureCode(error);
        state.phase = 'error';
        return false;
      } finally {
        state.busy = false;
        notifyChange();
      }
    }

    async function check(manual = false) {
      if (state.busy) return false;
      const at = now();
      if (!manual) {
        const saved = preferences();
        if (at - Number(saved.lastAttempt || 0) < RETRY_AFTER) return false;
        if (at - Number(saved.lastSuccess || 0) < QUIET_AFTER_SUCCESS) return false;
      }
      remember({ lastAttempt: at });
      return run('checking', async () => {
        const result = await invoke('check_update');
        state.result = result;
        remember({ lastSuccess: now() });
        state.phase = result && result.available ? 'available' : 'current';
        state.notify = Boolean(result && result.available) && !deferred(result, now());
        return true;
      });
    }

    function later() {
      if (available()) remember({ deferredVersion: state.result.version, deferUntil: now() + DEFERRAL });
      state.notify = false;
      notifyChange();
    }

    async function download() {
      if (state.busy || !available()) return false;
      return run('downloading', async () => {
        await invoke('download_update', { version: state.result.version });
        state.result = { ...state.result, ready: true };
        state.phase = 'ready';
        return true;
      });
    }

    async function install(prepare = async () => {}) {
      if (state.busy || !available() || !state.result.ready) return false;
      return run('installing', async () => {
        await prepare();
        await invoke('install_update', { version: state.result.version, consent: true });
        state.phase = 'installer';
        return true;
      });
    }

    return { state, check, later, download, install };
  }

  const api = Object.freeze({ create, KEY });
  root.OndrixUpdatesCore = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
