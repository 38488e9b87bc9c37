#pragma once
// The view layer in one include, and the registration of its classes by name (interface builders
// and class-name lookups make views through the class registry).
#include "appkit/NSAlert.h"
#include "appkit/NSApplication.h"
#include "appkit/NSBezierPath.h"
#include "appkit/NSBox.h"
#include "appkit/NSButton.h"
#include "appkit/NSClipView.h"
#include "appkit/NSColor.h"
#include "appkit/NSEvent.h"
#include "appkit/NSFont.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/NSImage.h"
#include "appkit/NSImageView.h"
#include "appkit/NSLayoutConstraint.h"
#include "appkit/NSMenu.h"
#include "appkit/NSNib.h"
#include "appkit/NSPasteboard.h"
#include "appkit/NSPopUpButton.h"
#include "appkit/NSProgressIndicator.h"
#include "appkit/NSResponder.h"
#include "appkit/NSScreen.h"
#include "appkit/NSScrollView.h"
#include "appkit/NSStackView.h"
#include "appkit/NSTextField.h"
#include "appkit/NSTrackingArea.h"
#include "appkit/NSView.h"
#include "appkit/NSViewController.h"
#include "appkit/NSViewTreeDump.h"
#include "appkit/NSWindow.h"

// Registers NSView, NSClipView, NSScrollView, NSScroller, NSButton, NSPopUpButton, NSTextField, NSImageView,
// NSProgressIndicator, NSStackView, NSBox, NSViewController and NSWindow with the class
// registry. Programs call it once at start (static registration would be dropped by the linker).
void appkitRegisterClasses();
