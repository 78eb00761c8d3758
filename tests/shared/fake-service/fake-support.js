"use strict";
// The in-memory support desk of the fake online service: conversations, their
// messages, read marks, attachments and the change stream's subscribers.
// Plain JavaScript without modules, so the node service and a browser
// stand-in share it.
function createFakeSupport() {
  // ---- the desk ----
  const desk = {
    tickets: new Map(), // ticket id -> ticket
    messages: new Map(), // ticket id -> messages in seq order
    files: new Map(), // attachment id -> file
    requests: [], // every envelope received, in order
    down: false, // answers 503 to every support request while set
    realtime: true, // offers the change stream while set
    streamAnswer: null, // when set, what "stream" answers instead
    hours: {
      days: [1, 2, 3, 4, 5],
      start: "08:00",
      end: "17:00",
      closures: [],
      withinHours: true,
      nextOpening: "2026-01-05T08:00:00+01:00",
      aiAvailable: false,
      aiProvider: "",
      realtimeAvailable: true,
    },
    tokens: new Set(),
    listeners: new Set(), // functions that push one event to one stream
  };

  let counter = 0;
  const now = () => new Date().toISOString().replace("Z", "+00:00");

  function refuse(code, error, status = 400) {
    return { status, body: { code, error } };
  }

  function hours() {
    return { ...desk.hours, realtimeAvailable: desk.realtime };
  }

  function push(event) {
    for (const listener of desk.listeners) listener(event);
  }

  function addMessage(ticketId, role, text, attachmentId, id) {
    const list = desk.messages.get(ticketId);
    const message = { id: id || `msg-${++counter}`, seq: list.length + 1, role, text,
      attachment_id: attachmentId || null, created_at: now() };
    list.push(message);
    const ticket = desk.tickets.get(ticketId);
    ticket.updated_at = message.created_at;
    if (role !== "customer") {
      ticket.last_reply = message.seq;
      ticket.unread = (ticket.unread || 0) + 1;
    }
    return message;
  }

  function keepAttachment(messageId, attachment) {
    if (!attachment) return null;
    desk.files.set(messageId, { name: attachment.name, mime: "application/octet-stream", data: attachment.data });
    return messageId;
  }

  // ---- the operations ----
  function create(data) {
    if (!data || !data.ticketId || !data.messageId || !data.text) return refuse("support_invalid", "Message invalide");
    // A message sent twice (its answer lost on the way) is confirmed again, never stored twice.
    const already = desk.messages.get(data.ticketId);
    if (!already) {
      desk.tickets.set(data.ticketId, { id: data.ticketId, title: data.title, reference: `SUP-${1000 + desk.tickets.size + 1}`,
        status: "new", created_at: now(), updated_at: now(), mode: "human", unread: 0, last_reply: 0, humanReadSeq: 0 });
      desk.messages.set(data.ticketId, []);
    }
    return confirm(data);
  }

  function confirm(data) {
    const list = desk.messages.get(data.ticketId);
    let message = list.find((entry) => entry.id === data.messageId);
    if (!message) message = addMessage(data.ticketId, "customer", data.text, keepAttachment(data.messageId, data.attachment), data.messageId);
    return { status: 200, body: { messageId: data.messageId, ticket: desk.tickets.get(data.ticketId), message, hours: hours() } };
  }

  function reply(data) {
    if (!data || !desk.tickets.has(data.ticketId)) return refuse("not_found", "Conversation inconnue", 404);
    if (!data.messageId || !data.text) return refuse("support_invalid", "Message invalide");
    return confirm(data);
  }

  function list(data) {
    const search = String((data && data.search) || "").toLowerCase();
    const tickets = [...desk.tickets.values()].filter((ticket) => !search || ticket.title.toLowerCase().includes(search));
    return { status: 200, body: { tickets, hours: hours(), nextOffset: null } };
  }

  function detail(data) {
    const ticket = data && desk.tickets.get(data.ticketId);
    if (!ticket) return refuse("not_found", "Conversation inconnue", 404);
    const all = desk.messages.get(ticket.id);
    const older = data.before ? all.filter((message) => message.seq < data.before) : all;
    const messages = older.slice(-20);
    const olderBefore = messages.length && messages[0].seq > 1 ? messages[0].seq : null;
    return { status: 200, body: { ticket, messages, humanReadSeq: ticket.humanReadSeq, olderBefore, hours: hours() } };
  }

  function attachment(data) {
    const file = data && desk.files.get(data.attachmentId);
    if (!file) return refuse("not_found", "Pièce jointe inconnue", 404);
    return { status: 200, body: { file } };
  }

  function read(data) {
    const ticket = data && desk.tickets.get(data.ticketId);
    if (!ticket) return refuse("not_found", "Conversation inconnue", 404);
    ticket.unread = 0;
    return { status: 200, body: {} };
  }

  function stream() {
    if (desk.streamAnswer) return { status: 200, body: desk.streamAnswer };
    if (!desk.realtime) return { status: 200, body: { available: false } };
    const token = `tok-${++counter}`;
    desk.tokens.add(token);
    return { status: 200, body: { available: true, token } };
  }

  function handoff(data) {
    const ticket = data && desk.tickets.get(data.ticketId);
    if (!ticket) return refuse("not_found", "Conversation inconnue", 404);
    ticket.mode = "human";
    return { status: 200, body: {} };
  }

  const OPERATIONS = { hours: () => ({ status: 200, body: { hours: hours() } }), list, create, reply, detail, attachment,
    read, stream, handoff };

  function support(body) {
    desk.requests.push(body);
    if (desk.down) return refuse("service_unavailable", "maintenance", 503);
    const envelope = body && body.envelope;
    const payload = envelope && envelope.payload;
    if (!payload || envelope.kind !== "ondrix-support-request" || payload.purpose !== "ondrix-support-request")
      return refuse("support_invalid", "Demande invalide");
    const operation = OPERATIONS[payload.operation];
    if (!operation) return refuse("support_forbidden", "Opération inconnue", 403);
    return operation(payload.data);
  }

  // ---- the test's hand on the desk ----
  // An adviser answers a conversation; every open stream hears of it.
  function answer(ticketId, text) {
    if (!desk.tickets.has(ticketId)) return null;
    const message = addMessage(ticketId, "human", text);
    desk.tickets.get(ticketId).status = "waiting_customer";
    push({ type: "changed", ticketId });
    return message;
  }

  return { desk, support, answer, push };
}

if (typeof module !== "undefined") module.exports = { createFakeSupport };
