#!/usr/bin/python3
"""A notification service (org.freedesktop.Notifications) that shows nothing and
writes every notification it is given as one JSON line to the file named by
its first argument. serve() is also used by test services of other kinds."""
import json
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>
"""

def serve(on_call):
    """Owns the notification service's name on the session bus and answers
    every call with on_call(conn, sender, path, iface, method, params,
    invocation); never returns."""
    def on_bus(conn, name):
        node = Gio.DBusNodeInfo.new_for_xml(XML)
        conn.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                     Gio.BusNameOwnerFlags.NONE, on_bus, None, lambda *a: sys.exit(1))
    GLib.MainLoop().run()


def main():
    log_path = sys.argv[1]
    counter = [0]

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("recorder", "ravelo-tests", "1", "1.2")))
        elif method == "CloseNotification":
            invocation.return_value(None)
        elif method == "Notify":
            app, _replaces, _icon, summary, body, _actions, hints, timeout = params.unpack()
            counter[0] += 1
            line = {"app_name": app, "summary": summary, "body": body,
                    "hints": {k: str(v) for k, v in hints.items()}, "timeout": timeout}
            with open(log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(line, ensure_ascii=False) + "\n")
            invocation.return_value(GLib.Variant("(u)", (counter[0],)))

    serve(on_call)


if __name__ == "__main__":
    main()
