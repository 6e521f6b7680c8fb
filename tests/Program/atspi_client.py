#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""An accessibility client (pyatspi) that reads and drives the real program's window through
AT-SPI2 alone: no click and no key.

usage: atspi_client.py update RECORDS | unplugged | language | status | ends HEADER CAPTION | japanese TEXTS_FOLDER
  update     reads the tree on every view (roles, names, states) and runs a whole update through
             accessible actions: OK, Start, the progress value rising, complete, OK. The OK that
             becomes Start tells its new texts and caption as changes; the ready view's Close,
             no longer shown, refuses its action during the update. The progress
             bar's value changes reach the client coalesced: fewer than half as many as the
             update's RECORDS, each of which moves the bar.
  unplugged  OK, Start, and the failed view once the controller is unplugged in the middle: its
             texts and its OK, which is pressed.
  language   the language view's tree.
  status     the application leaves the desktop once org.a11y.Status says that no client wants
             it (IsEnabled and ScreenReaderEnabled false), and comes back, its view as before, once a screen reader does
             (ScreenReaderEnabled true).
  ends       OK on the language view, then a view that ends the run before any update (not
             connected, an update file in error): its HEADER and its one button, CAPTION, which
             has the focus and is pressed.
  japanese   chooses Japanese through the language list's Selection, then OK: the ready view's
             texts are Japanese.
Exit status 0 when every check held; each failure is printed.
"""
import sys
import time

import pyatspi
from gi.repository import Gio, GLib

TIMEOUT = 20.0
APP = "QRXUpdateProgram"


def fail(message):
    sys.exit("FAIL: " + message)


def pump():
    """Hands the events that have come in to their listeners."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for(what, condition, timeout=TIMEOUT):
    end = time.time() + timeout
    while time.time() < end:
        pump()
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    fail("timed out waiting for " + what)


def on_desktop():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == APP:
            return app
    return None


def find_app():
    return wait_for(f"the application {APP!r} on the desktop", on_desktop)


def set_status(name, value):
    """As a screen reader's start and end do: org.a11y.Status on the session bus."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", name, GLib.Variant("b", value))),
                  None, Gio.DBusCallFlags.NONE, 5000)


def states(acc):
    return {pyatspi.stateToString(s) for s in acc.getState().getStates()}


def showing(frame, role):
    return [c for c in frame if c.getRole() == role and "showing" in states(c)]


def describe(frame):
    return "\n".join(f"  [{c.getRoleName()}] {c.name!r} {sorted(states(c))}" for c in frame)


def texts(frame):
    return [c.name for c in showing(frame, pyatspi.ROLE_LABEL)]


def button(frame, name):
    buttons = [b for b in showing(frame, pyatspi.ROLE_PUSH_BUTTON) if b.name == name]
    if len(buttons) != 1:
        fail(f"one showing push button {name!r} expected:\n{describe(frame)}")
    return buttons[0]


def press(frame, name):
    action = button(frame, name).queryAction()
    if action.getName(0) != "click" or not action.doAction(0):
        fail(f"the button {name!r} did not take its action")


def view_with(frame, text):
    return wait_for(f"a view saying {text!r}", lambda: any(text in t for t in texts(frame)))


def check_view(frame, header, buttons, focused):
    """The view's texts in reading order, its buttons, and which of them has the focus."""
    shown = texts(frame)
    if not shown or not shown[0].startswith(header):
        fail(f"the view's first text should be {header!r}:\n{describe(frame)}")
    names = [b.name for b in showing(frame, pyatspi.ROLE_PUSH_BUTTON)]
    if names != buttons:
        fail(f"buttons {buttons} expected, not {names}:\n{describe(frame)}")
    for b in showing(frame, pyatspi.ROLE_PUSH_BUTTON):
        if "focusable" not in states(b) or "enabled" not in states(b):
            fail(f"the button {b.name!r} is not an enabled, focusable control")
    if focused is not None:
        target = button(frame, focused)
        wait_for(f"the focus on {focused!r}", lambda: "focused" in states(target))
        if not target.description.startswith(header):
            fail(f"the focused button's description should carry the view: {target.description!r}")


def told_new_view(changes, header, caption):
    """The focused button that stays where it was, with a new caption and a new view's texts, tells
    both, its texts first: a screen reader does not hear the focus of the object that has it."""
    def told():
        kinds = [(kind, data) for kind, role, _, data in changes if role == pyatspi.ROLE_PUSH_BUTTON]
        texts = [i for i, (kind, data) in enumerate(kinds)
                 if kind.endswith("description") and str(data).startswith(header)]
        names = [i for i, (kind, data) in enumerate(kinds) if kind.endswith("name") and data == caption]
        return texts and names and texts[0] < names[0]
    end = time.time() + 5
    while not told():
        if time.time() > end:
            events = "".join(f"\n  {kind} on a {name}: {data!r}" for kind, _, name, data in changes)
            fail(f"the button's new texts and then its caption {caption!r} should be told as changes:{events}")
        pump()
        time.sleep(0.05)


def chosen_told(frame, language):
    """The language view's OK, which has the focus, ends its description with the language chosen."""
    ok = button(frame, "OK")
    wait_for(f"the OK's description to end with {language!r}", lambda: ok.description.endswith("\n" + language))


def the_frame(app):
    if app.childCount != 1:
        fail(f"one frame expected, found {app.childCount}")
    frame = app.getChildAtIndex(0)
    if frame.getRole() != pyatspi.ROLE_FRAME or frame.name != "Updater Program":
        fail(f"the frame should be 'Updater Program', not [{frame.getRoleName()}] {frame.name!r}")
    wait_for("the frame active", lambda: "active" in states(frame))
    return frame


def combo_box(frame):
    boxes = showing(frame, pyatspi.ROLE_COMBO_BOX)
    if len(boxes) != 1:
        fail(f"one showing combo box expected:\n{describe(frame)}")
    return boxes[0]


def start_update(frame):
    """From the ready view: Start, and the updating view with its progress bar."""
    press(frame, "Start")
    view_with(frame, "Updating your QRX-A7 firmware.")
    bars = showing(frame, pyatspi.ROLE_PROGRESS_BAR)
    if len(bars) != 1 or showing(frame, pyatspi.ROLE_PUSH_BUTTON):
        fail(f"the updating view should show a progress bar and no button:\n{describe(frame)}")
    return bars[0]


def update(app, records):
    frame = the_frame(app)
    check_view(frame, "Language Selections", ["Cancel", "OK"], "OK")
    box = combo_box(frame)
    items = [box.getChildAtIndex(i) for i in range(box.childCount)]
    if box.name != "Language Selections" or len(items) != 12:
        fail(f"the language list: {box.name!r} with {len(items)} items")
    names = [i.name for i in items]
    for own in ("English", "Français", "日本語", "한국어", "Русский", "简体中文"):
        if own not in names:
            fail(f"no item {own!r} among {names}")
    chosen = box.querySelection().getSelectedChild(0)
    if chosen.name != "English" or "selected" not in states(chosen):
        fail(f"English should be chosen, not {chosen.name!r}")
    if showing(frame, pyatspi.ROLE_PROGRESS_BAR):
        fail("the language view shows a progress bar")
    chosen_told(frame, "English")

    changes = []

    def changed(event):
        source = event.source
        changes.append((event.type, source.getRole(), source.getRoleName(), event.any_data))
    pyatspi.Registry.registerEventListener(changed, "object:property-change:accessible-name",
                                           "object:property-change:accessible-description")
    press(frame, "OK")
    view_with(frame, "Current Version")
    header = "Updates the version of your QRX-A7 firmware."
    check_view(frame, header, ["Close", "Start"], "Start")
    told_new_view(changes, header, "Start")
    if showing(frame, pyatspi.ROLE_COMBO_BOX):
        fail(f"the ready view still shows the language list:\n{describe(frame)}")

    told = []
    pyatspi.Registry.registerEventListener(lambda event: told.append(event.any_data),
                                           "object:property-change:accessible-value")
    close = button(frame, "Close")
    bar = start_update(frame)
    if close.queryAction().doAction(0):
        fail("the ready view's Close, no longer shown, took its action during the update")
    value = bar.queryValue()
    if value.minimumValue != 0 or value.maximumValue != 100:
        fail(f"the progress runs from {value.minimumValue} to {value.maximumValue}")
    seen = []

    def rising_to_complete():
        if any("is now complete" in t for t in texts(frame)):
            return True
        if "showing" in states(bar):
            seen.append(value.currentValue)
        return False

    wait_for("the complete view", rising_to_complete, timeout=60)
    distinct = sorted(set(seen))
    if len(distinct) < 2 or seen != sorted(seen):
        fail(f"the progress value should rise: {seen}")
    check_view(frame, "The update of your version of the QRX-A7 firmware is now complete.", ["OK"], "OK")
    print(f"progress values seen: {distinct[0]:.0f} to {distinct[-1]:.0f} ({len(distinct)} distinct)")
    print(f"value changes told: {len(told)} for {records} records")
    if not told or len(told) >= records / 2:
        fail(f"the progress bar's value changes should come coalesced: {len(told)} for {records} records")
    press(frame, "OK")


def unplugged(app):
    frame = the_frame(app)
    press(frame, "OK")
    view_with(frame, "Current Version")
    start_update(frame)
    header = "An error has occurred."
    view_with(frame, header)
    check_view(frame, header, ["OK"], "OK")
    # As the screen draws them: the two lines in one text or in two.
    if "\n".join(texts(frame)) != header + "\nIt was not possible to update the program.":
        fail(f"the failed view's texts:\n{describe(frame)}")
    if showing(frame, pyatspi.ROLE_PROGRESS_BAR):
        fail(f"the failed view still shows the progress bar:\n{describe(frame)}")
    print("failed view:", texts(frame))
    press(frame, "OK")


def ends_before_an_update(app, header, caption):
    """After the language view's OK, a view with its text and one button, which has the focus and
    ends the run."""
    frame = the_frame(app)
    press(frame, "OK")
    view_with(frame, header)
    check_view(frame, header, [caption], caption)
    print("view:", texts(frame))
    press(frame, caption)


def follows_status(app):
    the_frame(app)
    set_status("ScreenReaderEnabled", False)
    set_status("IsEnabled", False)
    wait_for("the application to leave the desktop", lambda: on_desktop() is None)
    set_status("ScreenReaderEnabled", True)
    check_view(the_frame(find_app()), "Language Selections", ["Cancel", "OK"], "OK")


def read_texts(folder, language):
    with open(f"{folder}/{language}.txt", encoding="utf-8-sig") as f:
        lines = [l.strip() for l in f.read().split("\n")]
    start = lines.index(":STR") + 1
    return [l[1:-1] for l in lines[start:lines.index(":EOF")] if l.startswith('"')]


def japanese(app, folder):
    frame = the_frame(app)
    box = combo_box(frame)
    names = [box.getChildAtIndex(i).name for i in range(box.childCount)]
    if not box.querySelection().selectChild(names.index("日本語")):
        fail("the language list refused Japanese")
    wait_for("Japanese chosen", lambda: box.querySelection().getSelectedChild(0).name == "日本語")
    chosen_told(frame, "日本語")
    jp = read_texts(folder, "japanese")
    press(frame, "OK")
    header = jp[14].replace("%s", "QRX-A7")
    view_with(frame, header)
    check_view(frame, header, [jp[9], jp[7]], jp[7])
    if frame.name != jp[5]:
        fail(f"the frame should be named {jp[5]!r}, not {frame.name!r}")
    print("ready view:", texts(frame))


app = find_app()
if sys.argv[1] == "update":
    update(app, int(sys.argv[2]))
elif sys.argv[1] == "unplugged":
    unplugged(app)
elif sys.argv[1] == "language":
    check_view(the_frame(app), "Language Selections", ["Cancel", "OK"], "OK")
elif sys.argv[1] == "status":
    follows_status(app)
elif sys.argv[1] == "ends":
    ends_before_an_update(app, sys.argv[2], sys.argv[3])
else:
    japanese(app, sys.argv[2])
print("PASS")
