#!/usr/bin/env bash
# Installs the desktop entry through which the file manager's "Open with" and
# calvora: links reach the program, for the user running it, with the
# program's icon in the user's icon theme, and makes it the handler of
# calvora: links and DICOM files. Idempotent.
#   desktop-entry.sh PROGRAM
set -euo pipefail
program="$1"
id=com.calvora.desktop
name=$id.desktop
data="${XDG_DATA_HOME:-$HOME/.local/share}"
apps="$data/applications"
icons="$(cd "$(dirname "${BASH_SOURCE[0]}")/../config/icons" && pwd)"

# A plain path is written as it is (xdg-open's own reader takes the first
# word); any other is quoted as the desktop-entry format says: inside double
# quotes \, ", ` and $ are escaped with a backslash, and each backslash is
# doubled once more by the string escaping of the file.
if [[ "$program" =~ ^[A-Za-z0-9_./+-]+$ ]]; then
  quoted="$program"
else
  quoted=\"$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')\"
fi
entry="[Desktop Entry]
Type=Application
Name=Calvora
Comment=DICOM viewer for reference viewing
Exec=$quoted %U
Icon=$id
Terminal=false
Categories=Graphics;Viewer;MedicalSoftware;
MimeType=application/dicom;x-scheme-handler/calvora;
"

# The icon theme's sizes, from the program's own icons.
for sized in 32:32x32.png 128:128x128.png 256:128x128@2x.png; do
  size=${sized%%:*} file=${sized#*:}
  theme="$data/icons/hicolor/${size}x${size}/apps"
  mkdir -p "$theme"
  cmp -s "$icons/$file" "$theme/$id.png" || cp "$icons/$file" "$theme/$id.png"
done

mkdir -p "$apps"
if [ ! -f "$apps/$name" ] || [ "$(cat "$apps/$name")" != "${entry%$'\n'}" ]; then
  printf '%s' "$entry" >"$apps/$name"
fi
if command -v xdg-mime >/dev/null; then
  for type in x-scheme-handler/calvora application/dicom; do
    [ "$(xdg-mime query default "$type" 2>/dev/null)" = "$name" ] || xdg-mime default "$name" "$type"
  done
fi
if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$apps" || true; fi
