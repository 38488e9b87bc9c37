#pragma once
// Assertions that report and let execution go on: the condition, the function and a message
// are logged at fault level to the "Assert" log and handed to every installed SVAssertCapture,
// or, when none is installed, to the failure handler (SVAssertSetFailureHandler). Nothing aborts,
// in any build; the programs install no handler, the test programs one that fails the running
// test (tests/support/TestMain.cpp).
//
//   SVAssert(result != nullptr, "Unable to load date view");
//   SVAssertNotNil(summary);   // "((summary) != nil)", "Expected non-nil value for 'summary'"
#include "foundation/NSStringFormat.h"
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct SVAssertionFailure {
    std::string condition;
    std::string functionName;
    std::string message;
    bool simulateCrash = false;
    bool showAlert = false;
};

// Reports one failed assertion; the message is given formatted.
void handleFailedAssertWithConditionMessage(std::string_view condition, std::string_view functionName,
                                            bool simulateCrash, bool showAlert, std::string message);

// The platform form: the message is a printf-style format with its arguments.
template <class... Args>
void handleFailedAssertWithCondition(std::string_view condition, std::string_view functionName,
                                     bool simulateCrash, bool showAlert, std::string_view format,
                                     const Args&... args) {
    handleFailedAssertWithConditionMessage(condition, functionName, simulateCrash, showAlert,
                                           NSStringWithFormat(format, args...));
}

#define SVAssert(condition, ...)                                                                             \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            ::handleFailedAssertWithCondition(#condition, __PRETTY_FUNCTION__, true, false, __VA_ARGS__);    \
        }                                                                                                    \
    } while (0)

#define SVAssertNotNil(expression)                                                                           \
    do {                                                                                                     \
        if (!(expression)) {                                                                                 \
            ::handleFailedAssertWithCondition("((" #expression ") != nil)", __PRETTY_FUNCTION__, true,       \
                                              false, "Expected non-nil value for '%s'", #expression);        \
        }                                                                                                    \
    } while (0)

// Called for each failed assertion that no SVAssertCapture records, on the thread that failed it,
// after it was logged. nullptr (the default): logging is all.
using SVAssertFailureHandler = void (*)(const SVAssertionFailure& failure);
void SVAssertSetFailureHandler(SVAssertFailureHandler handler);

// Records every failed assertion while it lives (from any thread).
class SVAssertCapture {
public:
    SVAssertCapture();
    ~SVAssertCapture();
    SVAssertCapture(const SVAssertCapture&) = delete;
    SVAssertCapture& operator=(const SVAssertCapture&) = delete;

    std::vector<SVAssertionFailure> failures() const;
    bool empty() const { return failures().empty(); }
    void clear();

    struct State;

private:
    std::shared_ptr<State> _state;
};
