#pragma once
// The options the system's parameter picker lists for the widgets' intents, from both stores.
//
// Notes: one section per account (modern accounts first, then those of the older store), titled
// with the account's name, holding its notes in the application's order. Folders: first the
// default folder on its own, then one section per account with the account itself (all its
// notes) followed by its folders, parents before children. Objects hidden from widgets are left
// out, and so are sections left empty. A search term keeps the options whose title contains it
// (ignoring case).
//
// The handler reads the extension's contexts (modernNoteContext / htmlNoteContext); when one is
// missing its store offers nothing. Completions are called once, before returning.
#include "intents/INObjectCollection.h"
#include "widgets/SVNoteIntent.h"
#include "widgets/SVNotesFolderIntent.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>

class SVWidgetIntentHandler final
    : public INDynamicOptionsProviding<SVNoteIntent, SVIntentNote>,
      public INDynamicOptionsProviding<SVNotesFolderIntent, SVIntentNotesFolder> {
public:
    using NoteCompletion = INDynamicOptionsProviding<SVNoteIntent, SVIntentNote>::Completion;
    using FolderCompletion = INDynamicOptionsProviding<SVNotesFolderIntent, SVIntentNotesFolder>::Completion;

    void provideOptionsCollection(const std::shared_ptr<SVNoteIntent>& intent,
                                  const std::optional<std::string>& searchTerm,
                                  const NoteCompletion& completion) override;
    void provideOptionsCollection(const std::shared_ptr<SVNotesFolderIntent>& intent,
                                  const std::optional<std::string>& searchTerm,
                                  const FolderCompletion& completion) override;

    // The note options one at a time as they are read, in the collection's order, each with its
    // section's number (counting from 0) and title: what a caller that writes the options out
    // as they come needs, holding no more than a batch of notes however many the store has. A
    // section without options is left out, as from the collection. The visitor answers false to
    // stop the listing (its reader went away).
    using NoteOptionVisitor =
        std::function<bool(size_t section, const std::optional<std::string>& sectionTitle,
                           std::shared_ptr<SVIntentNote> option)>;
    void enumerateNoteOptions(const std::optional<std::string>& searchTerm, const NoteOptionVisitor& visitor);

    // The intents' own names for the two option lists.
    void provideNoteOptionsCollection(const std::shared_ptr<SVNoteIntent>& intent,
                                      const std::optional<std::string>& searchTerm,
                                      const NoteCompletion& completion) {
        provideOptionsCollection(intent, searchTerm, completion);
    }
    void provideFolderOptionsCollection(const std::shared_ptr<SVNotesFolderIntent>& intent,
                                        const std::optional<std::string>& searchTerm,
                                        const FolderCompletion& completion) {
        provideOptionsCollection(intent, searchTerm, completion);
    }
};
