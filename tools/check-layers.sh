#!/usr/bin/env bash
# Prints the include graph between the folders of src/ and fails on an include that goes up the
# layer order, crosses between separate stacks or names a folder not listed below, and on every
# cycle between folders.
set -euo pipefail

# One stack of layers per line, lowest first. A file may include headers of its own folder and of
# the folders before it on the same line, nothing else. A folder on several lines (the wire format,
# under both the server and the client) is the same layer in each. A new folder under src/ goes
# here first.
LAYERS='
wire core net store db bus session protocol server console console/qt
wire client
'
# A header named *_internal.h is its folder's own: other folders of src/ may not include it, even
# from above (a lower layer's internals stay out of the layers that use it).
# Program folders: they may include anything; their edges are listed but not checked.
PROGRAMS='apps tests bench fuzz'

usage() {
  cat <<'EOF'
usage: tools/check-layers.sh [--root DIR]

Reads every .h/.cpp under DIR/src (default: this checkout) and each quoted include
"folder/header.h", where folder is the header's directory under src/ (so "console/qt/x.h"
belongs to console/qt, not console). Prints one line per edge between folders, sorted by
layer, with the number of includes and one example:
  net -> core (12)  e.g. src/net/slots.cpp -> core/text.h
Edges from the program folders (apps, tests, bench, fuzz) are listed after them, unchecked.

Then prints every include that breaks the layer order (listed at the top of this script):
  src/net/slots.cpp:5: includes server/server.h (net may not include server)
an include from or of a folder that is not in the order, an include of another folder's
*_internal.h, and every cycle between folders.

Exit status: 0 with "layers: ok" when clean, 1 on any violation or cycle, 2 on bad usage.
EOF
}

root="$(cd "$(dirname "$0")/.." && pwd)"
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --root) [ $# -ge 2 ] || { usage >&2; exit 2; }; root=$2; shift 2 ;;
    *) echo "check-layers: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
done
[ -d "$root/src" ] || { echo "check-layers: no src/ folder in $root" >&2; exit 2; }

LAYERS=$LAYERS PROGRAMS=$PROGRAMS exec python3 - "$root" <<'PY'
import os, re, sys

root = sys.argv[1]
stacks = [line.split() for line in os.environ["LAYERS"].splitlines() if line.split()]
place = {}  # folder -> {stack: position}
for s, stack in enumerate(stacks):
    for i, f in enumerate(stack):
        place.setdefault(f, {})[s] = i
order = list(dict.fromkeys(f for stack in stacks for f in stack))
programs = os.environ["PROGRAMS"].split()
include = re.compile(r'\s*#\s*include\s*"(([^"]+)/[^"/]+)"')

def sources(top):
    for folder, _, names in sorted(os.walk(os.path.join(root, top))):
        for name in sorted(n for n in names if n.endswith((".h", ".cpp"))):
            yield os.path.relpath(os.path.join(folder, name), root)

def includes(path):
    with open(os.path.join(root, path), errors="replace") as f:
        for no, line in enumerate(f, 1):
            m = include.match(line)
            if m:
                yield no, m.group(1), m.group(2)

def allowed(a, b):
    return a in place and b in place and any(
        s in place[a] and i <= place[a][s] for s, i in place[b].items())

def key(f):  # layers in order, then unknown folders, then programs
    if f in place:
        return (0, order.index(f), f)
    return (2, programs.index(f), f) if f in programs else (1, 0, f)

edges, bad = {}, []  # (from, to) -> [count, example]
def add(a, b, path, header):
    edges.setdefault((a, b), [0, f"{path} -> {header}"])[0] += 1

for path in sources("src"):
    folder = os.path.relpath(os.path.dirname(path), "src")
    for no, header, target in includes(path):
        if not allowed(folder, target):
            why = (f"{folder} may not include {target}" if folder in place and target in place
                   else f"{folder if folder not in place else target} is not in the layer list")
            bad.append(f"{path}:{no}: includes {header} ({why})")
        elif folder != target and header.endswith("_internal.h"):
            bad.append(f"{path}:{no}: includes {header} (internal to {target})")
        if folder != target:
            add(folder, target, path, header)
for program in programs:
    for path in sources(program):
        for no, header, target in includes(path):
            if os.path.exists(os.path.join(root, "src", header)):  # else the program's own
                add(program, target, path, header)

for (a, b), (count, example) in sorted(edges.items(), key=lambda e: (key(e[0][0]), key(e[0][1]))):
    print(f"{a} -> {b} ({count})  e.g. {example}")

# Every simple cycle once, starting from its lowest folder.
graph = {}
for a, b in edges:
    if a not in programs:
        graph.setdefault(a, set()).add(b)
cycles = []
def walk(start, path):
    for nxt in sorted(graph.get(path[-1], ()), key=key):
        if nxt == start:
            cycles.append(" -> ".join(path + [start]))
        elif key(nxt) > key(start) and nxt not in path:
            walk(start, path + [nxt])
for start in sorted(graph, key=key):
    walk(start, [start])

for line in bad:
    print(line)
for cycle in cycles:
    print(f"cycle: {cycle}")
if bad or cycles:
    print(f"layers: FAILED ({len(bad)} violating includes, {len(cycles)} cycles)")
    sys.exit(1)
print("layers: ok")
PY
