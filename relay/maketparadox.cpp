#include "maketparadox.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
// pxlib's header declares C functions without saying so.
extern "C" {
#include <paradox.h>
}
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform.h"
#include "utf8.h"
#include "utils.h"

namespace outprotocol {
namespace mailmakets {
namespace {

const char* const kLibraryPath = "/var/sd/Kestrova/libs/pxlib.so";
const char* const kTemplatePath = "/var/sd/Kestrova/database/ParadoxMaket.db";
const char* const kMaketDirectory = "/var/sd/Kestrova/makets";
const int kFields = 59;
const int kFirstZone = 7;
const int kFirstInterval = 11;
const int kIntervals = 48;
const int kPaddedWidth = 10;
// Working tables and partial makets: the stem and mkstemp's unique characters.
const char* const kWorkingStem = "ParadoxMaket";
constexpr std::size_t kUniqueChars = 6;
// Keeps the file name well within the file system's limit.
const std::size_t kMaxDescriptionPart = 64;

std::string padded(std::string text) {
    if (text.size() < static_cast<std::size_t>(kPaddedWidth)) text.insert(0, kPaddedWidth - text.size(), '0');
    return text;
}

// The receivers read the name: only letters, digits, "_" and "-" go into it.
std::string descriptionPart(const std::string& description) {
    const auto part = bracketedPart(description);
    if (!part) return padded("");
    std::string kept;
    for (unsigned char c : *part) {
        if ((std::isalnum(c) && c < 0x80) || c == '_' || c == '-') kept += static_cast<char>(c);
    }
    return padded(kept.substr(0, kMaxDescriptionPart));
}

// The start of a note about the template's code page.
std::string templateDeclares(int codePage) {
    return "The Paradox template " + tools::platformPath(kTemplatePath) + " declares code page " +
           std::to_string(codePage);
}

bool writeAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t put = write(fd, data, length);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

// Reads the whole file in pieces and hands each to sink; false on any failure.
template <class Sink>
bool readAll(const std::string& path, Sink sink) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    char buffer[8192];
    bool ok = true;
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        if (!sink(buffer, static_cast<std::size_t>(got))) {
            ok = false;
            break;
        }
    }
    close(fd);
    return ok;
}

// Working files of makets being formed live under a shared lock on their
// directory. Whoever finds no maket in progress removes the working files
// that a maket which ended midway (a crash, a power cut) left behind.
class FormingLock {
public:
    explicit FormingLock(const std::string& directory)
        : fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)) {
        if (fd < 0) return;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) removed = removeLeftovers(directory);
        while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
        }
    }
    ~FormingLock() {
        if (fd >= 0) close(fd);
    }
    FormingLock(const FormingLock&) = delete;
    FormingLock& operator=(const FormingLock&) = delete;

    int removed = 0;

private:
    static int removeLeftovers(const std::string& directory) {
        int count = 0;
        DIR* listing = opendir(directory.c_str());
        if (!listing) return 0;
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name.size() == std::strlen(kWorkingStem) + kUniqueChars && name.rfind(kWorkingStem, 0) == 0 &&
                unlink((directory + "/" + name).c_str()) == 0)
                ++count;
        }
        closedir(listing);
        return count;
    }

    int fd;
};

// A directory only this process's user may enter; a link or a file planted
// in its place is refused.
bool privateDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 0077) == 0;
}

// A text as an alpha field receives it.
struct FieldText {
    std::string bytes;  // in the code page
    std::string kept;   // the UTF-8 of what was kept
    bool cut = false;   // the field could not hold the whole text
    bool lossy = false; // a character the code page lacks became "?"
};

// Converts the data base's UTF-8 into the code page a table declares, for
// its alpha fields, one character at a time, so that a text longer than its
// field is cut between characters. A character the code page lacks, or a
// byte that is no UTF-8, becomes "?"; a code page iconv does not know leaves
// the text in UTF-8.
class CodePageText {
public:
    explicit CodePageText(int codePage) {
        const std::string name = "CP" + std::to_string(codePage);
        converter = iconv_open(name.c_str(), "UTF-8");
    }
    ~CodePageText() {
        if (known()) iconv_close(converter);
    }
    CodePageText(const CodePageText&) = delete;
    CodePageText& operator=(const CodePageText&) = delete;

    bool known() const { return converter != reinterpret_cast<iconv_t>(-1); }

    FieldText fit(const std::string& utf8, std::size_t limit) const {
        FieldText text;
        for (std::size_t at = 0; at < utf8.size();) {
            const std::size_t length = std::max<std::size_t>(tools::utf8CharLength(utf8, at), 1);
            const std::string character = utf8.substr(at, length);
            std::string converted = convert(character);
            const bool lacking = converted.empty();
            if (lacking) converted = "?";
            if (text.bytes.size() + converted.size() > limit) {
                text.cut = true;
                break;
            }
            text.lossy = text.lossy || lacking;
            text.bytes += converted;
            text.kept += character;
            at += length;
        }
        return text;
    }

private:
    // The character in the code page; "" when it has none.
    std::string convert(const std::string& character) const {
        if (!known()) return character;
        char* in = const_cast<char*>(character.data());
        size_t inLeft = character.size();
        char buffer[16];
        char* put = buffer;
        size_t room = sizeof buffer;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        if (iconv(converter, &in, &inLeft, &put, &room) == static_cast<size_t>(-1) || inLeft != 0) return "";
        return std::string(buffer, static_cast<size_t>(put - buffer));
    }

    iconv_t converter;
};

}  // namespace

// The entry points of pxlib, looked up once.
struct MaketParadox::PxLib {
    void* handle = nullptr;
    bool ready = false;
    decltype(&PX_boot) boot = nullptr;
    decltype(&PX_new) newDoc = nullptr;
    decltype(&PX_open_file) openFile = nullptr;
    decltype(&PX_get_num_fields) numFields = nullptr;
    decltype(&PX_get_num_records) numRecords = nullptr;
    decltype(&PX_GregorianToSdn) gregorianToSdn = nullptr;
    decltype(&PX_insert_record) insertRecord = nullptr;
    decltype(&PX_close) close = nullptr;
    decltype(&PX_delete) deleteDoc = nullptr;
    decltype(&PX_shutdown) shutdown = nullptr;

    ~PxLib() {
        if (handle) dlclose(handle);
    }

    // "" when every entry point was found, else why not.
    std::string load(const std::string& path) {
        handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!handle) return "Can't load pxlib " + path + ": " + dlerror();
        std::string missing;
        find(boot, "PX_boot", missing);
        find(newDoc, "PX_new", missing);
        find(openFile, "PX_open_file", missing);
        find(numFields, "PX_get_num_fields", missing);
        find(numRecords, "PX_get_num_records", missing);
        find(gregorianToSdn, "PX_GregorianToSdn", missing);
        find(insertRecord, "PX_insert_record", missing);
        find(close, "PX_close", missing);
        find(deleteDoc, "PX_delete", missing);
        find(shutdown, "PX_shutdown", missing);
        ready = missing.empty();
        return ready ? "" : "pxlib " + path + " lacks" + missing;
    }

    template <class F>
    void find(F& entry, const char* name, std::string& missing) {
        entry = reinterpret_cast<F>(dlsym(handle, name));
        if (!entry) missing += std::string(" ") + name;
    }
};

// The values of one record and the texts they point to. Every record starts
// from nulls, so no value of one meter or channel leaks into the next. An
// alpha value is cut to its field, and what had to change is noted once per
// field for the log.
struct MaketParadox::Records {
    pxdoc_t* doc = nullptr;
    std::vector<pxval_t> values = std::vector<pxval_t>(kFields);
    std::vector<pxval_t*> pointers;
    std::vector<std::string> texts = std::vector<std::string>(kFields);
    std::vector<bool> cutNoted = std::vector<bool>(kFields, false);
    bool codePageNoted = false;
    bool failed = false;
    std::unique_ptr<CodePageText> codePage;
    std::vector<std::string> notes;

    Records() {
        for (pxval_t& value : values) pointers.push_back(&value);
        for (int field = 0; field < kFields; ++field) values[field].type = pxfNumber;
        for (int field : {0, 1, 2, 5}) values[field].type = pxfAlpha;
        values[3].type = pxfLong;
        values[6].type = pxfLong;
        values[4].type = pxfDate;
    }
    // pxlib writes past an alpha field a value longer than it, so none may be.
    void setAlpha(int field, const std::string& utf8) {
        const pxfield_t& declared = doc->px_head->px_fields[field];
        const FieldText text = codePage->fit(utf8, static_cast<std::size_t>(std::max(declared.px_flen, 0)));
        texts[field] = text.bytes;
        values[field].isnull = 0;
        values[field].value.str.val = const_cast<char*>(texts[field].c_str());
        values[field].value.str.len = static_cast<int>(texts[field].size());
        if (text.cut && !cutNoted[field]) {
            cutNoted[field] = true;
            const std::string name = declared.px_fname ? declared.px_fname : std::to_string(field);
            notes.push_back("Field " + name + " of the Paradox maket holds " + std::to_string(declared.px_flen) +
                            " bytes: \"" + utf8 + "\" is cut to \"" + text.kept + "\"");
        }
        if (text.lossy && !codePageNoted) {
            codePageNoted = true;
            notes.push_back(templateDeclares(doc->px_head->px_doscodepage) + ", which lacks characters of \"" + utf8 +
                            "\": they are written as \"?\"");
        }
    }
    void setLong(int field, long value) {
        values[field].isnull = 0;
        values[field].value.lval = value;
    }
    void setNumber(int field, double value) {
        values[field].isnull = 0;
        values[field].value.dval = value;
    }
    void clearReadings() {
        for (int field = kFirstZone; field < kFields; ++field) values[field].isnull = 1;
    }
};

MaketParadox::MaketParadox(sqlite3* const& db, tools::DBMan* dbLayer)
    : IMaket(db, dbLayer), px(std::make_unique<PxLib>()) {
    failure = px->load(tools::platformPath(kLibraryPath));
}

MaketParadox::~MaketParadox() = default;

std::string MaketParadox::maketDirectory() { return tools::platformPath(kMaketDirectory); }

bool MaketParadox::fail(const std::string& why) {
    failure = why;
    return false;
}

tools::spbyte<char> MaketParadox::formMaket(long day) {
    tools::spbyte<char> maket;
    notes.clear();
    if (!px->ready) return maket;
    beginMaket();
    const std::string directory = maketDirectory();
    if (!privateDirectory(directory)) {
        fail("Can't use the makets' directory " + directory);
        return maket;
    }
    const FormingLock forming(directory);
    if (forming.removed > 0)
        notes.push_back("Removed " + std::to_string(forming.removed) + " working files of makets that ended midway");
    const std::string working = copyTemplate(directory);
    if (working.empty()) return maket;
    const int count = fillTable(working, day);
    const std::string file = count < 0 ? "" : compress(working, directory, day, count);
    unlink(working.c_str());
    if (file.empty()) return maket;
    if (readFailed) {
        unlink(file.c_str());
        return maket;
    }
    const std::string description = file + ",application/zip";
    maket.add_back(description.c_str(), static_cast<int>(description.size()) + 1);
    return maket;
}

std::string MaketParadox::copyTemplate(const std::string& directory) {
    const std::string source = tools::platformPath(kTemplatePath);
    std::string working = directory + "/" + kWorkingStem + "XXXXXX";
    int fd = mkstemp(&working[0]);
    if (fd < 0) {
        fail("Can't make a working table in " + directory);
        return "";
    }
    bool copied = readAll(source, [fd](const char* data, std::size_t length) { return writeAll(fd, data, length); });
    if (close(fd) != 0 || !copied) {
        unlink(working.c_str());
        fail("Can't copy the Paradox template " + source);
        return "";
    }
    return working;
}

int MaketParadox::fillTable(const std::string& working, long day) {
    px->boot();
    Records records;
    records.doc = px->newDoc();
    int count = -1;
    if (!records.doc || px->openFile(records.doc, working.c_str()) < 0) {
        fail("Can't open the Paradox table " + working);
    } else if (int fields = px->numFields(records.doc); fields != kFields) {
        fail("The Paradox template has " + std::to_string(fields) + " fields, not " + std::to_string(kFields));
    } else {
        // The alpha fields are read in the code page the template's header declares.
        const int codePage = records.doc->px_head->px_doscodepage;
        records.codePage = std::make_unique<CodePageText>(codePage);
        if (!records.codePage->known())
            records.notes.push_back(templateDeclares(codePage) +
                                    ", which cannot be converted to: texts are written as stored (UTF-8)");
        fillRecords(records, day);
        if (records.failed) fail("Can't insert a record into the Paradox table");
        else count = px->numRecords(records.doc);
    }
    notes.insert(notes.end(), records.notes.begin(), records.notes.end());
    if (records.doc) {
        px->close(records.doc);
        px->deleteDoc(records.doc);
    }
    px->shutdown();
    return count;
}

void MaketParadox::fillRecords(Records& records, long day) {
    records.setAlpha(0, valueOf(dbLayer->getMOXAName(db)));
    records.setAlpha(1, "Point");
    records.setLong(3, 30);
    std::tm date{};
    const time_t start = day;
    localtime_r(&start, &date);
    records.setLong(4, px->gregorianToSdn(date.tm_year + 1900, date.tm_mon + 1, date.tm_mday) - 1721425);
    records.setLong(6, 100);
    const std::list<int> ports = valueOf(dbLayer->getIDPortsListForPoll(db));
    const long end = tools::Converter::AddDay(day);
    for (auto port = ports.begin(); port != ports.end() && !readFailed; ++port) {
        for (const Schet& meter : valueOf(dbLayer->getSchet(db, *port))) {
            records.setAlpha(2, std::to_string(meter.serial));
            for (int channel = 1; channel <= kChannels; ++channel) {
                records.setAlpha(5, std::to_string(channel));
                records.clearReadings();
                // Each value goes to the field of its own interval; missing intervals stay empty.
                for (const DGR& row : valueOf(dbLayer->getGr(meter.idSchet, channel, day, end, db))) {
                    if (row.Ind >= 1 && row.Ind <= kIntervals) records.setNumber(kFirstInterval + row.Ind - 1, row.VAL);
                }
                const std::optional<tools::DBMan::ZoneValues> zones =
                    valueOf(dbLayer->GetDayBeginWithZN(meter.idSchet, channel, day, db));
                if (zones) {
                    for (int zone = 0; zone < 4; ++zone) records.setNumber(kFirstZone + zone, (*zones)[zone] / 1000);
                }
                if (px->insertRecord(records.doc, records.pointers.data()) < 0) records.failed = true;
            }
        }
    }
}

std::string MaketParadox::compress(const std::string& working, const std::string& directory, long day, int count) {
    std::string partial = directory + "/" + kWorkingStem + "XXXXXX";
    int fd = mkstemp(&partial[0]);
    if (fd < 0) {
        fail("Can't make the compressed file in " + directory);
        return "";
    }
    gzFile gz = gzdopen(fd, "wb");
    if (!gz) close(fd);
    bool ok = gz && readAll(working, [gz](const char* data, std::size_t length) {
        return gzwrite(gz, data, static_cast<unsigned>(length)) == static_cast<int>(length);
    });
    if (gz && gzclose(gz) != Z_OK) ok = false;
    const std::string file = directory + "/" + tools::Converter::getDateStr(day) + padded(std::to_string(count)) +
                             descriptionPart(valueOf(dbLayer->getMOXADescr(db))) + ".zip";
    if (ok && std::rename(partial.c_str(), file.c_str()) == 0) return file;
    unlink(partial.c_str());
    fail("Can't write the maket file " + file);
    return "";
}

}  // namespace mailmakets
}  // namespace outprotocol
