#!/usr/bin/python3
"""What a screen reader is told of a program's texts through AT-SPI: for each text given, the
locale of the innermost accessible object that holds it, in its own text or its name.
It runs under the system's Python, which has the GObject bindings (python3-gi,
gir1.2-atspi-2.0), on the session's accessibility bus.

  atspi_locale.py APP-NAME TEXT...
prints a JSON object: each text and its locale, or null where no object holds it.
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def own_text(acc):
    text = acc.get_text_iface()
    return Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text)) if text else ""


def main():
    app_name, wanted = sys.argv[1], sys.argv[2:]
    found = {}  # text -> (depth, locale) of the deepest holder so far

    def walk(acc, depth):
        name, text = acc.get_name() or "", own_text(acc)
        for w in wanted:
            if (w in name or w in text) and depth >= found.get(w, (-1, None))[0]:
                found[w] = (depth, acc.get_object_locale())
        for i in range(acc.get_child_count()):
            child = acc.get_child_at_index(i)
            if child:
                walk(child, depth + 1)

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app and app.get_name() == app_name:
            walk(app, 0)
    print(json.dumps({w: found[w][1] if w in found else None for w in wanted}))


if __name__ == "__main__":
    main()
