#!/usr/bin/python3
"""Reads the main view's accessibility tree over AT-SPI, as a screen reader would, and finds the
controls of the sign-in screen and of each section by role and name. Every control must carry a
name, and pressing through the tree (the accessible "press" action) must work the view.

Usage: accessibility_tree.py PROBE [--russian]. Needs an X display in STUDYMOAT_TEST_DISPLAY and a
session bus of its own (the test runs it under dbus-run-session), where the accessibility bus starts."""

import json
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
from gi.repository import GLib  # noqa: E402

# The app's own catalogue, for the texts the checks below build from its keys.
CATALOGUE = json.load(open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "model",
                                        "texts", ("ru" if RUSSIAN else "en") + ".json"), encoding="utf-8"))["texts"]


def T(key, *args):
    text = CATALOGUE[key]
    for i, arg in enumerate(args):
        text = text.replace(f"%{i + 1}", arg)
    return text


# The probe's card and task (see accessibility_probe.cpp).
CARD = "What is 7 times 8?"
TASK = "Solve 5 quadratic equations"

# The texts the view shows, by language (the app's own texts, letter for letter).
TEXTS = {
    False: {
        "guest": "Continue as Guest", "email": "Email", "code": "Verification code", "sections_group": "Sections",
        "sections": {
            "Focus": [("push button", "Start Study"), ("push button", "Manual 15m Break"), ("text", "Current topic"),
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
            "Фокус": [("push button", "Начать учёбу"), ("text", "Текущая тема")],
            "Настройки": [("push button", "Сохранить")],
        },
    },
}

# Roles a user acts on or finds the way by: each must have a name a screen reader can say.
CONTROL_ROLES = {"push button", "page tab", "radio button", "check box", "toggle button", "text", "entry", "scroll bar",
                 "panel"}

# What each section says of itself beyond its controls, by catalogue key, in either language: the
# mode, the clock and the status line, the quiz, and every row's buttons named with their row.
SAID = {
    "focus_title": [("label", T("mode") + ": " + T("ready")),
                    ("status bar", T("study_remaining") + ": 25:00"),
                    ("status bar", T("focus_subtitle_ready")),
                    ("label", T("question") + ": " + CARD),
                    ("push button", T("done_task_named", TASK)),
                    ("push button", T("delete_task_named", TASK))],
    "cards_title": [("push button", T("delete_card_named", CARD))],
    "plan_title": [("push button", T("done_task_named", TASK)), ("push button", T("delete_task_named", TASK)),
                   ("scroll bar", T("scroll_section", T("plan_title")))],
}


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
    """Controls without a name, and whatever holds the keyboard focus without one."""
    return sorted({f"{r} in {node.parent.getRoleName() if node.parent else '?'}"
                   for r, n, node in controls(app)
                   if (r in CONTROL_ROLES or node.getState().contains(pyatspi.STATE_FOCUSED)) and not sayable(n)})


def notice_buttons(app):
    """Each notice's button must say which notice it dismisses: no two alike, each naming its file."""
    names = [n for r, n, _ in controls(app) if r == "push button" and n.startswith(T("dismiss"))]
    failures = [] if len(set(names)) == 2 else [f"notices: dismiss buttons {names}"]
    for file in ("config.json", "progress.json"):
        if not any(file in n for n in names):
            failures.append(f"notices: no dismiss button names {file}: {names}")
    return failures


class Heard:
    """The events a screen reader acts on without focus moving: names that change, and notifications
    that come into view (read out at once)."""

    def __init__(self):
        self.events = []
        pyatspi.Registry.registerEventListener(self.record, "object:property-change:accessible-name",
                                               "object:state-changed:showing")

    def record(self, event):
        try:
            role = event.source.getRoleName()
            if event.type.startswith("object:state-changed:showing"):
                if role == "notification" and event.detail1:
                    self.events.append(("said", event.source.name))
            else:
                self.events.append(("name", role, event.source.name))
        except Exception:  # a node that went away
            pass

    def pump(self, seconds=0.0):
        end = time.monotonic() + seconds
        while True:
            while GLib.MainContext.default().iteration(False):
                pass
            if time.monotonic() >= end:
                return
            time.sleep(0.05)

    def wait(self, what, check):
        """Pumps events until check(events) holds; what was heard since the last wait, or None."""
        end = time.monotonic() + 20.0
        while time.monotonic() < end:
            self.pump(0.1)
            if check(self.events):
                heard, self.events = self.events, []
                return heard
        print(f"not heard: {what}; heard: {self.events}")
        self.events = []
        return None

    def said(self):
        return [e[1] for e in self.events if e[0] == "said"]


def tell(probe, line):
    probe.stdin.write((line + "\n").encode())
    probe.stdin.flush()


def live_checks(app, probe, heard):
    """The session and the quiz speak up on their own, once for each change and not every second."""
    failures = []
    focus_entry = find(app, "push button", T("focus_title"))
    press(focus_entry)
    wait_for("the start button", lambda: find(app, "push button", T("start_study")))
    heard.pump(0.5)
    heard.events = []

    # Starting: the mode and the status line are said together, the clock's node follows.
    press(find(app, "push button", T("start_study")))
    counting = T("studying")
    if not heard.wait("the start said", lambda ev: any(counting in s for s in [e[1] for e in ev if e[0] == "said"])):
        failures.append("start: the new mode was not said")
    heard.pump(0.5)
    heard.events = []

    # A minute of study: the clock's node changes with every second, but is said once, at 24 min.
    # (Starting counted the first second: the clock shows 24:59.)
    tell(probe, "tick 58")
    last_second = ("name", "status bar", T("study_remaining") + ": 24:01")
    within = heard.wait("the clock's node at 24:01", lambda ev: last_second in ev)
    if within is None:
        failures.append("clock: its node did not follow the seconds")
    elif [e for e in within if e[0] == "said"]:
        failures.append(f"clock: said within the minute: {[e for e in within if e[0] == 'said']}")
    tell(probe, "tick 1")
    minute = T("timer_minutes_left", T("study_remaining"), "24")
    if not heard.wait("the minute said", lambda ev: minute in [e[1] for e in ev if e[0] == "said"]):
        failures.append(f"clock: '{minute}' was not said")

    # The status line changes when study pauses: said, and its node renamed.
    tell(probe, "front Solitaire")
    tell(probe, "tick 1")
    paused = heard.wait("the pause said", lambda ev: any("Solitaire" in e[1] for e in ev if e[0] == "said"))
    if not paused:
        failures.append("status: the pause was not said")
    elif not any(e[0] == "name" and e[1] == "status bar" and "Solitaire" in e[2] for e in paused):
        failures.append("status: the status line's node was not renamed")

    # A wrong answer: the feedback is said while the keyboard stays in the answer field.
    press(find(app, "push button", T("pick_card")))
    wait_for("the answer field", lambda: find(app, "text", T("answer_from_memory")))
    tell(probe, "answer 57")
    heard.pump(0.5)
    heard.events = []
    press(find(app, "push button", T("submit")))
    wrong = T("incorrect_answer_feedback")
    if not heard.wait("the verdict said", lambda ev: wrong in [e[1] for e in ev if e[0] == "said"]):
        failures.append("quiz: the verdict of a wrong answer was not said")
    if not find(app, "status bar", wrong):
        failures.append("quiz: the verdict is not in the tree")
    return failures


def main():
    texts = TEXTS[RUSSIAN]
    env = dict(os.environ, DISPLAY=DISPLAY, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    # The X keyboard library hands strndup a buffer without a terminator, which strndup allows; the
    # sanitizer's strict string checks would stop the probe there, before any of our code runs.
    if env.get("ASAN_OPTIONS"):
        env["ASAN_OPTIONS"] += ":strict_string_checks=0"
    # Reach the accessibility bus before the view starts, so that a failure here leaves nothing running.
    pyatspi.Registry.getDesktop(0)
    heard = Heard()
    probe = subprocess.Popen([PROBE] + (["--russian"] if RUSSIAN else []), env=env, stdin=subprocess.PIPE)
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
        failures += notice_buttons(app)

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
        for key, expected in SAID.items():
            press(wait_for(f"the '{T(key)}' entry", lambda: find(app, "push button", T(key))))
            wait_for(f"the '{T(key)}' heading", lambda: find(app, "heading", T(key)))
            if key == "focus_title":
                press(wait_for("Pick Card", lambda: find(app, "push button", T("pick_card"))))
            missing = lambda: [(role, name) for role, name in expected if not find(app, role, name)]
            poll(lambda: not missing(), 10.0)
            failures += [f"{T(key)}: no {role} '{name}'" for role, name in missing()]
        failures += live_checks(app, probe, heard)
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
