/*
 * Implements the protocol between page and host: the bridge script injected into local pages,
 * origin checks on URIs, parsing of page calls and the JSON texts sent back. A page calls
 * __RAVELO_IPC__.invoke, which posts {cmd, args} as text to the message handler. parse_call reads
 * that text, the host runs the command, and reply_text wraps the result as {ok} or {err}, which
 * the script's promise resolves or rejects. Events travel the other way: event_message builds
 * {event, id, payload}, and dispatch hands it to the handler registered under that id.
 */
#include "platform/linux/webview_bridge.hpp"

#include <glib.h>

namespace ravelo::platform::webview {

// The script message handler is captured at document start, so a page script
// that replaces window.webkit later cannot redirect the calls.
const std::string_view BRIDGE_SCRIPT = R"js((function () {
  'use strict';
  if (window.__RAVELO_IPC__) return;
  const channel = window.webkit.messageHandlers.ravelo;
  const post = channel.postMessage.bind(channel);
  const handlers = new Map();
  let nextHandler = 1;
  const ipc = Object.freeze({
    invoke(cmd, args) {
      let message;
      try {
        message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        return Promise.reject(String(e));
      }
      return post(message).then((text) => {
        const reply = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(reply, 'ok')) return reply.ok;
        throw reply.err;
      });
    },
    register(fn) {
      const id = nextHandler++;
      handlers.set(id, fn);
      return id;
    },
    unregister(id) {
      handlers.delete(id);
    },
    dispatch(id, message) {
      const fn = handlers.get(id);
      if (fn) fn(message);
    },
  });
  Object.defineProperty(window, '__RAVELO_IPC__', { value: ipc, writable: false, configurable: false });
})();)js";

namespace {

struct Origin {
  std::string scheme;
  std::string host;
  int port = -1;
  bool has_userinfo = false;
};

std::optional<Origin> origin_of(std::string_view uri) {
  const std::string text(uri);
  GError* error = nullptr;
  GUri* parsed = g_uri_parse(
      text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), &error);
  if (parsed == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  Origin origin;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if (scheme != nullptr) {
    gchar* lowered = g_ascii_strdown(scheme, -1);
    origin.scheme = lowered;
    g_free(lowered);
  }
  if (host != nullptr) {
    gchar* lowered = g_ascii_strdown(host, -1);
    origin.host = lowered;
    g_free(lowered);
  }
  origin.port = g_uri_get_port(parsed);
  origin.has_userinfo = g_uri_get_userinfo(parsed) != nullptr;
  g_uri_unref(parsed);
  return origin;
}

}  // namespace

std::string start_uri(const WindowSpec& spec, const std::optional<std::string>& dev_url) {
  if (dev_url) return *dev_url;
  std::string page = spec.page;
  if (!page.empty() && page.front() == '/') page.erase(0, 1);
  return std::string(LOCAL_ORIGIN) + "/" + page;
}

std::string local_pattern(const std::optional<std::string>& dev_url) {
  if (!dev_url) return std::string(LOCAL_ORIGIN) + "/*";
  const auto origin = origin_of(*dev_url);
  if (!origin) return std::string(LOCAL_ORIGIN) + "/*";
  // WebKit's patterns carry no port; the message check compares it.
  return origin->scheme + "://" + origin->host + "/*";
}

bool is_local_uri(std::string_view uri, const std::optional<std::string>& dev_url) {
  const auto origin = origin_of(uri);
  if (!origin || origin->has_userinfo) return false;
  if (dev_url) {
    const auto dev = origin_of(*dev_url);
    return dev && origin->scheme == dev->scheme && origin->host == dev->host && origin->port == dev->port;
  }
  return origin->scheme == SCHEME && origin->host == LOCAL_HOST && origin->port == -1;
}

std::expected<BridgeCall, std::string> parse_call(std::string_view message) {
  // Parsed without exceptions: a malformed text yields a discarded value, so the empty text sent
  // for a non-string message is refused here too.
  auto value = nlohmann::json::parse(message, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::unexpected("invalid message");
  const auto cmd = value.find("cmd");
  if (cmd == value.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return std::unexpected("invalid message: no command name");
  }
  BridgeCall call{cmd->get<std::string>(), nlohmann::json::object()};
  // Missing or null args become an empty object, so every returned call carries an object. Any
  // other non-object, such as an array, is refused.
  if (const auto args = value.find("args"); args != value.end() && !args->is_null()) {
    if (!args->is_object()) return std::unexpected("invalid arguments for command " + call.cmd);
    call.args = std::move(*args);
  }
  return call;
}

namespace {
std::string dump(const nlohmann::json& value) {
  // Replacing invalid UTF-8 keeps one bad byte from turning into an exception.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string reply_text(const CommandResult& result) {
  // An error becomes {"err": text}. A success is the command's own JSON text, parsed again so that
  // it is embedded as a value and not as a quoted string: "[1,2]" gives {"ok":[1,2]}.
  if (!result) return dump(nlohmann::json{{"err", result.error()}});
  auto value = nlohmann::json::parse(*result, nullptr, false);
  if (value.is_discarded()) return dump(nlohmann::json{{"err", "the command answered invalid JSON"}});
  return dump(nlohmann::json{{"ok", std::move(value)}});
}

std::string event_message(std::string_view event, std::uint64_t event_id, const nlohmann::json& payload) {
  return dump(nlohmann::json{{"event", event}, {"id", event_id}, {"payload", payload}});
}

}  // namespace ravelo::platform::webview
