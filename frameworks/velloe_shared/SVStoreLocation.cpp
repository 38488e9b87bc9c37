/*
 * Works out the store folder and the paths inside it, without caching. Each path function asks for
 * the store folder anew, so a folder set later moves the following answers but not paths already
 * handed out. A program that takes the folder from its arguments therefore has to parse and set it
 * before it opens anything. The mutex guards only the explicit folder.
 */
#include "velloe_shared/SVStoreLocation.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSProcessInfo.h"
#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

std::mutex& locationMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::string>& explicitDirectory() {
    static std::optional<std::string> directory;
    return directory;
}

// Works on the text of the path: "/a/b/../c" becomes "/a/c" without a look at the disk, even where
// b is a symbolic link. If the working folder cannot be found, the path comes back as given.
std::string absolute(const std::string& path) {
    std::error_code error;
    auto result = std::filesystem::absolute(path, error);
    if (error)
        return path;
    return result.lexically_normal().string();
}

// A variable that is set but empty counts as unset, so the search goes on to the next source.
std::optional<std::string> nonEmptyEnvironment(const std::string& name) {
    auto value = NSProcessInfo::processInfo().environmentValue(name);
    if (value && !value->empty())
        return value;
    return std::nullopt;
}

std::string join(const std::string& directory, const std::string& component) {
    return (std::filesystem::path(directory) / component).string();
}

} // namespace

std::string SVStoreLocation::storeDirectory() {
    {
        std::lock_guard lock(locationMutex());
        // The folder is copied out while the lock is held, since another thread may reset it right
        // after.
        if (explicitDirectory())
            return *explicitDirectory();
    }
    if (auto directory = nonEmptyEnvironment(kSVStoreDirectoryEnvironmentVariable))
        return absolute(*directory);
    if (auto dataHome = nonEmptyEnvironment("XDG_DATA_HOME"))
        return absolute(join(*dataHome, "velloe"));
    std::string home = nonEmptyEnvironment("HOME").value_or(".");
    return absolute(join(join(join(home, ".local"), "share"), "velloe"));
}

void SVStoreLocation::setStoreDirectory(std::optional<std::string> directory) {
    std::lock_guard lock(locationMutex());
    if (directory && !directory->empty()) {
        // Resolved once, here, so a later change of working folder does not move an explicit
        // store; a relative path from the environment is resolved at each call.
        explicitDirectory() = absolute(*directory);
    } else {
        explicitDirectory().reset();
    }
}

std::optional<std::string> SVStoreLocation::storeDirectoryFromArguments(int argc, const char* const* argv) {
    std::optional<std::string> found;
    const std::string prefix = kSVStoreDirectoryOption + "=";
    for (int i = 1; i < argc; ++i) {
        if (!argv[i])
            continue;
        std::string argument = argv[i];
        if (argument == "--")
            break;
        if (argument == kSVStoreDirectoryOption) {
            // The next argument is taken as the folder whatever it looks like, and skipped. The
            // last option wins: "--store a --store=b" gives "b".
            if (i + 1 < argc && argv[i + 1])
                found = std::string(argv[++i]);
        } else if (argument.rfind(prefix, 0) == 0) {
            found = argument.substr(prefix.size());
        }
    }
    return found;
}

std::string SVStoreLocation::modernStorePath() {
    return join(storeDirectory(), kSVModernStoreFilename);
}
std::string SVStoreLocation::mediaDirectory() {
    return join(storeDirectory(), "Media");
}
std::string SVStoreLocation::documentsDirectory() {
    return join(storeDirectory(), "Documents");
}
std::string SVStoreLocation::temporaryDirectory() {
    return join(storeDirectory(), "Temp");
}

bool SVStoreLocation::isSafePathComponent(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // The backslash is refused along with the slash, though it is no separator on POSIX systems.
    for (char c : name) {
        if (c == '/' || c == '\0' || c == '\\')
            return false;
    }
    return true;
}

std::optional<std::string>
SVStoreLocation::temporaryDirectoryForAccountIdentifier(const std::string& accountIdentifier) {
    if (!isSafePathComponent(accountIdentifier))
        return std::nullopt;
    return join(temporaryDirectory(), accountIdentifier);
}

bool SVStoreLocation::createDirectoriesIfNeeded() {
    std::error_code error;
    for (const auto& directory :
         {storeDirectory(), mediaDirectory(), documentsDirectory(), temporaryDirectory()}) {
        // Folders already there are no error, so this can run at every start. A failure stops the
        // loop and leaves the folders made before it.
        std::filesystem::create_directories(directory, error);
        if (error || !std::filesystem::is_directory(directory, error))
            return false;
    }
    return true;
}

// The constants SVStoreLocation.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string kSVStoreDirectoryEnvironmentVariable = "VELLOE_STORE_DIR";
VELLOE_CONSTANT_INIT const std::string kSVStoreDirectoryOption = "--store";
VELLOE_CONSTANT_INIT const std::string kSVModernStoreFilename = "NoteStore.sqlite";
