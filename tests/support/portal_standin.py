#!/usr/bin/python3
"""A stand-in for the desktop portal's GlobalShortcuts and RemoteDesktop interfaces, as they are
documented, on the session bus it is started on. The test drives it through the interface
com.talvoro.PortalStandin on the same object.

    portal_standin.py [--shortcuts-version N] [--remote-desktop-version N]

A version of 0 leaves that interface out, as on a desktop whose portal lacks it.
"""
import argparse
import itertools

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REMOTE = "org.freedesktop.portal.RemoteDesktop"
CONTROL = "com.talvoro.PortalStandin"
KEYBOARD = 1


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, bus, path, on_close):
        super().__init__(bus, path)
        self.on_close = on_close

    @dbus.service.method("org.freedesktop.portal.Session", in_signature="", out_signature="")
    def Close(self):
        self.on_close()
        self.remove_from_connection()

    @dbus.service.signal("org.freedesktop.portal.Session", signature="a{sv}")
    def Closed(self, details):
        pass


class ShortcutsSessions(dbus.service.Object):
    """GlobalShortcuts' CreateSession. RemoteDesktop has a method of the same name, and dbus-python
    finds a method by its name and then its interface along the classes' order, so the two live
    in different classes."""

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender):
        self._need(SHORTCUTS)
        # The session handle as a string, as the documentation says the portal gives it.
        return self._new_session(sender, options, "shortcuts", True)


class Portal(ShortcutsSessions):
    def __init__(self, bus, versions):
        super().__init__(bus, PATH)
        self.bus = bus
        self.versions = versions
        self.serial = itertools.count(1)
        self.reset("grant")

    def reset(self, answer):
        self.answer = answer          # what the user answers the next question: grant or refuse
        self.asks = 0                 # how often the user was asked
        self.tokens = set()           # restore tokens handed out and not yet used
        self.keysyms = []             # (keysym, state) as NotifyKeyboardKeysym got them
        self.sessions = {}            # session path -> {"kind", "started", "token", "shortcuts"}
        self.bound = []               # (id, preferred_trigger) of the last BindShortcuts
        self.binds = 0                # BindShortcuts calls
        self.configured = 0
        self.delay = 20               # ms before each Response: the time the user takes to answer

    # ---- the request pattern ----
    def _path(self, sender, token):
        return "%s/request/%s/%s" % (PATH, sender.lstrip(":").replace(".", "_"), token)

    def _answer(self, sender, options, response, results):
        token = str(options.get("handle_token", "t%d" % next(self.serial)))
        path = self._path(sender, token)
        request = Request(self.bus, path)

        def emit():
            request.Response(dbus.UInt32(response), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False

        GLib.timeout_add(self.delay, emit)
        return dbus.ObjectPath(path)

    def _new_session(self, sender, options, kind, as_string):
        token = str(options.get("session_handle_token", "s%d" % next(self.serial)))
        path = "%s/session/%s/%s" % (PATH, sender.lstrip(":").replace(".", "_"), token)
        session = Session(self.bus, path, lambda: self.sessions.pop(path, None))
        self.sessions[path] = {"kind": kind, "started": False, "shortcuts": [], "object": session}
        handle = dbus.String(path) if as_string else dbus.ObjectPath(path)
        return self._answer(sender, options, 0, {"session_handle": handle})

    # ---- properties ----
    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        version = self.versions.get(str(interface), 0)
        if name != "version" or version == 0:
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")
        return dbus.UInt32(version)

    # ---- RemoteDesktop ----
    @dbus.service.method(REMOTE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender):
        self._need(REMOTE)
        return self._new_session(sender, options, "remote", False)

    @dbus.service.method(REMOTE, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectDevices(self, session, options, sender):
        s = self._session(session, "remote")
        s["types"] = int(options.get("types", 7))
        s["persist_mode"] = int(options.get("persist_mode", 0))
        s["token"] = str(options.get("restore_token", ""))
        return self._answer(sender, options, 0, {})

    @dbus.service.method(REMOTE, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent_window, options, sender):
        s = self._session(session, "remote")
        if s.get("token") in self.tokens:
            self.tokens.discard(s["token"])  # good for one restore
        else:
            self.asks += 1
            if self.answer != "grant":
                return self._answer(sender, options, 1, {})
        s["started"] = True
        results = {"devices": dbus.UInt32(s.get("types", 7) & 7)}
        if s.get("persist_mode") == 2:
            token = "restore-%d" % next(self.serial)
            self.tokens.add(token)
            results["restore_token"] = token
        return self._answer(sender, options, 0, results)

    @dbus.service.method(REMOTE, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeysym(self, session, options, keysym, state):
        s = self._session(session, "remote")
        if not s["started"] or not s.get("types", 0) & KEYBOARD:
            raise dbus.exceptions.DBusException("no keyboard in this session", name="org.freedesktop.DBus.Error.AccessDenied")
        self.keysyms.append((int(keysym), int(state)))

    # ---- GlobalShortcuts ----
    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender):
        s = self._session(session, "shortcuts")
        if s["started"]:
            raise dbus.exceptions.DBusException("bound once already", name="org.freedesktop.DBus.Error.Failed")
        s["started"] = True
        self.binds += 1
        self.bound = [(str(i), str(p.get("preferred_trigger", ""))) for i, p in shortcuts]
        s["shortcuts"] = [(i, "Desk " + (t or "unset")) for i, t in self.bound]
        return self._answer(sender, options, 0, {"shortcuts": self._listing(s)})

    @dbus.service.method(SHORTCUTS, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def ListShortcuts(self, session, options, sender):
        s = self._session(session, "shortcuts")
        return self._answer(sender, options, 0, {"shortcuts": self._listing(s)})

    @dbus.service.method(SHORTCUTS, in_signature="osa{sv}", out_signature="")
    def ConfigureShortcuts(self, session, parent_window, options):
        if self.versions.get(SHORTCUTS, 0) < 2:
            raise dbus.exceptions.DBusException("no such method", name="org.freedesktop.DBus.Error.UnknownMethod")
        self._session(session, "shortcuts")
        self.configured += 1

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="oa(sa{sv})")
    def ShortcutsChanged(self, session, shortcuts):
        pass

    def _listing(self, s):
        return dbus.Array([dbus.Struct((i, dbus.Dictionary({"description": i, "trigger_description": d}, signature="sv")))
                           for i, d in s["shortcuts"]], signature="(sa{sv})")

    def _need(self, interface):
        if self.versions.get(interface, 0) == 0:
            raise dbus.exceptions.DBusException("no such interface", name="org.freedesktop.DBus.Error.UnknownMethod")

    def _session(self, path, kind):
        s = self.sessions.get(str(path))
        if s is None or s["kind"] != kind:
            raise dbus.exceptions.DBusException("no such session", name="org.freedesktop.DBus.Error.UnknownObject")
        return s

    def _shortcut_sessions(self):
        return [p for p, s in self.sessions.items() if s["kind"] == "shortcuts" and s["started"]]

    # ---- what the test drives ----
    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def Reset(self, answer):
        self.reset(str(answer))

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def SetAnswer(self, answer):
        self.answer = str(answer)

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def Asks(self):
        return self.asks

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Keysyms(self):
        """"0x68+ 0x68-" for h pressed and released."""
        return " ".join("0x%x%s" % (k, "+" if s else "-") for k, s in self.keysyms)

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def CloseSessions(self):
        for s in self.sessions.values():
            s["started"] = False
            s["types"] = 0

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Bound(self):
        """"dictation=CTRL+ALT+w history=CTRL+ALT+h" for the last BindShortcuts."""
        return " ".join("%s=%s" % b for b in self.bound)

    @dbus.service.method(CONTROL, in_signature="u", out_signature="")
    def SetDelay(self, ms):
        self.delay = int(ms)

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def Binds(self):
        return self.binds

    @dbus.service.method(CONTROL, in_signature="uu", out_signature="")
    def SetVersions(self, shortcuts, remote):
        """The interfaces' versions from now on; 0 leaves one out."""
        self.versions = {SHORTCUTS: int(shortcuts), REMOTE: int(remote)}

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def Configured(self):
        return self.configured

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def EndShortcutSessions(self):
        """The desktop ends the bound shortcut sessions (Session::Closed); how many."""
        sessions = self._shortcut_sessions()
        for path in sessions:
            s = self.sessions.pop(path)
            s["object"].Closed(dbus.Dictionary({}, signature="sv"))
            s["object"].remove_from_connection()
        return len(sessions)

    @dbus.service.method(CONTROL, in_signature="sb", out_signature="u")
    def Press(self, shortcut_id, down):
        """Activated (down) or Deactivated for the shortcut in every bound session; how many."""
        sessions = self._shortcut_sessions()
        for path in sessions:
            signal = self.Activated if down else self.Deactivated
            signal(dbus.ObjectPath(path), shortcut_id, dbus.UInt64(0), dbus.Dictionary({}, signature="sv"))
        return len(sessions)

    @dbus.service.method(CONTROL, in_signature="ss", out_signature="u")
    def Rebind(self, shortcut_id, trigger):
        """The user changed a trigger in the desktop's settings: ShortcutsChanged."""
        sessions = self._shortcut_sessions()
        for path in sessions:
            s = self.sessions[path]
            s["shortcuts"] = [(i, trigger if i == shortcut_id else d) for i, d in s["shortcuts"]]
            self.ShortcutsChanged(dbus.ObjectPath(path), self._listing(s))
        return len(sessions)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shortcuts-version", type=int, default=2)
    parser.add_argument("--remote-desktop-version", type=int, default=2)
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, {SHORTCUTS: args.shortcuts_version, REMOTE: args.remote_desktop_version})
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)  # released when collected
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
