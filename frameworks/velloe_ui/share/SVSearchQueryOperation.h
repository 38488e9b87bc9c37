#pragma once
// A query of the notes of the store by text, run as an operation on a queue of its own. A note
// matches when its title contains the text, compared without regard to letter case in the
// user's locale; notes that are deleted or in the trash never match. The results name each
// note by the URI string of its object ID (uniqueIdentifier) and carry the result type 0 (a
// note); they come most recently changed first, at most resultLimit() of them (the newest).
//
// The query reads the store through a private context of its own over the coordinator it is
// given (the shared note context's when none is). The store matches the titles itself; a
// cancelled query stops the store's work and leaves its results empty. The request index is the caller's: a
// number to tell the answers of superseded queries apart.
#include "foundation/NSOperationQueue.h"
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class NSPersistentStoreCoordinator;

inline constexpr int64_t SVSearchResultTypeNote = 0;
// The most notes one query answers: a results list longer than this is scrolled by nobody.
inline constexpr size_t SVSearchQueryDefaultResultLimit = 100;

struct SVSearchQueryResult {
    std::string uniqueIdentifier; // the URI string of the object ID
    int64_t resultType = SVSearchResultTypeNote;
};

class SVSearchQueryOperation : public NSOperation {
public:
    // A serial queue for queries, named for the logs.
    static std::shared_ptr<NSOperationQueue> newOperationQueueWithName(const std::string& name);

    SVSearchQueryOperation(std::string searchString, bool performNLSearch, bool performTopHitSearch,
                           std::vector<std::string> suggestions, bool modernResultsOnly);
    [[nodiscard]] static std::shared_ptr<SVSearchQueryOperation> make(std::string searchString) {
        return std::make_shared<SVSearchQueryOperation>(std::move(searchString), true, false,
                                                        std::vector<std::string>{}, false);
    }

    const std::string& searchString() const { return _searchString; }
    int64_t requestIndex() const { return _requestIndex.load(); }
    void setRequestIndex(int64_t index) { _requestIndex = index; }
    void setPersistentStoreCoordinator(std::shared_ptr<NSPersistentStoreCoordinator> coordinator) {
        _coordinator = std::move(coordinator);
    }
    size_t resultLimit() const { return _resultLimit; }
    void setResultLimit(size_t limit) { _resultLimit = limit; } // 0: no limit
    // Read once the operation has finished (its completion block runs after that).
    const std::vector<SVSearchQueryResult>& results() const { return _results; }

    void main() override;

private:
    std::string _searchString;
    std::atomic<int64_t> _requestIndex{0};
    std::shared_ptr<NSPersistentStoreCoordinator> _coordinator;
    std::vector<SVSearchQueryResult> _results;
    size_t _resultLimit = SVSearchQueryDefaultResultLimit;
};
