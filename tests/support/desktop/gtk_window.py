#!/usr/bin/python3
# A GTK 3 window for the Linux accessibility tests, scripted over stdin one JSON command a line:
#   {"show": "view", "text": "Hello"}   put the text in the text view (or "entry", "password"),
#                                        focus it with the caret at the end, answer "ready <pid>"
#   {"select": [start, end]}             select a range of the focused text (code points)
#   {"value": true}                      answer {"value": <the focused field's text>}
#   {"record_keys": "/path"}             append "<X key code> <CLOCK_MONOTONIC ns>" for each key
#                                        press the window receives from now on
#   {"quit": true}                       leave
# Every command is answered with one line, so the test knows it was done.
import json
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

window = Gtk.Window(title="DazEviza GTK test window")
window.set_default_size(640, 400)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
label = Gtk.Label(label="Notes")
view = Gtk.TextView()
view.set_size_request(600, 200)
entry = Gtk.Entry()
entry.set_placeholder_text("Subject")
secret_label = Gtk.Label(label="Password")
password = Gtk.Entry()
password.set_visibility(False)
password.set_input_purpose(Gtk.InputPurpose.PASSWORD)
for widget in (label, view, entry, secret_label, password):
    box.pack_start(widget, False, False, 0)
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()
fields = {"view": view, "entry": entry, "password": password}
focused = view


def answer(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def show(name, text):
    global focused
    widget = fields[name]
    if widget is view:
        buffer = view.get_buffer()
        buffer.set_text(text)
        buffer.place_cursor(buffer.get_end_iter())
    else:
        widget.set_text(text)
        widget.set_position(-1)
    window.present()
    widget.grab_focus()
    focused = widget


def select(start, end):
    if focused is view:
        buffer = view.get_buffer()
        buffer.select_range(buffer.get_iter_at_offset(start), buffer.get_iter_at_offset(end))
    else:
        focused.select_region(start, end)


def value():
    if focused is view:
        buffer = view.get_buffer()
        return buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
    return focused.get_text()


key_log = None


def on_key(widget, event):
    if key_log is not None:
        key_log.write("%d %d\n" % (event.hardware_keycode, time.monotonic_ns()))
        key_log.flush()
    return False


window.connect("key-press-event", on_key)


def on_input(source, condition):
    global key_log
    line = source.readline()
    if not line:
        Gtk.main_quit()
        return False
    try:
        command = json.loads(line)
    except ValueError:
        answer("error")
        return True
    if "show" in command:
        show(command["show"], command.get("text", ""))
        answer("ready %d" % os.getpid())
    elif "select" in command:
        select(*command["select"])
        answer("done")
    elif "value" in command:
        answer(json.dumps({"value": value()}))
    elif "record_keys" in command:
        key_log = open(command["record_keys"], "a")
        answer("done")
    elif "quit" in command:
        answer("bye")
        Gtk.main_quit()
        return False
    else:
        answer("error")
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
Gtk.main()
