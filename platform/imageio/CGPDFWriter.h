#pragma once
// A small PDF writer: one page per JPEG image, the image filling the page. The JPEG bytes are
// embedded as they are (DCT-encoded image XObjects), so pages keep the camera's compression.
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSGeometry.h"
#include <cstdint>
#include <expected>
#include <vector>

// What a baseline or progressive JPEG's frame header says.
struct CGJPEGFrameInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t components = 0; // 1 grey, 3 colour, 4 CMYK
};
// The frame header of JPEG bytes; an error for bytes that are not a JPEG with a frame header.
[[nodiscard]] std::expected<CGJPEGFrameInfo, NSError> CGJPEGReadFrameInfo(const NSData& jpeg);

struct CGPDFJPEGPage {
    NSData jpeg;
    // The page size in points; an empty size takes the image's pixel size at 72 dots per inch.
    NSSize pageSize{};
};
// The PDF document; an error when there is no page or a page's bytes are not a JPEG.
[[nodiscard]] std::expected<NSData, NSError>
CGPDFDocumentDataWithJPEGPages(const std::vector<CGPDFJPEGPage>& pages);
