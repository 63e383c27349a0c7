#!/usr/bin/python3
"""Opens a second tab in brenso's title bar the way a user does, with Ctrl+T on the keyboard, and
waits until the page has stored a tab set of two tabs.

Usage: new-tab.py DATA_HOME [TIMEOUT_SECONDS]
The keys go through the X server's test extension (by way of the accessibility registry), to the
window under the pointer; the page's tab set is read back from its local storage in DATA_HOME.
"""
import glob
import json
import os
import sqlite3
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

TABS_KEY = "brenso-desktop-tabs"


def stored_tabs(data_home):
    for path in glob.glob(os.path.join(data_home, "**", "localstorage.sqlite3"), recursive=True) + glob.glob(
        os.path.join(data_home, "**", "*.localstorage"), recursive=True
    ):
        try:
            with sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=1) as db:
                row = db.execute("SELECT value FROM ItemTable WHERE key = ?", (TABS_KEY,)).fetchone()
        except sqlite3.Error:
            continue
        if not row:
            continue
        value = row[0]
        text = value.decode("utf-16-le") if isinstance(value, bytes) else value
        try:
            state = json.loads(text)
        except ValueError:
            continue
        tabs = state.get("tabs") if isinstance(state, dict) else state
        if isinstance(tabs, list):
            return len(tabs)
    return 0


def press_new_tab():
    # Keycodes of the X server's default keyboard map: 37 Control_L, 28 "t".
    Atspi.generate_keyboard_event(37, None, Atspi.KeySynthType.PRESS)
    Atspi.generate_keyboard_event(28, None, Atspi.KeySynthType.PRESSRELEASE)
    Atspi.generate_keyboard_event(37, None, Atspi.KeySynthType.RELEASE)


def main():
    data_home = sys.argv[1]
    timeout = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    Atspi.init()
    # The pointer over the window (it opens at the top left), so the keys go to it.
    Atspi.generate_mouse_event(300, 300, "abs")
    deadline = time.monotonic() + timeout
    count = 0
    # The page may not listen for the shortcut yet right after its load: press again while no
    # second tab has been stored for a while. On a busy machine a press can take seconds to land,
    # so the wait is long enough not to open a third tab on top of a slow second one.
    while count < 2 and time.monotonic() < deadline:
        press_new_tab()
        retry = time.monotonic() + 5
        while time.monotonic() < min(retry, deadline):
            count = stored_tabs(data_home)
            if count >= 2:
                break
            time.sleep(0.1)
    print(count)
    # A press that landed late may still have opened a third tab: the page is the same.
    return 0 if count >= 2 else 1


if __name__ == "__main__":
    sys.exit(main())
