#!/usr/bin/python3
"""A test double of the desktop's tray host and notification server on the session bus.

Owns org.kde.StatusNotifierWatcher (tray icons register with it) and org.freedesktop.Notifications.
Prints one JSON line per thing it sees; reads commands from stdin:
  click <label>   activates the tray menu entry with that label on the last registered item
  activate        a left click on the last registered item (StatusNotifierItem.Activate)
"""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
items = []


def say(**record):
    print(json.dumps(record), flush=True)


class Watcher(dbus.service.Object):
    IFACE = 'org.kde.StatusNotifierWatcher'

    def __init__(self):
        super().__init__(bus, '/StatusNotifierWatcher')

    @dbus.service.method(IFACE, in_signature='s', out_signature='', sender_keyword='sender')
    def RegisterStatusNotifierItem(self, service, sender=None):
        if service.startswith('/'):
            name, path = sender, service
        else:
            name, path = service, '/StatusNotifierItem'
        items.append((str(name), str(path)))
        item = dbus.Interface(bus.get_object(name, path), dbus.PROPERTIES_IFACE)
        props = item.GetAll('org.kde.StatusNotifierItem')
        say(event='item', name=str(name), path=str(path), id=str(props.get('Id', '')),
            title=str(props.get('Title', '')), icon=str(props.get('IconName', '')))
        self.StatusNotifierItemRegistered(name + path)

    @dbus.service.method(IFACE, in_signature='s', out_signature='')
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(IFACE, signature='s')
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, iface, prop):
        return self.GetAll(iface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, iface):
        return {
            'IsStatusNotifierHostRegistered': dbus.Boolean(True),
            'ProtocolVersion': dbus.Int32(0),
            'RegisteredStatusNotifierItems': dbus.Array([n + p for n, p in items], signature='s'),
        }


class Notifications(dbus.service.Object):
    IFACE = 'org.freedesktop.Notifications'

    def __init__(self):
        super().__init__(bus, '/org/freedesktop/Notifications')
        self.next_id = 1

    @dbus.service.method(IFACE, in_signature='susssasa{sv}i', out_signature='u')
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        say(event='notification', app=str(app), summary=str(summary), body=str(body))
        self.next_id += 1
        return self.next_id - 1

    @dbus.service.method(IFACE, in_signature='', out_signature='as')
    def GetCapabilities(self):
        return ['body']

    @dbus.service.method(IFACE, in_signature='', out_signature='ssss')
    def GetServerInformation(self):
        return ('brenso-test-double', 'brenso', '1.0', '1.2')

    @dbus.service.method(IFACE, in_signature='u', out_signature='')
    def CloseNotification(self, nid):
        pass


def menu_entries(layout):
    _, props, children = layout
    found = []
    for child in children:
        cid, cprops, _ = child
        found.append((int(cid), str(cprops.get('label', '')), str(cprops.get('type', 'standard'))))
        found.extend(menu_entries(child)[0:0])
    return found


def click(label):
    if not items:
        say(event='error', message='no tray item')
        return
    name, path = items[-1]
    props = dbus.Interface(bus.get_object(name, path), dbus.PROPERTIES_IFACE)
    menu_path = props.Get('org.kde.StatusNotifierItem', 'Menu')
    menu = dbus.Interface(bus.get_object(name, menu_path), 'com.canonical.dbusmenu')
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature='s'))
    entries = menu_entries(layout)
    say(event='menu', entries=[[l, t] for _, l, t in entries])
    for eid, text, _ in entries:
        if text == label:
            menu.Event(eid, 'clicked', dbus.Int32(0, variant_level=1), dbus.UInt32(0))
            say(event='clicked', label=label)
            return
    say(event='error', message='no entry ' + label)


def activate():
    if not items:
        say(event='error', message='no tray item')
        return
    name, path = items[-1]
    item = dbus.Interface(bus.get_object(name, path), 'org.kde.StatusNotifierItem')
    item.Activate(dbus.Int32(0), dbus.Int32(0))
    say(event='activated')


def on_stdin(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    command, _, arg = line.strip().partition(' ')
    try:
        if command == 'click':
            click(arg)
        elif command == 'activate':
            activate()
    except Exception as error:  # report and keep serving
        say(event='error', message=str(error))
    return True


watcher_name = dbus.service.BusName('org.kde.StatusNotifierWatcher', bus)
notifications_name = dbus.service.BusName('org.freedesktop.Notifications', bus)
watcher = Watcher()
notifications = Notifications()
loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)
say(event='ready')
loop.run()
