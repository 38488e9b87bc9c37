#pragma once
// Resampling of RGBA rows given top to bottom, one at a time, to a fixed size. It holds the
// result and the few output rows under way, never the source: a decoder hands it each row as it
// is decoded, so an image is held at the size it is shown, whatever size its file claims.
#include "quartzcore/CGImage.h"
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace imageio_detail {

// Contributions of source pixels to one destination pixel along one axis.
struct ScalerTaps {
    size_t first = 0;
    std::vector<float> weights; // normalised to sum 1
};

class RowScaler {
public:
    // Shrinking averages the source span each destination pixel covers; enlarging interpolates
    // between the two nearest source pixels. Colours are weighted by alpha, so transparent pixels
    // do not darken edges. Sizes are positive.
    RowScaler(size_t sourceWidth, size_t sourceHeight, size_t width, size_t height);

    // The next source row (sourceWidth RGBA pixels); rows past the last are ignored.
    void addRow(const uint8_t* rgba);
    // A fully transparent source row.
    void addTransparentRow();
    size_t rowsAdded() const { return _nextSourceRow; }
    // The image; output rows no source row reached stay transparent.
    std::shared_ptr<CGImage> finish(std::string name = {});
    // Pixels held at the most so far: the output and the rows under way.
    uint64_t peakPixels() const { return _peakPixels; }

private:
    void accumulate(const std::vector<float>& line);
    void writeRow(size_t y, const std::vector<float>& sums);

    size_t _sourceWidth, _sourceHeight, _width, _height;
    std::vector<ScalerTaps> _horizontal, _vertical;
    std::vector<uint8_t> _pixels;
    std::vector<float> _line;
    std::deque<std::vector<float>> _open; // sums of output rows _nextOutputRow, _nextOutputRow + 1, ...
    size_t _nextSourceRow = 0, _nextOutputRow = 0;
    uint64_t _peakPixels = 0;
};

// The size an image of sourceWidth x sourceHeight pixels is scaled to so that it is no wider than
// maximumWidth, no taller than maximumHeight (0: no bound) and has at most maximumPixels pixels:
// shrunk, never enlarged, its aspect kept, each side at least 1.
std::pair<size_t, size_t> fittedSize(size_t sourceWidth, size_t sourceHeight, size_t maximumWidth,
                                     size_t maximumHeight, uint64_t maximumPixels);

} // namespace imageio_detail
