#!/usr/bin/python3
"""A notification service for the notifier tests, in one of two modes:
  silent <log>  never answers: the name of each method called is written as a
                line to <log> and the call is left pending;
  markup <log>  says it reads markup in bodies (capability body-markup) and
                writes the summary and body of each notification to <log> as
                one JSON line."""
import json
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>
"""

mode, log_path = sys.argv[1], sys.argv[2]
pending = []


def write(line):
    with open(log_path, "a", encoding="utf-8") as f:
        f.write(line + "\n")


def on_call(conn, sender, path, iface, method, params, invocation):
    if mode == "silent":
        pending.append(invocation)  # kept, never returned
        write(method)
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body", "body-markup"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("markup", "ravelo-tests", "1", "1.2")))
    elif method == "CloseNotification":
        invocation.return_value(None)
    elif method == "Notify":
        _app, _replaces, _icon, summary, body, _actions, _hints, _timeout = params.unpack()
        write(json.dumps({"summary": summary, "body": body}, ensure_ascii=False))
        invocation.return_value(GLib.Variant("(u)", (1,)))


def on_bus(conn, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                 Gio.BusNameOwnerFlags.NONE, on_bus, None, lambda *a: sys.exit(1))
GLib.MainLoop().run()
