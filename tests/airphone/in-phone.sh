#!/bin/sh
# Runs a test program inside a fresh phone root of its own (with an /etc), so that the
# library reads its configuration files at their phone paths.
#   in-phone.sh PHONE_ROOT_SCRIPT BUILD_DIR PROGRAM [ARG]...
set -e
script=$1 build=$2
shift 2
root=$(mktemp -d "${TMPDIR:-/tmp}/airphone-config.XXXXXX")
trap 'rm -rf "$root"' EXIT
export PHONE_BUILD="$build"
"$script" make "$root"
mkdir -p "$root/etc"
"$script" run "$root" -- "$@"
