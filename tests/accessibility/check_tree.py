#!/usr/bin/python3
"""Reads the running window's accessibility tree as a screen reader does.

Run by scripts/check-accessibility, which starts the window under Xvfb with
the accessibility bus. Fails (exit 1) when a pane or control has no name or
the wrong role, an option's description is not its hint, a count does not
label its pane or is not in its description, a change of the counts is not
announced once when typing pauses, the radio buttons are not one group, the
tree's order is not the Tab order, the output pane does not read as a text
over the whole output (by line, by word, with its caret and selection), the
status line announces the ticker, or the About window is not a dialog whose
description holds its whole text.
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
# The option panel in the Tab order.
TAB_ORDER = ["Заменять на латинницу", "Заменять & на &amp;", "=> &#x000X", "=> &#xXXXX", "=> UTF-8",
             "Заменять $ на $$", "Заменять ' на &#x27;", 'Заменять " на &quot;',
             "Заменять < > на &lt; &gt;", "Очистить", "О программе", "Выход"]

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


def events_during(kind, seconds, source, actions=()):
    """The events of `kind` from `source` in the next `seconds`, with the
    time each came at; `actions` are (time, function) pairs run meanwhile."""
    seen = []
    start = time.monotonic()

    def listener(event):
        if event.source == source:
            seen.append((time.monotonic() - start, event))

    def run(action):
        action()
        return False

    pyatspi.Registry.registerEventListener(listener, kind)
    for at, action in actions:
        GLib.timeout_add(int(at * 1000), run, action)
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop())
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(listener, kind)
    return seen


def related(node, relation_type):
    return [
        r.getTarget(i)
        for r in node.getRelationSet()
        if r.getRelationType() == relation_type
        for i in range(r.getNTargets())
    ]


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

    # Each count labels the pane it counts and is read with it, in its
    # description; the growth message is read with the output pane.
    labels = [n for n in nodes if n.getRole() == pyatspi.ROLE_LABEL]
    for label in labels:
        targets = [t.name for t in related(label, pyatspi.RELATION_LABEL_FOR)]
        if label.name.startswith("0 символов"):
            check(len(targets) == 1 and targets[0] in PANES, f"count {label.name!r} labels {targets}")
            pane = next((p for p in panes if p.name in targets), None)
            if pane is not None:
                check(label.name in pane.description,
                      f"{pane.name!r} is described as {pane.description!r}, without its count")
    message = next((l.name for l in labels if l.name.startswith("Размер")), None)
    output = next((p for p in panes if p.name == PANES[1]), None)
    if message and output:
        check(message in output.description,
              f"the output pane is described as {output.description!r}, without {message!r}")

    # The tree lists the panes and the options in their Tab order, with
    # nothing unnamed of no known role between them (the splitter's handles).
    split = next((n for n in nodes if n.getRole() == pyatspi.ROLE_SPLIT_PANE), None)
    if split is not None:
        listed = [(c.getRoleName(), c.name) for c in split]
        check(listed == [("text", p) for p in PANES], f"the split pane lists {listed}")
    in_order = [n.name for n in nodes if n.name in TAB_ORDER]
    check(in_order == TAB_ORDER, f"the options are listed as {in_order}")
    check([p.name for p in panes] == PANES, f"the panes are listed as {[p.name for p in panes]}")

    # The radio buttons are one group, so a screen reader says "2 из 3".
    radios = [n for n in nodes if n.getRole() == pyatspi.ROLE_RADIO_BUTTON]
    for r in radios:
        group = sorted(t.name for t in related(r, pyatspi.RELATION_MEMBER_OF))
        check(group == sorted(RADIOS), f"{r.name!r} is a member of {group}")

    # A change of the counts is announced once, when typing pauses: four
    # characters typed 150 ms apart, then nothing for two seconds.
    source = next((p for p in panes if p.name == PANES[0]), None)
    if source is not None:
        typing = source.queryEditableText()
        keys = [(0.15 * i, lambda: typing.insertText(typing.characterCount, "Я", 1)) for i in range(4)]
        announced = events_during("object:property-change:accessible-description", 2.5, source, keys)
        last_key = keys[-1][0]
        check(len(announced) == 1, f"{len(announced)} announcements of the input's count for 4 keys")
        for at, event in announced:
            check(at > last_key + 0.3, f"the count was announced {at - last_key:.2f} s after the last key")
            check(event.any_data == source.description and "4 символов" in str(event.any_data),
                  f"the announcement said {event.any_data!r}, the pane is {source.description!r}")

    # The output pane is a text over the whole output, read as the pane
    # shows it (UTF-8 bytes as Windows-1251 characters, a line break as
    # one): its text, the caret, the selection, the text at an offset by
    # line and by word.
    if source is not None and output is not None:
        typed = "Привет, мир\nвторая line"
        source.queryEditableText().setTextContents(typed)
        shown = typed.encode("utf-8").decode("cp1251")
        first, second = shown.split("\n")
        text = output.queryText()
        check(text.characterCount == len(shown), f"the output has {text.characterCount} characters")
        check(text.getText(0, -1) == shown, f"the output reads {text.getText(0, -1)!r}")
        line = text.getTextAtOffset(len(first) + 3, pyatspi.TEXT_BOUNDARY_LINE_START)
        check(line[0] == second and line[1] == len(first) + 1, f"the second line reads {line}")
        line = text.getTextAtOffset(2, pyatspi.TEXT_BOUNDARY_LINE_START)
        check(line[0] == first + "\n" and line[1] == 0, f"the first line reads {line}")
        word = text.getTextAtOffset(shown.index("line") + 1, pyatspi.TEXT_BOUNDARY_WORD_START)
        check(word[0].strip() == "line", f"the word there reads {word}")
        # A Russian word is read whole, though some of its letters' second
        # bytes show as characters that are no letters ("‚" of "т").
        word = text.getTextAtOffset(len(first) + 1, pyatspi.TEXT_BOUNDARY_WORD_START)
        check(word[0].strip() == "вторая".encode("utf-8").decode("cp1251"),
              f"the word at the second line's start reads {word}")
        text.setCaretOffset(5)
        check(text.caretOffset == 5, f"the caret set at 5 is at {text.caretOffset}")
        text.addSelection(len(first) + 1, len(shown))
        check(text.getNSelections() == 1 and tuple(text.getSelection(0)) == (len(first) + 1, len(shown)),
              f"the selection made is {text.getNSelections()} {tuple(text.getSelection(0))}")
        check(output.getState().contains(pyatspi.STATE_READ_ONLY) or
              not output.getState().contains(pyatspi.STATE_EDITABLE), "the output pane is editable")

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
            # Its whole text is its description, the short lines included,
            # and its labels say that they are the description.
            for label in (n for n in walk(about) if n.getRole() == pyatspi.ROLE_LABEL and n.name):
                check(label.name in about.description, f"About's description lacks {label.name!r}")
                check([t.name for t in related(label, pyatspi.RELATION_DESCRIPTION_FOR)] == [about.name],
                      f"About's label {label.name!r} is not its description")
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
