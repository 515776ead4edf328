# bash completion for quill: commands, each command's options, --charset values and archive
# names. Only the first volume of a split set is offered, since that is the one quill opens.

_quill() {
    local cur prev words cword
    _init_completion -n = || return

    local commands='l t x p mount c'
    local common='--charset -q -h --help'
    local charsets='CP949 EUC-KR UTF-8 CP932 SHIFT_JIS EUC-JP GBK GB18030 BIG5 CP1252 ISO-8859-1 raw'

    # The command is the first word that is one of the command letters.
    local i command=''
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            l | t | x | p | mount | c)
                command=${words[i]}
                break
                ;;
        esac
    done

    case $prev in
        --charset)
            COMPREPLY=($(compgen -W "$charsets" -- "$cur"))
            return
            ;;
        -d)
            _filedir -d
            return
            ;;
        -P | --jobs | --cache-size)
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W 'zip tar' -- "$cur"))
            return
            ;;
    esac
    if [[ $cur == --charset=* ]]; then
        COMPREPLY=($(compgen -W "$charsets" -- "${cur#--charset=}"))
        return
    fi

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '-h --help --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    if [[ $cur == -* ]]; then
        local options=$common
        case $command in
            l) options+=' -v --json' ;;
            t) options+=' -v -P -j --jobs' ;;
            x) options+=' -v -d -s --folder -P -o -n -j --jobs --keep-broken' ;;
            p) options+=' -v -P -j --jobs' ;;
            mount) options+=' -v -P -f --cache-size' ;;
            c) options+=' -v -P -o -j --jobs --format' ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    # mount ARCHIVE DIR: once the archive is there, the folder to mount on.
    if [[ $command == mount ]]; then
        local archives=0
        for ((i = i + 1; i < cword; i++)); do
            case ${words[i]} in
                -P | --charset | --cache-size) ((i++)) ;;
                -*) ;;
                *) ((archives++)) ;;
            esac
        done
        if ((archives > 0)); then
            _filedir -d
            return
        fi
    fi
    # c ARCHIVE OUT: once the archive is there, the file to write.
    if [[ $command == c ]]; then
        local archives=0
        for ((i = i + 1; i < cword; i++)); do
            case ${words[i]} in
                -P | --charset | --jobs | --format) ((i++)) ;;
                -*) ;;
                *) ((archives++)) ;;
            esac
        done
        if ((archives == 1)); then
            _filedir '@(zip|ZIP|tar|TAR)'
            return
        fi
    fi
    _filedir '@(alz|ALZ)'
} && complete -F _quill quill
