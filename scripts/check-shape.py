#!/usr/bin/env python3
"""Checks three rules of the code's shape in the program's own code.

  commands  A command passed to a camera goes by its name from
            device/protocol/CommandIds.h, never as a bare number: the command
            argument of SendCmd, AskCamera, BuildCgiText, CgiCommand and a
            settings context's Ask and Send.
  releases  No bare obs_*_release( call: every libobs reference is held by a
            wrapper of libobs's obs.hpp from its first contact.
  facades   The facades stay facades: each of their files has a line budget
            (FACADES below), a little above its size when the budget was set,
            so that a job growing back into a facade is caught.

The program's code is the folders in PRODUCT. The release rule covers tools/
too: the development peers and the picture generator are programs of ours
like any other, and a libobs reference there is held the same way. The
command rule does not: the peers stand on the camera's side of the protocol,
where a command index is a value read off the wire (a hostile peer sends
indices outside the table on purpose). Tests, benches and fuzz targets may
do anything.

  check-shape.py <source tree> [--inject FILE:TEXT ...] [--grow FILE:LINES ...]

--inject pretends one more line TEXT at the end of FILE, --grow pretends FILE
is LINES lines longer; neither touches the tree (to see the check fail).
Exit 1 on any offence, with one line per offence.
"""
import os
import re
import sys

PRODUCT = ["app", "widgets", "p2p", "device", "devices", "plugins", "views", "mainwindow", "playback",
           "settings", "platform", "launcher"]
RELEASE_ALSO = ["tools"]
SOURCES = (".c", ".cpp", ".h", ".hpp")

# File: line budget (lines as wc -l counts them).
FACADES = {
    "mainwindow/Basic.h": 215,
    "mainwindow/Basic.cpp": 260,
    "device/camera/PPCSDeviceObj.h": 385,
    "device/camera/PPCSDeviceObj.cpp": 400,
    "app/UserInfo.h": 300,
    "app/UserInfo.cpp": 590,
    "settings/device/SingleDeviceSettings.h": 150,
    "settings/device/SingleDeviceSettings.cpp": 330,
}

# The command calls and the position of their command argument.
COMMAND_CALL = re.compile(r"\b(?:(SendCmd|BuildCgiText|CgiCommand)|(AskCamera)|\w*[cC]ontext\s*(?:\.|->)\s*(?:Ask|Send))\s*\(")
# A number, bare or in parentheses or a cast: 75, (75), CgiCmd(75), static_cast<int>(75).
NUMBER = re.compile(r"^(?:(?:\w+(?:<[^>]*>)?)?\s*\(\s*)*[-+]?(?:0[xX][0-9a-fA-F]+|\d+)[uUlL]*[\s)]*$")
RELEASE_CALL = re.compile(r"\bobs_[a-z_]+_release\s*\(")
# Comments go; string and character literals become empty.
NOISE = re.compile(r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])*'", re.S)


def quiet(text):
    def blank(m):
        token = m.group()
        if token[0] in "\"'":
            return token[0] * 2
        return "\n" * token.count("\n")
    return NOISE.sub(blank, text)


def arguments(text, start):
    """The top-level arguments of the call whose "(" is at start."""
    args, depth, begin = [], 0, start + 1
    for i in range(start, len(text)):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append(text[begin:i])
                return args
        elif c == "," and depth == 1:
            args.append(text[begin:i])
            begin = i + 1
    return args


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def files_under(root, folders):
    for folder in folders:
        for d, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if name.endswith(SOURCES):
                    yield os.path.relpath(os.path.join(d, name), root)


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    root, rest = args[0], args[1:]
    injected, grown = {}, {}
    while rest:
        if rest[0] not in ("--inject", "--grow") or len(rest) < 2 or ":" not in rest[1]:
            sys.exit(__doc__)
        file, value = rest[1].split(":", 1)
        if rest[0] == "--inject":
            injected.setdefault(file, []).append(value)
        else:
            grown[file] = grown.get(file, 0) + int(value)
        rest = rest[2:]

    def text_of(path):
        full = os.path.join(root, path)
        text = ""
        if os.path.isfile(full):
            with open(full, encoding="utf-8", errors="replace") as f:
                text = f.read()
        for line in injected.get(path, []):
            text += ("" if text.endswith("\n") or not text else "\n") + line + "\n"
        return text

    offences = []
    product = set(files_under(root, PRODUCT)) | {f for f in injected if f.split("/")[0] in PRODUCT}
    release_scope = product | set(files_under(root, RELEASE_ALSO)) | {
        f for f in injected if f.split("/")[0] in RELEASE_ALSO}
    for path in sorted(release_scope):
        text = quiet(text_of(path))
        for m in RELEASE_CALL.finditer(text):
            offences.append(f"{path}:{line_of(text, m.start())}: bare {m.group().rstrip('( ')}(): hold the "
                            f"reference in an obs.hpp wrapper")
        if path not in product:
            continue
        for m in COMMAND_CALL.finditer(text):
            position = 1 if m.group(2) else 0
            call_args = arguments(text, m.end() - 1)
            if len(call_args) > position and NUMBER.match(call_args[position].strip()):
                call = m.group().rstrip("( ")
                offences.append(f"{path}:{line_of(text, m.start())}: bare command number "
                                f"{call_args[position].strip()} passed to {call}: use its name "
                                f"from device/protocol/CommandIds.h")

    for path, budget in FACADES.items():
        full = os.path.join(root, path)
        if not os.path.isfile(full):
            offences.append(f"{path}: facade file missing (its budget is {budget} lines)")
            continue
        with open(full, encoding="utf-8", errors="replace") as f:
            lines = sum(1 for _ in f) + grown.get(path, 0) + len(injected.get(path, []))
        if lines > budget:
            offences.append(f"{path}: {lines} lines, over its budget of {budget}: move the job that "
                            f"grew into the facade to a part of its own")

    for offence in offences:
        print(offence)
    print(f"check-shape: {len(release_scope)} files, {len(FACADES)} facade files, {len(offences)} offence(s)")
    return 1 if offences else 0


if __name__ == "__main__":
    sys.exit(main())
