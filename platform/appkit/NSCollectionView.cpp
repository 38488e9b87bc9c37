/*
 * Shows the items of a data source by keeping live only those whose frames meet the visible
 * rectangle. The layout computes a frame for every item, and tile compares those frames with the
 * visible part, pools items that left it and asks the data source for the missing ones. Scrolling,
 * resizing, reloading and batch edits all lead back to tile. Selection is kept by index path,
 * apart from the items, so it survives their being pooled. Batch edits work on a list of section 0
 * and are checked against the data source at the end.
 */
#include "appkit/NSCollectionView.h"

#include <algorithm>
#include <fmt/format.h>

#include "appkit/NSClipView.h"
#include "appkit/NSEvent.h"
#include "appkit/NSNib.h"
#include "foundation/NSNotificationCenter.h"

namespace {

// Items kept for reuse per identifier; more are let go.
constexpr size_t kReusePoolLimit = 32;

// Gives "move 0.3 0.1" for a move and, for example, "insert 0.2" for the rest, where the second
// position is ignored.
std::string editText(const std::string& kind, NSInteger from, NSInteger to) {
    if (kind == "move")
        return fmt::format("move 0.{} 0.{}", from, to);
    return fmt::format("{} 0.{}", kind, from);
}

} // namespace

// ---- Flow layout ----

void NSCollectionViewFlowLayout::prepareLayout(NSCollectionView& collectionView) {
    // Frames are rebuilt from nothing, so that an index path that no longer exists also has no
    // frame.
    _frames.clear();
    auto flowDelegate =
        std::dynamic_pointer_cast<NSCollectionViewDelegateFlowLayout>(collectionView.delegate());
    // A flow delegate is asked for each item's size; without one all items share itemSize.
    auto sizeOf = [&](NSIndexPath indexPath) {
        return flowDelegate ? flowDelegate->collectionViewLayoutSizeForItemAtIndexPath(collectionView, *this,
                                                                                       indexPath)
                            : itemSize;
    };
    const NSInteger sections = collectionView.numberOfSections();
    const bool horizontal = scrollDirection == NSCollectionViewScrollDirection::Horizontal;
    // x and y run on from section to section, so each section starts where the one before it
    // ended. The extents collect the content size.
    CGFloat x = 0, y = 0, extentX = 0, extentY = 0;
    for (NSInteger section = 0; section < sections; ++section) {
        const NSInteger count = collectionView.numberOfItemsInSection(section);
        if (horizontal) {
            // Each item is a column of its own: one row across the sections.
            x += sectionInset.left;
            CGFloat tallest = 0;
            for (NSInteger item = 0; item < count; ++item) {
                const NSSize size = sizeOf({section, item});
                _frames[{section, item}] = NSMakeRect(x, sectionInset.top, size.width, size.height);
                // Spacing goes between items only. With side insets of 10, spacing of 5 and two
                // items 50 wide, the items start at 10 and 65 and the section ends at 125.
                x += size.width + (item + 1 < count ? minimumLineSpacing : 0);
                tallest = std::max(tallest, size.height);
            }
            x += sectionInset.right;
            extentX = x;
            extentY = std::max(extentY, sectionInset.top + tallest + sectionInset.bottom);
        } else {
            const CGFloat width = collectionView.bounds().size.width;
            y += sectionInset.top;
            CGFloat rowX = sectionInset.left, rowHeight = 0;
            for (NSInteger item = 0; item < count; ++item) {
                const NSSize size = sizeOf({section, item});
                // With a width of 200, insets of 10, spacing of 10 and items 60 wide, the third
                // would start at 150 and end at 210, past 190, so it wraps. The first item of a
                // row never wraps, however wide, because that would only leave an empty row above
                // it.
                const bool wraps = !singleColumnOrRow && rowX > sectionInset.left &&
                                   rowX + size.width > width - sectionInset.right;
                if (wraps || (singleColumnOrRow && item > 0)) {
                    // The row is as high as its tallest item, which is why y moves only once the
                    // row is complete.
                    y += rowHeight + minimumLineSpacing;
                    rowX = sectionInset.left;
                    rowHeight = 0;
                }
                _frames[{section, item}] = NSMakeRect(rowX, y, size.width, size.height);
                rowX += size.width + minimumInteritemSpacing;
                rowHeight = std::max(rowHeight, size.height);
                // rowX already includes the spacing for a next item, so it is taken off again. Two
                // items of 60 with insets and spacing of 10 leave rowX at 150 and give an extent
                // of 150.
                extentX = std::max(extentX, rowX - minimumInteritemSpacing + sectionInset.right);
            }
            // Adds the last row, which no wrap has closed. An empty section still takes up its top
            // and bottom insets.
            y += rowHeight + sectionInset.bottom;
            extentY = y;
        }
    }
    _contentSize = NSMakeSize(extentX, extentY);
    _valid = true;
}

std::optional<NSRect> NSCollectionViewFlowLayout::frameForItemAtIndexPath(NSIndexPath indexPath) const {
    auto found = _frames.find(indexPath);
    // A missing frame is an ordinary answer: performBatchUpdates finds the old item count by
    // asking until there is none.
    if (found == _frames.end())
        return std::nullopt;
    return found->second;
}

// ---- Collection view ----

NSCollectionView::NSCollectionView(NSRect frame) : NSView(frame) {
}

NSCollectionView::~NSCollectionView() {
    if (_clipObserver)
        NSNotificationCenter::defaultCenter()->removeObserver(_clipObserver);
}

void NSCollectionView::setCollectionViewLayout(std::shared_ptr<NSCollectionViewLayout> layout) {
    _layout = std::move(layout);
    // A null layout is allowed; tile then pools all the visible items and shows nothing.
    tile();
}

void NSCollectionView::registerClassForItemWithIdentifier(ItemFactory factory,
                                                          const std::string& identifier) {
    // Registering an identifier again replaces its factory. An empty factory makes
    // makeItemWithIdentifier try a nib of that name.
    _itemClasses[identifier] = std::move(factory);
}

std::shared_ptr<NSCollectionViewItem> NSCollectionView::makeItemWithIdentifier(const std::string& identifier,
                                                                               NSIndexPath indexPath) {
    (void)indexPath;
    // Sources are tried in order: a pooled item, the registered factory, then a nib named like the
    // identifier. The result is null if none of them yields an item.
    std::shared_ptr<NSCollectionViewItem> item;
    if (auto pool = _reusePool.find(identifier); pool != _reusePool.end() && !pool->second.empty()) {
        item = std::move(pool->second.back());
        pool->second.pop_back();
        // A pooled item still carries what it last showed, so it is told to reset before it is
        // handed out.
        item->prepareForReuse();
        return item;
    }
    if (auto factory = _itemClasses.find(identifier); factory != _itemClasses.end() && factory->second) {
        item = factory->second();
    } else if (auto nib = NSNib::nibNamed(identifier)) {
        std::vector<id> topLevel;
        if (nib->instantiateWithOwner(nullptr, &topLevel)) {
            for (auto& object : topLevel) {
                // The first top-level object that is an item wins. A failed cast leaves item null,
                // so a nib without one falls through to the null return.
                if ((item = std::dynamic_pointer_cast<NSCollectionViewItem>(object)))
                    break;
            }
        }
    }
    if (!item)
        return nullptr;
    // enqueueForReuse files items under this identifier; an item without one would be dropped
    // instead of pooled.
    item->_reuseIdentifier = identifier;
    // The owner is set before the view is first asked for, so code that runs while the view loads
    // can already reach the collection view.
    item->_collectionView = self<NSCollectionView>();
    (void)item->view();
    return item;
}

NSInteger NSCollectionView::numberOfSections() const {
    auto source = dataSource();
    if (!source)
        return 0;
    // The data source takes a non-const collection view, while counting is a const operation for
    // callers.
    auto& mutableSelf = const_cast<NSCollectionView&>(*this);
    // A negative answer counts as 0, so callers can loop on the result without checking it.
    return std::max<NSInteger>(0, source->numberOfSectionsInCollectionView(mutableSelf));
}

NSInteger NSCollectionView::numberOfItemsInSection(NSInteger section) const {
    auto source = dataSource();
    // A section that does not exist has 0 items. reloadData relies on this to drop selections in
    // sections that have gone.
    if (!source || section < 0 || section >= numberOfSections())
        return 0;
    auto& mutableSelf = const_cast<NSCollectionView&>(*this);
    return std::max<NSInteger>(0, source->collectionViewNumberOfItemsInSection(mutableSelf, section));
}

void NSCollectionView::enqueueForReuse(const std::shared_ptr<NSCollectionViewItem>& item) {
    if (!item)
        return;
    // Uses the view only if it is already loaded; loading one just to remove it would be wasted
    // work.
    if (auto view = item->viewIfLoaded())
        view->removeFromSuperview();
    // Cleared here so that the next user of the item does not inherit a selection.
    // updateSelectedStateOfItems sets it again where it applies.
    item->setSelected(false);
    if (item->reuseIdentifier().empty())
        return;
    auto& pool = _reusePool[item->reuseIdentifier()];
    // A full pool lets the item go. Callers still have to take it out of _visibleItems themselves.
    if (pool.size() < kReusePoolLimit)
        pool.push_back(item);
}

void NSCollectionView::reloadData() {
    // Loops over a copy, because removing views can run other code and the map must not change
    // under the iteration.
    for (auto& [indexPath, item] : std::map(_visibleItems))
        enqueueForReuse(item);
    _visibleItems.clear();
    // Selections beyond the new counts go.
    std::erase_if(_selection, [this](const NSIndexPath& indexPath) {
        // Selection follows the index path, not the content: after shrinking from 5 items to 3,
        // paths 0.3 and 0.4 go, while 0.1 stays selected whatever it now shows.
        return indexPath.item >= numberOfItemsInSection(indexPath.section);
    });
    if (_layout)
        _layout->invalidateLayout();
    tile();
}

void NSCollectionView::reloadItemsAtIndexPaths(const NSIndexPathSet& indexPaths) {
    for (const auto& indexPath : indexPaths) {
        // Items that are not on screen need no work, since the data source is asked for them when
        // they scroll in.
        if (auto found = _visibleItems.find(indexPath); found != _visibleItems.end()) {
            enqueueForReuse(found->second);
            _visibleItems.erase(found);
        }
    }
    // The removed paths are now gaps among the visible items, and tile fills them by asking the
    // data source again.
    tile();
}

std::shared_ptr<NSCollectionViewItem> NSCollectionView::itemAtIndexPath(NSIndexPath indexPath) const {
    auto found = _visibleItems.find(indexPath);
    // Null also for an item that exists in the data source but is outside the visible part.
    return found == _visibleItems.end() ? nullptr : found->second;
}

std::optional<NSIndexPath>
NSCollectionView::indexPathForItem(const std::shared_ptr<NSCollectionViewItem>& item) const {
    // Compares pointers, so this finds the very item object and not one with equal content.
    for (const auto& [indexPath, visible] : _visibleItems) {
        if (visible == item)
            return indexPath;
    }
    return std::nullopt;
}

std::vector<std::shared_ptr<NSCollectionViewItem>> NSCollectionView::visibleItems() const {
    std::vector<std::shared_ptr<NSCollectionViewItem>> items;
    for (const auto& [indexPath, item] : _visibleItems)
        items.push_back(item);
    return items;
}

NSIndexPathSet NSCollectionView::indexPathsForVisibleItems() const {
    NSIndexPathSet indexPaths;
    for (const auto& [indexPath, item] : _visibleItems)
        indexPaths.insert(indexPath);
    return indexPaths;
}

std::optional<NSRect> NSCollectionView::frameForItemAtIndexPath(NSIndexPath indexPath) {
    if (!_layout)
        return std::nullopt;
    // The layout is prepared on demand, which makes frames available after an invalidation without
    // waiting for the next tile.
    if (!_layout->isValid())
        _layout->prepareLayout(*this);
    return _layout->frameForItemAtIndexPath(indexPath);
}

std::optional<NSIndexPath> NSCollectionView::indexPathForItemAtPoint(NSPoint point) {
    const NSInteger sections = numberOfSections();
    // Searches every item of the data source, not just the visible ones. Where frames overlap, the
    // first in section and item order wins.
    for (NSInteger section = 0; section < sections; ++section) {
        const NSInteger count = numberOfItemsInSection(section);
        for (NSInteger item = 0; item < count; ++item) {
            auto frame = frameForItemAtIndexPath({section, item});
            if (frame && NSPointInRect(point, *frame))
                return NSIndexPath{section, item};
        }
    }
    return std::nullopt;
}

void NSCollectionView::tile() {
    // Resizing this view or adding subviews below can lead back here through setFrame, layout or a
    // bounds notice. The flag stops that recursion, so every way out from here on has to clear it.
    if (_tiling)
        return;
    _tiling = true;
    if (!_layout) {
        for (auto& [indexPath, item] : std::map(_visibleItems))
            enqueueForReuse(item);
        _visibleItems.clear();
        _tiling = false;
        return;
    }
    _layout->prepareLayout(*this);
    NSSize content = _layout->collectionViewContentSize();
    // Inside a clip view the content is at least as large as the clip: content of 300 by 120 in a
    // clip of 300 by 400 makes this view 300 by 400.
    if (auto clip = std::dynamic_pointer_cast<NSClipView>(superview())) {
        content.width = std::max(content.width, clip->bounds().size.width);
        content.height = std::max(content.height, clip->bounds().size.height);
    }
    if (!NSEqualSizes(frame().size, content)) {
        NSView::setFrameSize(content);
        if (content.width != bounds().size.width || content.height != bounds().size.height)
            _layout->prepareLayout(*this);
    }
    // Read after the resize, since a new frame can change which part is visible.
    const NSRect visible = visibleRect();
    std::map<NSIndexPath, NSRect> needed;
    const NSInteger sections = numberOfSections();
    for (NSInteger section = 0; section < sections; ++section) {
        const NSInteger count = numberOfItemsInSection(section);
        for (NSInteger item = 0; item < count; ++item) {
            auto frame = _layout->frameForItemAtIndexPath({section, item});
            // Only items that meet the visible rectangle get an entry, so the number of live items
            // follows the window and not the data.
            if (frame && NSIntersectsRect(*frame, visible))
                needed[{section, item}] = *frame;
        }
    }
    // Items that left go to the pool before new ones are requested, so the data source can get
    // them back from makeItemWithIdentifier in the same pass.
    for (auto it = _visibleItems.begin(); it != _visibleItems.end();) {
        if (!needed.contains(it->first)) {
            enqueueForReuse(it->second);
            it = _visibleItems.erase(it);
        } else {
            ++it;
        }
    }
    auto source = dataSource();
    for (const auto& [indexPath, frame] : needed) {
        // Creates an empty slot when the path is new. An item that is already there stays and is
        // only moved to its frame.
        auto& item = _visibleItems[indexPath];
        if (!item && source)
            item = source->collectionViewItemForRepresentedObjectAtIndexPath(*this, indexPath);
        if (!item) {
            // The slot made above must not remain as null, because other methods use the stored
            // items without checking. The reference is dead after this, hence the continue.
            _visibleItems.erase(indexPath);
            continue;
        }
        // Set here as well, because the data source may return an item that did not come from
        // makeItemWithIdentifier.
        item->_collectionView = self<NSCollectionView>();
        auto view = item->view();
        if (!view)
            continue;
        // Kept items are already subviews, and adding them again would be needless.
        if (view->superview().get() != this)
            addSubview(view);
        view->setFrame(frame);
    }
    // Fresh and reused items do not know the selection yet, so it is applied once all of them are
    // in place.
    updateSelectedStateOfItems();
    _tiling = false;
}

void NSCollectionView::updateSelectedStateOfItems() {
    for (auto& [indexPath, item] : _visibleItems) {
        const bool selected = _selection.contains(indexPath);
        // Items are told only of real changes, so an override of setSelected does not run on every
        // tile.
        if (item->isSelected() != selected)
            item->setSelected(selected);
    }
}

void NSCollectionView::setSelectionIndexPaths(const NSIndexPathSet& indexPaths) {
    // Replaces the whole selection without asking or telling the delegate; mouseDown does that
    // around this call.
    _selection = indexPaths;
    updateSelectedStateOfItems();
}

std::vector<NSUInteger> NSCollectionView::selectionIndexes() const {
    std::vector<NSUInteger> indexes;
    for (const auto& indexPath : _selection) {
        // Plain indexes cannot name a section, so selections outside section 0 are left out.
        if (indexPath.section == 0)
            indexes.push_back(static_cast<NSUInteger>(indexPath.item));
    }
    return indexes;
}

void NSCollectionView::selectItemsAtIndexPaths(const NSIndexPathSet& indexPaths, NSUInteger scrollPosition) {
    // Without multiple selection the new paths replace the old ones; with it they are added to
    // them.
    if (!_allowsMultipleSelection)
        _selection.clear();
    _selection.insert(indexPaths.begin(), indexPaths.end());
    updateSelectedStateOfItems();
    if (scrollPosition != NSCollectionViewScrollPositionNone)
        scrollToItemsAtIndexPaths(indexPaths, scrollPosition);
}

void NSCollectionView::deselectItemsAtIndexPaths(const NSIndexPathSet& indexPaths) {
    for (const auto& indexPath : indexPaths)
        _selection.erase(indexPath);
    updateSelectedStateOfItems();
}

void NSCollectionView::deselectAll(const id& sender) {
    (void)sender;
    _selection.clear();
    updateSelectedStateOfItems();
}

void NSCollectionView::scrollToItemsAtIndexPaths(const NSIndexPathSet& indexPaths,
                                                 NSUInteger scrollPosition) {
    _lastScrollPosition = scrollPosition;
    std::optional<NSRect> target;
    for (const auto& indexPath : indexPaths) {
        // Joins the frames of all the items: one at y 0 and one at y 200, both 50 high, give a
        // target 250 high. Paths without a frame are skipped.
        if (auto frame = frameForItemAtIndexPath(indexPath))
            target = target ? NSUnionRect(*target, *frame) : *frame;
    }
    if (!target)
        return;
    (void)scrollRectToVisible(*target);
    // Brings in the items of the newly visible part before returning, so that itemAtIndexPath can
    // find them right away.
    tile();
}

// ---- Batch updates ----

void NSCollectionView::performBatchUpdates(const std::function<void()>& updates,
                                           std::function<void(bool finished)> completion) {
    // An open batch is marked by _batchItems having a value.
    if (_batchItems) {
        // A batch inside a batch joins it.
        if (updates)
            updates();
        if (completion)
            completion(true);
        return;
    }
    // Works out how many items section 0 had before the edits. The data source cannot be asked, as
    // it may already hold the new data.
    NSInteger before = 0;
    for (const auto& [indexPath, item] : _visibleItems) {
        if (indexPath.section == 0)
            before = std::max(before, indexPath.item + 1);
    }
    if (_layout) {
        // The count the view shows is the one its layout last saw.
        for (NSInteger item = 0;; ++item) {
            // The first index without a frame is the count: frames for 0 to 4 and none for 5 give
            // 5.
            if (!_layout->frameForItemAtIndexPath({0, item})) {
                before = std::max(before, item);
                break;
            }
        }
    }
    // One slot for each old item, null where the item is not on screen. With 5 items and 3 of them
    // visible, 3 of the 5 slots are filled.
    _batchItems.emplace(static_cast<size_t>(before));
    // Runs parallel to the slots, so every edit has to change both in the same way for the
    // selection to stay with its item.
    _batchSelected.assign(static_cast<size_t>(before), false);
    for (const auto& [indexPath, item] : _visibleItems) {
        if (indexPath.section == 0 && indexPath.item < before)
            (*_batchItems)[static_cast<size_t>(indexPath.item)] = item;
    }
    for (const auto& indexPath : _selection) {
        if (indexPath.section == 0 && indexPath.item < before)
            _batchSelected[static_cast<size_t>(indexPath.item)] = true;
    }
    _lastBatchEdits.clear();
    if (updates)
        updates();
    auto items = std::move(*_batchItems);
    // The batch is closed before anything below calls the data source or tile, so that an edit
    // made from there opens a batch of its own.
    _batchItems.reset();
    // From 5 items, two inserts and one delete leave 6 slots, so the data source must now report
    // 6.
    if (static_cast<NSInteger>(items.size()) != numberOfItemsInSection(0)) {
        // The edits do not lead to what the data source holds: show what it holds.
        reloadData();
    } else {
        // Section 0 is rebuilt from the edited slots under new index paths; other sections keep
        // their items and selection.
        std::erase_if(_visibleItems, [](const auto& entry) { return entry.first.section == 0; });
        std::erase_if(_selection, [](const NSIndexPath& indexPath) { return indexPath.section == 0; });
        for (size_t index = 0; index < items.size(); ++index) {
            const NSIndexPath indexPath{0, static_cast<NSInteger>(index)};
            // Empty slots are not stored. tile asks the data source for those that turn out to be
            // visible.
            if (items[index])
                _visibleItems[indexPath] = items[index];
            if (_batchSelected[index])
                _selection.insert(indexPath);
        }
        // Lays out the new order and moves the surviving items to their new frames instead of
        // making them again.
        tile();
    }
    _batchSelected.clear();
    if (completion)
        completion(true);
}

void NSCollectionView::applyEdit(const std::string& kind, NSInteger from, NSInteger to) {
    // Needs an open batch; the three public edit methods make sure of that. Positions out of range
    // are ignored and not recorded.
    auto& items = *_batchItems;
    const auto count = static_cast<NSInteger>(items.size());
    if (kind == "insert") {
        // A position equal to the count is valid and appends.
        if (from < 0 || from > count)
            return;
        // The new slot is empty, because only tile asks the data source for items.
        items.insert(items.begin() + from, nullptr);
        _batchSelected.insert(_batchSelected.begin() + from, false);
    } else if (kind == "delete") {
        if (from < 0 || from >= count)
            return;
        // An empty slot is fine here, since enqueueForReuse ignores null.
        enqueueForReuse(items[static_cast<size_t>(from)]);
        items.erase(items.begin() + from);
        _batchSelected.erase(_batchSelected.begin() + from);
    } else {
        if (from < 0 || from >= count || to < 0 || to >= count)
            return;
        auto item = items[static_cast<size_t>(from)];
        const bool selected = _batchSelected[static_cast<size_t>(from)];
        items.erase(items.begin() + from);
        _batchSelected.erase(_batchSelected.begin() + from);
        // The target counts positions after the removal: moving 0 to 2 in A B C D first leaves B C
        // D and then gives B C A D.
        items.insert(items.begin() + to, item);
        _batchSelected.insert(_batchSelected.begin() + to, selected);
    }
    _lastBatchEdits.push_back(editText(kind, from, to));
}

void NSCollectionView::insertItemsAtIndexPaths(const NSIndexPathSet& indexPaths) {
    if (!_batchItems) {
        // Outside a batch the call opens one and runs itself again inside it, where the edits are
        // applied. A single edit thus gets the same check and layout as a group.
        performBatchUpdates([&] { insertItemsAtIndexPaths(indexPaths); }, nullptr);
        return;
    }
    // Inserting 1 and 3 into A B C gives A new B C and then A new B new C, with the new items at 1
    // and 3.
    for (const auto& indexPath : indexPaths) // ascending: each lands where it is named
        applyEdit("insert", indexPath.item, indexPath.item);
}

void NSCollectionView::deleteItemsAtIndexPaths(const NSIndexPathSet& indexPaths) {
    if (!_batchItems) {
        performBatchUpdates([&] { deleteItemsAtIndexPaths(indexPaths); }, nullptr);
        return;
    }
    // Deleting 1 and 3 from A B C D takes D first and then B, leaving A C. The other way round, 3
    // would be out of range after the first removal.
    for (auto it = indexPaths.rbegin(); it != indexPaths.rend(); ++it) // descending: positions hold
        applyEdit("delete", it->item, it->item);
}

void NSCollectionView::moveItemAtIndexPath(NSIndexPath from, NSIndexPath to) {
    if (!_batchItems) {
        performBatchUpdates([&] { moveItemAtIndexPath(from, to); }, nullptr);
        return;
    }
    // Applied at once, so both positions refer to the list as earlier edits of the same batch have
    // left it.
    applyEdit("move", from.item, to.item);
}

// ---- View ----

void NSCollectionView::setFrame(NSRect frame) {
    NSView::setFrame(frame);
    // Follows the base call because the layout reads the new bounds. A frame set while tile is
    // running needs no second pass.
    if (!_tiling)
        tile();
}

void NSCollectionView::viewDidMoveToSuperview() {
    NSView::viewDidMoveToSuperview();
    auto center = NSNotificationCenter::defaultCenter();
    // The old observer goes first; otherwise a view moved to another clip view would still tile
    // for the old one.
    if (_clipObserver) {
        center->removeObserver(_clipObserver);
        _clipObserver = nullptr;
    }
    if (auto clip = std::dynamic_pointer_cast<NSClipView>(superview())) {
        // The block holds the view weakly, so the notification centre does not keep it alive and a
        // late notice finds nothing to do.
        std::weak_ptr<NSCollectionView> weakSelf = self<NSCollectionView>();
        // Scrolling changes the clip view's bounds, so this is what brings items in and out as the
        // user scrolls.
        _clipObserver = center->addObserverForName(NSViewBoundsDidChangeNotification, NSAny(clip), nullptr,
                                                   [weakSelf](const NSNotification&) {
                                                       if (auto strong = weakSelf.lock())
                                                           strong->tile();
                                                   });
    }
    // Runs without a clip view too, as the visible part depends on where the view now sits.
    tile();
}

void NSCollectionView::layout() {
    NSView::layout();
    tile();
}

void NSCollectionView::mouseDown(const std::shared_ptr<NSEvent>& event) {
    if (!_selectable || !event) {
        NSView::mouseDown(event);
        return;
    }
    // The event's location is in window coordinates, while item frames are in this view's.
    auto indexPath = indexPathForItemAtPoint(convertPointFromView(event->locationInWindow(), nullptr));
    if (!indexPath) {
        // A click beside the items clears the selection only if an empty one is allowed; otherwise
        // it does nothing.
        if (_allowsEmptySelection)
            deselectAll(nullptr);
        return;
    }
    NSIndexPathSet wanted{*indexPath};
    auto delegate = this->delegate();
    // The delegate may return a different set, which is then the one selected, or an empty set to
    // refuse the click.
    if (delegate)
        wanted = delegate->collectionViewShouldSelectItemsAtIndexPaths(*this, wanted);
    if (wanted.empty())
        return;
    // Replaces the selection, and does so before the delegate hears of it, so the delegate can
    // read the new one.
    setSelectionIndexPaths(wanted);
    if (delegate)
        delegate->collectionViewDidSelectItemsAtIndexPaths(*this, wanted);
}

void NSCollectionView::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    NSView::standin_viewTreeDumpAttributes(attributes);
    // Counts section 0 only, while the visible count below covers all sections.
    attributes.push_back(fmt::format("items={}", numberOfItemsInSection(0)));
    attributes.push_back(fmt::format("visible={}", _visibleItems.size()));
}
