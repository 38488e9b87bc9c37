// Classes whose make() does work that constructing alone would skip (starts, opens, sets up
// the text system, checks values) can be made through make() only: their constructors take a key
// that only make() can name. Checked when this file compiles.
#include "editor/SVMacTextView.h"
#include "editor/SVSharedScrollClampingController.h"
#include "organize/SVMoveDecision.h"
#include "share/SVSEMacMenuController.h"
#include "share/SVSEMacTextView.h"
#include "tables/SVTableColumnLayoutManager.h"
#include "tables/SVTableColumnTextView.h"
#include "tables/SVTableLayoutManager.h"
#include "velloe_html/NFCrossProcessChangeCoordinator.h"
#include "velloe_html/NFOfflineCoordinator.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/TTColor.h"
#include "velloe_ui/SVMClickableTextView.h"
#include <type_traits>

// Text views: make() sets up the text system and the view's own state.
static_assert(!std::is_constructible_v<SVMClickableTextView, NSRect>);
static_assert(!std::is_default_constructible_v<SVMClickableTextView>);
static_assert(!std::is_constructible_v<SVSEMacTextView, NSRect>);
static_assert(!std::is_constructible_v<SVTableColumnTextView, NSRect>);
static_assert(!std::is_constructible_v<SVMacTextView, NSRect>);
static_assert(!std::is_default_constructible_v<SVMacTextView>);

// Store objects: make() opens the store or starts the coordinator.
static_assert(!std::is_constructible_v<SVNoteContext, uint64_t, SVNoteContextConfiguration>);
static_assert(
    !std::is_constructible_v<NFCrossProcessChangeCoordinator, std::shared_ptr<NSPersistentStoreCoordinator>,
                             std::shared_ptr<NSManagedObjectContext>>);
static_assert(!std::is_constructible_v<NFOfflineCoordinator, std::shared_ptr<NSManagedObjectContext>,
                                       std::shared_ptr<SVNFMCAccountProxyManager>,
                                       std::shared_ptr<NFOfflineActionManager>>);

// Values: make() refuses what the stored format cannot hold and clamps the rest.
static_assert(!std::is_constructible_v<TTColor, CGFloat, CGFloat, CGFloat, CGFloat>);

// Controllers: make() decides, observes or wires the parts together.
static_assert(!std::is_default_constructible_v<SVMoveDecision>);
static_assert(!std::is_default_constructible_v<SVSEMacMenuController>);
static_assert(!std::is_constructible_v<SVSharedScrollClampingController, std::shared_ptr<SVMacTextView>,
                                       NSTimeInterval>);
static_assert(!std::is_constructible_v<SVTableLayoutManager, std::shared_ptr<SVTable>,
                                       std::shared_ptr<SVAvailableTableWidthProviding>>);
static_assert(
    !std::is_constructible_v<SVTableColumnLayoutManager, std::shared_ptr<SVTableLayoutManager>, NSUUID>);
