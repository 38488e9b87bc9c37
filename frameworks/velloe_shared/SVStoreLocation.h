#pragma once
// Where the note store lives on disk. Every program finds the store folder the same way:
//   1. the folder given on the command line (`--store DIR`), handed in with setStoreDirectory();
//   2. else the environment variable VELLOE_STORE_DIR;
//   3. else $XDG_DATA_HOME/velloe;
//   4. else $HOME/.local/share/velloe.
// Inside it: the modern store "NoteStore.sqlite", the media folder "Media", the application's
// documents folder "Documents" (the share extension's lock file) and per-account temporary
// folders under "Temp". The older HTML store keeps its own file beside the modern one.
#include <optional>
#include <string>

extern const std::string kSVStoreDirectoryEnvironmentVariable;
extern const std::string kSVStoreDirectoryOption;
extern const std::string kSVModernStoreFilename;

class SVStoreLocation {
public:
    // The store folder (absolute, not created).
    static std::string storeDirectory();
    // A folder given on the command line; nullopt (or an empty path) goes back to the
    // environment and default. Relative paths are made absolute against the working folder.
    static void setStoreDirectory(std::optional<std::string> directory);
    // The value of `--store DIR` or `--store=DIR` in an argument list (argv[0] first), or nullopt.
    static std::optional<std::string> storeDirectoryFromArguments(int argc, const char* const* argv);

    static std::string modernStorePath();    // <store>/NoteStore.sqlite
    static std::string mediaDirectory();     // <store>/Media
    static std::string documentsDirectory(); // <store>/Documents
    static std::string temporaryDirectory(); // <store>/Temp
    // <store>/Temp/<account identifier>; nullopt for an identifier that is not a safe single
    // path component (empty, ".", "..", or containing a slash or NUL).
    static std::optional<std::string>
    temporaryDirectoryForAccountIdentifier(const std::string& accountIdentifier);

    // Creates the store folder and its subfolders when missing. False when they cannot be made.
    [[nodiscard]] static bool createDirectoriesIfNeeded();

    // Whether `name` can stand as one path component inside a store folder.
    static bool isSafePathComponent(const std::string& name);
};
