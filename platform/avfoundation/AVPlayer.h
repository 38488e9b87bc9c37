/*
 * Links a URL to a view through shared ownership: an asset wraps the URL, an item holds the asset,
 * a player holds the item, and a view may hold the player. The first three links are set at
 * construction and have no setter, so showing another movie takes a new player, handed to the view
 * with setPlayer. Rate and time are plain stored values that change only when a caller sets them.
 */
#pragma once
// Movie playback, recorded: a player keeps its item, its rate and the calls it was sent (play,
// pause, seek) and plays nothing. A player view shows a player inside a view.
#include "appkit/NSView.h"
#include "foundation/NSObject.h"
#include "foundation/NSURL.h"
#include <memory>
#include <string>
#include <vector>

// A time in seconds (the zero time is kCMTimeZero).
struct CMTime {
    double seconds = 0;
    // Compares the doubles exactly, so a time computed as 0.1 + 0.2 differs from 0.3.
    bool operator==(const CMTime&) const = default;
};
inline constexpr CMTime kCMTimeZero{0};

class AVAsset : public NSObject {
public:
    static std::shared_ptr<AVAsset> assetWithURL(const NSURL& url) { return std::make_shared<AVAsset>(url); }
    explicit AVAsset(NSURL url) : _url(std::move(url)) {}
    const NSURL& URL() const { return _url; }

private:
    NSURL _url;
};

class AVPlayerItem : public NSObject {
public:
    static std::shared_ptr<AVPlayerItem> playerItemWithAsset(std::shared_ptr<AVAsset> asset) {
        return std::make_shared<AVPlayerItem>(std::move(asset));
    }
    explicit AVPlayerItem(std::shared_ptr<AVAsset> asset) : _asset(std::move(asset)) {}
    std::shared_ptr<AVAsset> asset() const { return _asset; }

private:
    std::shared_ptr<AVAsset> _asset;
};

class AVPlayer : public NSObject {
public:
    static std::shared_ptr<AVPlayer> playerWithPlayerItem(std::shared_ptr<AVPlayerItem> item) {
        return std::make_shared<AVPlayer>(std::move(item));
    }
    explicit AVPlayer(std::shared_ptr<AVPlayerItem> item) : _item(std::move(item)) {}

    std::shared_ptr<AVPlayerItem> currentItem() const { return _item; }
    // 0 while paused, 1 while playing.
    float rate() const { return _rate; }
    void setRate(float rate);
    // Goes through setRate, so it is logged just as setRate(1) is, and calling it twice logs
    // "play" twice.
    void play() { setRate(1); }
    void pause() { setRate(0); }
    void seekToTime(CMTime time);
    // The last time sought to, or zero before any seek; it stands still even while the rate is 1.
    CMTime currentTime() const { return _time; }
    // What the player was asked, in order: "play", "pause", "rate 0.5", "seek 0".
    const std::vector<std::string>& standin_recordedCalls() const { return _calls; }

private:
    std::shared_ptr<AVPlayerItem> _item;
    float _rate = 0;
    CMTime _time;
    // Gains one entry per setRate or seekToTime and is never cleared, so finding the calls made
    // after some point means noting the size there.
    std::vector<std::string> _calls;
};

class AVPlayerView : public NSView {
public:
    explicit AVPlayerView(NSRect frame = NSZeroRect) : NSView(frame) {}
    [[nodiscard]] static std::shared_ptr<AVPlayerView> make(NSRect frame) {
        return std::make_shared<AVPlayerView>(frame);
    }

    std::shared_ptr<AVPlayer> player() const { return _player; }
    // Swaps the reference only: the previous player is not paused, and null leaves the view
    // without a player.
    void setPlayer(std::shared_ptr<AVPlayer> player) { _player = std::move(player); }
    bool showsSharingServiceButton() const { return _showsSharingServiceButton; }
    void setShowsSharingServiceButton(bool shows) { _showsSharingServiceButton = shows; }
    bool showsFullScreenToggleButton() const { return _showsFullScreenToggleButton; }
    void setShowsFullScreenToggleButton(bool shows) { _showsFullScreenToggleButton = shows; }
    bool isFullscreen() const { return _fullscreen; }
    void setFullscreen(bool fullscreen) { _fullscreen = fullscreen; }
    bool acceptsFirstResponder() const override { return true; }

private:
    std::shared_ptr<AVPlayer> _player;
    bool _showsSharingServiceButton = false;
    bool _showsFullScreenToggleButton = false;
    bool _fullscreen = false;
};
