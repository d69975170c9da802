// An invariant of a fuzz target: when it fails, the input is a finding (libFuzzer keeps it as a
// crash), and the replay of the corpus in the ordinary build fails with the same message.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_ASSERT(condition)                                                                     \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "invariant failed: %s (line %d)\n", #condition, __LINE__);       \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
