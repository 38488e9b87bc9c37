// velloe-activity run as a process beside velloe-organize: a move recorded by one is undone only
// while it stands, a move across accounts is a copy and a deletion, a mention record naming
// another note's text shows nothing of it, and a participant without a name reads as somebody.
#include "support/ToolProcessTest.h"
#include <fstream>

namespace {

const std::string kHarbourWalk = "D0A1C0DE-0001-4000-8000-000000000006";
const std::string kRecipes = "D0A1C0DE-0002-4000-8000-000000000001";
const std::string kGardenClub = "AC71B1D0-0001-4000-8000-000000000001";

class ActivityProcess : public ToolProcessTest {
protected:
    Run activity(std::vector<std::string> arguments) {
        return run(VELLOE_ACTIVITY_TOOL_PATH, std::move(arguments));
    }

    // Where each live note of the title is ("Account/Folder").
    std::vector<std::string> placesOf(const std::string& title) {
        std::vector<std::string> places;
        for (const auto& note : liveNotes())
            if (note.title == title)
                places.push_back(note.place);
        return places;
    }
};

TEST_F(ActivityProcess, UndoTakesBackOnlyAMoveThatStillStands) {
    // Trashed by another program after the move: the undo would pull it out of the trash.
    ASSERT_EQ(activity({"move", kHarbourWalk, "--to", kRecipes}).status, 0);
    ASSERT_EQ(organize({"--do", "trash", "On My Mac:Recipes/Harbour walk"}).status, 0);
    auto undone = activity({"undo"});
    EXPECT_EQ(undone.status, 1) << undone.output;
    EXPECT_NE(
        undone.output.find("the note or its folders changed since the move (deleted, moved or restored); "
                           "nothing was undone"),
        std::string::npos)
        << undone.output;
    EXPECT_EQ(placesOf("Harbour walk"), std::vector<std::string>{"On My Mac/Recently Deleted"});

    // The folder it came from deleted since: the note would be hidden in it.
    ASSERT_EQ(activity({"move", "D0A1C0DE-0001-4000-8000-000000000005", "--to",
                        "D0A1C0DE-0002-4000-8000-000000000003"})
                  .status,
              0);
    ASSERT_EQ(organize({"--do", "delete-folder", "On My Mac:Recipes"}).status, 0);
    auto again = activity({"undo"});
    EXPECT_EQ(again.status, 1) << again.output;
    EXPECT_EQ(placesOf("Sourdough starter"), std::vector<std::string>{"On My Mac/Travel"});
}

TEST_F(ActivityProcess, AMoveAcrossAccountsIsACopyAndADeletionAndItsUndoSwapsThemBack) {
    auto moved = activity({"move", kHarbourWalk, "--to", kGardenClub});
    ASSERT_EQ(moved.status, 0) << moved.output;
    EXPECT_EQ(moved.output.find(kHarbourWalk), std::string::npos) << moved.output; // the copy's record
    EXPECT_EQ(placesOf("Harbour walk"), std::vector<std::string>{"Skyvault/Garden club"});
    auto undone = activity({"undo"});
    ASSERT_EQ(undone.status, 0) << undone.output;
    EXPECT_EQ(placesOf("Harbour walk"), std::vector<std::string>{"On My Mac/Travel"});
}

TEST_F(ActivityProcess, AMentionOfAnotherNoteShowsNothingOfItAndANamelessPersonIsSomebody) {
    // A shared note whose stored mention names the mention of an unshared note, and a participant
    // with no name who renamed the folder.
    const std::string fixture = R"({"accounts": [{"name": "Leaky", "type": "cloud", "userRecordName": "_me",
      "folders": [
        {"id": "D7300000-0001-4000-8000-000000000001", "title": "Shared",
         "share": {"created": "2024-03-01T09:00:00Z", "participants": [
           {"userID": "_me", "givenName": "Ana", "familyName": "Ruiz", "owner": true},
           {"userID": "_bo", "givenName": "Bo", "familyName": ""},
           {"userID": "_nn", "givenName": "", "familyName": ""}]},
         "activity": [{"data": {"timestamp": 731232000.0,
           "object": {"type": "folder", "recordName": "D7300000-0001-4000-8000-000000000001"},
           "participant": {"recordName": "_nn"}, "activity": {"type": "rename"}}}],
         "notes": [{"id": "D7300000-0002-4000-8000-000000000001",
           "paragraphs": [{"style": "title", "text": "Ranges"}, {"text": "Nothing to see"}],
           "activity": [{"data": {"timestamp": 731232000.0,
             "object": {"type": "note", "recordName": "D7300000-0002-4000-8000-000000000001"},
             "participant": {"recordName": "_bo"},
             "activity": {"type": "mention", "participants": [
               {"recordName": "_me", "mentionRecordName": "D7300000-0003-4000-8000-000000000001"}]}}}]}]},
        {"id": "D7300000-0001-4000-8000-000000000002", "title": "Private",
         "notes": [{"id": "D7300000-0002-4000-8000-000000000002",
           "paragraphs": [{"style": "title", "text": "Private diary"}, {"text": "My bank PIN is 4711 "}],
           "mentions": [{"id": "D7300000-0003-4000-8000-000000000001", "user": "_me", "name": "@Ana",
                         "paragraph": 1}]}]}]}]})";
    const std::string path = scratch.file("leaky.json");
    std::ofstream(path) << fixture;
    // A store of its own: it has a cloud account of its own.
    TemporaryDirectory leaky{"velloe-activity-process-leaky"};
    store = leaky.path();
    auto loaded = run(VELLOE_STORE_TOOL_PATH, {"load", path});
    ASSERT_EQ(loaded.status, 0) << loaded.output;
    for (const auto& object : {std::string("D7300000-0002-4000-8000-000000000001"),
                               std::string("D7300000-0001-4000-8000-000000000001")}) {
        auto stream = activity({"--now", "2024-03-10T12:00:00Z", "stream", object});
        EXPECT_EQ(stream.status, 0) << stream.output;
        EXPECT_EQ(stream.output.find("4711"), std::string::npos) << stream.output;
        EXPECT_EQ(stream.output.find("mentioned"), std::string::npos) << stream.output;
    }
    auto folderStream =
        activity({"--now", "2024-03-10T12:00:00Z", "stream", "D7300000-0001-4000-8000-000000000001"});
    EXPECT_NE(folderStream.output.find("  Somebody renamed the "), std::string::npos) << folderStream.output;
    auto mentions =
        activity({"--now", "2024-03-10T12:00:00Z", "mentions", "D7300000-0002-4000-8000-000000000001"});
    EXPECT_EQ(mentions.status, 0) << mentions.output;
    EXPECT_NE(mentions.output.find("selection: none"), std::string::npos) << mentions.output;
}

} // namespace
