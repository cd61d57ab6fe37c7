#!/usr/bin/python3
"""Reads the main view's accessibility tree over AT-SPI, as a screen reader would, and finds the
controls of the sign-in screen and of each section by role and name. Every control must carry a
name, and pressing through the tree (the accessible "press" action) must work the view.

Usage: accessibility_tree.py PROBE [--russian]. Needs an X display in STUDYMOAT_TEST_DISPLAY and a
session bus of its own (the test runs it under dbus-run-session), where the accessibility bus starts."""

import os
import subprocess
import sys
import time

PROBE = sys.argv[1]
RUSSIAN = "--russian" in sys.argv[2:]
DEADLINE = 60.0

DISPLAY = os.environ.get("STUDYMOAT_TEST_DISPLAY", "")
if not DISPLAY:
    sys.exit("no X display: STUDYMOAT_TEST_DISPLAY is unset")
# Without DISPLAY the reader asks this run's own session bus for the accessibility bus, instead of
# the display's root window, which another run on the same display may have claimed.
os.environ.pop("DISPLAY", None)

import pyatspi  # noqa: E402

# The texts the view shows, by language (the app's own texts, letter for letter).
TEXTS = {
    False: {
        "guest": "Continue as Guest", "email": "Email", "code": "Verification code", "sections_group": "Sections",
        "sections": {
            "Focus": [("push button", "Start Study"), ("push button", "Manual 15m Break"), ("text", "All topics"),
                      ("push button", "Pick Card"), ("text", "Next task"), ("push button", "Add Task")],
            "Progress": [("push button", "Manual Lock")],
            "AI Coach": [("push button", "Generate Plan + Cards"), ("push button", "Local Pack"),
                         ("text", "Topic or goal, e.g. math derivatives for tomorrow exam")],
            "Cards": [("push button", "Add Card"), ("push button", "Pick Card"), ("text", "Question"),
                      ("text", "Expected answer")],
            "Plan": [("push button", "Add Task"), ("push button", "Clear Completed")],
            "Settings": [("push button", "Save Settings"), ("push button", "Reset Defaults"),
                         ("text", "Study minutes")],
            "Activity": [("push button", "Stop Guard")],
        },
    },
    True: {
        "guest": "Продолжить как Guest", "email": "Почта", "code": "Код подтверждения", "sections_group": "Разделы",
        "sections": {
            "Фокус": [("push button", "Начать учёбу"), ("text", "Все темы")],
            "Настройки": [("push button", "Сохранить")],
        },
    },
}

# Roles a user acts on: each must have a name a screen reader can say.
CONTROL_ROLES = {"push button", "page tab", "radio button", "check box", "toggle button", "text", "entry"}


def poll(produce, seconds):
    """What produce returns once it is something, or None after the given seconds."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = produce()
        if value:
            return value
        time.sleep(0.2)
    return None


def wait_for(what, produce):
    return poll(produce, DEADLINE) or sys.exit("timed out waiting for " + what)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "studymoat-accessibility-probe":
            return app
    return None


def nodes(root):
    """Every visible node under root (also those scrolled out of the window), depth first."""
    found = []
    stack = [root]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        try:
            states = node.getState()
            if node is not root and not states.contains(pyatspi.STATE_VISIBLE):
                continue
            found.append(node)
            stack.extend(node.getChildAtIndex(i) for i in range(node.childCount))
        except Exception:  # a node that went away while walking
            continue
    return found


def controls(app):
    return [(n.getRoleName(), n.name or "", n) for n in nodes(app)]


def find(app, role, name):
    for r, n, node in controls(app):
        if r == role and n == name:
            return node
    return None


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("press", "Press", "click"):
            action.doAction(i)
            return
    action.doAction(0)


def sayable(name):
    """The name without icon-font glyphs (the private use area), which a screen reader cannot say."""
    return "".join(c for c in name if not 0xE000 <= ord(c) <= 0xF8FF).strip()


def unnamed_controls(app):
    return sorted({f"{r} in {node.parent.getRoleName() if node.parent else '?'}"
                   for r, n, node in controls(app) if r in CONTROL_ROLES and not sayable(n)})


def main():
    texts = TEXTS[RUSSIAN]
    env = dict(os.environ, DISPLAY=DISPLAY, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    # The X keyboard library hands strndup a buffer without a terminator, which strndup allows; the
    # sanitizer's strict string checks would stop the probe there, before any of our code runs.
    if env.get("ASAN_OPTIONS"):
        env["ASAN_OPTIONS"] += ":strict_string_checks=0"
    # Reach the accessibility bus before the view starts, so that a failure here leaves nothing running.
    pyatspi.Registry.getDesktop(0)
    probe = subprocess.Popen([PROBE] + (["--russian"] if RUSSIAN else []), env=env)
    failures = []
    try:
        app = wait_for("the view on the accessibility bus", application)

        # The sign-in screen.
        guest = wait_for("the guest button", lambda: find(app, "push button", texts["guest"]))
        for role, name in [("text", texts["email"]), ("text", texts["code"]),
                           ("push button", "ENG"), ("push button", "RUS")]:
            if not find(app, role, name):
                failures.append(f"sign-in: no {role} '{name}'")
        failures += [f"sign-in: unnamed {c}" for c in unnamed_controls(app)]

        # In through the tree, then every section by its entry in the sidebar; the heading follows.
        press(guest)
        wait_for("the sections", lambda: find(app, "panel", texts["sections_group"]))
        for section, expected in texts["sections"].items():
            entry = wait_for(f"the '{section}' entry", lambda: find(app, "push button", section))
            press(entry)
            wait_for(f"the '{section}' heading", lambda: find(app, "heading", section))
            for role, name in expected:
                if not poll(lambda: find(app, role, name), 10.0):
                    failures.append(f"{section}: no {role} '{name}'")
            failures += [f"{section}: unnamed {c}" for c in unnamed_controls(app)]
    finally:
        probe.terminate()
        try:
            probe.wait(timeout=10)
        except subprocess.TimeoutExpired:
            probe.kill()
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("accessibility tree: every control found and named")


if __name__ == "__main__":
    main()
