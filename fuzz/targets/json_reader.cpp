// The JSON reader (pasteboard file lists, stored attachment metadata): a value read from any
// bytes writes, and the written text reads back as the same value.
#include "FuzzSupport.h"
#include "foundation/NSJSON.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value =
        NSJSONSerialization::JSONObjectWithData(fuzzData(data, size), NSJSONReadingOptions::FragmentsAllowed);
    if (!value || !NSJSONSerialization::isValidJSONObject(*value, true))
        return 0;
    auto written = NSJSONSerialization::dataWithJSONObject(*value, NSJSONWritingOptions::FragmentsAllowed);
    FUZZ_CHECK(written.has_value());
    auto reread = NSJSONSerialization::JSONObjectWithData(*written, NSJSONReadingOptions::FragmentsAllowed);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(*reread == *value);
    return 0;
}
