#include "bridge_script.h"

namespace ondrix {
namespace {

constexpr const char* kBridge = R"JS((() => {
  const key = KEY;
  const channel = window.webkit.messageHandlers.ondrixIpc;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const text = (e) => String(e && typeof e === "object" && "message" in e ? e.message : e);

  function invoke(name, args) {
    let message;
    try {
      const bytes = isBytes(args);
      message = JSON.stringify({ key, name: String(name), bytes, args: bytes || args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(text(e));
    }
    return post(message).then((reply) => {
      const answer = JSON.parse(reply);
      if ("error" in answer) throw answer.error;
      return answer.value;
    }, (e) => { throw text(e); });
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
  script.replace(script.find("KEY"), 3, nlohmann::json(key).dump());
  return script;
}

std::string event_script(const std::string& key, const std::string& event, const nlohmann::json& payload) {
  nlohmann::json detail = {{"event", event}, {"payload", payload}};
  return "window.dispatchEvent(new CustomEvent(" + nlohmann::json("ondrix-ipc:" + key).dump() +
         ", {detail: " + nlohmann::json(detail.dump()).dump() + "}));";
}

}  // namespace ondrix
