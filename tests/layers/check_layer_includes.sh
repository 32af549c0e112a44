#!/usr/bin/env bash
# Every include of the plug-in's folders keeps to the layer map the build
# writes (out/layers.txt, from CMakeLists.txt): a file may include headers of
# its own layer, of the layers below it and of the engine, and the release and
# text-table headers the build generates. A file of those folders that the
# map does not place, or an include of a header it does not place, is an
# error too. The link checks of the build catch calls upwards; this catches
# an upward include used only for a type or an inline helper.
#
#   tests/layers/check_layer_includes.sh LAYERS_TXT [SOURCE_DIR]
set -euo pipefail
map=${1:?usage: check_layer_includes.sh LAYERS_TXT [SOURCE_DIR]}
src=${2:-"$(dirname "$0")/../.."}
[ -f "$map" ] || { echo "check_layer_includes: no map $map" >&2; exit 2; }

declare -A layer_of below
while read -r first rest; do
    [ -n "$first" ] || continue
    if [ "$first" = layer ]; then
        name=${rest%%:*}
        below[$name]=" ${rest#*:} "
    else
        layer_of[$first]=$rest
    fi
done < "$map"
[ ${#layer_of[@]} -gt 0 ] || { echo "check_layer_includes: $map places no file" >&2; exit 2; }

bad=0
# Every source of the layered folders is placed.
for folder in plugin model pass scene display ui; do
    [ -d "$src/$folder" ] || continue
    while IFS= read -r -d '' file; do
        rel=${file#"$src"/}
        if [ -z "${layer_of[$rel]:-}" ]; then
            echo "$rel: belongs to no layer (add it to the layer lists in CMakeLists.txt)"
            bad=1
        fi
    done < <(find "$src/$folder" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done

for rel in "${!layer_of[@]}"; do
    own=${layer_of[$rel]}
    [ -f "$src/$rel" ] || { echo "$rel: in the map but not in $src"; bad=1; continue; }
    n=0
    while IFS= read -r line; do
        n=$((n + 1))
        [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
        inc=${BASH_REMATCH[1]}
        case $inc in engine/*.h | vask_release.h | vask_texts.h) continue ;; esac
        theirs=${layer_of[$inc]:-}
        if [ -z "$theirs" ]; then
            echo "$rel:$n: includes \"$inc\", which belongs to no layer"
            bad=1
        elif [ "$theirs" != "$own" ] && [[ ${below[$own]} != *" $theirs "* ]]; then
            echo "$rel:$n: includes \"$inc\" of layer $theirs, which layer $own may not use"
            bad=1
        fi
    done < "$src/$rel"
done
exit "$bad"
