#!/usr/bin/env bash
# The engine uses nothing outside engine/: every quoted include of its sources
# names a header of engine/ itself, and every angled include is a standard
# header or a compiler intrinsics header (<immintrin.h>). The build only
# notices a stray include when it also links to something; this notices it at
# once, e.g. a header of plugin/ or model/ used for one of its inline helpers.
#
#   tests/layers/check_engine_includes.sh [ENGINE_DIR]   (default: engine/)
set -euo pipefail
dir=${1:-"$(dirname "$0")/../../engine"}
[ -d "$dir" ] || { echo "check_engine_includes: no folder $dir" >&2; exit 2; }

found=0
bad=0
while IFS= read -r -d '' file; do
    found=$((found + 1))
    n=0
    while IFS= read -r line; do
        n=$((n + 1))
        [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*(.*)$ ]] || continue
        what=${BASH_REMATCH[1]}
        what=${what%%//*}
        what=${what%"${what##*[![:space:]]}"}
        if [[ $what =~ ^\"engine/[A-Za-z0-9_]+\.h\"$ ]]; then continue; fi
        if [[ $what =~ ^\<[a-z_]+\>$ || $what =~ ^\<[a-z0-9]*intrin\.h\>$ ]]; then continue; fi
        echo "$file:$n: includes $what, which is outside engine/ and the standard library"
        bad=1
    done < "$file"
done < <(find "$dir" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)

if [ "$found" -eq 0 ]; then
    echo "check_engine_includes: no source in $dir" >&2
    exit 2
fi
exit "$bad"
