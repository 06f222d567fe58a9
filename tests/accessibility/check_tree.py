#!/usr/bin/python3
"""Reads the running window's accessibility tree as a screen reader does.

Run by scripts/check-accessibility, which starts the window under Xvfb with
the accessibility bus. Fails (exit 1) when a pane or control has no name or
the wrong role, an option's description is not its hint, a count does not
label its pane, the status line announces the ticker, or the About window
is not a dialog.
"""
import sys
import time

import pyatspi
from gi.repository import GLib

HINTS = {
    "=> &#x000X": "=> Замена символов на их код с незначащими нулями. Работает всегда.",
    "=> &#xXXXX": "=> Замена символов на их код без незначащих нулей. Работает всегда.",
    "=> UTF-8": "=> Замена символов на комбинации символов в Unicode (UTF-8). "
    'Желателен заголовок "Charset=Utf-8". ',
    "Заменять на латинницу": '=> Символы кириллицы имеющие "близнеца" в латиннице меняются '
    "на латинские.",
    "Заменять & на &amp;": "=> Замена & на его сигнатуру. Позволяет избежать ошибки при "
    "появлении его в тексте. Приводит к ошибкам при замене в тегах.",
    "Заменять $ на $$": "=> Замена одинарного $ на двойной. Позволяет избежать ошибки при "
    "появлении его в тексте. При замене в тегах блокирует переменные.",
    "Заменять ' на &#x27;": "=> Замена апострофа на его код.",
    'Заменять " на &quot;': '=> Замена " на её сигнатуру. Позволяет использовать ее в в полях '
    "ввода. Приводит к ошибкам, если сделать замену в тегах.",
    "Заменять < > на &lt; &gt;": "=> Замена < и > на их сигнатуры. Позволяет использовать "
    "их в текстовых вставках. При замене в тегах последние проходят как текст.",
}
RADIOS = {"=> &#x000X", "=> &#xXXXX", "=> UTF-8"}
BUTTONS = {"Очистить", "О программе", "Выход"}
PANES = ["Исходный текст", "Результат"]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def application(name, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    sys.exit(f"no application named {name!r} on the accessibility bus")


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def window(app, role, name, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for w in app:
            if w is not None and w.getRole() == role and w.name == name:
                return w
        time.sleep(0.2)
    return None


def events_during(kind, seconds, source):
    seen = []

    def listener(event):
        if event.source == source:
            seen.append(event)

    pyatspi.Registry.registerEventListener(listener, kind)
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop())
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(listener, kind)
    return seen


def main():
    app = application(sys.argv[1] if len(sys.argv) > 1 else "velmora")
    main_window = window(app, pyatspi.ROLE_FRAME, "Velmora 1.3 - Преобразователь текста для WML")
    if main_window is None:
        sys.exit("no main window")
    nodes = list(walk(main_window))

    panes = [n for n in nodes if n.getRole() == pyatspi.ROLE_TEXT]
    check(sorted(p.name for p in panes) == sorted(PANES), f"panes named {[p.name for p in panes]}")

    options = [n for n in nodes if n.getRole() in (pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON)]
    check({o.name for o in options} == set(HINTS), f"options named {[o.name for o in options]}")
    for o in options:
        role = pyatspi.ROLE_RADIO_BUTTON if o.name in RADIOS else pyatspi.ROLE_CHECK_BOX
        check(o.getRole() == role, f"{o.name!r} is a {o.getRoleName()}")
        check(o.description == HINTS.get(o.name), f"{o.name!r} described as {o.description!r}")

    buttons = [n for n in nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON]
    check({b.name for b in buttons} == BUTTONS, f"buttons named {[b.name for b in buttons]}")

    # Each count labels the pane it counts.
    for label in (n for n in nodes if n.getRole() == pyatspi.ROLE_LABEL):
        targets = [
            r.getTarget(i).name
            for r in label.getRelationSet()
            if r.getRelationType() == pyatspi.RELATION_LABEL_FOR
            for i in range(r.getNTargets())
        ]
        if label.name.endswith("символов"):
            check(len(targets) == 1 and targets[0] in PANES, f"count {label.name!r} labels {targets}")

    for n in nodes:
        if n.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
                           pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_STATUS_BAR):
            check(n.name != "", f"a {n.getRoleName()} with no name")

    bars = [n for n in nodes if n.getRole() == pyatspi.ROLE_STATUS_BAR]
    check(len(bars) == 1, f"{len(bars)} status bars")
    if bars:
        name = bars[0].name
        announced = events_during("object:property-change:accessible-name", 2.0, bars[0])
        check(not announced, f"the status line announced {len(announced)} name changes in 2 s")
        check(bars[0].name == name, "the status line's name changed with the ticker")

    about_button = next((b for b in buttons if b.name == "О программе"), None)
    if about_button is not None:
        about_button.queryAction().doAction(0)
        about = window(app, pyatspi.ROLE_DIALOG, "О программе...")
        check(about is not None, "the About window is not a dialog named О программе...")
        if about is not None:
            ok = [n for n in walk(about) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON]
            check([b.name for b in ok] == ["Ok"], f"About's buttons {[b.name for b in ok]}")
            if ok:
                ok[0].queryAction().doAction(0)

    for f in failures:
        print("accessibility:", f, file=sys.stderr)
    print(f"accessibility: {len(nodes)} objects read, {len(failures)} faults")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
