#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh made, as continuous
# integration does (as root, on a machine where it may have run before):
#   - lintian finds no error; the menu entries and the AppStream file are valid;
#   - the unpacked package runs from a folder of its own (programs and shared
#     files found relative to the executables);
#   - `apt-get install ./kelvora_….deb` installs it; /usr/bin/kelvora --version
#     prints the package's version; `kelvora --headless --demo` run as an
#     ordinary user for a few seconds writes day files and ends with status 0
#     on SIGTERM;
#   - `apt-get purge` leaves nothing of it outside /var/lib/kelvora (the
#     service's data folder and the user kelvora that owns it are kept).
# Usage: scripts/package-check.sh [path/to/kelvora_<version>_<arch>.deb]
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "package-check: $*" >&2; exit 1; }
step() { echo "== package-check: $*"; }

[ "$(id -u)" -eq 0 ] || fail "run as root (it installs and removes the package)"
deb="${1:-}"
if [ -z "$deb" ]; then
  shopt -s nullglob
  debs=(build/packages/kelvora_*_"$(dpkg --print-architecture)".deb)
  shopt -u nullglob
  [ ${#debs[@]} -eq 1 ] || fail "expected one package in build/packages, found ${#debs[@]} (run scripts/package.sh)"
  deb="${debs[0]}"
fi
deb="$(realpath "$deb")"
version="$(dpkg-deb -f "$deb" Version)"
[ "$(dpkg-deb -f "$deb" Package)" = kelvora ] || fail "$deb is no kelvora package"

work="$(mktemp -d /tmp/kelvora-package-check.XXXXXX)"
demo_pid=""
cleanup() {
  if [ -n "$demo_pid" ] && kill -0 "$demo_pid" 2>/dev/null; then
    kill -KILL "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
chmod 0755 "$work"

step "lintian $deb"
lintian --fail-on error --info --display-level ">=warning" "$deb" || fail "lintian reports errors"

step "menu entries and AppStream metadata"
tree="$work/tree"
dpkg-deb -x "$deb" "$tree"
shopt -s nullglob
desktops=("$tree"/usr/share/applications/*.desktop)
shopt -u nullglob
[ ${#desktops[@]} -ge 2 ] || fail "the package holds ${#desktops[@]} menu entries, expected 2"
for d in "${desktops[@]}"; do
  desktop-file-validate "$d" || fail "$(basename "$d") is not valid"
  icon="$(sed -n 's/^Icon=//p' "$d" | head -n1)"
  [ -f "$tree/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$(basename "$d"): no scalable icon $icon"
  for size in 16 32 48 128 256; do
    [ -f "$tree/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png" ] || fail "$(basename "$d"): no ${size}px icon"
  done
done
appstreamcli validate --no-net --pedantic "$tree"/usr/share/metainfo/*.metainfo.xml \
  || fail "the AppStream metadata is not valid"
for page in kelvora Kelvora_map kelvora-sim; do
  [ -f "$tree/usr/share/man/man1/$page.1.gz" ] || fail "no manual page $page(1)"
done

# A user who is not root and not in any of the package's groups.
user=kelvora-check
if ! getent passwd "$user" >/dev/null; then
  useradd --create-home --shell /bin/sh --comment "Kelvora package check" "$user"
fi

# Runs `$1 --headless --demo` as $user on the data location $2 for a few
# seconds, ends it with SIGTERM and checks the exit status and the files.
run_demo() {
  local program="$1" appdata="$2" rc=0
  mkdir -p "$appdata"
  chown "$user:" "$appdata"
  # setpriv and env replace themselves with the program: $! is the program.
  setpriv --reuid="$user" --regid="$user" --init-groups -- \
    env -i PATH=/usr/bin:/bin HOME="$(getent passwd "$user" | cut -d: -f6)" APPDATA="$appdata" \
    "$program" --headless --demo >"$appdata.out" 2>&1 &
  demo_pid=$!
  sleep 8
  kill -0 "$demo_pid" 2>/dev/null || { cat "$appdata.out" >&2; fail "$program --headless --demo ended early"; }
  kill -TERM "$demo_pid"
  wait "$demo_pid" || rc=$?
  demo_pid=""
  [ "$rc" -eq 0 ] || { cat "$appdata.out" >&2; fail "$program ended with status $rc on SIGTERM"; }
  local folder="$appdata/kelvora-demo"
  [ -n "$(find "$folder/AudioSamplerData" -type f -size +0 2>/dev/null | head -n1)" ] \
    || { cat "$appdata.out" >&2; fail "$program wrote no day files into $folder/AudioSamplerData"; }
  [ -s "$folder/language/Kelvora_English.ini" ] || fail "$program did not find its language files"
  echo "$program: day files written, exit status 0 after SIGTERM"
}

step "the unpacked package, run from a folder of its own"
"$tree/usr/bin/kelvora" --version | grep -qx "Kelvora $version" || fail "unpacked kelvora --version is not $version"
run_demo "$tree/usr/bin/kelvora" "$work/unpacked-data"

step "apt-get install $deb"
export DEBIAN_FRONTEND=noninteractive
if dpkg-query -W -f='${Status}' kelvora 2>/dev/null | grep -q "installed\|config-files"; then
  apt-get purge -y -q kelvora
fi
files_list="$work/files"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's#^\./#/#' | grep -v '/$' >"$files_list"
apt-get install -y -q --no-install-recommends "$deb"

step "the installed programs"
[ "$(/usr/bin/kelvora --version)" = "Kelvora $version" ] || fail "/usr/bin/kelvora --version is not 'Kelvora $version'"
/usr/bin/Kelvora_map --version | grep -qx "Kelvora_map $version" || fail "Kelvora_map --version is not $version"
getent passwd kelvora >/dev/null || fail "the package made no user kelvora"
for g in dialout plugdev; do
  if getent group "$g" >/dev/null; then
    id -nG kelvora | tr ' ' '\n' | grep -qx "$g" || fail "the user kelvora is not in $g"
  fi
done
[ "$(stat -c %U /var/lib/kelvora)" = kelvora ] || fail "/var/lib/kelvora is not the user kelvora's"
[ "$(stat -c %a:%U /etc/default/kelvora)" = 600:root ] || fail "/etc/default/kelvora is not root's alone"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify /usr/lib/systemd/system/kelvora.service || fail "kelvora.service does not verify"
fi
run_demo kelvora "$work/installed-data"

step "apt-get purge kelvora"
apt-get purge -y -q kelvora
! dpkg-query -W -f='${Status}' kelvora 2>/dev/null | grep -q "installed\|config-files" || fail "kelvora is still known to dpkg"
left=()
while read -r f; do
  if [ -e "$f" ] || [ -L "$f" ]; then left+=("$f"); fi
done <"$files_list"
for f in /etc/default/kelvora /etc/systemd/system/multi-user.target.wants/kelvora.service /usr/share/kelvora \
         /usr/share/doc/kelvora /usr/lib/kelvora; do
  if [ -e "$f" ] || [ -L "$f" ]; then left+=("$f"); fi
done
for d in /etc /usr /opt /srv /tmp /run /var; do
  [ -d "$d" ] || continue
  while read -r f; do left+=("$f"); done < <(find "$d" -xdev -path /var/lib/kelvora -prune -o \
                                              \( -user kelvora -o -group kelvora \) -print 2>/dev/null)
done
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
echo "package-check: $deb passed"
