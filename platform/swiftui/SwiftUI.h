#pragma once
// The declarative UI framework: view values, modifiers, the environment and the layout pass.
#include "swiftui/Color.h"
#include "swiftui/Environment.h"
#include "swiftui/Font.h"
#include "swiftui/Image.h"
#include "swiftui/Layout.h"
#include "swiftui/Shape.h"
#include "swiftui/Text.h"
#include "swiftui/View.h"
#include "swiftui/ViewTypes.h"
