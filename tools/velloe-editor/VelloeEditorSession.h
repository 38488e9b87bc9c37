#pragma once
// An editing session of velloe-editor: one note of the store shown in an SVMacTextView inside a
// window, with the host editor's controller and delegate around it, driven by scripted actions.
//
// An action is one string: a name and its words ("type Hello", "select 0 5", "drop-file a.png
// b.pdf"); words may be quoted with "..." or '...' (backslash escapes inside double quotes).
// Every action is looked up in one table (VelloeEditorActions): later tools register more with
// VelloeRegisterEditorAction, and the program learns them from the same table.
//
// Each action reports what it changed: the text replaced (from a comparison of the text before
// and after), the selection, and lines of its own (warnings the editor showed, what a drop did,
// the pasteboard's types, the pages of a print). Edits are undone and redone by action, as the
// host's undo manager groups the editor's changes.
#include "foundation/NSData.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include "foundation/NSRange.h"
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSUndoManager;
class NSWindow;
class SVMacTextView;
class SVNote;
class SVTextController;
class VelloeEditorController;

// What one action did.
struct VelloeEditorActionResult {
    bool ok = true;
    std::vector<std::string> lines; // what the action reports, in order
    std::string jsonFields; // extra JSON members of the action's own ("name": value, ...), may be empty
    static VelloeEditorActionResult failure(std::string message) {
        VelloeEditorActionResult result;
        result.ok = false;
        result.lines.push_back(std::move(message));
        return result;
    }
};

class VelloeEditorSession;

struct VelloeEditorAction {
    std::string name;
    std::string arguments; // for the help ("TEXT", "START LENGTH", "PATH...")
    std::string summary;
    size_t minimumWords = 0; // words after the name
    size_t maximumWords = 0; // SIZE_MAX: any number
    // Whether the action edits the note (it is then one step of undo).
    bool edits = false;
    std::function<VelloeEditorActionResult(VelloeEditorSession&, const std::vector<std::string>& words)> run;
};

// The table of actions, in the order they were registered.
const std::vector<VelloeEditorAction>& VelloeEditorActions();
// Adds an action (a later one of the same name replaces the earlier).
void VelloeRegisterEditorAction(VelloeEditorAction action);
const VelloeEditorAction* VelloeFindEditorAction(const std::string& name);
// The help text of every action, one line each.
std::string VelloeEditorActionsHelp();

// Adds lines to the report of every action (after the action's own lines): an area reports what
// it shows, as the table actions report the table being edited.
void VelloeRegisterEditorReporter(std::function<std::vector<std::string>(VelloeEditorSession&)> reporter);

// The paragraphs of the text as the editor shows them (ranges with their line break), and the
// empty line after a final line break, which is a paragraph of its own there: (length, 0).
std::vector<NSRange> VelloeEditorParagraphRanges(std::u16string_view text);

// Splits an action string into words; an error for an unterminated quote, an empty action or
// text that is not UTF-8.
[[nodiscard]] std::expected<std::vector<std::string>, std::string>
VelloeSplitEditorAction(const std::string& action);
// Checks an action string against the table (name and number of words).
[[nodiscard]] std::expected<void, std::string> VelloeCheckEditorAction(const std::string& action);

class VelloeEditorSession {
public:
    // Opens the note (its identifier, search identifier or application URL) of the shared note
    // context in an editor of the size (points). An error line when the note is not found, is
    // locked, or is of the older format.
    [[nodiscard]] static std::expected<std::unique_ptr<VelloeEditorSession>, std::string>
    open(const std::string& noteName, NSSize size);
    ~VelloeEditorSession();

    // Runs one action string (already checked); the main queue is drained afterwards.
    VelloeEditorActionResult run(const std::string& action);
    // Ends editing, as closing the editor does (the text view gives up the keyboard: a mention or
    // hashtag still being typed is confirmed); a line for each one it confirmed or left as text.
    std::vector<std::string> endEditing();
    // Saves the note as the editor does when it ends editing: YES when the session changed it
    // (written now, or already by a drop or paste that saves at once), NO when nothing changed
    // (nothing is written then, so the note keeps its modification date and change count); an
    // error line when the store refused the
    // save, or when another process saved the note since the session opened it (its change
    // would be lost: nothing is written then).
    [[nodiscard]] std::expected<bool, std::string> save();
    // Whether the store holds a text of this session that a step saved at once (a paste, a
    // drop): after a failed save, that much of the session is stored and the rest is not.
    bool storedPartOfThisSession() const { return _openedNoteData != _noteDataAtOpen; }

    const std::shared_ptr<SVMacTextView>& view() const { return _view; }
    const std::shared_ptr<SVNote>& note() const { return _note; }
    const std::shared_ptr<NSWindow>& window() const { return _window; }
    VelloeEditorController& controller() const { return *_controller; }
    NSUndoManager& undoManager() const { return *_undoManager; }

    // The text with one U+FFFC per attachment, paragraph by paragraph with style and checklist
    // state, and the attachments (readable lines); the JSON form of the same.
    std::vector<std::string> dumpLines() const;
    std::string dumpJSON() const;
    // The note's title as its text now gives it.
    std::string title() const;
    // A point in the view at the insertion point (where drops and clicks land).
    NSPoint insertionPoint() const;
    // Takes the store's copy of the note as this session's own when this session wrote it.
    void noteSavesOfThisSession();
    // Drains the main queue (sheets ending, delayed updates).
    void runMainQueue();
    // Before each step: when the store's files changed since the last look (another program, or
    // this one, saved), the note's tokens are read again, and those another program changed
    // (a hashtag or a mention renamed) restyle wherever the note shows them. The look itself is
    // the files' change stamp: no store read while nothing was written.
    void takeTokenChangesOfOtherPrograms();
    // The warnings the editor asked the host to show since the last call.
    std::vector<std::string> takeWarnings();
    // What the user is told as the note opens (a note too long to edit is opened read-only);
    // empty when nothing.
    const std::string& notice() const { return _notice; }

private:
    VelloeEditorSession() = default;
    // Why the session's changes may not be written into the note as the store holds it now (it was
    // deleted, trashed or moved to another account), with where the text is kept; nothing when
    // they may, or when there is nothing to write.
    std::optional<std::string> whyTheNoteTakesNothing();
    // Puts the session's text in a file and answers `why` with where it is kept.
    std::string keepTextOfANoteGone(const std::string& why);
    std::shared_ptr<SVNote> _note;
    std::shared_ptr<SVTextController> _textController;
    std::shared_ptr<SVMacTextView> _view;
    std::shared_ptr<NSWindow> _window;
    std::shared_ptr<VelloeEditorController> _controller;
    std::shared_ptr<NSObject> _delegate;
    std::shared_ptr<NSUndoManager> _undoManager;
    std::optional<NSData> _openedNoteData; // what the store held when last read or written here
    std::optional<NSData> _noteDataAtOpen;
    std::optional<NSData> _datedNoteData; // the text the note's modification date was last set for
    uint64_t _tableWritesAtOpen = 0;      // the tables' write count when the note was opened
    // Whether a context saved (on any thread), or a table wrote, since noteSavesOfThisSession
    // last read the store: only then can the store hold a text of this session, and the note's
    // stored text is not read (whole) after every step.
    std::shared_ptr<std::atomic<bool>> _savedSinceLastLook = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<NSObject> _saveObserver;
    uint64_t _tableWritesLooked = 0;
    std::vector<int64_t> _storeStamp; // the store files' change stamp at the last look for tokens
    std::string _notice;
};

// Resolves a note name against the shared note context (see open); nullptr when not found.
std::shared_ptr<SVNote> VelloeEditorFindNote(const std::string& noteName);
