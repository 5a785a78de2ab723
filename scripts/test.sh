#!/usr/bin/env bash
# Builds everything (benchmarks included, never run) and runs every test headless.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release ${QUORIN_CMAKE_FLAGS:-}
cmake --build build -j"$(nproc)"
clang-format --dry-run --Werror $(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests bench -name '*.cpp' -o -name '*.h')
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j"$(nproc)"
