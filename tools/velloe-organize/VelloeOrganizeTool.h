#pragma once
// The work of velloe-organize: a script of organizing steps run against one store, in one
// process, so that undo and redo reach the steps before them. Each step reports the store's tree
// (folders, notes, marks, subfolder orders), the undo and redo action names, the notifications
// posted, and the stored activity records of each shared object it touched.
//
// Objects are named by identifier or by path: "[Account:]Folder/Sub" for a folder ("Account:"
// alone for an account's top level), "[Account:]Folder/Sub/Note title" for a note, where the
// account is named by name or identifier and defaults to the default account.
// "html:IDENTIFIER" names a note or folder of the older store.
#include "VelloeStoreStores.h"
#include <expected>
#include <memory>
#include <string>
#include <vector>

struct VelloeOrganizeStep {
    std::string action;
    std::vector<std::string> arguments;
};

// The actions and their arguments, for the help text.
std::string VelloeOrganizeActionsHelp();
// Splits the words after the program options into steps ("--do ACTION ARG... --do ..."); bad
// usage gives one readable line.
[[nodiscard]] std::expected<std::vector<VelloeOrganizeStep>, std::string>
VelloeOrganizeParseSteps(const std::vector<std::string>& words);

// Whether every step only reads the store (a tree, a move decision): such a script opens the older
// store only for an older object it names.
[[nodiscard]] bool VelloeOrganizeStepsOnlyRead(const std::vector<VelloeOrganizeStep>& steps);

class VelloeOrganizeSession {
public:
    // Opens the store folder's stores (the shared note context of this process).
    [[nodiscard]] static std::expected<std::unique_ptr<VelloeOrganizeSession>, std::string>
    open(const std::string& storeDirectory);
    // The same over stores the tool opened (VelloeOpenToolStores).
    [[nodiscard]] static std::expected<std::unique_ptr<VelloeOrganizeSession>, std::string>
    open(VelloeStores stores);
    ~VelloeOrganizeSession();

    // Runs one step and saves; answers its report as readable text, or one error line (the step
    // changed nothing it could not save).
    [[nodiscard]] std::expected<std::string, std::string> runText(const VelloeOrganizeStep& step);
    // The same as JSON text (one object).
    [[nodiscard]] std::expected<std::string, std::string> runJSON(const VelloeOrganizeStep& step);
    // The store's tree as readable text.
    std::string treeText();

    struct State;

private:
    VelloeOrganizeSession();
    std::unique_ptr<State> _state;
};
