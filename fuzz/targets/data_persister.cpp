// The attachment data persister of the note pasteboard: a persister read from any bytes writes
// bytes that read back as the same records and write again as the same bytes.
#include "FuzzSupport.h"
#include "velloe_shared/SVDataPersister.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto persister = SVDataPersister::fromData(fuzzData(data, size));
    if (!persister)
        return 0;
    const NSData written = (*persister)->serializedData();
    auto reread = SVDataPersister::fromData(written);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK((*reread)->records() == (*persister)->records());
    FUZZ_CHECK((*reread)->objectIdentifier() == (*persister)->objectIdentifier());
    FUZZ_CHECK((*reread)->isForPasteboard() == (*persister)->isForPasteboard());
    FUZZ_CHECK((*reread)->serializedData() == written);
    return 0;
}
