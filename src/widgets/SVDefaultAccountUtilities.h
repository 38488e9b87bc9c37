#pragma once
// Which account is the default account, and which folder its default folder, for a process that
// sees both stores: the modern store (SVAccount, through the shared SVNoteContext) and the older
// HTML store (NFAccount / NFLocalAccount, through a context of that store the caller passes in).
//
// The user's choice is the setting "DefaultVelloeAccount" of the application's preferences
// domain: an account identifier, or "DeviceLocalAccount" for the local account of this device.
// When that account is missing or not usable, a fixed chain of fallbacks decides.
//
// Results belong to the context they were fetched in (the shared modern context's main-queue
// context, or the HTML context passed in) and are used only inside that context's perform calls.
// Tell the two kinds apart by class (SVDynamicCast<SVAccount>) or by object ID
// (sv_isModernAccountType / sv_isLegacyAccountType).
//
// Every method may be called on any thread; each store read runs inside a synchronous perform on
// the context that owns what is read (the modern context is a main-queue context: off the main
// thread, the main run loop must be running). Messages go to the "Accounts" log.
#include <memory>
#include <string>

class NSManagedObject;
class NSManagedObjectContext;
class SVAccount;

extern const std::string kSVDefaultAccountSettingsKey;
extern const std::string kSVDeviceLocalAccountIdentifier;

class SVDefaultAccountUtilities {
public:
    // The default account of either store, or nullptr. `htmlNoteContext` may be nullptr (the
    // share extension): then only the modern store can answer.
    static std::shared_ptr<NSManagedObject>
    defaultAccountWithHTMLNoteContext(const std::shared_ptr<NSManagedObjectContext>& htmlNoteContext);

    // The default folder of the default account (an SVFolder or an NFFolder), or nullptr.
    static std::shared_ptr<NSManagedObject>
    defaultFolderWithHTMLNoteContext(const std::shared_ptr<NSManagedObjectContext>& htmlNoteContext);

    // Stores the choice under "DefaultVelloeAccount" (nothing is checked).
    static void setDefaultAccountIdentifier(const std::string& identifier);

    // A modern account that can take a new smart folder: the default account when it is modern,
    // else the cloud account of `modernContext`, else its local account; nullptr when none. The
    // last two lookups run on the caller's thread without a perform of their own: call it on
    // `modernContext`'s queue.
    static std::shared_ptr<SVAccount> defaultAccountToAddSmartFolderInHTMLNoteContext(
        const std::shared_ptr<NSManagedObjectContext>& htmlNoteContext,
        NSManagedObjectContext& modernContext);
};
