/*
 * Extends the platform's text view for notes: copy and paste in the note format beside the
 * platform's types, formatting commands, typed and marked text, and a caret drawn as a layer. Most
 * overrides raise an operation flag on the TTTextStorage, let the platform act, and lower the flag
 * when the scope ends. Changes to the text lead to didChangeText(), which has the storage styled
 * before others are told and postpones its work while a paste runs. The editor controller may be
 * nil, as in the preview, so its uses are tested; without it there is no target note, and limits
 * and warnings fall away. Views have to come from make(), which also registers the observers.
 */
#include "ziravaz/SVMacBaseTextView.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include "appkit/NSAlert.h"
#include "appkit/NSApplication.h"
#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/NSPasteboard.h"
#include "appkit/NSWindow.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSParagraphStyle.h"
#include "appkit/text/NSTextAttachment.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextStorage.h"
#include "foundation/NSString.h"
#include "foundation/NSURL.h"
#include "foundation/NSUUID.h"
#include "quartzcore/CALayer.h"
#include "uniformtypes/UTType.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVCloudConfiguration.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNotePasteboardData.h"
#include "velloe_shared/SVUnstoredFiles.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_support/SVAssert.h"
#include "velloe_support/SVDynamicCast.h"
#include "velloe_support/SVLog.h"
#include "velloe_ui/SVAbstractTextAttachment.h"
#include "velloe_ui/SVBaseLayoutManager.h"
#include "velloe_ui/SVInlineTextAttachment.h"
#include "velloe_ui/SVMZoomController.h"
#include "velloe_ui/SVTextAttachment.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/SVTextStyle.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"

namespace {

// Sets one operation flag of the text storage and sets it to `exitValue` on every way out of the
// scope. Nothing happens without a storage (a plain text storage has no flags).
class ScopedStorageFlag {
public:
    using Setter = void (TTTextStorage::*)(bool);
    // The exit value is fixed by the caller and is not the value found on entry. Nested scopes on
    // the same flag therefore end the outer one's effect early, unless the inner scope is given
    // the remembered value, as writeSelectionToPasteboard() does.
    ScopedStorageFlag(std::shared_ptr<TTTextStorage> storage, Setter setter, bool value = true,
                      bool exitValue = false)
        : _storage(std::move(storage)), _setter(setter), _exitValue(exitValue) {
        if (_storage)
            ((*_storage).*_setter)(value);
    }
    ~ScopedStorageFlag() {
        if (_storage)
            ((*_storage).*_setter)(_exitValue);
    }
    // A copy would lower the flag a second time, possibly in the middle of another scope.
    ScopedStorageFlag(const ScopedStorageFlag&) = delete;
    ScopedStorageFlag& operator=(const ScopedStorageFlag&) = delete;

private:
    // Shared ownership keeps the storage alive until the flag has been put back, even if the view
    // changes its storage meanwhile.
    std::shared_ptr<TTTextStorage> _storage;
    Setter _setter;
    bool _exitValue;
};

// One editing group of a text storage, ended on every way out.
class ScopedEditing {
public:
    // The callers close this scope before they call didChangeText(), because that skips the
    // styling step while the storage is still editing.
    explicit ScopedEditing(std::shared_ptr<NSTextStorage> storage) : _storage(std::move(storage)) {
        if (_storage)
            _storage->beginEditing();
    }
    ~ScopedEditing() {
        if (_storage)
            _storage->endEditing();
    }
    // Each begin needs exactly one end, and a copied guard would end the group twice.
    ScopedEditing(const ScopedEditing&) = delete;
    ScopedEditing& operator=(const ScopedEditing&) = delete;

private:
    std::shared_ptr<NSTextStorage> _storage;
};

// Runs a block on every way out of the scope.
template <class F> class ScopeExit {
public:
    // The blocks used here capture local variables by reference, so whatever they read has to be
    // declared before the guard. Locals are destroyed in reverse order, and the guard then runs
    // while they still exist.
    explicit ScopeExit(F f) : _f(std::move(f)) {}
    ~ScopeExit() { _f(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F _f;
};

const std::string kSettingTypingAttributesToNil = "Setting text view typingAttributes to nil.";
const std::string kErrorGettingFileSize = "Error getting file size for file dragged into note: %@";
const std::string kErrorParsingAttributedString = "Error parsing attributed string with data %@";

// This is the direction of the application's interface, not of the text. The caret code uses it to
// choose the side to which it shifts.
bool isRightToLeftInterface() {
    return NSApplication::sharedApplication()->userInterfaceLayoutDirection() ==
           NSUserInterfaceLayoutDirection::RightToLeft;
}

// Attachments that are content of the note (images, files, tables, ...) rather than tokens
// that read as text.
bool textAttachmentIsContent(const std::shared_ptr<NSTextAttachment>& attachment) {
    // A null attachment gives false, so callers can pass the result of a failed cast straight in.
    return attachment && !std::dynamic_pointer_cast<SVInlineTextAttachment>(attachment);
}

// The writing direction a keyboard language writes in.
NSWritingDirection defaultWritingDirectionForLanguage(const std::string& language) {
    static const std::vector<std::string> rightToLeft = {"ar", "he", "iw", "fa", "ur",  "yi",  "ji",
                                                         "ps", "sd", "ug", "dv", "ckb", "syr", "arc"};
    // The code is cut at the first separator: "ar_EG" and "ar-EG" both give "ar". Without a
    // separator the whole string is compared, since substr() accepts npos as a length.
    std::string code = language.substr(0, language.find_first_of("_-"));
    return std::find(rightToLeft.begin(), rightToLeft.end(), code) != rightToLeft.end()
               ? NSWritingDirectionRightToLeft
               : NSWritingDirectionLeftToRight;
}

// The colour with every component inverted (alpha kept).
CGColor inverseColor(const CGColor& color) {
    // Components run from 0 to 1, so a red of 0.25 becomes 0.75.
    return CGColor{1 - color.red, 1 - color.green, 1 - color.blue, color.alpha};
}

// The store identifiers of the attachments and tokens a text refers to (as model values or as
// the text attachments that show them).
std::set<std::string> attachmentIdentifiers(const NSAttributedString& text) {
    // A set, so an attachment that the text shows twice is looked up and discarded once.
    std::set<std::string> identifiers;
    text.enumerateAttribute(TTNSAttachmentAttributeName, NSMakeRange(0, text.length()),
                            NSAttributedStringEnumerationOptions{}, [&](const NSAny& value, NSRange, bool&) {
                                auto model = value.object<TTAttachment>();
                                if (!model) {
                                    // The value under this attribute may be the model itself or
                                    // the object that displays it. The second kind is unwrapped to
                                    // its model, and a value without a model is passed over.
                                    if (auto shown = value.object<SVAbstractTextAttachment>())
                                        model = shown->ttAttachment();
                                }
                                if (model)
                                    identifiers.insert(model->identifier());
                            });
    return identifiers;
}

// The media files of an attachment made by this paste and never saved (and of its pages): the
// store removes a media file when a saved deletion of it is saved, and these were never saved.
void removeUnsavedMediaFiles(const SVAttachment& attachment) {
    // Media already saved is left to the store; the inserted state tells the two apart.
    if (auto media = attachment.media(); media && media->isInserted()) {
        if (auto url = media->mediaURL()) {
            std::error_code error;
            // The whole folder around the media file is removed, with everything in it. The
            // error_code overload keeps a missing folder or a refused removal from throwing.
            std::filesystem::remove_all(std::filesystem::path(url->path()).parent_path(), error);
        }
    }
    // Pages are attachments with media of their own, so the removal descends into them.
    for (const auto& page : attachment.subAttachments()) {
        if (page)
            removeUnsavedMediaFiles(*page);
    }
}

// Reading note text into a note makes its attachments first; those that do not reach the note's
// text (the edit was refused, or the view does not take them) are removed again, with their media
// and pages, so that nothing hidden stays in the note.
void discardAttachmentsNotInserted(const NSAttributedString& made, const NSAttributedString& inserted,
                                   const std::shared_ptr<SVNote>& note) {
    // Without a note there is no context to look identifiers up in, and nothing is removed.
    auto context = note ? note->managedObjectContext() : nullptr;
    if (!context)
        return;
    // The difference of the two sets is what goes: if A, B and C were made and the inserted text
    // holds A, then B and C are deleted.
    const std::set<std::string> kept = attachmentIdentifiers(inserted);
    for (const auto& identifier : attachmentIdentifiers(made)) {
        if (kept.count(identifier))
            continue;
        // An identifier does not say which kind of object it names, so it is tried as an
        // attachment first and then as an inline token.
        if (auto attachment = SVAttachment::attachmentWithIdentifier(identifier, *context)) {
            // The files go before the object is deleted, since their paths are reached through the
            // attachment's media and pages.
            if (attachment->isInserted())
                removeUnsavedMediaFiles(*attachment);
            context->deleteObject(attachment);
        } else if (auto token = SVInlineAttachment::inlineAttachmentWithIdentifier(identifier, *context)) {
            context->deleteObject(token);
        }
    }
}

// The type identifier of a file attachment of rich text: its own, else its file name's.
std::string typeOfFileAttachment(const NSTextAttachment& attachment) {
    if (!attachment.fileType().empty())
        return attachment.fileType();
    auto file = dynamic_cast<const NSFileWrapperTextAttachment*>(&attachment);
    if (!file)
        return {};
    // No file is opened here; the URL serves to take the extension from the name. An unknown
    // extension gives an empty type.
    NSURL url = NSURL::fileURLWithPath(file->preferredFilename());
    auto type = UTType::typeWithFilenameExtension(url.pathExtension());
    return type ? type->identifier() : std::string();
}

// How many attachments of rich text a locked note cannot hold.
NSUInteger unsupportedRichTextAttachments(const NSData& data) {
    auto text = NSAttributedStringFromRichTextArchive(data);
    if (!text)
        return 0; // unreadable: the platform's reading takes nothing from it
    NSUInteger count = 0;
    text->enumerateAttribute(NSAttachmentAttributeName, NSMakeRange(0, text->length()),
                             NSAttributedStringEnumerationOptions{},
                             [&](const NSAny& value, NSRange run, bool&) {
                                 auto attachment = value.object<NSTextAttachment>();
                                 if (attachment && !SVAttachment::isTypeUTISupportedForPasswordProtectedNotes(
                                                       typeOfFileAttachment(*attachment))) {
                                     // Equal neighbouring values come as one run, so its length is
                                     // added: the same attachment on two adjacent characters
                                     // counts as two.
                                     count += run.length;
                                 }
                             });
    return count;
}

// Rich text for other applications: each note attachment becomes a file attachment with the
// bytes of its media; attachments without a media file (tables, galleries, links, drawings)
// cannot travel as a file and are left out, rather than written as empty files.
NSAttributedString textWithAttachmentFiles(const NSAttributedString& text,
                                           const std::shared_ptr<NSManagedObjectContext>& context) {
    struct Replacement {
        NSUInteger location;
        std::shared_ptr<NSTextAttachment> file; // nullptr: the character is left out
    };
    // Replacements are gathered first and applied afterwards to a copy, so the enumeration works
    // on text that does not change under it.
    std::vector<Replacement> replacements;
    text.enumerateAttribute(
        NSAttachmentAttributeName, NSMakeRange(0, text.length()), NSAttributedStringEnumerationOptions{},
        [&](const NSAny& value, NSRange run, bool&) {
            // Stretches of ordinary text have no attachment value and need no replacement.
            if (value.isNil())
                return;
            auto model = value.object<TTAttachment>();
            std::shared_ptr<SVAttachment> attachment;
            // Three kinds of value can occur: a model, an on-screen attachment that may know its
            // stored attachment, and a plain file attachment. The first two are traced to the
            // stored attachment, by identifier where necessary; the third is left as it is.
            if (auto shown = value.object<SVBaseTextAttachment>())
                attachment = shown->attachment();
            if (!model) {
                if (auto shown = value.object<SVAbstractTextAttachment>())
                    model = shown->ttAttachment();
                else if (!attachment)
                    return; // a file attachment already: it carries its own bytes
            }
            if (!attachment && model && context) {
                // Managed objects are used on their context's own queue. The call waits for the
                // block, which is why capturing the locals by reference works.
                context->performBlockAndWait([&] {
                    attachment = SVAttachment::attachmentWithIdentifier(model->identifier(), *context);
                });
            }
            std::shared_ptr<NSTextAttachment> file;
            if (attachment && context) {
                context->performBlockAndWait([&] {
                    auto media = attachment->media();
                    auto bytes = media ? media->data() : std::nullopt;
                    // When the media or its bytes are missing, `file` stays null, and that marks
                    // the character for removal below.
                    if (bytes)
                        file = NSFileWrapperTextAttachment::make(std::move(*bytes), attachment->typeUTI(),
                                                                 media->filename());
                });
            }
            // One entry per character, because the characters of a run are replaced or deleted one
            // at a time.
            for (NSUInteger i = run.location; i < NSMaxRange(run); ++i)
                replacements.push_back({i, file});
        });
    if (replacements.empty())
        return text;
    NSMutableAttributedString result(text);
    // Working from the end keeps the earlier locations valid. With entries at 2 and 5, deleting 5
    // first leaves 2 in place; deleting 2 first would have moved the other character to 4.
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
        const NSRange character = NSMakeRange(it->location, 1);
        if (it->file)
            result.addAttribute(NSAttachmentAttributeName, NSAny(it->file), character);
        else
            result.deleteCharactersInRange(character);
    }
    return NSAttributedString(result);
}

// Whether a dropped path names something the reading can open: a folder, or a file this
// process may read (a missing file, a dangling link or one without read permission cannot be).
bool isReadableFileOrFolder(const std::string& path) {
    // With an error code the test returns false for a missing path instead of throwing, and the
    // open below then decides.
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return true;
    // Opening the file tests the real permission and follows links. O_NONBLOCK keeps a named pipe
    // without a writer from blocking the main thread, and O_CLOEXEC keeps the descriptor out of
    // child processes.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}
} // namespace

// ---- Construction ----

SVMacBaseTextView::SVMacBaseTextView(NSRect frame) : NSTextView(frame) {
}

// The observer blocks hold a bare `this`, so their registrations must not outlive the view. The
// key is the same address that commonInit() registered.
SVMacBaseTextView::~SVMacBaseTextView() {
    if (_observing)
        NSNotificationCenter::defaultCenter()->removeObserver(static_cast<const void*>(this));
    // A superlayer retains its sublayers, so dropping the view's own reference alone would not
    // take the layer out of the tree.
    if (_insertionCursorLayer)
        _insertionCursorLayer->removeFromSuperlayer();
    if (_tempHighlightLayer)
        _tempHighlightLayer->removeFromSuperlayer();
}

// Setup has two steps: the object is first owned by a shared pointer and then initialised. A view
// built with make_shared alone would have no observers, note link colours or dark mode mapping.
std::shared_ptr<SVMacBaseTextView> SVMacBaseTextView::make(NSRect frame) {
    auto view = std::make_shared<SVMacBaseTextView>(frame);
    view->initWithTextContainer(nullptr);
    view->commonInit();
    return view;
}

// The same steps as above, but laid out in a container that the caller supplies.
std::shared_ptr<SVMacBaseTextView>
SVMacBaseTextView::make(NSRect frame, const std::shared_ptr<NSTextContainer>& container) {
    auto view = std::make_shared<SVMacBaseTextView>(frame);
    view->initWithTextContainer(container);
    view->commonInit();
    return view;
}

void SVMacBaseTextView::commonInit() {
    // Guards against a second registration, which would run each handler twice for one
    // notification.
    if (!_observing) {
        auto center = NSNotificationCenter::defaultCenter();
        // Keyed by identity: the destructor removes every registration before the view goes.
        const void* observer = this;
        center->addObserver(
            observer, SVMFontPanelWillChangeFontNotification, NSAny(),
            [this](const NSNotification& notification) { fontPanelWillChangeFont(notification); });
        center->addObserver(
            observer, SVMFontPanelDidChangeFontNotification, NSAny(),
            [this](const NSNotification& notification) { fontPanelDidChangeFont(notification); });
        center->addObserver(
            observer, NSSystemColorsDidChangeNotification, NSAny(),
            [this](const NSNotification& notification) { accentColorDidChange(notification); });
        center->addObserver(
            observer, NSTextInputContextKeyboardSelectionDidChangeNotification, NSAny(),
            [this](const NSNotification& notification) { keyboardLocaleChanged(&notification); });
        _observing = true;
    }
    // No notification has arrived yet, so the first value of _languageHasSpaces is fetched
    // directly.
    keyboardLocaleChanged(nullptr);
    setupLinkTextAttributes();
    setUsesAdaptiveColorMappingForDarkAppearance(true);
}

std::shared_ptr<SVMacBaseTextView> SVMacBaseTextView::makeTextViewOfSameClass() const {
    // The frame is empty because writeSelectionToPasteboard() uses this view as a carrier for the
    // copied text and does not display it.
    return make(NSRect{});
}

// ---- Fields and derived accessors ----

void SVMacBaseTextView::setTextSelectionHidden(bool hidden) {
    // The field is set before the insertion point is updated below, since
    // shouldDrawInsertionPoint() decides by it.
    _textSelectionHidden = hidden;
    // The attributes are read, changed in one entry and written back, so any others the selection
    // has survive.
    NSAttributes attributes = selectedTextAttributes();
    if (hidden) {
        attributes[NSBackgroundColorAttributeName] = NSAny(NSColor::clearColor());
        updateInsertionPointStateAndRestartTimer(true);
    } else {
        attributes[NSBackgroundColorAttributeName] = NSAny(NSColor::selectedTextBackgroundColor());
    }
    setSelectedTextAttributes(attributes);
}

// Made on first use and then kept. The layer has no frame yet; a caller has to give it one before
// anything shows.
std::shared_ptr<CALayer> SVMacBaseTextView::tempHighlightLayer() {
    if (_tempHighlightLayer)
        return _tempHighlightLayer;
    auto layer = CALayer::make();
    layer->setBorderColor(NSColor::redColor()->cgColor());
    layer->setBorderWidth(1.0);
    // A sublayer needs a parent layer, and a view has none until it asks for layer backing.
    if (!this->layer())
        setWantsLayer(true);
    if (auto viewLayer = this->layer())
        viewLayer->addSublayer(layer);
    _tempHighlightLayer = layer;
    return layer;
}

// Null for a plain text storage. Callers use that as the sign that note styling and the operation
// flags do not apply.
std::shared_ptr<TTTextStorage> SVMacBaseTextView::ttTextStorage() const {
    return SVDynamicCast<TTTextStorage>(textStorage());
}

// The controller is not stored in the view; it is reached through the storage's styler. A missing
// styler is normal and gives null, while a styler of another kind trips the assertion.
std::shared_ptr<SVTextController> SVMacBaseTextView::textController() const {
    auto storage = ttTextStorage();
    auto styler = storage ? storage->styler() : nullptr;
    if (!styler)
        return nullptr;
    auto controller = std::dynamic_pointer_cast<SVTextController>(styler);
    SVAssert(controller != nullptr, "The styler of a note's text storage is not a text controller");
    return controller;
}

std::shared_ptr<SVLayoutManager> SVMacBaseTextView::svLayoutManager() const {
    return std::dynamic_pointer_cast<SVLayoutManager>(layoutManager());
}

std::shared_ptr<NSView> SVMacBaseTextView::containerViewForAttachments() {
    return self<NSView>();
}

std::shared_ptr<NSManagedObjectContext> SVMacBaseTextView::sharedManagedObjectContext() const {
    // Null when no shared note context exists; the copy code passes that on or tests for it.
    auto shared = SVNoteContext::sharedContext();
    return shared ? shared->managedObjectContext() : nullptr;
}

// ---- Pasteboard types ----

std::vector<NSPasteboardType> SVMacBaseTextView::writablePasteboardTypes() const {
    // The order of the list expresses preference. The note format stands first as the richest
    // form, ahead of the platform's types.
    std::vector<NSPasteboardType> types{SVNotePasteboardUTI};
    for (const auto& type : NSTextView::writablePasteboardTypes())
        types.push_back(type);
    return types;
}

std::vector<NSPasteboardType> SVMacBaseTextView::readablePasteboardTypes() const {
    // The note format comes first here as well, so a pasteboard that offers both the note format
    // and rich text is read as note data.
    std::vector<NSPasteboardType> types{SVNotePasteboardUTI};
    for (const auto& type : NSTextView::readablePasteboardTypes())
        types.push_back(type);
    return types;
}

std::vector<NSPasteboardType> SVMacBaseTextView::acceptableDragTypes() const {
    std::vector<NSPasteboardType> types = NSTextView::acceptableDragTypes();
    types.push_back(SVNotePasteboardUTI);
    return types;
}

NSPlainFileReadingOptions SVMacBaseTextView::fileReadingOptions() const {
    return SVAttachmentFileReadingOptions();
}

// ---- Copying ----

NSAttributedString SVMacBaseTextView::attributedSubstringForCopying() {
    auto storage = textStorage();
    if (!storage)
        return {};
    const auto& ranges = selectedRanges();
    NSAttributedString text;
    // A single selection, with or without length, is taken as it stands. Two or more are joined
    // below.
    if (ranges.size() < 2) {
        text = sv_attributedSubstringFromRange(*storage, selectedRange());
    } else {
        NSMutableAttributedString joined;
        for (size_t i = 0; i < ranges.size(); ++i) {
            joined.appendAttributedString(sv_attributedSubstringFromRange(*storage, ranges[i]));
            // The newline goes between the pieces and not after the last: selections "ab" and "cd"
            // are copied as "ab\ncd".
            if (i + 1 < ranges.size())
                joined.appendAttributedString(NSAttributedString(u"\n"));
        }
        text = NSAttributedString(joined);
    }
    text = SVTextController::removeBeginningListStyleIfNecessaryForAttributedString(text, *storage,
                                                                                    selectedRange());
    text = sv_attributedStringByFlatteningUnsupportedInlineAttachmentsWithContext(
        text, sharedManagedObjectContext());
    // Copied fonts have their unzoomed sizes. Without a zoom controller the text is not zoomed
    // and is kept as it is.
    auto controller = textController();
    auto zoom = controller ? controller->zoomController() : nullptr;
    if (zoom)
        text = zoom->unzoomAttributedString(text);
    return text;
}

NSAttributedString SVMacBaseTextView::attributedSubstringForCopyingWithInlineAttachmentFlatten() {
    // The note format keeps the tokens it supports as tokens. The platform's types take this form,
    // in which they have become text.
    return sv_attributedStringByFlatteningInlineAttachmentsWithContext(attributedSubstringForCopying(),
                                                                       sharedManagedObjectContext());
}

std::shared_ptr<SVNotePasteboardData> SVMacBaseTextView::customPasteboardData() {
    // With no storage there is nothing to serialise, and the caller leaves the pasteboard alone.
    if (!textStorage())
        return nullptr;
    NSAttributedString text = attributedSubstringForCopying();
    auto editor = editorController();
    auto note = editor ? editor->note() : nullptr; // no note in the preview
    std::optional<std::string> identifier;
    if (note)
        identifier = note->identifier();
    // The persister collects attachment data while the text is serialised. The payload is
    // therefore made afterwards, from both the bytes and the same persister.
    auto persister = SVDataPersister::make(identifier, true);
    NSData data = TT_serializeWithFlags(TTModelAttributedString(text), TTSerializationFlagPersistAttachments,
                                        persister, sharedManagedObjectContext());
    return SVNotePasteboardData::make(std::move(data), persister);
}

bool SVMacBaseTextView::nsWriteSelectionToPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard,
                                                     const NSPasteboardType& type) {
    // A direct way to the platform's writing. If the temporary view went through
    // writeSelectionToPasteboard() instead, it would make another temporary view, and so on
    // without end.
    return NSTextView::writeSelectionToPasteboard(pasteboard, type);
}

bool SVMacBaseTextView::writeSelectionToPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard,
                                                   const NSPasteboardType& type) {
    // Note data carries its own attachments and needs none of the filtering or file conversion
    // below.
    if (type == SVNotePasteboardUTI) {
        auto payload = customPasteboardData();
        if (payload && pasteboard)
            pasteboard->setData(payload->persistenceData(), SVNotePasteboardUTI);
        return true;
    }
    auto storage = ttTextStorage();
    // Stays raised through both platform branches and is lowered at whichever return is taken.
    ScopedStorageFlag filterSubstring(storage, &TTTextStorage::setFilterSubstringAttributes);
    if (type == NSPasteboardTypeString || type == NSStringPboardType) {
        ScopedStorageFlag plainText(storage, &TTTextStorage::setFilterSubstringAttributesForPlainText);
        NSAttributedString text = attributedSubstringForCopyingWithInlineAttachmentFlatten();
        // The legacy string type is answered under the modern type name too.
        if (pasteboard)
            pasteboard->setString(NSUTF8(text.string()), NSPasteboardTypeString);
        return true;
    }
    NSAttributedString text;
    {
        // The copy keeps every attribute; the temporary storage filters what the platform writes.
        const bool remembered = storage ? storage->filterSubstringAttributes() : false;
        // Reading the live storage with the filter on would already drop attributes here. The
        // scope puts back the remembered value instead of false, so the outer scope's filter is on
        // again afterwards.
        ScopedStorageFlag unfiltered(storage, &TTTextStorage::setFilterSubstringAttributes, false,
                                     remembered);
        text = attributedSubstringForCopyingWithInlineAttachmentFlatten();
    }
    // Attachments are turned into files while the note's objects can still be found; the temporary
    // storage receives the finished text.
    text = textWithAttachmentFiles(text, sharedManagedObjectContext());
    // The note's own storage is not touched. The copy gets a storage of its own under a fresh
    // identifier, and the platform writes from that.
    auto temporaryStorage = TTTextStorage::make(text, NSUUID::UUID().UUIDString());
    temporaryStorage->setFilterSubstringAttributes(true);
    auto temporaryView = makeTextViewOfSameClass();
    auto temporaryLayoutManager = temporaryView ? temporaryView->layoutManager() : nullptr;
    if (!temporaryLayoutManager)
        return false;
    temporaryLayoutManager->replaceTextStorage(temporaryStorage);
    // The platform writes a view's selection, so the entire copy has to be selected first.
    temporaryView->setSelectedRange(NSMakeRange(0, temporaryStorage->length()));
    return temporaryView->nsWriteSelectionToPasteboard(pasteboard, type);
}

// ---- Reading ----

NSAttributedString
SVMacBaseTextView::attributedStringByRemovingUnsupportedAttachments(const NSAttributedString& text) {
    // The text passes unchanged. readNoteData() calls this just before the edit and treats an
    // empty result as a finished paste that changes nothing.
    return text;
}

void SVMacBaseTextView::handleNoteDataParseError(const NSError& error) {
    auto editor = editorController();
    // Two kinds of refusal are explained to the user through the editor. Any other error goes to
    // the log.
    if (error.domain() == SVNotePasteboardErrorDomain &&
        error.code() == SVNotePasteboardErrorAttachmentsNotSupportedForPasswordProtectedNote) {
        const NSAny& count = NSDictionaryValue(error.userInfo(), SVErrorAttachmentCountKey);
        // A missing count is reported as one attachment. A negative count becomes 0 before the
        // cast, which would otherwise turn -1 into a huge unsigned number.
        NSUInteger attachments =
            count.isNil() ? 1 : static_cast<NSUInteger>(std::max<int64_t>(count.integerValue(), 0));
        if (editor)
            editor->warnUserAttachmentNotSupportedForPasswordProtectedNotesWithAttachmentCount(attachments);
    } else if (error.domain() == SVNotePasteboardErrorDomain &&
               error.code() == SVNotePasteboardErrorAttachmentLimitExceeded) {
        if (editor)
            editor->warnUserAttachmentLimitExceeded();
    } else {
        SVLog::ui().error(kErrorParsingAttributedString, error.description());
    }
}

std::shared_ptr<SVNote> SVMacBaseTextView::noteOfPastedAttachments() const {
    auto editor = editorController();
    // Null when the view takes no attachments or has no editor. The note data is then parsed
    // without a target note.
    return supportsAttachments() && editor ? editor->note() : nullptr;
}

// The result tells whether the data was dealt with, not whether text was inserted: false when
// nothing usable was found, true also after a reported error or a refusal by the delegate.
bool SVMacBaseTextView::readNoteData(const std::shared_ptr<NSPasteboard>& pasteboard, NSRange range) {
    // NSNotFound is the platform's answer when the user may not change the text at this moment.
    if (range.location == NSNotFound)
        return false;
    auto data = pasteboard ? pasteboard->dataForType(SVNotePasteboardUTI) : std::nullopt;
    auto payload = data ? SVNotePasteboardData::pasteboardDataFromPersistenceData(*data) : nullptr;
    if (!payload)
        return false;
    auto targetNote = noteOfPastedAttachments();
    auto parsed =
        TT_attributedStringWithData(payload->attributedStringData(), payload->dataPersister(), targetNote);
    if (!parsed) {
        handleNoteDataParseError(parsed.error());
        return true;
    }
    // What reaches the note's text; the attachments made for anything else go again.
    NSAttributedString inserted;
    // Until the edit has happened `inserted` is empty, so an early return from here on removes
    // each attachment the parse made. After the edit it holds the adapted text, and what that
    // refers to is kept.
    ScopeExit discard([&] { discardAttachmentsNotInserted(*parsed, inserted, targetNote); });
    // A view without attachment support gets the bare text, and the guard above then finds no
    // attachment in what was inserted.
    NSAttributedString text = supportsAttachments() ? *parsed : sv_stringWithoutAttachments(*parsed);
    if (text.length() == 0)
        return false;
    text = attributedStringByRemovingUnsupportedAttachments(text);
    if (text.length() == 0)
        return true;
    // The delegate is asked before anything is written, with the whole string that would go in.
    if (!shouldChangeTextInRange(range, text.string()))
        return true;
    auto storage = textStorage();
    if (!storage)
        return true;
    NSAttributedString adapted;
    {
        ScopedEditing nested(storage);
        // The delegate's code has run since the range was taken, so the range is fitted to the
        // length the storage has now.
        range = NSClampRange(range, storage->length());
        // The paragraph styles are adapted to the text around the insertion, so this has to read
        // the storage before the replacement changes it.
        adapted = SVTextController::attributedStringToPasteWithAdaptedParagraphStyles(text, range, *storage);
        storage->replaceCharactersInRange(range, adapted);
    }
    inserted = adapted;
    // The caret goes behind the pasted text: 5 characters inserted at 10 put it at 15. The adapted
    // length counts, since that is what was written.
    setSelectedRange(NSMakeRange(range.location + adapted.length(), 0));
    return true;
}

bool SVMacBaseTextView::readPlatformData(const std::shared_ptr<NSPasteboard>& pasteboard,
                                         const NSPasteboardType& type, NSRange range) {
    // The work has four stages: measure what is offered, refuse what the note cannot hold, let the
    // platform read, then report the pasted text to the text controller. The refusals come before
    // the reading, so a refused paste leaves the text as it was.
    auto editor = editorController();
    auto note = editor ? editor->note() : nullptr; // no note in the preview: no limits apply
    uint64_t total = 0;
    NSUInteger unsupported = 0;
    std::vector<std::string> unreadable; // files the reading would skip without a word
    // File names on the pasteboard say nothing about the size of the content, so the files
    // themselves are measured. For other types the length of the data is the size.
    if (type == NSFilenamesPboardType) {
        const NSAny list = pasteboard ? pasteboard->propertyListForType(type) : NSAny();
        if (const NSArray* paths = list.array()) {
            for (const auto& item : *paths) {
                auto path = item.string();
                if (!path)
                    continue;
                NSURL url = NSURL::fileURLWithPath(*path);
                if (!isReadableFileOrFolder(*path))
                    unreadable.push_back(url.lastPathComponent());
                auto size = url.resourceValueForKey(NSURLFileSizeKey);
                if (size) {
                    // A negative size is taken as 0, since the cast to unsigned would make it
                    // enormous and trip the size limit.
                    total += static_cast<uint64_t>(std::max<int64_t>(size->integerValue(), 0));
                } else {
                    // A file whose size cannot be read adds nothing to the total, and the rest of
                    // the list is still examined.
                    SVLog::ui().error(kErrorGettingFileSize, size.error().description());
                }
                if (note && note->isPasswordProtected()) {
                    auto fileType = UTType::typeWithFilenameExtension(url.pathExtension());
                    // A file of unknown kind is asked about with an empty type.
                    if (!SVAttachment::isTypeUTISupportedForPasswordProtectedNotes(
                            fileType ? fileType->identifier() : "")) {
                        ++unsupported;
                    }
                }
            }
        }
    } else {
        auto data = pasteboard ? pasteboard->dataForType(type) : std::nullopt;
        total = data ? data->length() : 0;
        // Rich text can carry files too: a locked note takes only the kinds it can hold.
        if (data && type == NSPasteboardTypeRTFD && note && note->isPasswordProtected())
            unsupported = unsupportedRichTextAttachments(*data);
    }
    // Files the store's media folder cannot take are refused before the text changes: each would
    // leave an empty attachment character behind, and the note would be saved without its file.
    if (note && type == NSFilenamesPboardType) {
        const NSAny list = pasteboard ? pasteboard->propertyListForType(type) : NSAny();
        const NSArray* paths = list.array();
        if (paths && !paths->empty()) {
            // One refusal applies to the whole list. Each file is recorded with the reason, and
            // alertUnstoredFiles() shows them when readSelectionFromPasteboard() ends.
            if (auto takes = SVMediaFolderTakesFilesOfNote(*note); !takes) {
                for (const auto& item : *paths)
                    if (auto path = item.string())
                        SVRecordUnstoredFile(*note, NSURL::fileURLWithPath(*path).lastPathComponent(),
                                             takes.error());
                return false;
            }
        }
    }
    // This has to be decided before the platform's reading creates media.
    // readSelectionFromPasteboard() puts the earlier setting back.
    if (note)
        note->setShouldAddMediaAsynchronously(total > kSVMaxBytesBeforeBackgroundMediaCreation);
    // The limit is compared with the total of all files, so several files that are each small
    // enough can still be refused together.
    if (note && note->attachmentExceedsMaxSizeAllowed(total)) {
        if (editor)
            editor->warnUserAttachmentSizeExceededWithAttachmentCount(1);
        return false;
    }
    // A single unsupported attachment refuses the whole paste. The result is true because the user
    // has been told and nothing remains to be tried.
    if (unsupported > 0) {
        if (editor)
            editor->warnUserAttachmentNotSupportedForPasswordProtectedNotesWithAttachmentCount(unsupported);
        return true;
    }
    auto storage = ttTextStorage();
    auto text = textStorage();
    // The platform does not say how much it inserted; the difference in length around the call
    // tells it.
    const NSUInteger before = text ? text->length() : 0;
    bool read = false;
    {
        // pasteAsRichText() raises the retain flag for the length of its paste, and the filter for
        // pasted attributes then stays off.
        const bool retain = storage && storage->retainOriginalFormatting();
        ScopedStorageFlag filterPasted(storage, &TTTextStorage::setFilterPastedAttributes, !retain, false);
        ScopedStorageFlag convert(storage, &TTTextStorage::setConvertAttributes);
        read = NSTextView::readSelectionFromPasteboard(pasteboard, type);
    }
    // Told whether or not the reading succeeded, because the other files of the same drop may have
    // arrived without these.
    if (!unreadable.empty() && editor)
        editor->warnUserAttachmentsCouldNotBeRead(unreadable);
    if (!read)
        return false;
    const NSUInteger after = text ? text->length() : 0;
    auto controller = textController();
    if (controller && text && range.location != NSNotFound) {
        // Signed arithmetic, since a paste can shorten the text. Replacing 10 characters by 4
        // takes a length of 100 to 94: the growth is -6 and the pasted length 10 - 6 = 4.
        const int64_t growth = static_cast<int64_t>(after) - static_cast<int64_t>(before);
        const int64_t pastedLength = std::max<int64_t>(static_cast<int64_t>(range.length) + growth, 0);
        NSRange pasted =
            NSClampRange(NSMakeRange(range.location, static_cast<NSUInteger>(pastedLength)), text->length());
        // The controller gets the text that now stands in the storage, together with the range it
        // replaced as it was before the paste.
        controller->insertedText(NSString::substringWithRange(text->string(), pasted), range,
                                 self<NSTextView>(), _languageHasSpaces);
    }
    return true;
}

bool SVMacBaseTextView::alertUnstoredFiles(const std::shared_ptr<SVNote>& note) {
    // The result tells whether an alert was shown; without a note or recorded files there is none.
    if (!note)
        return false;
    const auto files = SVTakeUnstoredFiles(*note);
    if (files.empty())
        return false;
    std::string names;
    std::string reasons;
    for (const auto& file : files) {
        names += (names.empty() ? "" : ", ") + ("\"" + file.name + "\"");
        // A reason already contained in the list is not added again, so three files that fail for
        // the same reason give one explanation.
        if (reasons.find(file.reason) == std::string::npos)
            reasons += (reasons.empty() ? "" : "; ") + file.reason;
    }
    SVLog::ui().error("Files not attached: %@ (%@)", names, reasons);
    auto alert = NSAlert::make();
    // Two files read: "a.png", "b.pdf" were not attached.
    alert->setMessageText(names + (files.size() == 1 ? " was not attached" : " were not attached"));
    alert->setInformativeText("The store cannot keep " + std::string(files.size() == 1 ? "it" : "them") +
                              ": " + reasons);
    alert->setAlertStyle(NSAlertStyle::Critical);
    // A sheet needs a window to hang on. A view outside a window falls back to a modal alert.
    if (auto shownIn = window())
        alert->beginSheetModalForWindow(shownIn, nullptr);
    else
        (void)alert->runModal();
    return true;
}

bool SVMacBaseTextView::readSelectionFromPasteboard(const std::shared_ptr<NSPasteboard>& pasteboard,
                                                    const NSPasteboardType& type) {
    // A frame around both readers. It remembers the note's media setting, opens one editing group
    // and marks the storage as reading; the guard below undoes all of this on whichever path the
    // reader returns.
    auto editor = editorController();
    auto note = editor ? editor->note() : nullptr;
    const bool rememberedAsynchronously = note ? note->shouldAddMediaAsynchronously() : false;
    auto storage = ttTextStorage();
    auto text = textStorage();
    if (storage)
        storage->setIsReadingSelectionFromPasteboard(true);
    if (text)
        text->beginEditing();
    // Every way out ends the editing, tells of the change and puts the note's and the storage's
    // values back.
    ScopeExit end([&] {
        // Ending the group comes first: didChangeText() has the storage styled only when it is no
        // longer editing.
        if (text)
            text->endEditing();
        didChangeText();
        (void)alertUnstoredFiles(note);
        if (note)
            note->setShouldAddMediaAsynchronously(rememberedAsynchronously);
        if (storage)
            storage->setIsReadingSelectionFromPasteboard(false);
    });
    // Taken once for both readers, so that the note format and the platform's types replace the
    // same stretch of text.
    const NSRange range = rangeForUserTextChange();
    if (type == SVNotePasteboardUTI)
        return readNoteData(pasteboard, range);
    return readPlatformData(pasteboard, type, range);
}

// ---- Paste commands ----

void SVMacBaseTextView::paste(const id& sender) {
    {
        // While this is set, didChangeText() just records that it was called. The several changes
        // of one paste thus become one notice.
        _isPasting = true;
        // Separates the paste from typing just before it, so that undo takes back the paste alone.
        if (auto storage = ttTextStorage())
            storage->breakUndoCoalescing();
        NSTextView::setInsertionPointDisabled(true);
        // The guard ends with the inner block, before the postponed work. With _isPasting still
        // set, the didChangeText() call below would merely postpone itself again.
        ScopeExit pasting([this] {
            NSTextView::setInsertionPointDisabled(false);
            _isPasting = false;
        });
        NSTextView::paste(sender);
    }
    if (_shouldCallUpdateTouchBarItemsAfterPaste) {
        // Cleared before the call, so a paste started from within it begins with a clean request.
        _shouldCallUpdateTouchBarItemsAfterPaste = false;
        updateTextTouchBarItems();
    }
    if (_needsDidChangeTextAfterPastingEnds) {
        _needsDidChangeTextAfterPastingEnds = false;
        didChangeText();
    }
}

void SVMacBaseTextView::pasteAsRichText(const id& sender) {
    // readPlatformData() reads this flag during the paste and leaves the pasted attributes
    // unfiltered.
    ScopedStorageFlag retain(ttTextStorage(), &TTTextStorage::setRetainOriginalFormatting);
    paste(sender);
}

void SVMacBaseTextView::pasteAsPlainText(const id& sender) {
    (void)sender;
    // A view that does not edit takes nothing, whatever its delegate says.
    if (!isEditable() || !shouldBeginEditing())
        return;
    auto text = textStorage();
    if (!text)
        return;
    auto storage = ttTextStorage();
    // Carries a refusal out of the editing group, so the alert appears when the storage is no
    // longer in the middle of an edit.
    std::optional<NSError> refusal;
    {
        // The filter is cleared, then the editing group ends, before the change is told.
        ScopedEditing editing(text);
        ScopedStorageFlag filterPasted(storage, &TTTextStorage::setFilterPastedAttributes);
        // Undo then treats the paste as a step separate from the typing before it.
        if (storage)
            storage->breakUndoCoalescing();
        auto pasteboard = NSPasteboard::generalPasteboard();
        std::optional<std::u16string> string;
        auto data = pasteboard->dataForType(SVNotePasteboardUTI);
        auto payload = data ? SVNotePasteboardData::pasteboardDataFromPersistenceData(*data) : nullptr;
        if (payload) {
            // Plain text makes no attachments: the text is read without a note, tokens become their
            // text, tables the text of their cells, and other attachments are left out.
            auto parsed = TT_attributedStringWithData(payload->attributedStringData(),
                                                      payload->dataPersister(), nullptr);
            if (parsed) {
                NSMutableAttributedString copy(*parsed);
                auto persister = payload->dataPersister();
                const std::u16string characters = copy.string();
                // Replacements may be longer or shorter than the one character they stand for.
                // Going backwards changes just the part already passed, so `i` and the snapshot
                // `characters` still match the copy in front of it.
                for (NSUInteger i = characters.size(); i-- > 0;) {
                    const NSAny value = copy.attribute(TTNSAttachmentAttributeName, i);
                    // Ordinary characters are left alone. A bare placeholder character without an
                    // attachment value is not skipped: it has no record, and so it is removed.
                    if (value.isNil() && characters[i] != TTAttachmentCharacter)
                        continue;
                    auto model = value.object<TTAttachment>();
                    const SVPersistedAttachment* record =
                        model && persister ? persister->recordForIdentifier(model->identifier()) : nullptr;
                    NSAttributedString replacement;
                    if (record && record->isInline) {
                        // A token becomes its alternative text, failing that its content
                        // identifier, and failing both it disappears.
                        replacement = NSAttributedString(
                            NSUTF16(record->altText.value_or(record->tokenContentIdentifier.value_or(""))));
                    } else if (record && record->typeUTI == kSVUTITable) {
                        auto cells = SVTableJoinedAttributedString(*record);
                        // Two levels of result: an error means the table was refused, while
                        // success without a value means there is no cell text and the table leaves
                        // nothing behind.
                        if (!cells) {
                            refusal = cells.error();
                            // `string` stays unset after this, so nothing at all is inserted,
                            // including the parts already converted.
                            break;
                        }
                        replacement = cells->value_or(NSAttributedString());
                    }
                    // An attachment that is neither a token nor a table arrives here with an empty
                    // replacement, which deletes its character.
                    copy.replaceCharactersInRange(NSMakeRange(i, 1), replacement);
                }
                // A table too large to read is refused with everything else pasted with it.
                if (!refusal)
                    string = copy.string();
            }
        } else if (auto plain = pasteboard->stringForType(NSPasteboardTypeString);
                   plain && NSIsValidUTF8(*plain)) {
            // Used when no note payload could be read. Bytes that are not valid UTF-8 do not get
            // this far, and nothing is inserted.
            string = NSUTF16(*plain);
        }
        if (string) {
            NSRange range = NSClampRange(selectedRange(), text->length());
            // The text takes the look of what would be typed here, not the look it had at its
            // source.
            text->replaceCharactersInRange(range, NSAttributedString(*string, typingAttributes()));
            // Lengths are UTF-16 units on both sides, so the string's size() can be added to a
            // text location directly.
            setSelectedRange(NSMakeRange(range.location + string->size(), 0));
        }
    }
    if (refusal) {
        SVLog::ui().error("Paste refused: %@", refusal->localizedDescription());
        auto alert = NSAlert::alertWithError(*refusal);
        alert->setInformativeText("Nothing was changed.");
        alert->setAlertStyle(NSAlertStyle::Critical);
        if (auto shownIn = window())
            alert->beginSheetModalForWindow(shownIn, nullptr);
        else
            (void)alert->runModal();
        // The text is unchanged, so didChangeText() is not called.
        return;
    }
    didChangeText();
}

void SVMacBaseTextView::pasteFont(const id& sender) {
    auto storage = ttTextStorage();
    ScopedStorageFlag convert(storage, &TTTextStorage::setConvertAttributes);
    // Two flags at once: the attributes are to be converted, and they come from a pasted style and
    // not from pasted text.
    ScopedStorageFlag pastingStyle(storage, &TTTextStorage::setIsPastingStyle);
    NSTextView::pasteFont(sender);
}

void SVMacBaseTextView::pasteRuler(const id& sender) {
    ScopedStorageFlag convert(ttTextStorage(), &TTTextStorage::setConvertAttributes);
    NSTextView::pasteRuler(sender);
}

// ---- Focus and selection bookkeeping ----

bool SVMacBaseTextView::resignFirstResponder() {
    auto window = this->window();
    auto editor = editorController();
    // The view records itself just when it really holds the focus in its window.
    // becomeFirstResponder() of the next text view reads this to clear the selection left behind.
    if (window && editor && window->firstResponder().get() == this) {
        editor->setPreviousTextViewToResignFirstResponder(self<SVMacBaseTextView>());
    }
    // The caret layer belongs to the focused view and would otherwise stay on screen after the
    // focus has moved.
    removeCaretLayer();
    return NSTextView::resignFirstResponder();
}

bool SVMacBaseTextView::becomeFirstResponder() {
    // The platform decides first; a refused focus leaves the other view's selection alone.
    const bool became = NSTextView::becomeFirstResponder();
    auto editor = editorController();
    auto previous = editor ? editor->previousTextViewToResignFirstResponder() : nullptr;
    // The view last left may be this one, when the focus went elsewhere and came back. Its own
    // selection is then kept.
    if (became && previous && previous.get() != this) {
        NSRange selection = previous->selectedRange();
        if (selection.length > 0) {
            // The length is stored before the selection collapses to its start: {4, 6} becomes {4,
            // 0}, and 6 is remembered by the view that lost the focus.
            previous->setPreviousSelectedRangeLength(selection.length);
            previous->setSelectedRange(NSMakeRange(selection.location, 0));
            previous->setDidUpdateTextViewSelectedRange(true);
        }
    }
    // The keyboard may have changed while another view had the focus.
    keyboardLocaleChanged(nullptr);
    return became;
}

void SVMacBaseTextView::setSelectedRanges(const std::vector<NSRange>& ranges, NSSelectionAffinity affinity,
                                          bool stillSelecting) {
    NSTextView::setSelectedRanges(ranges, affinity, stillSelecting);
    // The caret stands where the selection was; it is drawn again at the new place.
    if (!stillSelecting)
        removeCaretLayer();
}

bool SVMacBaseTextView::shouldBeginEditing() {
    // A delegate that does not implement the question counts as consent. SVMNoteZiravazController
    // implements it and refuses.
    if (auto asker = std::dynamic_pointer_cast<NSTextDelegateShouldBeginEditing>(delegate())) {
        return asker->textShouldBeginEditing(self<NSTextView>());
    }
    return true;
}

bool SVMacBaseTextView::canChangeText() {
    // The commands below that write to the storage themselves ask this first, as they do not pass
    // through a platform command that would check it.
    return isEditable() && shouldBeginEditing();
}

bool SVMacBaseTextView::validateUserInterfaceItem(const NSValidatedUserInterfaceItem& item) {
    // Returning false disables the menu item for changing the layout orientation; other items are
    // left to the platform.
    if (item.action() == "changeLayoutOrientation:")
        return false;
    return NSTextView::validateUserInterfaceItem(item);
}

// ---- Formatting ----

template <class Action> void SVMacBaseTextView::withConvertedAttributes(Action&& action) {
    // The flag is raised for exactly the time the action takes and falls even when the action
    // returns early. Without a TTTextStorage the action simply runs.
    ScopedStorageFlag convert(ttTextStorage(), &TTTextStorage::setConvertAttributes);
    action();
}

template <class Action> void SVMacBaseTextView::withUserChangedWritingDirection(Action&& action) {
    // Set before the action, so the controller knows of the user's choice by the time the
    // attributes change. It is not taken back here.
    if (auto controller = textController())
        controller->setUserChangedWritingDirection(true);
    withConvertedAttributes(std::forward<Action>(action));
}

// This command and those that follow have the platform do the work. They differ in the wrapper:
// font, colour and alignment need the conversion flag alone, while writing directions also inform
// the text controller.
void SVMacBaseTextView::changeFont(const id& sender) {
    withConvertedAttributes([&] { NSTextView::changeFont(sender); });
}
void SVMacBaseTextView::changeAttributes(const id& sender) {
    withConvertedAttributes([&] { NSTextView::changeAttributes(sender); });
}
void SVMacBaseTextView::changeAttributesWithModifier(const id& sender) {
    withConvertedAttributes([&] { NSTextView::changeAttributesWithModifier(sender); });
}
void SVMacBaseTextView::changeColor(const id& sender) {
    withConvertedAttributes([&] { NSTextView::changeColor(sender); });
}
void SVMacBaseTextView::underline(const id& sender) {
    withConvertedAttributes([&] { NSTextView::underline(sender); });
}
void SVMacBaseTextView::alignLeft(const id& sender) {
    withConvertedAttributes([&] { NSTextView::alignLeft(sender); });
}
void SVMacBaseTextView::alignCenter(const id& sender) {
    withConvertedAttributes([&] { NSTextView::alignCenter(sender); });
}
void SVMacBaseTextView::alignRight(const id& sender) {
    withConvertedAttributes([&] { NSTextView::alignRight(sender); });
}
void SVMacBaseTextView::alignJustified(const id& sender) {
    withConvertedAttributes([&] { NSTextView::alignJustified(sender); });
}
// The writing direction commands take the second wrapper, which marks the direction as chosen by
// the user.
void SVMacBaseTextView::makeBaseWritingDirectionLeftToRight(const id& sender) {
    withUserChangedWritingDirection([&] { NSTextView::makeBaseWritingDirectionLeftToRight(sender); });
}
void SVMacBaseTextView::makeBaseWritingDirectionRightToLeft(const id& sender) {
    withUserChangedWritingDirection([&] { NSTextView::makeBaseWritingDirectionRightToLeft(sender); });
}
void SVMacBaseTextView::makeBaseWritingDirectionNatural(const id& sender) {
    withUserChangedWritingDirection([&] { NSTextView::makeBaseWritingDirectionNatural(sender); });
}
void SVMacBaseTextView::makeTextWritingDirectionNatural(const id& sender) {
    withUserChangedWritingDirection([&] { NSTextView::makeTextWritingDirectionNatural(sender); });
}
void SVMacBaseTextView::makeTextWritingDirectionLeftToRight(const id& sender) {
    withUserChangedWritingDirection([&] { NSTextView::makeTextWritingDirectionLeftToRight(sender); });
}
void SVMacBaseTextView::makeTextWritingDirectionRightToLeft(const id& sender) {
    withUserChangedWritingDirection([&] { NSTextView::makeTextWritingDirectionRightToLeft(sender); });
}

void SVMacBaseTextView::fontPanelWillChangeFont(const NSNotification& notification) {
    (void)notification;
    auto storage = ttTextStorage();
    if (!storage)
        return;
    // With a selection, the font panel changes text of the note. With a bare caret it changes what
    // will be typed next, and the storage is told which of the two is coming.
    if (selectedRange().length > 0)
        storage->setIsChangingNoteContentFontByFontPanel(true);
    else
        storage->setIsChangingTypingAttributeFontByFontPanel(true);
}

void SVMacBaseTextView::fontPanelDidChangeFont(const NSNotification& notification) {
    (void)notification;
    auto storage = ttTextStorage();
    if (!storage)
        return;
    // Both flags are lowered, whichever was raised, because the selection may have changed since
    // the panel announced the change.
    storage->setIsChangingNoteContentFontByFontPanel(false);
    storage->setIsChangingTypingAttributeFontByFontPanel(false);
}

void SVMacBaseTextView::strikethrough(const id& sender) {
    (void)sender;
    bool struck = false;
    auto text = textStorage();
    const auto ranges = selectedRanges();
    if (ranges.size() < 2 && selectedRange().length == 0) {
        // With a bare caret there is no text to change. The command toggles what will be typed
        // next, and an absent attribute reads as false.
        struck = !NSDictionaryValue(typingAttributes(), TTAttributeNameStrikethrough).boolValue();
    } else if (!canChangeText() || !text) {
        struck = false;
    } else {
        {
            ScopedEditing editing(text);
            // The first character of the first selection decides for all of them. If it is struck
            // through, the line is removed everywhere, even where other parts were plain. A
            // selection that starts at the end of the text counts as not struck.
            const bool wasStruck =
                ranges.front().location < text->length() &&
                text->attribute(TTAttributeNameStrikethrough, ranges.front().location).boolValue();
            for (NSRange range : ranges) {
                range = NSClampRange(range, text->length());
                if (wasStruck)
                    text->removeAttribute(TTAttributeNameStrikethrough, range);
                else
                    text->addAttribute(TTAttributeNameStrikethrough, NSAny(true), range);
            }
            struck = !wasStruck;
        }
        // Outside the editing scope, so that the storage can be styled again.
        didChangeText();
    }
    NSAttributes typing = typingAttributes();
    // The typing attributes follow the result, so text typed next matches what was just changed.
    typing[TTAttributeNameStrikethrough] = NSAny(struck);
    setTypingAttributes(typing);
}

// Applies a new script level to the text typed next. The caller passes a function from the old
// level to the new one, which covers stepping and resetting alike.
void SVMacBaseTextView::updateTypingAttributesWithSuperscript(
    const std::function<NSInteger(NSInteger)>& level) {
    NSAttributes typing = typingAttributes();
    // An absent attribute reads as level 0, the normal baseline.
    const NSInteger old = NSDictionaryValue(typing, TTAttributeNameSuperscript).integerValue();
    const NSInteger now = level(old);
    auto font = NSDictionaryValue(typing, NSFontAttributeName).object<NSFont>();
    auto controller = textController();
    // Without a text controller there is nothing to scale the font with; it is left as it is.
    auto scaled = [&](CGFloat scale) { return controller ? controller->scaleFont(font, scale) : font; };
    // The font is scaled just on the way between zero and a level other than zero. Going from 0 to
    // 1 multiplies the size by the factor, 1 to 2 leaves it, and going back to 0 multiplies by the
    // reciprocal, which restores the first size.
    if (now == 0) {
        typing.erase(TTAttributeNameSuperscript);
        if (old != 0 && font)
            typing[NSFontAttributeName] = NSAny(scaled(1.0 / SVTextController::superscriptScaleFactor()));
    } else {
        // Subscript levels are negative and use the same scale factor, so -1 makes the font as
        // small as 1 does.
        typing[TTAttributeNameSuperscript] = NSAny(now);
        if (old == 0 && font)
            typing[NSFontAttributeName] = NSAny(scaled(SVTextController::superscriptScaleFactor()));
    }
    setTypingAttributes(typing);
}

// A delta of 0 means "back to the baseline" and not "no change". Other values are added to the
// present level, so 1 applied to a subscript of -1 gives normal text.
void SVMacBaseTextView::changeScriptLevel(NSInteger delta) {
    withConvertedAttributes([&] {
        // A bare caret changes what is typed next; nothing in the storage is touched and no change
        // is announced.
        if (selectedRanges().size() < 2 && selectedRange().length == 0) {
            updateTypingAttributesWithSuperscript(
                [delta](NSInteger old) { return delta == 0 ? 0 : old + delta; });
            return;
        }
        auto storage = ttTextStorage();
        auto controller = textController();
        // The text controller does the work on the note's own storage, so a plain storage or a
        // missing controller ends the command here.
        if (!canChangeText() || !storage || !controller)
            return;
        {
            ScopedEditing editing(storage);
            for (NSRange range : selectedRanges()) {
                // The controller has separate operations for removing a level and for moving it,
                // and a delta of 0 selects the first.
                if (delta == 0)
                    controller->unscriptRange(range, *storage);
                else
                    controller->superscriptDelta(delta, range, *storage);
            }
        }
        didChangeText();
    });
}

void SVMacBaseTextView::superscript(const id&) {
    changeScriptLevel(1);
}
void SVMacBaseTextView::subscript(const id&) {
    changeScriptLevel(-1);
}
void SVMacBaseTextView::unscript(const id&) {
    changeScriptLevel(0);
}

void SVMacBaseTextView::removeStyle(const id& sender) {
    (void)sender;
    withConvertedAttributes([&] {
        auto text = textStorage();
        const auto ranges = selectedRanges();
        // With no text, nothing selected, or a view that may not change, just the typing
        // attributes are emptied.
        if (!text || text->length() == 0 || (ranges.size() < 2 && selectedRange().length == 0) ||
            !canChangeText()) {
            setTypingAttributes(NSAttributes{});
            return;
        }
        {
            ScopedEditing editing(text);
            for (NSRange range : ranges) {
                range = NSClampRange(range, text->length());
                // Empty ranges are skipped, which also makes NSMaxRange(range) - 1 below a valid
                // index of a selected character.
                if (range.length == 0)
                    continue;
                const std::u16string& characters = text->string();
                // A paragraph without a note style shows (and counts) as the note's default style.
                auto namedStyleAt = [&](NSUInteger index) {
                    auto style =
                        text->attribute(TTAttributeNameParagraphStyle, index).object<TTParagraphStyle>();
                    return style ? style->style() : SVTextStyle::noteDefaultNamedStyle();
                };
                // A paragraph with a style other than body is cleared as a whole when the
                // selection begins or ends in it; a half-cleared heading would have two styles.
                // For a 20-character heading at 0 followed by a newline, the selection {5, 3}
                // widens to {0, 21}. In body text just the selected part is cleared.
                NSRange widened = range;
                if (namedStyleAt(range.location) != TTParagraphStyleBody) {
                    widened = NSUnionRange(widened, NSString::paragraphRangeForRange(
                                                        characters, NSMakeRange(range.location, 0)));
                }
                // The last selected character is asked, not the position behind it, which may
                // already lie in the next paragraph.
                if (namedStyleAt(NSMaxRange(range) - 1) != TTParagraphStyleBody) {
                    widened = NSUnionRange(widened, NSString::paragraphRangeForRange(
                                                        characters, NSMakeRange(NSMaxRange(range) - 1, 0)));
                }
                NSUInteger position = widened.location;
                while (position < NSMaxRange(widened)) {
                    NSRange run;
                    // The run is limited to the widened range, so attributes outside it are not
                    // cleared.
                    NSAttributes attributes = text->attributesAtIndex(position, &run, widened);
                    // An empty run would leave `position` where it is and the loop would not end.
                    if (run.length == 0)
                        break;
                    // The attachment is the one attribute that is content and not style. Without
                    // it the character would remain as a placeholder for nothing.
                    NSAttributes kept;
                    if (auto attachment = attributes.find(NSAttachmentAttributeName);
                        attachment != attributes.end()) {
                        kept.insert(*attachment);
                    }
                    text->setAttributes(kept, run);
                    position = NSMaxRange(run);
                }
            }
        }
        didChangeText();
    });
    // After the conversion scope has ended, so the panel is updated from the finished text.
    updateFontPanel();
}

// ---- Typing and marked text ----

void SVMacBaseTextView::insertText(const NSAttributedString& text, NSRange replacementRange) {
    auto storage = ttTextStorage();
    // Stays raised until the method returns, so the delegate's question and the change notices
    // below also run under it.
    ScopedStorageFlag typing(storage, &TTTextStorage::setIsTypingOrMarkingText);
    auto editor = editorController();
    auto note = editor ? editor->note() : nullptr;
    // For a deleted or trashed note the platform's insertion is all that happens: the delegate is
    // not asked from here and the text controller gets no report.
    if (note && note->isDeletedOrInTrash()) {
        NSTextView::insertText(text, replacementRange);
        return;
    }
    const NSUInteger length = textStorage() ? textStorage()->length() : 0;
    const bool replacing = replacementRange.location != NSNotFound;
    // The range reported to the text controller: the caller's own range as given, else the marked
    // text, else the selection.
    const NSRange controllerRange =
        replacing ? replacementRange : (hasMarkedText() ? markedRange() : selectedRange());
    // The range actually written has to lie within the text. With a length of 10, a replacement of
    // {8, 5} ends at 13 and is dropped in favour of the marked text or the user's change range.
    // The extra test of the location catches ranges whose end overflows and wraps to a small
    // number.
    const NSRange insertionRange =
        replacing && NSMaxRange(replacementRange) <= length && replacementRange.location <= length
            ? replacementRange
            : (hasMarkedText() ? markedRange() : rangeForUserTextChange());
    if (auto asker = std::dynamic_pointer_cast<NSTextViewDelegateShouldChangeTextInRanges>(delegate())) {
        if (!asker->textView(self<NSTextView>(), {insertionRange},
                             std::vector<std::u16string>{text.string()}))
            return;
    }
    // Read before the insertion, because inserting can end the marked state.
    const bool hadMarkedText = hasMarkedText();
    auto mergeability = editor ? editor->mergeabilityController() : nullptr;
    // Raised around both the insertion and the report to the text controller, and lowered right
    // after them.
    if (mergeability)
        mergeability->setShouldBypassDidUnmarkTextCallback(true);
    auto hashtags = editor ? editor->hashtagController() : nullptr;
    auto mentions = editor ? editor->mentionsController() : nullptr;
    // The platform's insertion returns no result. didChangeText() counts its calls, so an
    // unchanged count afterwards means that nothing was inserted.
    const uint64_t noticesBefore = _textChangeNotices;
    NSTextView::insertText(text, insertionRange);
    // Text the platform did not take (a view that does not edit, a refusing delegate) is not
    // reported as typed.
    const bool inserted = _textChangeNotices != noticesBefore;
    if (auto controller = inserted ? textController() : nullptr) {
        // Text typed in a table column belongs to the table's attachment, so the controller also
        // receives that attachment and the hashtag and mention controllers.
        if (auto column = dynamic_cast<SVTableColumnTextViewInterface*>(this)) {
            controller->insertedText(text.string(), controllerRange, self<NSTextView>(), hashtags, mentions,
                                     _languageHasSpaces, column->cellDelegateAttachment());
        } else {
            controller->insertedText(text.string(), controllerRange, self<NSTextView>(), _languageHasSpaces);
        }
    }
    if (mergeability)
        mergeability->setShouldBypassDidUnmarkTextCallback(false);
    // One notice per change of the marked state: the change notice of the insertion may have
    // told it already.
    const bool hasMarked = hasMarkedText();
    // Two tests: the state changed across the insertion, and didChangeText() has not already noted
    // the new state in _previouslyHadMarkedText. With both true, this is the one place that tells
    // of it.
    if (hasMarked != hadMarkedText && hasMarked != _previouslyHadMarkedText) {
        _previouslyHadMarkedText = hasMarked;
        if (hadMarkedText)
            notifyUnmarkedText();
        else
            notifyMarkedText();
    }
}

void SVMacBaseTextView::setMarkedText(const NSAttributedString& text, NSRange selectedRange,
                                      NSRange replacementRange) {
    // Marked text is text an input method is still composing. It changes the storage without being
    // final, and the flag lets the storage tell it from other edits.
    ScopedStorageFlag marking(ttTextStorage(), &TTTextStorage::setIsTypingOrMarkingText);
    NSTextView::setMarkedText(text, selectedRange, replacementRange);
}

void SVMacBaseTextView::unmarkText() {
    ScopedStorageFlag marking(ttTextStorage(), &TTTextStorage::setIsTypingOrMarkingText);
    NSTextView::unmarkText();
}

void SVMacBaseTextView::didChangeText() {
    // Counted before the paste test, so that insertText() sees the change during a paste as well.
    ++_textChangeNotices;
    if (_isPasting) {
        // paste() calls this method once more when it has finished.
        _needsDidChangeTextAfterPastingEnds = true;
        return;
    }
    auto storage = ttTextStorage();
    // What changed is styled again (by the note's text controller) before anyone hears of it.
    if (storage && !storage->isEditing())
        storage->fixupAfterEditing();
    NSTextView::didChangeText();
    // Without a TTTextStorage the text counts as not marked, and no marking notices arise from
    // here.
    const bool nowMarked = storage ? storage->isEditingOrConvertingMarkedText(false) : false;
    // A notice is posted when the state differs from the remembered one, so typing on within the
    // same marked text tells nobody again. The field is brought up to date last, after the
    // notices.
    if (_previouslyHadMarkedText && !nowMarked)
        notifyUnmarkedText();
    if (!_previouslyHadMarkedText && nowMarked)
        notifyMarkedText();
    _previouslyHadMarkedText = nowMarked;
}

void SVMacBaseTextView::notifyMarkedText() {
    auto editor = editorController();
    // The completion list closes before observers hear of the marked text.
    if (editor)
        editor->dismissAutoCompleteUI();
    auto note = editor ? editor->note() : nullptr; // the notice carries no object in the preview
    NSNotificationCenter::defaultCenter()->postNotificationName(kSVTextViewDidMarkTextNotification,
                                                                note ? NSAny(note) : NSAny());
}

void SVMacBaseTextView::notifyUnmarkedText() {
    auto editor = editorController();
    auto note = editor ? editor->note() : nullptr;
    NSNotificationCenter::defaultCenter()->postNotificationName(kSVTextViewDidUnmarkTextNotification,
                                                                note ? NSAny(note) : NSAny());
}

void SVMacBaseTextView::handleTextCheckingResults(const std::vector<NSTextCheckingResult>& results,
                                                  NSRange forRange, uint64_t types,
                                                  const NSDictionary& options, const std::string& orthography,
                                                  NSInteger wordCount) {
    // The flag marks changes made by spelling and grammar checking, so the storage can tell them
    // from typing. It lasts for the platform's handling alone.
    ScopedStorageFlag checking(ttTextStorage(), &TTTextStorage::setIsHandlingTextCheckingResults);
    NSTextView::handleTextCheckingResults(results, forRange, types, options, orthography, wordCount);
}

void SVMacBaseTextView::setupLinkTextAttributes() {
    // Starts from the view's present link attributes and overwrites the names the note defaults
    // define; others stay.
    NSAttributes attributes = linkTextAttributes();
    for (const auto& [name, value] : SVBaseLayoutManager::defaultLinkTextAttributes())
        attributes[name] = value;
    setLinkTextAttributes(attributes);
}

void SVMacBaseTextView::accentColorDidChange(const NSNotification& notification) {
    (void)notification;
    // The defaults are read anew, since colours among them may have changed with the system's.
    setupLinkTextAttributes();
}

NSAttributes SVMacBaseTextView::typingAttributes() const {
    return NSTextView::typingAttributes();
}

void SVMacBaseTextView::setTypingAttributes(const NSAttributes& attributes) {
    NSTextView::setTypingAttributes(attributes);
}

void SVMacBaseTextView::setTypingAttributes(const std::optional<NSAttributes>& attributes) {
    // A missing value is logged and then treated as an empty set of attributes.
    if (!attributes)
        SVLog::ui().error(kSettingTypingAttributesToNil);
    setTypingAttributes(attributes.value_or(NSAttributes{}));
}

// The state is read from the input context and not from the notification, which is why other
// methods may call this with none.
void SVMacBaseTextView::keyboardLocaleChanged(const NSNotification* notification) {
    (void)notification;
    auto context = NSTextInputContext::currentInputContext();
    // Without an input context the keyboard language is unknown, and a language with spaces
    // between words is assumed.
    if (!context) {
        _languageHasSpaces = true;
        return;
    }
    _languageHasSpaces = SVLanguageUsesSpaces(
        NSTextInputContext::localeForInputSource(context->selectedKeyboardInputSource()));
}

// ---- Insertion point ----

bool SVMacBaseTextView::shouldDrawInsertionPoint() const {
    // Either reason to hide is enough; otherwise the platform decides, for example by focus.
    if (_textSelectionHidden || _shouldHideCaret)
        return false;
    return NSTextView::shouldDrawInsertionPoint();
}

void SVMacBaseTextView::removeCaretLayer() {
    // May be called at any time; without a caret layer nothing happens.
    if (!_insertionCursorLayer)
        return;
    _insertionCursorLayer->removeFromSuperlayer();
    _insertionCursorLayer = nullptr;
}

void SVMacBaseTextView::blinkCaret(const id& timer) {
    // The old layer goes before the platform's blink. drawInsertionPointInRect() adds a new one
    // when the caret is turned on, and this alternation is what makes the layer blink.
    removeCaretLayer();
    NSTextView::blinkCaret(timer);
}

void SVMacBaseTextView::drawInsertionPointInRect(NSRect rect, const std::shared_ptr<NSColor>& color,
                                                 bool turnedOn) {
    const bool rightToLeft = isRightToLeftInterface();
    auto text = textStorage();
    const NSRange selection = selectedRange();
    // Several selections, a selection with length, or no storage: the platform draws, and no layer
    // is made.
    if (selectedRanges().size() > 1 || selection.length > 0 || !text) {
        NSTextView::drawInsertionPointInRect(rect, color, turnedOn);
        return;
    }
    const NSUInteger location = selection.location;
    const NSUInteger length = text->length();
    // Three answers collected on the way: `moved` says the caret shifted sideways beside an
    // attachment, `placed` that its position is settled, and `paragraphStep` that the rule for
    // empty paragraphs is still to be tried.
    bool moved = false;
    bool placed = false;
    bool paragraphStep = true;
    // Tokens that read as text give null here, so the caret beside them is treated as in ordinary
    // text.
    auto contentAttachmentAt = [&](NSUInteger index) -> std::shared_ptr<NSTextAttachment> {
        auto attachment = text->attribute(NSAttachmentAttributeName, index).object<NSTextAttachment>();
        return textAttachmentIsContent(attachment) ? attachment : nullptr;
    };
    // Attachments other than the note's own kind have no margins to ask for and get the default
    // ones.
    auto marginsOf = [](const std::shared_ptr<NSTextAttachment>& attachment) {
        auto noteAttachment = std::dynamic_pointer_cast<SVTextAttachment>(attachment);
        return noteAttachment ? noteAttachment->attachmentBoundsMargins() : SVAttachmentBoundsMargins{};
    };
    if (location < length) {
        if (location > 0) {
            if (auto previous = contentAttachmentAt(location - 1)) {
                if (std::dynamic_pointer_cast<SVTextAttachment>(previous)) {
                    SVAttachmentBoundsMargins margins = marginsOf(previous);
                    if (margins.trailing > 1.0) {
                        // The caret moves over the attachment's trailing margin until one point is
                        // left. A margin of 8 shifts it by 7, to the left in a left-to-right
                        // interface and to the right otherwise.
                        rect.origin.x += rightToLeft ? margins.trailing - 1.0 : -(margins.trailing - 1.0);
                        moved = true;
                    }
                    rect.origin.y += margins.top;
                    // The caret covers the visible attachment and not its margins: with a height
                    // of 100, a top of 4 and a bottom of 6, it starts 4 lower and is 90 high.
                    rect.size.height -= margins.top + margins.bottom;
                }
                placed = true;
            }
        }
        if (auto current = contentAttachmentAt(location)) {
            // Between two attachments the caret keeps the place it got from the one before it, so
            // the margins are not subtracted twice.
            if (!placed) {
                SVAttachmentBoundsMargins margins = marginsOf(current);
                rect.origin.y += margins.top;
                rect.size.height -= margins.top + margins.bottom;
                placed = true;
            }
            paragraphStep = false;
        } else if (placed) {
            // An attachment before the caret and ordinary text after it: the position counts as
            // unsettled again, so the small shift at the end applies unless the margin has moved
            // the caret already.
            placed = false;
            paragraphStep = false;
        }
    }
    if (paragraphStep) {
        // Behind the last character there is nothing to read attributes from, so the typing
        // attributes stand in.
        const NSAttributes atCaret =
            location < length ? text->attributesAtIndex(location) : typingAttributes();
        auto platformStyle =
            NSDictionaryValue(atCaret, NSParagraphStyleAttributeName).object<NSParagraphStyle>();
        auto noteStyle = NSDictionaryValue(atCaret, TTAttributeNameParagraphStyle).object<TTParagraphStyle>();
        NSWritingDirection direction = NSWritingDirectionNatural;
        CGFloat indent = 0;
        if (platformStyle) {
            direction = platformStyle->baseWritingDirection();
            // A note style takes its indent from the text controller, which also considers the
            // checklist zoom. Text without one uses the platform's first line indent.
            if (noteStyle) {
                auto zoom = zoomController();
                indent = SVTextController::indentForStyle(noteStyle.get(), selection, text.get(),
                                                          self<NSTextView>(),
                                                          zoom ? zoom->checklistZoomFactor() : 0);
            } else {
                indent = platformStyle->firstLineHeadIndent();
            }
            // Cut to whole points, so 27.8 becomes 27.
            indent = std::trunc(indent);
        }
        NSUInteger start = 0;
        NSUInteger contentsEnd = 0;
        // An empty paragraph is recognised by its contents ending where it starts; a lone newline
        // fits that as well.
        NSString::getParagraphStart(text->string(), &start, nullptr, &contentsEnd,
                                    NSMakeRange(std::min(location, length), 0));
        auto controller = textController();
        auto language =
            controller ? controller->keyboardLanguageForTextView(self<NSTextView>()) : std::nullopt;
        // The code below handles one case: an empty paragraph of natural direction with a known
        // keyboard language. Nothing is typed there yet, so the language decides on which side the
        // caret stands. In all other cases the platform draws it.
        if (direction != NSWritingDirectionNatural || start != contentsEnd || !language) {
            NSTextView::drawInsertionPointInRect(rect, color, turnedOn);
            return;
        }
        auto container = textContainer();
        // The distance from the edge to the text has two parts: a container padding of 5 and an
        // inset of 12 give 17.
        const CGFloat pad = (container ? container->lineFragmentPadding() : 0) + textContainerInset().width;
        if (defaultWritingDirectionForLanguage(*language) == NSWritingDirectionRightToLeft) {
            // Measured from the side where writing begins. In bounds from 0 to 400 with a pad of
            // 17 and no indent, the caret stands at 383 here and at 17 in the other branch.
            rect.origin.x = NSMaxX(bounds()) - pad - indent;
        } else {
            rect.origin.x = NSMinX(bounds()) + pad + indent;
        }
        placed = true;
    }

    // The off phase draws nothing, as blinkCaret() has removed the layer by then. An existing
    // layer is kept, so repeated drawing does not stack carets.
    if (!turnedOn || _insertionCursorLayer)
        return;
    const CGColor caretColor = (color ? color : NSColor::blackColor())->cgColor();
    auto layer = CALayer::make();
    layer->setBackgroundColor(caretColor);
    // The inverse colour at half the caret's opacity keeps the caret visible on a background of
    // nearly its own colour, such as a dark image.
    const CGColor halo = inverseColor(caretColor).withAlpha(caretColor.alpha * 0.5);
    for (CGFloat x : {-1.0, 1.0}) {
        auto side = CALayer::make();
        // The strips are placed in the caret layer's own coordinates, one beginning a point before
        // its left edge and one a point after it.
        side->setFrame(CGRect{{x, 0.0}, {1.0, rect.size.height}});
        side->setBackgroundColor(halo);
        layer->addSublayer(side);
    }
    // Beside ordinary text the caret is moved two points in the reading direction. Positions
    // worked out above are left exact.
    if (!moved && !placed)
        rect.origin.x += rightToLeft ? -2.0 : 2.0;
    layer->setFrame(rect);
    // Kept so that removeCaretLayer() can find it when the caret blinks, the selection moves or
    // the focus goes.
    _insertionCursorLayer = layer;
    if (!this->layer())
        setWantsLayer(true);
    if (auto viewLayer = this->layer())
        viewLayer->addSublayer(layer);
}

// ---- Actions by name ----

namespace {
using BaseTextViewAction = void (SVMacBaseTextView::*)(const id&);
// Holds the actions this class adds, under their selector names. The map is built on the first
// call and shared by all views. An action added to the class has to be entered here to be
// reachable by name.
const std::map<std::string, BaseTextViewAction>& baseTextViewActions() {
    static const std::map<std::string, BaseTextViewAction> actions = {
        {"strikethrough:", &SVMacBaseTextView::strikethrough},
        {"superscript:", &SVMacBaseTextView::superscript},
        {"subscript:", &SVMacBaseTextView::subscript},
        {"unscript:", &SVMacBaseTextView::unscript},
        {"removeStyle:", &SVMacBaseTextView::removeStyle},
    };
    return actions;
}
} // namespace

bool SVMacBaseTextView::respondsToAction(const std::string& selector) const {
    // Agrees with performAction(): what is found in the table or known to the platform's class can
    // be performed.
    return baseTextViewActions().count(selector) > 0 || NSTextView::respondsToAction(selector);
}

bool SVMacBaseTextView::performAction(const std::string& selector, const id& sender) {
    auto action = baseTextViewActions().find(selector);
    // Names outside the table go to the platform's class, whose result is passed on.
    if (action == baseTextViewActions().end())
        return NSTextView::performAction(selector, sender);
    (this->*(action->second))(sender);
    return true;
}
