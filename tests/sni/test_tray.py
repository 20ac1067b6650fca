#!/usr/bin/env python3
"""The tests' own panel on a session bus: a StatusNotifierWatcher that is also the
host, and a notification server, as a desktop of the StatusNotifierItem kind has them.

It writes down, one line each, tab-separated, to the log file:
  ready          once it owns its names
  host-asked     someone read IsStatusNotifierHostRegistered (and what it was told)
  registered     an item registered (its bus name and path), "again" when it was known
  gone           an item's bus name went away
  signal         an item sent a signal (NewIcon, NewToolTip, ...)
  menu-changed   an item's menu sent LayoutUpdated
  props          the answer to a "props" command: the item's properties as read
  reply          the answer to a "call" command
  notify         a notification: app, replaces, icon, summary, body as sent, the text
                 shown (the body as a server that reads markup shows it), hints with
                 their D-Bus types, expiry, and the id given
  close          a notification closed by its program
Texts are quoted and escaped as the radios' call trace writes them.

Commands come one a line from the command FIFO:
  props N ITEM           reads every property of the item (ITEM as logged: bus/path)
  call N ITEM METHOD     calls Activate, SecondaryActivate or ContextMenu (at 10, 10)
  scroll N ITEM DELTA ORIENTATION
                         calls Scroll (answered as "reply")
  layout N ITEM          reads the item's menu (com.canonical.dbusmenu at its Menu path):
                         "layout" with the entries, "label" or "-" for a separator
                         ("!" before an entry that cannot be chosen, "*" before a marked
                         one), joined by "|", and their ids
  event N ITEM ID        sends the menu entry ID a "clicked" Event (answered as "reply")
Each answer carries the command's N.

Options: --no-host (a watcher without a host: IsStatusNotifierHostRegistered is false),
--plain (the notification server does not read markup in bodies), --no-capabilities
(GetCapabilities answers with an error), --silent-notifications (the notification server
answers nothing: "held" lines), --watcher-answers N (the watcher answers N calls, then
holds every call after them: "held" lines).
"""
import argparse
import hashlib
import html
import os
import re
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
NOTIFICATIONS = "org.freedesktop.Notifications"
PROPERTIES = "org.freedesktop.DBus.Properties"
MENU = "com.canonical.dbusmenu"

log = None


def quoted(text):
    out = ['"']
    for ch in str(text):
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ord(ch) < 0x20:
            out.append("\\x%02x" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def say(*fields):
    log.write("\t".join(str(f) for f in fields) + "\n")
    log.flush()


def typed(value):
    """A D-Bus value with its type, as "byte:2" or "string:\"orvane\""."""
    kinds = [(dbus.Byte, "byte"), (dbus.Boolean, "boolean"), (dbus.Int16, "int16"),
             (dbus.UInt16, "uint16"), (dbus.Int32, "int32"), (dbus.UInt32, "uint32"),
             (dbus.Int64, "int64"), (dbus.UInt64, "uint64"), (dbus.Double, "double"),
             (dbus.String, "string"), (dbus.Struct, "struct"), (dbus.Array, "array")]
    for kind, name in kinds:
        if isinstance(value, kind):
            if kind is dbus.String:
                return name + ":" + quoted(value)
            if kind in (dbus.Struct, dbus.Array):
                return name
            if kind is dbus.Double:
                return name + ":" + str(float(value))
            return name + ":" + str(int(value))
    return type(value).__name__ + ":" + quoted(value)


def pixmaps(value):
    """IconPixmap (a(iiay)) as "WxH:hash" per picture, comma-separated; "-" for none."""
    pictures = []
    for width, height, data in value:
        digest = hashlib.sha1(bytes(data)).hexdigest()[:12]
        pictures.append("%dx%d:%s" % (int(width), int(height), digest))
    return ",".join(pictures) if pictures else "-"


# What a watcher says of itself. Qt reads IsStatusNotifierHostRegistered through an
# interface made from this description, so the properties have to be in it.
WATCHER_XML = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg name="data" direction="out" type="s"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg name="interface" direction="in" type="s"/>
      <arg name="name" direction="in" type="s"/>
      <arg name="value" direction="out" type="v"/>
    </method>
    <method name="GetAll">
      <arg name="interface" direction="in" type="s"/>
      <arg name="values" direction="out" type="a{sv}"/>
    </method>
  </interface>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" direction="in" type="s"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" direction="in" type="s"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


held = []  # the answers never given, kept so that they stay unanswered


def hold(what, ok):
    say("held", what)
    held.append(ok)


class Watcher(dbus.service.Object):
    def __init__(self, bus, host, answers):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.host = host
        self.answers = answers  # how many calls it still answers; None: all
        self.items = {}  # "bus/path" -> bus name
        self.unique = {}  # "unique name/path" -> "bus/path" as registered

    def answering(self, what, ok):
        """False (and the call held) once the watcher has stopped answering."""
        if self.answers is None:
            return True
        if self.answers <= 0:
            hold(what, ok)
            return False
        self.answers -= 1
        return True

    # --- org.kde.StatusNotifierWatcher

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender",
                         async_callbacks=("ok", "err"))
    def RegisterStatusNotifierItem(self, service, sender=None, ok=None, err=None):
        if not self.answering("RegisterStatusNotifierItem", ok):
            return
        # A path stands for an item at that path of the caller; a bus name for the item at
        # /StatusNotifierItem of that name.
        if service.startswith("/"):
            name, path = sender, service
        else:
            name, path = service, "/StatusNotifierItem"
        key = name + path
        again = key in self.items
        self.items[key] = name
        # Signals come from the item's unique name: they are logged under the key.
        self.unique[self.bus.get_name_owner(name) + path] = key
        say("registered", key, "sender=" + sender, "again" if again else "first")
        self.StatusNotifierItemRegistered(key)
        ok()

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierHost(self, service, sender=None):
        say("host-registered", service, "sender=" + sender)

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s",
                         async_callbacks=("ok", "err"))
    def Introspect(self, ok=None, err=None):
        if self.answering("Introspect", ok):
            ok(WATCHER_XML)

    # --- org.freedesktop.DBus.Properties

    def properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(sorted(self.items), signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(self.host),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v",
                         sender_keyword="sender", async_callbacks=("ok", "err"))
    def Get(self, interface, name, sender=None, ok=None, err=None):
        if not self.answering("Get " + name, ok):
            return
        if interface != WATCHER or name not in self.properties():
            err(dbus.exceptions.DBusException(
                "no such property", name="org.freedesktop.DBus.Error.UnknownProperty"))
            return
        if name == "IsStatusNotifierHostRegistered":
            say("host-asked", "sender=" + sender, "answer=" + str(self.host).lower())
        ok(self.properties()[name])

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}",
                         sender_keyword="sender", async_callbacks=("ok", "err"))
    def GetAll(self, interface, sender=None, ok=None, err=None):
        if not self.answering("GetAll", ok):
            return
        if interface != WATCHER:
            ok({})
            return
        say("host-asked", "sender=" + sender, "answer=" + str(self.host).lower())
        ok(self.properties())

    # --- items that go

    def name_owner_changed(self, name, old, new):
        if new:
            return
        for key, owner in list(self.items.items()):
            if owner == name:
                del self.items[key]
                say("gone", key)
                self.StatusNotifierItemUnregistered(key)


class Notifications(dbus.service.Object):
    def __init__(self, bus, markup, capabilities, silent):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.markup = markup
        self.capabilities = capabilities
        self.silent = silent
        self.next_id = 1

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as",
                         async_callbacks=("ok", "err"))
    def GetCapabilities(self, ok=None, err=None):
        caps = ["body", "icon-static", "actions", "persistence"]
        if self.markup:
            caps.append("body-markup")
        say("capabilities-asked", ",".join(caps) if self.capabilities else "(error)")
        if self.silent:
            hold("GetCapabilities", ok)
        elif not self.capabilities:
            err(dbus.exceptions.DBusException("no capabilities today",
                                              name="org.freedesktop.DBus.Error.Failed"))
        else:
            ok(caps)

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("test-tray", "orvane tests", "1", "1.2")

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u",
                         sender_keyword="sender", async_callbacks=("ok", "err"))
    def Notify(self, app, replaces, icon, summary, body, actions, hints, expire, sender=None,
               ok=None, err=None):
        if self.silent:
            hold("Notify", ok)
            return
        if replaces:
            given = int(replaces)
        else:
            given = self.next_id
            self.next_id += 1
        # What a server that reads markup shows: the tags go, the entities are read.
        shown = html.unescape(re.sub(r"<[^>]*>", "", str(body))) if self.markup else str(body)
        hint_text = ",".join("%s=%s" % (k, typed(v)) for k, v in sorted(hints.items())
                             if k != "image-data")
        if "image-data" in hints:
            hint_text += ",image-data=struct"
        say("notify", "app=" + quoted(app), "replaces=%d" % int(replaces), "icon=" + quoted(icon),
            "summary=" + quoted(summary), "body=" + quoted(body), "shown=" + quoted(shown),
            "actions=" + quoted(",".join(actions)), "hints=" + hint_text,
            "expire=%d" % int(expire), "id=%d" % given, "sender=" + sender)
        ok(dbus.UInt32(given))

    @dbus.service.method(NOTIFICATIONS, in_signature="u", out_signature="")
    def CloseNotification(self, given):
        say("close", "id=%d" % int(given))
        self.NotificationClosed(given, 3)

    @dbus.service.signal(NOTIFICATIONS, signature="uu")
    def NotificationClosed(self, given, reason):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, given, action):
        pass


def split_item(key):
    slash = key.index("/")
    return key[:slash], key[slash:]


def run_command(bus, line):
    words = line.split()
    if len(words) < 3:
        return
    command, number, key = words[0], words[1], words[2]
    name, path = split_item(key)
    item = bus.get_object(name, path, introspect=False)
    if command == "props":
        def got(props):
            fields = ["props", number, key]
            tip = props.get("ToolTip")
            for prop in ("Status", "Id", "Title", "Category", "IconName", "AttentionIconName",
                         "Menu"):
                fields.append("%s=%s" % (prop, quoted(props.get(prop, ""))))
            fields.append("ItemIsMenu=%s" % typed(props.get("ItemIsMenu", "")))
            fields.append("ToolTip=" + quoted(tip[2] if tip is not None else ""))
            fields.append("ToolTipText=" + quoted(tip[3] if tip is not None else ""))
            fields.append("IconPixmap=" + pixmaps(props.get("IconPixmap", [])))
            say(*fields)

        def failed(error):
            say("props", number, key, "error=" + quoted(error.get_dbus_name()))

        item.GetAll(ITEM, dbus_interface=PROPERTIES, reply_handler=got, error_handler=failed)
    elif command == "scroll" and len(words) == 5:
        item.get_dbus_method("Scroll", ITEM)(
            dbus.Int32(int(words[3])), dbus.String(words[4]),
            reply_handler=lambda *a: say("reply", number, key, "Scroll", "ok"),
            error_handler=lambda e: say("reply", number, key, "Scroll",
                                        "error=" + quoted(e.get_dbus_name())))
    elif command in ("layout", "event"):
        menu_path = item.Get(ITEM, "Menu", dbus_interface=PROPERTIES)
        menu = bus.get_object(name, menu_path, introspect=False)
        if command == "layout":
            def got(revision, layout):
                entries, ids = [], []
                for child in layout[2]:
                    number_, props, _ = child
                    ids.append(str(int(number_)))
                    if props.get("type") == "separator":
                        entries.append("-")
                        continue
                    mark = "" if props.get("enabled", True) else "!"
                    mark += "*" if int(props.get("toggle-state", 0)) == 1 else ""
                    entries.append(mark + str(props.get("label", "")))
                say("layout", number, key, "revision=%d" % int(revision),
                    "entries=" + quoted("|".join(entries)), "ids=" + ",".join(ids))

            menu.GetLayout(dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature="s"),
                           dbus_interface=MENU, reply_handler=got,
                           error_handler=lambda e: say("layout", number, key,
                                                       "error=" + quoted(e.get_dbus_name())),
                           timeout=30)
        elif len(words) == 4:
            menu.Event(dbus.Int32(int(words[3])), dbus.String("clicked"),
                       dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU,
                       reply_handler=lambda *a: say("reply", number, key, "Event", "ok"),
                       error_handler=lambda e: say("reply", number, key, "Event",
                                                   "error=" + quoted(e.get_dbus_name())))
    elif command == "call" and len(words) == 4:
        method = words[3]
        item.get_dbus_method(method, ITEM)(
            dbus.Int32(10), dbus.Int32(10),
            reply_handler=lambda *a: say("reply", number, key, method, "ok"),
            error_handler=lambda e: say("reply", number, key, method,
                                        "error=" + quoted(e.get_dbus_name())))


def main():
    global log
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--commands", required=True)
    parser.add_argument("--no-host", action="store_true")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--no-capabilities", action="store_true")
    parser.add_argument("--silent-notifications", action="store_true")
    parser.add_argument("--watcher-answers", type=int, default=None)
    args = parser.parse_args()
    log = open(args.log, "a", encoding="utf-8")

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, host=not args.no_host, answers=args.watcher_answers)
    notifications = Notifications(bus, markup=not args.plain,
                                  capabilities=not args.no_capabilities,
                                  silent=args.silent_notifications)
    bus.add_signal_receiver(watcher.name_owner_changed, signal_name="NameOwnerChanged",
                            dbus_interface="org.freedesktop.DBus",
                            path="/org/freedesktop/DBus")
    bus.add_signal_receiver(
        lambda *a, **k: say("signal", watcher.unique.get(k["sender"] + k["path"],
                                                         k["sender"] + k["path"]),
                            k["member"]),
        dbus_interface=ITEM, sender_keyword="sender", path_keyword="path",
        member_keyword="member")
    # A menu that changed tells its panel so (com.canonical.dbusmenu's LayoutUpdated).
    bus.add_signal_receiver(
        lambda revision, parent, **k: say("menu-changed", k["sender"], "revision=%d" % int(revision)),
        signal_name="LayoutUpdated", dbus_interface=MENU, sender_keyword="sender")
    names = [dbus.service.BusName(WATCHER, bus, do_not_queue=True),
             dbus.service.BusName(NOTIFICATIONS, bus, do_not_queue=True)]
    if not args.no_host:
        names.append(dbus.service.BusName("org.kde.StatusNotifierHost-%d" % os.getpid(), bus,
                                          do_not_queue=True))

    # Opened for reading and writing, so that it never reads an end when a writer goes.
    fifo = os.open(args.commands, os.O_RDWR | os.O_NONBLOCK)
    pending = [b""]

    def readable(fd, condition):
        pending[0] += os.read(fd, 65536)
        while b"\n" in pending[0]:
            line, pending[0] = pending[0].split(b"\n", 1)
            run_command(bus, line.decode("utf-8"))
        return True

    GLib.io_add_watch(fifo, GLib.IO_IN, readable)
    say("ready", "pid=%d" % os.getpid(), "host=" + str(not args.no_host).lower(),
        "unique=" + bus.get_unique_name())
    keep = (watcher, notifications, names)
    GLib.MainLoop().run()
    del keep


if __name__ == "__main__":
    sys.exit(main())
