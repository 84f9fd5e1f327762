#!/usr/bin/env bash
# fp_need_packages from tools/setup.sh against stand-ins for dpkg, apt-get, sudo and sleep: every
# apt-get call waits for the package lock, a failed update is tried again, an update that keeps
# failing installs nothing and fails, and the install is non-interactive.
# usage: check_setup.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_setup: $*"; exit 1; }

mkdir "$work/bin"
# Only "present" is installed. apt-get logs each call; update fails while the count in
# $work/update-failures is above 0.
cat >"$work/bin/dpkg" <<'EOF'
#!/bin/sh
[ "$2" = present ]
EOF
cat >"$work/bin/apt-get" <<EOF
#!/bin/sh
echo "\$* [frontend=\${DEBIAN_FRONTEND:-}]" >>"$work/calls"
case " \$* " in *" update "*)
  n=\$(cat "$work/update-failures")
  [ "\$n" -gt 0 ] && { echo \$((n - 1)) >"$work/update-failures"; exit 100; }
esac
exit 0
EOF
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
printf '#!/bin/sh\n' >"$work/bin/sleep"
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH"
unset DEBIAN_FRONTEND
source "$here/setup.sh"

# NEEDED-PACKAGES | UPDATE FAILURES | STATUS | apt-get calls: each one's text, in order
cases=(
  "present|0|0|"
  "present missing|0|0|update;install missing"
  "a present b|2|0|update;update;update;install a b"
  "missing|5|1|update;update;update;update;update"
)
for c in "${cases[@]}"; do
  IFS='|' read -r packages failures want calls <<<"$c"
  echo "$failures" >"$work/update-failures"
  : >"$work/calls"
  status=0
  read -ra list <<<"$packages"
  fp_need_packages "${list[@]}" >/dev/null || status=$?
  [ "$status" = "$want" ] || fail "$packages, $failures failed updates: status $status, expected $want"
  got=$(sed -E 's/ -qq//g; s/ -y//; s/ \[frontend=[a-z]*\]//; s/^-o DPkg::Lock::Timeout=[0-9]+ //' "$work/calls" | paste -sd';')
  [ "$got" = "$calls" ] || fail "$packages, $failures failed updates: calls '$got', expected '$calls'"
  ! grep -v -- "^-o DPkg::Lock::Timeout=[1-9]" "$work/calls" || fail "an apt-get call does not wait for the lock"
  ! grep " install " "$work/calls" | grep -v "frontend=noninteractive" || fail "the install may ask questions"
done
echo "check_setup: package installs wait for the lock and retry updates"
