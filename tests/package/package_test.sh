#!/usr/bin/env bash
# Builds the .deb packages from a build folder with CPack and checks them: the file list of each,
# the control fields, what the maintainer scripts do (run against stand-ins for adduser, install
# and systemd's helpers), the installed unit (and systemd-analyze verify on it where that tool
# exists), and the programs unpacked with dpkg -x into a scratch root.
# Usage: package_test.sh BUILD_DIR VERSION WITH_CONSOLE(0|1) SERVICE_TYPE(notify|simple)
# Exits 77 (skipped) when cpack or dpkg-deb is missing.
set -u
build=$1 version=$2 with_console=$3 service_type=$4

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
./usr/share/man/man1/parlowen-client.1.gz
./usr/share/man/man8/parlowen-ctl.8.gz
./usr/share/man/man8/parlowen-server.8.gz" "$(files_of "$server_deb")"
if [ "$with_console" = 1 ]; then
  expect_eq "parlowen-console's files" "./usr/bin/parlowen-console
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
else
  echo "systemd-analyze not found: the unit is not verified"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "packages: ok"
