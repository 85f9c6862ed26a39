// A message handler for tests of the libraries' C interfaces: keeps every message it gets.
#pragma once

#include <string>
#include <vector>

struct KeptMessage {
    int level;
    std::string category;
    std::string text;
    bool operator==(const KeptMessage &other) const {
        return level == other.level && category == other.category && text == other.text;
    }
};

// user is the std::vector<KeptMessage> to append to.
inline void keepMessage(int level, const char *category, const char *text, void *user) {
    static_cast<std::vector<KeptMessage> *>(user)->push_back({level, category, text});
}
