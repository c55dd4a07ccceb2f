#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Bash completion (tool/xbmtool.bash): it offers the commands and options
# of xbmtool's help, and values where an option takes known ones; the help
# and the option parser name the same options; cmake --install
# puts the script where bash-completion finds it.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
[ -n "${XBM_EMULATOR:-}" ] && { echo "completion is for bash on the build's own system"; finish; exit; }
cd "$WORK"
SCRIPT=$SOURCE_DIR/tool/xbmtool.bash

# complete WORD... : what the completion offers for the last word, sorted.
complete_words() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
             _xbmtool; [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" " "' \
        _ "$SCRIPT" "$XBMTOOL" "$@"
}

mkdir -p pics/sub
touch pics/a.xbm pics/b.pbm

# words after xbmtool | the offers
cases=(
  "|decode encode help info show "
  "de|decode "
  "--|--filter --help --version "
  "help |decode encode info show "
  "encode --n|--name --no-clobber "
  "encode --d|--dither "
  "decode --in|--invert "
  "decode --f|--filter --force --format "
  "info --|--filter --help --json "
  "show --|--ascii --columns --filter --help "
  "decode --format |pbm png "
  "decode --format p|pbm png "
  "encode --to pics/|pics/sub "
  "encode --threshold |"
  "--filter nowhere encode --di|--dither "
  "decode pics/|pics/a.xbm pics/b.pbm pics/sub "
)
for entry in "${cases[@]}"; do
    words=${entry%%|*}
    want=${entry#*|}
    read -r -a list <<< "$words"
    [[ $words == *" " || -z $words ]] && list+=("")
    expect_eq "completion of 'xbmtool $words'" "$(complete_words "${list[@]}")" "$want"
done

# The option parser's options (the strings it compares with) against the
# options each help lists (tool_manual.sh holds the man page to the help).
parsed=$(grep -o 'option == "-[-a-z]*"' "$SOURCE_DIR/tool/xbmtool.cpp" | sed 's/.*"\(.*\)"/\1/' | LC_ALL=C sort -u)
helped=$(for command in "" info decode encode show; do
             bash -c 'source "$1"; shift; _xbmtool_help_options "$@"' _ "$SCRIPT" "$XBMTOOL" $command --help
         done | tr ' ' '\n' | tr -d = | grep . | LC_ALL=C sort -u)
expect_eq "the options the parser takes are the options the help lists" "$(echo "$parsed" | grep -vx -e --version)" \
    "$(echo "$helped" | grep -vx -e --version)"
# Installed where bash-completion looks, under the command's name.
cmake --install "$BUILD_DIR" --prefix "$WORK/prefix" > /dev/null
expect_same_file "cmake --install installs the completion" "$WORK/prefix/share/bash-completion/completions/xbmtool" "$SCRIPT"

finish
