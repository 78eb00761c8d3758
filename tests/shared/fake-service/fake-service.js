"use strict";
// A stand-in for the online service, on 127.0.0.1 only, for the host's and the
// window's tests: the Connect operations over an in-memory team, and paths
// that answer whatever a test needs to see the client handle.
//   node fake-service.js <cert.pem> <key.pem>
// prints "PORT <n>" once listening and stops when its standard input closes.
const fs = require("node:fs");
const https = require("node:https");
const crypto = require("node:crypto");

const [certFile, keyFile] = process.argv.slice(2);

const ROLE_PERMISSIONS = {
  owner: ["documents", "payments", "contacts", "catalog", "settings", "members"],
  admin: ["documents", "payments", "contacts", "catalog", "settings", "members"],
  sales: ["documents", "contacts", "catalog"],
  accountant: ["documents", "payments", "contacts"],
  viewer: [],
};
const PREFIXES = { quote: "DEV", order: "CMD", delivery: "BL", invoice: "FAC", credit: "AV", receipt: "REC" };

// ---- the team ----
const team = {
  companyId: "cmp-fake-0001",
  companyName: "Société Témoin SARL",
  members: [{ member_id: "m-owner", name: "Amel Ben Salah", devices: 0, role: "owner", status: "active" }],
  devices: new Map(), // device id -> member id
  invitations: new Map(), // code -> member id
  counters: {},
  numbered: new Map(), // uuid -> numbering
  statusOverride: {},
  requests: [],
};

function memberOf(deviceId) {
  if (!team.devices.has(deviceId)) {
    // The first device of the team is the owner's; every later one joins the
    // member of the invitation it used, else the owner's for simplicity.
    const owner = team.members[0];
    team.devices.set(deviceId, owner.member_id);
    owner.devices += 1;
  }
  return team.members.find((member) => member.member_id === team.devices.get(deviceId));
}

let clock = Date.now();
function checkedAt() {
  clock = Math.max(clock + 1, Date.now());
  return new Date(clock).toISOString().replace("Z", "+00:00");
}

function statusFor(deviceId) {
  const member = memberOf(deviceId);
  return {
    companyId: team.companyId,
    companyName: team.companyName,
    role: member.role,
    permissions: ROLE_PERMISSIONS[member.role] || [],
    active: true,
    memberActive: member.status === "active",
    refreshBy: new Date(Date.now() + 3600_000).toISOString(),
    checkedAt: checkedAt(),
    documentTypes: Object.keys(PREFIXES),
    ...team.statusOverride,
  };
}

function refuse(code, error, status = 400) {
  return { status, body: { code, error } };
}

function connect(envelope) {
  const payload = envelope && envelope.action && envelope.action.payload;
  if (!payload || envelope.action.kind !== "ondrix-device-action") return refuse("invalid_action", "Action invalide");
  const { operation, data, deviceId } = payload;
  const member = memberOf(deviceId);
  const canManage = ROLE_PERMISSIONS[member.role].includes("members");
  switch (operation) {
    case "status":
      return { status: 200, body: { status: statusFor(deviceId) } };
    case "members":
      if (!canManage) return refuse("forbidden", "Droits insuffisants", 403);
      return { status: 200, body: { members: team.members, status: statusFor(deviceId) } };
    case "member_update": {
      if (!canManage) return refuse("forbidden", "Droits insuffisants", 403);
      const target = team.members.find((entry) => entry.member_id === data.memberId);
      if (!target) return refuse("not_found", "Utilisateur inconnu", 404);
      if (target.role === "owner") return refuse("forbidden", "Le propriétaire ne se modifie pas", 403);
      if (data.role && ROLE_PERMISSIONS[data.role] && data.role !== "owner") target.role = data.role;
      if (data.status === "active" || data.status === "suspended") target.status = data.status;
      return { status: 200, body: { status: statusFor(deviceId) } };
    }
    case "invite": {
      if (!canManage) return refuse("forbidden", "Droits insuffisants", 403);
      let target = team.members.find((entry) => entry.member_id === data.memberId);
      if (!target) {
        const name = String(data.name || "").trim();
        if (!name) return refuse("invalid_member", "Nom manquant");
        target = { member_id: `m-${team.members.length + 1}`, name, devices: 0, role: data.role || "sales", status: "active" };
        team.members.push(target);
      }
      const code = crypto.randomBytes(9).toString("base64url").toUpperCase();
      team.invitations.set(code, target.member_id);
      return { status: 200, body: { status: statusFor(deviceId), code, expiresAt: new Date(Date.now() + 600_000).toISOString() } };
    }
    case "number": {
      if (!ROLE_PERMISSIONS[member.role].includes("documents")) return refuse("forbidden", "Droits insuffisants", 403);
      if (!PREFIXES[data.type]) return refuse("invalid_type", "Type inconnu");
      if (!team.numbered.has(data.uuid)) {
        const number = (team.counters[data.type] || 0) + 1;
        team.counters[data.type] = number;
        const id = `${PREFIXES[data.type]}-CNX-${String(number).padStart(4, "0")}`;
        team.numbered.set(data.uuid, { uuid: data.uuid, companyId: team.companyId, id, number });
      }
      return { status: 200, body: { numbering: team.numbered.get(data.uuid), status: statusFor(deviceId) } };
    }
    default:
      return refuse("unknown_operation", "Opération inconnue");
  }
}

// ---- answers shaped by the test ----
function send(response, status, text, headers = {}) {
  response.writeHead(status, { "content-type": "application/json", ...headers });
  response.end(text);
}

function handle(request, response, raw) {
  const url = new URL(request.url, "https://127.0.0.1");
  const parts = url.pathname.split("/").filter(Boolean);
  let body = null;
  try { body = JSON.parse(raw); } catch { body = null; }

  if (url.pathname === "/v1/connect") {
    team.requests.push({ body, userAgent: request.headers["user-agent"], contentType: request.headers["content-type"] });
    const answer = connect(body);
    return send(response, answer.status, JSON.stringify(answer.body));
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
      if (parts[1] === "requests") return send(response, 200, JSON.stringify(team.requests));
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
server.listen(0, "127.0.0.1", () => process.stdout.write(`PORT ${server.address().port}\n`));
process.stdin.resume();
process.stdin.on("end", () => process.exit(0));
process.stdin.on("close", () => process.exit(0));
