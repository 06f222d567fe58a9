# Bash completion for velmora-convert: its options, their values and files.
_velmora_convert() {
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --mode)
            COMPREPLY=($(compgen -W 'nul cif uni' -- "$cur"))
            return
            ;;
        --from)
            COMPREPLY=($(compgen -W 'auto cp1251 windows-1251 utf-8 utf8' -- "$cur"))
            return
            ;;
        --to)
            COMPREPLY=($(compgen -W 'cp1251 windows-1251 utf-8 utf8' -- "$cur"))
            return
            ;;
        --deck-limit)
            COMPREPLY=($(compgen -W 'nokia7110 up32 up4 ericsson-r320 ericsson-r380 wsp' -- "$cur"))
            return
            ;;
        -o | --output)
            _filedir
            return
            ;;
        -h | --help | -V | --version)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_parse_help "$1" | sort -u)' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
}
complete -F _velmora_convert velmora-convert
