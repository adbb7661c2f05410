#!/usr/bin/env python3
# Draws the include graph of the layer folders; names every include that runs up a layer or sideways
# and every circle of units inside one folder.
"""Usage: tools/layers.py [--dot]

Reads every `#include "folder/..."` of the layer folders, takes the layer from the folder the
line names, and prints one line per folder-to-folder arrow with its count. Exits 1 when an arrow
runs up a layer (or between folders of the same layer), listing the includes that make it, or
when the units of one folder (a header with its source) include each other in a circle, and when
an include names no folder (a generated `.moc` aside).
--dot prints the graph in Graphviz form instead."""
import os
import re
import sys
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Bottom to top; folders on one line share a layer and must not include each other.
LAYERS = [["platform"], ["data"], ["ui"], ["accounts", "web", "reports", "videos", "qa", "update"], ["app"]]
RANK = {folder: n for n, layer in enumerate(LAYERS) for folder in layer}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# Circles known and due to be broken: reported, not failed. Empty this once they are gone.
KNOWN_CIRCLES = []


def sources():
    for folder in RANK:
        for name in sorted(os.listdir(os.path.join(ROOT, folder))):
            if name.endswith((".h", ".cpp")):
                yield folder, name


def unit(folder, name):
    return f"{folder}/{os.path.splitext(name)[0]}"


def circles(edges):
    """The strongly connected groups of more than one unit (Tarjan), each sorted."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return found


def main():
    arrows = defaultdict(list)
    units = defaultdict(set)  # unit -> units of the same folder whose headers it includes
    bare = []
    for folder, name in sources():
        units[unit(folder, name)]
        with open(os.path.join(ROOT, folder, name), encoding="utf-8") as f:
            for line in f:
                m = INCLUDE.match(line)
                if not m:
                    continue
                path = m.group(1)
                if "/" not in path:
                    if not path.endswith(".moc"):
                        bare.append(f"{folder}/{name}: #include \"{path}\"")
                    continue
                target, header = path.split("/", 1)
                if target not in RANK:
                    continue
                if target != folder:
                    arrows[(folder, target)].append(f"{folder}/{name} -> {path}")
                elif unit(folder, header) != unit(folder, name):
                    units[unit(folder, name)].add(unit(folder, header))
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
    for b in bare:
        print(f"  include without its folder: {b}", file=sys.stderr)
    failed = bool(wrong) or bool(bare)
    for group in circles(units):
        known = set(group) in KNOWN_CIRCLES
        failed = failed or not known
        print(f"  circle of units{' (known)' if known else ''}: {', '.join(group)}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
