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
            COMPREPLY=($(compgen -W 'auto utf-8 utf-16 utf-16le utf-16be cp1251 windows-1251
                koi8-r koi8-u cp866 ibm866 iso-8859-5 mac-cyrillic' -- "$cur"))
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
