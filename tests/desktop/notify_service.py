#!/usr/bin/python3
"""A notification service for the notifier tests, in one of two modes:
  silent <log>  never answers: the name of each method called is written as a
                line to <log> and the call is left pending;
  markup <log>  says it reads markup in bodies (capability body-markup) and
                writes the summary and body of each notification to <log> as
                one JSON line."""
import json
import os
import sys

from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "session"))
from notify_recorder import serve  # noqa: E402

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


serve(on_call)
