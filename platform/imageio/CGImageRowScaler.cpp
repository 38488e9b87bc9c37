/*
 * Resamples an image whose rows arrive one at a time, top to bottom. The constructor works out the
 * weights of both axes once; each source row is then resampled to the output width and added, by
 * its vertical weights, to the output rows it touches. Output rows under way wait as float sums in
 * a queue, and are converted to bytes and dropped once their last source row is in. Callers add
 * rows in order and call finish once at the end, as it moves the pixels out. Choosing a size
 * within given bounds is a separate function that uses no scaler.
 */
#include "imageio/CGImageRowScaler.h"
#include <algorithm>
#include <cmath>

namespace imageio_detail {

namespace {

std::vector<ScalerTaps> tapsForAxis(size_t source, size_t destination) {
    std::vector<ScalerTaps> result(destination);
    const double ratio = static_cast<double>(source) / static_cast<double>(destination);
    for (size_t i = 0; i < destination; ++i) {
        ScalerTaps& taps = result[i];
        if (ratio >= 1.0) {
            // The span of source pixels this output pixel covers, each weighted by its overlap.
            // From 5 to 2 the ratio is 2.5: output 0 covers 0 to 2.5 with overlaps 1, 1, 0.5,
            // which become 0.4, 0.4, 0.2 once normalised.
            const double start = i * ratio, end = (i + 1) * ratio;
            const size_t first = std::min(source - 1, static_cast<size_t>(std::floor(start)));
            // The clamps keep at least one source pixel and none past the end, even if the
            // floating-point span is slightly off.
            const size_t last = std::clamp(static_cast<size_t>(std::ceil(end)), first + 1, source) - 1;
            taps.first = first;
            for (size_t s = first; s <= last; ++s) {
                const double overlap = std::min(end, double(s + 1)) - std::max(start, double(s));
                taps.weights.push_back(static_cast<float>(std::max(0.0, overlap)));
            }
        } else {
            // Pixels are matched by their centres. From 2 to 4, output 1 lies at 1.5 * 0.5 - 0.5 =
            // 0.25, so it takes 0.75 of pixel 0 and 0.25 of pixel 1; output 0 would lie at -0.25
            // and is clamped to 0.
            double centre = (i + 0.5) * ratio - 0.5;
            centre = std::clamp(centre, 0.0, static_cast<double>(source - 1));
            const size_t first = static_cast<size_t>(std::floor(centre));
            const double fraction = centre - first;
            taps.first = first;
            taps.weights.push_back(static_cast<float>(1.0 - fraction));
            // The last source pixel has no right neighbour; the clamp has made the fraction 0
            // there, so no weight is lost.
            if (first + 1 < source)
                taps.weights.push_back(static_cast<float>(fraction));
        }
        float sum = 0;
        for (float w : taps.weights)
            sum += w;
        if (sum > 0) {
            for (float& w : taps.weights)
                w /= sum;
        }
    }
    return result;
}

} // namespace

RowScaler::RowScaler(size_t sourceWidth, size_t sourceHeight, size_t width, size_t height)
    : _sourceWidth(sourceWidth), _sourceHeight(sourceHeight), _width(width), _height(height),
      _horizontal(tapsForAxis(sourceWidth, width)), _vertical(tapsForAxis(sourceHeight, height)),
      _pixels(width * height * 4, 0), _line(width * 4, 0.0f) {
    // Counted in pixels, not bytes; the product starts from a 64-bit value so it is not cut short
    // where size_t is narrower.
    _peakPixels = uint64_t(width) * height + width;
}

void RowScaler::addRow(const uint8_t* rgba) {
    if (_nextSourceRow >= _sourceHeight)
        return;
    // Premultiplied, so transparent pixels carry no colour into their neighbours.
    std::fill(_line.begin(), _line.end(), 0.0f);
    for (size_t x = 0; x < _width; ++x) {
        const ScalerTaps& taps = _horizontal[x];
        float sum[4] = {0, 0, 0, 0};
        const uint8_t* in = rgba + taps.first * 4;
        for (float weight : taps.weights) {
            const float alpha = in[3] * (weight / 255.0f);
            sum[0] += in[0] * alpha;
            sum[1] += in[1] * alpha;
            sum[2] += in[2] * alpha;
            sum[3] += in[3] * weight;
            in += 4;
        }
        std::copy(sum, sum + 4, _line.begin() + static_cast<std::ptrdiff_t>(x * 4));
    }
    accumulate(_line);
}

// The row still has to be counted, or later rows would meet the wrong vertical weights.
void RowScaler::addTransparentRow() {
    if (_nextSourceRow >= _sourceHeight)
        return;
    std::fill(_line.begin(), _line.end(), 0.0f);
    accumulate(_line);
}

void RowScaler::accumulate(const std::vector<float>& line) {
    const size_t s = _nextSourceRow++;
    // First taps never decrease from one output row to the next, so the loop can stop at the first
    // row that begins later. When enlarging, one source row may feed several output rows.
    for (size_t y = _nextOutputRow; y < _height && _vertical[y].first <= s; ++y) {
        const ScalerTaps& taps = _vertical[y];
        const size_t k = s - taps.first;
        // Entry 0 of the queue belongs to _nextOutputRow, so output row y sits at y -
        // _nextOutputRow.
        while (_open.size() <= y - _nextOutputRow)
            _open.emplace_back(_width * 4, 0.0f);
        if (k >= taps.weights.size())
            continue;
        const float weight = taps.weights[k];
        auto& sums = _open[y - _nextOutputRow];
        for (size_t i = 0; i < sums.size(); ++i)
            sums[i] += line[i] * weight;
    }
    _peakPixels = std::max<uint64_t>(_peakPixels, uint64_t(_width) * _height + (_open.size() + 1) * _width);
    // Output rows finish in order: the last source row of each is never before that of the one above.
    while (_nextOutputRow < _height && !_open.empty() &&
           _vertical[_nextOutputRow].first + _vertical[_nextOutputRow].weights.size() <= s + 1) {
        // The index and the queue's front must advance together. From 5 rows to 2, source row 2
        // completes output row 0 (0 + 3 <= 3) after also opening output row 1, which then becomes
        // the front.
        writeRow(_nextOutputRow++, _open.front());
        _open.pop_front();
    }
}

void RowScaler::writeRow(size_t y, const std::vector<float>& sums) {
    uint8_t* out = _pixels.data() + y * _width * 4;
    for (size_t x = 0; x < _width; ++x, out += 4) {
        const float* in = sums.data() + x * 4;
        const float alpha = std::clamp(in[3], 0.0f, 255.0f);
        out[3] = static_cast<uint8_t>(std::lround(alpha));
        for (int c = 0; c < 3; ++c) {
            // Undoes the premultiplication with the unrounded alpha. Opaque red and transparent
            // green at half weight each sum to red 127.5 and alpha 127.5, and 127.5 / 0.5 gives
            // full red with no green. Alpha 0 writes black instead of dividing by zero.
            const float value = alpha > 0 ? in[c] / (alpha / 255.0f) : 0.0f;
            out[c] = static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 255.0f)));
        }
    }
}

std::shared_ptr<CGImage> RowScaler::finish(std::string name) {
    // A source that ended early (a truncated file): what arrived is kept.
    while (_nextOutputRow < _height && !_open.empty()) {
        // A row missing part of its weight keeps its colour but comes out more transparent: opaque
        // pixels at half weight get alpha 128.
        writeRow(_nextOutputRow++, _open.front());
        _open.pop_front();
    }
    _open.clear();
    return CGImage::make(_width, _height, std::move(_pixels), std::move(name));
}

std::pair<size_t, size_t> fittedSize(size_t sourceWidth, size_t sourceHeight, size_t maximumWidth,
                                     size_t maximumHeight, uint64_t maximumPixels) {
    if (sourceWidth == 0 || sourceHeight == 0)
        return {0, 0};
    double scale = 1.0;
    if (maximumWidth > 0 && sourceWidth > maximumWidth)
        scale = std::min(scale, double(maximumWidth) / double(sourceWidth));
    if (maximumHeight > 0 && sourceHeight > maximumHeight)
        scale = std::min(scale, double(maximumHeight) / double(sourceHeight));
    if (maximumPixels > 0) {
        // The pixel count after the side bounds have been applied. The scale acts on both sides,
        // hence the square root: 4000 x 3000 limited to 3,000,000 pixels gives sqrt(0.25) = 0.5,
        // so 2000 x 1500.
        const double pixels = double(sourceWidth) * double(sourceHeight) * scale * scale;
        if (pixels > double(maximumPixels))
            scale *= std::sqrt(double(maximumPixels) / pixels);
    }
    auto side = [scale](size_t source, size_t bound) {
        // Rounded down, so the result stays within the pixel bound.
        size_t scaled = scale >= 1.0 ? source : static_cast<size_t>(std::floor(double(source) * scale));
        // A very thin image could round down to nothing: a side of 1 at scale 0.1 becomes 0 and is
        // raised to 1.
        scaled = std::clamp<size_t>(scaled, 1, source);
        return bound > 0 ? std::min(scaled, std::max(bound, size_t(1))) : scaled;
    };
    return {side(sourceWidth, maximumWidth), side(sourceHeight, maximumHeight)};
}

} // namespace imageio_detail
