#!/usr/bin/env python3
"""Each folder of src/ includes only its own headers and those of the layers its CMake DEPS name
(directly or through them): dependencies point one way, down. One shared library holds the
layers, so an include that points up would link; this check refuses it.

    layer_check.py SOURCE_DIR
"""
import re
import sys
from pathlib import Path

src = Path(sys.argv[1]) / "src"
layers = sorted(p.name for p in src.iterdir() if p.is_dir())
deps = {}
for layer in layers:
    text = (src / layer / "CMakeLists.txt").read_text() if (src / layer / "CMakeLists.txt").exists() else ""
    named = set()
    for call in re.findall(r"hv_add_library\((.*?)\)", text, re.S):
        if " DEPS " in f" {call} " or "\nDEPS" in call or "DEPS" in call.split():
            named |= {m for m in re.findall(r"\bhv_(\w+)", call.split("DEPS", 1)[1])}
    deps[layer] = {d for d in named if d in layers and d != layer}
    # The desktop links the whole core library: every layer below it, but not its sibling, the
    # command line.
    if "halvorine_core" in text:
        deps[layer] |= {d for d in layers if d not in (layer, "app", "ui", "cli")}


def below(layer, seen=None):
    seen = set() if seen is None else seen
    for d in deps.get(layer, ()):
        if d not in seen:
            seen.add(d)
            below(d, seen)
    return seen


include = re.compile(r'^\s*#\s*include\s+"(\w+)/', re.M)
wrong = []
for layer in layers:
    if layer == "app":  # the program's own files, above every layer
        continue
    allowed = below(layer) | {layer}
    for path in sorted((src / layer).rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        for used in include.findall(path.read_text(errors="replace")):
            if used in layers and used not in allowed:
                wrong.append(f"{path.relative_to(src.parent)} includes {used}/, which {layer} does not depend on")
for line in wrong:
    print(line)
print(f"{len(wrong)} include(s) against the layers" if wrong else "every include points down the layers")
sys.exit(1 if wrong else 0)
