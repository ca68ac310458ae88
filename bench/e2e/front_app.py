#!/usr/bin/python3
"""The application in front for large selections: a GTK window whose whole
text (from the file named by the first argument) counts as selected. Ctrl+C
puts it on the clipboard at once (a GtkTextView needs seconds to copy 10 MB,
longer than the 300 ms the pipeline waits); Ctrl+V reads the clipboard and
prints one JSON line: when the paste arrived and how long it was."""
import json
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

with open(sys.argv[1], encoding="utf-8") as f:
    TEXT = f.read()
TITLE = sys.argv[2] if len(sys.argv) > 2 else "ravelo-bench-front"
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)


def on_pasted(_clipboard, text, t_key):
    print(json.dumps({"pasted_at": time.time(), "key_at": t_key, "length": len(text or "")}), flush=True)


def on_key(_window, event):
    if not event.state & Gdk.ModifierType.CONTROL_MASK:
        return False
    name = Gdk.keyval_name(event.keyval)
    if name == "c":
        clipboard.set_text(TEXT, -1)
        return True
    if name == "v":
        clipboard.request_text(on_pasted, time.time())
        return True
    return False


window = Gtk.Window(title=TITLE)
window.set_default_size(400, 200)
window.add(Gtk.Label(label=f"{len(TEXT)} characters, all selected"))
window.connect("key-press-event", on_key)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
