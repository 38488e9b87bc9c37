/*
 * Builds the view tree of the note widget from the entry's state. NoteWidgetView::body picks the
 * deleted message or the text block, then wraps either in the same header, padding, font,
 * accessibility texts and tap URL. The text block measures twice, once for its own height and once
 * for the room the title left, and SVWidgetShowsContentInfo compares the two. A null note pointer
 * selects the placeholder renderings.
 */
#include "widgets/NoteWidgetView.h"

#include "foundation/NSBundle.h"
#include "velloe_shared/SVAppURLUtilities.h"
#include "widgets/AvatarStack.h"
#include "widgets/WidgetHeader.h"
#include <algorithm>
#include <cmath>

namespace {
constexpr CGFloat kTitleSpacing = 2;
constexpr CGFloat kDateLineSpacing = 2;
constexpr CGFloat kAvatarSpacing = 8;
constexpr CGFloat kPageTopInset = 14;
constexpr CGFloat kHyphenationFactor = 0.1;
} // namespace

std::string SVWidgetLocalizedString(const char* key) {
    return NSBundle::mainBundle()->localizedStringForKey(key, "", "");
}

bool SVWidgetShowsContentInfo(CGFloat innerHeight, CGFloat outerHeight, int contentLineLimit) {
    // Returning here keeps a limit of 0 out of the division below. With a limit of 3 and a block
    // 90 high, the content info needs 30: a room of 30 shows it, 29 does not.
    if (contentLineLimit < 2) {
        return false;
    }
    // A NaN on either side compares false: no content info.
    return innerHeight >= outerHeight / static_cast<CGFloat>(contentLineLimit);
}

AnyView SVWidgetNoteTextBlock(const Note* note, int contentLineLimit,
                              const std::optional<std::vector<Image>>& avatars) {
    const int titleLineLimit = std::max(1, contentLineLimit);
    // The layout priority lets the title take its height before the view below it, so the inner
    // reader measures what is really left over.
    const auto title = Text(note ? note->title : PlaceholderString())
                           .placeholder(note == nullptr, 1.0)
                           .lineLimit(titleLineLimit)
                           .hyphenationFactor(kHyphenationFactor)
                           .foregroundColor(Color::primary())
                           .layoutPriority(1);
    // The readers build their content when they are laid out, long after this call: they keep
    // copies, never the note.
    const std::optional<std::string> contentInfo = note ? std::optional(note->contentInfo) : std::nullopt;
    AnyView titleBlock = GeometryReader([=](const GeometryProxy& outer) {
        AnyView below;
        if (contentInfo) {
            below = GeometryReader([=](const GeometryProxy& inner) -> AnyView {
                if (!SVWidgetShowsContentInfo(inner.size.height, outer.size.height, contentLineLimit)) {
                    return EmptyView();
                }
                // Reached only with a limit of 2 or more, so the content info gets at least one
                // line.
                return Text(*contentInfo)
                    .lineLimit(contentLineLimit - 1)
                    .hyphenationFactor(kHyphenationFactor)
                    .foregroundColor(Color::secondary());
            });
        } else {
            below = PlaceholderText(1.0).foregroundColor(Color::primary());
        }
        return VStack(HorizontalAlignment::leading, kTitleSpacing, {title, below});
    });

    std::vector<AnyView> dateLine{Text(note ? note->dateString : PlaceholderString())
                                      .placeholder(note == nullptr, 0.5)
                                      .lineLimit(1)
                                      .foregroundColor(Color::secondary())};
    // An empty list still adds the spacer and the stack; only nullopt leaves them out.
    if (avatars) {
        dateLine.push_back(Spacer(kAvatarSpacing));
        dateLine.push_back(AvatarStack(*avatars));
    }
    return VStack(
        HorizontalAlignment::leading, 0,
        {titleBlock, Spacer(kDateLineSpacing), HStack(VerticalAlignment::center, 0, std::move(dateLine))});
}

AnyView NoteWidgetView::body() const {
    const Note* note = state.value();
    AnyView page;
    if (state.isDeleted()) {
        page = Group(
            {Text(SVWidgetLocalizedString("Note No Longer Available")).foregroundColor(Color::secondary()),
             Spacer()});
    } else {
        // Stays nullopt for a placeholder or an unshared note, so the date line then has no avatar
        // part.
        std::optional<std::vector<Image>> avatars;
        if (note && note->isShared) {
            avatars = note->participantImages;
        }
        page = SVWidgetNoteTextBlock(note, contentLineLimit, avatars);
    }
    // The folder list is the target for a placeholder, a deleted note and a note without a URL.
    const auto url = note && note->url ? *note->url : SVAppURLUtilities::appURLForFolderList();
    return VStack(HorizontalAlignment::leading, 0,
                  {WidgetHeader(std::nullopt, std::nullopt, std::nullopt, std::nullopt),
                   VStack(HorizontalAlignment::leading, 0, {page})
                       .padding(Edge::leading | Edge::trailing | Edge::bottom)
                       .padding(Edge::top, kPageTopInset)})
        .font(Font::systemSingleLine(Font::TextStyle::footnote))
        .maximumSizeCategory(ContentSizeCategory::extraExtraExtraLarge)
        .background(widgetBackground(), Edge::all)
        .accessibilityElement(AccessibilityChildBehavior::ignore)
        .accessibilityLabel(Text(note ? note->accessibilityLabel() : std::string()))
        .accessibilityValue(Text(note ? note->contentInfo : std::string()))
        .widgetURL(url);
}
