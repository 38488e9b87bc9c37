// VelloeWidgets: the widget extension of the note and folder widgets. The executable declares
// its widget bundle as its entry and hands control to the extension main function; the platform
// part, asking the providers for entries and showing them, is played by the host (WidgetsHost).
#include "WidgetsHost.h"
#include "extensionkit/NSExtensionMain.h"
#include "velloe_shared/SVNoteContext.h"
#include "widgetkit/Widget.h"
#include "widgets/VelloeWidgetBundle.h"

int main(int argc, char** argv) {
    velloe_sharedRegisterClasses();
    WidgetBundleMain(std::make_shared<VelloeWidgetBundle>());
    return NSExtensionMain(argc, argv, VelloeWidgetsHostMain);
}
