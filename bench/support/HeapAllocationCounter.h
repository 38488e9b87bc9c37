#pragma once
// Counts the blocks this program takes from operator new (it replaces the global operator new and
// delete), so that a benchmark can report how many heap blocks the measured work takes.
#include <cstdint>

// The blocks taken so far by every thread of the program.
uint64_t heapAllocationCount();
