#pragma once

#include <set>
#include <string>
#include <vector>

namespace tools {

// What a save of several files leaves beside its first file while it runs,
// so that the copies of the old files it keeps go once the save is whole,
// and only then. The record ".kestrova-save.ID", held locked by the save,
// names each file with the inode and a sum of the text of its old file and
// of the temporary file that takes its place (an inode number alone is soon
// another file's once its file is removed); the old text of each is copied
// to ".NAME.kestrova-old.ID" beside it. The save removes its copies, then
// its record, once every file is in place. A record no save holds any longer
// (its save was killed) tells whether its copies are of use:
//  - every file still holds its old text, or every file its new one: the
//    save is whole either way, and its copies go;
//  - otherwise the files may be half replaced and the copies the only old
//    texts; they stay until a later save of the same files (or more) is
//    whole.
// A copy whose record is gone is never removed: that is how the copy of a
// file that could not be put back is handed over to the operator.
class SaveRecord {
public:
    SaveRecord() = default;
    ~SaveRecord();
    SaveRecord(const SaveRecord&) = delete;
    SaveRecord& operator=(const SaveRecord&) = delete;

    struct Target {
        std::string path;
        int newText;  // the descriptor of the temporary file that takes its place
    };
    // Makes the record of a save of targets, synced, naming them from the
    // root; false when it could not be made (nothing is left then).
    bool open(const std::vector<Target>& targets);
    // Where the old text of target is kept during this save.
    std::string copyOf(const std::string& target) const;
    // The record goes; what it names stays.
    void remove();

    static bool isRecordName(const std::string& name);
    // The record at path, when no save holds it and its copies are of no
    // use: with its copies; how many files went. whole names (from the root)
    // the files of a save that is whole now, or is null.
    static int removeIfDone(const std::string& path, const std::set<std::string>* whole);

private:
    std::string path_;
    int lock_ = -1;
};

}  // namespace tools
