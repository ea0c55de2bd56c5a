#!/usr/bin/env python3
"""Fails when a file of src/ or tools/ includes a header of a layer above its own.

Layers from the bottom: the core folders util, events, config, audio, skype, recording, soundserver,
library, update (each may use the ones before it); the desktop layer (platform, the Qt files of library,
preferences, app, in that order); tools on top. A Qt file of a core folder is one that CMake builds
into orvane_desktop: the sources named in its CMakeLists.txt's target_sources(orvane_desktop ...),
with the header of each. Only `#include "..."` lines are read; a quoted include that names no file
of src/ or tools/ fails too, so nothing reaches into tests/.
Usage: scripts/check-includes.py [ROOT]
"""
import pathlib
import re
import sys

CORE = ["util", "events", "config", "audio", "skype", "recording", "soundserver", "library", "update"]
DESKTOP = ["platform", "library-qt", "preferences", "app"]
RANK = {name: i for i, name in enumerate(CORE + DESKTOP + ["tools"])}
SUFFIXES = {".h", ".cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
DESKTOP_SOURCES = re.compile(r"target_sources\(\s*orvane_desktop\b([^)]*)\)", re.S)


def desktop_stems(folder):
    """Names (without suffix) of the files of a core folder that CMake builds into the desktop layer."""
    cmake = folder / "CMakeLists.txt"
    if not cmake.exists():
        return set()
    stems = set()
    for block in DESKTOP_SOURCES.findall(cmake.read_text()):
        for word in block.split():
            if word.endswith(".cpp"):
                stems.add(pathlib.PurePath(word).stem)
    return stems


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    src, tools = root / "src", root / "tools"
    qt_files = {name: desktop_stems(src / name) for name in CORE}

    def layer(path):
        """The layer of a file of src/ or tools/, or None for any other file."""
        rel = path.relative_to(root).parts
        if rel[0] == "tools":
            return "tools"
        if rel[0] != "src" or len(rel) < 3:
            return None
        folder = rel[1]
        if folder in CORE and path.stem in qt_files[folder]:
            return "library-qt" if folder == "library" else None
        return folder if folder in RANK else None

    def resolve(including, name):
        for base in (including.parent, src, tools):
            candidate = (base / name).resolve()
            if candidate.is_file() and candidate.is_relative_to(root.resolve()):
                return candidate.relative_to(root.resolve())
        return None

    failures = []
    files = sorted(p for d in (src, tools) for p in d.rglob("*") if p.suffix in SUFFIXES)
    for path in files:
        own = layer(path)
        if own is None:
            failures.append(f"{path.relative_to(root)}: lies in no layer (of the core folders only library/ holds Qt files)")
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            where = f"{path.relative_to(root)}:{number}"
            target = resolve(path, match.group(1))
            theirs = layer(root / target) if target else None
            if theirs is None:
                failures.append(f'{where}: "{match.group(1)}" is no header of src/ or tools/')
            elif RANK[theirs] > RANK[own]:
                failures.append(f'{where}: {own} includes "{match.group(1)}" of {theirs}, a layer above it')
        if own in CORE and re.search(r"^\s*#\s*include\s+<Q", path.read_text(errors="replace"), re.M):
            failures.append(f"{path.relative_to(root)}: a core file includes a Qt header")

    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        print(f"check-includes: {len(failures)} include(s) against the layering", file=sys.stderr)
        return 1
    print(f"check-includes: {len(files)} files, every include points down or sideways")
    return 0


if __name__ == "__main__":
    sys.exit(main())
