#!/usr/bin/python3
"""The application in front for texts a GTK entry cannot hold, such as one
with a NUL: a window whose whole text, the bytes of the file named by the
first argument, counts as selected. Ctrl+C makes it the CLIPBOARD owner,
serving those bytes as UTF8_STRING with their length; Ctrl+V reads
UTF8_STRING and prints one JSON line with the bytes it got, in hex."""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

with open(sys.argv[1], "rb") as f:
    TEXT = f.read()
TITLE = sys.argv[2]
UTF8 = Gdk.Atom.intern("UTF8_STRING", False)
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)


def on_selection_get(_widget, data, _info, _time):
    data.set(UTF8, 8, TEXT)


def on_pasted(_clipboard, data):
    got = data.get_data() if data is not None and data.get_length() >= 0 else None
    print(json.dumps({"pasted": got.hex() if got is not None else None}), flush=True)


def on_key(window, event):
    if not event.state & Gdk.ModifierType.CONTROL_MASK:
        return False
    name = Gdk.keyval_name(event.keyval)
    if name == "c":
        Gtk.selection_owner_set(window, Gdk.SELECTION_CLIPBOARD, event.time)
        return True
    if name == "v":
        clipboard.request_contents(UTF8, on_pasted)
        return True
    return False


window = Gtk.Window(title=TITLE)
window.set_default_size(300, 100)
window.add(Gtk.Label(label=f"{len(TEXT)} bytes, all selected"))
Gtk.selection_add_target(window, Gdk.SELECTION_CLIPBOARD, UTF8, 0)
window.connect("selection-get", on_selection_get)
window.connect("key-press-event", on_key)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
