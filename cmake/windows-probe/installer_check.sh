#!/usr/bin/env bash
# installer_check.sh WINE INSTALLER ETC_FOLDER: runs the installer silently in
# the Wine prefix of $WINEPREFIX, checks what it leaves (files, AppPath in the
# 32-bit registry view only, the service created for automatic start and
# running), then runs the uninstaller silently and checks that none of it is
# left. ETC_FOLDER holds the default settings files the installer must carry.
set -euo pipefail
wine="$1"
installer="$2"
etc_src="$3"
: "${WINEPREFIX:?the Wine prefix to install into}"

dir="$WINEPREFIX/drive_c/Program Files/VRDataServer"
win_dir='C:\Program Files\VRDataServer'
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# Windows programs end their lines with CR LF.
run() { "$wine" "$@" 2>/dev/null | tr -d '\r'; }
# reg_value KEY NAME [reg options]: the value's data, nothing when it is absent.
reg_value() { { run reg query "$1" /v "$2" "${@:3}" || true; } | awk -v n="$2" '$1 == n { $1 = ""; $2 = ""; sub(/^  /, ""); print }'; }
key_exists() { "$wine" reg query "$@" >/dev/null 2>&1; }
service_state() { run sc query VRDataServer | awk '$1 == "STATE" { print $4 }'; }

# wait_for DESCRIPTION COMMAND...: polls COMMAND until it succeeds, 60 s at most.
wait_for() {
  local what="$1" deadline=$((SECONDS + 60))
  shift
  until "$@"; do
    if [ $SECONDS -ge $deadline ]; then
      fail "timed out waiting for: $what"
      return 1
    fi
    sleep 0.2
  done
}

# A run that failed half way leaves an installation behind: take it away
# first, so that what follows is this run's doing.
if [ -f "$dir/Uninstall.exe" ]; then
  "$wine" "$dir/Uninstall.exe" /S
  wait_for "the earlier installation removed" test ! -e "$dir" || true
fi
for view in /reg:32 /reg:64; do "$wine" reg delete 'HKLM\SOFTWARE\Morvanic' "$view" /f >/dev/null 2>&1 || true; done
if [ $fails -ne 0 ]; then exit 1; fi

echo "== install"
"$wine" "$installer" /S || fail "installer exit status $?"
for f in ZIDoviviv.exe VRSensor.dll VRInterProcess.dll vrctl.exe vrconfig.exe Uninstall.exe; do
  [ -f "$dir/$f" ] || fail "$f not installed"
done
for f in "$etc_src"/*; do
  cmp -s "$f" "$dir/etc/$(basename "$f")" || fail "etc/$(basename "$f") not installed as shipped"
done

app_path=$(reg_value 'HKLM\SOFTWARE\Morvanic' AppPath /reg:32)
[ "$app_path" = "$win_dir" ] || fail "AppPath in the 32-bit view is '$app_path', not '$win_dir'"
if key_exists 'HKLM\SOFTWARE\Morvanic' /reg:64; then
  fail "the installer wrote the 64-bit view's SOFTWARE\\Morvanic"
fi

svc='HKLM\SYSTEM\CurrentControlSet\Services\VRDataServer'
start=$(reg_value "$svc" Start)
[ "$start" = "0x2" ] || fail "service start type is '$start', not automatic (0x2)"
image=$(reg_value "$svc" ImagePath)
[ "$image" = "\"$win_dir\\ZIDoviviv.exe\"" ] || fail "service ImagePath is '$image'"
wait_for "the service RUNNING" test "$(service_state)" = RUNNING || true

echo "== install again over the running installation"
"$wine" "$installer" /S || fail "second installer exit status $?"
wait_for "the service RUNNING again" test "$(service_state)" = RUNNING || true
app_path=$(reg_value 'HKLM\SOFTWARE\Morvanic' AppPath /reg:32)
[ "$app_path" = "$win_dir" ] || fail "AppPath after the second install is '$app_path'"

echo "== uninstall"
# The uninstaller copies itself to the temporary folder and runs from there
# (so that it can delete itself): the first process returns at once.
"$wine" "$dir/Uninstall.exe" /S || fail "uninstaller exit status $?"
wait_for "the installation folder removed" test ! -e "$dir" || true
wait_for "the service deleted" bash -c "! \"$wine\" sc query VRDataServer >/dev/null 2>&1" || true
if key_exists 'HKLM\SOFTWARE\Morvanic' /reg:32; then fail "SOFTWARE\\Morvanic left in the 32-bit view"; fi
if key_exists "$svc"; then fail "the service's registry key is left"; fi
if key_exists 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VRDataServer'; then
  fail "the uninstall entry is left"
fi

if [ $fails -ne 0 ]; then
  echo "$fails check(s) failed"
  exit 1
fi
echo "installed, ran as a service and uninstalled without a trace"
