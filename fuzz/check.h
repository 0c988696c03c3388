#pragma once

#include <cstdio>
#include <cstdlib>

// A broken expectation is a finding: stop so the fuzzer keeps the input.
inline void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "expectation broken: %s\n", what);
        std::abort();
    }
}
