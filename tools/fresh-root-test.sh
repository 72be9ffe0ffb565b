#!/usr/bin/env bash
# tools/fresh-root-test.sh [--cached]
#
# Runs the README's test command, tools/test.sh, on this checkout's commit in a fresh Debian 12
# root, as a newcomer's new machine would: what tools/install-deps.sh forgets fails here even
# when this machine has it. Needs root and debootstrap; uncommitted changes are not tested.
#
# The root is made once for each version of tools/install-deps.sh: debootstrap --variant=minbase
# with the Debian mirror and apt sources of this machine, then the commit's
# `tools/install-deps.sh --test` inside it (that is the proof that the install step works from
# nothing). It is kept in $PARLOWEN_FRESH_ROOT_CACHE (default /var/cache/parlowen-fresh-root),
# with the downloaded packages, so that a change to the install script starts from scratch and
# nothing else does. Each run works on a throwaway overlay of it, in its own mount, process and
# network namespaces (loopback only), so nothing it mounts or starts outlives it.
#
# --cached  exits 0 when the root for this install script is made, 1 when it is not.
# Exits 77, after one line saying why, when the run cannot be made here (not root, no
# debootstrap, no Debian mirror in the apt sources or the mirror does not answer).
set -euo pipefail
suite=bookworm
recipe=1 # raise it when the way the root is made changes, so that the cached roots are made anew
cache="${PARLOWEN_FRESH_ROOT_CACHE:-/var/cache/parlowen-fresh-root}"
repo="$(cd "$(dirname "$0")/.." && pwd)"
self="$repo/tools/fresh-root-test.sh"
path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

skip() {
  echo "fresh-root run skipped: $*"
  exit 77
}

# Mounts what a program inside ROOT expects: /proc of this process namespace, /sys, /dev and
# /dev/pts of this machine, and a fresh /tmp and /dev/shm. Called in a private mount namespace,
# so the mounts go with it.
mount_system() {
  local root=$1
  mount -t proc proc "$root/proc"
  mount --bind /sys "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
}

unmount_all() {
  local root=$1
  umount -R -l "$root" 2>/dev/null || true
}

# Inside the namespaces made below: the two steps that run in the root.
if [ "${1:-}" = --in-namespace ]; then
  step=$2
  case "$step" in
    install)  # ROOT ARCHIVES: the commit's install step in the new root
      root=$3 archives=$4
      trap 'unmount_all "$root"' EXIT
      mount_system "$root"
      mount --bind "$archives" "$root/var/cache/apt/archives"
      chroot "$root" env -i HOME=/root PATH="$path" TERM=dumb \
        bash /root/install-deps.sh --test
      ;;
    test)  # LOWER RUN COMMIT: tools/test.sh on a clone of COMMIT in an overlay of LOWER
      lower=$3 run=$4 commit=$5
      merged="$run/merged"
      trap 'unmount_all "$merged"' EXIT
      if command -v ip >/dev/null; then ip link set lo up; fi
      mount -t overlay overlay \
        -o "lowerdir=$lower,upperdir=$run/upper,workdir=$run/work" "$merged"
      mount_system "$merged"
      git clone -q --no-checkout "$repo" "$merged/root/parlowen"
      git -C "$merged/root/parlowen" checkout -q --detach "$commit"
      pass=()
      for name in PARLOWEN_FUZZ_SECONDS PARLOWEN_FUZZ_WORKERS CI; do
        [ -z "${!name:-}" ] || pass+=("$name=${!name}")
      done
      chroot "$merged" env -i HOME=/root PATH="$path" TERM=dumb "${pass[@]}" \
        bash -c 'cd /root/parlowen && exec tools/test.sh'
      ;;
  esac
  exit
fi

key=$( (echo "$suite $recipe"; cat "$repo/tools/install-deps.sh") | sha256sum | cut -c1-16)
base="$cache/roots/$key"
if [ "${1:-}" = --cached ]; then
  [ -d "$base" ]
  exit
fi
[ "$(id -u)" -eq 0 ] || skip "it needs root (chroot, mount)"
command -v debootstrap >/dev/null || skip "debootstrap is not installed"
commit=$(git -C "$repo" rev-parse HEAD)

# The URIs of this machine's apt sources that serve Debian's main suite, from the deb822 files
# in sources.list.d/ and from the one-line form.
host_mirrors() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v suite="$suite" '
      function flush() { if (deb && has_suite && uri != "") print uri; deb = has_suite = 0; uri = "" }
      /^[ \t]*$/ { flush(); next }
      tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
      tolower($1) == "uris:" { uri = $2 }
      tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == suite) has_suite = 1 }
      END { flush() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v suite="$suite" '$1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
        if ($(i + 1) == suite) print $i
      }' "$f"
  done
}

make_root() {
  local mirror new started=$SECONDS
  mirror=$(host_mirrors | head -n1) || true
  mirror=${mirror%/}
  [ -n "$mirror" ] || skip "this machine's apt sources name no Debian $suite mirror"
  timeout 60 /usr/lib/apt/apt-helper download-file "$mirror/dists/$suite/Release" \
    "$cache/Release.probe" >/dev/null 2>&1 ||
    skip "the Debian mirror of this machine's apt sources does not answer"
  rm -f "$cache/Release.probe"
  echo "== fresh root: making it for this install script ($key), debootstrap $suite minbase"
  new="$cache/roots/$key.new"
  rm -rf "$new"
  mkdir -p "$cache/roots" "$cache/debs" "$cache/archives/partial"
  # A mirror reached over https needs the certificates in the root as well, for apt there.
  local include=()
  [[ "$mirror" != https://* ]] || include=(--include=ca-certificates)
  debootstrap --variant=minbase "${include[@]}" --cache-dir="$cache/debs" "$suite" "$new" \
    "$mirror" >"$cache/debootstrap.log" 2>&1 || {
    tail -n 30 "$cache/debootstrap.log"
    echo "fresh root: debootstrap failed"
    return 1
  }
  # This machine's apt sources (the security updates too), in place of debootstrap's one line.
  rm -f "$new/etc/apt/sources.list"
  [ ! -f /etc/apt/sources.list ] || cp /etc/apt/sources.list "$new/etc/apt/"
  find /etc/apt/sources.list.d -maxdepth 1 \( -name '*.list' -o -name '*.sources' \) \
    -exec cp {} "$new/etc/apt/sources.list.d/" \;
  cp -L /etc/resolv.conf "$new/etc/resolv.conf"
  cp "$repo/tools/install-deps.sh" "$new/root/install-deps.sh"
  echo "== fresh root: tools/install-deps.sh --test"
  unshare --mount --pid --fork --kill-child --propagation private \
    "$self" --in-namespace install "$new" "$cache/archives" </dev/null >"$cache/install.log" 2>&1 || {
    tail -n 30 "$cache/install.log"
    echo "fresh root: tools/install-deps.sh --test failed"
    return 1
  }
  rm "$new/root/install-deps.sh"
  mv "$new" "$base"
  # The roots of earlier install scripts are no longer needed.
  find "$cache/roots" -mindepth 1 -maxdepth 1 ! -name "$key" -exec rm -rf {} +
  echo "== fresh root: made in $((SECONDS - started)) s"
}

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9 # one run at a time on this cache
rm -rf "$cache"/run.* # what a run that was killed left
started=$SECONDS
if [ ! -d "$base" ]; then make_root; fi

run=$(mktemp -d "$cache/run.XXXXXX")
trap 'rm -rf "$run"' EXIT
mkdir "$run/upper" "$run/work" "$run/merged"
namespaces=(--mount --pid --fork --kill-child --propagation private)
if command -v ip >/dev/null; then namespaces+=(--net); fi
echo "== fresh root: tools/test.sh on $commit"
test_started=$SECONDS
status=0
unshare "${namespaces[@]}" "$self" --in-namespace test "$base" "$run" "$commit" </dev/null 2>&1 |
  tee "$run/test.log" || status=$?
# The script tests (the package test, the window under Xvfb; named without a dot) skip only when
# a program they need is missing, which is what this run is for. A GoogleTest case may skip for
# what the build cannot do (under AddressSanitizer, say); those are only named.
skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$run/test.log" | sort -u)
if [ -n "$skipped" ]; then
  echo "fresh root: skipped tests:" $skipped
  if grep -qv '\.' <<<"$skipped"; then
    echo "fresh root: a script test was skipped, so a program it needs is not installed"
    [ "$status" -ne 0 ] || status=1
  fi
fi
if grep -q 'Not Run' "$run/test.log"; then
  echo "fresh root: a test did not run, so a program it needs is not installed"
  [ "$status" -ne 0 ] || status=1
fi
elapsed=$((SECONDS - test_started)) total=$((SECONDS - started))
if [ "$status" -ne 0 ]; then
  echo "fresh root: tools/test.sh FAILED after $elapsed s"
  # 77 says that this script could not run (skip); a failure that exits with it (libFuzzer's code
  # for a crash found) must not read as one.
  [ "$status" -ne 77 ] || status=1
  exit "$status"
fi
echo "fresh root: tools/test.sh passed in $elapsed s (the whole fresh-root run: $total s)"
