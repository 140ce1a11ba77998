// Configuration tables, selection lists, alias and group forms and edit
// forms, through pages of a running Webpanel over loopback HTTP on the
// fixture data base.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "dbman_fixture.h"
#include "fixture_support.h"
#include "loopback.h"
#include "sqlite_cli.h"
#include "temp_root.h"
#include "web_rig.h"

using web_testing::kTableStart;
using web_testing::Reply;
using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

// The leading space ends the unquoted href value that stands before it in each delete link. The
// confirm call returns false when the user declines, which cancels the navigation. The closing
// bracket ends the tag, so what follows in an expected string is the content of the link: a
// picture or a letter.
const char kDeleteTail[] =
    " title=\"Удалить\" onclick=\"return confirm('Вы уверены, что хотите удалить запись?')\">";
// Content of the delete link in the full interface. The reduced interface puts a red X after the
// same tail.
const char kFullPictures[] = "<img border=0 src=\"/pic/del.png\" alt=\"Удалить\">";

// Gives each test its own document root, data base file and server. A test calls start() first,
// which builds all of these and logs in; page() then writes a text with ## tokens as a page and
// fetches it back with the tokens replaced. sql() works on the same file beside the running
// server, so a test can change rows between two pages or check what a saver stored.
struct ConfigPages : ::testing::Test {
    // Declared first, so the zone is set before the other members exist and is restored after they
    // are gone. POSIX notation counts westward, so MSK-3 is three hours ahead of UTC; the dates
    // expected below are compared as text.
    testing_support::PinnedTimeZone zone{"MSK-3"};
    WebRoot web;
    // Built from web.root, so it has to stay declared after web.
    std::string db = web.root.path() + "/var/sd/db/fixture.db";
    // A pointer, because the server can be made only once start() has written its files. Members
    // are destroyed in reverse order, so standing after web makes the server go before the
    // document root it serves.
    std::unique_ptr<RunningWebpanel> server;
    std::string sid;

    // Logs user in; interface "0" chooses the reduced pages.
    void start(const std::string& user = "admin", const std::string& interface = "1") {
        // The order matters: the directory before the data base in it, then the pages and the
        // configuration, then the server, and the login last. A failed ASSERT in here leaves
        // start() alone, not the test that called it; sid then stays empty and later requests
        // carry no cookie.
        web.root.makeDir("/var/sd/db");
        testing_support::makeFixtureDb(db);
        web.put("index.html", "START");
        web.put("testpass.html", "##testpass##");
        // The login pages stand in both places, so that the same start() serves the full and the
        // reduced interface.
        web.put("small/index.html", "START");
        web.put("small/testpass.html", "##testpass##");
        // Names and values are separated by a tab. Both users log in with the password pw; the
        // tests below expect admin to be able to write and guest only to read.
        web.writeConfig("pathtodb:\t" + db + "\npathtos3:\t" + testing_support::sqliteLibraryPath() +
                        "\nadmin:\tpw@0\nguest:\tpw@2\n");
        server = std::make_unique<RunningWebpanel>(web);
        // sid is still empty at this point, so the login request goes out without a cookie.
        Reply login(get("testpass.html?UserName=" + user + "&pass=pw&interface=" + interface + "&"));
        std::smatch match;
        // The session id is looked for in the head of the reply, not its body, and must be 32
        // lowercase hexadecimal digits. The parentheses make it match[1].
        ASSERT_TRUE(std::regex_search(login.head, match, std::regex("sid=([0-9a-f]{32})")));
        sid = match[1];
    }

    // Needs start() to have run, since get() uses the server. The text replaces whatever an
    // earlier call left under the same name, so one test can ask for many tokens in turn. It is
    // written to small/ as well, which lets a test use the same call in either interface. The
    // query is appended as it stands and must bring its own question mark.
    std::string page(const std::string& text, const std::string& query = "", const std::string& name = "t.html") {
        web.put(name, text);
        web.put("small/" + name, text);
        return get(name + query).body;
    }

    // A request as a form of this server's own pages sends it.
    Reply get(const std::string& path) {
        // Host and Origin are built from one string, so that they agree on the port the server was
        // given for this run.
        const std::string host = "127.0.0.1:" + std::to_string(server->port());
        // The path goes into the request line unencoded, so the spaces, quotes and Cyrillic
        // letters of a test's query reach the server as raw bytes.
        std::string request = "GET /" + path + " HTTP/1.0\r\nHost: " + host + "\r\nOrigin: http://" + host + "\r\n";
        if (!sid.empty()) request += "Cookie: sid=" + sid + "\r\n";
        // The line end added here is the empty line that closes the request head.
        return Reply(web_testing::exchange(server->port(), request + "\r\n"));
    }

    // Goes to the file directly and not through the server, so its answers are independent of what
    // a page claims.
    std::string sql(const std::string& statement) { return testing_support::sqliteQuery(db, statement); }
};

// Cuts out the first piece that starts with from and ends with the next to, both included. With
// from at 10 and a six-character to at 50, it takes 50 + 6 - 10 = 46 characters, positions 10 to
// 55. A missing from gives an empty string, a missing to gives the rest of the text. The search
// for to begins after from, so overlapping markers are not mistaken for an end.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    const size_t a = text.find(from);
    if (a == std::string::npos) return "";
    const size_t b = text.find(to, a + from.size());
    return text.substr(a, b == std::string::npos ? std::string::npos : b + to.size() - a);
}

TEST_F(ConfigPages, MeterListShowsNamesDatesAndTheLinkCellOfAWriter) {
    start();
    const std::string html = page("##show t_Schet##");
    // rfind with position 0 can match only at the very start, so this demands that the page begins
    // with the table and not merely contains it. The same idiom is used further down.
    ASSERT_EQ(html.rfind(kTableStart, 0), 0u) << html;
    EXPECT_NE(html.find("<tr align=center bgcolor=grey><td><b><font size=2>Тип</b></td>\n"
                        "<td><b><font size=2>Интервал</b></td>\n<td><b><font size=2>Коэффициент</b></td>\n"
                        "<td><b><font size=2>Серийный №</b></td>\n<td><b><font size=2>Дата установки</b></td>\n"
                        "<td><b><font size=2>Дата снятия</b></td>\n<td><b><font size=2>Порядковый №</b></td>\n"
                        "<td width = 50 colspan=2>\t<b><font size=2>Править</b></td></tr>"),
              std::string::npos)
        << html;
    // The row is matched in one piece, which fixes the order of the cells and of the three links.
    // A meter that is still installed has a dash for its removal date. The ordinal is shown as 02,
    // while the links carry the plain id 2.
    EXPECT_NE(html.find("<tr align = center><td><font size=2>ZMD</td>\n<td><font size=2>30 минут</td>\n"
                        "<td><font size=2>1</td>\n<td><font size=2>100002</td>\n<td><font size=2>01.01.2023</td>\n"
                        "<td><font size=2>-</td>\n<td><font size=2>02</td>\n"
                        "<td><a href=del_Schet.html?idSchet=2" +
                            std::string(kDeleteTail) + kFullPictures +
                            "</a> <a href=update_Schet_form.html?idSchet=2 title=\"Редактировать\"><img border=0 "
                            "src=\"/pic/add.png\" alt=\"Редактировать\"></a> <a href=change_Schet_form.html?idSchet=2 "
                            "title=\"Заменить\"><img border=0 src=\"/pic/change.png\" alt=\"Заменить\"></a> </td></tr>\n"),
              std::string::npos)
        << html;
    // The add button has to follow the end of the table directly.
    EXPECT_NE(html.find("</table>\n<form><br><center><input type=\"BUTTON\" value=\"   Добавить   \" "
                        "onclick=\"window.location.href='add_Schet_form.html'\"></center></form>"),
              std::string::npos);
}

TEST_F(ConfigPages, EmptyMeterListSaysSoWithTheAddButtonForWritersOnly) {
    start();
    // The fixture does hold meters; the list is empty because the request names no port. Comparing
    // the whole body also shows that no table is opened before the message.
    EXPECT_EQ(page("##show t_Schet by port##"),
              "Cчетчиков нет.\n<form><br><center><input type=\"BUTTON\" value=\"   Добавить   \" "
              "onclick=\"window.location.href='add_Schet_form.html'\"></center></form>");
    // The same token with a port in the query gives the list, which has a feeder column. There the
    // A1800 meter appears under feeder 4, although its idSchet is 5.
    const std::string byPort = page("##show t_Schet by port##", "?idPorts=1&");
    EXPECT_NE(byPort.find("<td><b><font size=2>Фидер</b></td>"), std::string::npos);
    EXPECT_NE(byPort.find("<td><font size=2>4</td>\n<td><font size=2>A1800</td>"), std::string::npos) << byPort;
}

TEST_F(ConfigPages, ReadersSeeNoLinksAndNoButton) {
    start("guest");
    // The table is emptied so that the answer is short enough to compare whole: any button after
    // the message would break the equality.
    sql("DELETE FROM t_Schet;");
    EXPECT_EQ(page("##show t_Schet##"), "Cчетчиков нет.");
    const std::string ports = page("##show t_PortsLink##");
    // A reader's row ends with a dash in the cell where a writer has the links.
    EXPECT_NE(ports.find("<td>-</td></tr>\n"), std::string::npos);
    EXPECT_EQ(ports.find("Добавить"), std::string::npos);
    EXPECT_EQ(page("##show t_SystemUSPDvert##").find("<form"), std::string::npos);
}

TEST_F(ConfigPages, PortListLinksPollingPortsGreysInactiveOnesAndMasksTheUppdPassword) {
    start();
    const std::string html = page("##show t_PortsLink##");
    // Port 1 polls meters, so its number links to the page of its meters; port 2 below has a bare
    // number.
    EXPECT_NE(html.find("<tr align = center><td><font size=2><a href=show_Ports_Schet.html?idPorts=1>1</a></td>\n"
                        "<td><font size=2>Ethernet</td>\n<td><font size=2>Опрос</td>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<tr align = center><td><font size=2>2</td>\n"), std::string::npos);
    // The inactive port is found by its row colour. Cutting the row out ties the next checks to
    // this port, since cells such as its mode or state might otherwise match in another row.
    const std::string uppd = between(html, "<tr bgcolor=\"#CDC0B0\" align=center>", "</tr>\n");
    EXPECT_NE(uppd.find("<td><font size=2>3</td>\n"), std::string::npos) << uppd;
    EXPECT_NE(uppd.find("<td><font size=2>oper@***</td>\n"), std::string::npos) << uppd;
    EXPECT_NE(uppd.find("<td><font size=2>Нет</td>\n<td><font size=2>УППД клиент</td>\n"), std::string::npos) << uppd;
    // Searched in the whole page and not just in the row, as the password must not turn up in a
    // link or another cell either.
    EXPECT_EQ(html.find("s3cret"), std::string::npos);
    EXPECT_NE(uppd.find("<td><a href=del_Ports.html?idPorts=3" + std::string(kDeleteTail)), std::string::npos);
}

TEST_F(ConfigPages, UppdAliasesListMetersThenGroups) {
    start();
    const std::string html = page("##show t_UPPD##");
    EXPECT_NE(html.find("<tr align=center bgcolor=grey><td><b><font size=2>Псевдоним обьекта</b></td>\n"
                        "<td><b><font size=2>Cчетчик - Группа</b></td>\n<td><b><font size=2>Псевдоним фидера</b></td>\n"),
              std::string::npos)
        << html;
    // The delete link carries the alias, the object and the group flag besides the id, as a meter
    // and a group could share the same number.
    const size_t meter = html.find("<tr align = center><td><font size=2>40</td>\n<td><font size=2>1 - SL7000 - "
                                   "100001</td>\n<td><font size=2>101</td>\n<td><a href=del_FiderAlias.html?"
                                   "objectalias=40&idfiders=1&fideralias=101&isgroup=0");
    const size_t group = html.find("<td><font size=2>Группа 5</td>\n<td><font size=2>500</td>\n");
    EXPECT_NE(meter, std::string::npos) << html;
    EXPECT_NE(group, std::string::npos) << html;
    // The two checks above are needed for this one to mean anything: npos is the largest size_t,
    // so a missing group would still compare as greater than a meter that was found.
    EXPECT_LT(meter, group);
    // A group's number travels in idfiders too; isgroup=1 is what marks it as a group.
    EXPECT_NE(html.find("update_FiderAlias_form.html?objectalias=40&idfiders=5&isgroup=1 title="), std::string::npos);
}

TEST_F(ConfigPages, GroupListNamesMembersDirectionsAndSigns) {
    start();
    // Adds a member whose direction 5 and sign 0 have no text to show. The list must write NULL in
    // both cells and still put the raw Dr=5 into the link, so that the row can be addressed. The
    // fixture's own row shows the normal case, with direction 1 as A+ and sign -1 as a minus.
    sql("INSERT INTO gr_sostav VALUES (6, 2, 5, 0);");
    const std::string html = page("##show t_Groups##");
    EXPECT_NE(html.find("<tr align = center><td><font size=2>5</td>\n<td><font size=2>2 - ZMD - 100002</td>\n"
                        "<td><font size=2>A+</td>\n<td><font size=2>-</td>\n"
                        "<td><a href=del_Groups.html?idGR=5&idFiders=2&Dr=1"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<td><font size=2>NULL</td>\n<td><font size=2>NULL</td>\n<td><a href=del_Groups.html?idGR=6"
                        "&idFiders=2&Dr=5"),
              std::string::npos)
        << html;
    // Deleted only now, because the checks above need the rows. The form after the message is the
    // add button of a writer.
    sql("DELETE FROM gr_sostav;");
    EXPECT_EQ(page("##show t_Groups##").rfind("Групп нет.\n<form>", 0), 0u);
}

TEST_F(ConfigPages, ConcentratorShowsItsRowAndTheEditButton) {
    start();
    // The whole body is compared, so the hidden idUSPD is covered too: it tells the edit page
    // which row to open.
    EXPECT_EQ(page("##show t_SystemUSPDvert##"),
              "<table border=2 bgcolor=#DCDCDC bordercolor=#708090 width=80% cellpadding=0 cellspacing=0>\n"
              "<tr align = center><td><b><font size=3>Номер УСПД</b></td><td><font size=3>\n1</td></tr>\n"
              "<tr align = center><td><b><font size=3>Название УСПД </b></td><td><font size=3>\nУСПД Kestrova</td></tr>\n"
              "<tr align = center><td><b><font size=3>Описание УСПД </b></td><td><font size=3>\nПС 110/10 кВ "
              "Северная</td></tr>\n"
              "<tr align = center><td><b><font size=3>Общий адрес ASDU </b></td><td><font size=3>\n7</td></tr>\n"
              "</table><form ACTION=\"update_SystemUSPD_form.html\" METHOD=GET>\n<input type=\"hidden\" "
              "name=\"idUSPD\" value=\"1\"size=20><br><input type=\"submit\" value=\"Редактировать\" "
              "name=\"ok\"></form>");
    // With no row left, the edit form gives way to a notice and a button that leads to the add
    // page.
    sql("DELETE FROM t_SystemUSPD;");
    EXPECT_EQ(page("##show t_SystemUSPDvert##"),
              "<table border=2 bgcolor=#DCDCDC bordercolor=#708090 width=80% cellpadding=0 cellspacing=0>\n"
              "<font color='red'>Отсутствует</font><br><br><center><input type=\"BUTTON\" value=\"   Добавить   \" "
              "onclick=\"window.location.href='add_SystemUSPD_form.html'\"></center>");
}

TEST_F(ConfigPages, ReducedInterfaceWritesLettersForTheLinkPictures) {
    start("admin", "0");
    const std::string html = page("##show t_Schet##");
    // The link and its confirmation question are the same as in the full interface; only the
    // content of the link differs.
    EXPECT_NE(html.find(std::string(kDeleteTail) + "<font color=red>X</font></a>"), std::string::npos) << html;
    EXPECT_NE(html.find("title=\"Редактировать\"><font color=green>V</font></a>"), std::string::npos);
    EXPECT_NE(html.find("title=\"Заменить\"><font color=blue>O</font></a>"), std::string::npos);
    // Catches a picture anywhere on the page, also outside the links checked above.
    EXPECT_EQ(html.find("<img"), std::string::npos);
}

TEST_F(ConfigPages, DatabaseMissingAnswersTheFailureAndLogsTheList) {
    start();
    // Removed after the login, so the session is already there and only the lists meet the missing
    // file. The expected message depends on the server opening the file by its path for each list:
    // a handle kept open from before would go on reading the removed file.
    std::remove(db.c_str());
    // The brackets keep the four answers apart, so each token is seen to report the failure itself
    // and none can stay silent behind another.
    EXPECT_EQ(page("[##show t_Schet##][##show t_UPPD##][##show_update t_Ports##][##show_combobox SELECT 1##]",
                   "?idPorts=1&"),
              "[Невозможно открыть файл базы данных!][Невозможно открыть файл базы данных!]"
              "[Невозможно открыть файл базы данных!][Невозможно открыть файл базы данных!]");
    const std::string log = web_testing::programLog(web);
    // The page gives the user one general text; the log is where the failed list can be told from
    // the others.
    EXPECT_NE(log.find("Read t_Schet attempt fault. Unable to open database file."), std::string::npos) << log;
    EXPECT_NE(log.find("Read t_tUPPD attempt fault. Unable to open database file."), std::string::npos);
}

TEST_F(ConfigPages, FixedListsMarkTheRequestedOption) {
    start();
    // Comparing the whole list fixes the order of the options and shows that only the requested
    // table is marked.
    EXPECT_EQ(page("##show_comboboxTables##", "?nameTable=d_multim&"),
              "<select name=\"nameTable\" size=1><option value =\"d_GR\">График нагрузки</option>\n"
              "<option value =\"d_AUTOREAD\">Показания</option>\n"
              "<option value =\"d_multim\" SELECTED>Пар. качества эл.</option>\n"
              "<option value =\"d_Jurnal\">Журнал событий</option></select>");
    // Without Dr in the request nothing is preselected, and the browser falls back to its own
    // default.
    EXPECT_EQ(page("##show_comboboxDR##").find("SELECTED"), std::string::npos);
    EXPECT_NE(page("##show_comboboxDR##", "?Dr=3&").find("<option value =\"3\" SELECTED>R+</option>"),
              std::string::npos);
}

TEST_F(ConfigPages, QueryListsFormatTheirOptions) {
    // The first column becomes the value and the second the label; a third is put in front of the
    // label, so 'x' with 'pre' gives "pre x". A missing second column leaves the label empty. An
    // idTypeSchet column is shown as the name of the type, here ZMD for meter 2. Markup in the
    // data is escaped. A query that fails gives a disabled option, which still fits inside a
    // select but cannot be chosen.
    const struct {
        const char* query;
        const char* expected;
    } cases[] = {
        {"SELECT 7", "<option value=\"7\"></option>\n"},
        {"SELECT 'a', 'RS'", "<option value=\"a\" SELECTED>RS</option>\n"},
        {"SELECT 1, 'x', 'pre'", "<option value=\"1\">pre x</option>\n"},
        {"SELECT idSchet, idTypeSchet FROM t_Schet WHERE idSchet = 2", "<option value=\"2\"> ZMD</option>\n"},
        {"SELECT 1, '<b>'", "<option value=\"1\">&lt;b&gt;</option>\n"},
        {"SELEC nonsense", "<option disabled>Не удалось получить данные из БД.</option>\n"},
    };
    start();
    // The query is added to each check as its message, so a failure names the case it came from.
    for (const auto& c : cases) EXPECT_EQ(page(std::string("##show_combobox ") + c.query + "##"), c.expected) << c.query;
}

TEST_F(ConfigPages, ServiceListSelectsTheRequestedPort) {
    start();
    // One request marks two options, the port by idPorts and the data base by service. The marks
    // are written differently, selected before the value and SELECTED after it; a browser treats
    // them alike, but this search is case-sensitive.
    const std::string html = page("##show_comboboxServices##", "?idPorts=3&service=db&");
    EXPECT_NE(html.find("<option selected value=\"3\">УППД   УППД клиент</option>\n"), std::string::npos) << html;
    EXPECT_NE(html.find("<option value=\"1\">Опрос   Опрос счетчиков</option>\n"), std::string::npos);
    EXPECT_NE(html.find("<option value=\"db\" SELECTED>База данных</option>\n<option value=\"pnl\">Web-сервер</option>"),
              std::string::npos);
}

TEST_F(ConfigPages, MeterListPreselectsTheRequestedOrTheFirstMeter) {
    start();
    const std::string first = page("##show_comboboxSchet##");
    // With no idSchet in the request the first meter is preselected, so the page has a meter to
    // work with at once.
    EXPECT_EQ(first.rfind("<select name=\"idSchet\" size=1>\n<option value=1 SELECTED>100001  SL7000</option>\n", 0),
              0u)
        << first;
    // Meters 1 and 5 share the serial number 100001, so the type in the label is what tells them
    // apart.
    EXPECT_NE(page("##show_comboboxSchet##", "?idSchet=5&").find("<option value=5 SELECTED>100001  A1800</option>"),
              std::string::npos);
    // An unknown id marks nothing. It does not fall back to the first meter, which would pass for
    // the one asked for.
    EXPECT_EQ(page("##show_comboboxSchet##", "?idSchet=77&").find("SELECTED"), std::string::npos);
}

TEST_F(ConfigPages, AliasFormsShowTheRowAndItsKeys) {
    start();
    // The keys are shown as plain text, which a form does not send, so they are repeated in hidden
    // inputs. Their names change on the way: objectalias comes back as objalias and idfiders as
    // idfider, the names the saver test below sends.
    EXPECT_EQ(page("##show_update t_UPPD##", "?objectalias=40&idfiders=2&isgroup=0&"),
              "<table border=1><tr><td>Псевдоним обьекта:</td><td align=right>\n40</td></td></tr>\n"
              "<tr><td>Порядковый № - Тип - Серийный № счетчика:</td><td align=right>\n2 - ZMD - 100002</td></td></tr>\n"
              "<tr><td>Псевдоним:</td><td align=right>\n<input type=\"text\" name=\"FiderAlias\" value=\"102\" "
              "size=23 maxlength=20></td></tr>\n</table>\n"
              "<input type=\"hidden\" name=\"objalias\" value=\"40\"size=20>"
              "<input type=\"hidden\" name=\"idfider\" value=\"2\"size=20><br>"
              "<input type=\"hidden\" name=\"isgroup\" value=\"0\"size=20><br>");
    // With isgroup=1 the id 5 is read as a group, and the row gets a different caption.
    const std::string group = page("##show_update t_UPPD##", "?objectalias=40&idfiders=5&isgroup=1&");
    EXPECT_NE(group.find("<tr><td>№ группы:</td><td align=right>\n Группа 5</td></td></tr>\n"), std::string::npos);
    // Only the sign can be edited. Group, meter and direction together pick the row, so all three
    // go back as hidden inputs.
    EXPECT_EQ(page("##show_update gr_sostav##", "?Dr=1&idFiders=2&idGR=5&"),
              "<table border=1><tr><td>Номер группы:</td><td align=right>\n5</td></td></tr>\n"
              "<tr><td>Порядковый № - Тип - Серийный № счетчика:</td><td align=right>\n2 - ZMD - 100002</td></td></tr>\n"
              "<tr><td>Направление:</td><td align=right>\nA+</td></td></tr>\n"
              "<tr><td>Знак:</td><td align=right>\n <select name=\"znak\" size=1><option value=\"1\">+</option>"
              "<option value=\"-1\"selected>-</option></select>\n </td></tr></table>\n"
              "<input type=\"hidden\" name=\"Dr\" value=\"1\"size=20><input type=\"hidden\" name=\"idGR\" "
              "value=\"5\"size=20><input type=\"hidden\" name=\"idFider\" value=\"2\"size=20><br>");
}

TEST_F(ConfigPages, AliasSaverStoresBoundValuesAndReportsARefusedDuplicate) {
    start();
    // The alias is a number the UPPD client reads as one: text is refused, naming the field.
    EXPECT_EQ(page("##exec_update_t_UPPD##", "?FiderAlias=O'Brien; --&objalias=40&idfider=1&isgroup=0&"),
              "Ошибка при сохранении записи в t_uppd! Неверное значение поля FiderAlias: ожидается целое число от 0 "
              "до 2147483647.");
    EXPECT_EQ(page("##exec_update_t_UPPD##", "?FiderAlias=107&objalias=40&idfider=1&isgroup=0&"),
              "Запись в t_uppd сохранена успешно!");
    // Read back from the table, since the success message alone does not prove that the right row
    // was changed.
    EXPECT_EQ(sql("SELECT FiderAlias FROM t_uppd WHERE ObjectAlias = 40 AND idFiders = 1;"), "107");
    // Created after the first save, to make the data base itself refuse the next one. Meter 2
    // already holds alias 102 under object 40, so giving 102 to meter 1 passes the number check
    // but breaks the index.
    sql("CREATE UNIQUE INDEX uppd_alias ON t_uppd (ObjectAlias, FiderAlias);");
    EXPECT_EQ(page("##exec_update_t_UPPD##", "?FiderAlias=102&objalias=40&idfider=1&isgroup=0&"),
              "Ошибка при сохранении записи в t_uppd!");
    // The alias from the earlier save must survive the refused one.
    EXPECT_EQ(sql("SELECT FiderAlias FROM t_uppd WHERE ObjectAlias = 40 AND idFiders = 1;"), "107");
    // Without the form's fields the saver writes no message; the brackets show that the page was
    // served and only the token's answer is empty.
    EXPECT_EQ(page("[##exec_update_gr_sostav##]"), "[]");
    // The fixture's sign is -1, so reading 1 below proves a real change.
    EXPECT_EQ(page("##exec_update_gr_sostav##", "?znak=1&idGR=5&idFider=2&Dr=1&"),
              "Запись в gr_sostav сохранена успешно!");
    EXPECT_EQ(sql("SELECT znak FROM gr_sostav WHERE idGR = 5 AND idFiders = 2;"), "1");
    const std::string log = web_testing::programLog(web);
    // The failed statement is logged with its value, which ties the entry to the refused 102 and
    // not to the earlier save of 107.
    EXPECT_NE(log.find("Update t_uppd table attempt fault. With SQL: UPDATE t_uppd SET FiderAlias = '102'"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Update gr_sostav table performed successfully. With SQL: "), std::string::npos);
}

TEST_F(ConfigPages, SaversRefuseReaders) {
    start("guest");
    // This is the same request that succeeds for admin in the test above, so the user is the only
    // difference.
    EXPECT_EQ(page("##exec_update_gr_sostav##", "?znak=1&idGR=5&idFider=2&Dr=1&"), "Нет прав!");
    // The refusal text would look the same if the row had been written first, so the table is
    // checked as well.
    EXPECT_EQ(sql("SELECT znak FROM gr_sostav WHERE idGR = 5 AND idFiders = 2;"), "-1");
    // The log text is matched letter for letter, with its spelling as the program writes it.
    EXPECT_NE(web_testing::programLog(web).find("Update gr_sostav table attempt fault. Not enought rights."),
              std::string::npos);
}

TEST_F(ConfigPages, MeterFormIsPrefilledWithoutPasswords) {
    start();
    const std::string html = page("##show_update t_Schet##", "?idSchet=2&");
    EXPECT_NE(html.find("<tr><td>Номер счетчика:</td><td>\n<input type=\"text\" name=\"idSchet\" value=\"2\" "
                        "size=23 maxlength=20></td></tr>\n"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<tr><td>Дата установки:</td><td align=right>\n<input id=\"dts\" name=\"dt_start\" "
                        "value=\"01.01.2023\"/></td></tr>\n"),
              std::string::npos);
    // A meter still installed has an empty end date here, where the list shows a dash: a dash
    // would be sent back as the field's value.
    EXPECT_NE(html.find("<input id=\"dte\" name=\"dt_end\" value=\"\"/>"), std::string::npos);
    // Both fields must be present but empty, and autocomplete="new-password" asks the browser not
    // to fill in a stored password.
    for (const char* secret : {"Passw", "SysPassw"})
        EXPECT_NE(html.find("<input type=\"password\" name=\"" + std::string(secret) +
                            "\" value=\"\" size=23 maxlength=20 autocomplete=\"new-password\">"),
                  std::string::npos)
            << secret;
    // Looks through the whole form, hidden inputs included, not only the two password fields.
    EXPECT_EQ(html.find("00000000"), std::string::npos);
    EXPECT_EQ(html.find("11111111"), std::string::npos);
    EXPECT_NE(html.find("<select name=\"idTypeSchet\" size=1>\n"), std::string::npos);
    EXPECT_NE(html.find("<option value=3 SELECTED>ZMD</option>\n"), std::string::npos);
    EXPECT_NE(html.find("<input type=\"radio\" name=\"NeedSync\" value=\"1\" checked> Да <input type=\"radio\" "
                        "name=\"NeedSync\" value=\"0\"> Нет"),
              std::string::npos);
    EXPECT_NE(html.find("<tr><td>Коэффициент:</td><td>\n<input type=\"text\" name=\"Koef\" value=\"1\""),
              std::string::npos);
    EXPECT_NE(html.find("<br><a style=\"color:black\" href=\"update_SchetExtparam_form.html?idSchet=2\">"
                        "Дополнительные параметры >>></a><br>"),
              std::string::npos);
    // idSchet is an editable field, so the id the meter had when the form was opened is sent along
    // as idSchetOLD. Without it a changed number would leave no way to find the old row. The port
    // list always ends with a choice for no port.
    EXPECT_NE(html.find("<br>Порт:<br>\n<select name=\"idPorts\" size=1>\n<option value=1 SELECTED>1 Опрос</option>\n"
                        "<option value=\"none\">Порт не указан</option>\n</select>\n<br>"
                        "<input type=\"hidden\" name=\"idSchetOLD\" value=\"2\" size=20>"
                        "<input type=\"hidden\" name=\"idFiders\" value=\"2\" size=20><br>"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("modify_date"), std::string::npos);
}

TEST_F(ConfigPages, MeterFormWithoutAPortOrPollSettings) {
    start();
    // Two tables name the same meter differently: the port link goes by feeder 4, the poll
    // settings by idSchet 5. Both rows have to go for the form to show a meter with neither.
    sql("DELETE FROM t_PortDescr WHERE idFiders = 4; DELETE FROM t_schetextparam WHERE idSchet = 5;");
    const std::string html = page("##show_update t_Schet##", "?idSchet=5&");
    // With no settings stored the link leads to the add page; the form of meter 2 above links to
    // the update page.
    EXPECT_NE(html.find("href=\"add_Extparam_form.html?idSchet=5\""), std::string::npos) << html;
    EXPECT_NE(html.find("<option value=\"none\" SELECTED>Порт не указан</option>"), std::string::npos);
    // An unknown id, like a request without one below, gives an empty table and still the port
    // list, not an error text.
    const std::string none = page("##show_update t_Schet##", "?idSchet=99&");
    EXPECT_EQ(none.rfind("<table border=1></table>\n<br>Порт:<br>\n", 0), 0u) << none;
    EXPECT_EQ(page("##show_update t_Schet##", "?nosuch=2&").rfind("<table border=1></table>\n", 0), 0u);
}

// A reader must not learn whether a guessed meter password or modem string
// is right from the form being filled: only the table's own id selects a row.
TEST_F(ConfigPages, EditFormsSelectTheirRowOnlyByTheTablesOwnId) {
    start("guest");
    // The values are read from the fixture after start() has created it, so each query holds a
    // correct one. A form that selected by that column would therefore find its row and fail the
    // test; a made-up value would pass whether or not the column was used.
    struct Case {
        const char* token;
        std::string query;
    } cases[] = {
        {"##show_update t_Schet##", "?Passw=" + sql("SELECT Passw FROM t_Schet WHERE idSchet = 2;") + "&"},
        {"##show_update t_Schet##", "?SysPassw=" + sql("SELECT SysPassw FROM t_Schet WHERE idSchet = 2;") + "&"},
        {"##show_update t_Schet##", "?Serial=" + sql("SELECT Serial FROM t_Schet WHERE idSchet = 2;") + "&"},
        {"##show_update t_Ports##", "?ModemStr=" + sql("SELECT ModemStr FROM t_Ports WHERE idPorts = 3;") + "&"},
        {"##show_update t_SystemUSPD##", "?NameUSPD=" + sql("SELECT NameUSPD FROM t_SystemUSPD LIMIT 1;") + "&"},
        {"##show_update_extparam 3##", "?idTable=3&"},
    };
    for (const Case& c : cases) {
        const std::string html = page(c.token, c.query);
        // The opening tag differs between the forms, so only its last bracket is matched, directly
        // followed by the end of the table. That means no rows, which the next check confirms.
        EXPECT_NE(html.find("></table>\n"), std::string::npos) << c.query << "\n" << html;
        EXPECT_EQ(html.find("<tr>"), std::string::npos) << c.query << "\n" << html;
    }
    // The id itself, in whatever case, still selects the row.
    EXPECT_NE(page("##show_update t_Schet##", "?idschet=2&").find("name=\"idSchet\" value=\"2\""), std::string::npos);
}

TEST_F(ConfigPages, PollSettingsFormNamesItsFieldsByTable) {
    start();
    // The table number is appended to each field name, as in active5 here and deep3 below, so that
    // the settings of several tables can stand in one form without their names clashing.
    EXPECT_EQ(page("##show_update_extparam 5##", "?idSchet=1&"),
              "<table bgcolor=\"#A2B5CD\" border=1 cellspacing=0><tr><td>Опрашивать:</td><td align=right>\n"
              "<input type=\"radio\" name=\"active5\" value=\"1\" checked> Да <input type=\"radio\" name=\"active5\" "
              "value=\"0\"> Нет</td></tr>\n</table>\n");
    const std::string three = page("##show_update_extparam 3##", "?idSchet=1&");
    EXPECT_NE(three.find("<tr><td>Глубина опроса(дни):</td><td>\n<input type=\"text\" name=\"deep3\" value=\"30\""),
              std::string::npos)
        << three;
    // Table 3 has a polling depth but must offer no period field.
    EXPECT_EQ(three.find("period3"), std::string::npos);
}

TEST_F(ConfigPages, ConcentratorAndPortForms) {
    start();
    // The query includes ok, as the edit button of the concentrator page sends it, and the form
    // must ignore it. The number can be edited, so the former one goes back as idUSPDOLD.
    EXPECT_EQ(page("##show_update t_SystemUSPD##", "?idUSPD=1&ok=Редактировать&"),
              "<table border=1><tr><td>Номер УСПД</td><td>\n<input type=\"text\" name=\"idUSPD\" value=\"1\" size=23 "
              "maxlength=20></td></tr>\n<tr><td>Название УСПД</td><td>\n<input type=\"text\" name=\"NameUSPD\" "
              "value=\"УСПД Kestrova\" size=23 maxlength=20></td></tr>\n<tr><td>Описание УСПД</td><td>\n<input "
              "type=\"text\" name=\"Descr\" value=\"ПС 110/10 кВ Северная\" size=23 maxlength=20></td></tr>\n"
              "<tr><td>Общий адрес ASDU </td><td>\n<input type=\"text\" name=\"ASDU\" value=\"7\" size=23 "
              "maxlength=20></td></tr>\n</table>\n<input type=\"hidden\" name=\"idUSPDOLD\" value=\"1\" size=20><br>");
    // Sets the value whose meaning is easy to get wrong: for StartMode 0 stands for yes and 1 for
    // no, while for active, checked further down, 1 is yes. With 1 stored the form must therefore
    // have "Нет" checked.
    sql("UPDATE t_Ports SET StartMode = 1 WHERE idPorts = 3;");
    const std::string port = page("##show_update t_Ports##", "?idPorts=3&");
    // The caption tells the user that an empty field means no change, which is needed because the
    // stored value is not shown.
    EXPECT_NE(port.find("<tr><td>Логин@пароль УППД (пусто — без изменений):</td><td>\n<input type=\"password\" "
                        "name=\"ModemStr\" value=\"\" size=23 maxlength=20 autocomplete=\"new-password\"></td></tr>\n"),
              std::string::npos)
        << port;
    EXPECT_EQ(port.find("s3cret"), std::string::npos);
    // The form is stricter than the port list: the list shows the login with a masked password,
    // the form not even the login.
    EXPECT_EQ(port.find("oper@"), std::string::npos);
    EXPECT_NE(port.find("<tr><td>Запускать при старте:</td><td align=right>\n<input type=\"radio\" name=\"StartMode\" "
                        "value=\"0\"> Да <input type=\"radio\" name=\"StartMode\" value=\"1\" checked> Нет</td></tr>\n"),
              std::string::npos);
    EXPECT_NE(port.find("<option value=5 SELECTED>УППД клиент</option>"), std::string::npos);
    EXPECT_NE(port.find("<option value=9600 SELECTED>9600</option>"), std::string::npos);
    EXPECT_NE(port.find("<input type=\"radio\" name=\"active\" value=\"1\"> Да <input type=\"radio\" name=\"active\" "
                        "value=\"0\" checked> Нет"),
              std::string::npos);
    // The LastConn column must not appear in the form at all, neither as a field nor as a hidden
    // input.
    EXPECT_EQ(port.find("LastConn"), std::string::npos);
    // Keeps the port's former number, as the hidden inputs of the meter and concentrator forms do.
    EXPECT_NE(port.find("</table>\n<input type=\"hidden\" name=\"idPortsOLD\" value=\"3\" size=20><br>"),
              std::string::npos);
}

}  // namespace
