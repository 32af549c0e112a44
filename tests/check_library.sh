#!/bin/sh
# Checks the surface of a built plug-in library: exactly the seven exports,
# and no needed library beyond the C++ standard library and the platform.
set -eu
lib="$1"
want="create_interface get_id get_interface_version get_name has_interface is_debug is_resident"
got=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWDBRV]$/ {print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$got" != "$want" ]; then
  echo "exported symbols differ: $got"
  exit 1
fi
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for n in $needed; do
  case "$n" in
    libstdc++.so.*|libm.so.*|libc.so.*|libgcc_s.so.*|ld-linux*|libasan.so.*|libubsan.so.*) ;;
    *) echo "needs $n"; exit 1 ;;
  esac
done
echo "ok: $lib"
