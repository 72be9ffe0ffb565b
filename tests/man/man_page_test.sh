#!/usr/bin/env bash
# A program's man page against the program itself, so that neither can change without the other:
#   - the options named in --help are the options of the page's SYNOPSIS and OPTIONS, both ways;
#   - the page's first SYNOPSIS line is the usage line of --help;
#   - the page's header names the version that --version answers.
# Usage: man_page_test.sh PROGRAM PAGE
# Exits 77 (skipped) when man is missing.
set -u
program=$1 page=$2
name=${program##*/}
command -v man >/dev/null || { echo "SKIPPED: man is not installed"; exit 77; }

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# The console window's program answers --help without a display; offscreen makes sure of it.
help=$(QT_QPA_PLATFORM=offscreen "$program" --help) || fail "$name --help failed"
version=$(QT_QPA_PLATFORM=offscreen "$program" --version) || fail "$name --version failed"

# The options named in a text: -x or --word where a word may begin, once each, sorted.
options_of() {
  grep -oE '(^|[][ (,|])--?[A-Za-z][A-Za-z0-9-]*' | sed 's/^[][ (,|]//' | sort -u
}
# The text of the page's SYNOPSIS and OPTIONS sections, without roff's escapes.
page_sections=$(awk '/^\.SH/ { keep = ($2 == "SYNOPSIS" || $2 == "OPTIONS") } keep' "$page" |
  sed -e 's/\\-/-/g' -e 's/\\f[A-Z]//g' -e 's/\\f([A-Z][A-Z]//g')

help_options=$(options_of <<<"$help")
page_options=$(options_of <<<"$page_sections")
missing=$(comm -23 <(echo "$help_options") <(echo "$page_options"))
extra=$(comm -13 <(echo "$help_options") <(echo "$page_options"))
[ -z "$missing" ] || fail "$name --help has options that the page lacks: ${missing//$'\n'/ }"
[ -z "$extra" ] || fail "the page has options that $name --help lacks: ${extra//$'\n'/ }"

# The usage line against the SYNOPSIS as man shows it, spaces squeezed.
squeeze() { tr -s ' \t' ' ' | sed -e 's/^ //' -e 's/ $//'; }
usage=$(sed -n '1s/^usage: //p' <<<"$help" | squeeze)
synopsis=$(MANWIDTH=500 man --nh --nj -E ascii -l "$page" 2>/dev/null |
  awk '/^SYNOPSIS/ { on = 1; next } on && NF { print; exit }' | squeeze)
[ -n "$usage" ] || fail "$name --help does not begin with a usage line: $help"
[ "$usage" = "$synopsis" ] || fail "the page's SYNOPSIS [$synopsis] is not the usage [$usage]"

# "NAME VERSION" against the header's "Parlowen VERSION".
grep -q "^\.TH .* \"Parlowen ${version##* }\"" "$page" ||
  fail "the page's header does not name version ${version##* }: $(grep '^\.TH' "$page")"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "$name: the page names the options of --help (${help_options//$'\n'/ }) and its usage"
