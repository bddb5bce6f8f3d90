#!/usr/bin/env bash
# A compiler launcher that logs the processor time of every compile and link it runs, for
# measuring where a build's time goes (scripts/build_profile.sh sets it up):
#   KZ_CPU_LOG=<file> cpu_log.sh <command...>
# appends "<user s> <system s> <wall s> <output file>" to <file> and runs <command> (ccache
# included, when it is the command).
out=-
args=("$@")
for ((i = 0; i < ${#args[@]}; ++i)); do
    [[ ${args[i]} == -o ]] && out=${args[i + 1]}
done
exec /usr/bin/time -a -o "${KZ_CPU_LOG:?set KZ_CPU_LOG to the log file}" -f "%U %S %e $out" "$@"
