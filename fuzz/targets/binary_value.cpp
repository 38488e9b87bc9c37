// The binary value coding (NSBinaryCoding): a value read from any bytes writes, and the written
// form reads back as the same value and writes as the same bytes.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& format = fuzzPersisterValueFormat();
    NSBinaryReader reader(std::span<const uint8_t>(data, size));
    NSAny value = NSBinaryReadValue(reader, format);
    if (!reader.ok()) {
        FUZZ_CHECK(value.isNil());
        return 0;
    }
    NSBinaryWriter writer;
    FUZZ_CHECK(NSBinaryWriteValue(writer, value, format));
    const std::vector<uint8_t> written = writer.bytes();
    NSBinaryReader again(written);
    NSAny reread = NSBinaryReadValue(again, format);
    FUZZ_CHECK(again.ok() && again.atEnd());
    FUZZ_CHECK(reread == value);
    NSBinaryWriter rewriter;
    FUZZ_CHECK(NSBinaryWriteValue(rewriter, reread, format));
    FUZZ_CHECK(rewriter.bytes() == written);
    return 0;
}
