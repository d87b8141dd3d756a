#!/bin/sh
# Prints formsdemo's sample to a PDF file and checks that every word lies at least MARGIN points inside the page's
# edges (a quarter inch is what common printers cannot print on).
# Usage: check_print_margins.sh FORMSDEMO FILE.pdf MARGIN
set -e
"$1" --print "$2" > /dev/null
pdftotext -bbox "$2" - | awk -v margin="$3" '
  /<page / {
    match($0, /width="[0-9.]+"/); width = substr($0, RSTART + 7, RLENGTH - 8) + 0
    match($0, /height="[0-9.]+"/); height = substr($0, RSTART + 8, RLENGTH - 9) + 0
  }
  /<word / {
    words++
    split($0, field, "\"")
    if (field[2] < margin || field[4] < margin || field[6] > width - margin || field[8] > height - margin) {
      print "outside the margin: " $0
      outside = 1
    }
  }
  END {
    if (words == 0) { print "no words"; exit 1 }
    if (outside) exit 1
    print words " words inside the margin"
  }'
