/*
 * Sizes and positions a tree of view values in a given space, and turns it into a tree of frames
 * with printable attributes. Measuring answers how large a view would be for a proposal; placing
 * takes a final rectangle, narrows it through the view's modifiers and then measures and places
 * what is inside. Modifiers are stored innermost first, so both passes walk them from the last to
 * the first before they reach the view itself. The environment and the surrounding stack travel
 * down in a context that is copied where it changes, so siblings do not affect one another. Both
 * passes must treat a modifier or view kind alike, or the frames stop matching the measured sizes.
 * The finished tree can be searched, dumped as text or converted to JSON.
 */
#include "swiftui/Layout.h"

#include "appkit/NSFont.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSString.h"
#include "swiftui/ViewNode.h"
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace {

// A size offered to a view; nullopt asks for the view's ideal size along that axis.
struct Proposal {
    // The axes are independent: a view may get a fixed width and still be asked for its ideal
    // height. Stacks also use the two extremes, 0 and kViewInfinity, to find out how far a child
    // can shrink and grow.
    std::optional<CGFloat> width;
    std::optional<CGFloat> height;
};

// With none, a spacer grows along both axes and a divider lies flat; this is the state at the root
// and inside layers and decorations.
enum class Axis { none, vertical, horizontal };

// Passed down by const reference and copied before a change, so what a modifier or a stack sets
// reaches its own subtree and nothing beside it.
struct Context {
    EnvironmentValues environment;
    // The stack the view sits in: how spacers, dividers and groups lay out.
    Axis axis = Axis::none;
    // Read by groups, which have no alignment or spacing of their own. An empty spacing stands for
    // kViewDefaultSpacing.
    Alignment stackAlignment = Alignment::center();
    std::optional<CGFloat> stackSpacing;
};

// The length of a colour, shape, gradient or geometry reader along an axis on which nothing was
// proposed.
constexpr CGFloat kDefaultShapeLength = 10;
const std::u16string kEllipsis = u"\u2026";

// The upper bound is applied last and so wins when the bounds cross: a value of 5 between 20 and
// 10 gives 10. std::clamp would be undefined there.
CGFloat clampValue(CGFloat value, CGFloat low, CGFloat high) {
    return std::min(high, std::max(low, value));
}

// An unspecified length stays unspecified, and the result stops at 0: 10 reduced by 16 offers 0,
// not -6.
std::optional<CGFloat> reduced(const std::optional<CGFloat>& value, CGFloat by) {
    if (!value) {
        return std::nullopt;
    }
    return std::max<CGFloat>(0, *value - by);
}

// MARK: Text

struct TextSetting {
    std::shared_ptr<NSFont> font;
    CGFloat lineSpacing = 0;
};

// The outcome of one setting of a text. The truncated flag is what makes layoutText try a smaller
// font, and pointSize records the size that was finally used.
struct TextLayout {
    std::vector<std::u16string> lines;
    NSSize size{};
    CGFloat pointSize = 0;
    bool truncated = false;
};

CGFloat widthOf(const NSFont& font, std::u16string_view text) {
    return font.widthOfString(text);
}

// Runs of spaces and tabs separate words and are not kept, so "a  b" is later joined again with a
// single space. A blank paragraph gives no words, which wrapText turns into an empty line.
std::vector<std::u16string> splitWords(std::u16string_view paragraph) {
    std::vector<std::u16string> words;
    std::u16string word;
    for (char16_t unit : paragraph) {
        if (unit == u' ' || unit == u'\t') {
            if (!word.empty()) {
                words.push_back(std::move(word));
                // A moved-from string has an unspecified value, so it is emptied before the next
                // word is collected.
                word.clear();
            }
        } else {
            word.push_back(unit);
        }
    }
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    return words;
}

// The longest prefix of `word` (at least one unit, not splitting a surrogate pair) no wider than
// `width`.
size_t fittingPrefix(const NSFont& font, std::u16string_view word, CGFloat width) {
    // Adds up the widths of single characters. With characters 6 wide and a width of 15 the sums
    // are 6, 12 and 18, so the result is 2. Only an empty word gives 0.
    size_t count = 0;
    CGFloat used = 0;
    while (count < word.size()) {
        size_t next = count + 1;
        // A unit from 0xD800 to 0xDBFF is the first half of a surrogate pair, so both halves are
        // measured and taken together.
        if (next < word.size() && (word[count] & 0xFC00) == 0xD800) {
            ++next;
        }
        used += widthOf(font, word.substr(count, next - count));
        // The count check lets the first character through even when it is too wide. Without it
        // the result could be 0, and wrapText would go round forever without shortening the word.
        if (used > width + 1e-9 && count > 0) {
            break;
        }
        count = next;
        if (used > width + 1e-9) {
            break;
        }
    }
    return count;
}

// Every line of the text at that width, words wrapped at spaces, a word wider than the line
// broken where it must, and a word hyphenated when the line would otherwise stay filled less
// than the hyphenation factor.
std::vector<std::u16string> wrapText(const std::u16string& text, const NSFont& font, CGFloat width,
                                     CGFloat hyphenationFactor) {
    std::vector<std::u16string> lines;
    const CGFloat space = widthOf(font, u" ");
    const CGFloat hyphen = widthOf(font, u"-");
    size_t start = 0;
    // The start may equal the text's length, so a closing newline yields one more, empty
    // paragraph: "a\n" gives the lines "a" and "".
    while (start <= text.size()) {
        size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) {
            end = text.size();
        }
        auto words = splitWords(std::u16string_view(text).substr(start, end - start));
        std::u16string line;
        CGFloat lineWidth = 0;
        // The line and its running width are reset together, because the fitting test below relies
        // on lineWidth being the width of what the line holds.
        auto pushLine = [&] {
            lines.push_back(std::move(line));
            line.clear();
            lineWidth = 0;
        };
        for (auto word : words) {
            // Each turn either takes something off the word or pushes a non-empty line, so that
            // the next turn starts on an empty one. That is why the loop ends.
            while (!word.empty()) {
                const CGFloat wordWidth = widthOf(font, word);
                if (line.empty()) {
                    if (wordWidth <= width + 1e-9) {
                        line = word;
                        lineWidth = wordWidth;
                        word.clear();
                    } else {
                        // A word too wide for a whole line fills this one as far as it goes. The
                        // rest stays in the word and may share its last line with the words that
                        // follow.
                        const size_t count = fittingPrefix(font, word, width);
                        line = word.substr(0, count);
                        word.erase(0, count);
                        pushLine();
                    }
                    continue;
                }
                // The small tolerance keeps rounding in the summed widths from wrapping a line
                // that fits exactly, such as one offered precisely its own measured width.
                if (lineWidth + space + wordWidth <= width + 1e-9) {
                    line += u' ';
                    line += word;
                    lineWidth += space + wordWidth;
                    word.clear();
                    continue;
                }
                // Hyphenation is tried when the line is filled less than the factor: 40 of 100 is
                // filled to 0.4, so a factor of 0.5 tries it and 0.3 does not. Four units are the
                // least that leave two on either side of the hyphen.
                if (hyphenationFactor > 0 && width > 0 && lineWidth / width < hyphenationFactor &&
                    word.size() >= 4) {
                    const CGFloat room = width - lineWidth - space - hyphen;
                    size_t count = room > 0 ? fittingPrefix(font, word, room) : 0;
                    // Leaves at least two units for the next line. The subtraction cannot wrap
                    // around, since the word has four units or more here.
                    count = std::min(count, word.size() - 2);
                    // The width is checked again because fittingPrefix returns its first character
                    // even if that is too wide, and a surrogate pair alone already counts as two
                    // units.
                    if (count >= 2 && widthOf(font, word.substr(0, count)) <= room + 1e-9) {
                        line += u' ';
                        line += word.substr(0, count);
                        line += u'-';
                        word.erase(0, count);
                        pushLine();
                        continue;
                    }
                }
                // The word is still whole here, so the next turn tries it again at the start of an
                // empty line.
                pushLine();
            }
        }
        // A paragraph without words still takes up a line, which keeps the blank lines between
        // paragraphs.
        if (!line.empty() || words.empty()) {
            pushLine();
        }
        if (end == text.size()) {
            break;
        }
        start = end + 1;
    }
    // The loop gives one empty line for an empty text; dropping it lets setText report a height of
    // 0.
    if (text.empty()) {
        lines.clear();
    }
    return lines;
}

// Takes units off the end until the rest and the ellipsis fit. In a width too small for the
// ellipsis itself, the ellipsis alone is returned, wider than asked.
std::u16string truncatedLine(const NSFont& font, std::u16string line, CGFloat width) {
    while (!line.empty() && widthOf(font, line + kEllipsis) > width + 1e-9) {
        line.pop_back();
        // If the unit just removed was the second half of a surrogate pair, the first half left
        // behind has to go as well.
        if (!line.empty() && (line.back() & 0xFC00) == 0xD800) {
            line.pop_back();
        }
    }
    // Avoids a gap before the ellipsis: "hello " becomes "hello" and then the ellipsis.
    while (!line.empty() && line.back() == u' ') {
        line.pop_back();
    }
    return line + kEllipsis;
}

TextLayout setText(const std::u16string& text, const NSFont& font, const EnvironmentValues& environment,
                   const Proposal& proposal) {
    // Sets the text at one font size: wraps it, cuts it to the lines allowed by the line limit and
    // the offered height, then measures what remains. It does not shrink the font; layoutText
    // calls it again for that.
    TextLayout layout;
    layout.pointSize = font.pointSize();
    const CGFloat width = proposal.width.value_or(kViewInfinity);
    auto lines = wrapText(text, font, width, environment.hyphenationFactor);
    const CGFloat lineHeight = font.lineHeight();
    const CGFloat spacing = environment.lineSpacing;
    size_t allowed = lines.size();
    if (environment.lineLimit) {
        // A limit of 0 or less still shows one line.
        allowed = std::min(allowed, static_cast<size_t>(std::max(1, *environment.lineLimit)));
    }
    // An infinite height must not reach the cast to an integer, and a line step of 0 must not
    // reach the division.
    if (proposal.height && std::isfinite(*proposal.height) && lineHeight + spacing > 0) {
        // The last line needs no spacing after it, so one spacing is added to the height. With a
        // height of 50, lines of 16 and spacing of 4, (50 + 4) / 20 gives 2 lines, which take 36;
        // a third would need 56.
        const auto fitting =
            static_cast<size_t>(std::floor((*proposal.height + spacing) / (lineHeight + spacing) + 1e-9));
        // At least one line is kept however small the height, so the measured height can exceed
        // the proposal.
        allowed = std::min(allowed, std::max<size_t>(1, fitting));
    }
    // An empty text has 0 lines and 0 allowed, so it does not get here, and back() has a line to
    // work on. The ellipsis goes on the last kept line; words from the dropped lines are not
    // pulled up into it.
    if (lines.size() > allowed) {
        lines.resize(allowed);
        lines.back() = truncatedLine(font, lines.back(), width);
        layout.truncated = true;
    }
    CGFloat widest = 0;
    for (const auto& line : lines) {
        widest = std::max(widest, widthOf(font, line));
    }
    // A single character or a bare ellipsis may be wider than the line, but the reported width
    // stays within the proposal.
    if (std::isfinite(width)) {
        widest = std::min(widest, width);
    }
    const auto count = static_cast<CGFloat>(lines.size());
    // The lower bound matters for negative spacing: two lines of 16 with spacing -20 would come to
    // 12, and 16 is reported.
    const CGFloat height =
        lines.empty() ? 0 : std::max(lineHeight, count * lineHeight + (count - 1) * spacing);
    layout.lines = std::move(lines);
    layout.size = {widest, height};
    return layout;
}

// The text set at the largest scale, down to the minimum scale factor, at which nothing is cut.
TextLayout layoutText(const std::u16string& text, const Font& font, const EnvironmentValues& environment,
                      const Proposal& proposal) {
    // The first try is at full size. Text that fits there, or that may not shrink, costs a single
    // setting.
    const auto base = font.nsFont(environment.sizeCategory);
    auto layout = setText(text, *base, environment, proposal);
    const CGFloat minimum = std::clamp<CGFloat>(environment.minimumScaleFactor, 0.01, 1);
    if (!layout.truncated || minimum >= 1) {
        return layout;
    }
    // Goes down one percent at a time and stops at the first size that cuts nothing. A minimum of
    // 0.8 tries 99 down to 80, so at most 20 more settings.
    for (int percent = 99; percent >= static_cast<int>(std::round(minimum * 100)); --percent) {
        // Scaled from the base font rather than from the previous try, so the steps do not
        // compound: 50 percent of 17 is 8.5.
        const auto scaled = base->fontWithSize(base->pointSize() * percent / 100.0);
        auto candidate = setText(text, *scaled, environment, proposal);
        if (!candidate.truncated) {
            return candidate;
        }
        // Keeps the latest try, so if nothing fits, the text is returned at the smallest scale and
        // still cut.
        layout = std::move(candidate);
    }
    return layout;
}

// MARK: The engine

bool isLayoutTransparentModifier(ModifierKind kind) {
    // Kinds that leave the measured size as it is. Backgrounds and overlays belong here because
    // they are fitted to the content when it is placed and add nothing to its size.
    switch (kind) {
    case ModifierKind::layoutPriority:
    case ModifierKind::background:
    case ModifierKind::overlay:
    case ModifierKind::shadow:
    case ModifierKind::blendMode:
    case ModifierKind::clipped:
    case ModifierKind::clipShape:
    case ModifierKind::accessibilityAddTraits:
    case ModifierKind::accessibilityElement:
    case ModifierKind::accessibilityLabel:
    case ModifierKind::accessibilityValue:
    case ModifierKind::widgetURL:
    case ModifierKind::squareCrop:
        return true;
    default:
        return false;
    }
}

// Applies an environment modifier; false for any other modifier.
bool applyEnvironment(const ViewModifier& modifier, EnvironmentValues& environment) {
    // The result tells the caller that the modifier is dealt with, even if it changed nothing. As
    // the passes walk from the outside in, the setting nearest to the view is applied last and
    // wins over an outer one.
    switch (modifier.kind) {
    case ModifierKind::font:
        // A modifier without a font leaves the inherited one in force.
        if (modifier.font) {
            environment.font = *modifier.font;
        }
        return true;
    case ModifierKind::fontWeight:
        // Changes the weight of the inherited font and keeps its style or size.
        environment.font = environment.font.weight(static_cast<Font::Weight>(modifier.enumValue));
        return true;
    case ModifierKind::foregroundColor:
        if (modifier.color) {
            environment.foregroundColor = *modifier.color;
        }
        return true;
    case ModifierKind::lineLimit:
        // No value lifts a limit set further out, rather than inheriting it.
        environment.lineLimit = modifier.a ? std::optional<int>(static_cast<int>(*modifier.a)) : std::nullopt;
        return true;
    case ModifierKind::lineSpacing:
        environment.lineSpacing = modifier.a.value_or(0);
        return true;
    case ModifierKind::minimumScaleFactor:
        environment.minimumScaleFactor = modifier.a.value_or(1);
        return true;
    case ModifierKind::multilineTextAlignment:
        environment.multilineTextAlignment = static_cast<TextAlignment>(modifier.enumValue);
        return true;
    case ModifierKind::hyphenationFactor:
        environment.hyphenationFactor = modifier.a.value_or(0);
        return true;
    case ModifierKind::imageScale:
        environment.imageScale = static_cast<ImageScale>(modifier.enumValue);
        return true;
    case ModifierKind::sizeCategory:
        environment.sizeCategory = static_cast<ContentSizeCategory>(modifier.enumValue);
        return true;
    case ModifierKind::colorScheme:
        environment.colorScheme = static_cast<ColorScheme>(modifier.enumValue);
        return true;
    case ModifierKind::maximumSizeCategory: {
        const auto cap = static_cast<ContentSizeCategory>(modifier.enumValue);
        // A cap can lower the category but not raise it. The comparison goes by rank, so it does
        // not depend on the order of the enumerators.
        if (ContentSizeCategoryRank(environment.sizeCategory) > ContentSizeCategoryRank(cap)) {
            environment.sizeCategory = cap;
        }
        return true;
    }
    default:
        return false;
    }
}

struct Insets {
    CGFloat top = 0, leading = 0, bottom = 0, trailing = 0;
};

// One length serves the chosen edges and the others get 0: a length of 8 on top and leading gives
// 8, 8, 0, 0. Without a length the default padding is used.
Insets paddingInsets(const ViewModifier& modifier) {
    const CGFloat length = modifier.a.value_or(kViewDefaultPadding);
    const auto edges = static_cast<Edge::Set>(modifier.enumValue);
    Insets insets;
    insets.top = (edges & Edge::top) ? length : 0;
    insets.leading = (edges & Edge::leading) ? length : 0;
    insets.bottom = (edges & Edge::bottom) ? length : 0;
    insets.trailing = (edges & Edge::trailing) ? length : 0;
    return insets;
}

// Where content starts in the free length: 0 at the leading or top edge, 0.5 centred, 1 at the
// trailing or bottom edge.
CGFloat alignmentFraction(int position) {
    // The position is the enumerator's number, so both alignment enums have to keep this order.
    return position == 0 ? 0 : position == 1 ? 0.5 : 1;
}

// The size is kept even when it is larger than the rectangle. The free length is then negative: a
// width of 120 centred in 100 starts at -10 and sticks out equally on both sides.
NSRect aligned(NSSize size, NSRect in, Alignment alignment) {
    const CGFloat x = in.origin.x + alignmentFraction(static_cast<int>(alignment.horizontal)) *
                                        (in.size.width - size.width);
    const CGFloat y = in.origin.y + alignmentFraction(static_cast<int>(alignment.vertical)) *
                                        (in.size.height - size.height);
    return {{x, y}, size};
}

// The length a flexible frame takes along one axis. A missing bound falls back to the child's
// length: with a child of 40 and only a maximum of 100, a proposal of 300 gives 100 and a proposal
// of 20 gives 40. Without either bound the child's length is used unchanged.
CGFloat flexibleLength(std::optional<CGFloat> proposed, CGFloat child, std::optional<CGFloat> minimum,
                       std::optional<CGFloat> maximum) {
    if (!minimum && !maximum) {
        return child;
    }
    const CGFloat low = minimum.value_or(child);
    const CGFloat high = maximum.value_or(std::max(child, low));
    return clampValue(proposed.value_or(child), low, high);
}

// What the child of a flexible frame is offered: the proposal held within the bounds, so 300 with
// a maximum of 100 offers 100. An unspecified proposal stays so, and the child answers with its
// ideal length.
std::optional<CGFloat> flexibleProposal(std::optional<CGFloat> proposed, std::optional<CGFloat> minimum,
                                        std::optional<CGFloat> maximum) {
    if (!proposed) {
        return std::nullopt;
    }
    CGFloat value = *proposed;
    if (maximum) {
        value = std::min(value, *maximum);
    }
    if (minimum) {
        value = std::max(value, *minimum);
    }
    return value;
}

// Later entries overwrite earlier ones, so the outermost priority counts. Just the node's own
// modifiers are read; a priority set on something inside it does not reach the stack outside.
double layoutPriorityOf(const ViewNode& node) {
    double priority = 0;
    for (const auto& modifier : node.modifiers) {
        if (modifier.kind == ModifierKind::layoutPriority) {
            priority = modifier.a.value_or(0);
        }
    }
    return priority;
}

// The children a container lays out: empty views left out, and the children of a group without
// modifiers taken into the container in the group's place.
void collectChildren(const ViewNode& node, std::vector<const AnyView*>& children) {
    // Order is kept, and the children of a dissolved group count singly for spacing and for
    // sharing space. A group with modifiers stays one child, since its modifiers apply to it as a
    // whole.
    for (const auto& child : node.children) {
        if (child.isEmpty()) {
            continue;
        }
        if (child.node().kind == ViewKind::group && child.node().modifiers.empty()) {
            collectChildren(child.node(), children);
        } else {
            children.push_back(&child);
        }
    }
}

// The pointers lead into the node's own children, so they are good only while that node lives
// unchanged.
std::vector<const AnyView*> presentChildren(const ViewNode& node) {
    std::vector<const AnyView*> children;
    collectChildren(node, children);
    return children;
}

// Looks at the kind alone, so a spacer that carries modifiers is still handled as a spacer.
bool isSpacer(const AnyView& view) {
    return view.node().kind == ViewKind::spacer;
}

// Holds no state between calls. The same view is measured many times with different proposals, so
// measuring must have no effect other than its result.
class Engine {
public:
    // The depth is the number of modifiers still to be applied: the result is the size of the base
    // view wrapped in its first `depth` modifiers. Placing uses this to ask for the size of what
    // lies inside a given modifier.
    NSSize measure(const ViewNode& node, size_t depth, const Proposal& proposal, const Context& context);
    NSSize measure(const AnyView& view, const Proposal& proposal, const Context& context) {
        return measure(view.node(), view.node().modifiers.size(), proposal, context);
    }
    // The rectangle is the final frame of the view with all its modifiers, usually made from an
    // earlier measurement.
    LaidOutView place(const AnyView& view, NSRect rect, const Context& context);

private:
    // These two handle the view without its modifiers and have to agree on axis, spacing and child
    // context for every kind with children.
    NSSize measureBase(const ViewNode& node, const Proposal& proposal, const Context& context);
    void placeBase(const ViewNode& node, NSRect rect, const Context& context, LaidOutView& out);

    struct StackLayout {
        // In the order of the children, not in the order in which space was shared out.
        std::vector<NSSize> sizes;
        NSSize size{};
    };
    StackLayout layoutStack(const std::vector<const AnyView*>& children, Axis axis, CGFloat spacing,
                            const Proposal& proposal, const Context& childContext);
    void placeStack(const std::vector<const AnyView*>& children, Axis axis, CGFloat spacing,
                    Alignment alignment, NSRect rect, const Context& childContext, LaidOutView& out);
    Font textFont(const ViewNode& node, const EnvironmentValues& environment) const;
    NSSize imageSize(const ViewNode& node, const Proposal& proposal,
                     const EnvironmentValues& environment) const;
};

// Replaces what describes the stack and carries the environment on unchanged.
Context stackChildContext(const Context& context, Axis axis, Alignment alignment,
                          std::optional<CGFloat> spacing) {
    Context child = context;
    child.axis = axis;
    child.stackAlignment = alignment;
    child.stackSpacing = spacing;
    return child;
}

// For layers, decorations and the content of geometry readers, where an outer stack's axis must
// not steer the spacers, dividers and groups inside.
Context freeContext(const Context& context) {
    return stackChildContext(context, Axis::none, Alignment::center(), std::nullopt);
}

NSSize Engine::measure(const ViewNode& node, size_t depth, const Proposal& proposal, const Context& context) {
    if (depth == 0) {
        return measureBase(node, proposal, context);
    }
    // The outermost modifier not yet applied.
    const auto& modifier = node.modifiers[depth - 1];
    {
        // The modifier is tried on a copy; if it does not concern the environment, the copy is
        // dropped and the original context is used below.
        Context inner = context;
        if (applyEnvironment(modifier, inner.environment)) {
            return measure(node, depth - 1, proposal, inner);
        }
    }
    // An offset moves the content when it is placed but claims no other size, so the neighbours do
    // not move.
    if (isLayoutTransparentModifier(modifier.kind) || modifier.kind == ModifierKind::offset) {
        return measure(node, depth - 1, proposal, context);
    }
    switch (modifier.kind) {
    case ModifierKind::frame: {
        // A fixed length replaces the proposal and is also what is reported, whatever the child
        // answers. A child of 80 in a frame of 50 counts as 50 in its stack and overflows when
        // placed.
        const Proposal inner{modifier.a ? modifier.a : proposal.width,
                             modifier.b ? modifier.b : proposal.height};
        const auto child = measure(node, depth - 1, inner, context);
        return {modifier.a.value_or(child.width), modifier.b.value_or(child.height)};
    }
    case ModifierKind::flexibleFrame: {
        // The values a and b bound the width, c and d the height.
        const Proposal inner{flexibleProposal(proposal.width, modifier.a, modifier.b),
                             flexibleProposal(proposal.height, modifier.c, modifier.d)};
        const auto child = measure(node, depth - 1, inner, context);
        return {flexibleLength(proposal.width, child.width, modifier.a, modifier.b),
                flexibleLength(proposal.height, child.height, modifier.c, modifier.d)};
    }
    case ModifierKind::padding: {
        const auto insets = paddingInsets(modifier);
        // With 16 on both sides and 100 offered, the child is offered 68; if it takes 60, the
        // padded view reports 92.
        const Proposal inner{reduced(proposal.width, insets.leading + insets.trailing),
                             reduced(proposal.height, insets.top + insets.bottom)};
        const auto child = measure(node, depth - 1, inner, context);
        return {child.width + insets.leading + insets.trailing, child.height + insets.top + insets.bottom};
    }
    case ModifierKind::aspectRatio: {
        // The ideal size supplies the ratio if none is given, and the width if nothing is
        // proposed. A child with no ideal height counts as square.
        const auto ideal = measure(node, depth - 1, Proposal{}, context);
        const CGFloat ratio = modifier.a.value_or(ideal.height > 0 ? ideal.width / ideal.height : 1);
        Proposal inner;
        if (proposal.width && proposal.height) {
            const bool fit = static_cast<ContentMode>(modifier.enumValue) == ContentMode::fit;
            CGFloat width = *proposal.width;
            CGFloat height = width / ratio;
            // One comparison serves both modes. With ratio 2 in 100x30, the full width needs a
            // height of 50: fit turns to 60x30, fill keeps 100x50. In 100x80 the full width needs
            // 50 again: fit keeps 100x50, fill turns to 160x80.
            if ((height > *proposal.height) == fit) {
                height = *proposal.height;
                width = height * ratio;
            }
            inner = {width, height};
        } else if (proposal.width) {
            inner = {*proposal.width, *proposal.width / ratio};
        } else if (proposal.height) {
            inner = {*proposal.height * ratio, *proposal.height};
        } else {
            inner = {ideal.width, ideal.width / ratio};
        }
        // The ratio shapes only the offer. A child that ignores proposals, such as an image that
        // is not resizable, keeps its own size.
        return measure(node, depth - 1, inner, context);
    }
    default:
        return measure(node, depth - 1, proposal, context);
    }
}

Font Engine::textFont(const ViewNode& node, const EnvironmentValues& environment) const {
    // A font on the text itself comes before the environment's, and a weight on the text is put on
    // top of either.
    Font font = node.textFont.value_or(environment.font);
    if (node.textWeight) {
        font = font.weight(*node.textWeight);
    }
    return font;
}

NSSize Engine::imageSize(const ViewNode& node, const Proposal& proposal,
                         const EnvironmentValues& environment) const {
    // Image nodes must carry an image; it is read without a check here and in placeBase.
    const auto& image = *node.image;
    NSSize intrinsic{};
    if (image.source() == Image::Source::platformImage) {
        if (image.nsImage()) {
            intrinsic = image.nsImage()->size();
        }
    } else {
        // A symbol is a square with the side of the scaled font size, rounded: at 17 points small
        // gives 14 (13.6) and large gives 21 (21.25).
        const CGFloat factor = environment.imageScale == ImageScale::small   ? 0.8
                               : environment.imageScale == ImageScale::large ? 1.25
                                                                             : 1.0;
        const CGFloat side = std::round(environment.font.pointSize(environment.sizeCategory) * factor);
        intrinsic = {side, side};
    }
    // The crop takes the shorter side, so 32x20 becomes 20x20.
    if (node.squareCrop) {
        const CGFloat side = std::min(intrinsic.width, intrinsic.height);
        intrinsic = {side, side};
    }
    if (!image.isResizable()) {
        return intrinsic;
    }
    // Each axis takes its own proposal, so the proportions are not kept unless an aspect ratio
    // modifier shapes the offer.
    NSSize size{proposal.width.value_or(intrinsic.width), proposal.height.value_or(intrinsic.height)};
    // The stretched size has to be made square again: an offer of 60x40 gives 40x40.
    if (node.squareCrop) {
        const CGFloat side = std::min(size.width, size.height);
        size = {side, side};
    }
    return size;
}

NSSize Engine::measureBase(const ViewNode& node, const Proposal& proposal, const Context& context) {
    const auto& environment = context.environment;
    switch (node.kind) {
    case ViewKind::empty:
        return {};
    case ViewKind::text:
    // A text rendered as a placeholder is measured like the text itself, so the layout around it
    // is the same in both forms.
    case ViewKind::placeholderRendering: {
        return layoutText(NSUTF16(node.text), textFont(node, environment), environment, proposal).size;
    }
    // Fills what it is offered. Without a proposal it takes the width of the placeholder string
    // and the height of three lines.
    case ViewKind::placeholderText: {
        const auto font = environment.font.nsFont(environment.sizeCategory);
        const CGFloat idealWidth = font->widthOfString(std::string_view(PlaceholderString()));
        return {proposal.width.value_or(idealWidth), proposal.height.value_or(font->lineHeight() * 3)};
    }
    case ViewKind::image:
        return imageSize(node, proposal, environment);
    case ViewKind::color:
    case ViewKind::shape:
    case ViewKind::linearGradient:
        return {proposal.width.value_or(kDefaultShapeLength), proposal.height.value_or(kDefaultShapeLength)};
    case ViewKind::geometryReader:
        return {proposal.width.value_or(kDefaultShapeLength), proposal.height.value_or(kDefaultShapeLength)};
    // Takes the offered length along the stack but not less than its minimum, and nothing across
    // it, so it does not widen the stack. Without a proposal it shrinks to its minimum.
    case ViewKind::spacer: {
        const CGFloat minimum = node.minLength.value_or(0);
        switch (context.axis) {
        case Axis::vertical:
            return {0, std::max(minimum, proposal.height.value_or(minimum))};
        case Axis::horizontal:
            return {std::max(minimum, proposal.width.value_or(minimum)), 0};
        case Axis::none:
            return {std::max(minimum, proposal.width.value_or(minimum)),
                    std::max(minimum, proposal.height.value_or(minimum))};
        }
        return {};
    }
    // One unit thick and as long as the offer across the stack: upright in a horizontal stack,
    // lying flat anywhere else.
    case ViewKind::divider:
        if (context.axis == Axis::horizontal) {
            return {1, proposal.height.value_or(0)};
        }
        return {proposal.width.value_or(0), 1};
    case ViewKind::vstack:
    case ViewKind::hstack: {
        const Axis axis = node.kind == ViewKind::vstack ? Axis::vertical : Axis::horizontal;
        const auto childContext = stackChildContext(context, axis, node.alignment, node.spacing);
        return layoutStack(presentChildren(node), axis, node.spacing.value_or(kViewDefaultSpacing), proposal,
                           childContext)
            .size;
    }
    // A group that was not dissolved into its container is laid out like a stack of its own, along
    // the surrounding stack's axis and with its spacing, or vertically where there is no stack.
    case ViewKind::group: {
        const Axis axis = context.axis == Axis::horizontal ? Axis::horizontal : Axis::vertical;
        const auto childContext =
            stackChildContext(context, axis, context.stackAlignment, context.stackSpacing);
        return layoutStack(presentChildren(node), axis, context.stackSpacing.value_or(kViewDefaultSpacing),
                           proposal, childContext)
            .size;
    }
    case ViewKind::zstack: {
        // Every layer is offered the whole proposal, and the largest width and height count, which
        // may come from different children.
        NSSize size{};
        for (const auto* child : presentChildren(node)) {
            const auto childSize = measure(*child, proposal, freeContext(context));
            size.width = std::max(size.width, childSize.width);
            size.height = std::max(size.height, childSize.height);
        }
        return size;
    }
    // The content is built anew for each measurement and keeps the stack context, so it behaves as
    // if it stood in the reader's place.
    case ViewKind::environmentReader:
        return measure(node.environmentContent(environment), proposal, context);
    case ViewKind::link:
    // Only the first child is laid out.
    case ViewKind::named:
        return node.children.empty() ? NSSize{} : measure(node.children.front(), proposal, context);
    }
    return {};
}

Engine::StackLayout Engine::layoutStack(const std::vector<const AnyView*>& children, Axis axis,
                                        CGFloat spacing, const Proposal& proposal,
                                        const Context& childContext) {
    StackLayout layout;
    layout.sizes.resize(children.size());
    // Returning early also keeps the unsigned size() - 1 below from wrapping around.
    if (children.empty()) {
        return layout;
    }
    const bool vertical = axis == Axis::vertical;
    auto along = [&](NSSize size) { return vertical ? size.height : size.width; };
    auto across = [&](NSSize size) { return vertical ? size.width : size.height; };
    auto offer = [&](std::optional<CGFloat> length) {
        return vertical ? Proposal{proposal.width, length} : Proposal{length, proposal.height};
    };
    const CGFloat totalSpacing = spacing * static_cast<CGFloat>(children.size() - 1);
    const auto available = vertical ? proposal.height : proposal.width;

    // With no length to share, each child takes its ideal length.
    if (!available) {
        for (size_t index = 0; index < children.size(); ++index) {
            layout.sizes[index] = measure(*children[index], offer(std::nullopt), childContext);
        }
    } else {
        // Spacers take what the other children leave. The others go least flexible first, higher
        // layout priority before lower; each is offered an even share of what is left, less what
        // the lower priorities and the spacers need at least.
        struct Entry {
            size_t index;
            double priority;
            CGFloat minimum;
            CGFloat flexibility;
        };
        std::vector<Entry> entries;
        std::vector<size_t> spacers;
        CGFloat spacerMinimum = 0;
        for (size_t index = 0; index < children.size(); ++index) {
            // The answer to an offer of 0 is the child's minimum. A spacer needs no second probe,
            // as it is served after all the others.
            const CGFloat minimum = along(measure(*children[index], offer(0), childContext));
            if (isSpacer(*children[index])) {
                spacers.push_back(index);
                spacerMinimum += minimum;
                continue;
            }
            // The gap between the two probes is the flexibility: a fixed child of 40 has 0, a
            // colour nearly everything. These probes run again in nested stacks, so the work
            // multiplies with each level of nesting.
            const CGFloat maximum = along(measure(*children[index], offer(kViewInfinity), childContext));
            entries.push_back({index, layoutPriorityOf(children[index]->node()), minimum, maximum - minimum});
        }
        // The sort is stable so that children equal in both respects are served in their own
        // order.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.priority != b.priority) {
                return a.priority > b.priority;
            }
            return a.flexibility < b.flexibility;
        });
        // May be negative when the spacing alone exceeds the offer; the shares below stop at 0.
        CGFloat remaining = *available - totalSpacing;
        size_t position = 0;
        while (position < entries.size()) {
            size_t groupEnd = position;
            while (groupEnd < entries.size() && entries[groupEnd].priority == entries[position].priority) {
                ++groupEnd;
            }
            // Held back from this priority, so that its children cannot use up the least that
            // later ones and the spacers need.
            CGFloat lowerMinimum = spacerMinimum;
            for (size_t later = groupEnd; later < entries.size(); ++later) {
                lowerMinimum += entries[later].minimum;
            }
            CGFloat groupRemaining = remaining - lowerMinimum;
            for (size_t current = position; current < groupEnd; ++current) {
                const auto left = static_cast<CGFloat>(groupEnd - current);
                // Recomputed after each child, so what one leaves is spread over the rest. With
                // 100 for a child fixed at 20 and two flexible ones, the first is offered 33.3 and
                // takes 20, then the others get 40 each. Serving the least flexible first is what
                // makes this come out even.
                const CGFloat share = std::max<CGFloat>(0, groupRemaining / left);
                const auto size = measure(*children[entries[current].index], offer(share), childContext);
                layout.sizes[entries[current].index] = size;
                groupRemaining -= along(size);
                // Kept beside groupRemaining because it still contains the reserve, which the next
                // priority draws on.
                remaining -= along(size);
            }
            position = groupEnd;
        }
        // Spacers share the rest in the same way. With 30 left for three of them, a first one with
        // a minimum of 20 takes 20 and the others get 5 each.
        for (size_t current = 0; current < spacers.size(); ++current) {
            const auto left = static_cast<CGFloat>(spacers.size() - current);
            const CGFloat share = std::max<CGFloat>(0, remaining / left);
            const auto size = measure(*children[spacers[current]], offer(share), childContext);
            layout.sizes[spacers[current]] = size;
            remaining -= along(size);
        }
    }
    // The sum is not held to the proposal: children that take more than their share make the stack
    // longer than it was offered.
    CGFloat length = totalSpacing;
    CGFloat breadth = 0;
    for (const auto& size : layout.sizes) {
        length += along(size);
        breadth = std::max(breadth, across(size));
    }
    layout.size = vertical ? NSSize{breadth, length} : NSSize{length, breadth};
    return layout;
}

void Engine::placeStack(const std::vector<const AnyView*>& children, Axis axis, CGFloat spacing,
                        Alignment alignment, NSRect rect, const Context& childContext, LaidOutView& out) {
    // The sizes are worked out again for the final rectangle. Axis, spacing and child context have
    // to be those used in measuring, or the children will not fit the stack's frame.
    const auto layout =
        layoutStack(children, axis, spacing, Proposal{rect.size.width, rect.size.height}, childContext);
    const bool vertical = axis == Axis::vertical;
    CGFloat cursor = vertical ? rect.origin.y : rect.origin.x;
    for (size_t index = 0; index < children.size(); ++index) {
        const auto size = layout.sizes[index];
        // The slot has the child's own length along the stack and the full breadth across it, so
        // the alignment acts across the stack alone.
        NSRect slot = vertical ? NSRect{{rect.origin.x, cursor}, {rect.size.width, size.height}}
                               : NSRect{{cursor, rect.origin.y}, {size.width, rect.size.height}};
        const auto frame = aligned(size, slot, alignment);
        out.children.push_back(place(*children[index], frame, childContext));
        cursor += (vertical ? size.height : size.width) + spacing;
    }
}

LaidOutView Engine::place(const AnyView& view, NSRect rect, const Context& context) {
    const auto& node = view.node();
    // This holds only without modifiers. A reader with modifiers keeps a node of its own, to which
    // they and their frames are attached, and placeBase adds the content as its child.
    if (node.kind == ViewKind::environmentReader && node.modifiers.empty()) {
        // Transparent: the reader's content stands in its place.
        return place(node.environmentContent(context.environment), rect, context);
    }
    LaidOutView out;
    // A named view is listed under its own text instead of a kind name.
    out.kind = node.kind == ViewKind::named ? node.text : std::string(ViewKindName(node.kind));
    out.frame = rect;
    for (const auto& modifier : node.modifiers) {
        out.modifiers.push_back(modifier.description());
    }
    // Both change step by step from the outside in: at each depth, inner is the room left for the
    // view with the modifiers further in.
    Context current = context;
    NSRect inner = rect;
    for (size_t depth = node.modifiers.size(); depth > 0; --depth) {
        const auto& modifier = node.modifiers[depth - 1];
        if (applyEnvironment(modifier, current.environment)) {
            continue;
        }
        switch (modifier.kind) {
        case ModifierKind::frame: {
            // The same offer as in measure, with the given rectangle in place of the proposal. The
            // child is then aligned in the frame and may be larger than it.
            const Proposal offer{modifier.a.value_or(inner.size.width),
                                 modifier.b.value_or(inner.size.height)};
            inner = aligned(measure(node, depth - 1, offer, current), inner, modifier.alignment);
            break;
        }
        case ModifierKind::flexibleFrame: {
            const Proposal offer{flexibleProposal(inner.size.width, modifier.a, modifier.b),
                                 flexibleProposal(inner.size.height, modifier.c, modifier.d)};
            inner = aligned(measure(node, depth - 1, offer, current), inner, modifier.alignment);
            break;
        }
        case ModifierKind::padding: {
            const auto insets = paddingInsets(modifier);
            // Padding larger than the rectangle leaves a size of 0 rather than a negative one.
            inner = {{inner.origin.x + insets.leading, inner.origin.y + insets.top},
                     {std::max<CGFloat>(0, inner.size.width - insets.leading - insets.trailing),
                      std::max<CGFloat>(0, inner.size.height - insets.top - insets.bottom)}};
            break;
        }
        // Shifts what lies further in, while out.frame stays where the view was put.
        case ModifierKind::offset:
            inner.origin.x += modifier.a.value_or(0);
            inner.origin.y += modifier.b.value_or(0);
            break;
        case ModifierKind::aspectRatio: {
            // Measured at this depth, not one less, so that the ratio is worked out by the same
            // code in measure; the frame cases make their offer themselves.
            const auto size = measure(node, depth, Proposal{inner.size.width, inner.size.height}, current);
            inner = aligned(size, inner, Alignment::center());
            break;
        }
        // The decoration gets the rectangle reached at this point: padding further out has already
        // been taken off and is not covered, padding further in is. The content's own rectangle is
        // not changed.
        case ModifierKind::background:
        case ModifierKind::overlay: {
            if (!modifier.content) {
                break;
            }
            const auto decorationContext = freeContext(current);
            const auto size =
                measure(*modifier.content, Proposal{inner.size.width, inner.size.height}, decorationContext);
            auto decoration =
                place(*modifier.content, aligned(size, inner, modifier.alignment), decorationContext);
            (modifier.kind == ModifierKind::background ? out.backgrounds : out.overlays)
                .push_back(std::move(decoration));
            break;
        }
        default:
            break;
        }
    }
    // Where the view itself lies once its modifiers are applied; it equals the frame if none of
    // them moved or shrank it.
    out.contentFrame = inner;
    placeBase(node, inner, current, out);
    return out;
}

std::string lengthText(CGFloat value) {
    return ViewFormatLength(value);
}

void Engine::placeBase(const ViewNode& node, NSRect rect, const Context& context, LaidOutView& out) {
    // Adds the view's attributes, text lines and children to a node whose frame is already set.
    // The cases mirror those of measureBase.
    const auto& environment = context.environment;
    auto attribute = [&](std::string name, std::string value) {
        out.attributes.emplace_back(std::move(name), std::move(value));
    };
    const Proposal offer{rect.size.width, rect.size.height};
    switch (node.kind) {
    case ViewKind::empty:
        return;
    case ViewKind::text:
    case ViewKind::placeholderRendering: {
        const Font described = textFont(node, environment);
        const auto font = described.nsFont(environment.sizeCategory);
        // Set again at the final size, so the recorded lines are those that fit this rectangle.
        const auto layout = layoutText(NSUTF16(node.text), described, environment, offer);
        attribute("text", ViewQuotedText(node.text, 400));
        // The description names the font asked for, and the number is the size in use, which is
        // smaller if the text was scaled down.
        attribute("font", fmt::format("{} {}", described.description(), lengthText(layout.pointSize)));
        attribute("color", (node.textColor ? *node.textColor : environment.foregroundColor).description());
        // These settings are recorded only where they differ from the default, so a missing
        // attribute means the default, and a missing limit means no limit.
        if (environment.lineLimit) {
            attribute("lineLimit", std::to_string(*environment.lineLimit));
        }
        if (environment.lineSpacing != 0) {
            attribute("lineSpacing", lengthText(environment.lineSpacing));
        }
        if (environment.minimumScaleFactor != 1) {
            attribute("minimumScaleFactor", lengthText(environment.minimumScaleFactor));
        }
        if (environment.hyphenationFactor != 0) {
            attribute("hyphenationFactor", lengthText(environment.hyphenationFactor));
        }
        if (environment.multilineTextAlignment != TextAlignment::leading) {
            attribute("alignment", std::string(TextAlignmentName(environment.multilineTextAlignment)));
        }
        attribute("sizeCategory", std::string(ContentSizeCategoryName(environment.sizeCategory)));
        if (node.kind == ViewKind::placeholderRendering) {
            attribute("scale", lengthText(node.scale));
            for (const auto& line : layout.lines) {
                // Each line of the text becomes a bar as wide as that line, measured in the font
                // at the size it was set in.
                out.lines.push_back(
                    "bar " +
                    lengthText(font->fontWithSize(layout.pointSize)->widthOfString(line) * node.scale));
            }
        } else {
            for (const auto& line : layout.lines) {
                out.lines.push_back(ViewQuotedText(NSUTF8(line), 400));
            }
        }
        return;
    }
    case ViewKind::placeholderText: {
        const auto font = environment.font.nsFont(environment.sizeCategory);
        attribute("scale", lengthText(node.scale));
        attribute("color", environment.foregroundColor.description());
        const CGFloat lineHeight = font->lineHeight();
        // Negative spacing is ignored here, so bars are not packed closer than the line height.
        const CGFloat step = lineHeight + std::max<CGFloat>(0, environment.lineSpacing);
        // As many bars as there are whole steps in the height, but at least one: a height of 50
        // with steps of 20 gives 2.
        const auto bars =
            std::max<size_t>(1, static_cast<size_t>(std::floor(rect.size.height / step + 1e-9)));
        for (size_t bar = 0; bar < bars; ++bar) {
            // The last of several bars is shortened like the end of a paragraph: at a width of 200
            // and a scale of 1 it is 120 wide. A single bar keeps the full width.
            const CGFloat share = bar + 1 == bars && bars > 1 ? 0.6 : 1.0;
            out.lines.push_back("bar " + lengthText(rect.size.width * node.scale * share));
        }
        return;
    }
    case ViewKind::image:
        attribute("image", node.image->description());
        if (node.image->isResizable()) {
            attribute("resizable", "stretch");
        }
        // Font and image scale decide the size of symbols only; a platform image has its own.
        if (node.image->source() != Image::Source::platformImage) {
            attribute("font", environment.font.description());
            attribute("imageScale", std::string(ImageScaleName(environment.imageScale)));
            attribute("color", environment.foregroundColor.description());
        }
        return;
    case ViewKind::color:
        attribute("color", node.color->description());
        return;
    case ViewKind::shape: {
        attribute("shape", node.shape->description());
        // A shape without a colour of its own is drawn in the inherited foreground colour.
        const auto color = (node.color ? *node.color : environment.foregroundColor).description();
        switch (node.shapeDrawing) {
        case ViewNode::ShapeDrawing::fill:
            attribute("fill", color);
            break;
        case ViewNode::ShapeDrawing::stroke:
            attribute("stroke", color);
            attribute("style", node.strokeStyle.description());
            break;
        case ViewNode::ShapeDrawing::strokeBorder:
            attribute("strokeBorder", color);
            attribute("style", node.strokeStyle.description());
            break;
        }
        return;
    }
    case ViewKind::linearGradient: {
        std::string colors;
        for (const auto& color : node.gradientColors) {
            colors += (colors.empty() ? "" : ", ") + color.description();
        }
        attribute("colors", "[" + colors + "]");
        attribute("startPoint", fmt::format("({}, {})", lengthText(node.gradientStart.x),
                                            lengthText(node.gradientStart.y)));
        attribute("endPoint",
                  fmt::format("({}, {})", lengthText(node.gradientEnd.x), lengthText(node.gradientEnd.y)));
        return;
    }
    case ViewKind::spacer:
        if (node.minLength) {
            attribute("minLength", lengthText(*node.minLength));
        }
        return;
    case ViewKind::divider:
        return;
    case ViewKind::vstack:
    case ViewKind::hstack: {
        const Axis axis = node.kind == ViewKind::vstack ? Axis::vertical : Axis::horizontal;
        // Only the alignment across the stack is named, as the other has no effect.
        attribute("alignment", axis == Axis::vertical
                                   ? std::string(HorizontalAlignmentName(node.alignment.horizontal))
                                   : std::string(VerticalAlignmentName(node.alignment.vertical)));
        // Keeps a spacing that was left open apart from one given as the same number.
        attribute("spacing", node.spacing ? lengthText(*node.spacing) : "default");
        const auto childContext = stackChildContext(context, axis, node.alignment, node.spacing);
        placeStack(presentChildren(node), axis, node.spacing.value_or(kViewDefaultSpacing), node.alignment,
                   rect, childContext, out);
        return;
    }
    case ViewKind::group: {
        const Axis axis = context.axis == Axis::horizontal ? Axis::horizontal : Axis::vertical;
        // Passes the surrounding alignment and spacing on, so that groups nested deeper follow the
        // same stack.
        const auto childContext =
            stackChildContext(context, axis, context.stackAlignment, context.stackSpacing);
        placeStack(presentChildren(node), axis, context.stackSpacing.value_or(kViewDefaultSpacing),
                   context.stackAlignment, rect, childContext, out);
        return;
    }
    case ViewKind::zstack: {
        attribute("alignment", node.alignment.name());
        const auto childContext = freeContext(context);
        for (const auto* child : presentChildren(node)) {
            // Each layer chooses its size within the whole rectangle and is aligned in it,
            // independently of the other layers.
            const auto size = measure(*child, offer, childContext);
            out.children.push_back(place(*child, aligned(size, rect, node.alignment), childContext));
        }
        return;
    }
    case ViewKind::geometryReader: {
        attribute("size", fmt::format("{}x{}", lengthText(rect.size.width), lengthText(rect.size.height)));
        // The content is built only here, once the final size is known; measuring a reader does
        // not look at its content. It starts at the top left corner and is not centred.
        const auto content = node.geometryContent(GeometryProxy{rect.size});
        if (content.isEmpty()) {
            return;
        }
        const auto childContext = freeContext(context);
        const auto size = measure(content, offer, childContext);
        out.children.push_back(place(content, {rect.origin, size}, childContext));
        return;
    }
    case ViewKind::environmentReader: {
        const auto content = node.environmentContent(environment);
        out.children.push_back(place(content, rect, context));
        return;
    }
    case ViewKind::link:
    case ViewKind::named:
        if (node.kind == ViewKind::link) {
            attribute("destination", node.destination ? node.destination->absoluteString() : "none");
        }
        if (!node.children.empty()) {
            // The child gets the whole rectangle without being measured again, since measureBase
            // reported the child's size as the view's own.
            out.children.push_back(place(node.children.front(), rect, context));
        }
        return;
    }
}

// MARK: Dumps

std::string rectText(NSRect rect) {
    return fmt::format("({}, {}, {}, {})", lengthText(rect.origin.x), lengthText(rect.origin.y),
                       lengthText(rect.size.width), lengthText(rect.size.height));
}

void dump(const LaidOutView& view, const std::string& indent, const std::string& prefix, std::string& out) {
    // One line holds kind, attributes and frame; modifiers and text lines follow, then
    // backgrounds, overlays and children, indented two spaces deeper. Text is printed without its
    // attribute name.
    std::string line = indent + prefix + view.kind;
    for (const auto& [name, value] : view.attributes) {
        line += name == "text" ? " " + value : " " + name + "=" + value;
    }
    line += " " + rectText(view.frame);
    if (view.contentFrame != view.frame) {
        line += " content " + rectText(view.contentFrame);
    }
    out += line + "\n";
    if (!view.modifiers.empty()) {
        std::string modifiers;
        for (const auto& modifier : view.modifiers) {
            modifiers += (modifiers.empty() ? "" : " ") + modifier;
        }
        out += indent + "    " + modifiers + "\n";
    }
    for (const auto& text : view.lines) {
        out += indent + "  | " + text + "\n";
    }
    for (const auto& background : view.backgrounds) {
        dump(background, indent + "  ", "background: ", out);
    }
    for (const auto& overlay : view.overlays) {
        dump(overlay, indent + "  ", "overlay: ", out);
    }
    for (const auto& child : view.children) {
        dump(child, indent + "  ", "", out);
    }
}

NSJSONValue lengthJSON(CGFloat value) {
    // JSON has no number for infinity or NaN, so these become null. Other lengths are rounded to
    // two decimals: 12.3456 becomes 12.35.
    if (!std::isfinite(value)) {
        return nullptr;
    }
    return std::round(value * 100) / 100;
}

NSJSONValue rectJSON(NSRect rect) {
    NSJSONValue value;
    value["x"] = lengthJSON(rect.origin.x);
    value["y"] = lengthJSON(rect.origin.y);
    value["width"] = lengthJSON(rect.size.width);
    value["height"] = lengthJSON(rect.size.height);
    return value;
}

NSJSONValue viewJSON(const LaidOutView& view) {
    NSJSONValue value;
    value["kind"] = view.kind;
    // Created first so that the key is there even for a view without attributes. Modifiers are
    // also written when empty, while lines and nested views are left out.
    value["attributes"] = NSJSONValue::object();
    for (const auto& [name, text] : view.attributes) {
        value["attributes"][name] = text;
    }
    value["frame"] = rectJSON(view.frame);
    if (view.contentFrame != view.frame) {
        value["contentFrame"] = rectJSON(view.contentFrame);
    }
    value["modifiers"] = view.modifiers;
    if (!view.lines.empty()) {
        value["lines"] = view.lines;
    }
    // Pairs each key with a pointer, so the lists are walked in place without copying whole
    // subtrees.
    for (const auto& [key, list] :
         {std::pair{"backgrounds", &view.backgrounds}, std::pair{"overlays", &view.overlays},
          std::pair{"children", &view.children}}) {
        if (!list->empty()) {
            value[key] = NSJSONValue::array();
            for (const auto& child : *list) {
                value[key].push_back(viewJSON(child));
            }
        }
    }
    return value;
}

} // namespace

// Gives the first match. An empty result can mean an empty value or no such attribute;
// hasAttribute tells the two apart.
std::string LaidOutView::attribute(const std::string& name) const {
    for (const auto& [key, value] : attributes) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

bool LaidOutView::hasAttribute(const std::string& name) const {
    return std::any_of(attributes.begin(), attributes.end(),
                       [&](const auto& entry) { return entry.first == name; });
}

// Modifiers are kept as their descriptions, so a name alone finds one whatever its arguments are.
bool LaidOutView::hasModifier(const std::string& prefix) const {
    return std::any_of(modifiers.begin(), modifiers.end(),
                       [&](const std::string& modifier) { return modifier.starts_with(prefix); });
}

// Visits this view first, then its backgrounds, overlays and children, each with all that lies
// below it. The pointers lead into this tree and end with it.
std::vector<const LaidOutView*>
LaidOutView::findAll(const std::function<bool(const LaidOutView&)>& match) const {
    std::vector<const LaidOutView*> found;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(const LaidOutView&)> visit = [&](const LaidOutView& view) {
        if (match(view)) {
            found.push_back(&view);
        }
        for (const auto* list : {&view.backgrounds, &view.overlays, &view.children}) {
            for (const auto& child : *list) {
                visit(child);
            }
        }
    };
    visit(*this);
    return found;
}

// The first match in the order of findAll, or nullptr. The whole tree is walked even if the match
// comes early.
const LaidOutView* LaidOutView::find(const std::function<bool(const LaidOutView&)>& match) const {
    auto found = findAll(match);
    return found.empty() ? nullptr : found.front();
}

std::vector<const LaidOutView*> LaidOutView::findAllOfKind(const std::string& kind) const {
    return findAll([&](const LaidOutView& view) { return view.kind == kind; });
}

// The view is measured with the whole space on offer and then placed at the size it chose. A view
// of 100x20 in 300x200 lands at (100, 90); one larger than the space gets a negative origin.
LaidOutView LayoutView(const AnyView& view, NSSize size, const EnvironmentValues& environment) {
    Engine engine;
    Context context;
    context.environment = environment;
    // The root view chooses its size in the space and is centred in it.
    const NSRect space{{0, 0}, size};
    return engine.place(
        view,
        aligned(engine.measure(view, Proposal{size.width, size.height}, context), space, Alignment::center()),
        context);
}

// The indent goes in front of the root's lines, and deeper levels add to it, so a dump can be set
// inside other indented text.
std::string standin_LaidOutViewDump(const LaidOutView& view, const std::string& indent) {
    std::string out;
    dump(view, indent, "", out);
    return out;
}

std::string LaidOutViewJSON(const LaidOutView& view, bool pretty) {
    return viewJSON(view).dump(pretty ? 2 : -1);
}
