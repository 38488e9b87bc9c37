#pragma once
// Where the one who lists a supplemental view to its layout manager keeps the small number the
// layout manager keeps the view identifier's state under, so that an update reaches that state
// without hashing the identifier. Empty until the layout manager first sees the view; a number
// handed out by another layout manager, or before the numbers were handed out anew, or for
// another identifier, is not taken.
#include <cstdint>

struct SVSupplementalSlotCache {
    uint32_t slot = 0;
    uint64_t issue = 0; // 0: none yet
};
