# bash completion for tessavo-cli                              -*- shell-script -*-
# Commands, their options, and for --serial the serials that
# "tessavo-cli list" finds (a search for cameras: about a second).

_tessavo_cli()
{
    local cur prev words cword
    _init_completion -n = || return

    local commands="list digest write read verify"
    local command="" word
    for word in "${words[@]:1:cword-1}"; do
        case $word in
            list | digest | write | read | verify)
                command=$word
                break
                ;;
        esac
    done

    case $prev in
        --serial)
            local serials
            serials=$("${words[0]}" list 2>/dev/null | cut -f3)
            COMPREPLY=($(compgen -W "$serials" -- "$cur"))
            return
            ;;
        --hex | --text | --address)
            return
            ;;
    esac

    local options
    case $command in
        "") options="-h --help --version" ;;
        list) options="--json" ;;
        digest) options="" ;;
        write | verify) options="--hex --text --serial --all --address --json" ;;
        read) options="--serial --all --address --json" ;;
    esac

    if [[ -z $command && $cur != -* ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    fi
}
complete -F _tessavo_cli tessavo-cli tessavo-cli-simulated
