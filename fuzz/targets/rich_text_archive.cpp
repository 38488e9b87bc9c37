// The rich text archive (rich text, font and ruler pasteboards): a text read from any bytes
// writes an archive that reads back, and writing that again gives the same bytes.
#include "FuzzSupport.h"
#include "appkit/NSPasteboard.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto text = NSAttributedStringFromRichTextArchive(fuzzData(data, size));
    if (!text)
        return 0;
    const NSData written = NSRichTextArchiveData(*text, true);
    auto reread = NSAttributedStringFromRichTextArchive(written);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(reread->string() == text->string());
    FUZZ_CHECK(NSRichTextArchiveData(*reread, true) == written);
    // Plain rich text (no attachments) reads too.
    FUZZ_CHECK(NSAttributedStringFromRichTextArchive(NSRichTextArchiveData(*text, false)).has_value());
    return 0;
}
