// The RTF reader (shared and pasted rich text from other programs): a document read from any
// bytes has joined runs whose text is the document's text, and its attributed string holds that
// text.
#include "FuzzSupport.h"
#include "appkit/NSAttributedStringRTF.h"
#include "foundation/NSRTFReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto document = NSRTFRead(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!document)
        return 0;
    std::u16string joined;
    for (size_t i = 0; i < document->runs.size(); ++i) {
        FUZZ_CHECK(!document->runs[i].text.empty());
        if (i > 0)
            FUZZ_CHECK(!(document->runs[i].style == document->runs[i - 1].style));
        joined += document->runs[i].text;
    }
    FUZZ_CHECK(joined == document->string());
    FUZZ_CHECK(NSAttributedStringFromRTFDocument(*document).string() == joined);
    return 0;
}
