/*
 * Carries the note parameter between the widget's configuration and the code that answers it. The
 * intent holds the chosen note, the resolution result tells how choosing it went, and the response
 * returns a code together with a note. Notes are passed by shared pointer, so storing one shares
 * the object and does not copy it.
 */
#pragma once
// The intent that configures the note widget, its response and the resolution result of its
// note parameter.
#include "intents/INIntent.h"
#include "intents/INObjectResolutionResult.h"
#include "widgets/SVIntentNote.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SVNoteIntent : public INIntent {
public:
    // A literal, so renaming the class leaves this string as it was until it is changed too.
    static std::string intentClassName() { return "SVNoteIntent"; }

    const std::shared_ptr<SVIntentNote>& note() const { return _note; }
    void setNote(std::shared_ptr<SVIntentNote> note) { _note = std::move(note); }

private:
    // Null until setNote is called, so readers of note() must allow for an intent without a note.
    std::shared_ptr<SVIntentNote> _note;
};

class SVNoteIntentResponse : public INIntentResponse {
public:
    SVNoteIntentResponse() = default;
    static std::shared_ptr<SVNoteIntentResponse> initWithCode(int64_t code,
                                                              std::shared_ptr<NSUserActivity> userActivity);

    int64_t code() const { return _code; }
    void setCode(int64_t code) { _code = code; }
    const std::shared_ptr<SVIntentNote>& note() const { return _note; }
    void setNote(std::shared_ptr<SVIntentNote> note) { _note = std::move(note); }

private:
    // A response made without initWithCode keeps 0 until setCode is called.
    int64_t _code = 0;
    std::shared_ptr<SVIntentNote> _note;
};

class SVIntentNoteResolutionResult : public INObjectResolutionResult {
public:
    static std::shared_ptr<SVIntentNoteResolutionResult>
    successWithResolvedIntentNote(std::shared_ptr<SVIntentNote> note);
    static std::shared_ptr<SVIntentNoteResolutionResult>
    disambiguationWithIntentNotesToDisambiguate(const std::vector<std::shared_ptr<SVIntentNote>>& notes);
    static std::shared_ptr<SVIntentNoteResolutionResult>
    confirmationRequiredWithIntentNoteToConfirm(std::shared_ptr<SVIntentNote> note);
};
