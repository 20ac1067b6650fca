#!/usr/bin/env python3
"""The tests' own desktop portal with global shortcuts, on the session bus of
DBUS_SESSION_BUS_ADDRESS: org.freedesktop.portal.Desktop at /org/freedesktop/portal/desktop
with org.freedesktop.portal.GlobalShortcuts (version 1), as a desktop has it.

It writes down, one line each, tab-separated, to the log file:
  ready           once it owns its name
  version         someone read the interface's version
  CreateSession   a call: its sender and options
  BindShortcuts   a call: its sender, session, and each shortcut's id, description and
                  preferred trigger
  activated       Activated was sent for a session and shortcut
  close           a session was closed by its program
  gone            a session's program left the bus

The mode says what the desktop answers:
  bind      binds every shortcut asked for (trigger "Logo+1")
  decline   the user declined the shortcuts: BindShortcuts' Response is 1
  no-session  CreateSession's Response is 2 (the desktop could not make a session)

The test sends Activated with a call of the portal's own test interface:
  org.orvane.TestPortal.Activate()   to every session that has bound shortcuts
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
PROPERTIES = "org.freedesktop.DBus.Properties"

log = None


def say(*parts):
    log.write("\t".join(str(p) for p in parts) + "\n")
    log.flush()


def sender_part(sender):
    return sender[1:].replace(".", "_")


class Request(dbus.service.Object):
    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, code, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, bus, path, owner, portal):
        super().__init__(bus, path)
        self.path = path
        self.owner = owner
        self.portal = portal
        self.shortcuts = []

    @dbus.service.method(SESSION, in_signature="", out_signature="", sender_keyword="sender")
    def Close(self, sender=None):
        say("close", "session=" + self.path, "sender=" + sender)
        self.portal.sessions.pop(self.path, None)
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, mode):
        super().__init__(bus, PATH)
        self.bus = bus
        self.mode = mode
        self.sessions = {}
        bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged", "org.freedesktop.DBus")

    def owner_changed(self, name, old, new):
        if not name.startswith(":") or new:
            return
        for path, session in list(self.sessions.items()):
            if session.owner == name:
                say("gone", "session=" + path)
                self.sessions.pop(path)
                session.remove_from_connection()

    def respond(self, path, code, results):
        request = Request(self.bus, path)

        def send():
            request.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False

        GLib.idle_add(send)

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == SHORTCUTS and name == "version":
            say("version")
            return dbus.UInt32(1, variant_level=1)
        raise dbus.exceptions.DBusException("no such property",
                                            name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"version": dbus.UInt32(1)} if interface == SHORTCUTS else {}

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        token = str(options.get("handle_token", "t"))
        session_token = str(options.get("session_handle_token", "s"))
        say("CreateSession", "sender=" + sender, "handle_token=" + token,
            "session_handle_token=" + session_token)
        request = "%s/request/%s/%s" % (PATH, sender_part(sender), token)
        session = "%s/session/%s/%s" % (PATH, sender_part(sender), session_token)
        if self.mode == "no-session":
            self.respond(request, 2, {})
        else:
            self.sessions[session] = Session(self.bus, session, sender, self)
            self.respond(request, 0, {"session_handle": dbus.String(session)})
        return dbus.ObjectPath(request)

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        token = str(options.get("handle_token", "t"))
        fields = ["BindShortcuts", "sender=" + sender, "session=" + str(session),
                  "parent=" + str(parent)]
        for shortcut_id, props in shortcuts:
            fields += ["id=" + str(shortcut_id),
                       "description=" + str(props.get("description", "")),
                       "preferred_trigger=" + str(props.get("preferred_trigger", ""))]
        say(*fields)
        request = "%s/request/%s/%s" % (PATH, sender_part(sender), token)
        known = self.sessions.get(str(session))
        if self.mode == "decline" or known is None or known.owner != sender:
            self.respond(request, 1 if self.mode == "decline" else 2, {})
            return dbus.ObjectPath(request)
        bound = []
        for shortcut_id, props in shortcuts:
            bound.append(dbus.Struct(
                (dbus.String(shortcut_id),
                 dbus.Dictionary({"description": props.get("description", ""),
                                  "trigger_description": dbus.String("Logo+1")},
                                 signature="sv")),
                signature="sa{sv}"))
            known.shortcuts.append(str(shortcut_id))
        self.respond(request, 0, {"shortcuts": dbus.Array(bound, signature="(sa{sv})")})
        return dbus.ObjectPath(request)

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.method("org.orvane.TestPortal", in_signature="", out_signature="u")
    def Activate(self):
        sent = 0
        for path, session in self.sessions.items():
            for shortcut_id in session.shortcuts:
                self.Activated(dbus.ObjectPath(path), shortcut_id,
                               dbus.UInt64(int(GLib.get_monotonic_time() / 1000)),
                               dbus.Dictionary({}, signature="sv"))
                say("activated", "session=" + path, "id=" + shortcut_id)
                sent += 1
        return dbus.UInt32(sent)


def main():
    global log
    log = open(sys.argv[1], "w", encoding="utf-8")
    mode = sys.argv[2] if len(sys.argv) > 2 else "bind"
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, mode)
    name = dbus.service.BusName(PORTAL, bus, do_not_queue=True)
    say("ready", "mode=" + mode)
    GLib.MainLoop().run()
    del portal, name


if __name__ == "__main__":
    sys.exit(main())
