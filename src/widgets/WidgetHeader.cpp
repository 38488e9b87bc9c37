/*
 * Builds the header as a view tree: the environment's family and size category reach body(), which
 * stacks a linked row over a dotted rule. titleView() decides the title's line count and
 * everything that follows from it, and ruleEndPoints() turns the measured width into the rule's
 * segment.
 */
#include "widgets/WidgetHeader.h"

#include <cmath>

namespace {
constexpr CGFloat kHeaderHeight = 45;
// Row and rule add up to 47 points, 2 more than the header's fixed 45, so the three heights have
// to be changed together.
constexpr CGFloat kRowHeight = 42;
constexpr CGFloat kRuleHeight = 5;
constexpr CGFloat kRuleY = 4;
constexpr CGFloat kDotPitch = 4;
constexpr CGFloat kAccessorySpacing = 10;
} // namespace

bool WidgetHeader::allowsTwoLineTitle(WidgetFamily widgetFamily, ContentSizeCategory sizeCategory) {
    return widgetFamily == WidgetFamily::systemSmall &&
           ContentSizeCategoryRank(sizeCategory) <
               ContentSizeCategoryRank(ContentSizeCategory::extraExtraExtraLarge);
}

// Width 170 has remainder 2 and 42 quarters, giving x from 1 to 167. Width 171 rounds up to 172,
// so the remainder is -1 and the segment runs from -0.5 to 168.5, starting left of the view.
std::optional<std::pair<NSPoint, NSPoint>> WidgetHeader::ruleEndPoints(CGFloat width) {
    if (!std::isfinite(width)) {
        return std::nullopt;
    }
    // The IEEE remainder (nearest multiple, ties to even) centres the dots on the rule; the
    // truncating remainder would push them all to one side.
    const CGFloat remainder = std::remainder(width, kDotPitch);
    const CGFloat quarters = std::trunc(width * 0.25);
    return std::pair{NSPoint{remainder * 0.5, kRuleY},
                     NSPoint{kDotPitch * quarters - remainder * 0.5, kRuleY}};
}

// Two lines bring a shrink to 0.8 and 5 points of vertical padding with them; a single line keeps
// its full size. The line count is decided on the uncapped size category, before the cap at
// accessibilityMedium applies to the text.
AnyView WidgetHeader::titleView(WidgetFamily widgetFamily, ContentSizeCategory sizeCategory) const {
    const bool twoLines = allowsTwoLineTitle(widgetFamily, sizeCategory);
    return Text(_title.value_or(PlaceholderString()))
        .font(Font::systemSingleLine(Font::TextStyle::subheadline).weight(Font::Weight::semibold))
        .placeholder(!_title.has_value(), widgetFamily == WidgetFamily::systemSmall ? 0.75 : 0.5)
        .lineLimit(twoLines ? 2 : 1)
        .lineSpacing(-8)
        .minimumScaleFactor(twoLines ? 0.8 : 1.0)
        .foregroundColor(Color::white())
        .blendMode(_title ? BlendMode::normal : BlendMode::plusLighter)
        .padding(Edge::vertical, twoLines ? 5 : 0)
        .frame(FlexibleFrame::maximumWidth(kViewInfinity, Alignment::leading()))
        .maximumSizeCategory(ContentSizeCategory::accessibilityMedium);
}

AnyView WidgetHeader::body(WidgetFamily widgetFamily, ContentSizeCategory sizeCategory) const {
    // Icon and accessory stop growing at the large category, while the title may grow up to
    // accessibilityMedium.
    auto trimmed = [](const View& view) {
        return view.foregroundColor(Color::white())
            .font(Font::systemSingleLine(Font::TextStyle::body))
            .maximumSizeCategory(ContentSizeCategory::large);
    };
    // The stack below has spacing 0, so each optional item brings its own 10-point spacer and a
    // missing one leaves no gap.
    std::vector<AnyView> row;
    if (_icon) {
        row.push_back(trimmed(*_icon));
        row.push_back(Spacer(kAccessorySpacing));
    }
    row.push_back(titleView(widgetFamily, sizeCategory).hyphenationFactor(0.1));
    if (_accessory) {
        row.push_back(Spacer(kAccessorySpacing));
        row.push_back(trimmed(*_accessory));
    }

    // The inner shadow line comes from a one-point rectangle moved just below the strip: its
    // shadow, shifted back up by 1, lands on the strip's bottom point, and the clip removes the
    // rectangle itself.
    const auto background = LinearGradient({Color("WidgetHeader/BackgroundGradientStartColor"),
                                            Color("WidgetHeader/BackgroundGradientStopColor")},
                                           UnitPoint::top(), UnitPoint::bottom())
                                .shadow(Color("WidgetHeader/DropShadowColor"), 1, 0, 1)
                                .overlay(Rectangle()
                                             .frame(std::nullopt, 1)
                                             .offset(0, 1)
                                             .shadow(Color("WidgetHeader/InnerShadowColor"), 0, 0, -1)
                                             .blendMode(BlendMode::plusDarker),
                                         Alignment::bottom())
                                .clipped(false)
                                .padding(Edge::horizontal, -1);

    const auto header = Link(_url, HStack(VerticalAlignment::center, 0, std::move(row))
                                       .padding(Edge::horizontal)
                                       .frame(std::nullopt, kRowHeight))
                            .background(background, Alignment::center());

    // The width is known only at layout. Without end points the view is empty, but the frame still
    // takes its 5 points.
    const auto rule = GeometryReader([](const GeometryProxy& proxy) -> AnyView {
                          const auto points = ruleEndPoints(proxy.size.width);
                          if (!points) {
                              return EmptyView();
                          }
                          // A dash of 0.001 with round caps draws dots 2 points wide, 4.001 apart.
                          // Phase 0.05 starts inside the gap, so the first dot lies 3.951 after
                          // the start: at width 170 the dots run from about 4.95 to 164.99,
                          // leaving nearly equal margins. Dash and kDotPitch must change together.
                          return Path([&](Path& path) {
                                     path.move(points->first);
                                     path.addLine(points->second);
                                 })
                              .stroke(Color::quaternary(),
                                      StrokeStyle(2, LineCap::round, LineJoin::miter, 10, {0.001, 4}, 0.05));
                      }).frame(std::nullopt, kRuleHeight);

    return VStack(HorizontalAlignment::center, 0, {header, rule})
        .frame(std::nullopt, kHeaderHeight)
        .accessibilityAddTraits(AccessibilityTrait::isHeader);
}

AnyView WidgetHeader::anyView() const {
    // The closure runs later, when the environment is known, so it holds a copy and not `this`.
    const WidgetHeader header = *this;
    return NamedView("WidgetHeader", EnvironmentReader([header](const EnvironmentValues& environment) {
                         return header.body(environment.value<WidgetFamilyEnvironmentKey>(),
                                            environment.sizeCategory);
                     }));
}

const Color& widgetBackground() {
    static const Color color("WidgetBackgroundColor");
    return color;
}
