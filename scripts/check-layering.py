#!/usr/bin/env python3
"""Checks that every library includes only headers of the libraries it sits on.

The folders, their libraries and what each sits on are the table under
"## Libraries" in docs/architecture.md; what a folder sits on includes
everything those sit on. A quoted include is looked up next to the including
file, then from the top of the tree, then from app/ (as the compiler does).
Includes that leave the tree (Qt, libobs) and files outside the table's
folders (tests, benches, fuzz targets) are not checked.

  check-layering.py <source tree> [--inject FILE:HEADER ...]

--inject adds a pretended include (to see the check fail). Exit 1 on any
include upwards or sideways, with one line per offence.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
ROW = re.compile(r'^\|\s*`([^`]+)`\s*\|[^|]*\|(.*)\|\s*$')


def read_table(doc):
    """{folder: set of folders it sits on directly}, in table order."""
    table = {}
    in_section = False
    with open(doc, encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                in_section = line.strip() == "## Libraries"
                continue
            m = ROW.match(line) if in_section else None
            if m:
                table[m.group(1)] = set(re.findall(r"`([^`]+)`", m.group(2)))
    return table


def closure(table):
    allowed = {}

    def walk(unit, seen):
        for below in table.get(unit, ()):
            if below not in seen:
                seen.add(below)
                walk(below, seen)
        return seen

    for unit, below in table.items():
        unknown = below - set(table)
        if unknown:
            sys.exit(f"docs/architecture.md: {unit} sits on unknown folder(s) {sorted(unknown)}")
        allowed[unit] = walk(unit, set())
    return allowed


def unit_of(path, units):
    best = None
    for unit in units:
        if path == unit or path.startswith(unit + "/"):
            if best is None or len(unit) > len(best):
                best = unit
    return best


def resolve(root, path, header):
    for base in (os.path.dirname(path), "", "app"):
        candidate = os.path.normpath(os.path.join(base, header))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    root = args[0]
    injected = {}
    rest = args[1:]
    while rest:
        if rest[0] != "--inject" or len(rest) < 2 or ":" not in rest[1]:
            sys.exit(__doc__)
        file, header = rest[1].split(":", 1)
        injected.setdefault(file, []).append(header)
        rest = rest[2:]

    table = read_table(os.path.join(root, "docs", "architecture.md"))
    if not table:
        sys.exit('docs/architecture.md has no "## Libraries" table')
    allowed = closure(table)
    offences = []
    checked = 0
    for folder in sorted({u.split("/")[0] for u in table}):
        top = os.path.join(root, folder)
        if os.path.isfile(top):
            files = [folder]
        else:
            files = [os.path.relpath(os.path.join(d, f), root)
                     for d, _, names in os.walk(top) for f in names]
        for path in sorted(files):
            if not path.endswith((".c", ".cpp", ".h", ".hpp")):
                continue
            unit = unit_of(path, table)
            if unit is None:
                continue
            checked += 1
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
            headers = [(text.count("\n", 0, m.start()) + 1, m.group(1)) for m in INCLUDE.finditer(text)]
            headers += [(0, h) for h in injected.get(path, [])]
            for line, header in headers:
                target = resolve(root, path, header)
                if target is None:
                    continue
                other = unit_of(target, table)
                if other is None or other == unit or other in allowed[unit]:
                    continue
                offences.append(f"{path}:{line}: {unit} includes {target} of {other}, "
                                f"which it does not sit on")
    for offence in offences:
        print(offence)
    print(f"check-layering: {checked} files, {len(offences)} offence(s)")
    return 1 if offences else 0


if __name__ == "__main__":
    sys.exit(main())
