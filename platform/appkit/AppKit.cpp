/*
 * Enters the view, window and view controller classes in the class registry under their string
 * names. A static flag turns repeated calls into no-ops; it is a plain bool without a lock, so the
 * first call must not race with another one.
 */
#include "appkit/AppKit.h"

void appkitRegisterClasses() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    NSClassRegistration<NSView> view("NSView");
    NSClassRegistration<NSClipView> clipView("NSClipView");
    NSClassRegistration<NSScrollView> scrollView("NSScrollView");
    NSClassRegistration<NSScroller> scroller("NSScroller");
    NSClassRegistration<NSButton> button("NSButton");
    NSClassRegistration<NSPopUpButton> popUpButton("NSPopUpButton");
    NSClassRegistration<NSTextField> textField("NSTextField");
    NSClassRegistration<NSImageView> imageView("NSImageView");
    NSClassRegistration<NSProgressIndicator> progress("NSProgressIndicator");
    NSClassRegistration<NSStackView> stackView("NSStackView");
    NSClassRegistration<NSBox> box("NSBox");
    NSClassRegistration<NSViewController> controller("NSViewController");
    NSClassRegistration<NSWindow> window("NSWindow");
}
