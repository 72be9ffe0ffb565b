#!/usr/bin/env bash
# Builds the .deb packages from a build folder with CPack and checks them: the file list of each,
# the control fields, the changelog, what the maintainer scripts do (run against stand-ins for
# adduser, install and systemd's helpers), the installed unit, and the programs unpacked with
# dpkg -x into a scratch root: that they run, and, in a hardened build, that they carry Debian's
# hardening (readelf). Where the tools exist: lintian on both packages (no error, no warning),
# systemd-analyze verify on the unit and its sandbox rated by systemd-analyze security (at most
# 2.0).
# Usage: package_test.sh BUILD_DIR VERSION WITH_CONSOLE(0|1) SERVICE_TYPE(notify|simple)
#                        HARDENED(0|1)
# Exits 77 (skipped) when cpack or dpkg-deb is missing.
set -u
build=$1 version=$2 with_console=$3 service_type=$4 hardened=$5

for tool in cpack dpkg-deb dpkg; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
expect_eq() {  # WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAILED: cpack"
  exit 1
fi
arch=$(dpkg --print-architecture)
server_deb="$work/out/parlowen_${version}-1_${arch}.deb"
console_deb="$work/out/parlowen-console_${version}-1_${arch}.deb"
[ -f "$server_deb" ] || { ls "$work/out"; echo "FAILED: no $server_deb"; exit 1; }

# The files (not the folders) of a package, sorted.
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort; }

expect_eq "parlowen's files" "./usr/bin/parlowen-client
./usr/bin/parlowen-ctl
./usr/bin/parlowen-server
./usr/lib/systemd/system/parlowen.service
./usr/share/doc/parlowen/changelog.Debian.gz
./usr/share/doc/parlowen/copyright
./usr/share/lintian/overrides/parlowen
./usr/share/man/man1/parlowen-client.1.gz
./usr/share/man/man8/parlowen-ctl.8.gz
./usr/share/man/man8/parlowen-server.8.gz" "$(files_of "$server_deb")"
if [ "$with_console" = 1 ]; then
  expect_eq "parlowen-console's files" "./usr/bin/parlowen-console
./usr/share/doc/parlowen-console/changelog.Debian.gz
./usr/share/doc/parlowen-console/copyright
./usr/share/lintian/overrides/parlowen-console
./usr/share/man/man1/parlowen-console.1.gz" "$(files_of "$console_deb")"
  dpkg-deb -f "$console_deb" Depends | grep -q 'libqt6widgets6' ||
    fail "parlowen-console does not depend on Qt"
else
  [ ! -e "$console_deb" ] || fail "a console package without the console"
fi
expect_eq "package name" parlowen "$(dpkg-deb -f "$server_deb" Package)"
expect_eq "version" "${version}-1" "$(dpkg-deb -f "$server_deb" Version)"
depends=$(dpkg-deb -f "$server_deb" Depends)
for needed in adduser libssl3 libmicrohttpd12; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
[[ "$depends" != *libqt6* ]] || fail "the server package depends on Qt: $depends"

# The maintainer scripts, run against stand-ins that log their arguments.
dpkg-deb -e "$server_deb" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "no executable $script"
done
mkdir "$work/bin"
for tool in getent adduser install deb-systemd-helper deb-systemd-invoke systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n[ %s != getent ]\n' "$tool" "$work/calls" "$tool" \
    >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
PATH="$work/bin:$PATH" sh "$work/control/postinst" configure || fail "postinst configure failed"
grep -q '^adduser --system --group .*--home /var/lib/parlowen .*parlowen$' "$work/calls" ||
  fail "postinst does not create the system user parlowen: $(cat "$work/calls")"
if [ ! -d /var/lib/parlowen ]; then
  grep -q '^install -d -o parlowen -g parlowen -m 0750 /var/lib/parlowen$' "$work/calls" ||
    fail "postinst does not create /var/lib/parlowen: $(cat "$work/calls")"
fi
grep -q '^deb-systemd-helper enable parlowen.service$' "$work/calls" ||
  fail "postinst does not enable the unit: $(cat "$work/calls")"
for step in "prerm remove" "postrm remove" "postrm purge"; do
  # shellcheck disable=SC2086
  PATH="$work/bin:$PATH" sh "$work/control/${step%% *}" ${step#* } || fail "$step failed"
done

# Unpacked into a scratch root.
root="$work/root"
dpkg -x "$server_deb" "$root" || fail "dpkg -x"
expect_eq "parlowen-server --version" "parlowen-server $version" \
  "$("$root/usr/bin/parlowen-server" --version)"
expect_eq "parlowen-client --version" "parlowen-client $version" \
  "$("$root/usr/bin/parlowen-client" --version)"
expect_eq "parlowen-ctl --version" "parlowen-ctl $version" \
  "$("$root/usr/bin/parlowen-ctl" --version)"
for page in man1/parlowen-client.1.gz man8/parlowen-server.8.gz man8/parlowen-ctl.8.gz; do
  gzip -t "$root/usr/share/man/$page" || fail "$page is not gzip"
done
# A new version needs its changelog entry.
expect_eq "the changelog's latest entry" "parlowen (${version}-1) unstable; urgency=medium" \
  "$(gzip -dc "$root/usr/share/doc/parlowen/changelog.Debian.gz" | head -n 1)"

# Debian's hardening in every program of the packages: a position-independent executable,
# read-only relocations bound at start, and the stack protector. The fortified functions of glibc
# (__*_chk) show only where a call needs a check that the compiler could not settle, so a program
# built with _FORTIFY_SOURCE may have none (lintian's own tag for that is only informational);
# every program is built with the same flags, so the packages as a whole must have some.
if [ "$with_console" = 1 ]; then
  dpkg -x "$console_deb" "$root" || fail "dpkg -x the console"
fi
programs=("$root"/usr/bin/*)
if [ "$hardened" = 1 ] && ! command -v readelf >/dev/null; then
  fail "readelf (binutils) is missing: the hardening is not checked"
elif [ "$hardened" = 1 ]; then
  before=$failures
  fortified=()
  for program in "${programs[@]}"; do
    name=${program##*/}
    readelf -hW "$program" | grep -q 'Type: *DYN' || fail "$name is not a PIE"
    readelf -lW "$program" | grep -q GNU_RELRO || fail "$name has no RELRO segment"
    readelf -dW "$program" | grep -Eq '\(FLAGS_1\).* NOW|\(BIND_NOW\)' ||
      fail "$name is not linked with -z now"
    symbols=$(readelf --dyn-syms -W "$program")
    [[ "$symbols" == *" __stack_chk_fail@"* ]] || fail "$name lacks the stack protector"
    if grep -Eq ' __[a-z0-9_]+_chk@' <<<"$symbols"; then fortified+=("$name"); fi
  done
  [ ${#fortified[@]} -gt 0 ] || fail "no program has a fortified function"
  [ "$failures" != "$before" ] ||
    echo "hardening: PIE, RELRO, BIND_NOW and the stack protector in ${#programs[@]} programs;" \
      "fortified functions in ${fortified[*]}"
else
  echo "hardening not checked: this build is not hardened"
fi
unit="$root/usr/lib/systemd/system/parlowen.service"
for line in "Type=$service_type" "User=parlowen" \
  "ExecStart=/usr/bin/parlowen-server --data-dir /var/lib/parlowen --control /run/parlowen/control" \
  "StandardInput=null" "RuntimeDirectory=parlowen" "RuntimeDirectoryMode=0750" \
  "KillSignal=SIGTERM" "Restart=on-failure" "WantedBy=multi-user.target"; do
  grep -qxF "$line" "$unit" || fail "the unit lacks $line"
done

if command -v systemd-analyze >/dev/null; then
  # The unit as installed, with its server and man page found in the scratch root.
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$work/parlowen.service"
  report=$(MANPATH="$root/usr/share/man" systemd-analyze verify "$work/parlowen.service" 2>&1)
  status=$?
  [ "$status" = 0 ] && [ -z "$report" ] || fail "systemd-analyze verify ($status): $report"
  echo "systemd-analyze verify: ${report:-clean}"
  # The sandbox, as systemd rates it: 0 is the best, 10 no sandbox at all.
  security=$(systemd-analyze security --offline=true --no-pager "$work/parlowen.service" 2>&1)
  score=$(sed -n 's/.*Overall exposure level for parlowen.service: \([0-9.]*\).*/\1/p' \
    <<<"$security")
  if [ -z "$score" ]; then
    fail "systemd-analyze security gave no score: $security"
  elif ! awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }'; then
    fail "the unit's exposure is $score, more than 2.0: $(grep '✗' <<<"$security")"
  fi
  echo "systemd-analyze security: ${score:-none}"
else
  echo "systemd-analyze not found: the unit is not verified"
fi

if command -v lintian >/dev/null; then
  debs=("$server_deb")
  [ "$with_console" = 1 ] && debs+=("$console_deb")
  # Every tag of error or warning level fails (the overrides the packages ship aside); the rest
  # is shown.
  if report=$(lintian --fail-on error,warning --display-info "${debs[@]}" 2>&1); then
    echo "lintian: ${report:-clean}"
  else
    fail "lintian: $report"
  fi
else
  echo "lintian not found: the packages are not checked"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "packages: ok"
