// The note pasteboard payload: the envelope, the persister inside it and the note text it
// carries, read as a paste reads them (without a note, so nothing is made). A payload read from
// any bytes writes bytes that read back as the same payload.
#include "FuzzSupport.h"
#include "velloe_shared/SVNotePasteboardData.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto payload = SVNotePasteboardData::pasteboardDataFromPersistenceData(fuzzData(data, size));
    if (!payload)
        return 0;
    FUZZ_CHECK(payload->dataPersister() != nullptr);
    const NSData written = payload->persistenceData();
    auto reread = SVNotePasteboardData::pasteboardDataFromPersistenceData(written);
    FUZZ_CHECK(reread != nullptr);
    FUZZ_CHECK(reread->attributedStringData() == payload->attributedStringData());
    FUZZ_CHECK(reread->dataPersister()->records() == payload->dataPersister()->records());
    FUZZ_CHECK(reread->persistenceData() == written);

    auto text =
        TT_attributedStringWithData(payload->attributedStringData(), payload->dataPersister(), nullptr);
    if (text) {
        auto again = TT_attributedStringWithData(TT_serializeWithFlags(*text, 0, nullptr, nullptr),
                                                 payload->dataPersister(), nullptr);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(again->isEqualToAttributedString(*text));
    }
    return 0;
}
