#!/usr/bin/env bash
# Installs the Debian packages netsize builds and tests with, where missing.
# Usage: scripts/install-dependencies.sh [--mpi] [--clang] [--aarch64] [--r] [--python]
#   --mpi      adds Open MPI
#   --clang    adds clang and libc++ (and GoogleTest's sources, built with libc++)
#   --aarch64  adds the aarch64 cross compiler, the arm64 libraries and qemu
#   --r        adds R with cpp11, testthat, knitr, markdown, jsonlite and processx (the R package)
#   --python   adds Python's headers, pybind11, numpy, pandas and pytest (the Python module)
set -euo pipefail

# (groff-base and zsh: the tests read the man page and run the zsh completion;
# librsvg2-dev and pkg-config: PNG plots.)
packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev libfccp-dev zlib1g-dev librsvg2-bin
  librsvg2-dev pkg-config groff-base zsh)
arm64=false
for option in "$@"; do
  case "${option}" in
    --mpi) packages+=(libopenmpi-dev openmpi-bin) ;;
    --clang) packages+=(clang libc++-dev libc++abi-dev googletest) ;;
    --aarch64)
      arm64=true
      packages+=(g++-aarch64-linux-gnu qemu-user libc6:arm64 libstdc++6:arm64 zlib1g-dev:arm64 libgtest-dev:arm64) ;;
    --r) packages+=(r-base-core r-base-dev r-cran-cpp11 r-cran-testthat r-cran-knitr r-cran-markdown r-cran-jsonlite r-cran-processx) ;;
    --python) packages+=(python3-dev python3-pybind11 pybind11-dev python3-numpy python3-pandas python3-pytest) ;;
    *) echo "usage: $0 [--mpi] [--clang] [--aarch64] [--r] [--python]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if (( ${#missing[@]} == 0 )); then
  exit 0
fi

# The arm64 libraries come from Debian's own archive through multiarch.
add_arm64=false
if [[ "${arm64}" == true ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  add_arm64=true
fi

as_root=()
if [[ "$(id -u)" != 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "missing packages: ${missing[*]}" >&2
    echo "this script needs root or sudo to install them; as root, run:" >&2
    if [[ "${add_arm64}" == true ]]; then
      echo "  dpkg --add-architecture arm64" >&2
    fi
    echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
echo "installing: ${missing[*]}" >&2
if [[ "${add_arm64}" == true ]]; then
  "${as_root[@]}" dpkg --add-architecture arm64
fi
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
