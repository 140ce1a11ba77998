// The Paradox maket on the shared fixture, in MSK-3, with Debian's pxlib
// linked below the platform root: the file is gunzipped and read back
// through pxlib, field by field.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <paradox.h>
}

#include "fixture_support.h"
#include "mail_fixture.h"
#include "maketparadox.h"
#include "sqlite_lock.h"
#include "supervisor_rig.h"

using outprotocol::mailmakets::MaketParadox;
using relay_test::MailPort;
using relay_test::OpenDb;
namespace fs = std::filesystem;

namespace {

// One record: every field as text ("" where it is empty, null), the alpha
// fields converted by pxlib from the table's code page to UTF-8.
using Record = std::vector<std::string>;

const std::string kTemplateMaker = KESTROVA_BINARY_DIR "/bin/make-paradox-template";
const std::string kMaketDirectory = "/var/sd/Kestrova/makets";

struct Table {
    int fields = 0;
    int codePage = 0;
    std::vector<Record> records;
};

std::string gunzip(const std::string& path) {
    gzFile in = gzopen(path.c_str(), "rb");
    if (!in) return "";
    std::string bytes;
    char buffer[4096];
    for (int got; (got = gzread(in, buffer, sizeof buffer)) > 0;) bytes.append(buffer, got);
    gzclose(in);
    return bytes;
}

std::string fieldText(pxdoc_t* doc, const pxfield_t& field, char* data) {
    char text[64] = {};
    if (field.px_ftype == pxfAlpha) {
        char* value = nullptr;
        if (PX_get_data_alpha(doc, data, field.px_flen, &value) <= 0 || !value) return "";
        std::string result = value;
        doc->free(doc, value);
        return result;
    }
    if (field.px_ftype == pxfNumber) {
        double value = 0;
        if (PX_get_data_double(doc, data, field.px_flen, &value) <= 0) return "";
        std::snprintf(text, sizeof text, "%.6f", value);
        return text;
    }
    long value = 0;
    if (PX_get_data_long(doc, data, field.px_flen, &value) <= 0) return "";
    return std::to_string(value);
}

Table readTable(const std::string& zipFile, const testing_support::TempDir& scratch) {
    const std::string dbFile = scratch.file("readback.db");
    testing_support::writeFile(dbFile, gunzip(zipFile));
    Table table;
    pxdoc_t* doc = PX_new();
    if (PX_open_file(doc, dbFile.c_str()) < 0) {
        PX_delete(doc);
        return table;
    }
    table.fields = PX_get_num_fields(doc);
    table.codePage = doc->px_head->px_doscodepage;
    PX_set_targetencoding(doc, "UTF-8");
    const pxfield_t* fields = PX_get_fields(doc);
    std::vector<char> record(doc->px_head->px_recordsize);
    for (int n = 0; n < PX_get_num_records(doc); ++n) {
        if (!PX_get_record(doc, n, record.data())) break;
        Record values;
        for (int f = 0, offset = 0; f < table.fields; offset += fields[f].px_flen, ++f)
            values.push_back(fieldText(doc, fields[f], record.data() + offset));
        table.records.push_back(values);
    }
    PX_close(doc);
    PX_delete(doc);
    return table;
}

std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

class ParadoxMaket : public ::testing::Test {
protected:
    static void SetUpTestSuite() { PX_boot(); }
    static void TearDownTestSuite() { PX_shutdown(); }

    // The attachment description of the maket of the day.
    std::string form(MailPort& mail, fixture::Date date) {
        OpenDb open(mail.port.dbPath);
        MaketParadox maket(open.db, &open.layer);
        const tools::spbyte<char> formed = maket.formMaket(fixture::localMidnight(date));
        why = maket.whyNoMaket();
        notes = maket.warnings();
        return formed.getSize() ? std::string(formed.getValue(), formed.getSize()) : "";
    }
    std::string zipOf(const std::string& description) { return description.substr(0, description.find(',')); }
    // The table of the odd day's maket for a concentrator of this name.
    Table tableWithName(MailPort& mail, const std::string& name) {
        mail.port.sql("UPDATE t_SystemUSPD SET NameUSPD='" + name + "';");
        const std::string description = form(mail, fixture::kOddDay);
        if (description.empty()) {
            ADD_FAILURE() << "no maket: " << why;
            return {};
        }
        return readTable(zipOf(description), scratch);
    }
    // The n-th record of the meter with the serial and the channel.
    const Record* find(const Table& table, const std::string& serial, int channel, int nth = 0) {
        for (const Record& record : table.records)
            if (record[2] == serial && record[5] == std::to_string(channel) && nth-- == 0) return &record;
        return nullptr;
    }

    // Puts a template of the code page where the worker looks for it.
    void installTemplate(const MailPort& mail, int codePage) {
        const std::string path = mail.port.root.path() + "/var/sd/Kestrova/database/ParadoxMaket.db";
        const auto made = testing_support::runCaptured(kTemplateMaker, {path, std::to_string(codePage)});
        ASSERT_EQ(made.status, 0) << made.output;
    }

    std::string why;
    std::vector<std::string> notes;
    testing_support::TempDir scratch;
};

}  // namespace

TEST_F(ParadoxMaket, FormsOneRecordPerMeterAndChannelWithTheDayAndItsIntervals) {
    const fixture::Date date{2013, 10, 21};
    MailPort mail("MaketParadox", date, 1);
    mail.port.sql("UPDATE t_SystemUSPD SET Descr='ПС Северная [AB] 110 кВ';");
    const std::string description = form(mail, date);
    ASSERT_FALSE(description.empty()) << why;
    EXPECT_EQ(description.back(), '\0');
    const std::string zip = zipOf(description);
    EXPECT_EQ(description.substr(zip.size()), std::string(",application/zip") + '\0');

    const Table table = readTable(zip, scratch);
    ASSERT_EQ(table.fields, 59);
    EXPECT_EQ(table.codePage, 1251);
    ASSERT_FALSE(table.records.empty());
    EXPECT_EQ(table.records.size() % 4, 0u);
    char count[16];
    std::snprintf(count, sizeof count, "%010zu", table.records.size());
    const std::string directory = mail.port.root.path() + "/var/sd/Kestrova/makets/";
    EXPECT_EQ(zip, directory + "201310210000" + count + "00000000AB.zip");
    // The working copy and the partial file are gone; the maket stays.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1);

    const std::string dayNumber = std::to_string(PX_GregorianToSdn(2013, 10, 21) - 1721425);
    for (const Record& record : table.records) {
        EXPECT_EQ(record[0], "УСПД Kestrova");
        EXPECT_EQ(record[1], "Point");
        EXPECT_EQ(record[3], "30");
        EXPECT_EQ(record[4], dayNumber);
        EXPECT_EQ(record[6], "100");
    }
    const long day = fixture::localMidnight(date);
    for (int channel = 1; channel <= 4; ++channel) {
        const Record* record = find(table, "100001", channel);
        ASSERT_NE(record, nullptr) << channel;
        const auto zones = testing_support::sqliteRows(
            mail.port.dbPath, "SELECT Zn1, Zn2, Zn3, Zn4 FROM d_AUTOREAD WHERE idFiders=1 AND tp=0 AND Dr=" +
                                  std::to_string(channel) + " AND DT=" + std::to_string(day) + ";");
        ASSERT_EQ(zones.size(), 1u);
        for (int zone = 0; zone < 4; ++zone) EXPECT_EQ((*record)[7 + zone], number(std::stod(zones[0][zone])));
        const auto intervals = testing_support::sqliteRows(
            mail.port.dbPath, "SELECT Ind, VAL FROM d_GR WHERE idFiders=1 AND Dr=" + std::to_string(channel) +
                                  " AND DT>=" + std::to_string(day) + " AND DT<" + std::to_string(day + 86400) + ";");
        ASSERT_FALSE(intervals.empty());
        // The fixture's day ends with its last poll: later intervals stay empty.
        std::map<int, std::string> values;
        for (const auto& row : intervals) values[std::stoi(row[0])] = number(std::stod(row[1]));
        for (int ind = 1; ind <= 48; ++ind) EXPECT_EQ((*record)[10 + ind], values[ind]) << ind;
    }
}

TEST_F(ParadoxMaket, MissingIntervalsAndReadingsStayEmptyAndNeverCarryTheRecordBefore) {
    MailPort mail("MaketParadox");
    const std::string description = form(mail, fixture::kOddDay);
    ASSERT_FALSE(description.empty()) << why;
    const Table table = readTable(zipOf(description), scratch);
    ASSERT_EQ(table.fields, 59);
    // Ind 26 is missing on every channel of feeder 1, Ind 37 to 40 on channel 3.
    const Record* third = find(table, "100001", 3);
    ASSERT_NE(third, nullptr);
    for (int ind = 1; ind <= 48; ++ind) {
        const bool missing = ind == 26 || (ind >= 37 && ind <= 40);
        EXPECT_EQ((*third)[10 + ind].empty(), missing) << ind;
    }
    // Meter 05 has no data at all, and follows meters that have.
    const Record* empty = find(table, "100001", 4, 1);
    ASSERT_NE(empty, nullptr);
    for (int field = 7; field < 59; ++field) EXPECT_EQ((*empty)[field], "") << field;
    EXPECT_EQ(zipOf(description).substr(zipOf(description).size() - 14), "0000000000.zip");
}

TEST_F(ParadoxMaket, DescriptionPartKeepsOnlyLettersDigitsUnderscoreAndDash) {
    MailPort mail("MaketParadox");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x [../a b/c] y", "0000000abc"}, {"[К-7_2]", "000000-7_2"}, {"[Z9]", "00000000Z9"}};
    for (const auto& [text, part] : cases) {
        mail.port.sql("UPDATE t_SystemUSPD SET Descr='" + text + "';");
        const std::string zip = zipOf(form(mail, fixture::kOddDay));
        ASSERT_FALSE(zip.empty()) << why;
        EXPECT_EQ(fs::path(zip).parent_path(), fs::path(mail.port.root.path() + "/var/sd/Kestrova/makets"));
        EXPECT_EQ(zip.substr(zip.size() - 14), part + ".zip") << text;
    }
}

TEST_F(ParadoxMaket, WithoutPxlibOrTemplateNoMaketIsFormedAndTheReasonIsKept) {
    {
        MailPort mail("MaketParadox");
        fs::remove(mail.port.root.path() + "/var/sd/Kestrova/database/ParadoxMaket.db");
        EXPECT_EQ(form(mail, fixture::kOddDay), "");
        EXPECT_NE(why.find("template"), std::string::npos) << why;
    }
    {
        MailPort mail("MaketParadox");
        fs::remove(mail.port.root.path() + "/var/sd/Kestrova/libs/pxlib.so");
        EXPECT_EQ(form(mail, fixture::kOddDay), "");
        EXPECT_NE(why.find("Can't load pxlib"), std::string::npos) << why;
        EXPECT_FALSE(fs::exists(mail.port.root.path() + "/var/sd/Kestrova/makets"));
    }
}

// Records over reads that failed would look like a day without data: no
// maket is formed and no file of it is left behind.
TEST_F(ParadoxMaket, ALockedDataBaseFormsNoMaketAndLeavesNoFile) {
    MailPort mail("MaketParadox");
    testing_support::FakeClock clock(fixture::localTime(fixture::kOddDay, 12, 0));
    {
        testing_support::ShellLock lock(mail.port.dbPath, "BEGIN EXCLUSIVE;");
        EXPECT_EQ(form(mail, fixture::kOddDay), "");
    }
    EXPECT_NE(why.find("database is locked"), std::string::npos) << why;
    EXPECT_TRUE(fs::is_empty(mail.port.root.path() + "/var/sd/Kestrova/makets"));
    EXPECT_NE(zipOf(form(mail, fixture::kOddDay)), "") << why;
}

// The name goes into Windows-1251; what that code page lacks becomes "?".
TEST_F(ParadoxMaket, ConcentratorNameIsWrittenInTheDeclaredCodePage) {
    MailPort mail("MaketParadox");
    const Table table = tableWithName(mail, "Подстанция № 7 – Zürich");
    EXPECT_EQ(table.codePage, 1251);
    ASSERT_FALSE(table.records.empty());
    EXPECT_EQ(table.records[0][0], "Подстанция № 7 – Z?rich");
}

// pxlib writes past the field an alpha value longer than it: the value is
// cut to the field's bytes in whole characters of the declared code page
// (1251 here, one byte a character) and the cut is noted for the log.
TEST_F(ParadoxMaket, AnAlphaValueLongerThanItsFieldIsCutToItInWholeCharactersAndNoted) {
    const std::string cyrillic70 = [] {
        std::string text;
        for (int i = 0; i < 7; ++i) text += "Подстанци" + std::to_string(i);
        return text;
    }();
    struct Case {
        std::string name, stored;
        bool noted;
    };
    const std::vector<Case> cases = {
        {std::string(60, 'N'), std::string(60, 'N'), false},
        {std::string(61, 'N'), std::string(60, 'N'), true},
        {std::string(300, 'L'), std::string(60, 'L'), true},
        // 61 bytes of UTF-8, but 60 characters of the code page: it fits.
        {std::string(59, 'N') + "Ж", std::string(59, 'N') + "Ж", false},
        {cyrillic70, cyrillic70.substr(0, cyrillic70.find("Подстанци6")), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailPort mail("MaketParadox");
        const Table table = tableWithName(mail, c.name);
        ASSERT_FALSE(table.records.empty());
        for (const Record& record : table.records) ASSERT_EQ(record[0], c.stored);
        if (c.noted) {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0], "Field USPD of the Paradox maket holds 60 bytes: \"" + c.name + "\" is cut to \"" +
                                    c.stored + "\"");
        } else {
            EXPECT_TRUE(notes.empty());
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(mail.port.root.path() + kMaketDirectory),
                                fs::directory_iterator()),
                  1);
    }
}

// In a code page of two-byte characters the cut never splits one.
TEST_F(ParadoxMaket, ACutInADoubleByteCodePageKeepsWholeCharacters) {
    MailPort mail("MaketParadox");
    installTemplate(mail, 936);
    std::string name = "A";
    for (int i = 0; i < 40; ++i) name += "站";
    const Table table = tableWithName(mail, name);
    ASSERT_EQ(table.codePage, 936);
    ASSERT_FALSE(table.records.empty());
    std::string kept = "A";
    for (int i = 0; i < 29; ++i) kept += "站";
    EXPECT_EQ(table.records[0][0], kept);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("is cut to \"" + kept + "\""), std::string::npos) << notes[0];
}

// An old template of code page 1252 on a box with a Cyrillic name: the text
// still becomes "?", but the log names the template and its code page.
TEST_F(ParadoxMaket, ATemplateWhoseCodePageLacksTheNamesCharactersIsNoted) {
    MailPort mail("MaketParadox");
    installTemplate(mail, 1252);
    const Table table = tableWithName(mail, "ПС Zürich");
    ASSERT_EQ(table.codePage, 1252);
    ASSERT_FALSE(table.records.empty());
    EXPECT_EQ(table.records[0][0], "?? Zürich");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "The Paradox template " + mail.port.root.path() +
                            "/var/sd/Kestrova/database/ParadoxMaket.db declares code page 1252, which lacks "
                            "characters of \"ПС Zürich\": they are written as \"?\"");
    // Text the code page holds is noted by nobody.
    mail.port.sql("UPDATE t_SystemUSPD SET NameUSPD='PS Zürich';");
    ASSERT_FALSE(form(mail, fixture::kOddDay).empty()) << why;
    EXPECT_TRUE(notes.empty());
    // A code page this system cannot convert to is noted as well.
    installTemplate(mail, 9999);
    ASSERT_FALSE(form(mail, fixture::kOddDay).empty()) << why;
    EXPECT_EQ(notes, std::vector<std::string>{"The Paradox template " + mail.port.root.path() +
                                              "/var/sd/Kestrova/database/ParadoxMaket.db declares code page 9999, "
                                              "which cannot be converted to: texts are written as stored (UTF-8)"});
}

// A maket that ended midway (the worker crashed or lost power) left its
// working files: the next maket removes them, unless a maket is being
// formed at that moment by another process.
TEST_F(ParadoxMaket, WorkingFilesOfAMaketThatEndedMidwayAreRemovedByTheNext) {
    MailPort mail("MaketParadox");
    const std::string directory = mail.port.root.path() + kMaketDirectory;
    fs::create_directories(directory);
    fs::permissions(directory, fs::perms::owner_all);
    for (const char* name : {"ParadoxMaketAb3xQz", "ParadoxMaket0Zk91p"})
        testing_support::writeFile(directory + "/" + name, "left behind");
    {
        // Another maket in progress holds the directory: nothing is removed.
        const int held = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_EQ(flock(held, LOCK_SH), 0);
        ASSERT_FALSE(form(mail, fixture::kOddDay).empty()) << why;
        close(held);
        EXPECT_TRUE(fs::exists(directory + "/ParadoxMaketAb3xQz"));
        EXPECT_TRUE(notes.empty());
    }
    const std::string zip = zipOf(form(mail, fixture::kOddDay));
    ASSERT_FALSE(zip.empty()) << why;
    EXPECT_EQ(notes, std::vector<std::string>{"Removed 2 working files of makets that ended midway"});
    EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(zip));
}

// The real worker, whose concentrator name is longer than its field, mails
// its Paradox maket (it crashed in pxlib at every start before) and logs the
// cut and, with an old template of code page 1252, the characters it lacks;
// no working file stays behind.
TEST_F(ParadoxMaket, TheRealWorkerCutsALongNameMailsItsMaketAndLogsWhatItChanged) {
    const std::string name = "Подстанция 110/10 кВ Северная, распределительный пункт № 7 (резерв)";
    const std::string kept = name.substr(0, name.find(" (резерв)") + 2);
    for (int codePage : {1251, 1252}) {
        SCOPED_TRACE(codePage);
        MailPort mail("MaketParadox");
        installTemplate(mail, codePage);
        mail.port.sql("UPDATE t_SystemUSPD SET NameUSPD='" + name + "';");
        const int pid = testing_support::spawnProgram(relay_test::kRelayworker, {"30", mail.port.config});
        const bool mailed = testing_support::eventually(
            [&] { return testing_support::countOf(mail.port.logText(), "Relayworker   Maket has been sent") > 0; });
        kill(pid, SIGTERM);
        const std::string ended = testing_support::howItEnded(pid);
        ASSERT_TRUE(mailed) << ended << "\n" << mail.port.logText();

        const std::string attachment = scratch.file("maket.zip");
        testing_support::writeFile(attachment, mail.attachment(1));
        const Table table = readTable(attachment, scratch);
        ASSERT_FALSE(table.records.empty());
        const std::string log = mail.port.logText();
        const std::string warning = "[warning]: Relayworker   ";
        if (codePage == 1251) {
            EXPECT_EQ(table.records[0][0], kept);
            EXPECT_EQ(testing_support::countOf(log, warning + "Field USPD of the Paradox maket holds 60 bytes: \"" + name +
                                                        "\" is cut to \"" + kept + "\""),
                      1u)
                << log;
        } else {
            EXPECT_EQ(table.records[0][0], "?????????? 110/10 ?? ????????, ????????????????? ????? ? 7 (");
            EXPECT_EQ(testing_support::countOf(log, warning + "The Paradox template " + mail.port.root.path() +
                                                        "/var/sd/Kestrova/database/ParadoxMaket.db declares code "
                                                        "page 1252, which lacks characters of \"" + name + "\""),
                      1u)
                << log;
            EXPECT_EQ(testing_support::countOf(log, warning + "Field USPD of the Paradox maket holds 60 bytes"), 1u);
        }
        const std::string directory = mail.port.root.path() + kMaketDirectory;
        EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1);
    }
}
