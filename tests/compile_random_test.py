#!/usr/bin/env python3
"""compile_random_test.py CONVERT GATEWAY: velmora-convert --compile beside the
WAP gateway's own WML compiler on decks made at random (a fixed seed) from
WML's elements and attributes, the values its tokens shorten, repeated words
for the string table, variables with every conversion, references, CDATA
sections, comments and white space of every kind: every deck we compile is
the gateway's to the byte. Skips (exit 77) when the gateway's compiler was
not fetched."""
import os
import random
import subprocess
import sys
import tempfile

convert, gateway = sys.argv[1], sys.argv[2]
# fetch-gateway.sh's wrapper, which runs the compiler with its libraries.
tester = os.path.join(gateway, "wml_tester")
if not os.access(tester, os.X_OK):
    print("the WAP gateway's WML compiler is not there; skipped")
    sys.exit(77)

ELEMENTS = ["p", "b", "i", "em", "strong", "u", "big", "small", "br", "a", "anchor", "table",
            "tr", "td", "fieldset", "img", "input", "select", "option", "optgroup", "do", "go",
            "prev", "noop", "refresh", "setvar", "postfield", "onevent", "timer"]
VALUES = {
    "align": ["center", "left", "right", "top", "bottom", "middle", "centered"],
    "href": ["http://www.example.com/a.wml", "https://www.x.org/", "#c2", "/s?q=$(q)&amp;r=$r",
             "www.site.net/help", "a.edu/b"],
    "title": ["Hello world", "help me", "accept text", "Привет мир", "top options", "$(t:e)"],
    "type": ["accept", "prev", "help", "text", "password", "vnd.x", "options", "reset"],
    "name": ["x", "var_1", "1bad", "ok"],
    "value": ["$(v)", "text", "12", "Hello world"],
    "method": ["get", "post"],
    "mode": ["wrap", "nowrap"],
    "emptyok": ["true", "false"],
    "src": ["http://img.com/a.gif", "b.gif"],
    "alt": ["picture", "Hello"],
    "label": ["OK", "Back", "Hello world"],
    "format": ["*M", "NNN"],
    "xml:lang": ["ru", "en"],
    "ordered": ["true", "false"],
}
WORDS = ["Hello", "world", "hello", "people", "Привет", "мир", "текст", "текстовый", "alpha",
         "delta1", "$$", "$x", "$(y:u)", "$(z:N)", "$(w:escape)", "&amp;", "&lt;", "&#x41F;",
         "&#1088;", "&nbsp;", "&shy;", "&quot;", "a", "the", "12345", "test-case", " ", "  ",
         "\n", "\t", "\r\n"]
PUBLIC = ["-//WAPFORUM//DTD WML 1.1//EN", "-//WAPFORUM//DTD WML 1.2//EN",
          "-//WAPFORUM//DTD WML 1.3//EN", "-//ACME//DTD WML 9//EN"]


def text(rng, words=WORDS):
    return "".join(rng.choice(words) + rng.choice(["", " ", " ", "  ", "\n"])
                   for _ in range(rng.randint(0, 12)))


def attributes(rng):
    names = rng.sample(sorted(VALUES), rng.randint(0, 3))
    out = ""
    for name in names:
        value = rng.choice(VALUES[name])
        if rng.random() < 0.2:
            value += " " + rng.choice(WORDS[:10])
        out += ' %s="%s"' % (name, value)
    return out


def content(rng, depth, words=WORDS):
    out = ""
    for _ in range(rng.randint(0, 4)):
        r = rng.random()
        if r < 0.35:
            out += text(rng, words)
        elif r < 0.42:
            out += "<![CDATA[" + rng.choice(["x", "a&nbsp;b", "<b>", "Привет", ""]) + "]]>"
        elif r < 0.47:
            out += "<!-- a comment -->"
        elif depth < 4:
            name = rng.choice(ELEMENTS)
            if rng.random() < 0.3:
                out += "<%s%s/>" % (name, attributes(rng))
            else:
                out += "<%s%s>%s</%s>" % (name, attributes(rng), content(rng, depth + 1, words),
                                          name)
    return out


# A deck of some 700 KB, mostly text, which is written on several threads,
# with variables whose names join the string table as the body is written
# and stand in the text after them.
BIG_WORDS = WORDS + ["$(username)", "username", "$(sessionid:e)", "sessionid", "$language",
                     "language", "Привет мир", "people of the world"]


def big_deck(rng):
    d = '<?xml version="1.0" encoding="utf-8"?>\n<wml>'
    card = 0
    while len(d) < 700000:
        d += '<card id="c%d"><p>%s%s</p></card>' % (
            card, content(rng, 1, BIG_WORDS), "".join(text(rng, BIG_WORDS) for _ in range(8)))
        card += 1
    return d + "</wml>\n"


def deck(rng):
    d = '<?xml version="1.0" encoding="utf-8"?>\n'
    if rng.random() < 0.8:
        d += '<!DOCTYPE wml PUBLIC "%s" "http://www.wapforum.org/DTD/wml_1.1.xml">\n' % rng.choice(PUBLIC)
    d += "<wml>"
    for card in range(rng.randint(1, 3)):
        d += '<card id="c%d">%s</card>' % (card, content(rng, 0))
    return d + "</wml>\n"


rng = random.Random(27)
compared = refused = 0
failures = []
with tempfile.TemporaryDirectory(prefix="velmora-random-decks") as folder:
    source = os.path.join(folder, "deck.wml")
    compiled = os.path.join(folder, "deck.wbxml")
    big = random.Random(28)
    for number in range(301):
        text_of_deck = deck(rng) if number < 300 else big_deck(big)
        with open(source, "w", encoding="utf-8", newline="") as f:
            f.write(text_of_deck)
        ours = subprocess.run([convert, "--compile", "--from=utf-8", source], capture_output=True)
        if ours.returncode != 0:
            refused += 1
            continue
        if os.path.exists(compiled):
            os.remove(compiled)
        subprocess.run([tester, "-b", "-f", compiled, source], capture_output=True)
        theirs = open(compiled, "rb").read() if os.path.exists(compiled) else None
        compared += 1
        if ours.stdout != theirs:
            failures.append(text_of_deck)

for failure in failures[:3]:
    print("differs from the gateway's:\n" + failure)
print("%d decks compiled as the gateway compiles them, %d differ, %d refused"
      % (compared - len(failures), len(failures), refused))
sys.exit(1 if failures or compared == 0 else 0)
