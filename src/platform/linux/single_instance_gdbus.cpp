// The one instance per session is a name on the session bus: the bus lets go
// of it when the process ends in any way, a kill included, so nothing is left
// stale. Others reach it through org.freedesktop.Application's Activate, as
// desktop launchers do.

#include <gio/gio.h>

#include <string>
#include <utility>

#include "platform/single_instance.hpp"

namespace ravelo::platform {
namespace {

constexpr const char* APPLICATION_INTERFACE = "org.freedesktop.Application";
constexpr const char* INTROSPECTION = R"(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate">
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
</node>)";

// Flags and answers of org.freedesktop.DBus.RequestName.
constexpr guint32 DO_NOT_QUEUE = 4;
constexpr guint32 PRIMARY_OWNER = 1;
constexpr guint32 ALREADY_OWNER = 4;

// The owner may end between our look and our request; then we look again.
constexpr int ATTEMPTS = 3;

// "A.B" is served at "/A/B".
std::string object_path(std::string_view name) {
  std::string path = "/";
  for (char c : name) path += c == '.' ? '/' : c;
  return path;
}

std::string take_message(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  if (g_strcmp0(method, "Activate") != 0) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "No such method");
    return;
  }
  (*static_cast<std::function<void()>*>(data))();
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

constexpr GDBusInterfaceVTable VTABLE = {on_method_call, nullptr, nullptr, {}};

enum class Ask { Claimed, Taken, Failed };

Ask request_name(GDBusConnection* bus, std::string_view name, int timeout_ms, std::string& detail) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", std::string(name).c_str(), DO_NOT_QUEUE), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  if (reply == nullptr) {
    detail = take_message(error);
    return Ask::Failed;
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  return result == PRIMARY_OWNER || result == ALREADY_OWNER ? Ask::Claimed : Ask::Taken;
}

// True when the owner answered; else detail says why, and gone whether the
// owner had left the bus meanwhile.
bool activate_owner(GDBusConnection* bus, std::string_view name, const std::string& path, int timeout_ms,
                    std::string& detail, bool& gone) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, std::string(name).c_str(), path.c_str(), APPLICATION_INTERFACE, "Activate",
      g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return true;
  }
  // NoReply is the bus's answer when the owner disconnects before replying;
  // our own time-out is a different error.
  gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
  detail = take_message(error);
  return false;
}

}  // namespace

InstanceClaim claim_single_instance(std::string_view name, std::function<void()> on_activate,
                                    std::chrono::milliseconds timeout) {
  using Kind = InstanceClaim::Kind;
  const int timeout_ms = static_cast<int>(timeout.count());
  GError* error = nullptr;
  // Kept for the life of the process: the name lives as long as the connection.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return {Kind::NoSession, take_message(error)};

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, &error);
  if (node == nullptr) return {Kind::NoSession, take_message(error)};
  const std::string path = object_path(name);
  // Lives as long as the object is registered, which is for good once claimed.
  auto* handler = new std::function<void()>(std::move(on_activate));

  std::string detail;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    // Served before the name is ours, so that no request finds the name
    // without the object. Its calls are dispatched by this thread's loop.
    guint id = g_dbus_connection_register_object(bus, path.c_str(), node->interfaces[0], &VTABLE, handler,
                                                 nullptr, &error);
    if (id == 0) return {Kind::NoSession, take_message(error)};

    Ask asked = request_name(bus, name, timeout_ms, detail);
    if (asked == Ask::Claimed) return {Kind::Claimed, {}};
    g_dbus_connection_unregister_object(bus, id);
    if (asked == Ask::Failed) return {Kind::NoSession, detail};

    bool gone = false;
    if (activate_owner(bus, name, path, timeout_ms, detail, gone)) return {Kind::Activated, {}};
    if (!gone) return {Kind::NoAnswer, detail};
  }
  return {Kind::NoAnswer, detail};
}

}  // namespace ravelo::platform
