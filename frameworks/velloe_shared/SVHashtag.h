#pragma once
// A hashtag of an account: its standardized content (what notes and smart-folder queries match
// on: the tag without "#", case-folded) and the text it was first written as. Hashtags that
// nothing uses any more are marked for deletion like other store objects.
#include "velloe_shared/SVCloudSyncingObject.h"
#include <memory>
#include <string>
#include <vector>

class SVAccount;

extern const std::string kSVHashtagEntityName;

class SVHashtag final : public SVCloudSyncingObject {
public:
    // "#Work" and "work" both give "work": no leading "#", lower case, no surrounding spaces.
    static std::string standardizedContentForText(const std::string& text);

    // The account's hashtag with the content; with `onlyVisible`, hashtags marked for deletion
    // are not found. nullptr when there is none.
    static std::shared_ptr<SVHashtag>
    hashtagWithStandardizedContent(const std::string& standardizedContent, bool onlyVisible,
                                   const std::shared_ptr<SVAccount>& account);
    // The account's hashtag for the text, made when missing (and unmarked when it was marked).
    static std::shared_ptr<SVHashtag> hashtagForText(const std::string& text,
                                                     const std::shared_ptr<SVAccount>& account);
    // Every hashtag of the account, marked ones included.
    static std::vector<std::shared_ptr<SVHashtag>>
    hashtagsOfAccount(const std::shared_ptr<SVAccount>& account);

    std::string standardizedContent() const;
    std::string displayText() const;
    std::string accountIdentifier() const;

    // Marks for deletion the account's hashtags with these contents that nothing else uses: no
    // smart folder of the account (not marked for deletion) names them in its query, and no
    // visible note's text holds them as a word.
    static void deleteUnusedHashtagsWithStandardizedContent(const std::shared_ptr<SVAccount>& account,
                                                            const std::vector<std::string>& contents);
};
