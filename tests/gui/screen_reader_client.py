"""A listening assistive-technology client for the real program: it registers for text events before the
program starts, as a screen reader does, drives the window through the accessibility bus and the keyboard,
and checks that the program lives and that each change of the pane's text arrives with its offset, its
length and its text. It waits for what each step needs (an event, a window, a menu, a state), never for a
fixed time, so that a loaded machine only makes it slower."""

import os
import subprocess
import sys
import threading
import time

import pyatspi
from gi.repository import GLib

PANE_NAME = "文本内容"
# How long a step may take before the test gives up on it: long, as a loaded machine can be slow; a
# step that works ends its wait as soon as it is done.
WAIT_SECONDS = 90

program, folder, drag_source = sys.argv[1], sys.argv[2], sys.argv[3]
events = []
failures = []
checked = []


def record(event):
    events.append(
        (event.type, event.detail1, event.detail2, event.any_data if isinstance(event.any_data, str) else None,
         event.source))


def pump(seconds=0.0):
    """Delivers the bus's events for a while, without blocking on an idle bus."""
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.02)


def settle(pane):
    """Waits until the program has sent every event of what it did so far: a call it answers comes after
    them on the bus, and the events that came before the answer are then delivered."""
    pane.queryText().characterCount
    pump()


def alive(process):
    if process.poll() is not None:
        sys.exit(f"FAIL: the program ended with status {process.returncode} after {len(checked)} checks")


def wait_for(what, found, process):
    end = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < end:
        pump(0.05)
        alive(process)
        try:
            result = found()
        except GLib.GError:
            # The program may have gone between the two looks; the next round tells.
            continue
        if result:
            return result
    for event in events:
        print("event seen:", event[:4])
    sys.exit(f"FAIL: {what} did not happen within {WAIT_SECONDS} s")


def application_of(process):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        try:
            if application is not None and application.get_process_id() == process.pid:
                return application
        except GLib.GError:
            pass
    return None


def find(root, predicate):
    return pyatspi.findDescendant(root, predicate, True)


def text_events(pane, since):
    return [(kind, offset, length, text) for kind, offset, length, text, source in events[since:]
            if kind.startswith("object:text-changed") and source == pane]


def expect_text_events(step, pane, since, expected, process, earlier_allowed=False):
    """Waits for exactly the expected text changes of the pane, in order, and for no other."""
    wait_for(f"{step}: {len(expected)} text events", lambda: len(text_events(pane, since)) >= len(expected),
             process)
    settle(pane)
    alive(process)
    got = text_events(pane, since)
    if earlier_allowed:
        got = got[-len(expected):]
    if got != expected:
        failures.append(f"{step}: expected {expected}, got {got}")
    checked.append(step)


def pane_text(pane):
    text = pane.queryText()
    return text.getText(0, text.characterCount)


def key(process, *keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)
    alive(process)


def menu(process, application, title_key, item):
    """Opens a menu of the menu bar by its Alt key once the window has the keyboard and, once the menu
    shows, chooses the item by its key."""
    frame = wait_for("the main window", lambda: find(application, lambda a: a.getRole() == pyatspi.ROLE_FRAME),
                     process)
    wait_for("the main window active", lambda: frame.getState().contains(pyatspi.STATE_ACTIVE), process)
    subprocess.run(["xdotool", "keydown", "alt", "key", title_key, "keyup", "alt"], check=True)
    wait_for(f"the menu holding {item}", lambda: find(application, lambda a: a.name == item and a.getState().contains(
        pyatspi.STATE_SHOWING)), process)
    key(process, item[item.index("(") + 1].lower())


def focus_window(name):
    window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", name], check=True,
                            capture_output=True, text=True).stdout.split()[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)


def focus_pane(pane, process):
    pane.queryComponent().grabFocus()
    wait_for("the pane's focus", lambda: pane.getState().contains(pyatspi.STATE_FOCUSED), process)


class Lines:
    """The lines that another program prints, read as they come."""

    def __init__(self, stream):
        self.lines = []
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for line in stream:
            self.lines.append(line.strip())


# Registered before the program starts: the registry knows the listener once the call returns.
pyatspi.Registry.registerEventListener(record, "object:text-changed", "object:text-selection-changed",
                                       "object:text-caret-moved")
pump()

listed = os.path.join(folder, "list.txt")
with open(listed, "w", encoding="utf-8") as file:
    file.write("pear\n苹果\nPear\n")

environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", LANG="C.UTF-8")
environment.pop("QT_QPA_PLATFORM", None)
process = subprocess.Popen([program, "-platform", "xcb", listed], env=environment)
try:
    application = wait_for("the program's appearance on the bus", lambda: application_of(process), process)
    pane = wait_for("the pane", lambda: find(application, lambda a: a.name == PANE_NAME), process)
    button = wait_for("the button", lambda: find(application, lambda a: a.name == "除重"), process)

    # Start-up with a file; the form's emptying of its design-time text comes before the program is
    # known on the bus and may or may not be seen.
    expect_text_events("start-up with a file", pane, 0, [("object:text-changed:insert", 0, 13, "pear\n苹果\nPear\n")],
                       process, earlier_allowed=True)

    since = len(events)
    button.queryAction().doAction(0)
    expect_text_events("the button", pane, since,
                       [("object:text-changed:delete", 0, 13, "pear\n苹果\nPear\n"),
                        ("object:text-changed:insert", 0, 8, "pear\n苹果\n")], process)
    if pane_text(pane) != "pear\n苹果\n":
        failures.append(f"the button left {pane_text(pane)!r}")

    # What a reader asks when it reads a line: the row, and the run of attributes that holds the offset.
    text = pane.queryText()
    row = tuple(text.getTextAtOffset(6, pyatspi.TEXT_BOUNDARY_LINE_START))
    if row != ("苹果\n", 5, 8):
        failures.append(f"the line at offset 6 was {row}")
    run = tuple(text.getAttributes(6))[1:]
    if run != (5, 8):
        failures.append(f"the attribute run at offset 6 was {run}")
    checked.append("reading a line")

    # The keyboard from here: the pane takes it from the window under the pointer.
    focus_window("QuorinBate")
    focus_pane(pane, process)

    since = len(events)
    # The menu's command through its accessible action, as a screen reader offers it.
    find(application, lambda a: a.name == "删除(D)").queryAction().doAction(0)
    expect_text_events("Edit > Delete", pane, since, [("object:text-changed:delete", 0, 8, "pear\n苹果\n")],
                       process)

    since = len(events)
    key(process, "ctrl+z")
    expect_text_events("undo of the deletion", pane, since,
                       [("object:text-changed:insert", 0, 8, "pear\n苹果\n")], process)

    since = len(events)
    key(process, "ctrl+y")
    expect_text_events("redo of the deletion", pane, since, [("object:text-changed:delete", 0, 8, "pear\n苹果\n")],
                       process)

    since = len(events)
    key(process, "ctrl+z")
    expect_text_events("undo of the redo", pane, since, [("object:text-changed:insert", 0, 8, "pear\n苹果\n")],
                       process)
    since = len(events)
    key(process, "ctrl+End", "x", "y")
    expect_text_events("typing at the end", pane, since,
                       [("object:text-changed:insert", 8, 1, "x"), ("object:text-changed:insert", 9, 1, "y")],
                       process)

    since = len(events)
    key(process, "ctrl+z")
    expect_text_events("undo of the typing", pane, since, [("object:text-changed:delete", 8, 2, "xy")], process)

    since = len(events)
    key(process, "ctrl+shift+z")
    expect_text_events("redo of the typing", pane, since, [("object:text-changed:insert", 8, 2, "xy")], process)


    # File > Open by the keyboard, the name typed into the dialog.
    opened = os.path.join(folder, "opened.txt")
    with open(opened, "w", encoding="utf-8") as file:
        file.write("x\ny\n")
    since = len(events)
    menu(process, application, "f", "打开(O)")
    wait_for("the file dialog", lambda: find(application, lambda a: a.getRole() == pyatspi.ROLE_DIALOG), process)
    subprocess.run(["xdotool", "type", "--delay", "10", opened], check=True)
    key(process, "Return")
    expect_text_events("File > Open", pane, since, [("object:text-changed:delete", 0, 10, "pear\n苹果\nxy"),
                                                    ("object:text-changed:insert", 0, 4, "x\ny\n")], process)
    # No window manager gives the keyboard back when the dialog goes.
    focus_window("QuorinBate")

    since = len(events)
    key(process, "ctrl+z")
    expect_text_events("undo of the opening", pane, since, [("object:text-changed:delete", 0, 4, "x\ny\n"),
                                                            ("object:text-changed:insert", 0, 10, "pear\n苹果\nxy")],
                       process)

    # A file dropped on the pane from another program.
    dropped = os.path.join(folder, "dropped.txt")
    with open(dropped, "w", encoding="utf-8") as file:
        file.write("z\n")
    source = subprocess.Popen([drag_source, "-platform", "xcb", dropped], env=environment, stdout=subprocess.PIPE,
                              text=True)
    said = Lines(source.stdout)
    try:
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "drag source"], check=True,
                       capture_output=True)
        wait_for("the drag source shown", lambda: "shown" in said.lines, process)
        x, y, width, height = pane.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        since = len(events)
        subprocess.run(["xdotool", "mousemove", "--sync", "60", "50", "mousedown", "1"], check=True)
        wait_for("the drag's start", lambda: "dragging" in said.lines, process)
        for step in range(1, 11):
            subprocess.run(["xdotool", "mousemove", "--sync", str(60 + (x + width // 2 - 60) * step // 10),
                            str(50 + (y + height // 2 - 50) * step // 10)], check=True)
        # Let go only once the pane has taken the drag: released earlier, the drop would go nowhere.
        wait_for("the pane's acceptance of the drag", lambda: "accepted copy" in said.lines, process)
        subprocess.run(["xdotool", "mouseup", "1"], check=True)
        expect_text_events("a dropped file", pane, since, [("object:text-changed:delete", 0, 10, "pear\n苹果\nxy"),
                                                           ("object:text-changed:insert", 0, 2, "z\n")], process)
    finally:
        source.terminate()
        source.wait(5)
    focus_window("QuorinBate")

    since = len(events)
    focus_pane(pane, process)
    key(process, "ctrl+Home", "shift+End")
    wait_for("a selection event for Shift+End",
             lambda: any(kind == "object:text-selection-changed" and source == pane
                         for kind, _, _, _, source in events[since:]), process)
    selection = pane.queryText().getSelection(0)
    if tuple(selection) != (0, 1):
        failures.append(f"Shift+End selected {tuple(selection)}")
    checked.append("selection")
    alive(process)
finally:
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()

for failure in failures:
    print("FAIL:", failure)
print(f"screen reader checks: {len(checked)} steps, {len(failures)} wrong")
sys.exit(1 if failures else 0)
