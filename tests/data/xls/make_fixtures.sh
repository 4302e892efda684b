#!/bin/sh
# Rebuilds the .xls fixtures of the spreadsheet readers' tests: libxlsxwriter
# writes the .xlsx sources, LibreOffice (libreoffice-calc-nogui) saves them as
# Excel 97-2003 files, so the formula results and the chart records are as a
# real spreadsheet program writes them. Run from anywhere; the results are
# committed beside this script.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -o "$work/make_fixtures" "$here/make_fixtures.c" $(pkg-config --cflags --libs xlsxwriter)
(cd "$work" && ./make_fixtures)
HOME="$work" soffice --headless --calc --convert-to xls:"MS Excel 97" --outdir "$work" \
    "$work/formulas.xlsx" "$work/chart.xlsx" >/dev/null
cp "$work/formulas.xls" "$work/chart.xls" "$here/"
