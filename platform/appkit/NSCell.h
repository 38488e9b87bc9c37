#pragma once
// Values shared by controls, cells and menu items.
#include "foundation/NSTypes.h"

using NSControlStateValue = NSInteger;
inline constexpr NSControlStateValue NSControlStateValueMixed = -1;
inline constexpr NSControlStateValue NSControlStateValueOff = 0;
inline constexpr NSControlStateValue NSControlStateValueOn = 1;

enum class NSFocusRingType : NSUInteger { Default = 0, None = 1, Exterior = 2 };
