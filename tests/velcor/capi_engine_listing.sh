#!/usr/bin/env bash
# OpenSSL's own tool loads our capi.so through the dynamic engine and lists
# its five control commands.
set -euo pipefail
so=$1
out=$(openssl engine -t -vvv -pre "SO_PATH:$so" -pre ID:capi -pre LIST_ADD:1 -pre LOAD dynamic 2>&1) || true
grep -q "Loaded: (capi)" <<<"$out" || { echo "$out"; echo "capi not loaded"; exit 1; }
grep -q "\[ available \]" <<<"$out" || { echo "$out"; echo "capi not available"; exit 1; }
for cmd in key_type csp_name csp_type lookup_method store_flags; do
    grep -Eq "^ +$cmd: " <<<"$out" || { echo "$out"; echo "command $cmd missing"; exit 1; }
done
echo "five commands listed"
