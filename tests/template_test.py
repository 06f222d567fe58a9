#!/usr/bin/env python3
"""template_test.py CONVERT GATEWAY: server templates through --markup, with PHP as the judge.

Each PHP template in tests/fixtures/templates, converted with --markup in every mode, with no
escape and with all five, must still be PHP that `php -l` passes, with every token but the text
outside the code (T_INLINE_HTML) as it was (from Windows-1251 in `uni`, once transcoded, as the
whole file is); the page it writes (run by php) must pass xmllint, read as the original's page
reads (its text and attribute values, once references are read) and compile with a WAP gateway's
WML compiler (GATEWAY, as tests/fetch-gateway.sh leaves it), nul and cif to the same deck; and
`--check --markup` with the escapes finds nothing in the template. In an ASP page, where no engine
runs here, every code block comes out byte for byte. Every PHP file under tests/ goes through the
tokenizer so. (A Linux test: php8.2-cli, xmllint.)
"""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path

CONVERT, GATEWAY = sys.argv[1], Path(sys.argv[2])
TESTS = Path(__file__).resolve().parent
TEMPLATES = TESTS / "fixtures" / "templates"
ESCAPES = ["--amp", "--dollar", "--quote", "--apostr", "--bolmen"]


def php(path, *args):
    """php on a file. Short tags (`<? ... ?>`) are PHP's only when PHP is told so, and then
    `<?xml` is PHP's too, so only a file that has them is read so."""
    short = re.search(rb"<\?\s", Path(path).read_bytes()) is not None
    return ["php", "-d", f"short_open_tag={int(short)}", *args, str(path)]

# The wrapper fetch-gateway.sh writes, which gives the compiler the libraries
# fetched with it.
TESTER = GATEWAY / "wml_tester"

failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, file=sys.stderr)


def run(args, data=None, env=None):
    return subprocess.run(args, input=data, capture_output=True, env=env)


# The tokens PHP reads in a file, but the text outside the code: what the conversion may change.
TOKENS = r"""
foreach (token_get_all(file_get_contents($argv[1])) as $t) {
    if (is_array($t) && $t[0] == T_INLINE_HTML) continue;
    echo is_array($t) ? token_name($t[0]) . ' ' . bin2hex($t[1]) : bin2hex($t), "\n";
}
"""


def tokens(path):
    r = run(php(path, "-r", TOKENS))
    if r.returncode != 0:
        fail(f"{path}: the tokenizer failed: {r.stderr.decode(errors='replace')}")
    return r.stdout


def charset_of(path):
    data = path.read_bytes()
    try:
        data.decode("utf-8")
        return "utf-8"
    except UnicodeDecodeError:
        return "cp1251"


def reading(page):
    """The text and attribute values of a page, in order, as a parser reads them. A WML
    variable's "$$" is one "$" in both, whichever of them an escape wrote."""
    root = ElementTree.fromstring(page)
    parts = []
    for element in root.iter():
        parts.append(element.tag)
        parts.extend(f"{k}={v}" for k, v in sorted(element.attrib.items()))
        parts.append(element.text or "")
        parts.append(element.tail or "")
    return [part.replace("$$", "$") for part in parts]


def compiled(deck, work):
    out = work / "deck.wbxml"
    if out.exists():
        out.unlink()
    logged = run([str(TESTER), str(deck)])
    r = run([str(TESTER), "-b", "-f", str(out), str(deck)])
    # What the compiler says of the deck is its compiler's or its XML
    # parser's ERROR; others are about the machine (a host name that does not
    # resolve, as in a container with no line for it in /etc/hosts).
    said = any(e in logged.stderr for e in (b" ERROR: WML compiler: ", b" ERROR: XML error: "))
    ok = logged.returncode == 0 and r.returncode == 0 and not said
    if not ok or not out.exists():
        return None, logged.stderr.decode(errors="replace")
    return out.read_bytes(), ""


def php_template(template, work):
    charset = charset_of(template)
    r = run([CONVERT, "--check", f"--from={charset}", "--markup"] + ESCAPES + [str(template)])
    if r.returncode != 0 or r.stdout:
        fail(f"{template.name}: --check --markup with the escapes finds {r.stdout.decode()}")
    original_page = run(php(template)).stdout
    original_tokens = tokens(template)
    if charset == "cp1251":
        # In uni the whole file becomes UTF-8, its code included.
        utf8 = work / "original-utf8.php"
        utf8.write_bytes(template.read_bytes().decode("cp1251").encode("utf-8"))
        utf8_tokens = tokens(utf8)
    for escapes in ([], ESCAPES):
        decks = {}
        for mode in ("nul", "cif", "uni"):
            name = f"{template.name} {mode} {' '.join(escapes) or 'no escapes'}"
            converted = work / "converted.php"
            r = run([CONVERT, f"--from={charset}", "--markup", f"--mode={mode}"] + escapes +
                    [str(template), "-o", str(converted)])
            if r.returncode != 0:
                fail(f"{name}: the conversion failed: {r.stderr.decode()}")
                continue
            lint = run(php(converted, "-l"))
            if lint.returncode != 0:
                fail(f"{name}: php -l: {lint.stdout.decode(errors='replace')}")
            expected = utf8_tokens if charset == "cp1251" and mode == "uni" else original_tokens
            if tokens(converted) != expected:
                fail(f"{name}: PHP's tokens changed")
            page = run(php(converted)).stdout
            deck = work / f"{mode}.wml"
            deck.write_bytes(page)
            xml = run(["xmllint", "--noout", "--nonet", str(deck)])
            if xml.returncode != 0:
                fail(f"{name}: xmllint refuses the page: {xml.stderr.decode(errors='replace')}")
                continue
            if reading(page) != reading(original_page):
                fail(f"{name}: the page reads otherwise than the original's:\n"
                     f"{page.decode(errors='replace')}")
            if TESTER.exists():
                decks[mode], said = compiled(deck, work)
                if decks[mode] is None:
                    fail(f"{name}: the gateway refuses the page: {said}")
        if TESTER.exists() and decks.get("nul") != decks.get("cif"):
            fail(f"{template.name} {escapes}: nul and cif compile to different decks")


def asp_page(page, work):
    blocks = re.compile(rb"<%.*?%>", re.S)
    original = blocks.findall(page.read_bytes())
    for mode in ("nul", "cif", "uni"):
        for escapes in ([], ESCAPES):
            r = run([CONVERT, "--from=utf-8", "--markup", f"--mode={mode}"] + escapes + [str(page)])
            name = f"{page.name} {mode} {' '.join(escapes) or 'no escapes'}"
            if blocks.findall(r.stdout) != original:
                fail(f"{name}: the code blocks changed:\n{r.stdout.decode(errors='replace')}")
    r = run([CONVERT, "--check", "--from=utf-8", "--markup"] + ESCAPES + [str(page)])
    if r.returncode != 0 or r.stdout:
        fail(f"{page.name}: --check --markup with the escapes finds {r.stdout.decode()}")


def every_php_file_keeps_its_tokens(work):
    for php in sorted(TESTS.rglob("*.php")):
        if php.parent == TEMPLATES:
            continue  # held to more above
        charset = charset_of(php)
        converted = work / "any.php"
        run([CONVERT, f"--from={charset}", "--markup", "--mode=cif"] + ESCAPES +
            [str(php), "-o", str(converted)])
        if tokens(converted) != tokens(php):
            fail(f"{php}: PHP's tokens changed")


def main():
    if not TESTER.exists():
        print(f"note: {TESTER} is not there (see tests/fetch-gateway.sh); the pages are not "
              "compiled", file=sys.stderr)
    with tempfile.TemporaryDirectory() as directory:
        work = Path(directory)
        templates = sorted(TEMPLATES.glob("*.php"))
        if len(templates) < 5:
            fail(f"the templates are not there: {TEMPLATES}")
        for template in templates:
            php_template(template, work)
        for page in sorted(TEMPLATES.glob("*.asp")):
            asp_page(page, work)
        every_php_file_keeps_its_tokens(work)
    if failures:
        sys.exit(1)
    print(f"{len(templates)} PHP templates and the ASP pages passed")


main()
