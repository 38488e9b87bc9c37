// The RTF reader (rich text shared into a note): any bytes read without harm, and what is read
// holds together: no run is empty, neighbouring runs differ in style, the text is never longer
// than the bytes (every character costs at least one byte), and the attributed string has the
// document's text.
#include "FuzzSupport.h"
#include "appkit/NSAttributedStringRTF.h"
#include "foundation/NSRTFReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto document = NSRTFRead(bytes);
    if (!document)
        return 0;
    const std::u16string text = document->string();
    FUZZ_CHECK(text.size() <= size);
    for (size_t index = 0; index < document->runs.size(); ++index) {
        FUZZ_CHECK(!document->runs[index].text.empty());
        if (index > 0)
            FUZZ_CHECK(!(document->runs[index].style == document->runs[index - 1].style));
    }
    FUZZ_CHECK(NSAttributedStringFromRTFDocument(*document).string() == text);
    auto again = NSRTFRead(bytes);
    FUZZ_CHECK(again && again->runs == document->runs);
    return 0;
}
