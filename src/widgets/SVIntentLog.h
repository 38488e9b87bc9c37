#pragma once
// The log of the intent parameter objects ("Intents").
#include "velloe_support/SVLog.h"

const SVLog& SVIntentsLog();
