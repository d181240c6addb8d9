#!/usr/bin/env bash
# The direction of the layers, checked on what was built: every unit (a
# layer's archive, or a program's modules) may use only symbols that it or
# the units below it define. A symbol it uses that only another unit of the
# suite defines -- a hand-written declaration of an upper layer's function,
# or of a sibling's -- would link in the programs, which take every layer;
# here it is reported with the unit that defines it, and the check fails.
#
# Arguments, one per unit: NAME:ARCHIVE:BELOW,BELOW,...
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

names=()
declare -A below
for unit in "$@"; do
  IFS=: read -r name archive deps <<<"$unit"
  names+=("$name")
  below[$name]=${deps//,/ }
  # In the portable format a symbol line is "name type [value size]"; the
  # member headers ("lib.a[file.o]:") are one field.
  nm -P -g --defined-only "$archive" | awk 'NF >= 2 {print $1}' | sort -u >"$work/$name.defined"
  nm -P -g --undefined-only "$archive" | awk 'NF >= 2 {print $1}' | sort -u >"$work/$name.used"
done

status=0
for name in "${names[@]}"; do
  allowed=("$work/$name.defined")
  for b in ${below[$name]}; do allowed+=("$work/$b.defined"); done
  sort -u "${allowed[@]}" | comm -23 "$work/$name.used" - >"$work/$name.foreign"
  for other in "${names[@]}"; do
    case " $name ${below[$name]} " in *" $other "*) continue ;; esac
    while read -r symbol; do
      echo "$name uses $(c++filt "$symbol") ($symbol), which only $other defines"
      status=1
    done < <(comm -12 "$work/$name.foreign" "$work/$other.defined")
  done
done
exit $status
