#!/bin/sh
# Writes a program's man page from its --help and --version with help2man, compressed as Debian wants it.
#   packaging/man_page.sh PROGRAM "WHAT IT IS" VERSION DATE OUT.1.gz
# VERSION is the package's upstream version, which --version must name; DATE (the changelog entry's) dates the page,
# so that the same tree makes the same page.
set -eu
program=$1 what=$2 version=$3 date=$4 out=$5
name=$(basename "$program")
fail() { echo "man_page.sh: $name: $*" >&2; exit 1; }

command -v help2man >/dev/null || fail "help2man is missing (scripts/install-deps.sh --package installs it)"
# help2man would take an error message for a version, or die with a bare "can't get --version info": say what is
# wrong before it runs.
status=0
answer=$("$program" --version 2>&1) || status=$?
first=$(printf '%s\n' "$answer" | head -n 1)
[ "$status" = 0 ] ||
  fail "'$name --version' ended with status $status (\"$first\"): its man page is made from --help and --version, which it must both answer"
[ "$(printf '%s\n' "$first" | awk '{ print $NF }')" = "$version" ] ||
  fail "'$name --version' says \"$first\", not ending with the package's version $version"
"$program" --help >/dev/null 2>&1 || fail "'$name --help' failed"

page=$(mktemp)
trap 'rm -f "$page"' EXIT
SOURCE_DATE_EPOCH=$(date -d "$date" +%s) help2man --locale=C.UTF-8 --no-info --section=1 --name="$what" \
  --output="$page" "$program" || fail "help2man failed"
mkdir -p "$(dirname "$out")"
gzip -9n <"$page" >"$out"
