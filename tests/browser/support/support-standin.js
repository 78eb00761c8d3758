"use strict";
// A stand-in for the host's support commands and, behind them, a small support desk, run in the
// page after the host stand-in. window.supportDesk lets a test read what was stored and sent,
// cut the network, answer as the desk and make the next request or save fail.
function installSupportStandIn(initial) {
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const inner = window.__ONDRIX__;
  const at = (minute) => `2026-03-02T08:${String(minute).padStart(2, "0")}:00Z`;
  const desk = {
    stored: clone(initial && initial.stored) ?? null,
    hours: clone(initial && initial.hours) ?? null,
    stream: { available: false },
    sent: [],
    saves: 0,
    offline: false,
    failNext: {},
    failSave: null,
    tickets: {},
    messages: {},
    files: {},
    humanRead: {},
    seq: 0,
    minute: 0,
    // An answer of the desk, as a person ("agent") or the assistant ("ai"), with an optional file.
    answer(ticketId, text, role = "agent", file = null) {
      const id = `desk-${++this.seq}`;
      if (file) this.files[id] = file;
      this.messages[ticketId].push({ id, seq: this.seq, role, text, attachment_id: file ? id : null, created_at: at(++this.minute) });
      this.tickets[ticketId].last_reply = this.seq;
      this.tickets[ticketId].unread = (this.tickets[ticketId].unread || 0) + 1;
      this.tickets[ticketId].updated_at = at(this.minute);
      return id;
    },
  };
  function customerMessage(data) {
    const message = { id: data.messageId, seq: ++desk.seq, role: "customer", text: data.text, attachment_id: data.attachment ? data.messageId : null, created_at: at(++desk.minute) };
    if (data.attachment) desk.files[data.messageId] = { name: data.attachment.name, mime: "application/octet-stream", data: data.attachment.data };
    desk.messages[data.ticketId].push(message);
    desk.tickets[data.ticketId].updated_at = message.created_at;
    return { messageId: data.messageId, ticket: desk.tickets[data.ticketId], message, hours: desk.hours };
  }
  const operations = {
    list: () => ({ tickets: Object.values(desk.tickets), hours: desk.hours, nextOffset: null }),
    create: (data) => {
      desk.tickets[data.ticketId] = { id: data.ticketId, title: data.title, reference: `SUP-${Object.keys(desk.tickets).length + 1}`, status: "new", mode: "ai", created_at: at(desk.minute) };
      desk.messages[data.ticketId] = [];
      return customerMessage(data);
    },
    reply: (data) => customerMessage(data),
    detail: (data) => ({ ticket: desk.tickets[data.ticketId], messages: desk.messages[data.ticketId] || [], humanReadSeq: desk.humanRead[data.ticketId] || 0, olderBefore: null, hours: desk.hours }),
    attachment: (data) => ({ file: desk.files[data.attachmentId] }),
    read: (data) => {
      desk.tickets[data.ticketId].unread = 0;
      return {};
    },
    handoff: (data) => {
      desk.tickets[data.ticketId].mode = "human";
      return {};
    },
    stream: () => desk.stream,
  };
  async function invoke(name, args = {}) {
    await new Promise((resolve) => setTimeout(resolve, 5));
    if (name === "support_load") return clone(desk.stored);
    if (name === "support_save") {
      if (desk.failSave) throw desk.failSave;
      desk.saves += 1;
      desk.stored = clone(args.value);
      return null;
    }
    if (name === "support_request") {
      desk.sent.push([args.operation, clone(args.data)]);
      if (desk.offline) throw JSON.stringify({ code: "network_unreachable", message: "Connexion indisponible." });
      if (desk.failNext[args.operation]) {
        const text = desk.failNext[args.operation];
        delete desk.failNext[args.operation];
        throw text;
      }
      return clone(operations[args.operation](args.data));
    }
    return inner.invoke(name, args);
  }
  window.supportDesk = desk;
  window.__ONDRIX__ = Object.freeze({ invoke, listen: inner.listen });
}

// The init script of a page with both stand-ins.
function supportPage({ host = {}, support = {} } = {}) {
  const { installHostStandIn } = require("./host-standin.js");
  return `(${installHostStandIn})(${JSON.stringify(host)});(${installSupportStandIn})(${JSON.stringify(support)});`;
}

module.exports = { installSupportStandIn, supportPage };
