// The record of every update: one JSON object per line in the user's XDG state folder
// ($XDG_STATE_HOME/quillon-updater/history.jsonl, ~/.local/state/quillon-updater/ when
// XDG_STATE_HOME is unset or not absolute), and each ending also in the system journal where
// one runs (syslog otherwise). Lines are made by a JSON writer, never pasted together, so any
// text stays valid JSON. Each line is appended with one write and flushed to the disk before
// the call returns, so a crash or power loss leaves every earlier line whole. The file is kept
// to a bounded size: when a line would take it past the bound, the oldest lines go first
// (the rest is written aside and renamed over it). Safe to call from any thread: the
// watchdog's end of the application writes its line from the timer's own thread.
#pragma once

#include <string>
#include <vector>

// One field of a record, in the order given: a text, a whole number or null.
struct HistoryField {
    enum Kind { kText, kNumber, kNull };
    std::string name;
    Kind kind = kNull;
    std::string text;
    long long number = 0;
};

inline HistoryField historyText(const std::string& name, const std::string& text) {
    return {name, HistoryField::kText, text, 0};
}
inline HistoryField historyNumber(const std::string& name, long long number) {
    return {name, HistoryField::kNumber, {}, number};
}
inline HistoryField historyNull(const std::string& name) {
    return {name, HistoryField::kNull, {}, 0};
}

// The history file's path, whether or not it exists yet.
std::string historyPath();

// Appends one record: "time" first (now, ISO 8601 with the zone's offset), then `fields` in
// order. Returns 0, or the errno value when the folder or the file cannot be made or written;
// the update goes on without it and the caller says so on standard error.
int historyAppend(const std::vector<HistoryField>& fields);

// Logs one update's ending to the system journal with `message` as its text and `fields` as
// structured fields (QUILLON_ and the field's name in capitals), at the error priority when
// `failure`, else at notice; through syslog where the journal's library is missing. Nothing
// happens where neither runs.
void historyJournal(const std::string& message, const std::vector<HistoryField>& fields,
                    bool failure);
