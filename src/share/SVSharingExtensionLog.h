#pragma once
// The share extension's log handle (category "SharingExtension").
#include "velloe_support/SVLog.h"

inline const SVLog& SVSharingExtensionLog() {
    static const SVLog log("SharingExtension");
    return log;
}
