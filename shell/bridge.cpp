#include "answer_parts.h"
#include "bridge_message.h"
#include "bridge_script.h"
#include "shell.h"
#include "transfers.h"
#include "webview_parts.h"

#include <sys/random.h>

#include <atomic>
#include <cstdio>

namespace ondrix {
namespace {

constexpr const char* kChannel = "ondrixIpc";
constexpr const char* kTooLargeReply = "Appel refusé : message trop volumineux";

struct BridgeState {
  WebKitWebView* view;
  const Dispatcher* dispatcher;
  std::string window;
  std::string key;
  Transfers transfers;
  AnswerParts answers;
};

BridgeState* g_bridge = nullptr;

// False from the moment the window goes: answers and events still arriving
// from workers are dropped, never handed to a web view being torn down.
std::atomic<bool> g_open{true};

// Always queued to the UI thread's loop, never run by the calling thread: a
// worker could otherwise take the loop's context while nobody owns it (during
// teardown) and call WebKit itself.
void on_ui_thread(GSourceFunc run, gpointer data) { g_idle_add_full(G_PRIORITY_DEFAULT, run, data, nullptr); }

std::string invoke_key() {
  unsigned char bytes[16];
  for (size_t got = 0; got < sizeof bytes;) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string hex;
  char digits[3];
  for (unsigned char b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    hex += digits;
  }
  return hex;
}

// The page's promise settles on the UI thread whatever thread answers.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  ReplyText text;
};

// What the page's promise receives: the reply itself, or, for one longer than
// a part, what the page needs to take it part by part.
std::string told_of(ReplyText text) {
  if (text.size() <= AnswerParts::kPart) return text.slice(0, text.size());
  std::optional<std::string> told = g_bridge->answers.add(std::move(text));
  if (told) return *told;
  return "{\"error\":" + nlohmann::json(kTooLargeReply).dump() + "}";
}

gboolean deliver(gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  if (!g_open) {
    // The page is gone; its reply objects go with the process.
    delete pending;
    return G_SOURCE_REMOVE;
  }
  const std::string told = told_of(std::move(pending->text));
  JSCValue* value = jsc_value_new_string(pending->js, told.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->js);
  delete pending;
  return G_SOURCE_REMOVE;
}

Reply::Sink sink_for(WebKitScriptMessageReply* reply, JSCContext* js) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  return [reply, js](const Outcome& outcome) {
    if (!g_open) return;
    // The answer is written around the value's own text, never wrapped in a
    // copy of the value: a whole company answers a save; an answer given as
    // text is not even copied.
    constexpr auto replace = nlohmann::json::error_handler_t::replace;
    ReplyText text;
    if (!outcome.ok()) {
      text.head = "{\"error\":" + nlohmann::json(outcome.error()).dump(-1, ' ', false, replace);
    } else if (outcome.text()) {
      text.head = "{\"value\":";
      text.body = outcome.text();
    } else {
      text.head = "{\"value\":" + outcome.value().dump(-1, ' ', false, replace);
    }
    text.tail = "}";
    auto* pending = new PendingReply{reply, js, std::move(text)};
    on_ui_thread(deliver, pending);
  };
}

void delete_part(gpointer part) { delete static_cast<std::string*>(part); }

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& bridge = *static_cast<BridgeState*>(data);
  BridgeMessage read;
  std::optional<std::string> refused;
  if (!is_app_uri(webkit_web_view_get_uri(bridge.view))) {
    refused = "Appel refusé : origine inconnue";
  } else if (!jsc_value_is_string(message)) {
    refused = malformed_bridge_message();
  } else {
    char* text = jsc_value_to_string(message);
    refused = read_bridge_message(text, bridge.key, read);
    g_free(text);
  }
  if (auto* take = std::get_if<BridgeTake>(&read); take && !refused) {
    std::string part;
    if (std::optional<std::string> problem = bridge.answers.take(*take, part)) {
      webkit_script_message_reply_return_error_message(reply, problem->c_str());
      return TRUE;
    }
    // Handed to the engine where it lies, without the terminated copy a C
    // string would need.
    auto* held = new std::string(std::move(part));
    GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(), delete_part, held);
    JSCValue* value = jsc_value_new_string_from_bytes(jsc_value_get_context(message), bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
  }
  if (auto* part = std::get_if<BridgePart>(&read); part && !refused) {
    // Settled at once: the page sends the next part only then, so that a
    // long argument is never queued whole between the processes.
    std::optional<std::string> problem = bridge.transfers.add(std::move(*part));
    Reply(std::string(), sink_for(reply, jsc_value_get_context(message)))
        .send(problem ? Outcome::refusal(*problem) : Outcome::answer(nullptr));
    return TRUE;
  }
  auto& call = std::get<BridgeCall>(read);
  if (!refused) refused = bridge.transfers.complete(call);
  Reply answer(call.name, sink_for(reply, jsc_value_get_context(message)));
  if (refused) {
    answer.send(Outcome::refusal(*refused));
    return TRUE;
  }
  // Nothing may leave a signal handler: a call that could not even be
  // started is settled by its reply, which answers when dropped.
  try {
    bridge.dispatcher->dispatch(Invoke{std::move(call.name), bridge.window, std::move(call.payload), std::move(answer)});
  } catch (...) {
  }
  return TRUE;
}

// What a page left unfinished goes with it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_STARTED) return;
  static_cast<BridgeState*>(data)->transfers.clear();
  static_cast<BridgeState*>(data)->answers.clear();
}

struct PendingEvent {
  std::string script;
};

gboolean run_event(gpointer data) {
  auto* event = static_cast<PendingEvent*>(data);
  if (g_bridge && g_open) {
    webkit_web_view_evaluate_javascript(g_bridge->view, event->script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  delete event;
  return G_SOURCE_REMOVE;
}

}  // namespace

void install_bridge(WebKitUserContentManager* content, WebKitWebView* view, const Dispatcher& dispatcher,
                    const std::string& window_label) {
  g_bridge = new BridgeState{view, &dispatcher, window_label, invoke_key(), {}};
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::ondrixIpc", G_CALLBACK(on_message), g_bridge);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), g_bridge);
  add_page_script(content, bridge_script(g_bridge->key).c_str(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
}

void emit_event(const std::string& event, const nlohmann::json& payload) {
  if (!g_bridge || !g_open) return;
  on_ui_thread(run_event, new PendingEvent{event_script(g_bridge->key, event, payload)});
}

void close_bridge() { g_open = false; }

}  // namespace ondrix
