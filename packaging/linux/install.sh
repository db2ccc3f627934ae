#!/bin/sh
# Installs Bidlark for the current user: the program under ~/.local/opt/bidlark (an installed
# version is replaced whole), a menu entry, then starts it in the tray with "-minimize".
# Run by the self-extracting installer from the folder it unpacked.
#   BIDLARK_PREFIX            install folder (default ~/.local/opt/bidlark)
#   BIDLARK_INSTALL_NO_START  set: do not start the program afterwards
set -eu
# The archive runs this with a private umask; what is installed reads like any other program.
umask 022

here=$(cd "$(dirname "$0")" && pwd)
version=$(cat "$here/VERSION")
prefix=${BIDLARK_PREFIX:-$HOME/.local/opt/bidlark}
apps=${XDG_DATA_HOME:-$HOME/.local/share}/applications

echo "Installing Bidlark $version into $prefix"
mkdir -p "$(dirname "$prefix")" "$apps"

# The installed version that started this installer is still ending; note its processes (by
# their executable) before the swap renames it.
running=
for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/exe" 2>/dev/null)" = "$prefix/bidlark" ] && running="$running ${proc#/proc/}"
done

# Fill a new folder beside the old one, then swap, so that a failure half-way leaves the
# installed version as it was.
new=$prefix.new.$$
old=$prefix.old.$$
rm -rf "$new"
trap 'rm -rf "$new"' EXIT
cp -R "$here/files" "$new"
chmod -R u+rwX,go+rX,go-w "$new"
chmod 755 "$new/bidlark" "$new/uninstall.sh"
if [ -e "$prefix" ]; then
    echo "Replacing the installed version $(cat "$prefix/VERSION" 2>/dev/null || echo '(unknown)')"
    mv "$prefix" "$old"
fi
mv "$new" "$prefix"
cp "$here/VERSION" "$prefix/VERSION"
rm -rf "$old"
trap - EXIT

entry=$apps/bidlark.desktop
{
    echo "[Desktop Entry]"
    echo "Type=Application"
    echo "Name=Bidlark"
    echo "GenericName=eBay alerts"
    echo "Comment=Watches eBay for the searches you save"
    echo "Exec=\"$prefix/bidlark\""
    [ -f "$prefix/bidlark.svg" ] && echo "Icon=$prefix/bidlark.svg"
    echo "Terminal=false"
    echo "Categories=Network;Office;"
} > "$entry.tmp"
mv "$entry.tmp" "$entry"
command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database "$apps" 2>/dev/null || true

missing=$(ldd "$prefix/bidlark" 2>/dev/null | awk '/not found/ { print $1 }' || true)
if [ -n "$missing" ]; then
    echo "Bidlark needs these libraries, which are not installed:" $missing
    echo "On Debian 12: sudo apt-get install libqt6widgets6 libqt6multimedia6 libqt6network6 libsqlite3-0 libcurl4 libpugixml1v5"
fi

if [ -z "${BIDLARK_INSTALL_NO_START:-}" ]; then
    # Let the old version close its database first (at most 10 s).
    tries=0
    for pid in $running; do
        while [ $tries -lt 20 ] && kill -0 "$pid" 2>/dev/null; do
            sleep 0.5
            tries=$((tries + 1))
        done
    done
    nohup "$prefix/bidlark" -minimize >/dev/null 2>&1 &
fi
echo "Bidlark $version is installed."
