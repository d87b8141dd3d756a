#!/bin/sh
# The program the day's phone-book entry "Acme" runs for its calls (day.scn): a line for each run, with the folder it
# runs in and the arguments it was given, appended to acme-runs.txt there.
{
  printf '%s ran in %s with %d arguments' "$0" "$PWD" "$#"
  for argument in "$@"; do printf ' "%s"' "$argument"; done
  printf '\n'
} >> acme-runs.txt
