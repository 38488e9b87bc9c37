#pragma once
// A collection view: items (view controllers) laid out by a layout object, made by the data
// source, kept only while visible and reused by identifier, with selection, scrolling to items,
// hit testing and batch updates.
//
// Items are made with makeItemWithIdentifier: a reused item of the identifier (sent
// prepareForReuse), else one of the class registered for it, else the first item among the
// top-level objects of the interface file named by the identifier. The view is flipped (y runs
// down) and, as the document view of a scroll view, takes the layout's content size (at least the
// clip view's size) and shows the items that meet the visible rectangle.
//
// Batch updates apply their edits in the order given, each to the order of items that the edits
// before it left (an insertion at k, a deletion at k, a move from a to b); after the batch the
// item count must equal the data source's, or the view reloads all data.
#include "appkit/NSView.h"
#include "appkit/NSViewController.h"
#include "foundation/NSIndexPath.h"
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSCollectionView;
class NSColor;
class NSImageView;
class NSTextField;

class NSCollectionViewItem : public NSViewController {
public:
    using NSViewController::NSViewController;

    std::shared_ptr<NSImageView> imageView() const { return _imageView.lock(); }
    void setImageView(const std::shared_ptr<NSImageView>& view) { _imageView = view; }
    std::shared_ptr<NSTextField> textField() const { return _textField.lock(); }
    void setTextField(const std::shared_ptr<NSTextField>& field) { _textField = field; }
    bool isSelected() const { return _selected; }
    virtual void setSelected(bool selected) { _selected = selected; }
    std::shared_ptr<NSCollectionView> collectionView() const { return _collectionView.lock(); }
    const std::string& reuseIdentifier() const { return _reuseIdentifier; }
    // Sent before a reused item is handed out again.
    virtual void prepareForReuse() {}

private:
    friend class NSCollectionView;
    std::weak_ptr<NSImageView> _imageView;
    std::weak_ptr<NSTextField> _textField;
    bool _selected = false;
    std::weak_ptr<NSCollectionView> _collectionView;
    std::string _reuseIdentifier;
};

class NSCollectionViewDataSource {
public:
    virtual ~NSCollectionViewDataSource() = default;
    virtual NSInteger numberOfSectionsInCollectionView(NSCollectionView& collectionView) {
        (void)collectionView;
        return 1;
    }
    virtual NSInteger collectionViewNumberOfItemsInSection(NSCollectionView& collectionView,
                                                           NSInteger section) = 0;
    virtual std::shared_ptr<NSCollectionViewItem>
    collectionViewItemForRepresentedObjectAtIndexPath(NSCollectionView& collectionView,
                                                      NSIndexPath indexPath) = 0;
};

class NSCollectionViewDelegate {
public:
    virtual ~NSCollectionViewDelegate() = default;
    // The index paths that a click or the keyboard may select (all of them unless overridden).
    virtual NSIndexPathSet collectionViewShouldSelectItemsAtIndexPaths(NSCollectionView& collectionView,
                                                                       const NSIndexPathSet& indexPaths) {
        (void)collectionView;
        return indexPaths;
    }
    virtual void collectionViewDidSelectItemsAtIndexPaths(NSCollectionView& collectionView,
                                                          const NSIndexPathSet& indexPaths) {
        (void)collectionView;
        (void)indexPaths;
    }
};

class NSCollectionViewLayout;
// The flow layout asks the delegate for item sizes when it adopts this.
class NSCollectionViewDelegateFlowLayout {
public:
    virtual ~NSCollectionViewDelegateFlowLayout() = default;
    virtual NSSize collectionViewLayoutSizeForItemAtIndexPath(NSCollectionView& collectionView,
                                                              NSCollectionViewLayout& layout,
                                                              NSIndexPath indexPath) = 0;
};

class NSCollectionViewLayout : public NSObject {
public:
    // Computes the frames of every item of the collection view (called before they are read).
    virtual void prepareLayout(NSCollectionView& collectionView) = 0;
    virtual std::optional<NSRect> frameForItemAtIndexPath(NSIndexPath indexPath) const = 0;
    virtual NSSize collectionViewContentSize() const = 0;
    void invalidateLayout() { _valid = false; }
    bool isValid() const { return _valid; }

protected:
    bool _valid = false;
};

enum class NSCollectionViewScrollDirection : NSInteger { Vertical = 0, Horizontal = 1 };

// Items in rows (vertical scrolling) or columns (horizontal), each item as large as the delegate
// or `itemSize` says, with the section inset around them. With singleColumnOrRow (or horizontal
// scrolling when set) all items stand in one row or column.
class NSCollectionViewFlowLayout : public NSCollectionViewLayout {
public:
    CGFloat minimumLineSpacing = 10;
    CGFloat minimumInteritemSpacing = 10;
    NSSize itemSize{50, 50};
    NSEdgeInsets sectionInset{};
    NSCollectionViewScrollDirection scrollDirection = NSCollectionViewScrollDirection::Vertical;
    // _setSingleColumnOrRow: and _setCollapsesSectionsToFirstItem: of the platform.
    bool singleColumnOrRow = false;
    bool collapsesSectionsToFirstItem = false;

    void prepareLayout(NSCollectionView& collectionView) override;
    std::optional<NSRect> frameForItemAtIndexPath(NSIndexPath indexPath) const override;
    NSSize collectionViewContentSize() const override { return _contentSize; }

private:
    std::map<NSIndexPath, NSRect> _frames;
    NSSize _contentSize{};
};

// Where an item stands after scrolling to it.
enum : NSUInteger {
    NSCollectionViewScrollPositionNone = 0,
    NSCollectionViewScrollPositionTop = 1,
    NSCollectionViewScrollPositionCenteredVertically = 2,
    NSCollectionViewScrollPositionBottom = 4,
};

class NSCollectionView : public NSView {
public:
    NSCollectionView() : NSCollectionView(NSRect{}) {}
    explicit NSCollectionView(NSRect frame);
    ~NSCollectionView() override;

    bool isFlipped() const override { return true; }

    std::shared_ptr<NSCollectionViewDataSource> dataSource() const { return _dataSource.lock(); }
    void setDataSource(const std::shared_ptr<NSCollectionViewDataSource>& dataSource) {
        _dataSource = dataSource;
    }
    std::shared_ptr<NSCollectionViewDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<NSCollectionViewDelegate>& delegate) { _delegate = delegate; }
    std::shared_ptr<NSCollectionViewLayout> collectionViewLayout() const { return _layout; }
    void setCollectionViewLayout(std::shared_ptr<NSCollectionViewLayout> layout);

    bool isSelectable() const { return _selectable; }
    void setSelectable(bool selectable) { _selectable = selectable; }
    bool allowsEmptySelection() const { return _allowsEmptySelection; }
    void setAllowsEmptySelection(bool allows) { _allowsEmptySelection = allows; }
    bool allowsMultipleSelection() const { return _allowsMultipleSelection; }
    void setAllowsMultipleSelection(bool allows) { _allowsMultipleSelection = allows; }
    const std::vector<std::shared_ptr<NSColor>>& backgroundColors() const { return _backgroundColors; }
    void setBackgroundColors(std::vector<std::shared_ptr<NSColor>> colors) {
        _backgroundColors = std::move(colors);
    }

    // ---- Items ----
    using ItemFactory = std::function<std::shared_ptr<NSCollectionViewItem>()>;
    void registerClassForItemWithIdentifier(ItemFactory factory, const std::string& identifier);
    std::shared_ptr<NSCollectionViewItem> makeItemWithIdentifier(const std::string& identifier,
                                                                 NSIndexPath indexPath);
    NSInteger numberOfSections() const;
    NSInteger numberOfItemsInSection(NSInteger section) const;
    // Asks the data source again for everything.
    void reloadData();
    void reloadItemsAtIndexPaths(const NSIndexPathSet& indexPaths);
    // The visible item at the index path; nullptr when it is not visible.
    std::shared_ptr<NSCollectionViewItem> itemAtIndexPath(NSIndexPath indexPath) const;
    std::optional<NSIndexPath> indexPathForItem(const std::shared_ptr<NSCollectionViewItem>& item) const;
    // Visible items in index-path order.
    std::vector<std::shared_ptr<NSCollectionViewItem>> visibleItems() const;
    NSIndexPathSet indexPathsForVisibleItems() const;
    std::optional<NSRect> frameForItemAtIndexPath(NSIndexPath indexPath);
    // The item whose frame holds the point (the collection view's coordinates).
    std::optional<NSIndexPath> indexPathForItemAtPoint(NSPoint point);
    // Lays the items out again and brings the visible ones in line (made, reused, framed).
    void tile();

    // ---- Selection ----
    const NSIndexPathSet& selectionIndexPaths() const { return _selection; }
    void setSelectionIndexPaths(const NSIndexPathSet& indexPaths);
    // The selected items of section 0.
    std::vector<NSUInteger> selectionIndexes() const;
    void selectItemsAtIndexPaths(const NSIndexPathSet& indexPaths, NSUInteger scrollPosition);
    void deselectItemsAtIndexPaths(const NSIndexPathSet& indexPaths);
    void deselectAll(const id& sender);
    void scrollToItemsAtIndexPaths(const NSIndexPathSet& indexPaths, NSUInteger scrollPosition);
    NSUInteger lastScrollPosition() const { return _lastScrollPosition; }

    // ---- Batch updates ----
    void performBatchUpdates(const std::function<void()>& updates,
                             std::function<void(bool finished)> completion);
    void insertItemsAtIndexPaths(const NSIndexPathSet& indexPaths);
    void deleteItemsAtIndexPaths(const NSIndexPathSet& indexPaths);
    void moveItemAtIndexPath(NSIndexPath from, NSIndexPath to);
    // The edits of the last batch as applied ("insert 0.1", "delete 0.3", "move 0.2 0.0").
    const std::vector<std::string>& lastBatchEdits() const { return _lastBatchEdits; }
    // Animations run at once here: the animator is the view itself.
    std::shared_ptr<NSCollectionView> animator() { return self<NSCollectionView>(); }

    void setFrame(NSRect frame) override;
    void viewDidMoveToSuperview() override;
    void layout() override;
    void mouseDown(const std::shared_ptr<NSEvent>& event) override;
    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;

private:
    void enqueueForReuse(const std::shared_ptr<NSCollectionViewItem>& item);
    void updateSelectedStateOfItems();
    void applyEdit(const std::string& kind, NSInteger from, NSInteger to);

    std::weak_ptr<NSCollectionViewDataSource> _dataSource;
    std::weak_ptr<NSCollectionViewDelegate> _delegate;
    std::shared_ptr<NSCollectionViewLayout> _layout;
    bool _selectable = false;
    bool _allowsEmptySelection = true;
    bool _allowsMultipleSelection = false;
    std::vector<std::shared_ptr<NSColor>> _backgroundColors;
    std::map<std::string, ItemFactory> _itemClasses;
    std::map<std::string, std::vector<std::shared_ptr<NSCollectionViewItem>>> _reusePool;
    std::map<NSIndexPath, std::shared_ptr<NSCollectionViewItem>> _visibleItems;
    NSIndexPathSet _selection;
    NSUInteger _lastScrollPosition = NSCollectionViewScrollPositionNone;
    bool _tiling = false;
    // While a batch runs: the section-0 items in their running order (nullptr for new ones), and
    // the selection flags beside them.
    std::optional<std::vector<std::shared_ptr<NSCollectionViewItem>>> _batchItems;
    std::vector<bool> _batchSelected;
    std::vector<std::string> _lastBatchEdits;
    std::shared_ptr<NSObject> _clipObserver;
};
