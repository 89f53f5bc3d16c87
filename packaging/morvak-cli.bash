# bash completion for morvak-cli: its commands, each command's options, the
# values an option takes from a fixed list (--format, --tracks), user areas,
# image files, host files and folders, and the names of the files on an image
# for the commands that take patterns.
#
# What the program takes is read from its own --help and each command's
# --help, once a shell session, so that the completion always offers what the
# installed program knows, the layouts of --format included.

# The --help of `morvak-cli` or of `morvak-cli COMMAND`, kept for the session.
_morvak_cli_help() {
    local key=_morvak_cli_help_${1:-main}
    key=${key//-/_}
    if [[ -z ${!key+set} ]]; then
        local text
        text=$(command "$_morvak_cli_program" ${1-} --help 2>/dev/null) || text=
        printf -v "$key" '%s' "$text"
    fi
    printf '%s\n' "${!key}"
}

# The commands, as `morvak-cli --help` lists them.
_morvak_cli_commands() {
    _morvak_cli_help | awk '/^Subcommands:/ { listed = 1; next } listed && NF { print $1 }'
}

# Each option of COMMAND on a line of its own: its names (comma-separated),
# then its value's kind ("" for a flag; a list "{a,b}" where there is one).
_morvak_cli_options() {
    _morvak_cli_help "$1" | awk '
        /^Options:/ { listed = 1; next }
        /^[A-Za-z]/ { listed = 0 }
        listed && /^  -/ { print $1, ($2 ~ /^(TEXT|INT|UINT)/ ? $2 : "") }'
}

# The names of COMMAND's positional arguments, in order; one that may be
# given many times ends in "...".
_morvak_cli_positionals() {
    _morvak_cli_help "$1" | awk '
        /^Positionals:/ { listed = 1; next }
        /^[A-Za-z]/ { listed = 0 }
        listed && /^  [A-Z]/ {
            name = $2 ~ /^(TEXT|INT)/ ? $1 : $1 "-" $2
            print name ($0 ~ /\.\.\./ ? "..." : "")
        }'
}

# The track counts `new` makes for the --format given on the line (the
# first layout without one), as its --help lists them: "c64 35 or 40,
# c128 35 or 40, c128-ds 70 and c128-1581 80".
_morvak_cli_tracks() {
    local format= i
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == --format ]] && format=${words[i+1]}
        [[ ${words[i]} == --format=* ]] && format=${words[i]#--format=}
    done
    _morvak_cli_help "$1" | awk -v format="$format" '
        $1 == "--tracks" {
            text = $0
            sub(/.*by --format: /, "", text)
            sub(/ \(default.*/, "", text)
            gsub(/ and /, ", ", text)
            n = split(text, pieces, ", ")
            for (p = 1; p <= n; p++) {
                split(pieces[p], words, " ")
                if (format == "" || words[1] == format) {
                    for (w = 2; w <= length(words); w++) if (words[w] ~ /^[0-9]+$/) print words[w]
                    if (format == "") exit
                }
            }
        }'
}

# A word of the command line as the shell passes it to the program: its
# quotes and backslashes removed, a leading ~ or ~USER made the home folder.
# Sets _morvak_cli_plain.
_morvak_cli_unquote() {
    local word=$1 plain= quote= c i
    if [[ $word =~ ^~([A-Za-z0-9._-]*)(/.*)?$ ]]; then
        local home
        if [[ -z ${BASH_REMATCH[1]} ]]; then
            home=$HOME
        else
            home=$(getent passwd "${BASH_REMATCH[1]}" 2>/dev/null | cut -d: -f6)
        fi
        [[ -n $home ]] && word=${home//\\/\\\\}${BASH_REMATCH[2]}
    fi
    for ((i = 0; i < ${#word}; i++)); do
        c=${word:i:1}
        if [[ $quote == "'" ]]; then
            if [[ $c == "'" ]]; then quote=; else plain+=$c; fi
        elif [[ $quote == '"' ]]; then
            if [[ $c == '"' ]]; then
                quote=
            elif [[ $c == '\' && ${word:i+1:1} == [\"\\\$\`] ]]; then
                plain+=${word:i+1:1}
                ((i++))
            else
                plain+=$c
            fi
        elif [[ $c == "'" || $c == '"' ]]; then
            quote=$c
        elif [[ $c == '\' ]]; then
            plain+=${word:i+1:1}
            ((i++))
        else
            plain+=$c
        fi
    done
    _morvak_cli_plain=$plain
    _morvak_cli_open_quote=$quote
}

# NAME written so that, inserted after what was typed of the word (within
# the quote the word has opened, if any), the shell passes NAME itself.
# Sets _morvak_cli_quoted.
_morvak_cli_quote() {  # NAME OPEN-QUOTE
    case $2 in
        "'") _morvak_cli_quoted=${1//\'/\'\\\'\'} ;;
        '"')
            local name=${1//\\/\\\\}
            name=${name//\"/\\\"}
            name=${name//\$/\\\$}
            _morvak_cli_quoted=${name//\`/\\\`} ;;
        *) printf -v _morvak_cli_quoted '%q' "$1" ;;
    esac
}

# Image files (any case of .d64, .d71 or .d81) and folders to look into.
# Readline quotes what it inserts and puts one slash after a folder.
_morvak_cli_images() {
    local IFS=$'\n' extglob _morvak_cli_plain
    _morvak_cli_unquote "$cur"
    extglob=$(shopt -p extglob)
    shopt -s extglob
    COMPREPLY+=($(compgen -f -X '!*.@([dD]64|[dD]71|[dD]81)' -- "$_morvak_cli_plain"))
    COMPREPLY+=($(compgen -d -- "$_morvak_cli_plain"))
    eval "$extglob"
    compopt -o filenames -o nospace 2>/dev/null
}

# The names in one line of `ls --json` (the array "files") or of
# `ls --deleted --json` ("deleted"), exactly as the directory holds them,
# U: before those outside user 0: appended to _morvak_cli_found.
_morvak_cli_json_names() {  # JSON ARRAY
    local rest=${1#*\"$2\":[}
    [[ $rest != "$1" ]] || return
    local string='"(([^"\\]|\\.)*)"'
    local object="^\\{(\"user\":([0-9]+),)?\"name\":$string"
    local fields="^(([^}\"]|$string)*)\\}(,?)"
    while [[ $rest =~ $object ]]; do
        local user=${BASH_REMATCH[2]} name=${BASH_REMATCH[3]}
        rest=${rest:${#BASH_REMATCH[0]}}
        # JSON's escapes: \" and \/ by hand, the rest (\\ \b \f \n \r \t
        # \uXXXX) as printf's %b reads them.
        name=${name//\\\"/\"}
        name=${name//\\\//\/}
        printf -v name '%b' "$name"
        [[ -n $user && $user != 0 ]] && name=$user:$name
        _morvak_cli_found+=("$name")
        [[ $rest =~ $fields ]] || return
        [[ -n ${BASH_REMATCH[5]} ]] || return
        rest=${rest:${#BASH_REMATCH[0]}}
    done
}

# The names of the files on IMAGE as the commands take them: NAME.TYP for
# user 0, U:NAME.TYP for the others; with a second argument (--deleted),
# those of the removed files left in its directory. IMAGE is the word as
# typed, quoted or not; what is offered is matched against the word being
# completed without its quotes, in any case, and quoted as the word's own
# quoting needs (readline inserts it after the quote the word opened, and
# closes that), so that the program gets the name as the directory holds
# it. With a third argument "as-is", the names are given unquoted, for
# readline to quote as file names.
_morvak_cli_names_on() {
    local _morvak_cli_plain _morvak_cli_open_quote _morvak_cli_quoted
    _morvak_cli_unquote "$1"
    local image=$_morvak_cli_plain
    [[ -f $image ]] || return
    local json
    json=$(command "$_morvak_cli_program" ls ${2-} --json -- "$image" 2>/dev/null) || [[ -n $json ]] || return
    local -a _morvak_cli_found=()
    if [[ -n ${2-} ]]; then
        _morvak_cli_json_names "$json" deleted
    else
        _morvak_cli_json_names "$json" files
    fi
    _morvak_cli_unquote "$cur"
    local typed=${_morvak_cli_plain^^} quote=$_morvak_cli_open_quote name
    for name in "${_morvak_cli_found[@]}"; do
        [[ ${name^^} == "$typed"* ]] || continue
        # Where bash split the word at a colon (one outside quotes), it
        # replaces only the part after the last one.
        [[ $cur != "${COMP_WORDS[COMP_CWORD]}" && $typed == *:* ]] && name=${name#"${typed%:*}:"}
        if [[ ${3-} == as-is ]]; then
            COMPREPLY+=("$name")
        else
            _morvak_cli_quote "$name" "$quote"
            COMPREPLY+=("$_morvak_cli_quoted")
        fi
    done
}

# COMP_WORDS and COMP_CWORD with the words that bash split at a colon
# joined again, so that "5:BIG.DAT" is one word, as the program takes it:
# sets `words` and `cword`.
_morvak_cli_join_colons() {
    words=() cword=0
    local i n=-1 glue=0
    for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
        local word=${COMP_WORDS[i]}
        if ((n >= 0)) && [[ $word == : || $glue == 1 ]] && [[ $COMP_WORDBREAKS == *:* ]]; then
            words[n]+=$word
        else
            words[++n]=$word
        fi
        [[ $word == : ]] && glue=1 || glue=0
        ((i == COMP_CWORD)) && cword=$n
    done
}

_morvak_cli() {
    local -a words
    local cword
    _morvak_cli_join_colons
    local cur=${words[cword]} prev=${words[cword-1]}
    local _morvak_cli_program=${words[0]}
    COMPREPLY=()

    # The command is the first word after the program that is no option.
    local command= i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} != -* ]]; then
            command=${words[i]}
            break
        fi
    done
    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$(_morvak_cli_commands)" -- "$cur"))
        fi
        return
    fi

    # The value of the option just before the word.
    local names kind option
    while read -r names kind; do
        [[ -n $kind ]] || continue
        for option in ${names//,/ }; do
            [[ $option == "$prev" ]] || continue
            if [[ $kind == *'{'*'}'* ]]; then
                local choices=${kind#*\{}
                choices=${choices%\}*}
                COMPREPLY=($(compgen -W "${choices//,/ }" -- "$cur"))
            elif [[ $option == --tracks ]]; then
                COMPREPLY=($(compgen -W "$(_morvak_cli_tracks "$command")" -- "$cur"))
            elif [[ $option == -u || $option == --user ]]; then
                COMPREPLY=($(compgen -W "$(echo {0..15})" -- "$cur"))
            elif [[ $option == -d || $option == --dir ]]; then
                COMPREPLY=($(compgen -d -- "$cur"))
                compopt -o filenames 2>/dev/null
            fi
            return
        done
    done < <(_morvak_cli_options "$command")

    if [[ $cur == -* ]]; then
        local all
        all=$(_morvak_cli_options "$command" | awk '{ gsub(",", " ", $1); print $1 }')
        COMPREPLY=($(compgen -W "$all" -- "$cur"))
        return
    fi

    # Which positional argument the word is: the words after the command that
    # are neither options nor the values of options that take one.
    local -a positionals
    mapfile -t positionals < <(_morvak_cli_positionals "$command")
    local valued=" "
    while read -r names kind; do
        [[ -n $kind ]] && valued+="${names//,/ } "
    done < <(_morvak_cli_options "$command")
    local -a given=()
    for ((i = i + 1; i < cword; i++)); do
        local word=${words[i]}
        if [[ $word == -* ]]; then
            [[ $valued == *" $word "* ]] && ((i++))
            continue
        fi
        given+=("$word")
    done
    local index=${#given[@]} place=
    if ((index < ${#positionals[@]})); then
        place=${positionals[index]}
    elif ((${#positionals[@]} > 0)) && [[ ${positionals[-1]} == *... ]]; then
        place=${positionals[-1]}
    fi

    # copy's words after the source are patterns, the last one the
    # destination: any of them may be either.
    if [[ $command == copy ]] && ((index > 0)); then
        _morvak_cli_images
        if ((${#COMPREPLY[@]} == 0)); then
            compopt +o filenames 2>/dev/null
            _morvak_cli_names_on "${given[0]}"
        else
            _morvak_cli_names_on "${given[0]}" "" as-is
        fi
        return
    fi
    case ${place%...} in
        *IMAGE* | SOURCE | DESTINATION) _morvak_cli_images ;;
        FILE) COMPREPLY=($(compgen -f -- "$cur")); compopt -o filenames 2>/dev/null ;;
        MOUNTPOINT) COMPREPLY=($(compgen -d -- "$cur")); compopt -o filenames 2>/dev/null ;;
        PATTERN | NAME | OLD | CHANGE-PATTERN)
            # undelete's name is that of a removed file.
            if [[ $command == undelete ]]; then
                _morvak_cli_names_on "${given[0]}" --deleted
            else
                _morvak_cli_names_on "${given[0]}"
            fi ;;
    esac
}

complete -F _morvak_cli morvak-cli
