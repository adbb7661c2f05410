#!/usr/bin/env python3
# Draws the include graph of the layer folders and names every include that runs up a layer or sideways.
"""Usage: tools/layers.py [--dot]

Reads every `#include "..."` of the layer folders, maps the included header to the folder that
holds it, and prints one line per folder-to-folder arrow with its count. Exits 1 when an arrow
runs up a layer (or between folders of the same layer), listing the includes that make it.
--dot prints the graph in Graphviz form instead."""
import os
import re
import sys
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Bottom to top; folders on one line share a layer and must not include each other.
LAYERS = [["platform"], ["data"], ["ui"], ["accounts", "content", "qa", "update"], ["app"]]
RANK = {folder: n for n, layer in enumerate(LAYERS) for folder in layer}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def sources():
    for folder in RANK:
        for name in sorted(os.listdir(os.path.join(ROOT, folder))):
            if name.endswith((".h", ".cpp")):
                yield folder, name


def main():
    owner = {name: folder for folder, name in sources() if name.endswith(".h")}
    arrows = defaultdict(list)
    for folder, name in sources():
        with open(os.path.join(ROOT, folder, name), encoding="utf-8") as f:
            for line in f:
                m = INCLUDE.match(line)
                target = m and owner.get(os.path.basename(m.group(1)))
                if target and target != folder:
                    arrows[(folder, target)].append(f"{folder}/{name} -> {target}/{m.group(1)}")
    if "--dot" in sys.argv:
        print("digraph layers {\n  rankdir=BT;")
        for (a, b), why in sorted(arrows.items()):
            bad = RANK[b] >= RANK[a]
            print(f'  "{a}" -> "{b}" [label={len(why)}{", color=red" if bad else ""}];')
        print("}")
    wrong = []
    for (a, b), why in sorted(arrows.items(), key=lambda kv: (-RANK[kv[0][0]], kv[0])):
        bad = RANK[b] >= RANK[a]
        if "--dot" not in sys.argv:
            print(f"{a:>8} -> {b:<8} {len(why):3d}{'  UP' if RANK[b] > RANK[a] else '  SIDEWAYS' if bad else ''}")
        if bad:
            wrong += why
    for w in wrong:
        print("  " + w, file=sys.stderr)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
