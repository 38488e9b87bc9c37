#pragma once
// Shows a note of the older HTML format read-only in the web view of the interface file
// "MacNoteZiravazController". The note belongs to the older store's main-thread context.
//
// Main thread only.
#include "appkit/NSViewController.h"
#include "coredata/Forward.h"
#include "foundation/NSGeometry.h"
#include <memory>
#include <string>

class NFNote;
class NoteHTMLEditorView;

class MacNoteZiravazController : public NSViewController {
public:
    MacNoteZiravazController() = default;
    [[nodiscard]] static std::shared_ptr<MacNoteZiravazController> make() {
        return std::make_shared<MacNoteZiravazController>();
    }
    ~MacNoteZiravazController() override;

    std::string nibName() const override;
    // The web view becomes read-only; then the first update (with no note when the view is
    // loaded before setNote).
    void awakeFromNib() override;

    std::shared_ptr<NFNote> note() const { return _note; }
    // Nothing happens for the note already shown; another note is stored and shown.
    void setNote(const std::shared_ptr<NFNote>& note);

    // The outlet of the interface file.
    std::shared_ptr<NoteHTMLEditorView> webView() const { return _webView; }
    void setWebView(const std::shared_ptr<NoteHTMLEditorView>& webView) { _webView = webView; }

    // The older store's main-thread context (nil while that store is not available).
    std::shared_ptr<NSManagedObjectContext> managedObjectContext() const;

    // Gives the web view the note's HTML and attachments.
    void updateViewForNote();
    // Builds the web view in code instead of the interface file: a new web view with the note,
    // pinned to every edge of the controller's view, read-only. The rectangle is not used.
    void setupHTMLNoteZiravazWithFrame(NSRect frame);

private:
    std::shared_ptr<NFNote> _note;
    std::shared_ptr<NoteHTMLEditorView> _webView;
};
