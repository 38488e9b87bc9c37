#pragma once
// The user's contacts. Here it only tells the process that contacts changed, posting
// CNContactStoreDidChangeNotification on the default notification center (the host, or a test,
// calls standin_notifyDidChange for a change made elsewhere).
#include <string>

inline const std::string CNContactStoreDidChangeNotification = "CNContactStoreDidChangeNotification";

class CNContactStore {
public:
    static void standin_notifyDidChange();
};
