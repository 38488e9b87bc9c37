#include "widgets/AvatarStack.h"

namespace {

constexpr CGFloat kOverlap = -12;

// One avatar: the picture squared into the avatar size on white, in a one-point white ring.
AnyView avatarView(const Image& avatar) {
    const NSSize size = AvatarStack::avatarSize();
    return avatar.resizable(ImageResizingMode::stretch)
        .aspectRatio(1, ContentMode::fit)
        .frame(size.width, size.height)
        .imageScale(ImageScale::large)
        .font(Font::systemSingleLine(Font::TextStyle::footnote))
        .foregroundColor(Color::gray())
        .background(Color::white())
        .padding(1)
        .clipShape(Circle(), true)
        .overlay(Circle().strokeBorder(Color::white(), StrokeStyle(1)))
        .shadow(Color("AvatarStack/DropShadowColor"), 3, 0, 1);
}

} // namespace

NSSize AvatarStack::avatarSize() {
    static const NSSize size{kSVWidgetAvatarDimension, kSVWidgetAvatarDimension};
    return size;
}

AnyView AvatarStack::anyView() const {
    std::vector<AnyView> children;
    if (_avatars.empty()) {
        children.push_back(avatarView(Image::systemName("person.crop.circle")));
    }
    // Identified by position: the same picture twice is two avatars.
    for (size_t index = 0; index < _avatars.size() && index < maximumAvatarCount; ++index) {
        children.push_back(avatarView(_avatars[index]));
    }
    return NamedView("AvatarStack", HStack(VerticalAlignment::center, kOverlap, std::move(children)));
}
