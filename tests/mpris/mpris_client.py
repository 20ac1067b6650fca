#!/usr/bin/env python3
"""An MPRIS client for the tests, on the session bus of DBUS_SESSION_BUS_ADDRESS.

  mpris_client.py watch LOG          writes every PropertiesChanged of a player (and
                                     "ready" once it listens) to LOG, one line each
  mpris_client.py names              the org.mpris.MediaPlayer2.* names on the bus
  mpris_client.py get NAME           every property of both interfaces, one a line
  mpris_client.py call NAME METHOD...  calls methods without arguments ("Player.Next",
                                     "Quit") one after another on one connection, each
                                     once the one before has answered
  mpris_client.py owner NAME         the unique name of the connection that owns NAME
  mpris_client.py set NAME PROP X    sets a double of the player interface
  mpris_client.py try NAME METHOD SIG ARG...
                                     calls a method ("Player.Seek", "Properties.Set",
                                     "Quit") with arguments of that signature (a variant
                                     given as TYPE:VALUE, "d:0.5"); "answered" or
                                     "error NAME"
  mpris_client.py time NAME          how long one Get of PlaybackStatus took, in ms
  mpris_client.py introspect NAME    the introspection XML

Lines are tab-separated name=value fields; values are written the way they would be
written in Python source (strings quoted), metadata flattened as Metadata.<key>=value.
"""
import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

PATH = "/org/mpris/MediaPlayer2"
ROOT = "org.mpris.MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"
PROPERTIES = "org.freedesktop.DBus.Properties"


def shown(value):
    if isinstance(value, dbus.Boolean):
        return "true" if value else "false"
    if isinstance(value, (dbus.String, dbus.ObjectPath, str)):
        return '"' + str(value).replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'
    if isinstance(value, dbus.Array):
        return "[" + ",".join(shown(v) for v in value) + "]"
    if isinstance(value, dbus.Double):
        return repr(float(value))
    return str(value) + ":" + type(value).__name__


def fields(props):
    out = []
    for key in sorted(props):
        if key == "Metadata":
            if not props[key]:
                out.append("Metadata=empty")
            for meta in sorted(props[key]):
                out.append("Metadata.%s=%s" % (meta, shown(props[key][meta])))
        else:
            out.append("%s=%s" % (key, shown(props[key])))
    return out


def typed(kind, text):
    """A value of a one-letter D-Bus type from its text."""
    if kind == "s":
        return dbus.String(text)
    if kind == "o":
        return dbus.ObjectPath(text)
    if kind == "x":
        return dbus.Int64(int(text))
    if kind == "i":
        return dbus.Int32(int(text))
    if kind == "d":
        return dbus.Double(float(text))
    if kind == "b":
        return dbus.Boolean(text == "true")
    if kind == "v":
        inner, value = text.split(":", 1)
        return typed(inner, value).__class__(typed(inner, value), variant_level=1)
    raise ValueError("no type " + kind)


def say(stream, *parts):
    stream.write("\t".join(parts) + "\n")
    stream.flush()


def main():
    what = sys.argv[1]
    if what == "watch":
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        bus = dbus.SessionBus()
        log = open(sys.argv[2], "w", encoding="utf-8")

        def changed(interface, props, invalidated, sender=None, path=None):
            if path == PATH:
                say(log, "changed", "sender=" + str(sender), "interface=" + str(interface),
                    *fields(props))

        def owner(name, old, new):
            if name.startswith(ROOT + "."):
                say(log, "owner", "name=" + str(name), "new=" + ("yes" if new else "no"))

        bus.add_signal_receiver(changed, "PropertiesChanged", PROPERTIES, None, None,
                                sender_keyword="sender", path_keyword="path")
        bus.add_signal_receiver(owner, "NameOwnerChanged", "org.freedesktop.DBus")
        say(log, "ready")
        GLib.MainLoop().run()
        return 0
    bus = dbus.SessionBus()
    if what == "names":
        for name in bus.list_names():
            if str(name).startswith(ROOT + "."):
                print(name)
        return 0
    if what == "owner":
        print(bus.get_name_owner(sys.argv[2]))
        return 0
    player = bus.get_object(sys.argv[2], PATH, introspect=False)
    if what == "get":
        for interface in (ROOT, PLAYER):
            props = player.GetAll(interface, dbus_interface=PROPERTIES)
            say(sys.stdout, interface, *fields(props))
        # The single reads agree with GetAll.
        single = player.Get(PLAYER, "PlaybackStatus", dbus_interface=PROPERTIES)
        say(sys.stdout, "Get", "PlaybackStatus=" + shown(single))
        return 0
    if what == "call":
        for method in sys.argv[3:]:
            interface = ROOT
            if method.startswith("Player."):
                interface, method = PLAYER, method[len("Player."):]
            player.get_dbus_method(method, interface)()
            print("answered", flush=True)
        return 0
    if what == "set":
        player.Set(PLAYER, sys.argv[3], dbus.Double(float(sys.argv[4]), variant_level=1),
                   dbus_interface=PROPERTIES)
        print("answered")
        return 0
    if what == "try":
        method, signature, texts = sys.argv[3], sys.argv[4], sys.argv[5:]
        interface = ROOT
        if "." in method:
            prefix, method = method.split(".", 1)
            interface = PROPERTIES if prefix == "Properties" else PLAYER
        args = [typed(kind, text) for kind, text in zip(signature, texts)]
        try:
            player.get_dbus_method(method, interface)(*args, signature=signature)
            print("answered")
        except dbus.exceptions.DBusException as e:
            print("error " + e.get_dbus_name())
        return 0
    if what == "time":
        started = time.monotonic()
        player.Get(PLAYER, "PlaybackStatus", dbus_interface=PROPERTIES, timeout=30)
        print("%d" % ((time.monotonic() - started) * 1000))
        return 0
    if what == "introspect":
        print(player.Introspect(dbus_interface="org.freedesktop.DBus.Introspectable"))
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
