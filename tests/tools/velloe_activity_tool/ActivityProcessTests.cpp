// velloe-activity run as a process beside velloe-organize: a move recorded by one is undone only
// while it stands, a move across accounts is a copy and a deletion, a mention record naming
// another note's text shows nothing of it, and a participant without a name reads as somebody.
#include "support/ToolProcessTest.h"
#include <fmt/format.h>
#include <fstream>

namespace {

const std::string kHarbourWalk = "D0A1C0DE-0001-4000-8000-000000000006";
const std::string kRecipes = "D0A1C0DE-0002-4000-8000-000000000001";
const std::string kGardenClub = "AC71B1D0-0001-4000-8000-000000000001";

// One stored activity record: `who` did `activity` (its JSON) to the object at `at`.
std::string record(double at, const std::string& type, const std::string& object, const std::string& who,
                   const std::string& activity) {
    return fmt::format(R"({{"data": {{"timestamp": {}, "object": {{"type": "{}", "recordName": "{}"}},
            "participant": {{"recordName": "{}"}}, "activity": {}}}}})",
                       at, type, object, who, activity);
}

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

// A cloud account whose shared folder "Crowd" holds `people` participants (P0000 X, ...) who each
// joined it on one day, and a note edited once from each of `replicas` replicas of three of them
// (the first replica's edit before the recent updates were generated, the others after), with
// `mentions` stored records by P0001 naming the same mention of the user.
std::string crowdFixture(int people, int replicas, int mentions) {
    const std::string folder = "C0000000-0001-4000-8000-000000000001",
                      note = "C0000000-0002-4000-8000-000000000001",
                      mention = "C0000000-0003-4000-8000-000000000001";
    const double day = 731232000.0; // 2024-03-04T08:00:00Z
    auto person = [](int i) { return fmt::format("_p{:04}", i); };
    std::string participants =
        R"({"userID": "_me", "givenName": "Ana", "familyName": "Ruiz", "owner": true})";
    std::string joins, edits, records;
    for (int i = 0; i < people; ++i) {
        participants +=
            fmt::format(R"(, {{"userID": "{}", "givenName": "P{:04}", "familyName": "X"}})", person(i), i);
        joins += (i ? ", " : "") + record(day + i, "folder", folder, person(i),
                                          fmt::format(R"({{"type": "addParticipant", "participant":
                                                          {{"recordName": "{}"}}}})",
                                                      person(i)));
    }
    for (int i = 0; i < replicas; ++i)
        edits += fmt::format(R"({}{{"replica": "A0A0A0A0-0000-4000-8000-{:012}", "user": "{}", "version": 14,
            "at": "2024-03-05T{:02}:{:02}:{:02}Z", "range": [{}, 1]}})",
                             i ? ", " : "", i, person(i % 3), 10 + i / 3600, i / 60 % 60, i % 60, 2 * i);
    for (int i = 0; i < mentions; ++i)
        records += (i ? ", " : "") +
                   record(day + 86400 + i, "note", note, person(1),
                          fmt::format(R"({{"type": "mention", "participants": [{{"recordName": "_me",
                                          "mentionRecordName": "{}"}}]}})",
                                      mention));
    return fmt::format(
        R"({{"accounts": [{{"name": "Crowds", "type": "cloud", "userRecordName": "_me", "folders": [
      {{"default": true}},
      {{"id": "{}", "title": "Crowd", "share": {{"created": "2024-03-01T09:00:00Z", "participants": [{}]}},
        "activity": [{}],
        "notes": [{{"id": "{}", "paragraphs": [{{"style": "title", "text": "Plans"}}, {{"text": "{}"}},
                   {{"text": "Over to "}}],
                   "mentions": [{{"id": "{}", "user": "_me", "name": "@Ana", "paragraph": 2}}],
                   "edits": [{}], "activity": [{}],
                   "recentUpdatesGenerated": "2024-03-05T10:00:00Z",
                   "activitySummaryViewed": "2024-03-05T10:00:00Z"}}]}}]}}]}})",
        folder, participants, joins, note, std::string(2 * replicas + 2, 'z'), mention, edits, records);
}

TEST_F(ActivityProcess, CrowdsOfPeopleReplicasAndMentionsReadAsTheyAreStored) {
    const std::string path = scratch.file("crowd.json");
    std::ofstream(path) << crowdFixture(300, 300, 100);
    TemporaryDirectory crowd{"velloe-activity-process-crowd"};
    store = crowd.path();
    auto loaded = run(VELLOE_STORE_TOOL_PATH, {"load", path});
    ASSERT_EQ(loaded.status, 0) << loaded.output;
    const std::string now = "2024-03-10T12:00:00Z";
    const std::string note = "C0000000-0002-4000-8000-000000000001";
    auto count = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    // Every joiner by the name the share gives them, in one row.
    auto folderStream = activity({"--now", now, "stream", "C0000000-0001-4000-8000-000000000001"});
    EXPECT_EQ(folderStream.status, 0) << folderStream.output;
    EXPECT_NE(folderStream.output.find("  P0000 X, P0001 X, P0002 X, "), std::string::npos);
    EXPECT_NE(folderStream.output.find(", P0298 X, and P0299 X joined the folder  compact"),
              std::string::npos);
    // Each replica's edit is its person's: a row each, and one more for P0000's edit made before
    // the recent updates were generated.
    auto noteStream = activity({"--now", now, "stream", note});
    EXPECT_EQ(noteStream.status, 0) << noteStream.output;
    const std::pair<const char*, size_t> rows[] = {{"P0000 X", 2}, {"P0001 X", 1}, {"P0002 X", 1}};
    for (const auto& [person, expected] : rows)
        EXPECT_EQ(count(noteStream.output, std::string("  ") + person + " made edits  regular"), expected)
            << person;
    auto digest = activity({"--now", now, "digest", note});
    EXPECT_EQ(digest.status, 0) << digest.output;
    EXPECT_NE(digest.output.find("recent events: 299\n"), std::string::npos) << digest.output;
    EXPECT_NE(digest.output.find("recent text: {0, 599}\n"), std::string::npos) << digest.output;
    EXPECT_NE(digest.output.find("summary: P0002 X and 2 others edited the note."), std::string::npos)
        << digest.output;
    // Each of the records naming the one mention leads to all of them.
    auto mentions = activity({"--now", now, "mentions", note});
    EXPECT_EQ(mentions.status, 0) << mentions.output;
    EXPECT_EQ(count(mentions.output, "  long: **You** were mentioned by **P0001 X**.\n"), 100u);
    EXPECT_EQ(count(mentions.output, "  selection: 100 rows up to 2024-03-05T08:01:39Z"), 100u);

    // A note whose list is longer than those remembered by their bytes is read record by record:
    // every record is printed, every mention listed, each leading to all of them.
    std::ofstream(path) << crowdFixture(3, 3, 5000);
    TemporaryDirectory longList{"velloe-activity-process-long"};
    store = longList.path();
    loaded = run(VELLOE_STORE_TOOL_PATH, {"load", path});
    ASSERT_EQ(loaded.status, 0) << loaded.output;
    auto records = activity({"records", note});
    EXPECT_EQ(records.status, 0) << records.output;
    EXPECT_EQ(count(records.output, "  mention  note " + note + "  by _p0001  of _me  attachments: "), 5000u);
    mentions = activity({"--now", now, "mentions", note});
    EXPECT_EQ(mentions.status, 0) << mentions.output;
    EXPECT_EQ(count(mentions.output, "  long: **You** were mentioned by **P0001 X**.\n"), 5000u);
    EXPECT_EQ(count(mentions.output, "  selection: 5000 rows up to 2024-03-05T09:23:19Z"), 5000u);
    digest = activity({"--now", now, "digest", note});
    EXPECT_EQ(digest.status, 0) << digest.output;
    EXPECT_NE(digest.output.find("recent events: 2\n"), std::string::npos) << digest.output;
    // The streams, built and printed a day at a time after the list's bytes were let go of: a
    // row for each record, and the folder's day of joins after the note's day.
    auto longStream = activity({"--now", now, "stream", note});
    EXPECT_EQ(longStream.status, 0) << longStream.output;
    EXPECT_EQ(count(longStream.output, "  P0001 X mentioned you  regular\n"), 5000u);
    auto longFolder = activity({"--now", now, "stream", "C0000000-0001-4000-8000-000000000001"});
    EXPECT_EQ(longFolder.status, 0) << longFolder.output;
    EXPECT_EQ(count(longFolder.output, "  P0001 X mentioned you  regular\n"), 5000u);
    const auto joined = longFolder.output.find("  P0000 X, P0001 X, and P0002 X joined the folder");
    ASSERT_NE(joined, std::string::npos) << longFolder.output.substr(longFolder.output.size() - 2000);
    EXPECT_GT(joined, longFolder.output.rfind("mentioned you"));
}

// A shared folder and a note in it where, on one day, Bo deletes three notes and Cy one between
// them, Dee joins and Bo adds Eve: everybody's change is in the stream.
TEST_F(ActivityProcess, DeletionsAndJoinsOfSeveralPeopleOnOneDayAreEachShown) {
    const std::string folder = "C1000000-0001-4000-8000-000000000001",
                      note = "C1000000-0002-4000-8000-000000000001";
    const double day = 731232000.0; // 2024-03-04T08:00:00Z
    const std::string deletion = fmt::format(
        R"({{"type": "delete", "fromParent": {{"type": "folder", "recordName": "{}"}}}})", folder);
    auto added = [](const std::string& who) {
        return fmt::format(R"({{"type": "addParticipant", "participant": {{"recordName": "{}"}}}})", who);
    };
    std::string folderRecords;
    const std::pair<double, const char*> deletions[] = {{0, "_bo"}, {60, "_cy"}, {120, "_bo"}, {180, "_bo"}};
    for (size_t i = 0; i < std::size(deletions); ++i)
        folderRecords +=
            record(day + deletions[i].first, "note", fmt::format("C1000000-0009-4000-8000-{:012}", i),
                   deletions[i].second, deletion) +
            ", ";
    const std::string joins = record(day + 200, "note", note, "_dee", added("_dee")) + ", " +
                              record(day + 260, "note", note, "_bo", added("_eve"));
    folderRecords += record(day + 200, "folder", folder, "_dee", added("_dee")) + ", " +
                     record(day + 260, "folder", folder, "_bo", added("_eve"));
    const std::string path = scratch.file("several.json");
    std::ofstream(path) << fmt::format(
        R"({{"accounts": [{{"name": "Shared", "type": "cloud", "userRecordName": "_me", "folders": [
      {{"default": true}},
      {{"id": "{}", "title": "Club", "share": {{"created": "2024-03-01T09:00:00Z", "participants": [
          {{"userID": "_me", "givenName": "Ana", "familyName": "Ruiz", "owner": true}},
          {{"userID": "_bo", "givenName": "Bo", "familyName": "Lind"}},
          {{"userID": "_cy", "givenName": "Cy", "familyName": "Moss"}},
          {{"userID": "_dee", "givenName": "Dee", "familyName": "Park"}},
          {{"userID": "_eve", "givenName": "Eve", "familyName": "Holm"}}]}},
        "activity": [{}],
        "notes": [{{"id": "{}", "paragraphs": [{{"style": "title", "text": "Plans"}}, {{"text": "Hello"}}],
                   "activity": [{}],
                   "recentUpdatesGenerated": "2024-03-01T10:00:00Z",
                   "activitySummaryViewed": "2024-03-01T10:00:00Z"}}]}}]}}]}})",
        folder, folderRecords, note, joins);
    TemporaryDirectory several{"velloe-activity-process-several"};
    store = several.path();
    auto loaded = run(VELLOE_STORE_TOOL_PATH, {"load", path});
    ASSERT_EQ(loaded.status, 0) << loaded.output;
    const std::string now = "2024-03-04T12:00:00Z";
    auto folderStream = activity({"--now", now, "stream", folder});
    EXPECT_EQ(folderStream.status, 0) << folderStream.output;
    for (const char* row : {"  Bo Lind deleted 3 notes  compact", "  Cy Moss deleted 1 note  compact",
                            "  Dee Park joined the folder  compact", "  Eve Holm was added to the folder"})
        EXPECT_NE(folderStream.output.find(row), std::string::npos) << row << "\n" << folderStream.output;
    auto noteStream = activity({"--now", now, "stream", note});
    EXPECT_EQ(noteStream.status, 0) << noteStream.output;
    for (const char* row : {"  Dee Park joined the note", "  Eve Holm was added to the note"})
        EXPECT_NE(noteStream.output.find(row), std::string::npos) << row << "\n" << noteStream.output;
    auto digest = activity({"--now", now, "digest", note});
    EXPECT_EQ(digest.status, 0) << digest.output;
    EXPECT_NE(digest.output.find("summary: You edited the note. Eve Holm and Dee Park joined the note.\n"),
              std::string::npos)
        << digest.output;
}

} // namespace
