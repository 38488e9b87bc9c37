#pragma once
// The layout manager of note text (base of the system's SVLayoutManager): lays out and draws
// the styled text with the markers of bulleted, dashed and numbered lists, holds the view
// provider of each placed attachment (through the platform), and tells hideSupplementalView /
// unhideSupplementalView as an attachment's text leaves and enters the text view's visible area
// (checked after every draw, and by updateSupplementalViewVisibility).
#include <memory>
#include <set>
#include <string>
#include "appkit/text/NSLayoutManager.h"

class NSTextView;
class SVTextController;
class TTTextStorage;

class SVBaseLayoutManager : public NSLayoutManager {
public:
    SVBaseLayoutManager() = default;
    static std::shared_ptr<SVBaseLayoutManager> make() { return std::make_shared<SVBaseLayoutManager>(); }
    ~SVBaseLayoutManager() override = default;

    // The text storage as the note's storage, and its styler as text controller (nullptr when
    // either is not one).
    std::shared_ptr<TTTextStorage> ttTextStorage() const;
    std::shared_ptr<SVTextController> textController() const;
    // The first text container and its text view; setTextView hands the view the container.
    std::shared_ptr<NSTextContainer> textContainer() const;
    std::shared_ptr<NSTextView> textView() const;
    void setTextView(const std::shared_ptr<NSTextView>& textView);

    // Link appearance of note text.
    static NSAttributes defaultLinkTextAttributes();

    // Draws the markers of the list paragraphs that start in the range.
    virtual void drawListStylesForCharacterRange(NSRange characterRange, NSPoint origin);
    // List markers, then the text; then the visibility of attachment views is brought up to date.
    void drawGlyphsForGlyphRange(NSRange glyphRange, NSPoint origin) override;

    // Called as an attachment's view leaves / enters the visible area (pairs per identifier).
    // The base hides and shows the view; unhide answers whether it was hidden.
    virtual void hideSupplementalView(const std::shared_ptr<NSView>& view, const std::string& identifier);
    virtual bool unhideSupplementalView(const std::shared_ptr<NSView>& view, const std::string& identifier);
    // Hides the placed attachment views whose characters are outside the visible area and shows
    // those that came back.
    void updateSupplementalViewVisibility();
    // Identifiers currently told hidden.
    const std::set<std::string>& hiddenSupplementalViewIdentifiers() const { return _hiddenIdentifiers; }

private:
    std::set<std::string> _hiddenIdentifiers;
};
