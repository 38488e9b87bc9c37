#pragma once
// Tools run as processes of their own on one store folder, as a user runs them one after the
// other (or two at once): a store made from the demo and activity fixtures, a way to run a tool
// on it and keep what it printed, and the live notes of the store as velloe-organize lists them
// from a process of its own (what the next user sees).
//
// The test target defines VELLOE_ORGANIZE_TOOL_PATH and links the store tool's library.
#include "VelloeStoreFixture.h"
#include "VelloeStoreLoader.h"
#include "VelloeStoreStores.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSRunLoop.h"
#include "support/ChildProcess.h"
#include "support/FixturePath.h"
#include "support/TemporaryDirectory.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

class ToolProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        SVNoteContext::standin_resetSharedContextForTesting();
        auto opened = VelloeOpenStores(folder.path(), VelloeStoreOpening::CreateWithHTML);
        ASSERT_TRUE(opened) << opened.error();
        for (const char* name : {"demo-store.json", "activity-store.json"}) {
            auto fixture = VelloeReadFixtureFile(fixturePath(name).string());
            ASSERT_TRUE(fixture) << fixture.error().message;
            ASSERT_TRUE(VelloeLoadFixture(*fixture, *opened));
        }
        NSRunLoop::main().standin_runUntilIdle();
    }
    void TearDown() override {
        NSRunLoop::main().standin_runUntilIdle();
        SVNoteContext::standin_resetSharedContextForTesting();
    }

    struct Run {
        int status = -1;
        std::string output;
    };
    // The program on `store` with the arguments; its exit status and what it printed.
    Run run(const std::string& program, std::vector<std::string> arguments) {
        ChildProcess process(program, withStore(std::move(arguments)),
                             scratch.file("run" + std::to_string(++runs) + ".out"));
        EXPECT_TRUE(process.spawned());
        int status = process.wait();
        return {status, process.output()};
    }
    // The program on `store` with its first argument (a note, say), then each action after a
    // "--do" of its own, as a user scripts velloe-editor or velloe-organize.
    Run runDoing(const std::string& program, const std::string& first,
                 const std::vector<std::string>& actions) {
        std::vector<std::string> arguments{first};
        for (const auto& action : actions) {
            arguments.push_back("--do");
            arguments.push_back(action);
        }
        return run(program, std::move(arguments));
    }
    Run organize(std::vector<std::string> arguments) {
        return run(VELLOE_ORGANIZE_TOOL_PATH, std::move(arguments));
    }
    std::vector<std::string> withStore(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"--store", store});
        return arguments;
    }

    struct LiveNote {
        std::string account;
        std::string place; // "Account/Folder/Subfolder"
        std::string title;
    };
    // The notes that are neither deleted nor in a deleted folder, listed by velloe-organize.
    std::vector<LiveNote> liveNotes() {
        using json = NSJSONValue;
        std::vector<LiveNote> live;
        auto tree = organize({"--json", "--do", "tree"});
        EXPECT_EQ(tree.status, 0) << tree.output;
        auto report = json::parse(tree.output).value_or(json());
        if (!report.isArray() || report.empty())
            return live;
        auto deleted = [](const json& node) {
            for (auto& mark : node["marks"])
                if (mark == "deleted")
                    return true;
            return false;
        };
        std::function<void(const std::string&, const std::string&, const json&)> walk =
            [&](const std::string& account, const std::string& path, const json& node) {
                if (deleted(node))
                    return;
                const std::string here = path + "/" + node["title"].string();
                for (auto& note : node["notes"])
                    if (!deleted(note))
                        live.push_back({account, here, note["title"].string()});
                for (auto& child : node["folders"])
                    walk(account, here, child);
            };
        for (auto& account : report[0]["tree"])
            for (auto& top : account["folders"])
                walk(account["name"].string(), account["name"].string(), top);
        return live;
    }

    // Opens the store `folder` afresh, as a program of its own would (no context of this process
    // kept), hands `read` the stored note of `identifier` and its context, and closes the store
    // again. A store that does not open or a note it does not hold fails the test.
    void
    withStoredNote(const std::string& storeFolder, const std::string& identifier,
                   const std::function<void(const std::shared_ptr<SVNote>&, NSManagedObjectContext&)>& read) {
        SVNoteContext::standin_resetSharedContextForTesting();
        auto opened = VelloeOpenStores(storeFolder, VelloeStoreOpening::Existing);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error());
        if (!opened)
            return;
        {
            auto context = opened->modern ? opened->modern->managedObjectContext() : nullptr;
            auto note = context ? SVNote::noteWithIdentifier(identifier, *context) : nullptr;
            EXPECT_NE(note, nullptr) << identifier;
            if (note)
                read(note, *context);
        }
        *opened = {};
        NSRunLoop::main().standin_runUntilIdle();
        SVNoteContext::standin_resetSharedContextForTesting();
    }
    void
    withStoredNote(const std::string& identifier,
                   const std::function<void(const std::shared_ptr<SVNote>&, NSManagedObjectContext&)>& read) {
        withStoredNote(store, identifier, read);
    }

    // Stores a new note with `text` in the default folder of `store`, as a program of its own
    // would, and closes the store again. Its identifier (empty when the store does not open, which
    // fails the test).
    std::string storeNoteWithText(const NSAttributedString& text) {
        std::string identifier;
        SVNoteContext::standin_resetSharedContextForTesting();
        auto opened = VelloeOpenStores(store, VelloeStoreOpening::Existing);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error());
        if (!opened)
            return identifier;
        {
            auto context = opened->modern->managedObjectContext();
            auto note = SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*context));
            note->setAttributedString(text);
            EXPECT_TRUE(context->save().has_value());
            identifier = note->identifier();
        }
        *opened = {};
        NSRunLoop::main().standin_runUntilIdle();
        SVNoteContext::standin_resetSharedContextForTesting();
        return identifier;
    }

    TemporaryDirectory folder{"velloe-tool-process"};
    TemporaryDirectory scratch{"velloe-tool-process-output"};
    // The store folder the tools run on: the fixtures' unless a test makes one of its own.
    std::string store = folder.path();
    int runs = 0;
};
