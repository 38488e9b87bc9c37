#pragma once
// Runs the programs as processes on store folders made for the test: a modern-only store (a note
// whose text holds terminal control characters, one whose title is not UTF-8 and a right-to-left
// checklist), an
// older-only store, and folders that hold no store.
#include "support/TemporaryDirectory.h"
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

// An exclusive flock held on a file while it lives: another program that takes the same lock
// (the store's save gate, its write lock) waits at that point.
class HeldFlock {
public:
    HeldFlock(const std::string& path, int flags = O_RDWR | O_CREAT)
        : _fd(::open(path.c_str(), flags | O_CLOEXEC, 0600)) {
        _held = _fd >= 0 && ::flock(_fd, LOCK_EX) == 0;
    }
    ~HeldFlock() { release(); }
    bool held() const { return _held; }
    void release() {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

private:
    int _fd = -1;
    bool _held = false;
};

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

class HostsTest : public ::testing::Test {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // Runs a program with the arguments (any bytes but NUL) and a clean environment for the store.
    static ProgramRun run(const std::string& program, const std::vector<std::string>& arguments);
    // The same inside a shell line that `wrap` makes of the program's command (a limit set before
    // it, a mount around it).
    static ProgramRun run(const std::string& program, const std::vector<std::string>& arguments,
                          const std::function<std::string(const std::string&)>& wrap);
    // An argument as the shell reads it back unchanged.
    static std::string shellQuoted(const std::string& argument);
    // What a store folder's store files hold, row by row, as another program reads them (a program
    // that opens a store may leave its journal and lock files beside it; what it stored is what
    // matters). Only the files named are read: a test that puts a pipe in a file's place leaves it
    // out.
    static std::string storedRows(const std::filesystem::path& store,
                                  std::initializer_list<const char*> files = {"NoteStore.sqlite"});
    // The same with the program's output going to a pipe whose reader has gone, and a closed pipe
    // not ending the program by signal (as when its parent ignores SIGPIPE); `out` stays empty.
    static ProgramRun runIntoClosedPipe(const std::string& program,
                                        const std::vector<std::string>& arguments);

    // Every file below a folder (path and size), to see that a request wrote nothing.
    static std::vector<std::pair<std::string, uintmax_t>> filesBelow(const std::filesystem::path& folder);
    // Every file below a folder with its bytes (by path relative to it), to see that a request
    // changed nothing.
    static std::map<std::string, std::string> bytesBelow(const std::filesystem::path& folder);

    // Bytes a terminal would act on: C0 controls but the line break, DEL, the C1 controls, and the
    // bidirectional embeddings, overrides and isolates that reorder what a terminal shows.
    static bool hasRawControlCharacters(const std::string& text);

    static TemporaryDirectory* folder;
    static std::filesystem::path modernStore; // notes "Harbour ..." (controls) and a non-UTF-8 title
    static std::filesystem::path olderStore;  // only the older store: the note "Old minutes"
    static std::string controlNoteSearch;     // search identifier of the note with control characters
    static std::string rightToLeftNoteSearch; // a note of Arabic and Hebrew checklist items
    static std::string badTitleNoteURL;       // application URL of the note whose title is not UTF-8
    static std::string olderNoteSearch;
    static std::string olderNoteURL;
};

inline const std::string kControlNoteID = "E2E00000-0001-4000-8000-000000000001";
inline const std::string kBadTitleNoteID = "E2E00000-0001-4000-8000-000000000002";
inline const std::string kBadTitle = "Caf\xe9 \xff\xfe menu"; // Latin-1 and stray bytes
