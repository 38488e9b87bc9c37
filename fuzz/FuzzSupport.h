#pragma once
// What the fuzz targets share. Each target is one LLVMFuzzerTestOneInput (and optionally
// LLVMFuzzerInitialize) built two ways: with libFuzzer by scripts/fuzz, and with the replay
// driver (ReplayMain.cpp) in the test build, which runs the seed corpus and a few seconds of
// mutations of it.
//
// A target decodes the bytes, and where the decoder has a writer checks what it can: decoding
// what was written gives the same value, and writing that again gives the same bytes. A failed
// check aborts, which both drivers report as a crash with the input that caused it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "foundation/NSBinaryCoding.h"
#include "foundation/NSData.h"

#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #condition);          \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

inline NSData fuzzData(const uint8_t* data, size_t size) {
    return NSData(std::vector<uint8_t>(data, data + size));
}

// The plain value layout of the attachment data persister (attachment metadata), the busiest
// user of the binary value coding.
inline const NSBinaryValueFormat& fuzzPersisterValueFormat() {
    // clang-format off
    static const NSBinaryValueFormat format{
        .tags = {.boolean = 1, .integer = 2, .real = 3, .string = 4,
                 .data = 5, .date = 6, .array = 7, .dictionary = 8},
        .dataLength = NSBinaryLengthWidth::Bits64,
    };
    // clang-format on
    return format;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
