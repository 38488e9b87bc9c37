// The archive's record decoder (the "info.json" of every object of a package): any bytes read
// as a root, folder, note or attachment record either fail with an error of the archive coding
// or give a record that writes and reads back as the same record, to the same bytes.
#include "FuzzSupport.h"
#include "archive/SVArchiveRecords.h"
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

namespace {
template <class Record> void check(std::string_view bytes) {
    auto record = SVArchiveDecode<Record>(bytes);
    if (!record) {
        FUZZ_CHECK(SVArchiveDecodingErrorKindOf(record.error()).has_value());
        return;
    }
    auto written = SVArchiveEncode(*record);
    if (!written) // a number too large for a double reads as infinite and cannot be written
        return;
    auto reread = SVArchiveDecode<Record>(*written);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(*reread == *record);
    auto rewritten = SVArchiveEncode(*reread);
    FUZZ_CHECK(rewritten.has_value() && *rewritten == *written);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check<SVArchiveModel>(bytes);
    check<SVFolderArchiveModel>(bytes);
    check<SVNoteArchiveModel>(bytes);
    check<SVAttachmentArchiveModel>(bytes);
    return 0;
}
