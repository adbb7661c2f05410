#!/usr/bin/env python3
# A desktop's D-Bus side for tests: a StatusNotifierWatcher with its host, or a notification server.
"""Usage: fake_desktop.py watcher|notifications

Runs on the session bus of DBUS_SESSION_BUS_ADDRESS until killed. Prints "ready" once its names
are owned, then one line per event ("item <service>", "notify <id>", "close <id>"). A control
object at /Control on org.lanyue.TestWatcher or org.lanyue.TestNotifications lets the test act
as the panel or the user: read the item, click it, read and click its menu, take the host away and
bring it back, count the questions about the host, click a notification."""
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
NOTIFICATIONS = "org.freedesktop.Notifications"


def say(line):
    print(line, flush=True)


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.items = []  # (service, path)
        self.host = True
        self.asked = {}  # questions for IsStatusNotifierHostRegistered, by the asking connection

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, name, sender=None):
        service, path = (sender, name) if name.startswith("/") else (name, "/StatusNotifierItem")
        self.items.append((service, path))
        self.StatusNotifierItemRegistered(service + path)
        say("item " + service)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostUnregistered(self):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v", sender_keyword="sender")
    def Get(self, interface, prop, sender=None):
        if prop == "IsStatusNotifierHostRegistered":
            self.asked[sender] = self.asked.get(sender, 0) + 1
        return self.GetAll(interface)[prop]

    # dbus-python describes methods and signals only; Qt reads the watcher's properties through
    # their description, as a real watcher gives it.
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s",
                         path_keyword="object_path", connection_keyword="connection")
    def Introspect(self, object_path, connection):
        xml = dbus.service.Object.Introspect(self, object_path, connection)
        properties = ('<property name="RegisteredStatusNotifierItems" type="as" access="read"/>'
                      '<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>'
                      '<property name="ProtocolVersion" type="i" access="read"/>')
        head = '<interface name="%s">' % WATCHER
        return xml.replace(head, head + properties)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array([s + p for s, p in self.items], signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(self.host),
            "ProtocolVersion": dbus.Int32(0),
        }


class TrayControl(dbus.service.Object):
    """What a panel does with the item: read it, click it, open its menu."""

    def __init__(self, bus, watcher):
        super().__init__(bus, "/Control")
        self.bus = bus
        self.watcher = watcher

    def item(self):
        service, path = self.watcher.items[-1]
        return self.bus.get_object(service, path)

    @dbus.service.method("org.lanyue.TestWatcher", in_signature="s", out_signature="v")
    def ItemProperty(self, prop):
        return self.item().Get(ITEM, prop, dbus_interface=dbus.PROPERTIES_IFACE)

    @dbus.service.method("org.lanyue.TestWatcher", in_signature="b", out_signature="")
    def SetHost(self, present):
        """The panel's host quits (the watcher stays) or starts again."""
        self.watcher.host = bool(present)
        if present:
            self.watcher.StatusNotifierHostRegistered()
        else:
            self.watcher.StatusNotifierHostUnregistered()

    @dbus.service.method("org.lanyue.TestWatcher", in_signature="s", out_signature="i")
    def Asked(self, connection):
        """How often the connection of that unique name asked whether a host is registered."""
        return self.watcher.asked.get(connection, 0)

    @dbus.service.method("org.lanyue.TestWatcher", in_signature="", out_signature="")
    def Activate(self):
        self.item().Activate(0, 0, dbus_interface=ITEM)

    def menu(self):
        service, _ = self.watcher.items[-1]
        path = self.item().Get(ITEM, "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
        return self.bus.get_object(service, path)

    def entries(self):
        """(id, label) of the menu's visible items, separators left out."""
        menu = self.menu()
        menu.AboutToShow(0, dbus_interface=MENU)
        _, (_, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
        found = []
        for child in children:
            ident, props, _ = child
            if props.get("visible", True) and props.get("type", "standard") != "separator":
                found.append((int(ident), str(props.get("label", "")).replace("_", "")))
        return found

    @dbus.service.method("org.lanyue.TestWatcher", in_signature="", out_signature="as")
    def MenuLabels(self):
        return [label for _, label in self.entries()]

    @dbus.service.method("org.lanyue.TestWatcher", in_signature="s", out_signature="b")
    def MenuClick(self, label):
        for ident, text in self.entries():
            if text == label:
                self.menu().Event(ident, "clicked", dbus.String("", variant_level=1), dbus.UInt32(0),
                                  dbus_interface=MENU)
                return True
        return False


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.sent = []
        self.next_id = 1

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body", "body-markup"]

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake", "lanyue tests", "1", "1.2")

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        ident = int(replaces) if replaces else self.next_id
        self.next_id = max(self.next_id, ident + 1)
        self.sent.append({
            "id": ident, "app": str(app), "icon": str(icon), "summary": str(summary), "body": str(body),
            "actions": [str(a) for a in actions], "urgency": int(hints.get("urgency", -1)),
            "desktop-entry": str(hints.get("desktop-entry", "")), "closed": False,
        })
        say("notify %d" % ident)
        return ident

    @dbus.service.method(NOTIFICATIONS, in_signature="u", out_signature="")
    def CloseNotification(self, ident):
        for n in self.sent:
            if n["id"] == ident:
                n["closed"] = True
        self.NotificationClosed(ident, 3)
        say("close %d" % ident)

    @dbus.service.signal(NOTIFICATIONS, signature="uu")
    def NotificationClosed(self, ident, reason):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, ident, action):
        pass


class NotificationControl(dbus.service.Object):
    """What the user does: read the notifications shown, click one."""

    def __init__(self, bus, server):
        super().__init__(bus, "/Control")
        self.server = server

    @dbus.service.method("org.lanyue.TestNotifications", in_signature="", out_signature="s")
    def Sent(self):
        return json.dumps(self.server.sent, ensure_ascii=False)

    @dbus.service.method("org.lanyue.TestNotifications", in_signature="us", out_signature="")
    def Click(self, ident, action):
        self.server.ActionInvoked(ident, action)


def main():
    role = sys.argv[1] if len(sys.argv) > 1 else ""
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = []
    if role == "watcher":
        watcher = Watcher(bus)
        keep += [watcher, TrayControl(bus, watcher)]
        keep.append(dbus.service.BusName("org.lanyue.TestWatcher", bus))
        keep.append(dbus.service.BusName("org.kde.StatusNotifierHost-%d" % os.getpid(), bus))
        keep.append(dbus.service.BusName(WATCHER, bus))
        watcher.StatusNotifierHostRegistered()
    elif role == "notifications":
        server = Notifications(bus)
        keep += [server, NotificationControl(bus, server)]
        keep.append(dbus.service.BusName("org.lanyue.TestNotifications", bus))
        keep.append(dbus.service.BusName(NOTIFICATIONS, bus))
    else:
        sys.exit(__doc__)
    say("ready")
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
