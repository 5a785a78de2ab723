# Bash completion for quorin-dedupe: options from its own --help, code pages from its own list, locales
# from the system's.
_quorin_dedupe() {
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -o | --output | --partition-prefix)
            _filedir
            return
            ;;
        -T | --temporary-directory)
            _filedir -d
            return
            ;;
        --encoding)
            COMPREPLY=($(compgen -W '$("$1" --list-encodings 2>/dev/null)' -- "$cur"))
            return
            ;;
        --locale)
            COMPREPLY=($(compgen -W '$(locale -a 2>/dev/null) root' -- "$cur"))
            return
            ;;
        -S | --buffer-size | --partitions | --help | --version)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_parse_help "$1")' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
}
complete -F _quorin_dedupe quorin-dedupe
