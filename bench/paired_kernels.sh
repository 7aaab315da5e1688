#!/usr/bin/env bash
# Times a kernel path of an earlier revision against the same path of this
# tree, side by side on one pinned core (see paired_kernels.cpp), with the
# host's steal over the run. Run from the repository after a release build:
#   bench/paired_kernels.sh REVISION [PATH [SLICES]]
# e.g. bench/paired_kernels.sh HEAD~1 avx2; CORE=<n> picks the core (the
# last one this process may run on).
set -euo pipefail
revision="${1:?usage: $0 REVISION [PATH [SLICES]]}"
path="${2:-avx2}"
slices="${3:-200}"
build="${BUILD:-build/release}"
cmake --build "${build}" --target netsize_core >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
git archive "${revision}" src include | tar -x -C "${work}"
# Their include lines may differ (headers move); what the two sides share
# is the input's layout, the rest of the header.
if ! cmp -s <(grep -v '^#include' "${work}/src/engine/kernel_input.h") <(grep -v '^#include' src/engine/kernel_input.h); then
  echo "the kernels' input differs between ${revision} and this tree; they cannot run side by side" >&2
  exit 1
fi

# The kernels of that revision, built as src/CMakeLists.txt builds them,
# their entry points renamed so that both revisions link into one program.
flags=(-O3 -DNDEBUG -ffp-contract=off -fno-fast-math -std=c++20 -I"${work}/include" -I"${work}/src")
for kernel in Portable Avx2 Avx512 Avx512Vbmi; do
  flags+=("-DcountAcceptedSurveys${kernel}=old_countAcceptedSurveys${kernel}")
done
objects=()
compile() {  # source, then its instruction-set flags
  local source="$1"; shift
  c++ "${flags[@]}" "$@" -c "${work}/src/engine/${source}" -o "${work}/${source%.cpp}.o"
  objects+=("${work}/${source%.cpp}.o")
}
compile kernel_portable.cpp
if [[ "$(uname -m)" == x86_64 ]]; then
  avx512=(-mavx512f -mavx512dq -mavx512bw -mavx512vl -Wno-maybe-uninitialized)
  compile kernel_avx2.cpp -mavx2
  compile kernel_avx512.cpp "${avx512[@]}"
  compile kernel_avx512_vbmi.cpp "${avx512[@]}" -mavx512vbmi
fi
c++ -O2 -std=c++20 -ffp-contract=off -Iinclude -Isrc -Ichoose/include bench/paired_kernels.cpp "${objects[@]}" \
  "${build}/src/libnetsize.a" "${build}/choose/libchoose.a" -lpthread -o "${work}/paired_kernels"

core="${CORE:-$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')}"
# The host's steal, in ticks of all processors, beside the run.
steal() { awk '/^cpu /{print $9}' /proc/stat; }
before="$(steal)"
taskset -c "${core}" "${work}/paired_kernels" "${path}" "${slices}"
echo "host steal during the run: $(( $(steal) - before )) ticks ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), core ${core})"
