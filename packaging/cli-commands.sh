#!/bin/sh
# Writes a help2man include file whose COMMANDS section holds the --help of
# every command that `morvak-cli --help` lists, as the program prints it, so
# that the manual page says what each command takes.
# Usage: cli-commands.sh MORVAK-CLI OUTPUT
set -eu
cli=$1
out=$2
commands=$("$cli" --help | awk '/^Subcommands:/ { listed = 1; next } listed && NF { print $1 }')
[ -n "$commands" ] || { echo "$cli --help lists no commands" >&2; exit 1; }
{
  echo '[COMMANDS]'
  for command in $commands; do
    echo ".SS $command"
    echo '.nf'
    # Backslashes and minus signs as roff wants them; a line starting with a
    # dot or an apostrophe would be read as a request.
    "$cli" "$command" --help | sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^[.']/\\\\\\&&/"
    echo '.fi'
  done
} >"$out.new"
mv "$out.new" "$out"
