#!/usr/bin/env bash
# check-package.sh [--release NAME] [--deb FILE | cmake options...]: the
# Debian package from build to purge, as root on a pristine Debian 12
# (bookworm) or 13 (trixie) (about 40 minutes, mostly package installs):
#   ../shared/tools/fresh-debian-check --ref BRANCH . tests/package/check-package.sh
#   ../shared/tools/fresh-debian-check --suite trixie --ref BRANCH . \
#     'tests/package/check-package.sh --release trixie'
# --release names the release the check is for (its code name): the check
# fails at once on another, so that a package is never passed on the wrong
# one. Without it, the running release is checked.
# Builds the package with the test domain and checks it (lint-package.sh),
# removes every package the build installed, installs the client with
# `apt-get install --no-install-recommends ./quelm_*.deb`, starts it as an
# ordinary user (installed_client.py) and purges it, checking that nothing of
# it is left, neither in the system nor in the user's desktop files. With
# --deb, FILE is the package, built and checked before: the check starts at
# its install.
set -euo pipefail
cd "$(dirname "$0")/../.."
export DEBIAN_FRONTEND=noninteractive
work=$(mktemp -d /tmp/quelm-package-check.XXXXXX)
step() { echo "== $(date -u +%H:%M:%S) $*"; }
apt_quiet() { apt-get -y -q -o Dpkg::Use-Pty=0 "$@" >"$work/apt.log" 2>&1 || { tail -n 40 "$work/apt.log"; return 1; }; }
installed_packages() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort; }

running=$(. /etc/os-release && echo "${VERSION_CODENAME:-unknown}")
if [[ ${1:-} == --release ]]; then
  [[ ${2:-} =~ ^[a-z]+$ ]] || { echo "check-package.sh: --release wants a release's code name (bookworm, trixie)" >&2; exit 2; }
  [[ $2 == "$running" ]] || { echo "FAILED: the check is for $2, this system is $running" >&2; exit 1; }
  shift 2
fi
step "checking the package on Debian $(. /etc/os-release && echo "$VERSION_ID") ($running)"

if [[ ${1:-} == --deb ]]; then
  cp "$2" "$work/"
  deb=$work/$(basename "$2")
  lint_status=0
  installed_packages >"$work/after-removal"
else
  installed_packages >"$work/before"
  step "building the package"
  deb=$(scripts/package.sh -DQUELM_SERVICE_DOMAIN=quelm.localhost:8443 "$@" | tail -n 1)
  cp "$deb" "$work/"
  deb=$work/$(basename "$deb")
  step "checking $(basename "$deb")"
  # A failure here is reported at the end: the rest still shows how the package
  # installs and runs.
  lint_status=0
  tests/package/lint-package.sh "$deb" || lint_status=1

  step "removing the packages the build installed"
  installed_packages >"$work/built"
  comm -13 "$work/before" "$work/built" >"$work/build-packages"
  mapfile -t build_packages <"$work/build-packages"
  echo "${#build_packages[@]} packages"
  # apt removes no protected package (on Debian 13 the desktops'
  # libpam-systemd brings systemd-sysv, the init): such a package stays, with
  # what it needs, and the rest goes as no longer needed.
  mapfile -t kept < <(dpkg-query -W -f='${Package} ${Essential}${Protected}\n' "${build_packages[@]}" |
    awk '$2 ~ /yes/ { print $1 }')
  apt-mark auto "${build_packages[@]}" >/dev/null
  if ((${#kept[@]})); then
    echo "kept, protected: ${kept[*]}"
    apt-mark manual "${kept[@]}" >/dev/null
  fi
  apt_quiet autoremove --purge -o APT::AutoRemove::RecommendsImportant=false \
    -o APT::AutoRemove::SuggestsImportant=false
  installed_packages >"$work/after-removal"
  if ! cmp -s "$work/before" "$work/after-removal"; then
    echo "still installed besides the pristine root's packages:"; comm -13 "$work/before" "$work/after-removal"
  fi
fi

step "installing it: apt-get install --no-install-recommends ./$(basename "$deb")"
apt_quiet update
(cd "$work" && apt_quiet install --no-install-recommends "./$(basename "$deb")")
installed_packages >"$work/with-client"
echo "$(comm -13 "$work/after-removal" "$work/with-client" | wc -l) packages came with it"
# Before any test tool brings libraries of its own: everything the
# executable and the bridge link resolves.
for binary in /usr/lib/quelm/quelm /usr/lib/quelm/web-extensions/libquelm-page-bridge.so; do
  if ldd "$binary" | grep 'not found'; then echo "FAILED: $binary has unresolved libraries"; exit 1; fi
done
test -x /usr/lib/quelm/ffmpeg || { echo "FAILED: no encoder beside the executable"; exit 1; }
echo "ok: executable, bridge and encoder link resolve"
dpkg -L quelm | sort >"$work/files"

step "starting it as an ordinary user"
apt_quiet install --no-install-recommends xvfb x11-utils openbox dbus iproute2 openssl python3 python3-gi \
  python3-pytest gir1.2-glib-2.0
useradd --create-home --shell /bin/bash quelm-user
scripts/test-env.sh python3 tests/package/installed_client.py quelm-user

step "purging it"
apt_quiet purge quelm
left=0
if dpkg-query -W -f='${db:Status-Abbrev}' quelm 2>/dev/null | grep -q .; then
  echo "FAILED: dpkg still knows quelm: $(dpkg-query -W -f='${db:Status-Abbrev}' quelm)"; left=1
fi
while read -r path; do
  if [[ -e $path || -L $path ]] && [[ ! -d $path || $path == *quelm* ]]; then echo "left: $path"; left=1; fi
done <"$work/files"
home=/home/quelm-user
for path in "$home/.local/share/applications" "$home/.local/share/icons" "$home/.config/mimeapps.list"; do
  if [[ -e $path ]]; then echo "left for the user: $path"; left=1; fi
done
handler=$(runuser -u quelm-user -- python3 -c "from gi.repository import Gio
app = Gio.AppInfo.get_default_for_uri_scheme('quelm'); print(app.get_id() if app else 'none')")
[[ $handler == none ]] || { echo "left: a handler of quelm: links, $handler"; left=1; }
((left == 0)) || exit 1
echo "ok: the purge left nothing of it (the user's own data stays: $(cd "$home" && find . -maxdepth 3 -name 'com.quelm.app' | tr '\n' ' '))"
if ((lint_status)); then echo "FAILED: lint-package.sh (above)"; exit 1; fi
step "package check passed"
