// The main of every test program: makes a failed assertion fail the test it fails in (unless
// the test captures it, to check it), runs the tests, then waits for the worker threads to finish
// what the tests left running, so that no block still runs while the process destroys its
// statics (a block reading a static string as it is destroyed is a use after free, and
// LeakSanitizer then waits on that thread for ever).
#include "foundation/Dispatch.h"
#include "velloe_support/SVAssert.h"

#include <cstdio>
#include <cstdlib>
#include <gmock/gmock.h>

namespace {
// A failure of the running test, from whichever thread asserted (a worker's failure outside any
// test fails the whole program).
void failRunningTest(const SVAssertionFailure& failure) {
    ADD_FAILURE() << "Assertion failed: (" << failure.condition << "), function " << failure.functionName
                  << ": " << failure.message;
}
} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    SVAssertSetFailureHandler(failRunningTest);
    const int result = RUN_ALL_TESTS();
    if (!DispatchQueue::waitForWorkersToFinish(30)) {
        // A worker is stuck (waiting on the main thread, which no longer runs its queue): tearing
        // down around it is what this wait exists to avoid, so leave without running destructors.
        std::fputs("note: worker threads still busy 30 s after the tests; exiting at once\n", stderr);
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}
