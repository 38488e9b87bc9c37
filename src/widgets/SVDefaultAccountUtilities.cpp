/*
 * Works out which account, and from it which folder, is the default across the modern and the HTML
 * store. The stored identifier is tried first: as the device's local account, then as a modern
 * account, then as an HTML account that may have a migrated modern counterpart. When none of these
 * answers, each store's own default is asked, modern first. A later step runs only when the
 * earlier ones found nothing, so their order is the precedence. A small helper enters a context's
 * queue and turns a missing context into a missing result, so a caller without an HTML context
 * simply skips those steps.
 */
#include "widgets/SVDefaultAccountUtilities.h"
#include "foundation/ConstantInitialization.h"

#include "coredata/NSManagedObjectContext.h"
#include "velloe_html/NFAccount.h"
#include "velloe_html/NFFolder.h"
#include "velloe_html/SVLegacyObjectIDKinds.h"
#include "velloe_html/SVLegacyObjects.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVObjectIDKinds.h"
#include "velloe_support/SVDynamicCast.h"
#include "velloe_support/SVLog.h"
#include "velloe_support/SVSettingsUtilities.h"

namespace {

// Made on the first call, which C++ guarantees happens once even with several threads, so it does
// not depend on the order in which globals are initialized.
const SVLog& accountsLog() {
    static const SVLog log("Accounts");
    return log;
}

// Runs `block` synchronously on the context's queue; a missing context finds nothing.
template <class F>
std::shared_ptr<NSManagedObject> onContext(const std::shared_ptr<NSManagedObjectContext>& context,
                                           F&& block) {
    if (!context) {
        return nullptr;
    }
    // Capturing by reference works because performAndWait returns only after the block has run.
    // The declared return type converts whatever pointer type the block yields to the common base.
    return context->performAndWait([&]() -> std::shared_ptr<NSManagedObject> { return block(*context); });
}

// Without a shared note context the result is null, which onContext then treats as a store with
// nothing in it.
std::shared_ptr<NSManagedObjectContext>
sharedModernContext(const std::shared_ptr<SVNoteContext>& noteContext) {
    return noteContext ? noteContext->managedObjectContext() : nullptr;
}

} // namespace

std::shared_ptr<NSManagedObject> SVDefaultAccountUtilities::defaultAccountWithHTMLNoteContext(
    const std::shared_ptr<NSManagedObjectContext>& htmlNoteContext) {
    // Contexts here are always queue-based, so there is no confinement context to refuse.
    const auto& log = accountsLog();
    auto noteContext = SVNoteContext::sharedContext();
    auto modernContext = sharedModernContext(noteContext);

    // Comes before the read below, so that the identifier is taken from settings already
    // synchronized.
    SVSettingsUtilities::synchronize();
    std::optional<std::string> identifier =
        SVSettingsUtilities::objectForKey(kSVDefaultAccountSettingsKey).string();
    log.debug("Retrieved default account ID from settings {accountID: %@}", identifier);

    // Lets the note context add or delete its local account before any lookup, so that the lookups
    // below see the outcome; the synchronous perform guarantees that order.
    if (noteContext && modernContext) {
        modernContext->performBlockAndWait([&] { noteContext->addOrDeleteLocalAccountIfNecessary(); });
    }

    // Null means "not found yet" from here on. Without a stored identifier the whole next block is
    // skipped and the fallbacks decide.
    std::shared_ptr<NSManagedObject> account;
    if (identifier) {
        if (*identifier == kSVDeviceLocalAccountIdentifier) {
            // One identifier stands for the local account of either store, and the migration flag
            // picks the store. With the flag set, this step does not look at the HTML store at
            // all.
            if (SVSettingsUtilities::boolForKey(kSVDefaultsKeyDidMigrateLocalAccount)) {
                log.debug("Fetching modern local account");
                account = onContext(modernContext, [](NSManagedObjectContext& context) {
                    return std::static_pointer_cast<NSManagedObject>(
                        SVAccount::localAccountInContext(context));
                });
            } else {
                log.debug("Fetching HTML local account");
                account = onContext(htmlNoteContext, [](NSManagedObjectContext& context) {
                    return std::static_pointer_cast<NSManagedObject>(
                        NFLocalAccount::localAccountWithContext(context));
                });
            }
        }

        // Also reached when the local account lookup above found nothing; "DeviceLocalAccount" is
        // then looked up like any other identifier.
        if (!account) {
            log.debug("Fetching modern account");
            account = onContext(modernContext,
                                [&](NSManagedObjectContext& context) -> std::shared_ptr<NSManagedObject> {
                                    auto candidate = SVAccount::accountWithIdentifier(*identifier, context);
                                    // A modern account that has not been chosen for migration is
                                    // passed over, which leaves the HTML lookup below its chance
                                    // to answer for the same identifier.
                                    if (candidate && candidate->didChooseToMigrate()) {
                                        return candidate;
                                    }
                                    return nullptr;
                                });
            if (!account) {
                log.debug("Ignoring unmigrated modern account");
            }
        }

        if (!account) {
            log.debug("Fetching HTML account");
            account = onContext(htmlNoteContext, [&](NSManagedObjectContext& context) {
                return std::static_pointer_cast<NSManagedObject>(
                    NFAccount::accountWithParentACAccountIdentifier(*identifier, context));
            });
            if (auto legacyAccount = SVProtocolCast<SVLegacyAccount>(account)) {
                // Has the older account moved to the modern store? Modern first, the older
                // store's context nested inside.
                auto migrated = onContext(
                    modernContext, [&](NSManagedObjectContext& context) -> std::shared_ptr<NSManagedObject> {
                        std::string modernIdentifier;
                        // The account came through htmlNoteContext, so that context cannot be null
                        // here. The identifier is copied into a plain string on the HTML queue,
                        // and only that string is used back on the modern queue.
                        htmlNoteContext->performBlockAndWait([&] {
                            modernIdentifier =
                                SVLegacyAccountUtilities::accountIdentifierForAccount(*legacyAccount);
                        });
                        auto modernAccount = SVAccount::accountWithIdentifier(modernIdentifier, context);
                        // All three conditions must hold. A modern account that has the identifier
                        // but is not of the CloudKit type, or is not migrated, leaves the HTML
                        // account as the answer.
                        if (modernAccount && modernAccount->accountType() == SVAccountTypeCloudKit &&
                            modernAccount->didChooseToMigrate()) {
                            return modernAccount;
                        }
                        return nullptr;
                    });
                if (migrated) {
                    log.debug("Using migrated modern account for HTML account");
                    account = migrated;
                }
            }
        }
    }

    // Reached without a stored identifier, or when every lookup by identifier came back empty, for
    // instance because the chosen account no longer exists.
    if (!account) {
        log.debug("Falling back to default modern account");
        account = onContext(modernContext, [](NSManagedObjectContext& context) {
            return std::static_pointer_cast<NSManagedObject>(
                SVAccount::cloudKitIfMigratedElseLocalAccountInContext(context));
        });
        if (!account) {
            log.debug("Falling back to default HTML account");
            account = onContext(htmlNoteContext,
                                [&](NSManagedObjectContext& context) -> std::shared_ptr<NSManagedObject> {
                                    // The HTML store's default account and its local account are
                                    // tried in one perform, so this last fallback enters the queue
                                    // only once.
                                    if (auto fallback = NFAccount::defaultAccountWithContext(context)) {
                                        return fallback;
                                    }
                                    log.debug("Falling back to local HTML account");
                                    return NFLocalAccount::localAccountWithContext(context);
                                });
        }
    }

    // The account can still be null here, when neither store offered one; null is then logged in
    // place of the ID.
    log.debug("Retrieved default account {accountID: %@}", account ? account->objectID() : nullptr);
    return account;
}

std::shared_ptr<NSManagedObject> SVDefaultAccountUtilities::defaultFolderWithHTMLNoteContext(
    const std::shared_ptr<NSManagedObjectContext>& htmlNoteContext) {
    // The performs of this call are over when it returns, so reading the folder has to enter the
    // account's context again.
    auto account = defaultAccountWithHTMLNoteContext(htmlNoteContext);
    if (!account) {
        return nullptr;
    }
    auto objectID = account->objectID();
    if (sv_isModernAccountType(objectID)) {
        // The context is taken from the account and not from the parameter, because the account
        // may belong to the modern store. An account without a context yields nullptr through
        // onContext.
        return onContext(account->managedObjectContext(),
                         [&](NSManagedObjectContext&) -> std::shared_ptr<NSManagedObject> {
                             auto modernAccount = SVCheckedDynamicCast<SVAccount>(account);
                             return modernAccount ? modernAccount->defaultFolder() : nullptr;
                         });
    }
    if (sv_isLegacyAccountType(objectID)) {
        return onContext(account->managedObjectContext(),
                         [&](NSManagedObjectContext&) -> std::shared_ptr<NSManagedObject> {
                             // The older account is reached through its protocol, and its folder
                             // is cast back to NSManagedObject so that both branches return the
                             // same type.
                             auto legacyAccount = SVCheckedProtocolCast<SVLegacyAccount>(account);
                             return legacyAccount ? SVCheckedDynamicCast<NSManagedObject>(
                                                        legacyAccount->defaultFolder())
                                                  : nullptr;
                         });
    }
    return nullptr;
}

void SVDefaultAccountUtilities::setDefaultAccountIdentifier(const std::string& identifier) {
    // This is the key defaultAccountWithHTMLNoteContext reads on each call, so the choice counts
    // from the next lookup on. An identifier that matches no account just leads that lookup to its
    // fallbacks.
    SVSettingsUtilities::setObject(NSAny(identifier), kSVDefaultAccountSettingsKey);
}

std::shared_ptr<SVAccount> SVDefaultAccountUtilities::defaultAccountToAddSmartFolderInHTMLNoteContext(
    const std::shared_ptr<NSManagedObjectContext>& htmlNoteContext, NSManagedObjectContext& modernContext) {
    const auto& log = accountsLog();
    // The cast is the test: when the default account is an HTML account, it yields null and the
    // search moves on to `modernContext`.
    if (auto modernAccount = SVDynamicCast<SVAccount>(defaultAccountWithHTMLNoteContext(htmlNoteContext))) {
        log.debug("Can add smart folder to default modern account: %@",
                  modernAccount->sv_loggingDescription());
        return modernAccount;
    }
    // The CloudKit account goes before the local one, and unlike the lookup by identifier this
    // step does not ask didChooseToMigrate.
    if (auto cloudAccount = SVAccount::cloudKitAccountInContext(modernContext)) {
        log.debug("Can add smart folder to CloudKit account: %@", cloudAccount->sv_loggingDescription());
        return cloudAccount;
    }
    auto localAccount = SVAccount::localAccountInContext(modernContext);
    // Only the log message needs the check; a null account is handed to the caller as "none".
    if (localAccount) {
        log.debug("Can add smart folder to local account: %@", localAccount->sv_loggingDescription());
    }
    return localAccount;
}

// The constants SVDefaultAccountUtilities.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string kSVDefaultAccountSettingsKey = "DefaultVelloeAccount";
// Compared with the stored identifier as a whole string, so only this exact value leads to the
// local account step.
VELLOE_CONSTANT_INIT const std::string kSVDeviceLocalAccountIdentifier = "DeviceLocalAccount";
