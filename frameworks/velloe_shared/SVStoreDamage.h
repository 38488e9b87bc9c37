#pragma once
// What a read met in a store that another device or program wrote damaged: a note text with bad
// bytes, an edit record that cannot be used, a loop of folder parents. The read goes on with what
// can be used, and says what it met here, once per damage: the message is logged (category
// "CoreData", error level) and kept until a program takes it to tell the user (the host kit
// prints each one on stderr when a request ends). A damage that left nothing to show (a note text
// that cannot be read at all) fails the request that met it.
#include <string>
#include <vector>

struct SVStoreDamageNotice {
    std::string message;     // one line: what was met, and what the read made of it
    bool unreadable = false; // nothing of the object could be shown
};

// Records a damage under a key that names it (the same key twice is one damage: said once per
// process). Safe from any thread.
void SVRecordStoreDamage(const std::string& key, std::string message, bool unreadable = false);
// The damage recorded since the last call, in the order met; the kept list is emptied.
std::vector<SVStoreDamageNotice> SVTakeStoreDamage();

// A note's text names an attachment whose row the store does not hold (never came, or was lost):
// it is shown as an attachment that cannot be shown, and said once per attachment.
void SVReportMissingAttachment(const std::string& noteTitle, const std::string& noteIdentifier,
                               const std::string& attachmentIdentifier);
