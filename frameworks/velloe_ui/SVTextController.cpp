#include "velloe_ui/SVTextController.h"
#include "foundation/ConstantInitialization.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <vector>

#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSParagraphStyle.h"
#include "appkit/text/NSTextStorage.h"
#include "appkit/text/NSTextView.h"
#include "coredata/NSFetchRequest.h"
#include "coredata/NSManagedObject.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSManagedObjectID.h"
#include "coredata/NSPredicate.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/SVStoreDamage.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTColor.h"
#include "velloe_shared/TTFont.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_ui/SVAuthorHighlightsController.h"
#include "velloe_ui/SVInlineTextAttachment.h"
#include "velloe_ui/SVInlineTokenController.h"
#include "velloe_ui/SVMZoomController.h"
#include "velloe_ui/SVTextAttachment.h"
#include "velloe_ui/SVTextStyle.h"

namespace {

const std::string& emptyString() {
    static const std::string empty;
    return empty;
}

std::shared_ptr<TTParagraphStyle> noteStyleAt(const NSAttributedString& text, NSUInteger index) {
    if (index >= text.length())
        return nullptr;
    return text.attribute(TTAttributeNameParagraphStyle, index).object<TTParagraphStyle>();
}

NSTextAlignment alignmentFor(int32_t alignment) {
    switch (alignment) {
    case TTTextAlignmentLeft:
        return NSTextAlignmentLeft;
    case TTTextAlignmentRight:
        return NSTextAlignmentRight;
    case TTTextAlignmentCenter:
        return NSTextAlignmentCenter;
    case TTTextAlignmentJustified:
        return NSTextAlignmentJustified;
    default:
        return NSTextAlignmentNatural;
    }
}

NSWritingDirection directionFor(int32_t direction) {
    switch (direction) {
    case TTWritingDirectionLeftToRight:
    case TTWritingDirectionLeftToRightOverride:
        return NSWritingDirectionLeftToRight;
    case TTWritingDirectionRightToLeft:
    case TTWritingDirectionRightToLeftOverride:
        return NSWritingDirectionRightToLeft;
    default:
        return NSWritingDirectionNatural;
    }
}

// Calls `block` with every paragraph range that meets `range`.
template <class Block> void forEachParagraph(const std::u16string& text, NSRange range, Block block) {
    if (text.empty())
        return;
    range = NSClampRange(range, text.size());
    NSUInteger position = NSString::paragraphRangeForRange(text, NSMakeRange(range.location, 0)).location;
    NSUInteger end = std::max(NSMaxRange(range), range.location + 1);
    while (position < text.size() && position < end) {
        NSUInteger next = 0;
        NSString::getParagraphStart(text, nullptr, &next, nullptr, NSMakeRange(position, 0));
        if (next <= position)
            next = position + 1;
        block(NSMakeRange(position, next - position));
        position = next;
    }
}

// One styling pass: what a paragraph's runs get (fonts, the rendering paragraph style, colours,
// underline and strikethrough, the attachment of the store) is worked out once per distinct run
// of stored attributes and paragraph look, and the objects made for it (paragraph styles, fonts)
// are shared by every run that renders alike, so equal neighbours merge as pointers.
class StylingPass {
public:
    explicit StylingPass(CGFloat zoom) : _zoom(zoom) {}

    // The look of the paragraph whose first run carries `attributes`: its index in looks().
    // Paragraphs in one stored run (plain text, mostly) ask with the same attributes one after
    // another; those stay alive in the caller's runs for the whole pass.
    size_t lookOfParagraph(const NSAttributes& attributes) {
        if (&attributes == _lastLookAttributes)
            return _lastLook;
        _lastLookAttributes = &attributes;
        _lastLook = lookOf(attributes);
        return _lastLook;
    }

    // The attributes a run of `stored` attributes gets in a paragraph of look `look`: `stored`
    // itself when styling changes nothing. `textAttachment` turns a stored attachment value into
    // the text attachment shown for it (nil: the value stays).
    template <class TextAttachment>
    std::shared_ptr<const NSAttributes> styledAttributes(const std::shared_ptr<const NSAttributes>& stored,
                                                         size_t look, TextAttachment&& textAttachment) {
        const Key key{stored.get(), look};
        if (auto it = _styled.find(key); it != _styled.end())
            return it->second;
        auto styled = style(*stored, _looks[look], textAttachment);
        std::shared_ptr<const NSAttributes> result =
            styled == *stored ? stored : std::make_shared<const NSAttributes>(std::move(styled));
        // `stored` stays alive in the caller's runs for the whole pass, so its address is a key.
        _styled.emplace(key, result);
        return result;
    }

private:
    struct Look {
        int32_t style = 0;
        NSTextAlignment alignment = NSTextAlignmentNatural;
        NSWritingDirection direction = NSWritingDirectionNatural;
        CGFloat spacing = 0;
        NSAny paragraphStyle;
    };
    struct Key {
        const NSAttributes* stored;
        size_t look;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const {
            return std::hash<const void*>{}(key.stored) ^ (key.look * 0x9E3779B97F4A7C15ull);
        }
    };
    struct FontKey {
        int32_t style;
        std::optional<std::string> name;
        CGFloat size;
        uint32_t hints;
        int superscript;
        bool operator==(const FontKey&) const = default;
    };

    size_t lookOf(const NSAttributes& attributes) {
        auto noteStyle =
            NSDictionaryValue(attributes, TTAttributeNameParagraphStyle).object<TTParagraphStyle>();
        Look look;
        look.style = noteStyle ? noteStyle->style() : SVTextStyle::noteDefaultNamedStyle();
        look.alignment = alignmentFor(noteStyle ? noteStyle->alignment() : TTTextAlignmentNatural);
        look.direction = directionFor(noteStyle ? noteStyle->writingDirection() : TTWritingDirectionNatural);
        look.spacing = SVTextStyle::paragraphSpacingForStyle(look.style, _zoom);
        for (size_t i = 0; i < _looks.size(); ++i) {
            const Look& known = _looks[i];
            if (known.style == look.style && known.alignment == look.alignment &&
                known.direction == look.direction && known.spacing == look.spacing)
                return i;
        }
        auto paragraphStyle = NSMutableParagraphStyle::make();
        paragraphStyle->setAlignment(look.alignment);
        paragraphStyle->setBaseWritingDirection(look.direction);
        paragraphStyle->setParagraphSpacing(look.spacing);
        look.paragraphStyle = NSAny(paragraphStyle->copy());
        _looks.push_back(std::move(look));
        return _looks.size() - 1;
    }

    template <class TextAttachment>
    NSAttributes style(const NSAttributes& stored, const Look& look, TextAttachment& textAttachment) {
        NSAttributes styled = stored;
        auto value = [&](const std::string& name) -> const NSAny& { return NSDictionaryValue(stored, name); };
        styled[NSParagraphStyleAttributeName] = look.paragraphStyle;
        auto ttFont = value(TTAttributeNameFont).template object<TTFont>();
        const uint32_t hints = static_cast<uint32_t>(value(TTAttributeNameFontHints).integerValue());
        const NSInteger superscript = value(TTAttributeNameSuperscript).integerValue();
        const FontKey fontKey{look.style, ttFont ? ttFont->fontName() : std::nullopt,
                              ttFont ? ttFont->pointSize() : 0, (ttFont ? ttFont->fontHints() : 0) | hints,
                              superscript == 0 ? 0 : (superscript > 0 ? 1 : -1)};
        const FontChoice& font = fontFor(fontKey);
        if (fontKey.superscript != 0)
            styled[NSBaselineOffsetAttributeName] = font.baselineOffset;
        else
            styled.erase(NSBaselineOffsetAttributeName);
        styled[NSFontAttributeName] = font.font;
        if (value(TTAttributeNameUnderline).boolValue())
            styled[NSUnderlineStyleAttributeName] = NSAny(NSInteger{NSUnderlineStyleSingle});
        else
            styled.erase(NSUnderlineStyleAttributeName);
        if (value(TTAttributeNameStrikethrough).boolValue())
            styled[NSStrikethroughStyleAttributeName] = NSAny(NSInteger{NSUnderlineStyleSingle});
        else
            styled.erase(NSStrikethroughStyleAttributeName);
        if (auto color = value(TTAttributeNameForegroundColor).template object<TTColor>()) {
            styled[NSForegroundColorAttributeName] =
                NSAny(NSColor::colorWithSRGBRed(color->red(), color->green(), color->blue(), color->alpha()));
        } else {
            styled.erase(NSForegroundColorAttributeName);
        }
        const NSAny& attachmentValue = value(NSAttachmentAttributeName);
        if (!attachmentValue.isNil()) {
            if (auto shown = textAttachment(attachmentValue))
                styled[NSAttachmentAttributeName] = NSAny(shown);
        }
        return styled;
    }

    struct FontChoice {
        FontKey key;
        NSAny font;
        NSAny baselineOffset;
    };
    const FontChoice& fontFor(const FontKey& key) {
        for (const auto& known : _fonts) {
            if (known.key == key)
                return known;
        }
        TTFont effective(key.name, key.size, key.hints);
        auto font = SVTextStyle::fontForStyle(key.style, &effective, _zoom);
        FontChoice choice{key, {}, {}};
        if (key.superscript != 0) {
            choice.baselineOffset = NSAny(font->pointSize() * 0.3 * key.superscript);
            font = font->fontWithSize(font->pointSize() * 0.75);
        }
        choice.font = NSAny(font);
        _fonts.push_back(std::move(choice));
        return _fonts.back();
    }

    CGFloat _zoom;
    const NSAttributes* _lastLookAttributes = nullptr;
    size_t _lastLook = 0;
    std::vector<Look> _looks;
    std::vector<FontChoice> _fonts;
    std::unordered_map<Key, std::shared_ptr<const NSAttributes>, KeyHash> _styled;
};

} // namespace

std::shared_ptr<TTTodo> SVTrackedParagraph::todo() const {
    return _paragraph ? _paragraph->todo() : nullptr;
}

const std::string& SVTrackedParagraph::trackingUUID() const {
    return _paragraph ? _paragraph->trackingUUID() : emptyString();
}

SVTextController::SVTextController() : _authorHighlights(SVAuthorHighlightsController::make()) {
}

SVTextController::~SVTextController() = default;

void SVTextController::detachLayoutManager() {
    auto layoutManager = _attachedLayoutManager.lock();
    _attachedLayoutManager.reset();
    if (!layoutManager)
        return;
    if (std::dynamic_pointer_cast<SVTrackedAttributeDelegate>(layoutManager) == _trackedDelegate.lock())
        _trackedDelegate.reset();
    if (auto storage = layoutManager->textStorage())
        storage->removeLayoutManager(layoutManager);
}

void SVTextController::setNote(const std::shared_ptr<SVNote>& note) {
    if (note == _note.lock())
        return;
    _note = note;
    _textAttachments.clear();
}

void SVTextController::setNote(const std::shared_ptr<SVNote>& note,
                               bool stylingTextUsingSeparateTextStorageForRendering,
                               const std::shared_ptr<NSLayoutManager>& layoutManager) {
    detachLayoutManager();
    if (note != _note.lock())
        _textAttachments.clear();
    _note = note;
    std::shared_ptr<TTTextStorage> storage;
    if (!note) {
        storage = std::make_shared<TTTextStorage>();
    } else if (stylingTextUsingSeparateTextStorageForRendering) {
        storage = std::make_shared<TTTextStorage>(note->attributedString());
    } else {
        storage = TTTextStorage::textStorageForNote(note);
    }
    storage->setStyler(self<SVTextController>());
    _textStorage = storage;
    styleText(*storage, NSMakeRange(0, storage->length()));
    if (layoutManager) {
        storage->addLayoutManager(layoutManager);
        _attachedLayoutManager = layoutManager;
        // A layout manager that draws checklist buttons hears of the items that come and go, so
        // that an item that leaves the text or stops being one takes its button with it.
        if (auto tracking = std::dynamic_pointer_cast<SVTrackedAttributeDelegate>(layoutManager))
            _trackedDelegate = tracking;
    }
}

namespace {

// The attributes of an attachment that styling and laying out its text attachment read: its
// identity, kind and size. Reading one that is not here loads the attachment in full.
const std::vector<std::string>& stylingAttachmentProperties() {
    static const std::vector<std::string> names{
        SVNoteStoreKey::identifier,     SVNoteStoreKey::typeUTI,
        SVNoteStoreKey::attachmentType, SVNoteStoreKey::minimumSupportedVelloeVersion,
        SVNoteStoreKey::sizeWidth,      SVNoteStoreKey::sizeHeight};
    return names;
}

} // namespace

std::shared_ptr<SVAbstractTextAttachment> SVTextController::textAttachmentForModelValue(const NSAny& value) {
    if (auto existing = value.object<SVAbstractTextAttachment>())
        return existing;
    auto model = value.object<TTAttachment>();
    if (!model)
        return nullptr;
    auto cached = _textAttachments.find(model->identifier());
    if (cached != _textAttachments.end())
        return cached->second;
    auto note = _note.lock();
    auto context = note ? note->managedObjectContext() : nullptr;
    std::shared_ptr<SVAbstractTextAttachment> textAttachment;
    if (TTAttachment::isInlineAttachment(*model)) {
        auto inlineAttachment = context ? model->inlineAttachmentInContext(*context) : nullptr;
        textAttachment = SVInlineTextAttachment::textAttachmentWithAttachment(inlineAttachment);
    } else {
        std::shared_ptr<SVAttachment> attachment;
        if (_styling && note && context) {
            if (!_noteAttachmentsWhileStyling) {
                auto& byIdentifier = _noteAttachmentsWhileStyling.emplace();
                // The rows of every attachment of the note in one read, held while the list is
                // walked: asking each attachment of the list for its identifier would read them
                // one at a time.
                // (A note not saved yet has no rows to read: the read would search every attachment.)
                std::expected<std::vector<std::shared_ptr<NSManagedObject>>, NSError> loaded;
                if (auto noteID = note->objectID(); noteID && !noteID->isTemporaryID()) {
                    NSFetchRequest request(kSVAttachmentEntityName);
                    request.setPredicate(
                        NSPredicate::keyPathEquals("note", NSAny(std::static_pointer_cast<NSObject>(note))));
                    // Only what picking and sizing a text attachment reads: a long note's
                    // attachments are many, and a view shown later reads the rest of its own.
                    request.setPropertiesToFetch(stylingAttachmentProperties());
                    loaded = context->executeFetchRequest(request);
                }
                for (auto& candidate : note->attachments())
                    byIdentifier.emplace(candidate->identifier(), candidate);
            }
            if (auto it = _noteAttachmentsWhileStyling->find(model->identifier());
                it != _noteAttachmentsWhileStyling->end())
                attachment = it->second;
        }
        if (!attachment && context)
            attachment = model->attachmentInContext(*context);
        auto noteID = note ? note->objectID() : nullptr;
        if (!attachment && context && noteID && !noteID->isTemporaryID() && !model->identifier().empty()) {
            // The text names an attachment the store does not hold: shown as one that cannot be
            // shown, not as a blank space, and said. The text keeps its reference as stored.
            SVReportMissingAttachment(note->title(), note->identifier(), model->identifier());
            textAttachment = std::make_shared<SVUnsupportedTextAttachmentWithFallbackImage>();
        } else {
            textAttachment = SVTextAttachment::textAttachmentWithAttachment(attachment);
        }
    }
    if (textAttachment->fileType().empty())
        textAttachment->setFileType(model->attachmentUTI());
    textAttachment->setTTAttachment(model);
    _textAttachments[model->identifier()] = textAttachment;
    return textAttachment;
}

void SVTextController::styleText(TTTextStorage& textStorage, NSRange range) {
    const std::u16string& text = textStorage.string();
    if (text.empty()) {
        updateTrackedParagraphs(textStorage);
        return;
    }
    range = NSClampRange(range, text.size());
    // The stored runs of the paragraphs to style, read once: the note style of a paragraph and
    // the attributes of its pieces come from them, not from a lookup per paragraph and run.
    const std::vector<NSAttributeRunTree::Run> runs =
        textStorage.runsInRange(NSString::paragraphRangeForRange(
            text,
            NSClampRange(NSMakeRange(range.location, std::max<NSUInteger>(range.length, 1)), text.size())));
    StylingPass pass(_zoomController ? _zoomController->zoomFactor() : 1);
    _styling = true;
    _noteAttachmentsWhileStyling.reset();
    NSMutableAttributedString::AttributeRuns changes;
    size_t runIndex = 0;
    forEachParagraph(text, range, [&](NSRange paragraph) {
        while (runIndex < runs.size() && NSMaxRange(runs[runIndex].range) <= paragraph.location)
            ++runIndex;
        if (runIndex >= runs.size())
            return;
        const size_t look = pass.lookOfParagraph(*runs[runIndex].attributes);
        for (size_t i = runIndex; i < runs.size() && runs[i].range.location < NSMaxRange(paragraph); ++i) {
            const NSRange piece = NSIntersectionRange(runs[i].range, paragraph);
            if (piece.length == 0)
                continue;
            auto styled = pass.styledAttributes(runs[i].attributes, look, [&](const NSAny& value) {
                return textAttachmentForModelValue(value);
            });
            if (styled == runs[i].attributes)
                continue;
            // Pieces that end up alike are written as one stretch.
            if (!changes.empty() && changes.back().second == styled &&
                NSMaxRange(changes.back().first) == piece.location) {
                changes.back().first.length += piece.length;
            } else {
                changes.emplace_back(piece, std::move(styled));
            }
        }
    });
    _styling = false;
    _noteAttachmentsWhileStyling.reset();
    if (!changes.empty()) {
        textStorage.beginStyling();
        textStorage.beginEditing();
        textStorage.setAttributeRuns(changes);
        textStorage.endEditing();
        textStorage.endStyling();
    }
    updateTrackedParagraphs(textStorage);
}

namespace {

// The checklist paragraphs of a stretch of whole paragraphs, by tracking UUID: a paragraph style
// split over several runs (or met again further on) unites the paragraphs it is met in.
struct TrackedParagraphsRead {
    struct Found {
        std::shared_ptr<TTParagraphStyle> style;
        NSRange paragraph;
        bool isNew = false;
    };
    std::map<std::string, Found> found;
    // The identifiers as the text meets them.
    std::vector<std::map<std::string, Found>::iterator> inTextOrder;
};

TrackedParagraphsRead readTrackedParagraphs(const TTTextStorage& textStorage, NSRange range) {
    TrackedParagraphsRead read;
    const std::u16string& text = textStorage.string();
    // The stored runs read in one walk; only their characters inside the stretch count.
    for (const auto& run : textStorage.runsInRange(range)) {
        const NSRange inside = NSIntersectionRange(run.range, range);
        if (inside.length == 0)
            continue;
        auto style =
            NSDictionaryValue(*run.attributes, TTAttributeNameParagraphStyle).object<TTParagraphStyle>();
        if (!style || !style->isChecklist() || style->trackingUUID().empty())
            continue;
        NSRange paragraph = NSString::paragraphRangeForRange(text, inside);
        auto [it, inserted] =
            read.found.emplace(style->trackingUUID(), TrackedParagraphsRead::Found{style, paragraph});
        if (inserted)
            read.inTextOrder.push_back(it);
        else
            it->second.paragraph = NSUnionRange(it->second.paragraph, paragraph);
    }
    return read;
}

} // namespace

void SVTextController::updateTrackedParagraphs(TTTextStorage& textStorage) {
    // Every change of the storage counts; one read of it since it last changed found what there
    // is, and told the delegate.
    const std::weak_ptr<NSObject> storageNow = textStorage.weak_from_this();
    const bool sameStorage = !_trackedFromStorage.owner_before(storageNow) &&
                             !storageNow.owner_before(_trackedFromStorage) && !storageNow.expired();
    if (sameStorage && _trackedAtChangeCount == textStorage.changeCount())
        return;
    // The storage gathers what changed since this controller last read it (unless someone read
    // it since): only the paragraphs of that stretch are read again, and the tracked paragraphs
    // after it move by its change in length. A stretch that a tracked paragraph reaches out of
    // (its identity met outside the stretch too) is read whole, as a storage seen for the first
    // time is.
    const bool sinceLastRead = sameStorage && textStorage.changesMarkedAt() == _trackedAtChangeCount;
    const NSRange changed = textStorage.changedSinceMark();
    const NSInteger delta = textStorage.changeInLengthSinceMark();
    _trackedFromStorage = storageNow;
    _trackedAtChangeCount = textStorage.changeCount();
    textStorage.markChangesRead();
    const std::u16string& text = textStorage.string();

    NSRange window = NSMakeRange(0, text.size());
    // Where the stretch ended before the changes: tracked paragraphs from there on move by delta.
    NSUInteger windowEndBefore = NSNotFound;
    if (sinceLastRead) {
        if (changed.location == NSNotFound)
            return;
        window = NSString::paragraphRangeForRange(text, NSClampRange(changed, text.size()));
        windowEndBefore = static_cast<NSUInteger>(static_cast<NSInteger>(NSMaxRange(window)) - delta);
    }
    // Whether a tracked paragraph (its range as last read) lay outside the stretch, and whether
    // it lay wholly inside it; a paragraph partly inside needs the whole read.
    auto outside = [&](NSRange before) {
        return NSMaxRange(before) <= window.location || before.location >= windowEndBefore;
    };
    auto inside = [&](NSRange before) {
        return before.location >= window.location && NSMaxRange(before) <= windowEndBefore;
    };
    bool readWhole = !sinceLastRead;
    if (!readWhole) {
        for (const auto& [uuid, tracked] : _trackedParagraphs) {
            const NSRange before = tracked->characterRange();
            if (!outside(before) && !inside(before)) {
                readWhole = true;
                break;
            }
        }
    }
    TrackedParagraphsRead read;
    if (!readWhole) {
        read = readTrackedParagraphs(textStorage, window);
        for (const auto& [uuid, entry] : read.found) {
            auto existing = _trackedParagraphs.find(uuid);
            if (existing != _trackedParagraphs.end() && outside(existing->second->characterRange())) {
                readWhole = true;
                break;
            }
        }
    }
    if (readWhole) {
        window = NSMakeRange(0, text.size());
        read = readTrackedParagraphs(textStorage, window);
    }
    auto& found = read.found;

    auto delegate = _trackedDelegate.lock();
    std::vector<std::shared_ptr<SVTrackedParagraph>> removed, added, updated;
    for (auto it = _trackedParagraphs.begin(); it != _trackedParagraphs.end();) {
        const NSRange before = it->second->characterRange();
        if (!readWhole && outside(before)) {
            // Its text did not change: it only moves when the change came before it. Its delegate
            // is not told (its paragraph is the same).
            if (before.location >= windowEndBefore && delta != 0)
                it->second->update(
                    it->second->paragraph(),
                    NSMakeRange(static_cast<NSUInteger>(static_cast<NSInteger>(before.location) + delta),
                                before.length));
            ++it;
        } else if (found.count(it->first) == 0) {
            removed.push_back(it->second);
            it = _trackedParagraphs.erase(it);
        } else {
            ++it;
        }
    }
    // New ones are made in text order, so that the records of the paragraphs one screen shows lie
    // together: a scroll stop looks up each checklist paragraph it draws. They are told in the
    // identifiers' order, as the others.
    for (auto it : read.inTextOrder) {
        if (_trackedParagraphs.count(it->first) == 0) {
            _trackedParagraphs.emplace(
                it->first, std::make_shared<SVTrackedParagraph>(it->second.style, it->second.paragraph));
            it->second.isNew = true;
        }
    }
    for (auto& [uuid, entry] : found) {
        auto existing = _trackedParagraphs.find(uuid);
        if (existing == _trackedParagraphs.end())
            continue;
        if (entry.isNew) {
            added.push_back(existing->second);
        } else if (!existing->second->paragraph()->isEqual(*entry.style) ||
                   existing->second->characterRange() != entry.paragraph) {
            existing->second->update(entry.style, entry.paragraph);
            updated.push_back(existing->second);
        }
    }
#ifndef NDEBUG
    // What the stretch gave must be what a read of the whole text gives (checked where the tests
    // run).
    if (!readWhole) {
        const auto whole = readTrackedParagraphs(textStorage, NSMakeRange(0, text.size()));
        bool same = whole.found.size() == _trackedParagraphs.size();
        for (const auto& [uuid, entry] : whole.found) {
            auto tracked = _trackedParagraphs.find(uuid);
            same = same && tracked != _trackedParagraphs.end() &&
                   tracked->second->characterRange() == entry.paragraph &&
                   tracked->second->paragraph()->isEqual(*entry.style);
        }
        if (!same) {
            std::fprintf(stderr,
                         "SVTextController: the tracked paragraphs read from a changed stretch went wrong\n");
            std::abort();
        }
    }
#endif
    if (!delegate)
        return;
    for (const auto& tracked : removed)
        delegate->textControllerRemovedTrackedAttribute(*this, tracked);
    for (const auto& tracked : added)
        delegate->textControllerAddedTrackedAttribute(*this, tracked);
    for (const auto& tracked : updated)
        delegate->textControllerUpdatedTrackedAttribute(*this, tracked);
}

std::shared_ptr<SVTrackedParagraph>
SVTextController::trackedTodoParagraphAtIndexIfExists(NSUInteger index) const {
    if (!_textStorage)
        return nullptr;
    auto style = noteStyleAt(*_textStorage, index);
    if (!style || style->trackingUUID().empty())
        return nullptr;
    auto it = _trackedParagraphs.find(style->trackingUUID());
    return it == _trackedParagraphs.end() ? nullptr : it->second;
}

bool SVTextController::setDone(bool done, NSRange range, TTTextStorage& textStorage) {
    bool changed = false;
    std::vector<std::pair<NSRange, std::shared_ptr<TTParagraphStyle>>> edits;
    forEachParagraph(textStorage.string(), range, [&](NSRange paragraph) {
        auto style = noteStyleAt(textStorage, paragraph.location);
        if (!style || !style->isChecklist() || !style->todo() || style->todo()->done() == done)
            return;
        auto copy = style->mutableCopy();
        copy->setTodo(style->todo()->todoWithDone(done));
        edits.emplace_back(paragraph, copy->copy());
    });
    if (edits.empty())
        return false;
    textStorage.beginEditing();
    for (const auto& [paragraph, style] : edits) {
        textStorage.addAttribute(TTAttributeNameParagraphStyle, NSAny(style), paragraph);
        changed = true;
    }
    textStorage.endEditing();
    updateTrackedParagraphs(textStorage);
    return changed;
}

bool SVTextController::checklistItemExistsMarkedCompleted(bool completed,
                                                          const std::shared_ptr<NSTextView>& textView,
                                                          const std::vector<NSRange>& ranges) {
    auto storage =
        textView ? std::dynamic_pointer_cast<TTTextStorage>(textView->textStorage()) : _textStorage;
    if (!storage)
        return false;
    bool exists = false;
    for (NSRange range : ranges) {
        forEachParagraph(storage->string(), range, [&](NSRange paragraph) {
            auto style = noteStyleAt(*storage, paragraph.location);
            if (style && style->isChecklist() && style->todo() && style->todo()->done() == completed)
                exists = true;
        });
    }
    return exists;
}

void SVTextController::markAllChecklistItemsCompleted(bool completed,
                                                      const std::shared_ptr<NSTextView>& textView,
                                                      const std::vector<NSRange>& forSelectedRanges) {
    auto storage =
        textView ? std::dynamic_pointer_cast<TTTextStorage>(textView->textStorage()) : _textStorage;
    if (!storage)
        return;
    for (NSRange range : forSelectedRanges)
        setDone(completed, range, *storage);
}

void SVTextController::insertedText(const std::u16string& text, NSRange replacementRange,
                                    const std::shared_ptr<NSTextView>& textView, bool languageHasSpaces) {
    (void)languageHasSpaces;
    auto storage =
        textView ? std::dynamic_pointer_cast<TTTextStorage>(textView->textStorage()) : _textStorage;
    if (!storage || replacementRange.location == NSNotFound)
        return;
    styleText(*storage, NSMakeRange(replacementRange.location, text.size()));
    // A hashtag or mention being typed stays marked until it is confirmed (when editing ends).
    SVMarkUnconfirmedTokenBeingTyped(*storage, replacementRange.location + text.size());
}

void SVTextController::insertedText(const std::u16string& text, NSRange replacementRange,
                                    const std::shared_ptr<NSTextView>& textView,
                                    const std::shared_ptr<NSObject>& hashtagController,
                                    const std::shared_ptr<NSObject>& mentionsController,
                                    bool languageHasSpaces,
                                    const std::shared_ptr<SVAttachment>& parentAttachment) {
    (void)hashtagController, (void)mentionsController, (void)parentAttachment;
    insertedText(text, replacementRange, textView, languageHasSpaces);
}

void SVTextController::superscriptDelta(NSInteger delta, NSRange range, TTTextStorage& textStorage) {
    range = NSClampRange(range, textStorage.length());
    if (range.length == 0 || delta == 0)
        return;
    std::vector<std::pair<NSRange, NSInteger>> levels;
    textStorage.enumerateAttribute(TTAttributeNameSuperscript, range, NSAttributedStringEnumerationOptions{},
                                   [&](const NSAny& value, NSRange run, bool&) {
                                       levels.emplace_back(
                                           run, std::clamp<NSInteger>(value.integerValue() + delta, -1, 1));
                                   });
    textStorage.beginEditing();
    for (const auto& [run, level] : levels) {
        if (level == 0)
            textStorage.removeAttribute(TTAttributeNameSuperscript, run);
        else
            textStorage.addAttribute(TTAttributeNameSuperscript, NSAny(level), run);
    }
    textStorage.endEditing();
}

void SVTextController::unscriptRange(NSRange range, TTTextStorage& textStorage) {
    range = NSClampRange(range, textStorage.length());
    if (range.length == 0)
        return;
    textStorage.beginEditing();
    textStorage.removeAttribute(TTAttributeNameSuperscript, range);
    textStorage.endEditing();
}

std::shared_ptr<NSFont> SVTextController::scaleFont(const std::shared_ptr<NSFont>& font,
                                                    CGFloat withScale) const {
    if (!font || !(withScale > 0))
        return font;
    return font->fontWithSize(font->pointSize() * withScale);
}

std::optional<std::string>
SVTextController::keyboardLanguageForTextView(const std::shared_ptr<NSTextView>& textView) const {
    auto context = textView ? textView->inputContext() : NSTextInputContext::currentInputContext();
    if (!context)
        return std::nullopt;
    std::string locale = NSTextInputContext::localeForInputSource(context->selectedKeyboardInputSource());
    std::string language = locale.substr(0, locale.find_first_of("_-"));
    if (language.empty())
        return std::nullopt;
    return language;
}

bool SVLanguageUsesSpaces(const std::string& localeIdentifier) {
    static const std::vector<std::string> withoutSpaces = {"ja", "zh", "th", "lo", "km", "my", "bo"};
    std::string language = localeIdentifier.substr(0, localeIdentifier.find_first_of("_-"));
    return std::find(withoutSpaces.begin(), withoutSpaces.end(), language) == withoutSpaces.end();
}

namespace {

bool isParagraphBreak(char16_t c) {
    return c == u'\n' || c == u'\r' || c == NSParagraphSeparatorCharacter;
}

// Whether `location` starts a paragraph of `text` (the start of the text or after a break).
bool startsParagraph(const std::u16string& text, NSUInteger location) {
    if (location == 0)
        return true;
    if (location > text.size())
        return false;
    return isParagraphBreak(text[location - 1]);
}

// The end of the first paragraph of `text` (past its break), or the text's length.
NSUInteger firstParagraphEnd(const std::u16string& text) {
    for (NSUInteger i = 0; i < text.size(); ++i) {
        if (isParagraphBreak(text[i]))
            return i + 1;
    }
    return text.size();
}

void setNoteStyle(NSMutableAttributedString& text, NSRange range,
                  const std::shared_ptr<TTParagraphStyle>& style) {
    if (range.length == 0)
        return;
    if (style)
        text.addAttribute(TTAttributeNameParagraphStyle, NSAny(style), range);
    else
        text.removeAttribute(TTAttributeNameParagraphStyle, range);
}

} // namespace

NSAttributedString SVTextController::removeBeginningListStyleIfNecessaryForAttributedString(
    const NSAttributedString& text, const NSAttributedString& fromTextStorage, NSRange andRange) {
    if (text.length() == 0 || andRange.location == NSNotFound ||
        startsParagraph(fromTextStorage.string(), andRange.location)) {
        return text;
    }
    auto style = noteStyleAt(text, 0);
    if (!style || !style->isList())
        return text;
    NSMutableAttributedString result(text);
    auto plain = style->mutableCopy();
    plain->setStyle(TTParagraphStyleBody);
    plain->setIndent(0);
    plain->setTrackingUUID({});
    plain->setTodo(nullptr);
    setNoteStyle(result, NSMakeRange(0, firstParagraphEnd(text.string())), plain->copy());
    return NSAttributedString(result);
}

NSAttributedString SVTextController::attributedStringToPasteWithAdaptedParagraphStyles(
    const NSAttributedString& text, NSRange pasteRange, const NSAttributedString& textStorage) {
    if (text.length() == 0)
        return text;
    NSMutableAttributedString result(text);
    // New identities: a pasted checklist must not share its paragraphs' identity with the items
    // it was copied from (which may be in the same note).
    TTParagraphIdentityRenewal identities;
    std::vector<std::pair<NSRange, std::shared_ptr<TTParagraphStyle>>> restyled;
    text.enumerateAttribute(
        TTAttributeNameParagraphStyle, NSMakeRange(0, text.length()), NSAttributedStringEnumerationOptions{},
        [&](const NSAny& value, NSRange run, bool&) {
            auto style = value.object<TTParagraphStyle>();
            if (!style)
                return;
            const NSUInteger indent = SVTextStyle::clampedListIndent(style->indent());
            if (style->trackingUUID().empty() && !style->todo() && indent == style->indent())
                return;
            auto copy = identities.renewed(*style);
            copy->setIndent(indent);
            restyled.emplace_back(run, copy->copy());
        });
    for (const auto& [run, style] : restyled)
        setNoteStyle(result, run, style);
    // Font sizes from elsewhere are brought into the sizes the editor sets.
    std::vector<std::pair<NSRange, std::shared_ptr<TTFont>>> resized;
    text.enumerateAttribute(
        TTAttributeNameFont, NSMakeRange(0, text.length()), NSAttributedStringEnumerationOptions{},
        [&](const NSAny& value, NSRange run, bool&) {
            auto font = value.object<TTFont>();
            if (!font)
                return;
            const CGFloat size = SVTextStyle::clampedFontSize(font->pointSize());
            if (size != font->pointSize())
                resized.emplace_back(run, TTFont::make(font->fontName(), size, font->fontHints()));
        });
    for (const auto& [run, font] : resized) {
        if (font)
            result.addAttribute(TTAttributeNameFont, NSAny(font), run);
        else
            result.removeAttribute(TTAttributeNameFont, run);
    }

    // The first pasted paragraph joins the paragraph it lands in when it lands inside one, or
    // when the pasted text has no break and lands at the start of a non-empty paragraph.
    const std::u16string& destination = textStorage.string();
    const NSUInteger location = std::min<NSUInteger>(pasteRange.location, destination.size());
    const NSUInteger firstEnd = firstParagraphEnd(text.string());
    const bool hasBreak = startsParagraph(text.string(), firstEnd) && firstEnd > 0;
    const NSUInteger replacedEnd =
        NSMaxRange(NSClampRange(NSMakeRange(location, pasteRange.length), destination.size()));
    const bool landsInside = !startsParagraph(destination, location);
    const bool landsBeforeText =
        !landsInside && replacedEnd < destination.size() && !isParagraphBreak(destination[replacedEnd]);
    if (landsInside || (!hasBreak && landsBeforeText)) {
        auto destinationStyle = noteStyleAt(textStorage, landsInside ? location - 1 : replacedEnd);
        setNoteStyle(result, NSMakeRange(0, firstEnd), destinationStyle);
    }
    return NSAttributedString(result);
}

namespace {

// The number of the item at one paragraph, found by walking back over the items before it: the
// list's items of its level are counted up to a shallower item or a paragraph of another kind.
NSUInteger listItemNumberByWalkingBack(const NSAttributedString& text, NSUInteger index) {
    auto style = noteStyleAt(text, index);
    if (!style)
        return 1;
    NSUInteger count = 0;
    NSUInteger start = NSString::paragraphRangeForRange(text.string(), NSMakeRange(index, 0)).location;
    std::shared_ptr<TTParagraphStyle> first = style;
    while (start > 0) {
        NSRange previous = NSString::paragraphRangeForRange(text.string(), NSMakeRange(start - 1, 0));
        auto previousStyle = noteStyleAt(text, previous.location);
        if (!previousStyle || previousStyle->style() != style->style())
            break;
        if (previousStyle->indent() < style->indent())
            break;
        if (previousStyle->indent() == style->indent()) {
            ++count;
            first = previousStyle;
        }
        start = previous.location;
    }
    NSUInteger base = first->startingItemNumber() > 0 ? first->startingItemNumber() : 1;
    return base + count;
}

// The numbers of every paragraph of a text, by paragraph start, in one pass from the start: the
// same numbers the walk back gives, in time linear in the text's length.
struct ListNumbers {
    std::vector<NSUInteger> starts;
    std::vector<NSUInteger> numbers;
};

ListNumbers listNumbersOfText(const NSAttributedString& text) {
    ListNumbers result;
    const std::u16string& characters = text.string();
    struct Level {
        NSUInteger indent;
        NSUInteger next; // the number the next item of this level takes
    };
    std::vector<Level> levels; // open levels of the current run of one kind, shallowest first
    std::optional<int32_t> kind;
    NSUInteger position = 0;
    while (position < characters.size()) {
        NSUInteger end = 0;
        NSString::getParagraphStart(characters, nullptr, &end, nullptr, NSMakeRange(position, 0));
        if (end <= position)
            end = position + 1;
        NSUInteger number = 1;
        auto style = noteStyleAt(text, position);
        if (!style) {
            levels.clear();
            kind.reset();
        } else {
            if (kind != style->style()) {
                levels.clear();
                kind = style->style();
            }
            const NSUInteger indent = style->indent();
            while (!levels.empty() && levels.back().indent > indent)
                levels.pop_back();
            if (levels.empty() || levels.back().indent < indent) {
                const NSUInteger base = style->startingItemNumber() > 0 ? style->startingItemNumber() : 1;
                levels.push_back({indent, base});
            }
            number = levels.back().next++;
        }
        result.starts.push_back(position);
        result.numbers.push_back(number);
        position = end;
    }
    return result;
}

// The numbers of the text storage laid out last, kept until it changes: the typesetter and the
// layout manager ask for every line of a list, and counting from the list's start each time
// made long lists quadratic.
struct ListNumberCache {
    std::weak_ptr<const NSObject> owner;
    const NSTextStorage* storage = nullptr;
    uint64_t changeCount = 0;
    ListNumbers numbers;
};

} // namespace

NSUInteger SVTextController::listItemNumberAtIndex(const NSAttributedString& text, NSUInteger index) {
    auto storage = dynamic_cast<const NSTextStorage*>(&text);
    auto owner = storage ? storage->weak_from_this().lock() : nullptr;
    if (!owner)
        return listItemNumberByWalkingBack(text, index);
    if (!noteStyleAt(text, index))
        return 1;
    thread_local ListNumberCache cache;
    if (cache.storage != storage || cache.owner.lock() != owner ||
        cache.changeCount != storage->changeCount()) {
        cache.owner = owner;
        cache.storage = storage;
        cache.changeCount = storage->changeCount();
        cache.numbers = listNumbersOfText(text);
    }
    const auto& starts = cache.numbers.starts;
    auto it = std::upper_bound(starts.begin(), starts.end(), index);
    if (it == starts.begin())
        return 1;
    return cache.numbers.numbers[static_cast<size_t>(it - starts.begin()) - 1];
}

CGFloat SVTextController::indentForStyle(const TTParagraphStyle* style, NSRange range,
                                         const NSAttributedString* attributedString,
                                         const std::shared_ptr<NSTextView>& textView,
                                         CGFloat todoZoomFactor) {
    (void)textView;
    if (!style || !style->isList())
        return 0;
    const CGFloat level = static_cast<CGFloat>(style->indent());
    if (style->isChecklist()) {
        CGFloat zoom = todoZoomFactor > 0 ? todoZoomFactor : 1;
        return 26 * zoom + 24 * level;
    }
    CGFloat first = 24;
    if (style->isNumberedList() && attributedString && range.location < attributedString->length()) {
        auto marker = SVTextStyle::listMarkerForStyle(
            style->style(), listItemNumberAtIndex(*attributedString, range.location));
        CGFloat markerWidth = SVTextStyle::fontForStyle(style->style())->widthOfString(marker);
        first = std::max<CGFloat>(first, std::ceil(markerWidth + 8));
    }
    return first + 24 * level;
}

// The constants SVTextController.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const NSNotificationName SVMFontPanelWillChangeFontNotification =
    "SVMFontPanelWillChangeFontNotification";
VELLOE_CONSTANT_INIT const NSNotificationName SVMFontPanelDidChangeFontNotification =
    "SVMFontPanelDidChangeFontNotification";
VELLOE_CONSTANT_INIT const NSNotificationName kSVTextViewDidMarkTextNotification =
    "SVTextViewDidMarkTextNotification";
VELLOE_CONSTANT_INIT const NSNotificationName kSVTextViewDidUnmarkTextNotification =
    "SVTextViewDidUnmarkTextNotification";
