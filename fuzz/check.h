#pragma once
// What the fuzz targets share: a check that stops the run on a broken promise,
// so that libFuzzer keeps the input that broke it.

#include <QString>

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond, input)                                                                          \
    do {                                                                                                 \
        if (!(cond)) {                                                                                   \
            std::fprintf(stderr, "%s:%d: check failed: %s\n  input: \"%s\"\n", __FILE__, __LINE__,     \
                         #cond, qUtf8Printable(input));                                                  \
            std::abort();                                                                                \
        }                                                                                                \
    } while (0)

