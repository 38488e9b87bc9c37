/*
 * Logs each rate change or seek as text, then stores the value, even when it equals the current
 * one.
 */
#include "avfoundation/AVPlayer.h"

#include <fmt/format.h>

void AVPlayer::setRate(float rate) {
    if (rate == 1)
        _calls.emplace_back("play");
    else if (rate == 0)
        _calls.emplace_back("pause");
    else
        _calls.push_back(fmt::format("rate {:g}", rate));
    _rate = rate;
}

void AVPlayer::seekToTime(CMTime time) {
    // Six significant digits are logged: 1234567 seconds reads "seek 1.23457e+06", while _time
    // keeps the full value.
    _calls.push_back(fmt::format("seek {:g}", time.seconds));
    _time = time;
}
