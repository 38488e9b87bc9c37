#pragma once
// Reading movie files: their duration and a poster frame, through FFmpeg's libraries. The share
// sheet's image strip and the movie attachment view show a movie by these two.
//
// Movies come from other programs: the reader checks what the container says before it trusts
// it (a frame size of at most kCGMovieMaximumFrameSide on each side, a bounded number of packets
// read while looking for a picture) and answers an error instead of failing loudly.
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSURL.h"
#include "quartzcore/CGImage.h"
#include <expected>
#include <memory>

inline constexpr int kCGMovieMaximumFrameSide = 16384;

struct CGMovieInfo {
    // Seconds; 0 when the container does not say.
    double duration = 0;
    // Pixel size of the video (display aspect applied), zero for a movie without video.
    NSSize pixelSize{0, 0};
    // The first picture of the video as RGBA pixels; nullptr for a movie without video or one
    // whose pictures cannot be decoded here.
    std::shared_ptr<CGImage> posterFrame;
};

// NSCocoaErrorDomain: NSFileNoSuchFileError when the file cannot be opened,
// NSFileReadCorruptFileError when it is no movie this reader understands.
[[nodiscard]] std::expected<CGMovieInfo, NSError> CGMovieReadURL(const NSURL& fileURL);
[[nodiscard]] std::expected<CGMovieInfo, NSError> CGMovieReadData(const NSData& data);
