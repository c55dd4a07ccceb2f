# SPDX-License-Identifier: MIT
# Bash completion for xbmtool. Commands and options are read from
# xbmtool's own help (xbmtool --help, xbmtool COMMAND --help), so they are
# always those of the xbmtool being completed.

# The words of a help text's option lines ("  -j, --jobs N  ...",
# "  --to DIR  ..."): each option, with "=" behind it when it takes a value.
_xbmtool_help_options()
{
    "$@" 2>/dev/null | LC_ALL=C sed -n \
        -e 's/^  \(-[A-Za-z]\), \(--[a-z-]*\) [A-Za-z|]\{1,\} .*/\1= \2=/p' \
        -e 't' \
        -e 's/^  \(-[A-Za-z]\), \(--[a-z-]*\).*/\1 \2/p' \
        -e 't' \
        -e 's/^  \(--[a-z-]*\) [A-Za-z|]\{1,\} .*/\1=/p' \
        -e 't' \
        -e 's/^  \(--[a-z-]*\).*/\1/p' | tr '\n' ' '
}

_xbmtool()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local tool=${COMP_WORDS[0]} command="" word i
    COMPREPLY=()

    # The command is the first word that is neither an option nor the
    # value of --filter.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == --filter ]]; then ((i++)); continue; fi
        if [[ $word != -* ]]; then command=$word; break; fi
    done

    local options
    if [[ -z $command ]]; then
        options=$(_xbmtool_help_options "$tool" --help)
    else
        options="$(_xbmtool_help_options "$tool" --help | tr ' ' '\n' | grep -E -e '^--filter' -e '^-h$' -e '^--help$' | tr '\n' ' ') $(_xbmtool_help_options "$tool" "$command" --help)"
    fi

    # The value of an option that takes one.
    if [[ " $options " == *" $prev= "* ]]; then
        case $prev in
            --format) mapfile -t COMPREPLY < <(compgen -W "pbm png" -- "$cur") ;;
            --layout) mapfile -t COMPREPLY < <(compgen -W "module peers" -- "$cur") ;;
            --to) mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
            --filter) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
        esac
        return 0
    fi

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "${options//=/}" -- "$cur")
        else
            local commands
            commands=$("$tool" --help 2>/dev/null | LC_ALL=C sed -n '/^Commands:/,/^$/s/^  \([a-z]\{1,\}\) .*/\1/p')
            mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        fi
        return 0
    fi
    if [[ $command == help ]]; then
        mapfile -t COMPREPLY < <(compgen -W "info decode encode show" -- "$cur")
        return 0
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${options//=/}" -- "$cur")
        return 0
    fi
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
    return 0
}

complete -F _xbmtool xbmtool
