#pragma once
// The view that shows a note of the older HTML format: it keeps the HTML and the attachments it
// is given and shows the HTML's text (block elements on lines of their own, list items with a
// bullet, scripts and styles left out).
#include "appkit/NSView.h"
#include <memory>
#include <string>
#include <vector>

class NoteHTMLEditorView : public NSView {
public:
    explicit NoteHTMLEditorView(NSRect frame = {}) : NSView(frame) {}
    [[nodiscard]] static std::shared_ptr<NoteHTMLEditorView> make(NSRect frame = {}) {
        return std::make_shared<NoteHTMLEditorView>(frame);
    }

    // setHtmlString:attachments:
    void setHtmlString(const std::string& htmlString, std::vector<std::shared_ptr<NSObject>> attachments);
    const std::string& htmlString() const { return _htmlString; }
    const std::vector<std::shared_ptr<NSObject>>& attachments() const { return _attachments; }
    // The text the HTML shows.
    const std::string& text() const { return _text; }
    bool isEditable() const { return _editable; }
    void setEditable(bool editable) { _editable = editable; }

    // The text of an HTML document (the parse used by the view).
    static std::string textFromHTML(const std::string& html);

    bool isFlipped() const override { return true; }
    void drawRect(NSRect dirtyRect) override;
    std::string standin_viewTreeDumpText() const override { return _text; }
    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;
    std::string accessibilityRole() const override { return "AXWebArea"; }

private:
    std::string _htmlString;
    std::vector<std::shared_ptr<NSObject>> _attachments;
    std::string _text;
    bool _editable = true;
};
