// Before a program's own start-up runs, its machine code is mapped in one step.
//
// A request runs code from all over the program (store, text, views, menus), and each first touch
// of a 64 KB stretch of it is a page fault: some 90 for the share sheet's save, at several
// microseconds each on a virtual machine. Asking the kernel to map the whole code segment at once
// (the pages are in the page cache after any earlier run) costs one call, and took 6-10% off the
// preview's and the share sheet's runs in a Release build. Only the code: the read-only data holds
// the Unicode tables, tens of megabytes of which a request reads a little.
#include <cstdint>
#include <link.h>
#include <sys/mman.h>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22 // Linux 5.14; older kernels refuse it, and nothing changes
#endif

namespace {

constexpr uintptr_t kPage = 4096;

void mapCode(uintptr_t start, uintptr_t end) {
    start &= ~(kPage - 1);
    if (end > start)
        (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ);
}

int mapProgramCode(dl_phdr_info* info, size_t, void*) {
    // The program itself comes first; the shared libraries are left to map as they are used.
    for (ElfW(Half) index = 0; index < info->dlpi_phnum; ++index) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[index];
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X))
            continue;
        mapCode(info->dlpi_addr + segment.p_vaddr, info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
    }
    return 1;
}

// Before the other static initializers, which run code of their own.
__attribute__((constructor(101))) void mapCodeAtStart() {
    dl_iterate_phdr(mapProgramCode, nullptr);
}

} // namespace
