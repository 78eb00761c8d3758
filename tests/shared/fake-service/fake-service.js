"use strict";
// A stand-in for the online service, on 127.0.0.1 only, for the host's and the
// window's tests: the Connect operations over an in-memory team, the support
// desk with its change stream, and paths that answer whatever a test needs to
// see the client handle.
//   node fake-service.js <cert.pem> <key.pem>
// prints "PORT <n>" once listening and stops when its standard input closes;
// lines on its standard input take it out of reach and back (see the end).
const crypto = require("node:crypto");
const fs = require("node:fs");
const https = require("node:https");
const { createFakeSupport } = require("./fake-support.js");
const { createFakeTeam } = require("./fake-team.js");

const [certFile, keyFile] = process.argv.slice(2);

const { team, connect } = createFakeTeam();
const { desk, support, answer } = createFakeSupport();

// ---- answers shaped by the test ----
function send(response, status, text, headers = {}) {
  response.writeHead(status, { "content-type": "application/json", ...headers });
  response.end(text);
}

// Every answer of a service path, as raw text, while /control/raw-answer {path, text} holds it
// ({path} alone ends it): a test makes the service send what no real one would.
const rawAnswers = new Map();

function handle(request, response, raw) {
  const url = new URL(request.url, "https://127.0.0.1");
  const parts = url.pathname.split("/").filter(Boolean);
  let body = null;
  try { body = JSON.parse(raw); } catch { body = null; }
  if (rawAnswers.has(url.pathname)) return send(response, 200, rawAnswers.get(url.pathname));

  if (url.pathname === "/v1/connect") {
    team.requests.push({ body, userAgent: request.headers["user-agent"], contentType: request.headers["content-type"] });
    const answer = connect(body);
    return send(response, answer.status, JSON.stringify(answer.body));
  }
  if (url.pathname === "/v1/support") {
    const reply = support(body);
    return send(response, reply.status, JSON.stringify(reply.body));
  }
  switch (parts[0]) {
    case "echo": // what the client sent, as the service saw it
      return send(response, 200, JSON.stringify({ method: request.method, raw, userAgent: request.headers["user-agent"],
        contentType: request.headers["content-type"] }));
    case "reply": // /reply/<status>: the request's "text" as the answer body
      return send(response, Number(parts[1]), body.text, body.headers || {});
    case "sized": { // /sized/<bytes>[/chunked]: one JSON string of exactly that many bytes
      const text = `"${"a".repeat(Number(parts[1]) - 2)}"`;
      if (parts[2] === "chunked") {
        response.writeHead(200, { "content-type": "application/json" });
        for (let at = 0; at < text.length; at += 65536) response.write(text.slice(at, at + 65536));
        return response.end();
      }
      return send(response, 200, text, { "content-length": Buffer.byteLength(text) });
    }
    case "silent": // accepts and never answers
      return;
    case "stalled-body": // a head, then half a body, then nothing
      response.writeHead(200, { "content-type": "application/json", "content-length": "100" });
      return response.write('{"partial":');
    case "redirect":
      return send(response, 302, JSON.stringify({ moved: true }), { location: "https://127.0.0.1/echo" });
    case "control": // the test's hand on the team: /control/status sets members of every later status
      if (parts[1] === "status") team.statusOverride = body || {};
      if (parts[1] === "raw-answer") {
        if (typeof body.text === "string") rawAnswers.set(body.path, body.text);
        else rawAnswers.delete(body.path);
      }
      if (parts[1] === "requests") return send(response, 200, JSON.stringify(team.requests));
      // /control/support sets {down, realtime, stream}; /control/support-answer {ticketId, text} answers as an adviser
      if (parts[1] === "support")
        Object.assign(desk, { down: Boolean(body.down), realtime: body.realtime !== false, streamAnswer: body.stream || null });
      if (parts[1] === "support-requests") return send(response, 200, JSON.stringify(desk.requests));
      if (parts[1] === "support-streams") return send(response, 200, JSON.stringify({ open: desk.listeners.size }));
      if (parts[1] === "support-answer") return send(response, 200, JSON.stringify({ message: answer(body.ticketId, body.text) }));
      return send(response, 200, JSON.stringify({ ok: true }));
    default:
      return send(response, 404, JSON.stringify({ code: "not_found", error: "Chemin inconnu" }));
  }
}

const server = https.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) }, (request, response) => {
  const chunks = [];
  request.on("data", (chunk) => chunks.push(chunk));
  request.on("end", () => handle(request, response, Buffer.concat(chunks).toString("utf8")));
});
// ---- the support change stream: a WebSocket that only sends ----
// The handshake of RFC 6455, then one unmasked text frame per event; what the
// page sends is read only to notice that it closes the stream.
function textFrame(text) {
  const payload = Buffer.from(text, "utf8");
  const head = payload.length < 126 ? Buffer.from([0x81, payload.length])
    : Buffer.from([0x81, 126, payload.length >> 8, payload.length & 0xff]);
  return Buffer.concat([head, payload]);
}

server.on("upgrade", (request, socket) => {
  const url = new URL(request.url, "https://127.0.0.1");
  const key = request.headers["sec-websocket-key"];
  if (url.pathname !== "/v1/support/stream" || !key || !desk.tokens.has(url.searchParams.get("token"))) {
    socket.end("HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\n\r\n");
    return;
  }
  const accept = crypto.createHash("sha1").update(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest("base64");
  socket.write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
    `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
  const listener = (event) => socket.write(textFrame(JSON.stringify(event)));
  desk.listeners.add(listener);
  const forget = () => desk.listeners.delete(listener);
  socket.on("data", (chunk) => {
    if ((chunk[0] & 0x0f) === 0x8) socket.end(Buffer.from([0x88, 0]));
  });
  socket.on("close", forget);
  socket.on("error", forget);
  listener({ type: "connected" });
});

// ---- the service out of reach ----
// A line "refuse" on standard input stops listening and drops every open
// connection, so a client meets a refused connection as with a service out of
// reach; "accept" listens again on the same port. Each answers on standard
// output once done: "REFUSING", or "PORT <n>" as at start.
const sockets = new Set();
server.on("connection", (socket) => {
  sockets.add(socket);
  socket.on("close", () => sockets.delete(socket));
});
let port = 0;
function listen() {
  server.listen(port, "127.0.0.1", () => {
    port = server.address().port;
    process.stdout.write(`PORT ${port}\n`);
  });
}
function refuse() {
  server.close(() => process.stdout.write("REFUSING\n"));
  for (const socket of sockets) socket.destroy();
}

listen();
require("node:readline").createInterface({ input: process.stdin }).on("line", (line) => {
  if (line === "refuse") refuse();
  if (line === "accept") listen();
});
process.stdin.on("end", () => process.exit(0));
process.stdin.on("close", () => process.exit(0));
