/*
 * Turns a failed checked cast into a reported assertion naming both types, then returns so the
 * cast can yield nullptr.
 */
#include "velloe_support/SVDynamicCast.h"

void SVDynamicCastDetail::reportMismatch(const char* castName, const std::string& expected,
                                         const std::string& actual) {
    handleFailedAssertWithConditionMessage(
        "[object isKindOfClass:expectedClass]", castName, true, false,
        NSStringWithFormat("Unexpected object of class %@ where %@ was expected", actual, expected));
}
