#pragma once
// The extension's two store contexts, made on first use and made again on a later use after a
// failed creation:
//   modernNoteContext()  the shared note context of the modern store, started with options 578;
//   htmlNoteContext()    the older HTML store's main-thread context.
// Read them anew each time they are needed; nullptr means the context is missing.
//
// A failed creation logs an error and schedules, on the main queue one second later, the end of
// the process with exit status 1. That exit is never cancelled, also when a later read succeeds;
// each failed creation schedules its own. Both reads are safe from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class NSManagedObjectContext;
class SVNoteContext;

inline constexpr uint64_t kSVWidgetNoteContextOptions = 578; // 0x242

std::shared_ptr<SVNoteContext> modernNoteContext();
std::shared_ptr<NSManagedObjectContext> htmlNoteContext();

// Whether a widget configured with the note or folder of `identifier` (an application URL; none
// for the default note) needs the older store: an older note or folder, or the default note or
// folder (the default account may be an older one). Only those open it, so that a damaged older
// store file costs the widgets only what lives there.
bool SVWidgetNeedsOlderStore(const std::optional<std::string>& identifier);

// How the process ends after a failed creation. The default flushes the standard streams and
// ends the process; tests replace it so the test process goes on. nullptr restores the default.
using SVWidgetExitFunction = std::function<void(int status)>;
void SVWidgetSetExitFunction(SVWidgetExitFunction exitFunction);
// Whether a failed creation has scheduled the exit (the host keeps the main queue running until
// it has happened).
bool SVWidgetExitIsScheduled();

namespace SVWidgetNoteContextsTesting {
// Replace what a creation asks for: the started shared modern context, or the older store's
// main-thread context. The checks, messages and scheduled exit stay as they are. nullptr
// restores the real source.
void setModernContextSource(std::function<std::shared_ptr<SVNoteContext>()> source);
void setHTMLContextSource(std::function<std::shared_ptr<NSManagedObjectContext>()> source);
// Forgets both held contexts and the exit-scheduled flag (the wrappers are built again on the
// next read). Exits already on the main queue stay there.
void reset();
} // namespace SVWidgetNoteContextsTesting
