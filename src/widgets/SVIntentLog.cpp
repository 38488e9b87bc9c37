/*
 * Makes the "Intents" log on first use, then shares it.
 */
#include "widgets/SVIntentLog.h"

const SVLog& SVIntentsLog() {
    static const SVLog log("Intents");
    return log;
}
