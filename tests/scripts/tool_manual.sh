#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The man page and the --help texts name the same options: every option a
# help lists has an entry under OPTIONS in tool/xbmtool.1, and every entry
# there is in some help. The limits the man page names are the ones the
# tool works with.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"

# Options in the help texts: the indented lines that begin with a dash.
help_options=$(for command in "" info decode encode show; do
        if [ -z "$command" ]; then xbmtool --help; else xbmtool "$command" --help; fi
    done | strip_cr | grep -E '^  +-' | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | LC_ALL=C sort -u)

# Options in the man page: the tags (.TP's next line) of its OPTIONS section.
man_options=$(awk '/^\.SH OPTIONS/ { on = 1; next } /^\.SH / { on = 0 } on && tag { print; tag = 0 } on && /^\.TP/ { tag = 1 }' \
        "$SOURCE_DIR/tool/xbmtool.1" | sed 's/\\-/-/g' | grep -oE '(^|[ "])--?[a-z][a-z-]*' | tr -d ' "' | LC_ALL=C sort -u)

expect_eq "the options of the help texts and of the man page" "$(echo $help_options)" "$(echo $man_options)"
for option in --filter --json --format --threshold --max-pixels --to -j --jobs --ascii --columns -h --help --version; do
    if grep -qx -- "$option" <<< "$help_options"; then pass; else fail "no help lists $option"; fi
done

# The limits as the tool states them: the longest identifier as the encode
# help gives it, the module's line window as the diagnosis of a line of 300
# bytes without a comma gives it.
cd "$WORK"
longest=$(xbmtool encode --help | strip_cr | sed -n 's/.*--name NAME .*(at most \([0-9]*\) bytes).*/\1/p')
printf '#define d_width 16\n#define d_height 2\nstatic char d_bits[] = {\n%s\n' "$(printf '0%.0s' $(seq 300))" > long.xbm
window=$( (xbmtool decode long.xbm out.pbm 2>&1 || true) | strip_cr | sed -n 's/.* is longer than \([0-9]*\) bytes and holds no comma.*/\1/p')
expect_eq "the encode help names a longest identifier" "$(grep -c '^[0-9][0-9]*$' <<< "$longest")" 1
expect_eq "the diagnosis names a line window" "$(grep -c '^[0-9][0-9]*$' <<< "$window")" 1

# Each of the man page's statements of a limit (its text with the line
# breaks made spaces), by a pattern that finds its number, and that limit.
man_text=$(tr '\n' ' ' < "$SOURCE_DIR/tool/xbmtool.1")
for entry in "cut to \([0-9]*\) bytes~$longest" "most \([0-9]*\) bytes, the longest~$longest" \
             "readers with a \([0-9]*\)-byte~$window" "longer than \([0-9]*\) bytes without a comma~$window"; do
    pattern=${entry%%~*}
    found=$(sed -n "s/.*$pattern.*/\1/p" <<< "$man_text")
    expect_eq "the man page's number in \"$pattern\"" "$found" "${entry#*~}"
done

finish
