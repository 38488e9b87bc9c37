/*
 * Runs a bounded queue of file jobs. enqueue hands a job to the writer threads, or writes it at
 * once when there are none, and run takes jobs from the front until finish has been called and the
 * queue is empty. One mutex guards the queue, the first failure and the finishing flag, and one
 * condition variable announces changes to them. The writing itself happens outside the mutex, so
 * several files can be written at a time.
 */
#include "archive/SVArchiveFileWriter.h"
#include "velloe_support/SVLog.h"
#include <system_error>

namespace {
// Enough waiting files to keep the writers busy while the walk reads the next note.
constexpr size_t kMaximumWaitingJobs = 64;
} // namespace

SVArchiveFileWriter::SVArchiveFileWriter(SVFileManaging& fileManager, size_t threads)
    : _fileManager(fileManager) {
    for (size_t i = 0; i < threads; ++i) {
        try {
            _threads.emplace_back([this] { run(); });
        } catch (const std::system_error& error) {
            // Without writers the files are written on the caller's thread.
            SVLog::archiving().error("Cannot start an archive writer — writing on this thread {error: %@}",
                                     std::string(error.what()));
            break;
        }
    }
}

SVArchiveFileWriter::~SVArchiveFileWriter() {
    (void)finish();
}

void SVArchiveFileWriter::createFile(NSURL url, NSData contents) {
    enqueue(Job{std::move(url), std::nullopt, std::move(contents)});
}

void SVArchiveFileWriter::copyMedia(NSURL source, NSURL destination) {
    enqueue(Job{std::move(destination), std::move(source), NSData()});
}

void SVArchiveFileWriter::enqueue(Job job) {
    if (_threads.empty()) {
        if (status())
            write(job);
        return;
    }
    std::unique_lock lock(_mutex);
    // A failure ends the wait as well, since a job handed in after it is dropped anyway.
    _changed.wait(lock, [&] { return _jobs.size() < kMaximumWaitingJobs || _failure; });
    if (_failure)
        return; // the export ends at its next step: nothing more is written
    _jobs.push_back(std::move(job));
    // Callers waiting for room and writers waiting for work share this condition, so waking only
    // one could wake the wrong side.
    _changed.notify_all();
}

std::expected<void, NSError> SVArchiveFileWriter::status() {
    std::lock_guard lock(_mutex);
    if (_failure)
        return std::unexpected(*_failure);
    return {};
}

std::expected<void, NSError> SVArchiveFileWriter::finish() {
    {
        // The lock is released before the joins below: a writer needs the mutex to see the flag
        // and leave run.
        std::lock_guard lock(_mutex);
        _finishing = true;
        _changed.notify_all();
    }
    for (auto& thread : _threads)
        if (thread.joinable())
            thread.join();
    // With the list emptied, the destructor can call finish again after the exporter has.
    _threads.clear();
    return status();
}

void SVArchiveFileWriter::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(_mutex);
            _changed.wait(lock, [&] { return !_jobs.empty() || _finishing; });
            // Empty here means finishing, so jobs still queued when finish is called are taken
            // first.
            if (_jobs.empty())
                return;
            job = std::move(_jobs.front());
            _jobs.pop_front();
            _changed.notify_all();
            if (_failure)
                continue; // what waits after a failure is dropped
        }
        write(job);
    }
}

void SVArchiveFileWriter::write(const Job& job) {
    if (job.source) {
        if (auto copied = _fileManager.copyItem(*job.source, job.destination); !copied)
            SVLog::archiving().error("Cannot copy attachment media file — skipping {error: %@}",
                                     copied.error().localizedDescription());
        return;
    }
    if (auto written = _fileManager.createFile(job.destination, job.contents); !written) {
        std::lock_guard lock(_mutex);
        if (!_failure)
            _failure = written.error();
        _changed.notify_all();
    }
}
