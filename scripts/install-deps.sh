#!/usr/bin/env bash
# Installs, from Debian 12 packages, every library and tool the whole system builds and tests
# with. Idempotent: packages already present are skipped, and nothing is fetched when all are.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git
  clang libclang-rt-14-dev llvm clang-format clang-tidy lld
  # the ThreadSanitizer build's OpenMP runtime, with Archer, which tells the sanitizer of its barriers
  libomp-14-dev
  libboost-all-dev
  libprotobuf-dev protobuf-compiler libgrpc++-dev protobuf-compiler-grpc
  gsoap libgsoap-dev
  libssl-dev zlib1g-dev libzip-dev libminizip-dev libdeflate-dev
  libflatbuffers-dev flatbuffers-compiler
  libpcl-dev libflann-dev liblz4-dev libeigen3-dev
  liborocos-bfl-dev
  libtbb-dev
  libsnmp-dev libhttp-parser-dev libgeographiclib-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libdlib-dev libnanoflann-dev
  python3-grpcio python3-protobuf python3-flatbuffers snmpd curl openssl ca-certificates
  # ip and unshare: the discovery tests' network namespace; python3: the UDP HD client tests' sensor
  iproute2 util-linux python3
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
