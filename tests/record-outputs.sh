#!/usr/bin/env bash
# Records everything the built program writes for the scripts of the tree, so
# that two builds can be compared byte for byte (a change that must not change
# behaviour: record before, record after, `diff -r` the two folders).
#
#   tests/record-outputs.sh OUT [BUILD]      # BUILD defaults to out/
#   diff -r OUT-before OUT-after
#
# For both plug-in builds: every end-to-end script in both languages, run from
# an empty scene and from each scene the base scripts save (with --verbose, so
# the notifications and the scene-update bracket are compared too); the
# examples and the docs' scripts as a reader runs them; and `vask demo`. Each
# run keeps its standard output, standard error, exit status and every file it
# wrote.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:?usage: tests/record-outputs.sh OUT [BUILD]}"
build="$(cd "${2:-$top/out}" && pwd)"
vask="$build/bin/vask"
[ -x "$vask" ] || { echo "no $vask: build the vask target first" >&2; exit 1; }
mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# run NAME BUILD-NAME DIR SCRIPT [SCENE]: runs SCRIPT in DIR (a folder holding
# everything it needs), keeps what it printed and wrote under $out/NAME.
run() {
    local name="$1" rel="$2" dir="$3" script="$4" scene="${5:-}"
    local args=(--build "$rel" --verbose run "$script")
    [ -n "$scene" ] && args+=(--scene "$scene")
    local status=0
    (cd "$dir" && "$vask" "${args[@]}" >"$work/stdout" 2>"$work/stderr") || status=$?
    mkdir -p "$out/$name"
    mv "$work/stdout" "$out/$name/stdout"
    mv "$work/stderr" "$out/$name/stderr"
    echo "$status" >"$out/$name/status"
    # Files the run wrote or rewrote.
    (cd "$dir" && find . -type f -newer "$work/stamp" | sort) | while read -r f; do
        mkdir -p "$out/$name/files/$(dirname "$f")"
        cp "$dir/$f" "$out/$name/files/$f"
    done
}

base_scripts="draw rig tendons today"
derived=("muscles drawn" "confirm drawn" "elbow drawn" "confirm drawn-muscles")

for rel in r4 r5; do
    for lang in en ja; do
        # The base scenes: drawn, rig, tendons, today, then those made from them.
        base="$work/base-$rel-$lang"
        mkdir -p "$base"
        touch "$work/stamp"
        for s in $base_scripts; do
            { echo "set language $lang"; cat "$top/tests/e2e/scripts/$s.vask"; } >"$base/$s.vask"
            (cd "$base" && "$vask" --build "$rel" run "$s.vask" >/dev/null 2>&1) || true
        done
        for pair in "${derived[@]}"; do
            set -- $pair
            d="$work/derive"
            rm -rf "$d"; mkdir -p "$d"
            cp "$base/$2.json" "$d/"
            { echo "set language $lang"; cat "$top/tests/e2e/scripts/$1.vask"; } >"$d/$1.vask"
            (cd "$d" && "$vask" --build "$rel" run "$1.vask" --scene "$2.json" >/dev/null 2>&1) || true
            for f in "$d"/*.json; do
                n="$(basename "$f" .json)"
                [ "$n" = "$2" ] || cp "$f" "$base/$2-$n.json"
            done
        done
        scenes=("")
        for f in "$base"/*.json; do scenes+=("$(basename "$f")"); done

        for script in "$top"/tests/e2e/scripts/*.vask; do
            s="$(basename "$script" .vask)"
            for scene in "${scenes[@]}"; do
                d="$work/run"
                rm -rf "$d"; mkdir -p "$d"
                cp "$base"/*.json "$d/"
                { echo "set language $lang"; cat "$script"; } >"$d/$s.vask"
                sleep 0.01; touch "$work/stamp"; sleep 0.01
                run "$rel/$lang/e2e/$s@${scene:-empty}" "$rel" "$d" "$s.vask" "$scene"
            done
        done
    done

    # The examples and the docs' scripts, as a reader runs them.
    for item in "examples/arm.vask examples/arm.json" "examples/two-spheres.vask" \
                "examples/ver2/ver2.vask examples/ver2/ver2.json" \
                "docs/images/rigging/arm-bend.vask examples/arm.json" \
                "docs/images/rigging/arm-bulge.vask examples/arm.json" \
                "docs/images/rigging/arm-tilt.vask examples/arm.json" \
                "docs/images/rigging/reach.vask"; do
        set -- $item
        d="$work/run"
        rm -rf "$d"; mkdir -p "$d"
        cp "$top/$1" "$d/"
        [ -n "${2:-}" ] && cp "$top/$2" "$d/"
        sleep 0.01; touch "$work/stamp"; sleep 0.01
        run "$rel/docs/$(basename "$1" .vask)" "$rel" "$d" "$(basename "$1")" "${2:+$(basename "$2")}"
    done

    d="$work/demo"
    rm -rf "$d"
    status=0
    # A folder named relative to the run, so that what it prints is the same each time.
    (cd "$work" && "$vask" --build "$rel" demo --out demo >"$work/demo.out" 2>"$work/demo.err") || status=$?
    mkdir -p "$out/$rel/demo"
    cp -r "$d" "$out/$rel/demo/files"
    # The demo prints how long its passes took: the figures that differ from run to run.
    sed -E -e 's/[0-9]+(\.[0-9]+)? ms per pass/(time) ms per pass/' \
        -e 's/passes in [0-9]+(\.[0-9]+)? s/passes in (time) s/' "$work/demo.out" >"$out/$rel/demo/stdout"
    mv "$work/demo.err" "$out/$rel/demo/stderr"
    echo "$status" >"$out/$rel/demo/status"
done
echo "recorded in $out"
