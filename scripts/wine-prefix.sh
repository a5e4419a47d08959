# Sourced by the Windows scripts: a fresh Wine prefix for one run, checked before any of the
# project's programs run in it.
#
#   wine_prefix_start       sets and exports WINEPREFIX (and Wine's quiet settings), makes the
#                           prefix and checks that Wine starts its own 64-bit and 32-bit
#                           cmd.exe in it; returns 1, after printing what it saw, when Wine
#                           cannot start them in two fresh prefixes
#   wine_prefix_end         stops the prefix's wineserver and deletes the prefix
#   wine_prefix_unusable    ends a script whose Wine cannot run: under CI, with a line in
#                           build/not-run.txt that .ci/run prints at its end; elsewhere, as a
#                           failure
#
# A prefix holds copies of all of Wine's DLLs, 32- and 64-bit: about 1.3 GB. On a disk without
# that much room wineboot leaves a prefix without kernel32.dll and reports nothing; every
# program then fails with "could not load kernel32.dll, status c0000135" (exit code 53). So
# the prefix goes where there is room: the temporary folder, or else the RAM disk /dev/shm.

wine_prefix_need_kib=$((2 * 1024 * 1024))

wine_prefix_base() {
  local dir
  for dir in "${TMPDIR:-/tmp}" /dev/shm; do
    [ -d "$dir" ] && [ -w "$dir" ] || continue
    if [ "$(df -Pk "$dir" | awk 'NR == 2 { print $4 }')" -ge "$wine_prefix_need_kib" ]; then
      echo "$dir"
      return 0
    fi
  done
  echo "${TMPDIR:-/tmp}"  # too little room anywhere: the check below says so
}

wine_prefix_report() {  # what a failed start saw, for whoever reads the log
  local base
  base=$(dirname "$WINEPREFIX")
  echo "Wine could not start its own programs in a fresh prefix ($WINEPREFIX):" >&2
  printf '  %s\n' "$@" >&2
  echo "  room where the prefix is: $(df -Ph "$base" | awk 'NR == 2 { print $4 " free of " $2 }')" >&2
  echo "  prefix size: $(du -sh "$WINEPREFIX" 2>/dev/null | cut -f1)" >&2
  local f
  for f in system32/kernel32.dll syswow64/kernel32.dll; do
    [ -f "$WINEPREFIX/drive_c/windows/$f" ] && echo "  $f: present" >&2 || echo "  $f: missing" >&2
  done
  echo "  address space limit (KiB): soft $(ulimit -S -v), hard $(ulimit -H -v)" >&2
  echo "  memory: $(free -m | awk '/^Mem:/ { print $7 " MiB available of " $2 }')" >&2
}

wine_prefix_try() {
  local base out rc=0
  base=$(mktemp -d -p "$(wine_prefix_base)" ambrell-wine.XXXXXX)
  export WINEPREFIX="$base/wine"
  wine wineboot --init >/dev/null 2>&1 || true
  wineserver -w || true
  # Wine's own fonts (fonts-wine): Marlett draws the window captions' buttons, the others
  # stand in for Windows' dialog fonts. Wine as Debian packages it does not load them from its
  # data folder (/usr/share/wine/fonts; its font trace lists no face from there, and the
  # buttons come out as the letters 0, 1 and r), but it loads every font in the prefix's own
  # Fonts folder, so they are put there.
  if [ -d /usr/share/wine/fonts ] && [ -d "$WINEPREFIX/drive_c/windows/Fonts" ]; then
    cp -n /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
  fi
  out=$(wine cmd /c exit 0 2>&1) || rc=$?
  if [ "$rc" -ne 0 ]; then
    wine_prefix_report "64-bit cmd.exe: exit code $rc, $(printf '%s' "$out" | tr -d '\r' | tail -1)"
    return 1
  fi
  out=$(wine 'C:\windows\syswow64\cmd.exe' /c exit 0 2>&1) || rc=$?
  if [ "$rc" -ne 0 ]; then
    wine_prefix_report "64-bit cmd.exe: started" "32-bit cmd.exe: exit code $rc, $(printf '%s' "$out" | tr -d '\r' | tail -1)"
    return 1
  fi
  # A program that crashes ends with its exit status instead of Wine's crash dialog, which on
  # the virtual display would wait for a click for ever.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
}

wine_prefix_start() {
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # Wine reserves a large part of the address space: a soft limit below the hard one is raised.
  ulimit -S -v "$(ulimit -H -v)" 2>/dev/null || true
  wine_prefix_try && wine_prefix_keep_server && return 0
  wine_prefix_end
  echo "Trying once more in another fresh prefix" >&2
  wine_prefix_try && wine_prefix_keep_server && return 0
  wine_prefix_end
  return 1
}

# One wineserver for the prefix's whole life. Without it each Wine program started while none
# runs starts a server of its own, and a server ends a few seconds after its last program: many
# programs started at once, on a loaded machine, can race with a server that is ending (a
# Windows tool here once ended without a message under a load of 20, the likeliest cause
# found). wine_prefix_end stops it.
wine_prefix_keep_server() {
  wineserver -w && wineserver -p
}

wine_prefix_end() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$(dirname "$WINEPREFIX")"
  unset WINEPREFIX
}

wine_prefix_unusable() {  # wine_prefix_unusable WHAT
  local line="NOT RUN: $1 (Wine cannot start its own programs on this machine; see above)"
  echo "$line" >&2
  if [ -n "${CI:-}" ]; then
    mkdir -p build
    echo "$line" >> build/not-run.txt
    exit 0
  fi
  exit 1
}
