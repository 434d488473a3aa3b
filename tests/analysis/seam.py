#!/usr/bin/env python3
"""The seam between the utility's own code and the layer under it.

app/ sees the layer's shared headers (platform/) and the stand-in <windows.h>
family (platform/linux/include/), and no header that is a target's own: its
compile commands name no other folder of platform/, and its includes name
no folder at all, so that none reaches past them. And every file of the layer
is on the layer's map.

Usage: seam.py SOURCE_DIR BUILD_DIR
"""

import json
import re
import shlex
import sys
from pathlib import Path

INCLUDE_FLAGS = ("-I", "-isystem", "-iquote", "-idirafter")


def include_dirs(arguments):
    """The folders an argument list puts on the include path."""
    for index, argument in enumerate(arguments):
        for flag in INCLUDE_FLAGS:
            if argument == flag and index + 1 < len(arguments):
                yield Path(arguments[index + 1])
            elif argument.startswith(flag) and len(argument) > len(flag):
                yield Path(argument[len(flag):])


def arguments_of(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def path_faults(source, build):
    platform = source / "platform"
    allowed = {platform, platform / "linux" / "include"}
    for entry in json.loads((build / "compile_commands.json").read_text()):
        if not Path(entry["file"]).resolve().is_relative_to(source / "app"):
            continue
        for folder in include_dirs(arguments_of(entry)):
            folder = folder.resolve()
            if folder.is_relative_to(platform) and folder not in allowed:
                yield f"{entry['file']}: {folder} is on the include path"


def include_faults(source):
    quoted = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
    for file in sorted((source / "app").rglob("*")):
        if file.suffix not in (".cpp", ".h"):
            continue
        for header in quoted.findall(file.read_text()):
            if "/" in header or "\\" in header:
                yield f"{file}: includes {header}, past the headers it may see"


def map_faults(source):
    """Every file of the layer is on its map, platform/README.md: by its
    path below platform/ or its name, or, for a source and its header
    together, by its stem with ".*"."""
    platform = source / "platform"
    readme = platform / "README.md"
    named = set(re.findall(r"`([^`]+)`", readme.read_text()))
    for file in sorted(platform.rglob("*")):
        if file.is_dir() or file == readme:
            continue
        relative = file.relative_to(platform)
        names = {file.name, str(relative), file.stem + ".*", str(relative.with_name(file.stem + ".*"))}
        if not names & named:
            yield f"{readme}: {relative} is not on the map"


def main():
    source, build = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    faults = list(path_faults(source, build)) + list(include_faults(source)) + list(map_faults(source))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
