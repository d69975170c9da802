#!/usr/bin/python3
# A stand-in for an input method on the session bus, for the tests of the input method state:
#   fake_input_method.py fcitx ENGINE   owns "org.fcitx.Fcitx5" and answers
#                                       org.fcitx.Fcitx.Controller1.CurrentInputMethod at /controller
#   fake_input_method.py ibus ENGINE    owns "org.freedesktop.IBus" with the GlobalEngine property
#                                       (an IBusEngineDesc) at /org/freedesktop/IBus
# Prints "ready" once the name is owned; leaves when stdin closes.
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

kind, engine = sys.argv[1], sys.argv[2]

if kind == "fcitx":
    name, path = "org.fcitx.Fcitx5", "/controller"
    xml = """<node><interface name="org.fcitx.Fcitx.Controller1">
      <method name="CurrentInputMethod"><arg type="s" direction="out"/></method>
    </interface></node>"""
else:
    name, path = "org.freedesktop.IBus", "/org/freedesktop/IBus"
    xml = """<node><interface name="org.freedesktop.IBus">
      <property name="GlobalEngine" type="v" access="read"/>
    </interface></node>"""
interface = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]


def call(connection, sender, object_path, interface_name, method, parameters, invocation):
    invocation.return_value(GLib.Variant("(s)", (engine,)))


def get_property(connection, sender, object_path, interface_name, property_name):
    # name, long name, description, language, license, author, icon, layout; rank; hotkeys,
    # symbol, setup, layout variant, layout option, version, text domain, icon property key.
    description = ("IBusEngineDesc", {}, engine, "Long name", "", "ja", "GPL", "", "", "default", 0,
                   "", "", "", "", "", "", "", "", "")
    return GLib.Variant("v", GLib.Variant("(sa{sv}ssssssssusssssssss)", description))


def bus_acquired(connection, owned):
    connection.register_object(path, interface, call, get_property, None)


def name_acquired(connection, owned):
    print("ready", flush=True)


def name_lost(connection, owned):
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE, bus_acquired, name_acquired, name_lost)
loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin, GLib.IO_HUP | GLib.IO_IN, lambda *args: loop.quit())
loop.run()
