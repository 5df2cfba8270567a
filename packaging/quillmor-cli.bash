# Bash completion for quillmor-cli: its options, code page names after --charset, and files.
_quillmor_cli() {
    local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD-1]}
    case $previous in
        --charset)
            COMPREPLY=($(compgen -W "windows-1252 cp1250 cp1251 cp1253 cp1254 cp1257 cp866
                iso-8859-1 iso-8859-2 iso-8859-15 koi8-r shift_jis euc-jp big5 gb18030 utf-8" \
                -- "$current"))
            return ;;
        --separator) COMPREPLY=($(compgen -W "';' tab '|' ','" -- "$current")); return ;;
        --format) COMPREPLY=($(compgen -W "mbox maildir eml" -- "$current")); return ;;
        --lock-wait|--max-field-size) return ;;
        --columns|--report|--password-file|--cacert) COMPREPLY=($(compgen -f -- "$current")); return ;;
    esac
    if [[ $current == -* ]]; then
        COMPREPLY=($(compgen -W "--append --format --columns --show-columns --charset --separator --lock-wait
            --max-field-size --no-verify --report --password-file --cacert --quiet --debug --help --version" -- "$current"))
    else
        COMPREPLY=($(compgen -f -- "$current"))
    fi
}
complete -o filenames -F _quillmor_cli quillmor-cli
