#!/usr/bin/env python3
"""A desktop notification service for tests, on the bus of DBUS_SESSION_BUS_ADDRESS.

Implements org.freedesktop.Notifications (Notify, CloseNotification, GetCapabilities,
GetServerInformation, and the ActionInvoked and NotificationClosed signals). Every Notify call is
appended to the file named by the first argument as one JSON line; a second argument "markup" makes
it a service that shows markup in bodies (the "body-markup" capability). The test presses a notification's
action through InvokeAction(id, key) of org.orvane_recorder.TestNotifications. Prints "ready" once
it owns its name."""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.freedesktop.Notifications"
CONTROL = "org.orvane_recorder.TestNotifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, log_path, markup):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.log_path = log_path
        self.markup = markup
        self.next_id = 1

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        notification_id = self.next_id
        self.next_id += 1
        with open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps({"id": notification_id, "app": str(app_name), "icon": str(app_icon),
                                  "summary": str(summary), "body": str(body),
                                  "actions": [str(a) for a in actions]}, ensure_ascii=False) + "\n")
        return dbus.UInt32(notification_id)

    @dbus.service.method(INTERFACE, in_signature="u")
    def CloseNotification(self, notification_id):
        self.NotificationClosed(notification_id, dbus.UInt32(3))

    @dbus.service.method(INTERFACE, out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"] + (["body-markup"] if self.markup else [])

    @dbus.service.method(INTERFACE, out_signature="ssss")
    def GetServerInformation(self):
        return ("test-notifications", "Orvane", "1", "1.2")

    @dbus.service.signal(INTERFACE, signature="us")
    def ActionInvoked(self, notification_id, action_key):
        pass

    @dbus.service.signal(INTERFACE, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass

    @dbus.service.method(CONTROL, in_signature="us")
    def InvokeAction(self, notification_id, action_key):
        self.ActionInvoked(dbus.UInt32(notification_id), action_key)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Notifications(bus, sys.argv[1], sys.argv[2:] == ["markup"])
    name = dbus.service.BusName(INTERFACE, bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del service, name


if __name__ == "__main__":
    main()
