/*
 * Rasterizes avatars in software into an RGBA byte buffer. avatarImageForContacts sizes a Canvas
 * in pixels, lays down the disc, inks text or a silhouette over it and finally moves the pixels
 * out into a CGImage. The disc has to come first, because the later fills touch only pixels whose
 * alpha is already above zero, which clips them to the circle. Text is all or nothing: drawText
 * looks up its characters before it paints, so a refusal leaves the bare disc ready for the
 * silhouette.
 */
#include "contacts/CNAvatarImageRenderer.h"

#include "quartzcore/CGImage.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <string_view>

namespace {

// 5 x 7 glyphs of the letters and digits the monogram can draw.
struct Glyph {
    // A single byte, so an initial that takes several UTF-8 bytes can match no glyph.
    char character;
    // Top row first, '#' for ink. drawText reads columns 0 to 4 of each row unchecked, so a row
    // needs its full five characters.
    std::array<std::string_view, 7> rows;
};

// Letters are upper case only; initialOf raises ASCII letters to match. A character added here
// becomes drawable without any other change.
constexpr Glyph kGlyphs[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".####", "#....", "#....", "#....", "#....", "#....", ".####"}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".####", "#....", "#....", "#.###", "#...#", "#...#", ".###."}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."}},
};

// The pointer leads into the constant table, so it stays valid. nullptr makes drawText refuse the
// whole text.
const Glyph* glyphFor(char character) {
    for (const auto& glyph : kGlyphs) {
        if (glyph.character == character) {
            return &glyph;
        }
    }
    return nullptr;
}

// The first character of a name, upper-cased when it is an ASCII letter; "" for an empty name.
std::string initialOf(const std::string& name) {
    if (name.empty()) {
        return {};
    }
    auto lead = static_cast<unsigned char>(name[0]);
    // Length of the UTF-8 sequence, told by the lead byte's high bits: 0xC3 >> 5 is 6, so a name
    // starting with "É" (C3 89) gives two bytes. A byte that starts no sequence counts as one.
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 1;
    // A name that ends in the middle of a sequence gives just the bytes it has.
    std::string initial = name.substr(0, std::min(length, name.size()));
    // Only one-byte initials are raised, 'a' to 'A'; a longer sequence passes through unchanged
    // and drawText later turns it down.
    if (initial.size() == 1 && initial[0] >= 'a' && initial[0] <= 'z') {
        initial[0] = static_cast<char>(initial[0] - 'a' + 'A');
    }
    return initial;
}

// A row-major pixel buffer, four bytes per pixel, that starts fully transparent. Its alpha doubles
// as the clip mask: fillDisc sets it, and fillRect and fillCircle draw nothing where it is still
// zero.
class Canvas {
public:
    Canvas(size_t width, size_t height) : _width(width), _height(height), _rgba(width * height * 4, 0) {}

    // A disc filling the canvas, anti-aliased by 4 x 4 samples per pixel.
    void fillDisc(std::array<uint8_t, 3> color) {
        // The shorter side limits the disc, which is centred on the longer one: 40 x 60 pixels
        // give radius 20 around (20, 30).
        const double radius = std::min(_width, _height) / 2.0;
        const double cx = _width / 2.0, cy = _height / 2.0;
        for (size_t y = 0; y < _height; ++y) {
            for (size_t x = 0; x < _width; ++x) {
                int inside = 0;
                for (int sy = 0; sy < 4; ++sy) {
                    for (int sx = 0; sx < 4; ++sx) {
                        // Samples sit at the centres of a 4 x 4 grid, 0.125, 0.375, 0.625 and
                        // 0.875 into the pixel, measured from the disc's centre.
                        double px = x + (sx + 0.5) / 4 - cx, py = y + (sy + 0.5) / 4 - cy;
                        inside += px * px + py * py <= radius * radius ? 1 : 0;
                    }
                }
                // A pixel with no sample inside keeps alpha 0 and so stays outside the mask for
                // later fills.
                if (inside > 0) {
                    blend(x, y, color, inside / 16.0);
                }
            }
        }
    }

    // Pixels whose centre lies inside the rectangle (pixel units) get the colour.
    void fillRect(double left, double top, double width, double height, std::array<uint8_t, 3> color) {
        for (size_t y = 0; y < _height; ++y) {
            for (size_t x = 0; x < _width; ++x) {
                double px = x + 0.5, py = y + 0.5;
                // The half-open bounds give a pixel centre on an edge shared by two glyph cells to
                // one of them, not both. The alpha test does the clipping to the disc.
                if (px >= left && px < left + width && py >= top && py < top + height && alphaAt(x, y) > 0) {
                    blend(x, y, color, 1.0);
                }
            }
        }
    }

    void fillCircle(double cx, double cy, double radius, std::array<uint8_t, 3> color) {
        for (size_t y = 0; y < _height; ++y) {
            for (size_t x = 0; x < _width; ++x) {
                double px = x + 0.5 - cx, py = y + 0.5 - cy;
                if (px * px + py * py <= radius * radius && alphaAt(x, y) > 0) {
                    blend(x, y, color, 1.0);
                }
            }
        }
    }

    // Empties the canvas, so it must be the last call on it: drawing or reading alpha afterwards
    // would index a moved-from vector.
    std::vector<uint8_t> take() { return std::move(_rgba); }

private:
    // Alpha is the fourth byte of a pixel: at width 40, pixel (3, 2) has it at (2 * 40 + 3) * 4 +
    // 3 = 335.
    uint8_t alphaAt(size_t x, size_t y) const { return _rgba[(y * _width + x) * 4 + 3]; }
    // Paints over what is there, keeping the disc's coverage as the alpha.
    void blend(size_t x, size_t y, std::array<uint8_t, 3> color, double coverage) {
        auto* pixel = &_rgba[(y * _width + x) * 4];
        // The colour bytes are stored unscaled; partial coverage shows in the alpha alone.
        pixel[0] = color[0];
        pixel[1] = color[1];
        pixel[2] = color[2];
        // The larger alpha wins, so painting never makes a pixel more transparent. 8 of 16 samples
        // give 127.5, rounded to 128; coverage 1.0 gives 255.
        pixel[3] = std::max<uint8_t>(pixel[3], static_cast<uint8_t>(std::lround(coverage * 255)));
    }

    size_t _width, _height;
    std::vector<uint8_t> _rgba;
};

constexpr std::array<uint8_t, 3> kDiscColor = {0x8E, 0x8E, 0x93};
constexpr std::array<uint8_t, 3> kInkColor = {0xFF, 0xFF, 0xFF};

// Draws the characters centred in the disc; answers false when one of them has no glyph.
bool drawText(Canvas& canvas, const std::vector<std::string>& characters, double diameter) {
    // Looked up completely before the first rectangle, so that false means nothing was drawn and
    // the caller can draw something else on the same canvas.
    std::vector<const Glyph*> glyphs;
    for (const auto& character : characters) {
        const Glyph* glyph = character.size() == 1 ? glyphFor(character[0]) : nullptr;
        if (!glyph) {
            return false;
        }
        glyphs.push_back(glyph);
    }
    // No characters counts as a failure too; that is how a contact without names ends up as a
    // silhouette.
    if (glyphs.empty()) {
        return false;
    }
    // Five columns per glyph and one blank column between neighbours: two glyphs take 11.
    const double columns = glyphs.size() * 5 + (glyphs.size() - 1);
    // The side of one glyph cell in pixels, the smaller of two limits: text height 42 % and text
    // width 62 % of the diameter. At diameter 40 one glyph gets min(2.4, 4.96) = 2.4, and two get
    // min(2.4, 24.8 / 11) = 2.25, where the width takes over.
    const double unit = std::min(diameter * 0.42 / 7, diameter * 0.62 / columns);
    double left = (diameter - columns * unit) / 2;
    const double top = (diameter - 7 * unit) / 2;
    for (const auto* glyph : glyphs) {
        for (int row = 0; row < 7; ++row) {
            for (int column = 0; column < 5; ++column) {
                if (glyph->rows[row][column] == '#') {
                    canvas.fillRect(left + column * unit, top + row * unit, unit, unit, kInkColor);
                }
            }
        }
        // Five glyph columns and the blank one.
        left += 6 * unit;
    }
    return true;
}

// Head and shoulders as two circles. At diameter 40 the head ends at y = 15.2 + 6.8 = 22 and the
// shoulders begin at 39.2 - 14.4 = 24.8, which leaves a grey gap. The lower circle reaches down to
// 53.6; the canvas and the disc's alpha cut it off.
void drawSilhouette(Canvas& canvas, double diameter) {
    canvas.fillCircle(diameter / 2, diameter * 0.38, diameter * 0.17, kInkColor);
    canvas.fillCircle(diameter / 2, diameter * 0.98, diameter * 0.36, kInkColor);
}

} // namespace

std::shared_ptr<CNAvatarImageRenderingScope>
CNAvatarImageRenderingScope::scopeWithPointSize(NSSize pointSize, CGFloat scale, bool rightToLeft,
                                                CNAvatarImageRendererStyle style) {
    auto scope = std::make_shared<CNAvatarImageRenderingScope>();
    scope->_pointSize = pointSize;
    // Zero, negative and NaN scales all fail the comparison and become 1, so the pixel size comes
    // from the points alone.
    scope->_scale = scale > 0 ? scale : 1;
    scope->_rightToLeft = rightToLeft;
    scope->_style = style;
    return scope;
}

std::shared_ptr<NSImage>
CNAvatarImageRenderer::avatarImageForContacts(const std::vector<std::shared_ptr<CNContact>>& contacts,
                                              const CNAvatarImageRenderingScope& scope) const {
    // Points to whole pixels, halves rounded away from zero: 20 points at scale 2 give 40, 12.5 at
    // scale 1 give 13.
    const auto width = static_cast<size_t>(std::lround(scope.pointSize().width * scope.scale()));
    const auto height = static_cast<size_t>(std::lround(scope.pointSize().height * scope.scale()));
    // A negative size has wrapped to a huge size_t by now and is caught by the upper limit. That
    // limit also bounds the buffer to 4096 * 4096 * 4 bytes, 64 MiB.
    if (contacts.empty() || width == 0 || height == 0 || width > 4096 || height > 4096) {
        return nullptr;
    }
    const double diameter = std::min(width, height);
    Canvas canvas(width, height);
    canvas.fillDisc(kDiscColor);

    std::string what;
    std::string initials;
    // The count is drawn digit by digit in normal order, whatever the layout direction: 12
    // contacts give "1", "2" and the name part "group 12". Each digit has a glyph, so the answer
    // of drawText needs no check.
    if (contacts.size() > 1) {
        std::string count = std::to_string(contacts.size());
        std::vector<std::string> digits;
        for (char digit : count) {
            digits.emplace_back(1, digit);
        }
        drawText(canvas, digits, diameter);
        what = "group " + count;
    } else {
        const auto& contact = contacts.front();
        std::vector<std::string> characters;
        // A null contact is treated as one with two empty names and gets the silhouette.
        for (const auto& name : {contact ? contact->givenName() : std::string(),
                                 contact ? contact->familyName() : std::string()}) {
            // Empty names are skipped, so a contact with only one of the two gets a single, larger
            // letter.
            if (auto initial = initialOf(name); !initial.empty()) {
                characters.push_back(initial);
            }
        }
        // Joined before the reversal: the image name and the accessibility description keep given
        // name first, even where the drawing shows "RA" for "AR".
        for (const auto& character : characters) {
            initials += character;
        }
        // Right to left, the given name's initial stands on the right.
        std::vector<std::string> laidOut = characters;
        if (scope.rightToLeft()) {
            std::reverse(laidOut.begin(), laidOut.end());
        }
        // One undrawable initial is enough for the silhouette; the other is not drawn alone.
        if (drawText(canvas, laidOut, diameter)) {
            what = initials;
        } else {
            drawSilhouette(canvas, diameter);
            what = "silhouette";
        }
    }

    std::string name =
        fmt::format("avatar {} {}x{}{}", what, width, height, scope.rightToLeft() ? " rtl" : "");
    auto image =
        NSImage::imageWithCGImage(CGImage::make(width, height, canvas.take(), name), scope.pointSize());
    // Empty for a group. A silhouette still carries the initials that could not be drawn, if the
    // contact has some.
    image->setAccessibilityDescription(initials);
    return image;
}
