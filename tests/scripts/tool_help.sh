#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool's help: every command has one, reachable three ways, on standard
# output with exit 0; unknown commands and options are usage errors (2).
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"

# command | first line of its help
cases=(
  "info|Usage: xbmtool info [--json] FILE..."
  "decode|Usage: xbmtool decode [--format pbm|png] [--invert] IN.xbm OUT"
  "encode|Usage: xbmtool encode [--threshold N | --dither] [--name NAME] IN OUT.xbm"
  "show|Usage: xbmtool show [--ascii] [--columns N] IN.xbm"
)
for entry in "${cases[@]}"; do
    command=${entry%%|*}
    want=${entry#*|}
    for form in "$command --help" "$command -h" "help $command" "$command --filter nowhere --help"; do
        read -r -a words <<< "$form"
        set +e
        have=$(xbmtool "${words[@]}" 2>/dev/null | strip_cr | head -n 1)
        code=$?
        set -e
        expect_eq "xbmtool $form" "$have" "$want"
        expect_eq "xbmtool $form: exit" "$code" 0
    done
done

have=$(xbmtool --help | strip_cr | head -n 1)
expect_eq "xbmtool --help" "$have" "Usage: xbmtool [--filter PATH] COMMAND [OPTIONS] ARGUMENTS"
for command in info decode encode show help; do
    if xbmtool --help | strip_cr | grep -q "^  $command "; then pass; else fail "xbmtool --help lists $command"; fi
done
have=$(xbmtool --version | strip_cr)
case $have in
    "xbmtool "[0-9]*) pass ;;
    *) fail "xbmtool --version: $have" ;;
esac

# usage | the first line of the error
usage_errors=(
  "|xbmtool: no command given"
  "frobnicate|xbmtool: unknown command frobnicate"
  "--frobnicate|xbmtool: unknown option --frobnicate"
  "help frobnicate|xbmtool: help: no command frobnicate"
  "info --frobnicate x|xbmtool: info: unknown option --frobnicate"
  "decode --jobs 0 --to d x|xbmtool: --jobs needs a number of files from 1 to 1024"
  "show --ascii=yes x|xbmtool: show: unknown option --ascii"
)
for entry in "${usage_errors[@]}"; do
    usage=${entry%%|*}
    want=${entry#*|}
    read -r -a words <<< "$usage"
    set +e
    have=$(xbmtool "${words[@]}" 2>&1 >/dev/null | strip_cr | head -n 1)
    code=$?
    xbmtool "${words[@]}" >/dev/null 2>&1
    code=$?
    set -e
    expect_eq "xbmtool $usage: message" "$have" "$want"
    expect_eq "xbmtool $usage: exit" "$code" 2
done

finish
