/*
 * Names the classes without defining them, so headers can hold pointers and references to them
 * without including one another.
 */
#pragma once
// Forward declarations of the older HTML store.
class NFPersistenceManager;
class NFAccount;
class NFLocalAccount;
class NFIMAPAccount;
class NFEWSAccount;
class NFFolder;
class NFNote;
class NFNoteBody;
class NFAttachment;
class NFAccountProxy;
class NFMailbox;
class NFCrossProcessChangeCoordinator;
class NFOfflineCoordinator;
class NFOfflineActionManager;
class SVHTMLSearchIndexerDataSource;
