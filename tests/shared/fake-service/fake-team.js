"use strict";
// The in-memory team of the fake online service: members and their devices,
// roles, invitations and numbers common to every device. Plain JavaScript
// without modules, so the node service and a browser stand-in share it.
function createFakeTeam() {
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
        const code = Array.from({ length: 12 }, () => "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"[Math.floor(Math.random() * 32)]).join("");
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

  return { team, connect };
}

if (typeof module !== "undefined") module.exports = { createFakeTeam };
