#!/usr/bin/python3
# A clipboard manager for the headless desktop's tests, speaking the X11 convention that desktop
# clipboard managers speak (ICCCM: the CLIPBOARD_MANAGER selection and its SAVE_TARGETS target):
# it owns CLIPBOARD_MANAGER; when the clipboard's owner asks it to save the clipboard, it fetches
# every target from that owner, takes CLIPBOARD and serves the copy from then on.
#
# It prints "ready" once it owns CLIPBOARD_MANAGER and "saved N" after each save of N targets;
# it leaves when its standard input closes.
import select
import sys
import time

from Xlib import X, Xatom, display
from Xlib.protocol import event

screen_display = display.Display()
root = screen_display.screen().root
window = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)


def atom(name):
    return screen_display.intern_atom(name)


CLIPBOARD = atom("CLIPBOARD")
MANAGER = atom("CLIPBOARD_MANAGER")
SAVE_TARGETS = atom("SAVE_TARGETS")
TARGETS = atom("TARGETS")
TIMESTAMP = atom("TIMESTAMP")
MULTIPLE = atom("MULTIPLE")
PROPERTY = atom("_DZ_MANAGER")
PROTOCOL = {TARGETS, TIMESTAMP, MULTIPLE, SAVE_TARGETS, atom("DELETE")}

saved = {}  # target -> (type, format, data)
owned_since = X.CurrentTime
waiting = []  # events read while looking for one


def next_event(deadline):
    if waiting:
        return waiting.pop(0)
    while True:
        if screen_display.pending_events():
            return screen_display.next_event()
        left = deadline - time.time() if deadline else None
        if left is not None and left <= 0:
            return None
        readable, _, _ = select.select([screen_display, sys.stdin], [], [], left)
        if sys.stdin in readable and not sys.stdin.buffer.read1(4096):
            sys.exit(0)


def fetch(target):
    window.delete_property(PROPERTY)
    window.convert_selection(CLIPBOARD, target, PROPERTY, X.CurrentTime)
    screen_display.flush()
    deadline = time.time() + 3
    held = []
    try:
        while True:
            found = next_event(deadline)
            if found is None:
                return None
            if found.type == X.SelectionNotify and found.target == target:
                if found.property == X.NONE:
                    return None
                value = window.get_full_property(PROPERTY, X.AnyPropertyType)
                return None if value is None else (value.property_type, value.format, value.value)
            if found.type == X.SelectionRequest:
                answer(found)
            else:
                held.append(found)
    finally:
        waiting.extend(held)


def notify(request, succeeded):
    reply = event.SelectionNotify(
        time=request.time,
        requestor=request.requestor,
        selection=request.selection,
        target=request.target,
        property=request.property if succeeded else X.NONE,
    )
    request.requestor.send_event(reply)
    screen_display.flush()


def save(request):
    global owned_since
    wanted = []
    if request.property != X.NONE:
        listed = request.requestor.get_full_property(request.property, Xatom.ATOM)
        wanted = list(listed.value) if listed is not None else []
    if not wanted:
        targets = fetch(TARGETS)
        wanted = list(targets[2]) if targets else []
    copy = {}
    for target in wanted:
        if target in PROTOCOL or target in copy:
            continue
        fetched = fetch(target)
        if fetched is not None:
            copy[target] = fetched
    saved.clear()
    saved.update(copy)
    owned_since = request.time
    window.set_selection_owner(CLIPBOARD, request.time)
    notify(request, True)
    print("saved %d" % len(copy))
    sys.stdout.flush()


def serve(request):
    target = request.target
    prop = request.property if request.property != X.NONE else target
    if target == TARGETS:
        request.requestor.change_property(prop, Xatom.ATOM, 32, [TARGETS, TIMESTAMP] + list(saved))
    elif target == TIMESTAMP:
        request.requestor.change_property(prop, Xatom.INTEGER, 32, [owned_since])
    elif target in saved:
        kind, size, data = saved[target]
        request.requestor.change_property(prop, kind, size, data)
    else:
        notify(request, False)
        return
    notify(request, True)


def answer(request):
    if request.selection == MANAGER and request.target == SAVE_TARGETS:
        save(request)
    elif request.selection == MANAGER and request.target == TARGETS:
        prop = request.property if request.property != X.NONE else request.target
        request.requestor.change_property(prop, Xatom.ATOM, 32, [TARGETS, SAVE_TARGETS])
        notify(request, True)
    elif request.selection == CLIPBOARD:
        serve(request)
    else:
        notify(request, False)


window.set_selection_owner(MANAGER, X.CurrentTime)
screen_display.flush()
if screen_display.get_selection_owner(MANAGER) != window:
    print("error")
    sys.exit(1)
print("ready")
sys.stdout.flush()
while True:
    found = next_event(None)
    if found.type == X.SelectionRequest:
        answer(found)
