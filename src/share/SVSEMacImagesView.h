#pragma once
// The image strip of the share sheet: up to three shared images or movies shown as a small stack,
// the first as a square thumbnail in front (a movie with its duration), the next two as thin
// slivers above its top edge, 8 and 16 points narrower, like the edges of images behind it.
#include "appkit/NSImageView.h"
#include "appkit/NSView.h"
#include <array>
#include <memory>
#include <optional>

// The front thumbnail: an image view inside, cropped to a square, and for a movie the movie
// glyph with the duration.
class SVSEMacImagesThumbnailView : public NSView {
public:
    SVSEMacImagesThumbnailView(NSRect frame, bool showMovieDuration);
    [[nodiscard]] static std::shared_ptr<SVSEMacImagesThumbnailView> make(NSRect frame,
                                                                          bool showMovieDuration);

    const std::shared_ptr<NSImageView>& imageView() const { return _imageView; }
    std::shared_ptr<NSImage> image() const { return _image; }
    void setImage(std::shared_ptr<NSImage> image) { _image = std::move(image); }
    bool showAsMovie() const { return _showAsMovie; }
    void setShowAsMovie(bool movie) { _showAsMovie = movie; }
    // Seconds; nullopt while unknown.
    std::optional<double> movieDuration() const { return _movieDuration; }
    void setMovieDuration(double seconds) { _movieDuration = seconds; }
    bool forceSquareImageAspectRatio() const { return _forceSquare; }
    void setForceSquareImageAspectRatio(bool square) { _forceSquare = square; }
    // "1:05" for 65 seconds, "1:01:05" past an hour.
    static std::string durationString(double seconds);

    bool isFlipped() const override { return true; }
    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;

private:
    std::shared_ptr<NSImageView> _imageView;
    std::shared_ptr<NSImage> _image;
    bool _showMovieDuration = false;
    bool _showAsMovie = false;
    std::optional<double> _movieDuration;
    bool _forceSquare = false;
};

class SVSEMacImagesView : public NSView {
public:
    explicit SVSEMacImagesView(NSRect frame = {});
    [[nodiscard]] static std::shared_ptr<SVSEMacImagesView> make(NSRect frame);

    // Index 0 the front thumbnail; 1 and 2 the slivers.
    const std::shared_ptr<SVSEMacImagesThumbnailView>& thumbnailView() const { return _thumbnail; }
    std::shared_ptr<NSImageView> sliverViewAtIndex(size_t index) const;

    // Indexes 0, 1 and 2 only; nil clears the slot.
    void setImage(const std::shared_ptr<NSImage>& image, size_t index);
    // A movie's picture and duration (seconds); at 1 and 2 only the picture shows.
    void setImage(const std::shared_ptr<NSImage>& image, double movieDuration, size_t index);

    bool isFlipped() const override { return true; }

    // The image scaled so that it covers the size (kept when it is already no larger); nil for nil.
    static std::shared_ptr<NSImage> imageScaledToMinSize(const std::shared_ptr<NSImage>& image, NSSize size);

private:
    std::shared_ptr<SVSEMacImagesThumbnailView> _thumbnail;
    std::array<std::shared_ptr<NSImageView>, 2> _slivers;
};
