#!/usr/bin/env python3
"""windows_resources_test.py WINDRES VERSION EXE...: reads back what each
Windows program carries for the system and for Explorer, from the built file
itself: one application manifest (Windows 10 and 11, per-monitor DPI
awareness v2, the common controls v6, long paths) and a version resource
with the version, the file's name, the company and the copyright, tagged
Russian (0x0419) as its strings are."""
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

RT_VERSION, RT_MANIFEST = 16, 24
RUSSIAN = 0x0419


def resources(windres, exe):
    """[(type, name, data)] of the program, through windres' .res output."""
    with tempfile.TemporaryDirectory() as tmp:
        res = os.path.join(tmp, "out.res")
        subprocess.run([windres, "-i", exe, "-O", "res", "-o", res], check=True)
        blob = open(res, "rb").read()
    found, at = [], 0
    while at < len(blob):
        size, header = struct.unpack_from("<II", blob, at)
        ids, p = [], at + 8
        for _ in range(2):  # the type, then the name: 0xFFFF and a number, or a string
            if struct.unpack_from("<H", blob, p)[0] == 0xFFFF:
                ids.append(struct.unpack_from("<H", blob, p + 2)[0])
                p += 4
            else:
                end = blob.index(b"\0\0", p)
                end += (end - p) % 2
                ids.append(blob[p:end].decode("utf-16-le"))
                p = end + 2
        data = at + header
        if size:  # windres starts with an empty entry
            found.append((ids[0], ids[1], blob[data:data + size]))
        at = (data + size + 3) & ~3
    return found


def version_language(windres, exe):
    """The language the version resource is tagged with, from windres' .rc
    output (its .res output tags every resource 0): the LANGUAGE statement
    last before VERSIONINFO."""
    rc = subprocess.run([windres, "-i", exe, "-O", "rc"], check=True, capture_output=True).stdout
    language = None
    for line in rc.decode("utf-8", "replace").splitlines():
        words = line.replace(",", " ").split()
        if words[:1] == ["LANGUAGE"]:
            language = int(words[1], 0) | int(words[2], 0) << 10
        elif words[1:2] == ["VERSIONINFO"]:
            return language
    return None


def version_strings(data):
    """The StringFileInfo values of a VS_VERSIONINFO, as a dict."""
    strings = {}

    def node(p, end):
        length, value_length, text = struct.unpack_from("<HHH", data, p)
        key_end = p + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[p + 6:key_end].decode("utf-16-le")
        value = (key_end + 2 + 3) & ~3
        size = value_length * 2 if text else value_length
        if text and value_length:
            strings[key] = data[value:value + size].decode("utf-16-le").rstrip("\0")
        child = (value + size + 3) & ~3
        while child < p + length:
            child = node(child, p + length)
        return (p + length + 3) & ~3

    node(0, len(data))
    return strings


def check(windres, version, exe):
    faults = []
    name = os.path.basename(exe)
    found = resources(windres, exe)
    manifests = [d for t, _, d in found if t == RT_MANIFEST]
    if len(manifests) != 1:
        return [f"{name}: {len(manifests)} manifests"]
    ns = {
        "asm1": "urn:schemas-microsoft-com:asm.v1",
        "asm3": "urn:schemas-microsoft-com:asm.v3",
        "compat": "urn:schemas-microsoft-com:compatibility.v1",
        "ws2005": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
        "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
    }
    root = ET.fromstring(manifests[0])
    settings = "asm3:application/asm3:windowsSettings/"
    expected = {
        "compat:compatibility/compat:application/compat:supportedOS[@Id]":
            ("Id", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"),  # Windows 10 and 11
        settings + "ws2016:dpiAwareness": (None, "PerMonitorV2"),
        settings + "ws2005:dpiAware": (None, "true/pm"),
        settings + "ws2016:longPathAware": (None, "true"),
        "asm1:dependency/asm1:dependentAssembly/asm1:assemblyIdentity":
            ("name", "Microsoft.Windows.Common-Controls"),
        "asm1:dependency/asm1:dependentAssembly/asm1:assemblyIdentity[@version]":
            ("version", "6.0.0.0"),
    }
    for path, (attribute, want) in expected.items():
        element = root.find(path, ns)
        got = None if element is None else (element.get(attribute) if attribute else element.text)
        if got != want:
            faults.append(f"{name}: manifest {path}: {got!r}, not {want!r}")

    versions = [d for t, _, d in found if t == RT_VERSION]
    if len(versions) != 1:
        return faults + [f"{name}: {len(versions)} version resources"]
    version_info = versions[0]
    language = version_language(windres, exe)
    if language != RUSSIAN:
        faults.append(f"{name}: version resource in language {language}, not {RUSSIAN:#06x}")
    if "041904B0".encode("utf-16-le") not in version_info:
        faults.append(f"{name}: no Russian Unicode (041904B0) block of strings")
    strings = version_strings(version_info)
    for key, want in {
        "CompanyName": "Velmora team",
        "LegalCopyright": "Copyright \u00a9 2026 Velmora team",
        "ProductName": "Velmora",
        "ProductVersion": version,
        "FileVersion": version,
        "OriginalFilename": name,
    }.items():
        if strings.get(key) != want:
            faults.append(f"{name}: version {key}: {strings.get(key)!r}, not {want!r}")
    if not strings.get("FileDescription"):
        faults.append(f"{name}: no FileDescription")
    return faults


def main():
    windres, version, exes = sys.argv[1], sys.argv[2], sys.argv[3:]
    faults = [f for exe in exes for f in check(windres, version, exe)]
    for fault in faults:
        print("FAIL:", fault)
    if not faults:
        print("manifest and version resource as expected in", ", ".join(map(os.path.basename, exes)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
