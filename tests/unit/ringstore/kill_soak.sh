#!/bin/sh
# Soak run of the ring store's kill -9 loop: 1000 rounds (or $1) of a writer
# killed at a random moment, each followed by a check of the reopened ring.
#   tests/unit/ringstore/kill_soak.sh [rounds] [build folder, default build/linux-i386]
set -eu
rounds=${1:-1000}
build=${2:-build/linux-i386}
RINGSTORE_KILL_ROUNDS=$rounds "$build/bin/ringstore_test" --gtest_filter='CrashLoop.*'
echo "kill soak: $rounds rounds, nothing acknowledged lost"
