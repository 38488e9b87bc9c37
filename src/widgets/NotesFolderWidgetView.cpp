/*
 * Draws the folder widget for one of three states: a folder with its notes, a deleted folder or a
 * placeholder. The body method puts a header over a note list, a message or placeholder rows, and
 * the widget family decides how many rows there are and of which kind. Real and placeholder lists
 * share the same slot and height helpers, so their rows line up. The row views take an optional
 * note and draw placeholder text when it is absent. Views that depend on the environment capture a
 * copy of themselves, so the reader's closure does not rely on the original staying alive.
 */
#include "widgets/NotesFolderWidgetView.h"

#include "velloe_shared/SVAppURLUtilities.h"
#include "widgets/AvatarStack.h"
#include "widgets/NoteWidgetView.h"
#include "widgets/WidgetHeader.h"

namespace {

constexpr int kSmallRowContentLineLimit = 3;
constexpr CGFloat kMessageSpacerLength = 16;
constexpr CGFloat kPlaceholderListSpacerLength = 4;
constexpr CGFloat kThumbnailSpacing = 10;
constexpr CGFloat kThumbnailInset = 6;
constexpr CGFloat kThumbnailCornerRadius = 5;
constexpr CGFloat kRowTopInset = 14;
constexpr CGFloat kRowSpacing = 2;
constexpr CGFloat kHyphenationFactor = 0.1;

// Applied as padding outside the GeometryReader, so the height the rows divide among themselves is
// already reduced by it.
CGFloat bottomInset(WidgetFamily widgetFamily) {
    return widgetFamily == WidgetFamily::systemSmall ? 0 : 4;
}

// A note's row: the row view over a divider (none in the last slot), as high as a row, read out
// as one element in the list of notes.
AnyView rowSlot(AnyView rowView, WidgetFamily widgetFamily, size_t position, size_t rowCount,
                CGFloat rowHeight) {
    // The divider lies inside the fixed height, so it takes its space from the row view and does
    // not make the slot taller.
    return VStack(HorizontalAlignment::center, 0,
                  {std::move(rowView), NotesFolderWidgetView::isLastSlot(widgetFamily, position, rowCount)
                                           ? EmptyView()
                                           : Divider().padding(Edge::leading)})
        .frame(std::nullopt, rowHeight);
}

// Divides the list's height by the family's slots and not by the rows present, so a large widget
// with 2 notes still has rows of one sixth. Medium is the exception: below 3 notes it uses 2
// slots. At a height of 120, three notes get 40 each, while one or two get 60 each. The divisor
// cannot reach zero, since only medium's 3 is lowered.
CGFloat rowHeight(WidgetFamily widgetFamily, CGFloat listHeight, size_t rowCount) {
    size_t slots = NotesFolderWidgetView::notesPerFamily(widgetFamily);
    if (widgetFamily == WidgetFamily::systemMedium && rowCount < 3) {
        slots -= 1;
    }
    return listHeight / static_cast<CGFloat>(slots);
}

// The gap belongs to the thumbnail's group, so a note without an image gives its text the full
// width.
AnyView trailingThumbnail(const std::optional<Note>& note) {
    if (!note || !note->ziravazImage) {
        return EmptyView();
    }
    return Group(
        {Spacer(kThumbnailSpacing),
         NotesFolderWidgetView::Thumbnail(*note->ziravazImage).padding(Edge::vertical, kThumbnailInset)});
}

} // namespace

NSSize NotesFolderWidgetView::thumbnailSize() {
    static const NSSize size{kSVWidgetThumbnailDimension, kSVWidgetThumbnailDimension};
    return size;
}

// Sets the number of placeholder rows, the cap on note rows and the divisor for row height;
// isLastSlot repeats these counts as positions and must change with them.
size_t NotesFolderWidgetView::notesPerFamily(WidgetFamily widgetFamily) {
    switch (widgetFamily) {
    case WidgetFamily::systemSmall:
        return 1;
    case WidgetFamily::systemMedium:
        return 3;
    case WidgetFamily::systemLarge:
    case WidgetFamily::systemExtraLarge:
        return 6;
    }
    // Reached only by a value outside the listed families, which is treated like the small one.
    return 1;
}

// Positions start at 0, and the last slot of the family is meant, not the last note present. A
// large widget with 4 notes therefore keeps the divider under position 3.
bool NotesFolderWidgetView::isLastSlot(WidgetFamily widgetFamily, size_t position, size_t rowCount) {
    switch (widgetFamily) {
    case WidgetFamily::systemSmall:
        return true;
    case WidgetFamily::systemMedium:
        // Follows the two-slot layout of rowHeight: with 3 notes position 2 is last, with 2 notes
        // position 1 is. A single note at position 0 is not last and keeps its divider.
        return position >= 2 || (rowCount < 3 && position >= 1);
    case WidgetFamily::systemLarge:
    case WidgetFamily::systemExtraLarge:
        return position >= 5;
    }
    return true;
}

// Sharing changes the icon only for type 0; the other types keep their own symbol even when
// shared, and an unknown type gets the plain folder.
Image NotesFolderWidgetView::folderIcon(const NotesFolder& folder) {
    switch (folder.type) {
    case 0:
        return Image::systemName(folder.isShared ? "folder.fill.badge.person.crop" : "folder.fill");
    case 1:
        return Image::systemName("trash");
    case 2:
        return Image::systemName("gearshape.fill");
    case 3:
        return Image::internalSystemName("zipleaf");
    default:
        return Image::systemName("folder.fill");
    }
}

AnyView NotesFolderWidgetView::header(WidgetFamily widgetFamily) const {
    if (const auto* value = state.value()) {
        const auto& folder = value->folder;
        std::optional<AnyView> accessory;
        // In the small family the participants are drawn further down instead, by the note row or
        // by the message view.
        if (folder.isShared && widgetFamily != WidgetFamily::systemSmall) {
            accessory = AnyView(AvatarStack(folder.participantImages));
        }
        // The children are hidden from accessibility and replaced by one label, which also carries
        // the share text when there is one.
        return WidgetHeader(folder.url, folderIcon(folder), folder.title, accessory)
            .accessibilityElement(AccessibilityChildBehavior::ignore)
            .accessibilityLabel(Text(folder.accessibilityLabel()));
    }
    // There is no folder to link to here. A deleted folder passes an empty title and a placeholder
    // passes none, which keeps the two states distinct for the header.
    return WidgetHeader(std::nullopt, Image::systemName("folder.fill"),
                        state.isDeleted() ? std::optional<std::string>("") : std::nullopt, std::nullopt)
        .accessibilityElement(AccessibilityChildBehavior::ignore);
}

// Stands in for the list, both for a folder without notes and for a deleted one, so it cannot
// count on the state holding a value.
AnyView NotesFolderWidgetView::messageView(WidgetFamily widgetFamily, const std::string& message) const {
    AnyView stack;
    if (widgetFamily == WidgetFamily::systemSmall) {
        const auto* value = state.value();
        // Avatars go to the bottom trailing corner, pushed there by the two spacers. A deleted
        // folder has no value and gets the fixed spacer, like an unshared one.
        AnyView bottom =
            value && value->folder.isShared
                ? Group({Spacer(), HStack(VerticalAlignment::center, 0,
                                          {Spacer(), AvatarStack(value->folder.participantImages)})})
                : Spacer(kMessageSpacerLength);
        stack = VStack(
            HorizontalAlignment::center, 0,
            {HStack(VerticalAlignment::center, 0,
                    {Text(message).hyphenationFactor(kHyphenationFactor).foregroundColor(Color::secondary()),
                     Spacer()}),
             bottom});
    } else {
        // The text's frame takes up the free height, which centers the message above the fixed
        // spacer.
        stack = VStack(HorizontalAlignment::center, std::nullopt,
                       {Text(message)
                            .hyphenationFactor(kHyphenationFactor)
                            .font(Font::systemSingleLine(Font::TextStyle::body))
                            .multilineTextAlignment(TextAlignment::center)
                            .foregroundColor(Color::secondary())
                            .lineLimit(2)
                            .frame(FlexibleFrame::maximumHeight(kViewInfinity)),
                        Spacer(kMessageSpacerLength)});
    }
    return stack.padding()
        .frame(FlexibleFrame::maximumWidth(kViewInfinity))
        .accessibilityElement(AccessibilityChildBehavior::combine);
}

// The state must hold a folder, as it is dereferenced unchecked; body calls this only then, and
// only when there are notes.
AnyView NotesFolderWidgetView::noteList(WidgetFamily widgetFamily) const {
    // A copy, because the closure below outlives this call.
    const auto value = *state.value();
    // An entry can carry up to 16 notes, more than any family has room for: with 16 notes a large
    // widget shows 6 and a medium one 3.
    const size_t rowCount = std::min(value.notes.size(), notesPerFamily(widgetFamily));
    return GeometryReader([value, rowCount, widgetFamily](const GeometryProxy& proxy) {
               const CGFloat height = rowHeight(widgetFamily, proxy.size.height, rowCount);
               std::vector<AnyView> rows;
               for (size_t position = 0; position < rowCount; ++position) {
                   const Note& note = value.notes[position];
                   AnyView rowView;
                   // Small rows have no Link, since WidgetKit gives a small widget one tap target,
                   // the URL set in body. A medium widget with fewer than 3 notes uses the large
                   // row, which fits the taller slots rowHeight gives it.
                   if (widgetFamily == WidgetFamily::systemSmall) {
                       rowView = SmallNoteRow(value.folder, note, kSmallRowContentLineLimit);
                   } else if (widgetFamily == WidgetFamily::systemMedium && value.notes.size() >= 3) {
                       rowView = Link(note.url, MediumNoteRow(note));
                   } else {
                       rowView = Link(note.url, LargeNoteRow(note));
                   }
                   // The row's own texts are hidden from accessibility, so the label and value
                   // taken from the note are what is read out.
                   rows.push_back(rowSlot(std::move(rowView), widgetFamily, position, rowCount, height)
                                      .accessibilityAddTraits(AccessibilityTrait::isLink)
                                      .accessibilityElement(AccessibilityChildBehavior::ignore)
                                      .accessibilityLabel(Text(note.rowAccessibilityLabel()))
                                      .accessibilityValue(Text(note.contentInfo)));
               }
               // Row height comes from the widget and cannot grow with the text, so the text size
               // is capped.
               return VStack(HorizontalAlignment::center, 0, std::move(rows))
                   .maximumSizeCategory(ContentSizeCategory::accessibilityMedium);
           })
        .padding(Edge::bottom, bottomInset(widgetFamily));
}

AnyView NotesFolderWidgetView::placeholderList(WidgetFamily widgetFamily) const {
    // A full set of rows, so medium has its 3 slots here and does not switch to the two-slot
    // layout.
    const size_t rowCount = notesPerFamily(widgetFamily);
    return GeometryReader([rowCount, widgetFamily](const GeometryProxy& proxy) {
               const CGFloat height = rowHeight(widgetFamily, proxy.size.height, rowCount);
               std::vector<AnyView> rows;
               for (size_t position = 0; position < rowCount; ++position) {
                   AnyView rowView;
                   // The same row views as in the real list, given no note; medium needs no large
                   // row because its placeholder count is never below 3.
                   switch (widgetFamily) {
                   case WidgetFamily::systemSmall:
                       rowView = SmallNoteRow(std::nullopt, std::nullopt, kSmallRowContentLineLimit);
                       break;
                   case WidgetFamily::systemMedium:
                       rowView = MediumNoteRow(std::nullopt);
                       break;
                   default:
                       rowView = LargeNoteRow(std::nullopt);
                       break;
                   }
                   rows.push_back(rowSlot(std::move(rowView), widgetFamily, position, rowCount, height));
               }
               if (widgetFamily != WidgetFamily::systemSmall) {
                   rows.push_back(Spacer(kPlaceholderListSpacerLength));
               }
               return VStack(HorizontalAlignment::center, 0, std::move(rows))
                   .maximumSizeCategory(ContentSizeCategory::accessibilityMedium);
           })
        .padding(Edge::bottom, bottomInset(widgetFamily));
}

AnyView NotesFolderWidgetView::body(WidgetFamily widgetFamily) const {
    std::vector<AnyView> content;
    // Stays empty for a deleted folder or a placeholder, and may be empty in the folder value too;
    // a tap then opens the folder list.
    std::optional<NSURL> url;
    if (const auto* value = state.value()) {
        url = value->folder.url;
        content = {header(widgetFamily), value->notes.empty()
                                             ? messageView(widgetFamily, SVWidgetLocalizedString("No Notes"))
                                             : noteList(widgetFamily)};
    } else if (state.isDeleted()) {
        content = {header(widgetFamily),
                   messageView(widgetFamily, SVWidgetLocalizedString("Folder No Longer Available"))};
    } else {
        // Grouped so that header and rows are kept from accessibility together, as they hold
        // nothing worth reading out.
        content = {Group({header(widgetFamily), placeholderList(widgetFamily)})
                       .accessibilityElement(AccessibilityChildBehavior::ignore)};
    }
    // The font is inherited by the views inside; a view that sets its own, as the message does
    // outside the small family, overrides it.
    return VStack(HorizontalAlignment::leading, 0, std::move(content))
        .font(Font::systemSingleLine(Font::TextStyle::footnote))
        .background(widgetBackground(), Edge::all)
        .widgetURL(url ? *url : SVAppURLUtilities::appURLForFolderList());
}

AnyView NotesFolderWidgetView::anyView() const {
    // The family is known only once the environment is read, so one view value can be drawn for
    // different families.
    const NotesFolderWidgetView view = *this;
    return NamedView("NotesFolderWidgetView", EnvironmentReader([view](const EnvironmentValues& environment) {
                         return view.body(environment.value<WidgetFamilyEnvironmentKey>());
                     }));
}

// MARK: Rows

AnyView NotesFolderWidgetView::SmallNoteRow::anyView() const {
    // Stays nullopt for an unshared folder or a placeholder; a shared folder without participant
    // images passes an empty list instead.
    std::optional<std::vector<Image>> avatars;
    if (folder && folder->isShared) {
        avatars = folder->participantImages;
    }
    return NamedView("SmallNoteRow", SVWidgetNoteTextBlock(note ? &*note : nullptr, contentLineLimit, avatars)
                                         .padding(Edge::leading | Edge::trailing | Edge::bottom)
                                         .padding(Edge::top, kRowTopInset)
                                         .maximumSizeCategory(ContentSizeCategory::extraExtraExtraLarge));
}

// The title's frame takes all the width that is left, which pushes the thumbnail to the trailing
// edge.
AnyView NotesFolderWidgetView::MediumNoteRow::anyView() const {
    return NamedView(
        "MediumNoteRow",
        HStack(VerticalAlignment::center, 0,
               {Text(note ? note->title : PlaceholderString())
                    .placeholder(!note, 1)
                    .foregroundColor(Color::primary())
                    .lineLimit(1)
                    .frame(FlexibleFrame::maximumSize(kViewInfinity, kViewInfinity, Alignment::leading())),
                trailingThumbnail(note)})
            .padding(Edge::horizontal)
            .maximumSizeCategory(ContentSizeCategory::accessibilityMedium));
}

AnyView NotesFolderWidgetView::LargeNoteRow::body(ContentSizeCategory sizeCategory) const {
    std::vector<AnyView> textBlock{
        Text(note ? note->title : PlaceholderString())
            .placeholder(!note, 0.5)
            .hyphenationFactor(kHyphenationFactor)
            .foregroundColor(Color::primary())
            .frame(FlexibleFrame::maximumWidth(kViewInfinity, Alignment::leading()))};
    // From extraExtraExtraLarge upwards the date line is dropped and only the title remains,
    // because the slot's height is fixed; at extraExtraLarge both lines are still shown.
    if (ContentSizeCategoryRank(sizeCategory) <
        ContentSizeCategoryRank(ContentSizeCategory::extraExtraExtraLarge)) {
        // Without a note only the date is drawn as a placeholder, and the content text is left
        // out.
        textBlock.push_back(
            HStack(
                VerticalAlignment::center, std::nullopt,
                {Text(note ? note->dateString : PlaceholderString()).placeholder(!note, 1),
                 note ? AnyView(Text(note->contentInfo).hyphenationFactor(kHyphenationFactor)) : EmptyView()})
                .foregroundColor(Color::secondary()));
    }
    // The two spacers center the text block vertically in the slot, whether it has one line or
    // two.
    return HStack(
               VerticalAlignment::center, 0,
               {VStack(HorizontalAlignment::center, 0,
                       {Spacer(),
                        VStack(HorizontalAlignment::leading, kRowSpacing, std::move(textBlock)).lineLimit(1),
                        Spacer()}),
                trailingThumbnail(note)})
        .padding(Edge::horizontal)
        .maximumSizeCategory(ContentSizeCategory::accessibilityMedium);
}

AnyView NotesFolderWidgetView::LargeNoteRow::anyView() const {
    // The size category is read when the row is drawn, and body uses it to choose between one and
    // two lines.
    const LargeNoteRow row = *this;
    return NamedView("LargeNoteRow", EnvironmentReader([row](const EnvironmentValues& environment) {
                         return row.body(environment.sizeCategory);
                     }));
}

AnyView NotesFolderWidgetView::Thumbnail::body(ColorScheme colorScheme) const {
    const RoundedRectangle outline(kThumbnailCornerRadius, RoundedCornerStyle::continuous);
    // The order matters: the image is cropped and clipped before the border is laid over it. The
    // stroke is centered on the outline, so clipping afterwards would cut off its outer half. The
    // blend mode darkens on a light background and lightens on a dark one, so the border shows on
    // both.
    return image.resizable(ImageResizingMode::stretch)
        .squareCrop()
        .frame(FlexibleFrame::maximumHeight(thumbnailSize().height))
        .clipShape(outline, true)
        .overlay(outline.stroke(Color::quaternary(), StrokeStyle(1))
                     .blendMode(colorScheme == ColorScheme::light ? BlendMode::plusDarker
                                                                  : BlendMode::plusLighter));
}

AnyView NotesFolderWidgetView::Thumbnail::anyView() const {
    // The color scheme comes from the environment at drawing time, so the border's blend mode
    // follows the current appearance.
    const Thumbnail thumbnail = *this;
    return NamedView("Thumbnail", EnvironmentReader([thumbnail](const EnvironmentValues& environment) {
                         return thumbnail.body(environment.colorScheme);
                     }));
}
