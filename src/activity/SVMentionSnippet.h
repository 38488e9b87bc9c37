#pragma once
// What the mention notifications say about mentions: the line of text a mention stands in, and
// the attachment (a table) a mention lies inside, when it is not in the note's own text.
#include <memory>
#include <string>
#include <vector>

class SVAttachment;
class SVInlineAttachment;

// The text around the first mention that lies in its note's text: its paragraph, mentions shown
// by their text, other attachment characters left out, white space collapsed, cut to 100
// characters. Empty when no mention lies in its note's text.
std::string SVMentionSnippetForMentions(const std::vector<std::shared_ptr<SVInlineAttachment>>& mentions);
// The table attachment of the mention's note whose cells hold the mention; nullptr when the
// mention is in the note's own text or nowhere.
std::shared_ptr<SVAttachment> SVMentionContainingAttachment(const SVInlineAttachment& mention);
