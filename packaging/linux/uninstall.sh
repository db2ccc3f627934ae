#!/bin/sh
# Removes Bidlark as the installer put it: the program folder and the menu entry. The data
# folder and the settings stay.
set -eu
prefix=$(cd "$(dirname "$0")" && pwd)
rm -f "${XDG_DATA_HOME:-$HOME/.local/share}/applications/bidlark.desktop"
rm -f "${XDG_CONFIG_HOME:-$HOME/.config}/autostart/Bidlark.desktop"
rm -rf "$prefix"
echo "Bidlark is removed."
