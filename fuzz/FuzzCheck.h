// SPDX-License-Identifier: MIT
// The check of every fuzz target: when an invariant does not hold, a message
// and an abort, so that libFuzzer keeps the input as a crash.
#ifndef XBM_FUZZ_FUZZCHECK_H
#define XBM_FUZZ_FUZZCHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

#endif
