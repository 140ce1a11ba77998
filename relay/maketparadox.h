#pragma once

#include <memory>
#include <string>

#include "imaket.h"

namespace outprotocol {
namespace mailmakets {

// The day's data as a Paradox table, one record per meter and channel,
// gzip-compressed into a file of the makets' own directory. The maket is the
// attachment description "path,application/zip". pxlib is loaded at run time
// from the platform's library directory; without it, or without the table
// template, no maket is formed.
class MaketParadox : public IMaket {
public:
    MaketParadox(sqlite3* const& db, tools::DBMan* dbLayer);
    ~MaketParadox() override;

    tools::spbyte<char> formMaket(long day) override;

    // Where the finished makets are left, below the platform root.
    static std::string maketDirectory();

private:
    struct PxLib;
    struct Records;

    // A private working copy of the template; "" on failure.
    std::string copyTemplate(const std::string& directory);
    // Fills the working copy for the day; the record count, or -1.
    int fillTable(const std::string& working, long day);
    void fillRecords(Records& records, long day);
    // Compresses the working copy into the maket file; its path, or "".
    std::string compress(const std::string& working, const std::string& directory, long day, int count);
    bool fail(const std::string& why);

    std::unique_ptr<PxLib> px;
};

}  // namespace mailmakets
}  // namespace outprotocol
