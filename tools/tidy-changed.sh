#!/usr/bin/env bash
# tools/tidy-changed.sh [BUILD_DIR [JOBS]]
#
# Runs clang-tidy (the checks of .clang-tidy), JOBS at once (default: one per core), with
# BUILD_DIR's compile database (default build/, which tools/test.sh builds first) on the C++ files
# that changed: against the merge base with main (or origin/main), the uncommitted changes
# included; where nothing changed there (a fresh clone of main), the files of the last commit; in
# a clone without the commit before it, every file. A changed header is checked through the .cpp of the same name beside it, when there is
# one; other headers are checked wherever a checked file includes them. Files the build does not
# compile (the fuzz targets, the window without Qt) are left out. Exits 1 on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
[ -f "$build/compile_commands.json" ] || {
  echo "tidy-changed: no $build/compile_commands.json (build first)" >&2
  exit 2
}

changed=""
for main in main origin/main; do
  if base=$(git merge-base HEAD "$main" 2>/dev/null); then
    changed=$(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h')
    break
  fi
done
if [ -z "$changed" ]; then
  if git rev-parse -q --verify HEAD~1 >/dev/null; then
    changed=$(git diff --name-only --diff-filter=d HEAD~1 HEAD -- '*.cpp' '*.h')
  else
    changed=$(git ls-files '*.cpp' '*.h')
  fi
fi

mapfile -t files < <(printf '%s\n' "$changed" | BUILD="$build" python3 -c '
import json, os, sys
root = os.getcwd()
compiled = {os.path.realpath(e["file"])
            for e in json.load(open(os.path.join(os.environ["BUILD"], "compile_commands.json")))}
seen = set()
for name in sys.stdin.read().split():
    if name.endswith(".h"):
        name = name[:-2] + ".cpp"
    path = os.path.realpath(os.path.join(root, name))
    if path in compiled and path not in seen:
        seen.add(path)
        print(name)
')
if [ ${#files[@]} -eq 0 ]; then
  echo "tidy-changed: no compiled C++ file changed"
  exit 0
fi
echo "tidy-changed: ${#files[@]} files: ${files[*]}"
# The compile commands are GCC's: a warning option that only GCC knows is not an error here.
printf '%s\n' "${files[@]}" |
  xargs -P "${2:-$(nproc)}" -n 1 clang-tidy -p "$build" --quiet \
    --extra-arg=-Wno-unknown-warning-option \
    2> >(grep -v ' warnings\? generated\.$' >&2) || {
  echo "tidy-changed: clang-tidy found the above" >&2
  exit 1
}
