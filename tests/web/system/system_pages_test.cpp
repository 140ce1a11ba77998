// The program configuration pages, the discrete inputs, the process lamps,
// the version rows and the restart, driven token by token on files below a
// test root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "argv_recorder.h"
#include "child_program.h"
#include "dbman_fixture.h"
#include "http/server.h"
#include "pagefamilies.h"
#include "platform.h"
#include "sqlite_cli.h"
#include "startprogram.h"
#include "statement_lock.h"
#include "system/dioprotocol.h"
#include "temp_root.h"
#include "templates/replacement.h"
#include "web_rig.h"

using testing_support::readFile;
using testing_support::writeFile;

namespace {

const std::string kHelpers = KESTROVA_BINARY_DIR "/tests/helpers/";

// Configuration paths are names only: each test writes the file it needs before its tokens run. No
// database exists at this stage either; Lamps creates one at the path set here.
struct SystemPages : ::testing::Test {
    testing_support::TempRoot root;
    LoginState login;
    std::string pollConf = root.file("Pollmaster.conf");
    std::string relayConf = root.file("Relaymaster.conf");

    SystemPages() {
        login.passOk = true;
        // Level 1 may save in these tests. Those that set 2 expect the refusal.
        login.valueAccess = 1;
        login.sameOrigin = true;
        root.makeDir("/var/sd/log");
        root.makeDir("/var/sd/din");
        // The Server paths are static and outlive a test, so every fixture sets them anew to its
        // own root.
        Server::pathconfPollmaster = pollConf;
        Server::pathconfRelaymaster = relayConf;
        Server::pathtos3so = testing_support::sqliteLibraryPath();
        Server::pathtodb = root.file("kestrova.db");
    }

    // Tokens handed to one page generator, as one template chunk does.
    std::string tokens(const std::vector<std::string>& texts, const RequestParams& params = {}) {
        registerPageFamilies();
        // One generator serves the whole list, which lets a file opened by the first token reach
        // the second. A new call starts with nothing open.
        Replacement page(login);
        page.setParam(params);
        std::string out;
        // The open tokens add no text when they succeed, so a result can be compared with the bare
        // row that follows.
        for (const std::string& text : texts) out += page.replace(text);
        return out;
    }

    std::string log() const { return web_testing::programLogIn(root.file("var/sd/log")); }
};

TEST_F(SystemPages, ConfigurationRowsShowTheLevelChoiceAndTextFieldsAndMaskSecrets) {
    writeFile(relayConf, "loglevel:\tdebug\npathtopr:\t/var/sd/pr/\nsmtp_pass:\tsecret1\nuppd_key:\tsecret2\n");
    // The words after the key become the label in the last column. In the next check they are left
    // out, and the key itself serves as the label.
    EXPECT_EQ(tokens({"open_ConfFileRelaymaster", "show_ConfParam loglevel Уровень"}),
              "<tr>\n<td>loglevel</td>\n<td><select name=\"loglevel\" size=1>\n<option value=normal>normal</option>\n"
              "<option value=debug SELECTED>debug</option>\n<option value=trace>trace</option>\n</select></td>\n"
              "<td>Уровень</td>\n</tr>\n");
    // The key is absent from the file, yet its row is drawn with an empty value, so that it can be
    // filled in and saved.
    EXPECT_EQ(tokens({"open_ConfFileRelaymaster", "show_ConfParam mailhost"}),
              "<tr>\n<td>mailhost</td>\n<td> <input type=\"text\" name=\"mailhost\" value=\"\" size=31 maxlength=50> "
              "</td>\n<td>mailhost</td>\n</tr>\n");
    EXPECT_NE(tokens({"open_ConfFileRelaymaster", "show_ConfParam pathtopr"})
                  .find("name=\"pathtopr\" value=\"/var/sd/pr/\" readonly"),
              std::string::npos);
    // Both tokens that show a value are tried on both stored secrets, since either could put one
    // on the page. The third key is not in the file and still gets a password field.
    std::string secrets = tokens({"open_ConfFileRelaymaster", "show_ConfParam smtp_pass", "show_ConfParam uppd_key",
                                  "show_ConfParam sl7k_aare_value", "show_ConfParamValue smtp_pass",
                                  "show_ConfParamValue uppd_key"});
    EXPECT_EQ(secrets.find("secret"), std::string::npos);
    EXPECT_NE(secrets.find("<input type=\"password\" name=\"sl7k_aare_value\" value=\"\""), std::string::npos);
    // The file was opened by earlier calls, but each of those had its own generator; this one has
    // none open and says so.
    EXPECT_EQ(tokens({"show_ConfParam loglevel"}), "Ошибка при открытии файла!<br>");
    EXPECT_EQ(tokens({"open_ConfFileRelaymaster", "show_confButtons"}).substr(0, 12), "<br><center>");
    // A page opened by address or bookmark comes without a Referer: a writer
    // still gets the buttons, the save they send checks the origin.
    login.sameOrigin = false;
    EXPECT_EQ(tokens({"open_ConfFileRelaymaster", "show_confButtons"}).substr(0, 12), "<br><center>");
    // The user and the level are the same as before, so the foreign origin alone refuses this
    // save.
    EXPECT_EQ(tokens({"open_ConfFileRelaymaster", "save_ConfParam"}, {{"loglevel", "trace"}}), "Нет прав!");
    login.valueAccess = 2;
    EXPECT_EQ(tokens({"open_ConfFileRelaymaster", "show_confButtons"}), "");
}

// The programs read these keys as a choice or a number: anything else is
// refused, naming the key, and the file stays as it was.
TEST_F(SystemPages, ChoicesAndNumbersOfTheProgramsAreCheckedBeforeTheFileIsWritten) {
    const std::string original = "cleartime:\t600\ninterval:\t10\nloglevel:\tnormal\nport2_mode:\t0\nrdepth:\t60\n";
    const struct {
        const char* key;
        const char* value;
        const char* fault;
    } refused[] = {
        {"loglevel", "verbose", "loglevel: ожидается normal, debug, trace."},
        {"loglevel", "", "loglevel: ожидается normal, debug, trace."},
        {"port2_mode", "3", "port2_mode: ожидается 0, 1, 2."},
        {"interval", "0", "interval: ожидается целое число от 1 до 86400."},
        {"rdepth", "sixty", "rdepth: ожидается целое число от 0 до 3650."},
        {"cleartime", "-600", "cleartime: ожидается целое число от 1 до 864000."},
    };
    for (const auto& r : refused) {
        // Restored for each row, so that a wrong write in one row cannot hide or cause a failure
        // in the next.
        writeFile(pollConf, original);
        // A valid loglevel goes along with the bad value to show that a save is whole or not at
        // all: the good key must not reach the file. In the loglevel rows the refusal comes from
        // the listed value, as debug is an allowed choice.
        EXPECT_EQ(tokens({"open_ConfFilePollmaster", "save_ConfParam"}, {{r.key, r.value}, {"loglevel", "debug"}}),
                  std::string("SAVE FAILED! Неверное значение ") + r.fault);
        EXPECT_EQ(readFile(pollConf), original) << r.key;
    }
    // Mode 2 and rdepth 0 lie on the edge of what is allowed, which guards against a range check
    // that is off by one.
    EXPECT_EQ(tokens({"open_ConfFilePollmaster", "save_ConfParam"},
                     {{"loglevel", "debug"}, {"port2_mode", "2"}, {"interval", "30"}, {"rdepth", "0"}}),
              "SAVE OK!");
    // cleartime was not sent and keeps its 600: a save changes the submitted keys and carries the
    // others over.
    EXPECT_EQ(readFile(pollConf), "cleartime:\t600\ninterval:\t30\nloglevel:\tdebug\nport2_mode:\t2\nrdepth:\t0\n");
}

TEST_F(SystemPages, SaveWritesOnlyKnownKeysKeepsEmptySecretsAndRestoresSlashes) {
    writeFile(pollConf, "loglevel:\tnormal\npathtologdir:\t/x/\nsmtp_pass:\tsecret\npathtopr:\t/var/sd/pr/\n");
    // Each field tests a rule of its own: the path arrives percent-encoded and is stored with
    // plain slashes, the empty password means unchanged, and ok is the form's button, not a
    // setting.
    EXPECT_EQ(tokens({"open_ConfFilePollmaster", "save_ConfParam"}, {{"loglevel", "trace"},
                                                                    {"pathtologdir", "%2Fvar%2Fsd%2Flog%2F"},
                                                                    {"smtp_pass", ""},
                                                                    {"pathtopr", "/var/sd/pr/"},
                                                                    {"ok", "  Сохранить  "}}),
              "SAVE OK!");
    // The keys come out in alphabetical order, so pathtopr now stands before smtp_pass although
    // the file had them the other way round.
    EXPECT_EQ(readFile(pollConf),
              "loglevel:\ttrace\npathtologdir:\t/var/sd/log/\npathtopr:\t/var/sd/pr/\nsmtp_pass:\tsecret\n");
    EXPECT_NE(log().find("Save Poller's configuration executed."), std::string::npos);

    writeFile(relayConf, "smtp_pass:\told\n");
    // A password that is not empty does replace the stored one, so keeping it applies to the empty
    // field alone.
    EXPECT_EQ(tokens({"open_ConfFileRelaymaster", "save_ConfParam"}, {{"smtp_pass", "new"}}), "SAVE OK!");
    EXPECT_EQ(readFile(relayConf), "smtp_pass:\tnew\n");
    EXPECT_NE(log().find("Save Relayer's configuration executed."), std::string::npos);
}

TEST_F(SystemPages, RefusedSavesLeaveTheFileByteIdentical) {
    const std::string original =
        "# supervisor\nloglevel:\tnormal\npathtologdir:\t/x/\npollworkername:\t/var/sd/Kestrova/Pollworker\n";
    // The first set tries to change the program the supervisor starts, and its valid loglevel must
    // fall with it. The second holds a comment sign, which would cut the value off when read. The
    // third holds a line feed, which would add a second setting to the file.
    const RequestParams refused[] = {
        {{"loglevel", "debug"}, {"pollworkername", "/bin/sh"}},
        {{"pathtologdir", "/y/ # comment"}},
        {{"pathtologdir", "/y/\nwebpanel: x"}},
    };
    for (const RequestParams& params : refused) {
        writeFile(pollConf, original);
        EXPECT_EQ(tokens({"open_ConfFilePollmaster", "save_ConfParam"}, params), "SAVE FAILED!");
        EXPECT_EQ(readFile(pollConf), original);
    }
    // No open token came before, so there is no file to save to. The log line has no program name
    // for the same reason.
    EXPECT_EQ(tokens({"save_ConfParam"}, {{"loglevel", "debug"}}), "SAVE FAILED!");
    EXPECT_NE(log().find("Save 's configuration attempt fault. File is not opened."), std::string::npos);
    login.valueAccess = 2;
    EXPECT_EQ(tokens({"open_ConfFilePollmaster", "save_ConfParam"}, {{"loglevel", "debug"}}), "Нет прав!");
    EXPECT_EQ(readFile(pollConf), original);
}

TEST_F(SystemPages, DiscreteInputCounterShowsItsCountAndResetsToFourZeroBytes) {
    const std::string din3 = tools::platformPath("/var/sd/din/din3");
    // The count is four bytes, lowest first, so 05 00 00 00 reads as 5. The explicit length is
    // needed because a plain literal would end at its first zero byte.
    writeFile(din3, std::string("\x05\x00\x00\x00", 4));
    // Mode 2 turns the cell of input 2 into a link to its log. Input 3 has no mode line and shows
    // its count.
    writeFile(pollConf, "port1_mode:\t3\nport2_mode:\t2\n");
    EXPECT_EQ(tokens({"show_kolImpdigPort 3"}), "<span id=\"count3\">5</span>") << "shown, not an input";
    EXPECT_EQ(tokens({"show_kolImpdigPort 2"}),
              "<a style=\"color: #2E8B57\" href=\"show_digPorts.html?idPLog=2\">Показать логи</a>");
    // There is no din4 file, and a count that cannot be read is shown as -1, distinct from a true
    // 0.
    EXPECT_EQ(tokens({"show_kolImpdigPort 4"}), "<span id=\"count4\">-1</span>");
    EXPECT_EQ(tokens({"setNullDigPortImp"}, {{"idDigPort", "3"}}), "Счетчик импульсов входа 3 сброшен.");
    EXPECT_EQ(tokens({"setNullDigPortImp"}, {{"idDigPort", "5"}}), "Не удалось сбросить счетчик импульсов!");
    // The reset writes a zero of full width. An emptied file would no longer hold a count to read.
    EXPECT_EQ(readFile(din3), std::string(4, '\0'));
    EXPECT_EQ(tokens({"show_kolImpdigPort 3"}), "<span id=\"count3\">0</span>");

    // Set back to 5 first: on a counter that is already zero, a reset that slipped through would
    // not be noticed.
    writeFile(din3, std::string("\x05\x00\x00\x00", 4));
    login.valueAccess = 2;
    EXPECT_EQ(tokens({"setNullDigPortImp"}, {{"idDigPort", "3"}}), "Нет прав!");
    EXPECT_EQ(readFile(din3), std::string("\x05\x00\x00\x00", 4));
}

TEST_F(SystemPages, InputModeSelectionAndOutputsThatAlwaysReadOff) {
    writeFile(pollConf, "port1_mode:\t3\nport2_mode:\t1\n");
    // The stored mode 3 matches none of the three choices, so no option is marked and the page
    // does not pretend that one is set.
    std::string noneSelected = tokens({"open_ConfFilePollmaster", "show_digPortMode 1"});
    EXPECT_EQ(noneSelected,
              "<select name=\"port1_mode\" size=1>\n<option value=0>Не используется</option>\n"
              "<option value=1>Подсчет импульсов</option>\n<option value=2>Сигнализация</option>\n</select>\n");
    EXPECT_NE(tokens({"open_ConfFilePollmaster", "show_digPortMode 2"}).find("<option value=1 SELECTED>"),
              std::string::npos);
    // The form sends outport1 as 1, yet the output reads off and its box stays unticked, before
    // and after the set token below.
    EXPECT_EQ(tokens({"isOnOffDigOutPort 1", "isCheckedDigPort 1"}, {{"outport1", "1"}}),
              "<font color=red>off</font>");
    EXPECT_EQ(tokens({"set_digPortSignal", "isCheckedDigPort 1"}, {{"outport1", "1"}}), "");
}

struct Lamps : SystemPages {
    testing_support::ChildProgram pollworker{kHelpers + "standin_pollworker", "Pollworker"};
    std::string workerConf = root.file("worker.conf");

    Lamps() {
        testing_support::makeSchemaDb(Server::pathtodb);
        // PortMode decides the supervisor: ports 1 and 12 belong to Pollmaster, port 5 to
        // Relaymaster. Port 3 is inactive and must not appear in either table.
        testing_support::sqliteQuery(Server::pathtodb,
                                     "INSERT INTO t_Ports (idPorts, active, PortMode) VALUES (1, 1, 0), (12, 1, 0), "
                                     "(3, 0, 0), (5, 1, 1);");
        writeFile(pollConf, "pollworkername:\t" + pollworker.path() + "\n");
        writeFile(workerConf, "pathtologdir:\t" + root.file("var/sd/log/") + "\n");
    }

    int startWorker(const std::string& port) {
        int pid = testing_support::spawn(pollworker.path(), port, workerConf);
        // A spawned child does not yet run the worker's program. Without the wait a page drawn at
        // once could miss it and show the lamp red. The caller has to kill and reap the returned
        // pid.
        EXPECT_TRUE(testing_support::waitUntilRunning(pid, pollworker.path()));
        return pid;
    }
};

TEST_F(Lamps, AWorkerForPort12LightsPort12OnlyAndInactivePortsHaveNoRow) {
    // Without the stand interface a lamp is a coloured word; the test with pictures leaves the
    // flag at its default.
    login.standInterface = false;
    // Port 12 starts with the digit of port 1, so comparing only the beginning of the argument
    // would light both lamps.
    int worker12 = startWorker("12");
    // A running worker does not bring an inactive port back: the port list comes from the table,
    // not from the processes.
    int worker3 = startWorker("3");
    EXPECT_EQ(tokens({"show_image_button_work Pollmaster"}),
              "<font color=red>no</font><br><br>\n<table>\n"
              "<tr><td>\n Опросчик Порт 1 <font color=red>no</font><br>\n</td></tr>"
              "<tr><td>\n Опросчик Порт 12 <font color=green>ok</font><br>\n</td></tr></table>");
    kill(worker12, SIGKILL);
    kill(worker3, SIGKILL);
    waitpid(worker12, nullptr, 0);
    waitpid(worker3, nullptr, 0);
    // The page reaped nothing: a command the server runs still reports its own status.
    EXPECT_EQ(tools::runProgram("false", {"false"}), 1);
}

// A port list that failed was drawn as a supervisor without ports.
TEST_F(Lamps, APortListThatFailedIsSaidAndLoggedNeverABoxWithoutPorts) {
    login.standInterface = false;
    for (const char* program : {"Pollmaster", "Relaymaster"}) {
        SCOPED_TRACE(program);
        // Takes the database when the page reaches this statement and does not let go, so the page
        // opens the file normally and fails at the port list. The lock ends with the loop pass,
        // leaving the database free for the next program.
        testing_support::LockAtStatement lock(1686787200, Server::pathtodb, "from t_ports where portmode",
                                              testing_support::LockAtStatement::kForGood);
        // The supervisor's lamp does not depend on the database and is still drawn; the message
        // takes the place of the rows.
        EXPECT_EQ(tokens({std::string("show_image_button_work ") + program}),
                  "<font color=red>no</font><br><br>\n<table>\n"
                  "<tr><td>Не удалось получить данные из БД.</td></tr></table>");
        // If the statement's text changed, the lock would never be taken and the page would not be
        // tested against a locked database at all.
        ASSERT_TRUE(lock.taken()) << "the port list was never read";
        EXPECT_NE(log().find(std::string("Error reading the ports of ") + program +
                             ". The data base stayed locked by another program."),
                  std::string::npos)
            << log();
    }
}

TEST_F(Lamps, SupervisorLampFollowsItsProgramAndFullInterfaceShowsPictures) {
    testing_support::ChildProgram supervisor{kHelpers + "standin_pollworker", "Pollmaster"};
    root.makeDir("/var/sd/Kestrova");
    std::filesystem::create_symlink(supervisor.path(), tools::platformPath("/var/sd/Kestrova/Pollmaster"));
    int pid = testing_support::spawn(tools::platformPath("/var/sd/Kestrova/Pollmaster"), "7", workerConf);
    ASSERT_TRUE(testing_support::waitUntilRunning(pid, tools::platformPath("/var/sd/Kestrova/Pollmaster")));
    std::string page = tokens({"show_image_button_work Pollmaster"});
    // Cut at the first line break to leave the supervisor's own lamp, without the port rows after
    // it.
    EXPECT_EQ(page.substr(0, page.find("<br>")), "<img src=\"/pic/circle_green.png\" width=\"20\" height=\"20\">");
    // Pollmaster runs, but this lamp stays red: the programs are told apart by path. The one row
    // is port 5, the only active port of this mode.
    EXPECT_EQ(tokens({"show_image_button_work Relaymaster"}),
              "<img src=\"/pic/circle_red.png\" width=\"20\" height=\"20\"><br><br>\n<table>\n"
              "<tr><td>\n Ретранслятор Порт 5 <img src=\"/pic/circle_red.png\" width=\"20\" height=\"20\">"
              "<br>\n</td></tr></table>");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // The directory does not exist, so the database cannot even be opened. That replaces the whole
    // page part, unlike a failed port list, which keeps the lamp.
    Server::pathtodb = root.file("missing/kestrova.db");
    EXPECT_EQ(tokens({"show_image_button_work Pollmaster"}), "Невозможно открыть файл базы данных!");
}

TEST_F(SystemPages, VersionRowsCarryWhatEachProgramPrintsForDashV) {
    testing_support::ChildProgram poll{kHelpers + "standin_pollworker", "Pollworker"};
    testing_support::ChildProgram relay{kHelpers + "standin_relayworker", "Relayworker"};
    root.makeDir("/var/sd/Kestrova");
    std::filesystem::create_symlink(poll.path(), tools::platformPath("/var/sd/Kestrova/Pollworker"));
    std::filesystem::create_symlink(relay.path(), tools::platformPath("/var/sd/Kestrova/Relayworker"));
    // Two programs are installed and two are not. A missing program keeps its row with an empty
    // version, and the line feed printed by the others stays in the cell.
    EXPECT_EQ(tokens({"show_Versions_binfiles"}),
              "<tr><td><font size=2>Relaymaster</td><td><font size=2></td></tr>\n"
              "<tr><td><font size=2>Pollmaster</td><td><font size=2></td></tr>\n"
              "<tr><td><font size=2>Relayworker</td><td><font size=2>1.0.20\n</td></tr>\n"
              "<tr><td><font size=2>Pollworker</td><td><font size=2>1.0.8\n</td></tr>\n");
    EXPECT_EQ(tokens({"show_Versions_kestroVa"}), "1.0.24 - CORVAN");
    // A driver directory that does not exist gives no rows and no error text.
    Server::pathtopr = root.file("no-drivers");
    EXPECT_EQ(tokens({"show_Versions_protocols"}), "");
}

TEST_F(SystemPages, RestartIsDetachedAndHoldsNoDescriptorOfTheServer) {
    const std::string report = root.file("fds");
    const std::string script = tools::platformPath("/etc/init.d/kestrova");
    root.makeDir("/etc/init.d");
    // The script lists its own descriptors and its session, which is field 6 of its stat file. It
    // writes to a .part name and renames it at the end, so the waiting test cannot read half a
    // report.
    writeFile(script, "#!/bin/sh\n{ ls -l /proc/$$/fd; echo session $(cut -d' ' -f6 /proc/$$/stat) of $$; } > " +
                          report + ".part\nmv " + report + ".part " + report + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    int held[2];
    ASSERT_EQ(pipe(held), 0);  // not close-on-exec: a careless start would pass it on
    EXPECT_EQ(tokens({"restartKestrova"}), "Программы перезапускаются. Страницы снова откроются через минуту.");
    // The reply does not wait for the script, so the report may appear later than the page.
    ASSERT_TRUE(testing_support::waitForFile(report));
    const std::string fds = readFile(report);
    // Descriptors 0 and 2 are checked but not 1, because the script sends its own standard output
    // into the report.
    EXPECT_NE(fds.find(" 0 -> /dev/null"), std::string::npos) << fds;
    EXPECT_NE(fds.find(" 2 -> /dev/null"), std::string::npos) << fds;
    const size_t session = fds.find("session ");
    ASSERT_NE(session, std::string::npos);
    std::string ids = fds.substr(session + 8);
    // A session is numbered after the process that leads it, so in a line such as "session 4321 of
    // 4321" the two numbers agree. In the server's session they would differ, and the script could
    // be stopped along with it.
    EXPECT_EQ(ids.substr(0, ids.find(' ')), ids.substr(ids.find(" of ") + 4, ids.find('\n') - ids.find(" of ") - 4))
        << "the script leads a session of its own";
    // Both ends of the pipe opened above would show up here as pipe: if the start had passed them
    // on.
    EXPECT_EQ(fds.find("pipe:"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
    close(held[0]);
    close(held[1]);
    // The intermediate is reaped and the script is no child of ours.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

}  // namespace

namespace {

TEST(PulseCounting, CountsFromOneInADirectoryMadeReadableForThePages) {
    testing_support::TempRoot root;
    // The din directory is left out on purpose: the counter's constructor has to make it, as the
    // stat call right after it demands.
    root.makeDir("/var/sd");
    DIOProtocol counter;
    struct stat status {};
    ASSERT_EQ(stat(tools::platformPath("/var/sd/din").c_str(), &status), 0);
    // Readable and searchable for everybody, writable for the owner. The mask drops the file type
    // bits, which st_mode also carries.
    EXPECT_EQ(status.st_mode & 0777, 0755u);
    // The argument counts inputs from zero and the file name from one, so input 1 is kept in din2,
    // and getDINCounter takes the file's number.
    counter.dinCounter(1);
    counter.dinCounter(1);
    counter.dinCounter(4);  // no such input
    EXPECT_EQ(readFile(tools::platformPath("/var/sd/din/din2")), std::string("\x02\x00\x00\x00", 4));
    EXPECT_EQ(DIOProtocol::getDINCounter(2), 2);
    // The call with 4 would have belonged to din5. The -1 shows that no counter was made for it.
    EXPECT_EQ(DIOProtocol::getDINCounter(5), -1);
}

}  // namespace
