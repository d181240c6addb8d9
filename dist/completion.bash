# bash completion for the options of the dorvak-brenvix programs: keysmith,
# keykeeper, keyfeed, hostprobe, hostsigner and tokenbridge. Installed once
# under each program's name in bash-completion's folder, which loads it the
# first time one of them is completed. It needs nothing of bash-completion.

# The options of each program: letters without an argument, letters that
# take one, and long options (those in long_args take a file).
_brenvix_options() {
    case $1 in
    keysmith)
        flags=BcdegHhiLlpqvxXy args=abCDEFfGIjMNnOPRrSsTtVW
        long_args="--old-passphrase-file --new-passphrase-file"
        long="$long_args --help --version" ;;
    keykeeper) flags=cdDks args=aPtw long="--help --version" ;;
    keyfeed) flags=cdDlLxX args=Eest long="--help --version" ;;
    hostprobe) flags=46AHjv args=fnpRTt long="--help --version" ;;
    *) flags= args= long="--help --version" ;;
    esac
}

# The values of an option's argument, where the program knows them; files
# otherwise.
_brenvix_values() {
    local program=$1 option=$2 cur=$3
    case $program$option in
    keysmith-t) COMPREPLY=($(compgen -W "gost2001 rsa dsa rsa1 ed25519 ecdsa" -- "$cur")) ;;
    keysmith-E | keyfeed-E) COMPREPLY=($(compgen -W "md5 sha256" -- "$cur")) ;;
    keysmith-O)
        COMPREPLY=($(compgen -W "clear force-command= source-address= no-agent-forwarding
            no-port-forwarding no-pty no-user-rc no-x11-forwarding permit-agent-forwarding
            permit-port-forwarding permit-pty permit-user-rc permit-x11-forwarding" -- "$cur")) ;;
    hostprobe-t)
        # A comma-separated list: the last name is completed.
        local done=
        [[ $cur == *,* ]] && done=${cur%,*},
        COMPREPLY=($(compgen -P "$done" -W "rsa1 rsa dsa gost2001 ed25519 ecdsa" -- "${cur##*,}")) ;;
    *) COMPREPLY=($(compgen -f -- "$cur")) ;;
    esac
}

_brenvix_complete() {
    local program=${1##*/} cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local flags args long long_args=
    _brenvix_options "$program"
    COMPREPLY=()
    # "--option=file" reaches here as the words "--option", "=" and "file".
    if [[ $prev == = ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
        return
    fi
    [[ $cur == = ]] && cur=
    if [[ -n $prev && " $long_args " == *" $prev "* ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
        return
    fi
    if [[ $prev == -? && -n $args && $args == *"${prev#-}"* ]]; then
        _brenvix_values "$program" "$prev" "$cur"
        return
    fi
    if [[ $cur == -* ]]; then
        local words=$long i
        for ((i = 0; i < ${#flags}; i++)); do words+=" -${flags:i:1}"; done
        for ((i = 0; i < ${#args}; i++)); do words+=" -${args:i:1}"; done
        COMPREPLY=($(compgen -W "$words" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}

complete -F _brenvix_complete keysmith keykeeper keyfeed hostprobe hostsigner tokenbridge
