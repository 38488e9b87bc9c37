// Makes the seed corpora of the fuzz targets from the demo store: the store is loaded into a
// temporary folder, and its unlocked notes (those with attachments first) are copied as the editor copies
// it (note pasteboard payload, rich text) and taken apart into what each decoder reads (the note
// text document, the attachment persister, plain values of the attachments, the text as RTF).
// The JSON seeds are the demo store's notes, each written on its own, and nesting at the JSON
// reader's limit.
//
//   fuzz_make_corpus FIXTURE.json OUTPUT_DIR     (scripts use fixtures/demo-store.json, fuzz/corpus)
#include "FuzzSupport.h"

#include "VelloeStoreLoader.h"
#include "appkit/NSPasteboard.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "coredata/NSFetchRequest.h"
#include "foundation/NSClock.h"
#include "foundation/NSJSON.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNotePasteboardData.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_ui/SVTextController.h"
#include "ziravaz/SVMacBaseTextView.h"
#include "ziravaz/SVZiravazRegistration.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

namespace {

constexpr size_t kMaximumNotes = 6;
constexpr size_t kMaximumSeedBytes = 64 * 1024; // larger seeds slow every run down

std::filesystem::path output;

// Writes one seed; an empty, too large or repeated one is left out.
void write(const std::string& target, const std::string& name, const NSData& bytes) {
    static std::set<std::pair<std::string, std::vector<uint8_t>>> written;
    if (bytes.length() == 0 || bytes.length() > kMaximumSeedBytes ||
        !written.emplace(target, bytes.bytes).second)
        return;
    auto folder = output / target;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.bytes.data()),
               static_cast<std::streamsize>(bytes.length()));
}

// The note's text as RTF, the way another program would write it: its paragraphs, the title in
// bold, checklist items underlined, characters outside ASCII as \uN escapes.
NSData rtfOfText(const NSAttributedString& text) {
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Helvetica;}{\\f1 Menlo;}}"
                      "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\n";
    const std::u16string& characters = text.string();
    bool inTitle = true;
    rtf += "{\\b\\fs36\\cf1 ";
    for (size_t i = 0; i < characters.size(); ++i) {
        char16_t c = characters[i];
        if (c == u'\n') {
            rtf += inTitle ? "}\\b0\\par\n{\\cf2 " : "\\par\n";
            inTitle = false;
        } else if (c == u'\\' || c == u'{' || c == u'}') {
            rtf += '\\';
            rtf += static_cast<char>(c);
        } else if (c < 0x80) {
            rtf += static_cast<char>(c);
        } else {
            rtf += "\\u" + std::to_string(static_cast<int16_t>(c)) + "?";
        }
    }
    rtf += "}}";
    return NSData::fromString(rtf);
}

NSData withTypeByte(uint8_t type, const NSData& bytes) {
    NSData result(std::vector<uint8_t>{type});
    result.bytes.insert(result.bytes.end(), bytes.bytes.begin(), bytes.bytes.end());
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: fuzz_make_corpus FIXTURE.json OUTPUT_DIR\n";
        return 2;
    }
    output = argv[2];
    auto fixture = VelloeReadFixtureFile(argv[1]);
    if (!fixture) {
        std::cerr << "fuzz_make_corpus: the fixture cannot be read\n";
        return 1;
    }
    const auto folder =
        std::filesystem::temp_directory_path() / ("velloe-corpus-" + std::to_string(::getpid()));
    {
        auto stores = VelloeOpenStores(folder.string(), VelloeStoreOpening::CreateWithHTML);
        if (!stores) {
            std::cerr << "fuzz_make_corpus: " << stores.error() << "\n";
            return 1;
        }
        auto loaded = VelloeLoadFixture(*fixture, *stores);
        if (!loaded) {
            std::cerr << "fuzz_make_corpus: " << loaded.error() << "\n";
            return 1;
        }
    }
    velloe_sharedRegisterClasses();
    attachmentsRegisterClasses();
    ziravazRegisterClasses();
    SVNoteContext::startSharedContextWithOptions(0x222, SVNoteContextConfiguration{folder.string()});
    auto store = SVNoteContext::sharedContext();
    auto context = store->managedObjectContext();
    auto notes = context->fetch<SVNote>(NSFetchRequest(kSVNoteEntityName));
    if (!notes || notes->empty()) {
        std::cerr << "fuzz_make_corpus: the demo store has no notes\n";
        return 1;
    }
    // Notes with attachments first: they exercise the most of each decoder.
    std::stable_sort(notes->begin(), notes->end(), [](const auto& a, const auto& b) {
        return a->attachments().size() > b->attachments().size();
    });

    size_t made = 0;
    for (const auto& note : *notes) {
        if (made == kMaximumNotes)
            break;
        if (note->isPasswordProtected() || !note->mergeableString())
            continue;
        const std::string name = "note-" + std::to_string(++made);
        write("note_text", name, note->mergeableString()->serializedData());

        write("rtf_reader", name, rtfOfText(note->attributedString()));

        // Copied as the note text view copies it.
        auto controller = SVTextController::make();
        auto view = SVMacBaseTextView::make(NSMakeRect(0, 0, 400, 600));
        auto layoutManager = NSLayoutManager::make();
        controller->setNote(note, false, layoutManager);
        auto container = NSTextContainer::make(NSMakeSize(400, 1e7));
        layoutManager->addTextContainer(container);
        view->setTextContainer(container);
        view->selectAll();
        auto pasteboard = NSPasteboard::pasteboardWithUniqueName();
        if (!view->writeSelectionToPasteboard(pasteboard, view->writablePasteboardTypes()))
            continue;
        if (auto payload = pasteboard->dataForType(SVNotePasteboardUTI)) {
            write("note_pasteboard_payload", name, *payload);
            write("paste_into_note", name + "-note-data", withTypeByte(0, *payload));
            if (auto parsed = SVNotePasteboardData::pasteboardDataFromPersistenceData(*payload)) {
                write("data_persister", name, parsed->dataPersister()->serializedData());
            }
        }
        if (auto rich = pasteboard->dataForType(NSPasteboardTypeRTFD)) {
            write("rich_text_archive", name, *rich);
            write("paste_into_note", name + "-rich-text", withTypeByte(1, *rich));
        }
        if (auto plain = pasteboard->stringForType(NSPasteboardTypeString))
            write("paste_into_note", name + "-plain", withTypeByte(3, NSData::fromString(*plain)));

        // Plain values as the persister stores them: each attachment's kept values.
        for (const auto& attachment : note->attachments()) {
            NSDictionary values = attachment->metadata();
            values["typeUTI"] = attachment->typeUTI();
            if (auto title = attachment->title())
                values["title"] = *title;
            values["size"] = NSArray{NSAny(attachment->size().width), NSAny(attachment->size().height)};
            if (auto created = note->creationDate())
                values["created"] = NSAny(*created);
            NSBinaryWriter writer;
            if (NSBinaryWriteValue(writer, NSAny(values), fuzzPersisterValueFormat()))
                write("binary_value", name + "-" + attachment->typeUTI(), std::move(writer).data());
        }
    }

    // The demo store's notes as JSON text, one note each.
    std::ifstream file(argv[1], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), {});
    if (auto json = NSJSONSerialization::JSONObjectWithString(text)) {
        size_t notes = 0;
        std::function<void(const NSAny&)> visit = [&](const NSAny& value) {
            if (const NSDictionary* dictionary = value.dictionary()) {
                if (dictionary->count("paragraphs") && notes < kMaximumNotes) {
                    if (auto data = NSJSONSerialization::dataWithJSONObject(value))
                        write("json_reader", "note-" + std::to_string(++notes), *data);
                }
                for (const auto& [key, item] : *dictionary)
                    visit(item);
            } else if (const NSArray* array = value.array()) {
                for (const auto& item : *array)
                    visit(item);
            }
        };
        visit(*json);
    }
    // Nesting at the reader's limit and past it, which it must refuse without running out of stack.
    for (size_t depth :
         {NSJSONSerialization::kMaximumNestingDepth, NSJSONSerialization::kMaximumNestingDepth + 1}) {
        write("json_reader", "nested-" + std::to_string(depth),
              NSData::fromString(std::string(depth, '[') + std::string(depth, ']')));
    }
    SVNoteContext::standin_resetSharedContextForTesting();
    std::filesystem::remove_all(folder);
    std::cout << "fuzz_make_corpus: " << made << " notes made seeds in " << output << "\n";
    return 0;
}
