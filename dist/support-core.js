/* The support conversation as this installation keeps it: one JSON value, loaded once and
   rewritten whole after every change, in strict order. Everything the user writes enters the
   outbox before any request, so nothing typed is lost when the service is away; the outbox is
   sent in the order of writing, retried with a bounded back-off, and parked on a refusal that
   no retry can cure. The synchronisation loop and the change stream are here too, with their
   clock, timers and socket handed in, so every rule runs in node as in the page. */
(function (root) {
  'use strict';

  const MAX_TEXT = 3000;
  const MAX_TITLE = 120;
  const SHORT_TITLE = 5;
  const TITLE_FROM_TEXT = 100;
  const MAX_ATTACHMENT_BYTES = 262144;
  const MAX_CACHE_CHARS = 2097152;
  const MAX_DETAIL_PAGES = 20;
  const SYNC_EVERY_MS = 15000;
  const FOLLOW_UP_SYNC_MS = 250;
  const STREAM_RETRY_MS = 30000;

  const PERMANENT = new Set(['support_contact_email', 'support_diagnostic_consent', 'support_invalid', 'support_attachment_consent',
    'support_attachment_large', 'support_attachment_invalid', 'support_conflict', 'support_forbidden', 'not_found']);
  const CREATE_KEYS = ['title', 'text', 'category', 'severity', 'name', 'email', 'contactConsent', 'technicalConsent', 'aiConsent',
    'metadata', 'attachment', 'diagnostic', 'diagnosticConsent'];
  const REPLY_KEYS = ['ticketId', 'text', 'attachment', 'diagnostic', 'diagnosticConsent'];

  /* ---- Small rules ---- */

  function fail(code) {
    return new Error(code);
  }

  function clone(value) {
    return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function emptyStore() {
    return { version: 1, tickets: {}, messages: {}, queue: [], drafts: {}, seen: {}, readPending: {}, attachments: {}, hours: null };
  }

  // The service's error text is the JSON of {code, message}; every other failure is its own code.
  function errorCode(error) {
    let text;
    if (error && typeof error === 'object') {
      text = typeof error.code === 'string' && error.code ? error.code : error.message;
    }
    if (text === undefined || text === null || text === '') text = String(error);
    try {
      const parsed = JSON.parse(text);
      if (isObject(parsed) && typeof parsed.code === 'string' && parsed.code) return parsed.code;
    } catch (notJson) {
      // A bare code or sentence stands as it is.
    }
    return String(text);
  }

  function isPermanent(code) {
    return PERMANENT.has(code);
  }

  // 4 s after the first failure, doubling to at most 120 s.
  function retryDelay(attempts) {
    return Math.min(120000, 2000 * 2 ** Math.min(attempts, 6));
  }

  // 2 s after the first close, doubling to at most 60 s.
  function reconnectDelay(attempt) {
    return Math.min(60000, 2000 * 2 ** Math.min(attempt, 5));
  }

  function decodedBytes(data) {
    if (typeof data !== 'string' || data.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(data)) return null;
    try {
      return root.atob(data);
    } catch (invalid) {
      return null;
    }
  }

  function startsWith(bytes, signature) {
    return signature.every((code, index) => bytes.charCodeAt(index) === code);
  }

  const SIGNATURES = [
    [0x25, 0x50, 0x44, 0x46, 0x2d],
    [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a],
    [0xff, 0xd8, 0xff],
  ];

  function fileKind(bytes) {
    if (startsWith(bytes, SIGNATURES[0])) return 'application/pdf';
    if (startsWith(bytes, SIGNATURES[1])) return 'image/png';
    if (startsWith(bytes, SIGNATURES[2])) return 'image/jpeg';
    return '';
  }

  // A file's type by its first bytes (PDF, PNG or JPEG, else empty): the type it claims is not trusted.
  function fileType(data) {
    const bytes = decodedBytes(data);
    return bytes === null ? '' : fileKind(bytes);
  }

  function checkAttachment(attachment) {
    if (!isObject(attachment) || attachment.consent !== true) throw fail('support_attachment_consent');
    const bytes = decodedBytes(attachment.data);
    if (bytes === null) throw fail('support_attachment_invalid');
    if (bytes.length > MAX_ATTACHMENT_BYTES) throw fail('support_attachment_large');
    if (!fileKind(bytes)) throw fail('support_attachment_invalid');
  }

  function trimmedText(value) {
    if (typeof value !== 'string') throw fail('support_invalid');
    const text = value.trim();
    if (!text || text.length > MAX_TEXT) throw fail('support_invalid');
    return text;
  }

  function titleOf(data) {
    let title = typeof data.title === 'string' ? data.title.trim() : '';
    if (!title) title = data.text.slice(0, TITLE_FROM_TEXT).trim();
    if (title.length < SHORT_TITLE) title = `Message — ${title}`;
    if (title.length > MAX_TITLE) throw fail('support_invalid');
    return title;
  }

  function validEmail(value) {
    // The contact rules are a global binding of the page, not a member of its global object.
    return typeof OndrixContacts !== 'undefined' && OndrixContacts.email(value) === true;
  }

  // The payload as it travels: only the members of its operation, consents applied.
  function outgoingPayload(operation, given) {
    if (operation !== 'create' && operation !== 'reply') throw fail('support_invalid');
    if (!isObject(given)) throw fail('support_invalid');
    if (typeof given.email === 'string' && given.email.trim() && !validEmail(given.email)) throw fail('support_contact_email');
    const data = {};
    for (const key of operation === 'create' ? CREATE_KEYS : REPLY_KEYS) {
      if (given[key] !== undefined) data[key] = clone(given[key]);
    }
    data.text = trimmedText(data.text);
    if (operation === 'reply' && (typeof data.ticketId !== 'string' || !data.ticketId)) throw fail('support_invalid');
    if (operation === 'create') {
      data.title = titleOf(data);
      data.category = data.category || 'question';
      data.severity = data.severity || 'normal';
      if (data.contactConsent !== true) {
        delete data.name;
        delete data.email;
      }
      if (data.technicalConsent !== true) delete data.metadata;
      else {
        const stated = isObject(data.metadata) ? data.metadata : {};
        data.metadata = { version: stated.version || '', platform: stated.platform || '' };
      }
    }
    if (data.diagnosticConsent !== true) delete data.diagnostic;
    if (data.attachment === null) delete data.attachment;
    if (data.attachment !== undefined) checkAttachment(data.attachment);
    return data;
  }

  function highestSeq(messages) {
    return (messages || []).reduce((high, message) => Math.max(high, Number(message.seq) || 0), 0);
  }

  function bySeq(left, right) {
    return (Number(left.seq) || 0) - (Number(right.seq) || 0);
  }

  function mergeTicket(store, ticket) {
    if (!isObject(ticket) || typeof ticket.id !== 'string' || !ticket.id) return null;
    store.tickets[ticket.id] = { ...(store.tickets[ticket.id] || {}), ...clone(ticket) };
    return store.tickets[ticket.id];
  }

  // Received messages replace the stored ones of the same id.
  function mergeMessages(store, ticketId, received) {
    const byId = new Map((store.messages[ticketId] || []).map((message) => [message.id, message]));
    for (const message of received) {
      if (isObject(message) && message.id !== undefined && message.id !== null) byId.set(message.id, clone(message));
    }
    store.messages[ticketId] = [...byId.values()].sort(bySeq);
  }

  function trimAttachmentCache(store) {
    const cache = store.attachments;
    while (JSON.stringify(cache).length > MAX_CACHE_CHARS && Object.keys(cache).length) {
      delete cache[Object.keys(cache)[0]];
    }
  }

  /* ---- The store ---- */

  function SupportStore({ read, write, request, uuid, now } = {}) {
    const newId = uuid || (() => root.crypto.randomUUID());
    const nowText = now || (() => new Date().toISOString());
    const nowMs = () => Date.parse(nowText());
    let state = null;
    let chain = Promise.resolve();
    let flushing = null;

    async function init() {
      const stored = await read();
      if (stored !== null && stored !== undefined) {
        const wellFormed = isObject(stored) && stored.version === 1 && Array.isArray(stored.queue)
          && isObject(stored.tickets) && isObject(stored.messages);
        if (!wellFormed) throw fail('support_storage');
      }
      state = { ...emptyStore(), ...clone(stored || {}) };
      return state;
    }

    // The only way to change the state. Writes never overlap and reach the host in call order;
    // the state moves on only once its whole new value is written.
    function mutate(fn) {
      const run = chain.then(async () => {
        if (!state) throw fail('support_storage');
        const copy = clone(state);
        const result = fn(copy);
        trimAttachmentCache(copy);
        await write(copy);
        state = copy;
        return result;
      });
      chain = run.catch(() => {});
      return run;
    }

    function draft(key, value) {
      return mutate((store) => {
        store.drafts[key] = clone(value);
      });
    }

    async function enqueue(operation, given) {
      const data = outgoingPayload(operation, given);
      data.messageId = newId();
      if (operation === 'create') data.ticketId = newId();
      const queuedAt = nowText();
      await mutate((store) => {
        store.queue.push({ operation, data, queuedAt, state: 'pending', attempts: 0 });
        if (operation === 'create') {
          store.tickets[data.ticketId] = { id: data.ticketId, title: data.title, reference: '', status: 'pending', created_at: queuedAt };
          delete store.drafts.new;
        } else {
          delete store.drafts[data.ticketId];
        }
      });
      return data.ticketId;
    }

    async function retry(messageId, text) {
      const corrected = text === undefined || text === null ? null : trimmedText(text);
      return mutate((store) => {
        const job = store.queue.find((entry) => entry.data.messageId === messageId);
        if (!job) throw fail('support_invalid');
        if (corrected !== null) job.data.text = corrected;
        job.state = 'pending';
        job.nextAttemptAt = 0;
        job.error = null;
      });
    }

    function confirmSent(job, answer) {
      return mutate((store) => {
        store.queue = store.queue.filter((entry) => entry.data.messageId !== job.data.messageId);
        const ticket = mergeTicket(store, answer.ticket);
        const ticketId = ticket ? ticket.id : job.data.ticketId;
        const list = store.messages[ticketId] || [];
        if (!list.some((message) => message.id === job.data.messageId)) {
          const message = isObject(answer.message) ? clone(answer.message) : {
            id: job.data.messageId, seq: 0, role: 'customer', text: job.data.text,
            attachment_id: job.data.attachment ? job.data.messageId : null, created_at: job.queuedAt,
          };
          store.messages[ticketId] = [...list, message].sort(bySeq);
        }
        if (answer.hours !== undefined) store.hours = clone(answer.hours);
      });
    }

    function noteFailure(job, code) {
      return mutate((store) => {
        const queued = store.queue.find((entry) => entry.data.messageId === job.data.messageId);
        if (!queued) return;
        queued.attempts = (Number(queued.attempts) || 0) + 1;
        queued.state = isPermanent(code) ? 'failed' : 'pending';
        queued.error = code;
        queued.nextAttemptAt = nowMs() + retryDelay(queued.attempts);
      });
    }

    function waitsForItsTicket(job) {
      return job.operation === 'reply'
        && state.queue.some((entry) => entry.operation === 'create' && entry.data.ticketId === job.data.ticketId);
    }

    async function walkQueue() {
      if (!state) throw fail('support_storage');
      let sent = 0;
      let rejected = 0;
      for (const job of clone(state.queue)) {
        if (job.state === 'failed' || (job.nextAttemptAt || 0) > nowMs() || waitsForItsTicket(job)) continue;
        try {
          const answer = await request(job.operation, job.data);
          if (!isObject(answer) || answer.messageId !== job.data.messageId) throw fail('support_invalid_response');
          await confirmSent(job, answer);
          sent += 1;
        } catch (error) {
          const code = errorCode(error);
          await noteFailure(job, code);
          if (!isPermanent(code)) throw error;
          rejected += 1;
        }
      }
      return { sent, rejected };
    }

    function flush() {
      if (!flushing) flushing = walkQueue().finally(() => { flushing = null; });
      return flushing;
    }

    async function flushReads() {
      if (!state) return;
      for (const [ticketId, seq] of Object.entries(state.readPending)) {
        try {
          await request('read', { ticketId, seq });
          await mutate((store) => {
            if (store.readPending[ticketId] === seq) delete store.readPending[ticketId];
          });
        } catch (stopped) {
          return;
        }
      }
    }

    async function refresh(search = '', offset = 0) {
      const answer = await request('list', { search, offset });
      await mutate((store) => {
        for (const ticket of Array.isArray(answer && answer.tickets) ? answer.tickets : []) mergeTicket(store, ticket);
        if (answer && answer.hours !== undefined) store.hours = clone(answer.hours);
      });
      await flushReads();
      return answer;
    }

    function keepDetail(id, answer) {
      return mutate((store) => {
        const ticket = mergeTicket(store, { ...(isObject(answer.ticket) ? answer.ticket : {}), id });
        if (answer.humanReadSeq !== undefined || ticket.humanReadSeq === undefined) ticket.humanReadSeq = Number(answer.humanReadSeq) || 0;
        const received = Array.isArray(answer.messages) ? answer.messages : [];
        mergeMessages(store, id, received);
        const fromDesk = highestSeq(received.filter((message) => isObject(message) && message.role !== 'customer'));
        ticket.last_reply = Math.max(Number(ticket.last_reply) || 0, fromDesk);
        if (answer.hours !== undefined) store.hours = clone(answer.hours);
      });
    }

    // Newer pages come first; older ones are fetched only to close the gap with what is stored.
    async function detail(id, before) {
      if (!state) throw fail('support_storage');
      const oldMax = highestSeq(state.messages[id]);
      const ask = (cursor) => request('detail', cursor === undefined || cursor === null ? { ticketId: id } : { ticketId: id, before: cursor });
      const first = await ask(before);
      let last = first;
      for (let page = 1; ; page += 1) {
        await keepDetail(id, last);
        const received = Array.isArray(last.messages) ? last.messages : [];
        const closed = (before !== undefined && before !== null) || oldMax === 0 || !last.olderBefore
          || received.some((message) => (Number(message.seq) || 0) <= oldMax);
        if (closed || page >= MAX_DETAIL_PAGES) break;
        last = await ask(last.olderBefore);
      }
      return { ...first, olderBefore: last.olderBefore };
    }

    async function markRead(id) {
      if (!state) return;
      const seq = highestSeq(state.messages[id]);
      if (seq <= (Number(state.seen[id]) || 0)) return;
      await mutate((store) => {
        store.seen[id] = seq;
        if (store.tickets[id]) store.tickets[id].unread = 0;
        if (seq > 0) store.readPending[id] = Math.max(Number(store.readPending[id]) || 0, seq);
      });
    }

    function unread() {
      if (!state) return 0;
      return Object.values(state.tickets).reduce((sum, ticket) => {
        if (typeof ticket.unread === 'number') return sum + ticket.unread;
        return sum + ((Number(ticket.last_reply) || 0) > (Number(state.seen[ticket.id]) || 0) ? 1 : 0);
      }, 0);
    }

    async function attachment(ticketId, attachmentId) {
      if (!state) throw fail('support_storage');
      if (state.attachments[attachmentId]) return clone(state.attachments[attachmentId]);
      const answer = await request('attachment', { ticketId, attachmentId });
      const file = answer && answer.file;
      if (!isObject(file) || typeof file.data !== 'string') throw fail('support_invalid_response');
      await mutate((store) => {
        store.attachments[attachmentId] = clone(file);
      });
      return clone(file);
    }

    return Object.freeze({
      init, mutate, draft, enqueue, retry, flush, refresh, detail, markRead, flushReads, unread, attachment, request,
      get state() { return state; },
    });
  }

  /* ---- The synchronisation loop and the change stream ---- */

  // panel: {search, openTicket, keepOlder, keepNextOffset, mayMarkRead, settled (error or null), visible}.
  // clock: {setTimeout, clearTimeout}; openSocket (url) -> an object with the WebSocket events.
  function SyncLoop({ store, panel, clock, openSocket }) {
    let running = false;
    let again = false;
    let socket = null;
    let connecting = false;
    let reconnect = null;
    let attempt = 0;
    let ticking = null;

    async function steps() {
      let flushFailure = null;
      try {
        await store.flush();
      } catch (error) {
        flushFailure = error;
      }
      try {
        const list = await store.refresh(panel.search(), 0);
        panel.keepNextOffset(list && list.nextOffset !== undefined ? list.nextOffset : null);
        const id = panel.openTicket();
        const ticket = id && store.state.tickets[id];
        if (ticket && ticket.status !== 'pending') {
          const answer = await store.detail(id);
          if (panel.openTicket() === id) {
            panel.keepOlder(answer.olderBefore || null);
            if (panel.mayMarkRead()) {
              await store.markRead(id);
              await store.flushReads();
            }
          }
        }
        panel.settled(flushFailure);
      } catch (error) {
        panel.settled(error);
      }
    }

    async function sync() {
      if (!store.state) return;
      if (running) {
        again = true;
        return;
      }
      running = true;
      try {
        await steps();
      } finally {
        running = false;
        if (again) {
          again = false;
          clock.setTimeout(sync, FOLLOW_UP_SYNC_MS);
        }
        if (!socket && panel.visible()) connectStream();
      }
    }

    function scheduleStream(delay) {
      reconnect = clock.setTimeout(() => {
        reconnect = null;
        connectStream();
      }, delay);
    }

    function listen(opened) {
      opened.onmessage = (event) => {
        let message;
        try {
          message = JSON.parse(event.data);
        } catch (notJson) {
          return;
        }
        if (!isObject(message)) return;
        if (message.type === 'connected') {
          attempt = 0;
          sync();
        } else if (message.type === 'changed') {
          sync();
        }
      };
      opened.onerror = () => opened.close();
      opened.onclose = () => {
        if (socket !== opened) return;
        socket = null;
        scheduleStream(reconnectDelay(attempt));
        attempt += 1;
      };
    }

    async function connectStream() {
      const hours = store.state && store.state.hours;
      if (socket || connecting || reconnect || !store.state || !panel.visible() || !isObject(hours) || hours.realtimeAvailable !== true) return;
      connecting = true;
      let answer;
      try {
        answer = await store.request('stream', {});
      } catch (failed) {
        connecting = false;
        scheduleStream(STREAM_RETRY_MS);
        return;
      }
      connecting = false;
      // The host adds the address whenever the service offers a stream; without one there is nowhere to go.
      if (!isObject(answer) || answer.available !== true || typeof answer.url !== 'string' || !answer.url) return;
      if (socket || !panel.visible()) return;
      socket = openSocket(`${answer.url}?token=${encodeURIComponent(answer.token === undefined ? '' : String(answer.token))}`);
      listen(socket);
    }

    // Hidden or left: the stream goes away without a reconnection; the next sync opens it again.
    function closeStream() {
      if (reconnect) clock.clearTimeout(reconnect);
      reconnect = null;
      const closing = socket;
      socket = null;
      if (closing) closing.close();
    }

    // Back online: every queued job is due at once.
    async function online() {
      if (!store.state) return;
      try {
        await store.mutate((value) => {
          for (const job of value.queue) job.nextAttemptAt = 0;
        });
      } catch (unsaved) {
        // The jobs keep their times; the sync below still tries what is due.
      }
      return sync();
    }

    function start() {
      if (ticking) return;
      const tick = () => {
        ticking = clock.setTimeout(tick, SYNC_EVERY_MS);
        if (panel.visible()) sync();
      };
      ticking = clock.setTimeout(tick, SYNC_EVERY_MS);
    }

    return Object.freeze({ sync, connectStream, closeStream, online, start, get streamOpen() { return Boolean(socket); } });
  }

  root.OndrixSupportCore = Object.freeze({
    SupportStore, SyncLoop, errorCode, isPermanent, retryDelay, reconnectDelay, fileType,
    MAX_TEXT, MAX_TITLE, MAX_ATTACHMENT_BYTES,
  });
})(typeof globalThis !== 'undefined' ? globalThis : this);
