#pragma once
// The one live table of a table attachment, shared by every controller that shows it
// (sharedProviderForAttachment). It reads the table from the attachment's context, merges what
// another device (or a save of another replica) wrote into the live table, and tells its delegate
// around every merge that changed something.
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include <expected>
#include <memory>
#include <string>

class SVAttachment;
class SVTable;

class SVTableAttachmentProviderDelegate {
public:
    virtual ~SVTableAttachmentProviderDelegate() = default;
    virtual void tableAttachmentWillMerge() = 0;
    virtual void tableAttachmentDidMerge() = 0;
    virtual void tableAttachmentSaveOnMainThread() = 0;
};

class SVTableAttachmentProvider : public NSObject {
public:
    // The provider of the attachment (by identifier), made on first request; the same object
    // while anyone holds it. nullptr for no attachment.
    static std::shared_ptr<SVTableAttachmentProvider>
    sharedProviderForAttachment(const std::shared_ptr<SVAttachment>& attachment);

    SVTableAttachmentProvider(const std::shared_ptr<SVAttachment>& attachment,
                              std::shared_ptr<SVTable> table);
    ~SVTableAttachmentProvider() override;

    std::shared_ptr<SVTableAttachmentProviderDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<SVTableAttachmentProviderDelegate>& delegate) {
        _delegate = delegate;
    }
    std::shared_ptr<SVTable> table() const { return _table; }
    // The attachment in the context it was given in (the main context).
    std::shared_ptr<SVAttachment> attachment() const { return _attachment.lock(); }
    // The same attachment in the shared note context's worker context (saves run there); the
    // attachment itself when there is no shared context.
    std::shared_ptr<SVAttachment> backgroundAttachment();
    const std::string& attachmentIdentifier() const { return _identifier; }

    // Reads the attachment's stored table (on its context) and merges it into the live table.
    void updateTableFromMOC();
    // Merges serialized table data into the live table; the delegate hears of it when the table
    // changed. Malformed data changes nothing.
    [[nodiscard]] std::expected<bool, NSError> mergeTableData(const NSData& data);

private:
    std::weak_ptr<SVAttachment> _attachment;
    std::weak_ptr<SVAttachment> _backgroundAttachment;
    std::string _identifier;
    std::shared_ptr<SVTable> _table;
    std::weak_ptr<SVTableAttachmentProviderDelegate> _delegate;
};
