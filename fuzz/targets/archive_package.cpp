// The archive's package reader: the bytes make a small package (a root record, a folder, a note
// and an attachment record, a media file name, split at NUL bytes) beside a file outside it, a
// link out of it and a link loop; listing and importing it into an in-memory store must never
// crash, never read the file outside, and record failures only under the package's own
// directories.
#include "FuzzSupport.h"
#include "archive/SVArchive.h"
#include "archive/SVArchiveImporter.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

void velloe_sharedRegisterClasses();

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOutside = "FUZZ-SECRET-OUTSIDE-THE-PACKAGE";

fs::path& workFolder() {
    static fs::path folder;
    return folder;
}

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool startsWith(const std::string& path, const std::string& prefix) {
    return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velloe_sharedRegisterClasses();
    workFolder() = fs::temp_directory_path() / ("velloe-fuzz-package-" + std::to_string(::getpid()));
    fs::create_directories(workFolder());
    writeFile(workFolder() / "secret.txt", kOutside);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(workFolder(), ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> parts(5);
    size_t part = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && part + 1 < parts.size()) {
            ++part;
            continue;
        }
        parts[part].push_back(static_cast<char>(data[i]));
    }
    const fs::path package = workFolder() / "Fuzz.velloearchive";
    std::error_code ignored;
    fs::remove_all(package, ignored);
    const fs::path folder = package / "F.folder", note = folder / "N.note",
                   attachment = note / "A.attachment";
    fs::create_directories(attachment);
    writeFile(package / "info.json", parts[0]);
    writeFile(folder / "info.json", parts[1]);
    writeFile(note / "info.json", parts[2]);
    writeFile(attachment / "info.json", parts[3]);
    if (SVArchiveIsPlainFilename(parts[4]) && parts[4] != "info.json")
        writeFile(attachment / parts[4], "media bytes");
    fs::create_directory_symlink(workFolder(), package / "Out.note", ignored);
    fs::create_directory_symlink(package, note / "Loop.attachment", ignored);
    fs::create_symlink(workFolder() / "secret.txt", attachment / "secret.png", ignored);

    SVNoteContextConfiguration memory;
    memory.inMemory = true;
    auto store = SVNoteContext::make(0, memory);
    auto context = store->managedObjectContext();
    std::shared_ptr<SVFolder> target;
    context->performBlockAndWait([&] {
        store->addOrDeleteLocalAccountIfNecessary();
        target = SVFolder::defaultFolderInContext(*context);
    });
    FUZZ_CHECK(target != nullptr);
    SVArchiveImporter importer(context, SVArchiveImporterConfiguration{},
                               SVArchiveFileManager::defaultManager());
    auto imported = importer.importArchive(NSURL::fileURLWithPath(package.string()), target->objectID());
    (void)imported; // a bad root record fails the whole import, which is fine
    const std::string inside = package.string() + "/";
    for (const auto& [path, entry] : importer.errors())
        FUZZ_CHECK(startsWith(path, inside));
    context->performBlockAndWait([&] {
        for (const auto& made : target->notes())
            for (const auto& attachmentObject : made->attachments())
                if (auto media = attachmentObject->media())
                    FUZZ_CHECK(media->data().value_or(NSData()).toString() != kOutside);
    });
    return 0;
}
