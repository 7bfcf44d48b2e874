#!/usr/bin/env bash
# The Debian package as a new Linux user meets it: the package is built from this build tree,
# unpacked into a scratch root, checked with lintian, and its executable is run as an ordinary
# account (made for the test, not in the port's group) against a simulated product whose
# pseudo-terminals only root and the group dialout may open, as a USB serial adapter's node is.
#   linux_package_test.sh BUILD_DIR DEVSIM
# Exit 77 (skipped) when not run as root: making the account and the port's owner needs root.
set -uo pipefail

build=$1
devsim=$2

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root to create the test account and own the simulated ports"
  exit 77
fi
for tool in dpkg-deb lintian useradd runuser; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps installs it)"
    exit 77
  fi
done

failures=0
passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; passes=$((passes + 1)); }

work=$(mktemp -d /tmp/halvorine-package-test.XXXXXX)
chmod 755 "$work"
user="hvpkg$$"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  userdel "$user" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The package that the package_build set-up test made (cmake --build build --target package).
deb=$(ls -t "$build"/halvorine-update-tool_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
  cmake --build "$build" --target package >"$work/package.log" 2>&1 || { cat "$work/package.log"; echo "FAIL: package build"; exit 1; }
  deb=$(ls -t "$build"/halvorine-update-tool_*.deb | head -n 1)
fi
[ -f "$deb" ] || { echo "FAIL: no .deb made"; exit 1; }
pass "package $(basename "$deb")"

# lintian: no errors (warnings are shown, not failed).
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
status=$?
cat "$work/lintian.log"
if [ $status -ne 0 ] || grep -q '^E: ' "$work/lintian.log"; then
  fail "lintian reports errors"
else
  pass "lintian reports no errors"
fi
dpkg-deb -c "$deb" >"$work/contents.txt"
for path in ./usr/share/doc/halvorine-update-tool/copyright ./usr/share/doc/halvorine-update-tool/changelog.gz \
            ./usr/share/man/man1/halvorine_update_tool.1.gz ./usr/lib/halvorine-update-tool/bin/libhalvorine_core.so; do
  grep -q " $path\$" "$work/contents.txt" && pass "package holds $path" || fail "package lacks $path"
done

# The manual page: groff renders it without a warning, and it holds every command with its
# options, the exit status, the environment and the examples.
man_src="$work/halvorine_update_tool.1"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/halvorine_update_tool.1.gz | gzip -dc >"$man_src"
groff -man -ww -Tutf8 -z "$man_src" >"$work/groff.log" 2>&1
if [ -s "$work/groff.log" ]; then cat "$work/groff.log"; fail "man page: groff warns"; else pass "man page: groff renders it without warnings"; fi
groff -man -Tutf8 -P-cbou "$man_src" 2>/dev/null >"$work/man.txt"
for text in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT FILES EXAMPLES \
            "update [options]" "--dry-run" "--release" "--all" "--watch" "--report" \
            "scan" "query -p <port>" "--clear-cache" "sysaction <command>" "flash <firmware>" "--recovery" "--gcu-port" \
            "releases [options]" "--channel" "HALVORINE_SERIAL_PORTS" "HALVORINE_RELEASE_URL" "HALVORINE_CA_FILE" \
            "XDG_CACHE_HOME" "update --dry-run"; do
  grep -qF -- "$text" "$work/man.txt" && pass "man page shows: $text" || fail "man page lacks: $text"
done
if grep -q 'halvorine_update_tool\.exe' "$work/man.txt"; then fail "man page names the Windows program"; fi

# Installed into a scratch root.
root="$work/root"
dpkg-deb -x "$deb" "$root"
chmod 755 "$root"
tool="$root/usr/bin/halvorine_update_tool"
[ -x "$tool" ] || { echo "FAIL: no executable at $tool"; exit 1; }

# An ordinary account that is not in dialout, with a home of its own in the scratch folder.
home="$work/home"
useradd --no-create-home --home-dir "$home" --shell /usr/sbin/nologin "$user" || { echo "FAIL: useradd"; exit 1; }
mkdir -p "$home" && chown "$user": "$home" && chmod 700 "$home"
if id -nG "$user" | tr ' ' '\n' | grep -qx dialout; then
  echo "FAIL: the test account is in dialout"; exit 1
fi
as_user() {
  runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 HALVORINE_SERIAL_PORTS="$ports" "$@"
}

# The simulated product; its ports belong to root and dialout (0660), as /dev/ttyUSB0 does.
mkfifo "$work/sim.out"
"$devsim" --product vlt >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
ports=""
exec 3<"$work/sim.out"
while IFS= read -r -t 20 line <&3; do
  case "$line" in HALVORINE_SERIAL_PORTS=*) ports=${line#HALVORINE_SERIAL_PORTS=}; break ;; esac
done
[ -n "$ports" ] || { cat "$work/sim.err"; echo "FAIL: the simulator printed no ports"; exit 1; }
first=${ports%%,*}
IFS=, read -r -a port_list <<<"$ports"
for port in "${port_list[@]}"; do
  chown root:dialout "$port" && chmod 0660 "$port"
done

# query: exit 3, the open failure (nothing was sent), and the group hint.
as_user "$tool" query -p "$first" >"$work/query.out" 2>"$work/query.err"
code=$?
echo "--- query stderr"; cat "$work/query.err"
[ $code -eq 3 ] && pass "query exits 3" || fail "query exited $code, not 3"
expected="Error: cannot open port $first: permission denied"
[ "$(sed -n 1p "$work/query.err")" = "$expected" ] && pass "query: the open failure" || fail "query: first line is not '$expected'"
grep -qF 'belongs to the group dialout; add your account to it with "sudo usermod -aG dialout $USER", then log out and in again.' \
  "$work/query.err" && pass "query: the group hint" || fail "query: no group hint"

# scan: every port marked with the reason, one hint; --json carries the reason.
as_user "$tool" scan >"$work/scan.out" 2>"$work/scan.err"
code=$?
echo "--- scan"; cat "$work/scan.out" "$work/scan.err"
[ $code -eq 0 ] && pass "scan exits 0" || fail "scan exited $code"
for port in "${port_list[@]}"; do
  grep -qF "$port cannot open: permission denied" "$work/scan.out" && pass "scan marks $port" || fail "scan does not mark $port"
done
[ "$(grep -c 'sudo usermod -aG dialout' "$work/scan.err")" -eq 1 ] && pass "scan: one hint" || fail "scan: not exactly one hint"
grep -q Unknown "$work/scan.out" && fail "scan still calls a port Unknown"
as_user "$tool" scan --json >"$work/scan.json" 2>/dev/null
python3 - "$work/scan.json" "$first" <<'PY' && pass "scan --json: openError and hint" || fail "scan --json lacks the reason or hint"
import json, sys
doc = json.load(open(sys.argv[1]))
port = next(p for p in doc["ports"] if p["port"] == sys.argv[2])
assert port["openError"] == "permission denied", port
assert port["projectId"] is None, port
assert "usermod -aG dialout" in doc["hint"], doc["hint"]
PY

# The same port opened by root (who may) answers: the failure above was the permission alone.
HALVORINE_SERIAL_PORTS="$ports" HOME="$work/roothome" "$tool" query -p "$first" >"$work/root.out" 2>&1 \
  && pass "root's query of the same port succeeds" || { cat "$work/root.out"; fail "root's query failed"; }

echo "checks: $passes passed, $failures failed"
[ $failures -eq 0 ]
