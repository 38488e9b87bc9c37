#pragma once
// The typesetter of note text: list paragraphs (checklists among them) have their line
// fragments narrowed by the list indent of the text controller, on the side where their lines
// start. Every note layout manager sets a new one as its typesetter.
#include "appkit/text/NSTypesetter.h"
#include <memory>

class SVBaseLayoutManager;
class SVTextController;
class TTParagraphStyle;

// Adopted by the layout manager of note text (SVLayoutManager): only its lines get list indents.
class SVMNoteTextLayoutManager {
public:
    virtual ~SVMNoteTextLayoutManager() = default;
};

class SVMTypesetter : public NSATSTypesetter {
public:
    SVMTypesetter() = default;
    [[nodiscard]] static std::shared_ptr<SVMTypesetter> make() { return std::make_shared<SVMTypesetter>(); }

    // The styler of the layout manager's text storage when that is a note text storage; nullptr
    // otherwise.
    std::shared_ptr<SVTextController> textController() const;

    void getLineFragmentRect(NSRect* lineFragmentRect, NSRect* lineFragmentUsedRect, NSRect* remainingRect,
                             NSUInteger startingGlyphIndex, NSRect proposedRect, CGFloat lineSpacing,
                             CGFloat paragraphSpacingBefore, CGFloat paragraphSpacingAfter) override;

private:
    bool isNoteTextLayoutManager(const std::shared_ptr<NSLayoutManager>& layoutManager);
    std::weak_ptr<NSLayoutManager> _checkedLayoutManager;
    bool _isNoteTextLayoutManager = false;
    SVBaseLayoutManager* _baseLayoutManager = nullptr;
    std::shared_ptr<NSObject> _lastStyleObject;
    const TTParagraphStyle* _lastNoteStyle = nullptr;
};
