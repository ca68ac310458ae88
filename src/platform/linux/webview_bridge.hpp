#pragma once

// The protocol between a page and the WebKitGTK window host: the script the
// host injects, the messages it accepts and the texts it answers with. Kept
// apart from GTK so that it can be tested without a display.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/window_host.hpp"

namespace ravelo::platform::webview {

// The custom scheme that serves the page files, and its one host.
inline constexpr std::string_view SCHEME = "ravelo";
inline constexpr std::string_view LOCAL_HOST = "localhost";
inline constexpr std::string_view LOCAL_ORIGIN = "ravelo://localhost";

// Name of the script message handler the bridge posts to.
inline constexpr std::string_view MESSAGE_HANDLER = "ravelo";

// Defines window.__RAVELO_IPC__ (invoke, register, unregister, dispatch).
extern const std::string_view BRIDGE_SCRIPT;

// The URI a window first loads: the development server when one is given,
// else its start page from the page files.
std::string start_uri(const WindowSpec& spec, const std::optional<std::string>& dev_url);

// The pattern (WebKit's user-content URL pattern) of the pages that get the
// bridge script.
std::string local_pattern(const std::optional<std::string>& dev_url);

// Whether a URI belongs to the program's own origin: ravelo://localhost, or
// the development server's origin when there is one. Compares scheme, host and
// port exactly; a URI with user information is never local.
bool is_local_uri(std::string_view uri, const std::optional<std::string>& dev_url);

struct BridgeCall {
  std::string cmd;
  nlohmann::json args;  // an object; {} when the page sent none
};

// Reads {"cmd": <text>, "args": <object>}.
std::expected<BridgeCall, std::string> parse_call(std::string_view message);

// {"ok": <value>} for a command's JSON text (an invalid text becomes an
// error), {"err": <text>} for an error.
std::string reply_text(const CommandResult& result);

// The JSON text of one event as the page handler receives it: always valid
// UTF-8, with no NUL.
std::string event_message(std::string_view event, std::uint64_t event_id, const nlohmann::json& payload);

// Called with the arguments `handler` (the page handler's id) and `message`
// (an event_message text). One fixed body rather than a script per event:
// each evaluated script left about 2 KB behind in the web process.
inline constexpr const char* DISPATCH_FUNCTION =
    "window.__RAVELO_IPC__.dispatch(handler, JSON.parse(message));";

}  // namespace ravelo::platform::webview
