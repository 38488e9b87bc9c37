// The fuzz targets' driver in the test build: runs every file of the given corpus folders, then
// mutates them (bit flips, byte changes, insertions, deletions, copies and splices, from a fixed
// seed so that every run tries the same inputs in the same order) for the given seconds.
//
//   fuzz_<target> [--seconds=N] [--runs=N] CORPUS_DIR_OR_FILE...
//
// A crash leaves the input that caused it in fuzz-crash-<target> in the working folder (and a
// failed check or a sanitizer report aborts the process, which fails the test); running the
// driver with that file replays it.
#include "FuzzSupport.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<uint8_t> current; // the input being run
std::string crashPath = "fuzz-crash-input";

void saveCurrentInput(int) {
    int fd = ::open(crashPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        size_t written = 0;
        while (written < current.size()) {
            ssize_t n = ::write(fd, current.data() + written, current.size() - written);
            if (n <= 0)
                break;
            written += static_cast<size_t>(n);
        }
        ::close(fd);
    }
    const char message[] = "fuzz: the input that crashed is saved in the working folder\n";
    ssize_t ignored = ::write(2, message, sizeof(message) - 1);
    (void)ignored;
}

void crashHandler(int signal) {
    saveCurrentInput(signal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void run(const std::vector<uint8_t>& input) {
    current = input;
    LLVMFuzzerTestOneInput(current.data(), current.size());
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// One to four random edits of `input`, some taken from `other` (another corpus entry).
std::vector<uint8_t> mutate(std::vector<uint8_t> input, const std::vector<uint8_t>& other,
                            std::mt19937_64& random) {
    auto below = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(random() % n); };
    static const uint8_t interesting[] = {0x00, 0x01, 0x02, 0x7F, 0x80, 0xFE, 0xFF, '{', '[', '"', '\\', ':'};
    const int edits = 1 + static_cast<int>(below(4));
    for (int e = 0; e < edits; ++e) {
        switch (below(8)) {
        case 0: // flip a bit
            if (!input.empty())
                input[below(input.size())] ^= static_cast<uint8_t>(1u << below(8));
            break;
        case 1: // an interesting byte
            if (!input.empty())
                input[below(input.size())] = interesting[below(std::size(interesting))];
            break;
        case 2: // insert a byte
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(below(input.size() + 1)),
                         static_cast<uint8_t>(random()));
            break;
        case 3: { // delete a range
            if (input.empty())
                break;
            size_t at = below(input.size());
            size_t length = 1 + below(std::min<size_t>(16, input.size() - at));
            input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                        input.begin() + static_cast<std::ptrdiff_t>(at + length));
            break;
        }
        case 4: { // copy a range elsewhere
            if (input.empty())
                break;
            size_t from = below(input.size());
            size_t length = 1 + below(std::min<size_t>(32, input.size() - from));
            std::vector<uint8_t> piece(input.begin() + static_cast<std::ptrdiff_t>(from),
                                       input.begin() + static_cast<std::ptrdiff_t>(from + length));
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(below(input.size() + 1)), piece.begin(),
                         piece.end());
            break;
        }
        case 5: { // a 32-bit count or length of 0, 1, a little, or very many
            if (input.size() < 4)
                break;
            static const uint32_t values[] = {0, 1, 2, 255, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF};
            uint32_t v = values[below(std::size(values))];
            size_t at = below(input.size() - 3);
            std::memcpy(input.data() + at, &v, 4);
            break;
        }
        case 6: { // splice with the other input
            if (other.empty())
                break;
            size_t keep = below(input.size() + 1);
            size_t from = below(other.size());
            input.resize(keep);
            input.insert(input.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
            break;
        }
        default: // cut the end
            if (!input.empty())
                input.resize(below(input.size()));
            break;
        }
    }
    return input;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 0;
    uint64_t maximumRuns = 1'000'000;
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument.rfind("--seconds=", 0) == 0)
            seconds = std::stod(argument.substr(10));
        else if (argument.rfind("--runs=", 0) == 0)
            maximumRuns = std::stoull(argument.substr(7));
        else
            inputs.emplace_back(argument);
    }
    crashPath = "fuzz-crash-" + std::filesystem::path(argv[0]).filename().string();
    for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(signal, crashHandler);
    LLVMFuzzerInitialize(&argc, &argv);

    std::vector<std::vector<uint8_t>> corpus;
    for (const auto& input : inputs) {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(input)) {
            for (const auto& entry : std::filesystem::directory_iterator(input)) {
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(input);
        }
        for (const auto& file : files)
            corpus.push_back(readFile(file));
    }
    if (corpus.empty()) {
        std::cerr << "fuzz: no inputs (give a corpus folder or files)\n";
        return 2;
    }
    for (const auto& input : corpus)
        run(input);
    run({}); // the empty input

    std::mt19937_64 random(20240601);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    uint64_t runs = 0;
    while (seconds > 0 && runs < maximumRuns && std::chrono::steady_clock::now() < deadline) {
        const auto& base = corpus[random() % corpus.size()];
        const auto& other = corpus[random() % corpus.size()];
        run(mutate(base, other, random));
        ++runs;
    }
    std::cout << "fuzz: " << corpus.size() << " corpus inputs and " << runs << " mutations ran cleanly\n";
    return 0;
}
