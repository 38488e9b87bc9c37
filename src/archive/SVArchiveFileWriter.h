#pragma once
// The files of an export, written beside the walk over the store: the exporter makes each
// directory itself (a taken name gets a number, so it must know at once), then hands the files
// that go into it here. A few writer threads write them, in any order, since no two share a
// path. At most a fixed number of files wait, so an export holds only a few records at a time.
//
// A failed record or image write is kept and ends the export at the exporter's next step; a media
// file that cannot be copied is only logged and left out.
#include "archive/SVFileManaging.h"
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSURL.h"
#include <condition_variable>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class SVArchiveFileWriter {
public:
    // `threads` writers over the file manager, which must allow calls from them; with none (or
    // when no thread can be started) each file is written at once on the caller's thread.
    SVArchiveFileWriter(SVFileManaging& fileManager, size_t threads);
    ~SVArchiveFileWriter(); // waits for what was handed in
    SVArchiveFileWriter(const SVArchiveFileWriter&) = delete;
    SVArchiveFileWriter& operator=(const SVArchiveFileWriter&) = delete;

    // A new file with the bytes; its failure ends the export.
    void createFile(NSURL url, NSData contents);
    // A copy of a media file; its failure leaves the media out.
    void copyMedia(NSURL source, NSURL destination);
    // The first failure so far, if any.
    [[nodiscard]] std::expected<void, NSError> status();
    // Waits until every file handed in is written and the writers have stopped; answers the first
    // failure. Nothing may be handed in afterwards.
    [[nodiscard]] std::expected<void, NSError> finish();

private:
    struct Job {
        NSURL destination;
        std::optional<NSURL> source; // a copy when set, else a new file of `contents`
        NSData contents;
    };
    void enqueue(Job job);
    void run();
    void write(const Job& job);

    SVFileManaging& _fileManager;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<Job> _jobs;
    std::optional<NSError> _failure;
    bool _finishing = false;
    std::vector<std::thread> _threads;
};
