#!/usr/bin/python3
# A GTK 3 window for the Linux accessibility tests, scripted over stdin one JSON command a line:
#   {"show": "view", "text": "Hello"}   put the text in the text view (or "entry", "password"),
#                                        focus it with the caret at the end, answer "ready <pid>"
#   {"select": [start, end]}             select a range of the focused text (code points)
#   {"type": "text"}                     type the text into the focused field at the caret, one
#                                        character every 40 ms, answer "typed" at the end
#   {"value": true}                      the focused field's text: {"value": "..."}
#   {"pasteDelay": 2.5}                  the fields handle each paste key that much later (a slow
#                                        application: the clipboard is asked for its text then)
#   {"paste": true}                      paste into the focused field, as Ctrl+V does
#   {"copy": "text"}                     copy a text (GTK's own clipboard text)
#   {"copyImage": true}                  copy a small image (GTK's set_image)
#   {"copyTargets": {"target": "data"}, "slowMs": 0}
#                                        own the clipboard with exactly these targets (data as
#                                        Latin-1), answering each request slowMs late
#   {"clipboard": true}                  what the clipboard offers: {"targets": {name: {"type",
#                                        "format", "data" (base64)}}}, the protocol's own left out
#   {"record_keys": "/path"}             append "<X key code> <CLOCK_MONOTONIC ns>" for each key
#                                        press the window receives from now on
#   {"layout": {"label": false, "viewHeight": 240}}
#                                        show or hide the label above the text view (the view
#                                        moves) and set the view's height (it resizes), within
#                                        the window; answer "done" once laid out
#   {"fullscreen": true}                 ask the window manager for full screen (_NET_WM_STATE_FULLSCREEN),
#                                        answer "done" once the window is full screen
#   {"quit": true}                       leave
# Every command is answered with one line, so the test knows it was done.
import base64
import json
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402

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
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
paste_delay = 0.0
passing = False
owned_targets = {}
slow_ms = 0
PROTOCOL = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"}


def on_paste(widget):
    # A slow application: the key is handled later, and only then is the clipboard asked.
    global passing
    if paste_delay <= 0 or passing:
        return

    def later():
        global passing
        passing = True
        widget.emit("paste-clipboard")
        passing = False
        return False

    widget.stop_emission_by_name("paste-clipboard")
    GLib.timeout_add(int(paste_delay * 1000), later)


for pasting in (view, entry):
    pasting.connect("paste-clipboard", on_paste)


def on_selection_get(widget, data, info, stamp):
    name = data.get_target().name()
    if name in owned_targets:
        if slow_ms:
            time.sleep(slow_ms / 1000.0)
        data.set(Gdk.Atom.intern(name, False), 8, owned_targets[name])


window.connect("selection-get", on_selection_get)


def own_targets(targets):
    global owned_targets
    selection = Gdk.SELECTION_CLIPBOARD
    Gtk.selection_clear_targets(window, selection)
    owned_targets = {name: value.encode("latin-1") for name, value in targets.items()}
    for info, name in enumerate(owned_targets):
        Gtk.selection_add_target(window, selection, Gdk.Atom.intern(name, False), info)
    return Gtk.selection_owner_set(window, selection, Gtk.get_current_event_time())


def read_clipboard():
    found, atoms = clipboard.wait_for_targets()
    targets = {}
    for atom in atoms if found else []:
        name = atom.name()
        if name in PROTOCOL or name in targets:
            continue
        data = clipboard.wait_for_contents(atom)
        if data is None or data.get_length() < 0:
            continue
        targets[name] = {
            "type": data.get_data_type().name(),
            "format": data.get_format(),
            "data": base64.b64encode(data.get_data() or b"").decode("ascii"),
        }
    return {"targets": targets}


def value_of(widget):
    if widget is view:
        buffer = view.get_buffer()
        return buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
    return widget.get_text()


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
    # "ready" means keys typed now reach the field: on a loaded machine the window manager can
    # take a while to give the window the keyboard.
    deadline = time.monotonic() + 5
    while not window.is_active() and time.monotonic() < deadline:
        Gtk.main_iteration_do(False)
        time.sleep(0.01)


def select(start, end):
    if focused is view:
        buffer = view.get_buffer()
        buffer.select_range(buffer.get_iter_at_offset(start), buffer.get_iter_at_offset(end))
    else:
        focused.select_region(start, end)


def type_text(text):
    characters = list(text)

    def next_character():
        if not characters:
            answer("typed")
            return False
        character = characters.pop(0)
        if focused is view:
            view.get_buffer().insert_at_cursor(character)
        else:
            position = focused.get_position()
            focused.insert_text(character, position)
            focused.set_position(position + 1)
        return True

    GLib.timeout_add(40, next_character)


key_log = None


def on_key(widget, event):
    if key_log is not None:
        key_log.write("%d %d\n" % (event.hardware_keycode, time.monotonic_ns()))
        key_log.flush()
    return False


window.connect("key-press-event", on_key)


def on_input(source, condition):
    global paste_delay, slow_ms, key_log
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
    elif "type" in command:
        type_text(command["type"])
    elif "value" in command:
        answer(json.dumps({"value": value_of(focused)}))
    elif "pasteDelay" in command:
        paste_delay = float(command["pasteDelay"])
        answer("done")
    elif "paste" in command:
        focused.emit("paste-clipboard")
        answer("done")
    elif "copy" in command:
        clipboard.set_text(command["copy"], -1)
        answer("done")
    elif "copyImage" in command:
        image = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, 4, 4)
        image.fill(0xCC3300FF)
        clipboard.set_image(image)
        answer("done")
    elif "copyTargets" in command:
        slow_ms = int(command.get("slowMs", 0))
        answer("done" if own_targets(command["copyTargets"]) else "error")
    elif "clipboard" in command:
        answer(json.dumps(read_clipboard()))
    elif "record_keys" in command:
        key_log = open(command["record_keys"], "a")
        answer("done")
    elif "layout" in command:
        layout = command["layout"]
        if "label" in layout:
            label.set_visible(bool(layout["label"]))
        if "viewHeight" in layout:
            view.set_size_request(600, int(layout["viewHeight"]))
        while Gtk.events_pending():
            Gtk.main_iteration_do(False)
        answer("done")
    elif "fullscreen" in command:
        window.fullscreen()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            state = window.get_window().get_state() if window.get_window() else 0
            if state & Gdk.WindowState.FULLSCREEN:
                break
            Gtk.main_iteration_do(False)
            time.sleep(0.01)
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
