#!/usr/bin/env python3
"""gateway-encodings.py: the character sets the WAP gateway's WML compiler
takes in an XML declaration, and how it reads a deck's ASCII in each.

    python3 scripts/gateway-encodings.py > wbxml/encoding_names.inc
writes the compiler's table from this system's own lists and converters
(glibc's iconv and ICU, which the gateway's XML parser asks): no gateway is
needed. Run it again when either changes (a new Debian release).

    python3 scripts/gateway-encodings.py --probe WML_TESTER VELMORA_CONVERT
asks the gateway's compiler (fetch-gateway.sh's wml_tester) and
velmora-convert --compile about every name iconv and ICU list, their case
and punctuation variants, prefixes, suffixes and garbage, in decks with and
without a DOCTYPE and with ASCII that some sets read otherwise; prints each
probe on which they differ and the count.

How the gateway finds a set (seen in the calls it makes, and in how the
names behave): the names it registers itself at start-up (WIN-125x and
WINDOWS-125x for CP125x), in any case; "UTF-8", "UTF8", "UTF-16" and "UTF16"
read as UTF-8 without a converter; its parser's own converters by the
upper-cased name (UTF-16LE, UTF-16BE, ISO-8859-1, ASCII, US-ASCII; HTML,
which reads nothing); glibc's iconv, whose names (`iconv -l`, from
gconv-modules) match in any case and nothing else; ICU's, whose aliases
match in any case with every character but letters and digits ignored, and
a zero that starts a number, and again without a leading lower-case "x-"
(no more than 59 characters); last the parser's own spellings ISO-LATIN-1
and ISO-LATIN-2. The rest of the deck, after the quote that closes the
name and less the white space that ends it, is read through that converter: where it does not give back ASCII's
characters for ASCII's bytes, the deck is not the one the compiler reads.
"""
import concurrent.futures
import ctypes
import ctypes.util
import os
import re
import subprocess
import sys
import tempfile

libc = ctypes.CDLL("libc.so.6")
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_size_p = ctypes.POINTER(ctypes.c_size_t)
_char_pp = ctypes.POINTER(ctypes.c_char_p)
libc.iconv.argtypes = [ctypes.c_void_p, _char_pp, _size_p, _char_pp, _size_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv_close.argtypes = [ctypes.c_void_p]


def _icu():
    """ICU's common library and the suffix of its functions' names."""
    found = ctypes.util.find_library("icuuc")
    if not found:
        sys.exit("ICU's libicuuc is needed (libicu-dev)")
    version = re.search(r"\.so\.(\d+)", found) or re.search(r"\.so\.(\d+)", os.path.realpath(found))
    lib = ctypes.CDLL(found)
    return lib, "_" + version.group(1) if version else ""


icu, _v = _icu()
_ucnv_open = getattr(icu, "ucnv_open" + _v)
_ucnv_open.restype = ctypes.c_void_p
_ucnv_open.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]
_ucnv_close = getattr(icu, "ucnv_close" + _v)
_ucnv_close.argtypes = [ctypes.c_void_p]
_ucnv_name = getattr(icu, "ucnv_getName" + _v)
_ucnv_name.restype = ctypes.c_char_p
_ucnv_name.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
_ucnv_to = getattr(icu, "ucnv_toUChars" + _v)
_ucnv_to.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p,
                     ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
_ucnv_to_unicode = getattr(icu, "ucnv_toUnicode" + _v)
_ucnv_to_unicode.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p), ctypes.c_void_p,
                             ctypes.POINTER(ctypes.c_void_p), ctypes.c_void_p, ctypes.c_void_p,
                             ctypes.c_byte, ctypes.POINTER(ctypes.c_int)]
_ucnv_callback = getattr(icu, "ucnv_setToUCallBack" + _v)
_ucnv_callback.argtypes = [ctypes.c_void_p] * 5 + [ctypes.POINTER(ctypes.c_int)]
_stop = ctypes.cast(getattr(icu, "UCNV_TO_U_CALLBACK_STOP" + _v), ctypes.c_void_p)
_FAILED = ctypes.c_void_p(-1).value


def glibc_knows(name):
    handles = [libc.iconv_open(b"UTF-8", name.encode()), libc.iconv_open(name.encode(), b"UTF-8")]
    for h in handles:
        if h not in (None, _FAILED):
            libc.iconv_close(h)
    return all(h not in (None, _FAILED) for h in handles)


def glibc_read(name, data):
    h = libc.iconv_open(b"UTF-8", name.encode())
    source = ctypes.create_string_buffer(data, len(data))
    out = ctypes.create_string_buffer(8 * len(data) + 16)
    inp, inleft = ctypes.c_char_p(ctypes.addressof(source)), ctypes.c_size_t(len(data))
    outp, outleft = ctypes.c_char_p(ctypes.addressof(out)), ctypes.c_size_t(len(out))
    failed = libc.iconv(h, inp, inleft, outp, outleft) == _FAILED or inleft.value
    libc.iconv(h, None, None, outp, outleft)
    libc.iconv_close(h)
    return None if failed else out.raw[:len(out) - outleft.value].decode("utf-8", "replace")


def icu_converter(name):
    """ICU's name for the converter `name` opens, or None."""
    err = ctypes.c_int(0)
    h = _ucnv_open(name.encode(), ctypes.byref(err))
    if not h or err.value > 0:
        return None
    canonical = _ucnv_name(h, ctypes.byref(err)).decode()
    _ucnv_close(h)
    return canonical


def icu_unflushed(name, data):
    """What ICU's converter gives for `data` before it is told the input
    ends, as the gateway's parser takes it: some hold a last byte back."""
    err = ctypes.c_int(0)
    h = _ucnv_open(name.encode(), ctypes.byref(err))
    source = ctypes.create_string_buffer(data, len(data))
    out = ctypes.create_string_buffer(8 * len(data) + 16)
    src, dst = ctypes.c_void_p(ctypes.addressof(source)), ctypes.c_void_p(ctypes.addressof(out))
    _ucnv_to_unicode(h, ctypes.byref(dst), ctypes.addressof(out) + len(out), ctypes.byref(src),
                     ctypes.addressof(source) + len(data), None, 0, ctypes.byref(err))
    _ucnv_close(h)
    return out.raw[:dst.value - ctypes.addressof(out)].decode("utf-16le", "replace")


def icu_read(name, data):
    err = ctypes.c_int(0)
    h = _ucnv_open(name.encode(), ctypes.byref(err))
    _ucnv_callback(h, _stop, None, None, None, ctypes.byref(err))
    out = ctypes.create_string_buffer(8 * len(data) + 16)
    n = _ucnv_to(h, out, 4 * len(data) + 8, data, len(data), ctypes.byref(err))
    _ucnv_close(h)
    return None if err.value > 0 else out.raw[:2 * n].decode("utf-16le", "replace")


# Registered by the gateway at start-up: the name, any case, stands for the set.
REGISTERED = {"%s-%d" % (p, n): "CP%d" % n for p in ("WIN", "WINDOWS")
              for n in (1250, 1251, 1252, 1253, 1254, 1257)}
NATIVE_UTF8 = {"UTF-8", "UTF8", "UTF-16", "UTF16"}
PARSER_OWN = {"UTF-16LE": "wide", "UTF-16BE": "wide", "ISO-8859-1": "latin1", "ASCII": "ascii",
              "US-ASCII": "ascii", "HTML": "none"}
PARSER_SPELLINGS = {"ISO-LATIN-1": "ISO-8859-1", "ISO-LATIN-2": "ISO-8859-2"}
LONGEST = 59
ASCII = [9, 10, 13] + list(range(0x20, 0x7F))
UTF8_SAMPLE = "П€😀"


def icu_key(name):
    """ICU's form of an alias for matching: letters lower-cased, digits, no
    zero that starts a number before another digit, nothing else."""
    key, after_digit = "", False
    for i, c in enumerate(name):
        if not c.isascii() or not c.isalnum():
            after_digit = False
        elif c == "0" and not after_digit and name[i + 1:i + 2].isdigit():
            continue
        else:
            key += c.lower()
            after_digit = c.isdigit()
    return key


def reading(read, last=None):
    """(misread, utf8) of a converter given as `read(bytes) -> str or None`:
    the ASCII characters it reads as something else (only '?' and '>' of
    them when it reads those so, or holds back the deck's last '>': no deck
    is read at all), and whether it reads UTF-8's bytes as UTF-8 does."""
    misread = "".join(chr(b) for b in ASCII if read(bytes([b])) != chr(b))
    if last and last(b"x>") != "x>":
        misread += ">"
    if "?" in misread or ">" in misread:
        misread = "".join(c for c in "?>" if c in misread)
    return misread, read(UTF8_SAMPLE.encode()) == UTF8_SAMPLE


def icu_reading(name):
    return reading(lambda data: icu_read(name, data), lambda data: icu_unflushed(name, data))


# ICU opens converters of its own by names its alias table lacks (after it
# looks for an alias, with and without "x-", it looks among these, matched
# as aliases are): the script asks ICU about each of these.
ICU_UNLISTED = ["LMBCS-%d" % n for n in range(100)] + [
    "BOCU-1", "CESU-8", "HZ", "IMAP-mailbox-name", "ISCII", "ISO_2022", "ISO-8859-1", "SCSU",
    "UCS-2", "UCS-4", "UTF-16", "UTF-16BE", "UTF-16LE", "UTF-16_OppositeEndian",
    "UTF-16_PlatformEndian", "UTF-32", "UTF-32BE", "UTF-32LE", "UTF-32_OppositeEndian",
    "UTF-32_PlatformEndian", "UTF-7", "UTF-8", "US-ASCII", "X11-compound-text"]


def resolve(name):
    """How the gateway reads a deck declaring `name`: None when it does not
    know the name, else (misread, utf8)."""
    if len(name) > LONGEST:
        return None
    upper = name.upper()
    if upper in REGISTERED:
        name = upper = REGISTERED[upper]
    if upper in NATIVE_UTF8:
        return "", True
    own = PARSER_OWN.get(upper)
    if own:
        return {"wide": ("?>", False), "latin1": ("", False), "ascii": ("", False),
                "none": ("?>", False)}[own]
    if glibc_knows(name) or glibc_knows(upper):
        spelled = name if glibc_knows(name) else upper
        return reading(lambda data: glibc_read(spelled, data))
    if icu_converter(name):
        return icu_reading(name)
    if upper in PARSER_SPELLINGS:
        return resolve(PARSER_SPELLINGS[upper])
    return None


def xml_name(name):
    return re.fullmatch(r"[A-Za-z][A-Za-z0-9._-]*", name) is not None


def glibc_names():
    listed = subprocess.run(["iconv", "-l"], capture_output=True, text=True, check=True).stdout
    return sorted({n.rstrip(",").rstrip("/") for n in listed.split()} - {""})


def icu_aliases():
    listed = subprocess.run(["uconv", "-l"], capture_output=True, text=True, check=True).stdout
    return sorted(set(listed.split()))


def c_string(s):
    escapes = {"\\": "\\\\", '"': '\\"', "\t": "\\t", "\n": "\\n", "\r": "\\r"}
    return '"' + "".join(escapes.get(c, c) for c in s) + '"'


def write_table():
    exact = {}
    for name in glibc_names() + list(REGISTERED) + list(NATIVE_UTF8) + list(PARSER_OWN) + \
            list(PARSER_SPELLINGS):
        if xml_name(name) and (read := resolve(name)) is not None:
            exact[name.upper()] = read
    loose = {}
    for alias in icu_aliases():
        if icu_converter(alias):
            loose.setdefault(icu_key(alias), icu_reading(alias))
    algorithmic = {icu_key(name): icu_reading(name) for name in ICU_UNLISTED
                   if icu_converter(name) and icu_key(name) not in loose}
    print("// Generated by scripts/gateway-encodings.py from this system's iconv and ICU;")
    print("// do not edit. Rerun: python3 scripts/gateway-encodings.py > wbxml/encoding_names.inc")
    print("// {name, the ASCII the gateway reads otherwise in it (only '?' and '>' when it reads")
    print("// no deck at all), whether it reads UTF-8's bytes as UTF-8 does}.")
    print_table("The names glibc's iconv, the gateway and its parser know: upper-case, matched\n"
                "in any case.", "kGatewayNames", exact)
    print_table("ICU's aliases, as matched: letters and digits only, lower-case, no zero that\n"
                "starts a number.", "kGatewayLooseNames", loose)
    print_table("ICU's converters that its aliases do not name, matched so too but never after\n"
                "\"x-\".", "kGatewayIcuOwnNames", algorithmic)


def print_table(comment, variable, entries):
    for line in comment.split("\n"):
        print("// " + line)
    print("constexpr GatewayCharset %s[] = {" % variable)
    for name in sorted(entries):
        misread, utf8 = entries[name]
        print("    {%s, %s, %s}," % (c_string(name), c_string(misread), str(utf8).lower()))
    print("};")


# --- probing -------------------------------------------------------------

DOCTYPE = ('<!DOCTYPE wml PUBLIC "-//WAPFORUM//DTD WML 1.1//EN" '
           '"http://www.wapforum.org/DTD/wml_1.1.xml">\n')
DECKS = {
    "doctype": DOCTYPE + '<wml><card id="a"><p>x y</p></card></wml>\n',
    "bare": "<wml><card><p>x</p></card></wml>\n",
    # ASCII that some sets read otherwise, and a reference.
    "signs": '<wml><card><p>a [b] {c} #1 ~ @ | ^ ` \\ % + &#x41F;</p></card></wml>\n',
}


def variants(name):
    yield name
    yield name.lower()
    yield name.title()
    yield name.replace("-", "_")
    yield name.replace("-", "")
    yield name.replace("_", "-")
    yield ".".join(re.sub(r"[-_.]", "", name).lower())
    yield "x-" + name.lower()
    yield "X-" + name
    yield "x_" + name
    yield name + "X"
    yield name + "-1"
    yield re.sub(r"(\D)(\d)", r"\g<1>0\2", name, count=1)


def probe_names():
    names = set()
    for name in glibc_names() + icu_aliases():
        names.update(variants(name))
    for n in list(REGISTERED) + ["WIN-1255", "WIN-1256", "WIN-1258", "WIN-866", "WIN-874"]:
        names.update(variants(n))
    names.update(variants("ISO-LATIN-%d" % n) for n in range(1, 11))
    for n in ["abc", "iso-8859-5EEE", "EBCDIC-US", "HTML", "CESU-8", "UTF-9", "KOI8-E", "CP12510",
              "X-ABC", "ISO-LATIN-CYRILLIC", "UNICODE-1-1", "x-X-MAC-CYRILLIC", "x-x-koi8-r",
              "utf-8" + "." * 54, "utf-8" + "." * 55, "koi8-r" + "-" * 53, "A", "x", "x-",
              "iso-8859-05", "cp001251", "C.P.1.2.5.1", "WINDOWS-1251X", "koi8r__", "_utf8"]:
        names.add(n)
    flat = set()
    for n in names:
        flat.update([n] if isinstance(n, str) else n)
    return sorted(n for n in flat if xml_name(n))


def run(args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


def gateway_compiles(tester, deck, base):
    """The gateway's compiled deck, or None when it refuses `deck` (bytes)."""
    with open(base + ".wml", "wb") as f:
        f.write(deck)
    if os.path.exists(base + ".out"):
        os.unlink(base + ".out")
    refused = run([tester, "-b", "-f", base + ".out", base + ".wml"]).returncode != 0
    compiled = None
    if not refused and os.path.exists(base + ".out"):
        with open(base + ".out", "rb") as f:
            compiled = f.read()
    for path in (base + ".wml", base + ".out"):
        if os.path.exists(path):
            os.unlink(path)
    return compiled


def probe_one(tester, convert, name, deck_kind, folder):
    base = os.path.join(folder, "%d" % abs(hash((name, deck_kind))))
    source = base + ".source.wml"
    with open(source, "w") as f:
        f.write('<?xml version="1.0" encoding="%s"?>\n' % name + DECKS[deck_kind])
    options = ["--mode=nul", "--from=cp1251"]
    ours = run([convert, "--compile"] + options + [source])
    converted = run([convert, "--markup"] + options + [source]).stdout
    os.unlink(source)
    gateway = gateway_compiles(tester, converted, base)
    velmora = ours.stdout if ours.returncode == 0 else None
    if gateway == velmora:
        return None
    if gateway is not None and velmora is None:
        # Refused where the gateway compiles other characters than the
        # deck's: what it compiles the deck to, read as UTF-8, differs.
        as_read = re.sub(rb'encoding="[^"]*"', b'encoding="utf-8"', converted, count=1)
        if gateway_compiles(tester, as_read, base) != gateway:
            return ("conservative", name, deck_kind, ours.stderr.decode().strip())
    return ("differs", name, deck_kind,
            "gateway %s, velmora %s %s" % ("compiles" if gateway is not None else "refuses",
                                           "compiles" if velmora is not None else "refuses",
                                           ours.stderr.decode().strip()[:200]))


def probe(tester, convert):
    names = probe_names()
    jobs = [(n, d) for n in names for d in DECKS]
    counts = {"differs": 0, "conservative": 0}
    with tempfile.TemporaryDirectory() as folder, \
            concurrent.futures.ThreadPoolExecutor(6) as pool:
        for result in pool.map(lambda job: probe_one(tester, convert, *job, folder), jobs):
            if result:
                counts[result[0]] += 1
                if result[0] == "differs":
                    print("differs: %s (%s deck): %s" % result[1:])
    print("%d probes (%d names, %d decks each): %d decisions differ from the gateway's; %d "
          "refused where the gateway compiles characters other than the deck's"
          % (len(jobs), len(names), len(DECKS), counts["differs"], counts["conservative"]))
    return counts["differs"]


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--probe":
        sys.exit(1 if probe(sys.argv[2], sys.argv[3]) else 0)
    elif len(sys.argv) == 1:
        write_table()
    else:
        sys.exit(__doc__)
