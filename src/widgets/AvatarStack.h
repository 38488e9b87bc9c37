#pragma once
// The small row of circular participant pictures on a shared note or folder: up to three, each
// in a white ring with a soft shadow, every one overlapping the one before it by 12 points; the
// generic person symbol when there is no picture. A stack of k avatars is 22 + 10 (k - 1) points
// wide and 22 high.
#include "swiftui/SwiftUI.h"
#include "widgets/Note.h"
#include <vector>

class AvatarStack final : public View {
public:
    explicit AvatarStack(std::vector<Image> avatars) : _avatars(std::move(avatars)) {}

    const std::vector<Image>& avatars() const { return _avatars; }

    // The size the avatars are drawn at (20 by 20 points); the note and folder values render the
    // participants' pictures at it.
    static NSSize avatarSize();
    // At most this many avatars are shown; the rest are not counted.
    static constexpr size_t maximumAvatarCount = kSVWidgetMaximumAvatarCount;

    AnyView anyView() const override;

private:
    std::vector<Image> _avatars;
};
