# bash completion for quill: commands, each command's options, --charset values, archive names
# and, after the archive, its entries' names. Only the first volume of a split set is offered,
# since that is the one quill opens.

_quill() {
    local cur prev words cword
    _init_completion -n = || return

    local commands='l t x p mount c help'
    local common='--charset -q --quiet -h --help'
    local charsets='CP949 EUC-KR UTF-8 CP932 SHIFT_JIS EUC-JP GBK GB18030 BIG5 CP1252 ISO-8859-1 raw'

    # The command is the first word that is one of the command letters.
    local i command=''
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            l | t | x | p | mount | c | help)
                command=${words[i]}
                break
                ;;
        esac
    done
    if [[ $command == help ]]; then
        ((i + 1 == cword)) && COMPREPLY=($(compgen -W 'l t x p mount c' -- "$cur"))
        return
    fi

    case $prev in
        --charset)
            COMPREPLY=($(compgen -W "$charsets" -- "$cur"))
            return
            ;;
        -d)
            _filedir -d
            return
            ;;
        -P | -T | --jobs | --cache-size | --password | --password-fd)
            return
            ;;
        --password-file)
            _filedir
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
        local passwords=' -P --password --password-file --password-fd'
        local selection=' -x --exclude -C --ignore-case --literal'
        case $command in
            l) options+=" -v --verbose --json$selection" ;;
            t) options+=" -v --verbose --json$passwords -T --jobs$selection" ;;
            x) options+=" -v --verbose -d -s --folder$passwords -o -n -u --rename -j -T --jobs --keep-broken$selection" ;;
            p) options+=" -v --verbose$passwords -T --jobs$selection" ;;
            mount) options+=" -v --verbose$passwords -f --nonempty --cache-size" ;;
            c) options+=" -v --verbose$passwords -o -T --jobs --format$selection" ;;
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
                -P | --charset | --cache-size | --password | --password-file | --password-fd) ((i++)) ;;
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
        local archives=0 j
        for ((j = i + 1; j < cword; j++)); do
            case ${words[j]} in
                -P | -T | -x | --charset | --jobs | --format | --exclude | --password | \
                    --password-file | --password-fd)
                    ((j++))
                    ;;
                -*) ;;
                *) ((archives++)) ;;
            esac
        done
        if ((archives == 1)); then
            _filedir '@(zip|ZIP|tar|TAR)'
            return
        fi
    fi
    # After the archive of l, t, x, p or c: the names of its entries, as quill lists them, in
    # the charset the line asks for (else the one quill chooses).
    local archive='' charset=''
    for ((i = i + 1; i < cword; i++)); do
        case ${words[i]} in
            --charset) charset=${words[i + 1]-} && ((i++)) ;;
            --charset=*) charset=${words[i]#--charset=} ;;
            -P | -d | -T | -x | --exclude | --jobs | --password | --password-file | --password-fd | \
                --format)
                ((i++))
                ;;
            -) [[ -z $archive ]] && archive=- ;;
            -*) ;;
            *) [[ -z $archive ]] && archive=${words[i]} ;;
        esac
    done
    # Standard input is read once, by quill: its entries cannot be listed beforehand.
    [[ $archive == - ]] && return
    if [[ $command != mount && -n $archive && -f $archive ]]; then
        # The short listing's names start in column 36; quill's own escapes stay as they are,
        # since quill reads them back.
        local name
        COMPREPLY=()
        while IFS= read -r name; do
            [[ $name == "$cur"* ]] && COMPREPLY+=("$name")
        done < <(command quill l -q ${charset:+--charset "$charset"} -- "$archive" 2>/dev/null | cut -c36-)
        compopt -o filenames 2>/dev/null
        return
    fi
    _filedir '@(alz|ALZ)'
} && complete -F _quill quill
