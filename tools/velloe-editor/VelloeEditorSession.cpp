#include "VelloeEditorSession.h"
#include "VelloeEditorController.h"
#include "appkit/NSApplication.h"
#include "appkit/NSPasteboard.h"
#include "appkit/NSScrollView.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "coredata/CoreData.h"
#include "editor/SVMacTextView.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSString.h"
#include "foundation/NSURL.h"
#include "foundation/NSUndoManager.h"
#include "host_kit/VelloeHostKit.h"
#include "velloe_shared/SVAppURLUtilities.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_shared/SVStoreWrite.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableAttachmentProvider.h"
#include "velloe_ui/SVTextAttachment.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/TTTextStorage.h"
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- The host editor ----

// The count is that of the files dropped, not of those too large: with several, it says no more
// than that one of them at least was.
void VelloeEditorController::warnUserAttachmentSizeExceededWithAttachmentCount(NSUInteger count) {
    _warnings.push_back(fmt::format("warning: {} too large to attach",
                                    count == 1 ? std::string("the file is")
                                               : fmt::format("at least one of the {} files is", count)));
}
void VelloeEditorController::warnUserAttachmentNotSupportedForPasswordProtectedNotesWithAttachmentCount(
    NSUInteger count) {
    _warnings.push_back(fmt::format("warning: {} {} cannot be added to a locked note", count,
                                    count == 1 ? "attachment" : "attachments"));
}
void VelloeEditorController::warnUserAttachmentLimitExceeded() {
    _warnings.push_back("warning: the note cannot hold more attachments");
}

void VelloeEditorController::warnUserAttachmentsCouldNotBeRead(const std::vector<std::string>& fileNames) {
    std::string names;
    for (const auto& name : fileNames)
        names += (names.empty() ? "" : ", ") + VelloeQuoted(name);
    _warnings.push_back(fmt::format("warning: {} could not be read and {} not attached", names,
                                    fileNames.size() == 1 ? "was" : "were"));
}

void VelloeEditorController::warnUserPromisedFilesDidNotArrive(NSUInteger count, const std::string& reason) {
    _warnings.push_back(fmt::format("warning: {} promised {} did not arrive and {} not attached ({})", count,
                                    count == 1 ? "file" : "files", count == 1 ? "was" : "were",
                                    VelloeHostEscapedText(reason)));
}

void VelloeEditorController::warnUserPasteboardCouldNotBeRead(const std::vector<std::string>& types) {
    std::string names;
    for (const auto& type : types)
        names += (names.empty() ? "" : ", ") + VelloeQuoted(type);
    _warnings.push_back(fmt::format("warning: the pasteboard holds nothing the editor can read ({}); nothing "
                                    "was pasted",
                                    names));
}

void VelloeEditorController::warnUserNoteTextLengthExceeded(NSUInteger length, NSUInteger limit) {
    _warnings.push_back(fmt::format("warning: the note would be {} characters long, and a note holds fewer "
                                    "than {}; nothing was changed",
                                    length, limit));
}

std::vector<NSRange> VelloeEditorController::selectedParagraphs() const {
    std::vector<NSRange> paragraphs;
    auto view = _view.lock();
    auto storage = view ? view->textStorage() : nullptr;
    if (!storage)
        return paragraphs;
    const std::u16string text = storage->string();
    NSRange selection = NSClampRange(view->selectedRange(), text.size());
    for (const auto& paragraph : NSString::paragraphRanges(text)) {
        const bool caretInside =
            selection.length == 0 && selection.location >= paragraph.location &&
            (selection.location < NSMaxRange(paragraph) || NSMaxRange(paragraph) == text.size());
        if (caretInside || NSIntersectionRange(paragraph, selection).length > 0)
            paragraphs.push_back(paragraph);
    }
    return paragraphs;
}

bool VelloeEditorController::hasListOrFixedWidthSelection() {
    auto view = _view.lock();
    auto storage = view ? view->textStorage() : nullptr;
    for (const auto& paragraph : selectedParagraphs()) {
        auto style =
            NSDictionaryValue(storage->attributesAtIndex(paragraph.location), TTAttributeNameParagraphStyle)
                .object<TTParagraphStyle>();
        if (style && (style->isList() || style->style() == TTParagraphStyleMonospaced))
            return true;
    }
    return false;
}

void VelloeEditorController::changeIndent(int delta) {
    auto view = _view.lock();
    auto storage = view ? std::dynamic_pointer_cast<TTTextStorage>(view->textStorage()) : nullptr;
    if (!storage)
        return;
    std::vector<std::pair<NSRange, std::shared_ptr<TTParagraphStyle>>> edits;
    for (const auto& paragraph : selectedParagraphs()) {
        auto style =
            NSDictionaryValue(storage->attributesAtIndex(paragraph.location), TTAttributeNameParagraphStyle)
                .object<TTParagraphStyle>();
        if (!style || !style->isList())
            continue;
        const NSInteger indent = std::clamp<NSInteger>(static_cast<NSInteger>(style->indent()) + delta, 0, 9);
        if (static_cast<NSUInteger>(indent) == style->indent())
            continue;
        auto copy = style->mutableCopy();
        copy->setIndent(static_cast<NSUInteger>(indent));
        edits.emplace_back(paragraph, copy->copy());
    }
    if (edits.empty())
        return;
    storage->beginEditing();
    for (const auto& [range, style] : edits)
        storage->addAttribute(TTAttributeNameParagraphStyle, NSAny(style), range);
    storage->endEditing();
    if (auto controller = view->textController())
        controller->styleText(*storage,
                              NSMakeRange(edits.front().first.location,
                                          NSMaxRange(edits.back().first) - edits.front().first.location));
    view->didChangeText();
}

// ---- Opening ----

namespace {
// What changes whenever a program writes the store: the device, file number, size and change time
// of its database and of the database's write-ahead log (a commit lands in the log first).
std::vector<int64_t> storeChangeStamp() {
    auto noteContext = SVNoteContext::sharedContext();
    if (!noteContext)
        return {};
    const std::string database = noteContext->storeDirectory() + "/" + kSVModernStoreFilename;
    std::vector<int64_t> stamp;
    for (const auto& path : {database, database + "-wal"}) {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            stamp.insert(stamp.end(), {-1, 0, 0, 0, 0});
            continue;
        }
        stamp.insert(stamp.end(),
                     {static_cast<int64_t>(status.st_dev), static_cast<int64_t>(status.st_ino),
                      static_cast<int64_t>(status.st_size), static_cast<int64_t>(status.st_mtim.tv_sec),
                      static_cast<int64_t>(status.st_mtim.tv_nsec)});
    }
    return stamp;
}
} // namespace

namespace {
std::shared_ptr<SVNote> noteOfObject(const std::shared_ptr<NSManagedObject>& object) {
    if (auto note = std::dynamic_pointer_cast<SVNote>(object))
        return note;
    if (auto attachment = std::dynamic_pointer_cast<SVAttachment>(object))
        return attachment->note();
    return nullptr;
}
} // namespace

std::shared_ptr<SVNote> VelloeEditorFindNote(const std::string& name) {
    auto noteContext = SVNoteContext::sharedContext();
    auto context = noteContext ? noteContext->managedObjectContext() : nullptr;
    if (!context || name.empty())
        return nullptr;
    if (name.starts_with(kSVAppURLScheme + ":")) {
        auto url = NSURL::URLWithString(name);
        auto identifier = url ? SVAppURLUtilities::noteIdentifierMentionedInURL(*url) : std::nullopt;
        return identifier ? SVNote::noteWithIdentifier(*identifier, *context) : nullptr;
    }
    if (name.starts_with("x-coredata:")) {
        auto coordinator = context->persistentStoreCoordinator();
        auto objectID = coordinator ? coordinator->managedObjectIDForURIRepresentation(name) : nullptr;
        if (!objectID)
            return nullptr;
        auto object = context->existingObjectWithID(objectID);
        return object ? noteOfObject(*object) : nullptr;
    }
    if (auto note = SVNote::noteWithIdentifier(name, *context))
        return note;
    if (auto attachment = SVAttachment::attachmentWithIdentifier(name, *context))
        return attachment->note();
    return nullptr;
}

std::expected<std::unique_ptr<VelloeEditorSession>, std::string>
VelloeEditorSession::open(const std::string& noteName, NSSize size) {
    auto note = VelloeEditorFindNote(noteName);
    if (!note)
        return std::unexpected(fmt::format("no note {} in the store", VelloeQuoted(noteName)));
    if (note->isPasswordProtected())
        return std::unexpected("the note is locked; velloe-editor does not open locked notes");
    if (note->isDeletedOrInTrash())
        return std::unexpected("the note is in the trash");
    if (!note->mergeableString())
        return std::unexpected("the note's text cannot be read");

    std::unique_ptr<VelloeEditorSession> session(new VelloeEditorSession());
    session->_note = note;
    session->_openedNoteData = note->noteData();
    session->_noteDataAtOpen = session->_openedNoteData;
    session->_datedNoteData = session->_openedNoteData;
    session->_tableWritesAtOpen = SVTableAttachmentProvider::writeCount();
    session->_tableWritesLooked = session->_tableWritesAtOpen;
    session->_saveObserver = NSNotificationCenter::defaultCenter()->addObserverForName(
        NSManagedObjectContextDidSaveNotification, NSAny(), nullptr,
        [saved = session->_savedSinceLastLook](const NSNotification&) { saved->store(true); });
    session->_undoManager = NSUndoManager::make();
    session->_window = NSWindow::make(NSMakeRect(0, 0, size.width, size.height));
    auto view = SVMacTextView::makeFromInterfaceFile(NSMakeRect(0, 0, size.width, size.height));
    view->setupTextViewLayout();
    session->_textController = SVTextController::make();
    session->_textController->setNote(note, false, view->layoutManager());
    session->_controller = std::make_shared<VelloeEditorController>(note, view);
    session->_delegate = std::make_shared<VelloeEditorDelegate>();
    view->setEditorController(session->_controller);
    view->setEditorDelegate(session->_delegate);
    view->setEditable(true);
    if (auto storage = view->ttTextStorage())
        storage->setWantsUndoCommands(false); // the host's undo manager keeps the steps
    // As the host editor shows it: the text view in a scroll view filling the window, so what
    // lies beyond the window (the rows of a long table) is out of view until scrolled to.
    auto scroll = std::make_shared<NSScrollView>(NSMakeRect(0, 0, size.width, size.height));
    scroll->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable); // it fills the window
    view->setVerticallyResizable(true);
    view->setMinSize(size);
    view->setMaxSize(NSMakeSize(size.width, 1e7));
    scroll->setDocumentView(view);
    if (auto content = session->_window->contentView())
        content->addSubview(scroll);
    view->sizeToFit();
    session->_view = view;
    // A note longer than a note may be (written before the limit held everywhere) is shown but
    // not edited: every change would have to shorten it first.
    if (const NSUInteger length = view->textStorage() ? view->textStorage()->length() : 0;
        !note->allowsNewTextLength(length)) {
        view->setEditable(false);
        session->_notice =
            fmt::format("the note is {} characters long, and a note holds fewer than {}: it is "
                        "opened read-only",
                        length, SVNote::maxNoteTextLength());
    }
    session->_window->makeKeyAndOrderFront(nullptr);
    (void)session->_window->makeFirstResponder(view);
    view->setSelectedRange(NSMakeRange(view->textStorage() ? view->textStorage()->length() : 0, 0));
    session->runMainQueue();
    session->_storeStamp = storeChangeStamp();
    return session;
}

VelloeEditorSession::~VelloeEditorSession() {
    if (_saveObserver)
        NSNotificationCenter::defaultCenter()->removeObserver(_saveObserver);
    if (_view)
        _view->removeFromTextStorage();
    if (_window)
        _window->close();
}

std::vector<std::string> VelloeEditorSession::endEditing() {
    struct Pending {
        std::u16string typed;
        const char* kind;
    };
    std::vector<Pending> pending;
    auto storage = _view->ttTextStorage();
    auto occurrences = [&](const std::u16string& typed) {
        size_t count = 0;
        const std::u16string& text = storage->string();
        for (size_t at = text.find(typed); at != std::u16string::npos;
             at = text.find(typed, at + typed.size()))
            ++count;
        return count;
    };
    std::vector<size_t> before;
    if (storage) {
        for (const auto& [range, kind] :
             {std::pair{SVMentionsController::rangeOfUnconfirmedMentionInTextStorage(*storage), "mention"},
              std::pair{SVHashtagController::rangeOfUnconfirmedHashtagInTextStorage(*storage), "hashtag"}}) {
            if (range.location == NSNotFound || range.length == 0)
                continue;
            pending.push_back({storage->string().substr(range.location, range.length), kind});
            before.push_back(occurrences(pending.back().typed));
        }
    }
    if (_window)
        (void)_window->makeFirstResponder(nullptr);
    runMainQueue();
    std::vector<std::string> lines;
    for (size_t i = 0; i < pending.size(); ++i) {
        const bool confirmed = storage && occurrences(pending[i].typed) < before[i];
        lines.push_back(confirmed ? fmt::format("editing ended: {} confirmed as a {}",
                                                VelloeQuoted(NSUTF8(pending[i].typed)), pending[i].kind)
                                  : fmt::format("editing ended: {} names no {} and stays text",
                                                VelloeQuoted(NSUTF8(pending[i].typed)),
                                                std::string(pending[i].kind) == "mention"
                                                    ? "participant of the note's share"
                                                    : "hashtag"));
    }
    return lines;
}

void VelloeEditorSession::takeTokenChangesOfOtherPrograms() {
    auto stamp = storeChangeStamp();
    if (stamp == _storeStamp)
        return;
    _storeStamp = std::move(stamp);
    if (_note && _note->refreshInlineAttachmentsChangedInStore() > 0)
        runMainQueue(); // the texts showing them take the notices and restyle
}

void VelloeEditorSession::runMainQueue() {
    for (int turn = 0; turn < 100 && NSRunLoop::main().standin_runUntilIdle() > 0; ++turn) {
    }
}

std::vector<std::string> VelloeEditorSession::takeWarnings() {
    return _controller->takeWarnings();
}

NSPoint VelloeEditorSession::insertionPoint() const {
    NSRect caret = _view->insertionPointRect();
    return NSMakePoint(caret.origin.x + caret.size.width / 2, caret.origin.y + caret.size.height / 2);
}

namespace {
// The note's text as the store holds it now (read through a context of its own).
std::optional<NSData> storedNoteData(const std::string& identifier) {
    auto noteContext = SVNoteContext::sharedContext();
    if (!noteContext)
        return std::nullopt;
    auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    context->setPersistentStoreCoordinator(noteContext->persistentStoreCoordinator());
    std::optional<NSData> data;
    context->performBlockAndWait([&] {
        if (auto note = SVNote::noteWithIdentifier(identifier, *context))
            data = note->noteData();
    });
    return data;
}

// Edits that cancel out (typing, then undo) leave the text the store holds, but on their way
// each edit wrote the text into the note, counted a change and recorded this replica as a writer
// of it. With the text back as stored, those marks describe no change: they are put back to what
// the store holds, so that the note is not saved, dated or synced for nothing. Anything else
// changed in the context (another value of the note, another object) is left to be saved.
void forgetBookkeepingOfEditsThatCancelledOut(NSManagedObjectContext& context, SVNote& note) {
    namespace K = SVNoteStoreKey;
    if (!context.insertedObjects().empty() || !context.deletedObjects().empty())
        return;
    for (const auto& object : context.updatedObjects())
        if (object.get() != &note && object->hasChanges())
            return;
    const std::vector<std::string> bookkeeping = {K::changeCount, K::replicaIDToUserIDDictData,
                                                  K::replicaIDToVelloeVersionData};
    const NSDictionary changed = note.changedValues();
    if (changed.empty())
        return;
    for (const auto& [key, value] : changed)
        if (std::find(bookkeeping.begin(), bookkeeping.end(), key) == bookkeeping.end())
            return;
    std::vector<std::string> keys;
    for (const auto& [key, value] : changed)
        keys.push_back(key);
    for (const auto& [key, committed] : note.committedValuesForKeys(keys))
        note.setValue(committed, key);
}
} // namespace

void VelloeEditorSession::noteSavesOfThisSession() {
    // A drop saves the note at once: what the store holds is then this session's own text.
    const uint64_t tableWrites = SVTableAttachmentProvider::writeCount();
    if (!_savedSinceLastLook->exchange(false) && tableWrites == _tableWritesLooked)
        return;
    _tableWritesLooked = tableWrites;
    auto stored = storedNoteData(_note->identifier());
    if (stored && stored == _note->noteData())
        _openedNoteData = stored;
}

std::string VelloeEditorSession::keepTextOfANoteGone(const std::string& why) {
    // The text as the session shows it, in a file of its own that only this user may read: the
    // note it was typed into is no longer one the user can see, and the text is not lost.
    // A table stands in it as its cells, a tab between cells and a line per row, as the live table
    // holds them (its own write may be what the store refused).
    std::u16string shown;
    if (auto storage = _view ? _view->textStorage() : nullptr) {
        const std::u16string string = storage->string();
        for (NSUInteger at = 0; at < string.size(); ++at) {
            auto textAttachment =
                string[at] == NSAttachmentCharacter
                    ? NSDictionaryValue(storage->attributesAtIndex(at), NSAttachmentAttributeName)
                          .object<SVBaseTextAttachment>()
                    : nullptr;
            auto attachment = textAttachment ? textAttachment->attachment() : nullptr;
            auto provider = attachment && attachment->isTable()
                                ? SVTableAttachmentProvider::sharedProviderForAttachment(attachment)
                                : nullptr;
            auto table = provider ? provider->table() : nullptr;
            if (!table) {
                shown.push_back(string[at]);
                continue;
            }
            shown += u"\n";
            for (NSUInteger row = 0; row < table->rowCount(); ++row) {
                for (NSUInteger column = 0; column < table->columnCount(); ++column) {
                    if (column > 0)
                        shown += u"\t";
                    shown += table->stringForColumnID(table->identifierForColumnAtIndex(column),
                                                      table->identifierForRowAtIndex(row));
                }
                shown += u"\n";
            }
        }
    }
    const std::string text = NSUTF8(shown);
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder && *folder ? folder : "/tmp") + "/velloe-editor-unsaved-XXXXXX.txt";
    const int fd = ::mkstemps(path.data(), 4);
    bool written = fd >= 0;
    for (size_t at = 0; written && at < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + at, text.size() - at);
        written = wrote > 0;
        at += wrote > 0 ? static_cast<size_t>(wrote) : 0;
    }
    if (fd >= 0 && ::close(fd) != 0)
        written = false;
    if (!written) {
        if (fd >= 0)
            ::unlink(path.c_str());
        return VelloeHostEscapedText(why + "; the text typed here could not be kept in a file either");
    }
    return VelloeHostEscapedText(why + "; the text typed here is kept in " + path);
}

std::optional<std::string> VelloeEditorSession::whyTheNoteTakesNothing() {
    // Nothing of this session goes into a note that another program deleted, trashed or moved to
    // another account meanwhile (a move there copies the note and deletes this one): the user
    // would never see it again. Asked of the store only when there is something to write.
    auto noteContext = SVNoteContext::sharedContext();
    auto context = _note->managedObjectContext();
    // A note made here and not saved yet is in no store for another program to change.
    if (!noteContext || _note->isInserted() ||
        (_note->noteData() == _openedNoteData && !(context && context->hasChanges()) &&
         !SVTableAttachmentProvider::anyHasPendingSave()))
        return std::nullopt;
    auto place = SVStoredNotePlaceNow(*noteContext, _note->identifier());
    if (place.isLive())
        return std::nullopt;
    return keepTextOfANoteGone(place.whyNotLive());
}

std::expected<bool, std::string> VelloeEditorSession::save() {
    if (!_note->saveNoteDataIfNeeded())
        return std::unexpected("the note's text cannot be written");
    // Before the tables' own saves, which write into the note's tables.
    if (auto gone = whyTheNoteTakesNothing())
        return std::unexpected(*gone);
    // The tables' pending saves first: they merge with what the store holds, so they are written
    // even when the note's text is not.
    if (auto flushed = SVTableAttachmentProvider::flushAll(); !flushed) {
        // A table's write refused because the note is gone meanwhile: said as for the text, and
        // the tables' text is kept with it.
        if (auto noteContext = SVNoteContext::sharedContext(); noteContext && !_note->isInserted())
            if (auto place = SVStoredNotePlaceNow(*noteContext, _note->identifier()); !place.isLive())
                return std::unexpected(keepTextOfANoteGone(place.whyNotLive()));
        return std::unexpected(
            fmt::format("a table of the note was not saved: {}", flushed.error().localizedDescription()));
    }
    bool tablesWritten = SVTableAttachmentProvider::writeCount() != _tableWritesAtOpen;
    // A run that changed nothing writes nothing: the note keeps its modification date and change
    // count, as the date line and syncing read them.
    if (!_note->saveNoteDataIfNeeded())
        return std::unexpected("the note's text cannot be written");
    auto context = _note->managedObjectContext();
    // Nothing left to write: a drop, a paste or a table's save may have written the session's
    // change already. Those saves write the text only: a text whose change the note's
    // modification date does not show yet is dated here.
    const bool dated = _note->noteData() == _datedNoteData;
    if (_note->noteData() == _openedNoteData && dated && context)
        forgetBookkeepingOfEditsThatCancelledOut(*context, *_note);
    if (_note->noteData() == _openedNoteData && !(context && context->hasChanges()) && dated)
        return tablesWritten || _note->noteData() != _noteDataAtOpen;
    // The note's own save: checked again and written under the store's write lock, which every
    // writer takes for its save, so that no other program deletes, moves or rewrites the note
    // between the check and the write.
    std::optional<SVStoreWriteLock> lock;
    if (auto noteContext = SVNoteContext::sharedContext()) {
        auto locked = noteContext->lockForWriting();
        if (!locked)
            return std::unexpected("the store did not save the note: " +
                                   VelloeHostStoreErrorText(locked.error()));
        lock.emplace(std::move(*locked));
    }
    if (auto gone = whyTheNoteTakesNothing())
        return std::unexpected(*gone);
    if (storedNoteData(_note->identifier()) != _openedNoteData)
        return std::unexpected(
            "another program saved the note while it was open here; this session's changes were not saved");
    _note->updateChangeCount();
    // The store's own word for a save that failed: a store that was busy for as long as the save
    // waited, or one removed or replaced while the note was open here.
    auto failure = [](const NSError& error) {
        return "the store did not save the note: " + VelloeHostStoreErrorText(error);
    };
    if (auto saved = _note->updateModificationDateAndChangeCountAndSaveImmediately(); !saved) {
        // Another program saved the note meanwhile without changing its text (a table's write
        // gives the note a new title or snippet): this session's values go over theirs one by one,
        // the title and snippet are read again from the text and the tables as stored, and the
        // note is saved once more. Any other failure would only fail again.
        if (saved.error().code() != NSManagedObjectMergeError)
            return std::unexpected(failure(saved.error()));
        if (!context || storedNoteData(_note->identifier()) != _openedNoteData)
            return std::unexpected("the store did not save the note");
        context->refreshObject(_note, true);
        for (const auto& attachment : _note->attachments())
            context->refreshObject(attachment, true);
        _note->regenerateTitle(true, true);
        if (auto again = _note->updateModificationDateAndChangeCountAndSaveImmediately(); !again)
            return std::unexpected(failure(again.error()));
    }
    if (context)
        context->performBlockAndWait([&] { SVTidyAfterLockedSave(*context); });
    _openedNoteData = _note->noteData();
    _datedNoteData = _openedNoteData;
    return true;
}

// ---- Dump ----

namespace {
std::string styleName(const std::shared_ptr<TTParagraphStyle>& style) {
    return VelloeHostParagraphStyleName(style ? style->style() : TTParagraphStyleBody);
}

struct Paragraph {
    NSRange range;
    std::string text;
    std::string style;
    NSUInteger indent = 0;
    std::optional<bool> done;
};

std::vector<Paragraph> paragraphsOf(const NSTextStorage& storage) {
    std::vector<Paragraph> paragraphs;
    const std::u16string text = storage.string();
    for (const auto& range : VelloeEditorParagraphRanges(text)) {
        Paragraph paragraph;
        paragraph.range = range;
        std::u16string content = text.substr(range.location, range.length);
        // Without its break, whichever it is (\n, \r\n, \r or U+2029).
        if (content.ends_with(u"\r\n"))
            content.resize(content.size() - 2);
        else if (!content.empty() &&
                 (content.back() == u'\n' || content.back() == u'\r' || content.back() == u'\u2029'))
            content.pop_back();
        paragraph.text = NSUTF8(content);
        // The empty last line has no character of its own: it shows the style of the break above.
        auto style = NSDictionaryValue(storage.attributesAtIndex(std::min(range.location, text.size() - 1)),
                                       TTAttributeNameParagraphStyle)
                         .object<TTParagraphStyle>();
        paragraph.style = styleName(style);
        paragraph.indent = style ? style->indent() : 0;
        if (style && style->isChecklist())
            paragraph.done = style->todo() && style->todo()->done();
        paragraphs.push_back(std::move(paragraph));
    }
    return paragraphs;
}

struct AttachmentEntry {
    NSUInteger location;
    std::string identifier, type, title;
};

std::vector<AttachmentEntry> attachmentsOf(const NSTextStorage& storage) {
    std::vector<AttachmentEntry> entries;
    storage.enumerateAttribute(NSAttachmentAttributeName, NSMakeRange(0, storage.length()),
                               NSAttributedStringEnumerationOptions{},
                               [&](const NSAny& value, NSRange range, bool&) {
                                   auto textAttachment = value.object<SVBaseTextAttachment>();
                                   if (!textAttachment)
                                       return;
                                   for (NSUInteger i = 0; i < range.length; ++i) {
                                       AttachmentEntry entry{range.location + i, "", "", ""};
                                       if (auto attachment = textAttachment->attachment()) {
                                           entry.identifier = attachment->identifier();
                                           entry.type = attachment->typeUTI();
                                           entry.title = attachment->title().value_or("");
                                       } else if (textAttachment->isUnsupported()) {
                                           // Named by the text, the store holds no row of it.
                                           entry.identifier = textAttachment->viewIdentifier();
                                           entry.type = "missing";
                                       }
                                       entries.push_back(std::move(entry));
                                   }
                               });
    return entries;
}
} // namespace

std::vector<NSRange> VelloeEditorParagraphRanges(std::u16string_view text) {
    std::vector<NSRange> ranges = NSString::paragraphRanges(text);
    if (!text.empty()) {
        const char16_t last = text.back();
        if (last == u'\n' || last == u'\r' || last == 0x2029)
            ranges.push_back(NSMakeRange(text.size(), 0));
    }
    return ranges;
}

std::string VelloeQuoted(std::string_view text) {
    std::string out = "\"";
    for (char c : VelloeHostEscapedText(text)) {
        if (c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string VelloeEditorSession::title() const {
    // The title follows the text when the text is written into the note; an edit undone after a
    // save has not been written yet, so it is written now, as the session's save would.
    (void)_note->saveNoteDataIfNeeded();
    return _note->title();
}

std::vector<std::string> VelloeEditorSession::dumpLines() const {
    std::vector<std::string> lines;
    auto storage = _view->textStorage();
    if (!storage)
        return lines;
    lines.push_back(fmt::format("note {} {}: {} characters", VelloeQuoted(title()), _note->identifier(),
                                storage->length()));
    size_t index = 0;
    for (const auto& paragraph : paragraphsOf(*storage)) {
        std::string state = paragraph.done ? (*paragraph.done ? " [x]" : " [ ]") : "";
        std::string indent = paragraph.indent ? fmt::format(" indent {}", paragraph.indent) : "";
        lines.push_back(fmt::format("  {:>3} {}{}{}: {}", ++index, paragraph.style, indent, state,
                                    VelloeQuoted(paragraph.text)));
    }
    for (const auto& entry : attachmentsOf(*storage))
        lines.push_back(fmt::format("  attachment at {}: {} {} {}", entry.location, entry.type,
                                    VelloeQuoted(entry.title), entry.identifier));
    return lines;
}

std::string VelloeEditorSession::dumpJSON() const {
    using json = NSJSONValue;
    json value = json::object();
    auto storage = _view->textStorage();
    if (!storage)
        return value.dump();
    // Members by key, as this dump has always been written.
    const NSJSONWriteOptions sorted{.sortedKeys = true};
    value["note"] = _note->identifier();
    value["title"] = title();
    value["text"] = NSUTF8(storage->string());
    json paragraphs = json::array();
    for (const auto& paragraph : paragraphsOf(*storage)) {
        json entry = {{"location", paragraph.range.location},
                      {"length", paragraph.range.length},
                      {"style", paragraph.style},
                      {"indent", paragraph.indent},
                      {"text", paragraph.text}};
        if (paragraph.done)
            entry["done"] = *paragraph.done;
        paragraphs.push_back(std::move(entry));
    }
    value["paragraphs"] = std::move(paragraphs);
    json attachments = json::array();
    for (const auto& entry : attachmentsOf(*storage))
        attachments.push_back({{"location", entry.location},
                               {"identifier", entry.identifier},
                               {"type", entry.type},
                               {"title", entry.title}});
    value["attachments"] = std::move(attachments);
    return value.dump(sorted);
}
