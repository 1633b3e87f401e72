#!/usr/bin/env bash
# Generates the locales the locale-source tests read into the folder $1 (for
# LOCPATH), with Debian's locale sources (package "locales"); a locale already
# there is kept. No system locale is installed or changed.
set -euo pipefail
folder=$1
mkdir -p "$folder"
for locale in es_MX de_DE fr_FR en_US ja_JP zh_CN ko_KR; do
  [ -f "$folder/$locale.UTF-8/LC_TIME" ] && continue
  # Exit status 1 means warnings only; the locale is written.
  localedef -i "$locale" -f UTF-8 "$folder/$locale.UTF-8" || [ $? -eq 1 ]
done
