#pragma once
// The command-line host of VelloeShare: it plays the sharing application and the user. It builds
// the share request from the command line (items whose providers answer on background threads),
// has the extension's principal class make the sheet in a window, chooses the destination through
// the destination menu, types the comment, presses Save or Cancel, and prints what the user saw
// (the sheet's view tree), what was extracted, the alerts, and the note that was written.
//
//   velloe-share [--store DIR] [--json] [--item TYPE=VALUE]... [--choose DEST] [--comment TEXT]
//                [--search TEXT [--key down|up|return|escape]...] [--pause] save|cancel|show
//
// Exit status (the host kit's): 0 when the save completed or the sheet was shown, 1 when it was
// cancelled or failed, 2 for bad usage or bad input.
#include "foundation/NSJSONValue.h"
#include <expected>
#include <memory>
#include <string>

class NSExtensionHostContext;
class NSExtensionItem;

// The runner of NSExtensionMain.
int VelloeShareHostMain(NSExtensionHostContext& context);

// The shared item of an --item argument: TYPE=VALUE or TYPE=@FILE, where TYPE is url, text, rtf,
// file, image, pdf, movie or a type identifier. A text that is not UTF-8 has its bad bytes
// replaced. The error is the one line the host prints and the exit status it ends with: bad usage
// for an argument of no form, a failed request for a file that is not there or cannot be read.
struct ShareHostItemRefusal {
    std::string message;
    int status = 2;
};
std::expected<std::shared_ptr<NSExtensionItem>, ShareHostItemRefusal>
ShareHostItemFromArgument(const std::string& argument);

// The readable form of what the host prints (the JSON output's object): one line per value, the
// shared texts' line breaks escaped; the saved note's text, last, keeps its lines.
std::string ShareHostFormatText(const NSJSONValue& out);
