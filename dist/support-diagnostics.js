/* The optional technical record a support message may carry: the program's version and
   platform, the connection as the browser reports it, whether local saving is blocked, and
   the last error codes of the support panel. It holds no business data by construction:
   every member is taken from a closed list or is a time. The caller hands in what the page
   knows, so this module never reads the page itself. */
(function (root) {
  'use strict';

  const MAX_EVENTS = 10;
  const PLATFORMS = ['windows', 'android', 'web'];
  const SYNC_PHASES = ['unknown', 'idle', 'searching', 'connecting', 'waiting', 'transferring', 'choose', 'not-found', 'error', 'success'];
  const EVENT_CODES = ['none', 'unknown', 'network_unreachable', 'service_timeout', 'support_clock', 'rate_limited', 'support_storage',
    'support_conflict', 'support_invalid', 'storage_blocked', 'sync_conflict', 'sync_failed', 'pdf_failed'];

  const events = [];

  function isoTime(now) {
    const date = now === undefined ? new Date() : new Date(now);
    return Number.isNaN(date.getTime()) ? new Date().toISOString() : date.toISOString();
  }

  function oneOf(value, allowed, fallback) {
    return allowed.includes(value) ? value : fallback;
  }

  function connectionOf(online) {
    if (online === true) return 'online';
    if (online === false) return 'offline';
    return 'unknown';
  }

  /* ---- Events ---- */

  // Only codes from the closed list travel; anything else is "unknown", so no text of the
  // service or of the user can slip into a diagnostic.
  function record(code, now) {
    events.push({ at: isoTime(now), code: oneOf(code, EVENT_CODES, 'unknown') });
    if (events.length > MAX_EVENTS) events.splice(0, events.length - MAX_EVENTS);
  }

  /* ---- Records ---- */

  // technical: {version, platform, online, syncPhase, storageBlocked} as the page knows them.
  function snapshot(technical = {}, now) {
    return {
      schemaVersion: 1,
      version: typeof technical.version === 'string' ? technical.version : '',
      platform: oneOf(technical.platform, PLATFORMS, 'unknown'),
      connection: connectionOf(technical.online),
      syncPhase: oneOf(technical.syncPhase, SYNC_PHASES, 'unknown'),
      storageBlocked: technical.storageBlocked === true,
      capturedAt: isoTime(now),
      events: events.map((event) => ({ ...event })),
    };
  }

  // source () -> the page's facts (may be a promise); this system is never mid-sync, so "idle".
  async function collect(source) {
    const facts = (await source()) || {};
    return snapshot({ ...facts, syncPhase: 'idle' });
  }

  root.OndrixSupportDiagnostics = Object.freeze({ record, snapshot, collect, EVENT_CODES: Object.freeze([...EVENT_CODES]) });
})(typeof globalThis !== 'undefined' ? globalThis : this);
