#pragma once
// The one way a program opens a file from the disk to read it.
#include "foundation/NSFileManager.h"
#include <string>

// A regular file opened once with the checks of NSDataWithContentsOfPlainFile (looked at before it is opened,
// never waited on, the opened file the one looked at, its length within the bound): every file a
// program reads from the disk, and every library that reads one, goes through it and is handed
// the bytes or the descriptor, never the path.
class NSPlainFile {
public:
    [[nodiscard]] static std::expected<NSPlainFile, NSError> open(std::string_view path,
                                                                  const NSPlainFileReadingOptions& options);
    NSPlainFile(NSPlainFile&& other) noexcept;
    NSPlainFile& operator=(NSPlainFile&& other) noexcept;
    NSPlainFile(const NSPlainFile&) = delete;
    NSPlainFile& operator=(const NSPlainFile&) = delete;
    ~NSPlainFile();

    // The file as it was opened.
    const NSPlainFileStamp& stamp() const { return _stamp; }
    const std::string& path() const { return _path; }
    // Open for reading (positioned reads leave no offset behind); valid while this lives.
    int fd() const { return _fd; }
    // Its bytes, from the start: all of them, or the first `prefix` when it is above 0. A file
    // whose length or content changed since it was opened is refused rather than answered in part.
    [[nodiscard]] std::expected<NSData, NSError> data(size_t prefix = 0) const;
    // Whether the file is still as it was opened (a reader that read it piece by piece asks at
    // the end).
    [[nodiscard]] bool unchanged() const;
    // The refusal of a file that changed while it was read, in the reading's words.
    [[nodiscard]] NSError changedError() const;

private:
    NSPlainFile(int fd, std::string path, NSPlainFileStamp stamp, int64_t changedNanoseconds)
        : _fd(fd), _path(std::move(path)), _stamp(stamp), _changedNanoseconds(changedNanoseconds) {}
    int _fd = -1;
    std::string _path;
    NSPlainFileStamp _stamp;
    int64_t _changedNanoseconds = 0;
};
