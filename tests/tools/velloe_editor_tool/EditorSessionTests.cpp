#include "VelloeEditorSession.h"
#include "editor/SVMacTextView.h"
#include "support/InMemoryNoteStore.h"
#include "support/TemporaryDirectory.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_ui/TTTextStorage.h"
#include "foundation/NSRunLoop.h"
#include <gtest/gtest.h>

TEST(Debug, Open) {
    velloe_sharedRegisterClasses();
    TemporaryDirectory folder;
    SVStoreLocation::setStoreDirectory(folder.path());
    SVNoteContext::resetSharedContextForTesting();
    InMemoryNoteStore store;
    ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(0, store));
    auto note = SVNote::newEmptyNoteInFolder(store.folder);
    note->setAttributedString(NSAttributedString(u"Hello\nWorld"));
    auto session = VelloeEditorSession::open(note->identifier(), NSMakeSize(400, 600));
    ASSERT_TRUE(session.has_value()) << session.error();
    auto view = (*session)->view();
    std::cerr << "storage " << view->textStorage()->length() << " note " << note->textLength() << "\n";
    for (auto& l : (*session)->dumpLines()) std::cerr << l << "\n";
}
