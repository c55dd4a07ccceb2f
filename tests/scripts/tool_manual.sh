#!/usr/bin/env bash
# The man page and the --help texts name the same options: every option a
# help lists has an entry under OPTIONS in tool/xbmtool.1, and every entry
# there is in some help.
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

finish
