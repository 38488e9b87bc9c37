// The note text document (what the store keeps of a note's text and what other replicas and
// archives send): a text read from any bytes writes a document that reads back as the same text,
// attributes and edit records.
#include "FuzzSupport.h"
#include "velloe_shared/TTMergeableAttributedString.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto text = TTMergeableAttributedString::fromData(fuzzData(data, size), "FUZZ-REPLICA");
    if (!text)
        return 0;
    const NSData written = (*text)->serializedData();
    auto reread = TTMergeableAttributedString::fromData(written, "FUZZ-REPLICA");
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK((*reread)->isEqual(**text));
    FUZZ_CHECK((*reread)->serializedData() == written);
    return 0;
}
