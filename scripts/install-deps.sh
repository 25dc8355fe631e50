#!/bin/sh
# Installs the Debian packages that building, running and testing Tarnwick need,
# only those that are missing. Uses apt-get directly as root, sudo otherwise.
# The tests that meet the program as a screen reader and as root do (a virtual
# X server, a session bus, the accessibility bus) are part of the test set.
# Extra sets by name: "package" (what make deb needs), "package-checks" (the
# validators of .ci/check-package), "screenshots"
# (make screenshots under a virtual X server, and import to look at a screen).
set -e
PACKAGES="cmake make g++ pkg-config ccache gettext
 qt6-base-dev qt6-webengine-dev qtkeychain-qt6-dev libgl-dev
 libsqlcipher-dev sqlcipher libssl-dev openssl libc-ares-dev libxlsxwriter-dev
 libgtest-dev libgmock-dev libbenchmark-dev unzip poppler-utils
 libopendkim-dev libclang-rt-dev libgmime-3.0-dev libqt6svg6 qt6-charts-dev
 qt6-translations-l10n libqscintilla2-qt6-dev liborcus-dev zlib1g-dev
 libspf2-dev libpsl-dev publicsuffix spamassassin
 xvfb xauth x11-utils dbus-daemon at-spi2-core"
for set in "$@"; do
    case "$set" in
        package) PACKAGES="$PACKAGES dpkg-dev" ;;
        package-checks) PACKAGES="$PACKAGES desktop-file-utils appstream lintian" ;;
        screenshots) PACKAGES="$PACKAGES imagemagick" ;;
        *) echo "install-deps.sh: unknown set $set" >&2; exit 2 ;;
    esac
done
missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends $missing
