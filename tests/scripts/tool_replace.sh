#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xbmtool replacing an existing OUT: it keeps its permission bits (and owner
# and group where the process may set them); a symbolic link stays a link
# and its target gets the new file; a hard link is broken (the other name
# keeps the old content), as the man page says.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.bash"
posix_only "POSIX permissions and links"
cd "$WORK"

printf '#define img_width 16\n#define img_height 2\nstatic unsigned char img_bits[] = {\n0x0f, 0x35, 0x01, 0x80 };\n' > img.xbm
xbmtool decode img.xbm want.pbm

# want_for COMMAND NAME: the file COMMAND should make at a path ending in
# NAME (an XBM's identifier follows its name).
want_for() {
    if [ "$1" = decode ]; then
        echo want.pbm
    else
        mkdir -p "want-$2"
        xbmtool encode want.pbm "want-$2/$2"
        echo "want-$2/$2"
    fi
}

# command | input | OUT's name
commands=("decode|img.xbm|out.pbm" "encode|want.pbm|out.xbm")
for entry in "${commands[@]}"; do
    IFS='|' read -r command input out <<< "$entry"
    want=$(want_for "$command" "$out")

    # Permission bits, owner and group.
    for mode in 600 640 755 444; do
        folder="mode-$command-$mode"
        mkdir "$folder"
        echo old > "$folder/$out"
        chmod "$mode" "$folder/$out"
        if [ "$(id -u)" = 0 ]; then chown 65534:65534 "$folder/$out"; fi
        xbmtool "$command" "$input" "$folder/$out"
        expect_same_file "$command over a $mode file" "$folder/$out" "$want"
        expect_eq "$command over a $mode file: its mode" "$(stat -c %a "$folder/$out")" "$mode"
        if [ "$(id -u)" = 0 ]; then
            expect_eq "$command over a file of another owner: owner and group" "$(stat -c %u:%g "$folder/$out")" 65534:65534
        fi
        expect_only_entries "$command over a $mode file" "$folder" "$out"
    done

    # A symbolic link, relative, through a second link, and one whose
    # target does not exist yet.
    folder="link-$command"
    mkdir -p "$folder/real"
    echo old > "$folder/real/target"
    chmod 600 "$folder/real/target"
    ln -s real/target "$folder/link"
    ln -s link "$folder/link2"
    ln -s real/new "$folder/dangling"
    for name in link link2 dangling; do
        xbmtool "$command" "$input" "$folder/$name"
        expect_eq "$command over the symbolic link $name: still a link" "$(stat -c %F "$folder/$name")" "symbolic link"
    done
    expect_eq "$command through links: the target's link" "$(readlink "$folder/link")" real/target
    expect_same_file "$command through links: the target" "$folder/real/target" "$(want_for "$command" link2)"
    expect_eq "$command through links: the target's mode" "$(stat -c %a "$folder/real/target")" 600
    expect_same_file "$command through a dangling link: its new target" "$folder/real/new" "$(want_for "$command" dangling)"
    expect_only_entries "$command through links" "$folder/real" target new

    # A hard link: OUT gets the new file, the other name keeps the old one.
    folder="hard-$command"
    mkdir "$folder"
    echo old > "$folder/$out"
    ln "$folder/$out" "$folder/other"
    xbmtool "$command" "$input" "$folder/$out"
    expect_same_file "$command over a hard link" "$folder/$out" "$want"
    expect_eq "$command over a hard link: the other name" "$(cat "$folder/other")" old
done

finish
