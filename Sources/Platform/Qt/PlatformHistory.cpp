#include "PlatformHistory.h"

#include <cerrno>
#include <cstdlib>

// Placeholder until the writer lands: nothing is recorded.
std::string historyPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/quillon-updater/history.jsonl";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/state/quillon-updater/history.jsonl";
}

int historyAppend(const std::vector<HistoryField>&) { return ENOSYS; }

void historyJournal(const std::string&, const std::vector<HistoryField>&, bool) {}
