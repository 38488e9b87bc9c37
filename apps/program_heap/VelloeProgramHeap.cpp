// A program's C++ allocations, and SQLite's, go through the heap of small blocks (ProgramHeap.h);
// larger blocks, and everything a C library call allocates, stay with the C library.
//
// Linked into the programs of apps/ and tools/ outside the sanitizer build: that build's runtime
// must see every allocation to find a block used after it was freed or beyond its end.
#include "ProgramHeap.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sqlite3.h>

// A program that does not use SQLite does not link it for this.
#pragma weak sqlite3_config

namespace {

void* allocateFromTheCLibrary(std::size_t size) {
    for (;;) {
        if (void* block = std::malloc(size ? size : 1))
            return block;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void* allocate(std::size_t size) {
    if (size <= program_heap::kLargestBlock) [[likely]] {
        if (void* block = program_heap::allocate(size)) [[likely]]
            return block;
    }
    return allocateFromTheCLibrary(size);
}

void release(void* block) noexcept {
    if (program_heap::owns(block))
        program_heap::release(block);
    else
        std::free(block);
}

void release(void* block, std::size_t size) noexcept {
    if (program_heap::owns(block))
        program_heap::release(block, size);
    else
        std::free(block);
}

// SQLite asks for the size of a block it allocated: each block keeps it in the 8 bytes before
// what SQLite is given, which stays aligned to 8 bytes as SQLite needs.
constexpr std::size_t kSizeField = 8;

void* sqliteAllocate(int bytes) {
    if (bytes <= 0)
        return nullptr;
    const std::size_t size = static_cast<std::size_t>(bytes) + kSizeField;
    void* block = size <= program_heap::kLargestBlock ? program_heap::allocate(size) : nullptr;
    if (!block && !(block = std::malloc(size)))
        return nullptr;
    *static_cast<std::int64_t*>(block) = bytes;
    return static_cast<char*>(block) + kSizeField;
}

void* sqliteBlock(void* given) {
    return static_cast<char*>(given) - kSizeField;
}

void sqliteRelease(void* given) {
    if (given)
        release(sqliteBlock(given));
}

int sqliteSize(void* given) {
    return given ? static_cast<int>(*static_cast<std::int64_t*>(sqliteBlock(given))) : 0;
}

void* sqliteReallocate(void* given, int bytes) {
    if (!given)
        return sqliteAllocate(bytes);
    void* block = sqliteBlock(given);
    const std::size_t size = static_cast<std::size_t>(std::max(bytes, 0)) + kSizeField;
    if (!program_heap::owns(block)) {
        void* moved = std::realloc(block, size);
        if (!moved)
            return nullptr;
        *static_cast<std::int64_t*>(moved) = bytes;
        return static_cast<char*>(moved) + kSizeField;
    }
    if (size <= program_heap::blockSize(block)) {
        *static_cast<std::int64_t*>(block) = bytes;
        return given;
    }
    void* moved = sqliteAllocate(bytes);
    if (!moved)
        return nullptr;
    std::memcpy(moved, given, static_cast<std::size_t>(std::min(sqliteSize(given), bytes)));
    program_heap::release(block);
    return moved;
}

int sqliteRoundUp(int bytes) {
    return (bytes + 7) & ~7;
}
int sqliteInit(void*) {
    return SQLITE_OK;
}
void sqliteShutdown(void*) {
}

const sqlite3_mem_methods kSQLiteMemory = {sqliteAllocate, sqliteRelease, sqliteReallocate, sqliteSize,
                                           sqliteRoundUp,  sqliteInit,    sqliteShutdown,   nullptr};

// Before SQLite's first use, which is the last moment it takes its allocator.
__attribute__((constructor(102))) void routeSQLiteAllocations() {
    if (&sqlite3_config)
        sqlite3_config(SQLITE_CONFIG_MALLOC, &kSQLiteMemory);
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t size) noexcept {
    release(block, size);
}
void operator delete[](void* block, std::size_t size) noexcept {
    release(block, size);
}
