/*
 * Produces the JavaScript the host runs in the page. bridge_script gives the script that sets up
 * window.__ONDRIX__ with invoke and listen; event_script gives a statement that hands one event to
 * the handlers added through listen. Both are tied to the same run key: the page puts it in each
 * message it posts, and the DOM event that carries host events has it in its name. Calls go out
 * through invoke, which sends long arguments ahead in parts and collects long replies before
 * reading them.
 */
#include "bridge_script.h"

namespace ondrix {
namespace {

// PART_BYTES is 4194304 / 4 * 3 = 3145728, a multiple of three, so each full Blob part becomes
// exactly 4194304 Base64 characters with no padding, and the parts join into one valid Base64
// text. TOLD works as a marker because other replies start with "value" or "error", and
// AnswerParts::add writes "answer" first; the two must change together. The loops await each post
// before the next, which keeps the indexes in the order AnswerParts::take demands. CHUNK bounds
// how many arguments one fromCharCode call receives.
constexpr const char* kBridge = R"JS((() => {
  const key = KEY;
  const channel = window.webkit.messageHandlers.ondrixIpc;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const text = (e) => String(e && typeof e === "object" && "message" in e ? e.message : e);

  // Text arguments longer than one part, and Blobs as the Base64 of their
  // bytes, go ahead of their call part by part, each sent once the host has
  // taken the one before: a backup is never whole in one more string or
  // message on either side. A part never ends between the two halves of a
  // surrogate pair.
  const PART = 4194304;
  const PART_BYTES = PART / 4 * 3;
  const CHUNK = 32768;
  let transfers = 0;

  // A reply longer than one part comes back the same way: the host tells how
  // many parts it has, the page takes each once it holds the one before, and
  // the joined text is read once, as any other reply.
  const TOLD = '{"answer":';

  async function wholeReply(reply) {
    if (!reply.startsWith(TOLD)) return reply;
    const { answer, parts } = JSON.parse(reply);
    const texts = [];
    for (let index = 0; index < parts; index += 1) texts.push(await post(JSON.stringify({ key, answer, index })));
    return texts.join("");
  }

  function answerOf(reply) {
    const answer = JSON.parse(reply);
    if ("error" in answer) throw answer.error;
    return answer.value;
  }

  const isBlob = (v) => typeof Blob === "function" && v instanceof Blob;

  function longMembers(args) {
    if (!args || typeof args !== "object" || Array.isArray(args)) return [];
    return Object.keys(args).filter((member) => isBlob(args[member]) ||
      (typeof args[member] === "string" && args[member].length > PART));
  }

  function base64(bytes) {
    let binary = "";
    for (let at = 0; at < bytes.length; at += CHUNK) binary += String.fromCharCode.apply(null, bytes.subarray(at, at + CHUNK));
    return btoa(binary);
  }

  function* textParts(value) {
    for (let at = 0; at < value.length;) {
      let end = Math.min(at + PART, value.length);
      const last = value.charCodeAt(end - 1);
      if (end < value.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
      yield value.slice(at, end);
      at = end;
    }
  }

  // An empty Blob still sends its one empty part: the member is present.
  async function* blobParts(blob) {
    let at = 0;
    do {
      yield base64(new Uint8Array(await blob.slice(at, at + PART_BYTES).arrayBuffer()));
      at += PART_BYTES;
    } while (at < blob.size);
  }

  async function sendParts(transfer, member, value) {
    let index = 0;
    for await (const part of isBlob(value) ? blobParts(value) : textParts(value)) {
      answerOf(await post(JSON.stringify({ key, transfer, member, index, part })));
      index += 1;
    }
  }

  async function invoke(name, args) {
    let reply;
    try {
      let message;
      const bytes = isBytes(args);
      const plain = bytes || args === undefined ? {} : args;
      const long = longMembers(plain);
      if (!long.length) {
        message = JSON.stringify({ key, name: String(name), bytes, args: plain });
      } else {
        const transfer = ++transfers;
        const rest = { ...plain };
        for (const member of long) {
          delete rest[member];
          await sendParts(transfer, member, plain[member]);
        }
        message = JSON.stringify({ key, name: String(name), bytes, args: rest, transfer });
      }
      reply = await wholeReply(await post(message));
    } catch (e) {
      throw text(e);
    }
    return answerOf(reply);
  }

  function listen(event, handler) {
    if (typeof handler !== "function") throw new TypeError("listen needs a handler function");
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handler);
    return () => { listeners.get(name).delete(handler); };
  }

  window.addEventListener("ondrix-ipc:" + key, (e) => {
    const { event, payload } = JSON.parse(e.detail);
    for (const handler of listeners.get(event) || []) {
      try { handler({ event, payload }); } catch (error) { console.error(error); }
    }
  });

  Object.defineProperty(window, "__ONDRIX__", {
    value: Object.freeze({ invoke, listen }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

}  // namespace

std::string bridge_script(const std::string& key) {
  std::string script = kBridge;
  // Replaces only the first KEY, the one in `const key = KEY;`, so no other KEY may come before it
  // in the script. dump() adds the quotes: a key of ab12 gives `const key = "ab12";`.
  script.replace(script.find("KEY"), 3, nlohmann::json(key).dump());
  return script;
}

// The event name must stay the same as the one the script listens for, "ondrix-ipc:" followed by
// the key; otherwise the event reaches no handler.
std::string event_script(const std::string& key, const std::string& event, const nlohmann::json& payload) {
  nlohmann::json detail = {{"event", event}, {"payload", payload}};
  // The detail is dumped twice: once to JSON text, and again to make that text a quoted string
  // literal, which the listener passes to JSON.parse. Event "a" with payload 1 becomes
  // "{\"event\":\"a\",\"payload\":1}" in the statement.
  return "window.dispatchEvent(new CustomEvent(" + nlohmann::json("ondrix-ipc:" + key).dump() +
         ", {detail: " + nlohmann::json(detail.dump()).dump() + "}));";
}

}  // namespace ondrix
