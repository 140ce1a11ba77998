/*
 * Answers binary requests for meter data from one client at a time, reading the values from the
 * data base. start prepares the port through init and listen, then repeats serveNextClient, where
 * StartProtocol alternates GetInFrame and GetOutFrame. GetInFrame leaves the request in inFrame
 * and its decoded fields in members; GetOutFrame picks a block builder by the first byte, and the
 * builder writes its payload into outFrame and returns the length. forFeeder must run before the
 * builders that read tables, since it finds the feeder and sets the newest time that may be
 * served. Times are shifted between stored and wire form at the edges of the frames.
 */
#include "quorvel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <exception>
#include <iostream>
#include <list>

#include "clock/calendardays.h"
#include "peeradmission.h"
#include "secretmask.h"
#include "utils.h"

namespace {

using tools::Converter;

// The step is in seconds, the sizes below in bytes. Each size must equal what its writer puts
// down, because offsets advance by the size: a billing record is 4 + 1 + 4 x 8 + 1 = 38, an
// instantaneous one 4 + 18 x 4 = 76.
const int kGroupStep = 1800;
const int kGroupHeader = 9;
const int kValueSize = 5;
const int kAutoreadSize = 38;
const int kMultimSize = 76;
const int kEventSize = 8;

const char* const kConnectionNameSql =
    "select nametypeport from sp_typeport where idtypeport=(select idtypeport from t_ports where idports=?)";

// The request names as the upper system's operators read them, in Windows-1251.
const char* const kRequestNames[] = {
    "\xcd\xe5\xe8\xe7\xe2\xe5\xf1\xf2\xed\xfb\xe9\x20\xe7\xe0\xef\xf0\xee\xf1",  // Неизвестный запрос
    "\xc7\xe0\xef\xf0\xee\xf1\x20\xe2\xe5\xf0\xf1\xe8\xe8\x20\xef\xf0\xee\xf2\xee\xea\xee\xeb\xe0",  // Запрос версии протокола
    "\xc7\xe0\xef\xf0\xee\xf1\x20\xe0\xe2\xf2\xee\xf7\xf2\xe5\xed\xe8\xe9",  // Запрос авточтений
    "\xc7\xe0\xef\xf0\xee\xf1\x20\xe3\xf0\xe0\xf4\xe8\xea\xe0\x20\xed\xe0\xe3\xf0\xf3\xe7\xea\xe8",  // Запрос графика нагрузки
    "\xc7\xe0\xef\xf0\xee\xf1\x20\xec\xf3\xeb\xfc\xf2\xe8\xec\xe5\xf2\xf0\xe0",  // Запрос мультиметра
    "\xc7\xe0\xef\xf0\xee\xf1\x20\xf1\xee\xe1\xfb\xf2\xe8\xe9",  // Запрос событий
    "\xc7\xe0\xef\xf0\xee\xf1\x20\xe4\xe0\xf2\xfb\x20\xe0\xe2\xf2\xee\xf7\xf2\xe5\xed\xe8\xe9",  // Запрос даты авточтений
    "\xc7\xe0\xef\xf0\xee\xf1\x20\xe4\xe0\xf2\xfb\x20\xe3\xf0\xe0\xf4\xe8\xea\xe0",  // Запрос даты графика
    "\xc7\xe0\xef\xf0\xee\xf1\x20\xe4\xe0\xf2\xfb\x20\xec\xf3\xeb\xfc\xf2\xe8\xec\xe5\xf2\xf0\xe0",  // Запрос даты мультиметра
    "\xc7\xe0\xef\xf0\xee\xf1\x20\xe4\xe0\xf2\xfb\x20\xe6\xf3\xf0\xed\xe0\xeb\xe0",  // Запрос даты журнала
    "\xc7\xe0\xea\xf0\xfb\xf2\xe8\xe5\x20\xef\xee\xe4\xea\xeb\xfe\xf7\xe5\xed\xe8\xff",  // Закрытие подключения
    "\xc7\xe0\xef\xf0\xee\xf1\x20\xef\xe0\xf0\xe0\xec\xe5\xf2\xf0\xee\xe2\x20\xea\xe0\xf7\xe5\xf1\xf2\xe2\xe0",  // Запрос параметров качества
};

// The values are the first byte of a request and also the index into kRequestNames, so a new type
// needs its name at the same position.
enum RequestType {
    kVersion = 1,
    kAutoread = 2,
    kProfile = 3,
    kMultim = 4,
    kJournal = 5,
    kAutoreadSpan = 6,
    kProfileSpan = 7,
    kMultimSpan = 8,
    kJournalSpan = 9,
    kClose = 10,
    kQuality = 11,
};

// The span queries of the four tables, up to what may be served as the
// newest, each a seek along the table's (idFiders, time) key, the profile's
// a seek per channel (profilechannels.h); the table never comes from the wire.
struct SpanQueries {
    // Compared with the table name that GetOutFrame passes to MakeDtBlock; the two spellings must
    // stay equal.
    const char* table;
    const char* first;
    const char* last;
};
const SpanQueries kSpanQueries[] = {
    {"d_autoread", "select min(dt) from d_autoread where idFiders=? and dt<=?",
     "select max(dt) from d_autoread where idFiders=? and dt<=?"},
    {"d_gr", tools::selectMinDTGr, tools::selectMaxDTGr},
    {"d_multim", "select min(dt) from d_multim where idFiders=? and dt<=?",
     "select max(dt) from d_multim where idFiders=? and dt<=?"},
    {"d_jurnal", "select min(dt) from d_jurnal where idFiders=? and dt<=?",
     "select max(dt) from d_jurnal where idFiders=? and dt<=?"},
};

// Stops at the ends of the range where a plain cast would wrap: 2147483648 becomes 2147483647.
int32_t toInt32(long value) { return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX)); }

// VAL x 1,000,000 in single precision, truncated; a negative product goes out
// as the two's complement of its truncation, and products beyond 32 bits
// stop at the nearest end.
uint32_t profileUnits(float value) {
    // For example 1.5 gives 1500000, and -0.5 gives -500000, which goes out as 4294467296.
    const float product = value * 1000000.0f;
    // Only a NaN differs from itself. It has to be caught before the cast, which is undefined for
    // it, and the range tests below would let it through.
    if (product != product) return 0;
    if (product >= 4294967296.0f) return UINT32_MAX;
    if (product <= -2147483648.0f) return 0x80000000u;
    // The step through 64 bits is needed for negative products: casting a negative float straight
    // to an unsigned type is undefined, while the integer conversion wraps as wanted.
    return static_cast<uint32_t>(static_cast<int64_t>(product));
}

// The limit is applied after the shift, so a time close to the 32-bit end cannot wrap when the
// hours are added.
void putWireTime(unsigned char* out, int offset, long t) { Converter::Int32ToUInt8Arr(toInt32(LocalToGmt(t)), out, offset); }

}  // namespace

// The wire time is the moment moved on by 3 hours in summer time and 2 hours otherwise, so that
// its UTC fields read as the local clock: a winter moment of 1000000 goes out as 1007200. When
// summer time ends, two moments an hour apart share one wire time.
long LocalToGmt(long t) { return t + (tools::inSummerTime(t) ? 10800 : 7200); }

// The way back: the wire value is split into UTC fields, and these are then taken as a local clock
// reading. Going through the fields lets the calendar decide between summer and winter, which the
// wire value does not say.
long GmtToLocal(long w) {
    time_t utc = w;
    tm fields{};
    gmtime_r(&utc, &fields);
    return tools::localMomentOf(fields);
}

// The top bit is dropped at each step, so the result lies between 0 and 127 and the top bits of
// the input do not count. For the bytes 0x01 and 0x83 the check goes from 0x01 to 0x82, masked to
// 0x02. No bytes give 0.
unsigned char quorvelCheckByte(const unsigned char* bytes, int count) {
    unsigned char check = 0;
    for (int i = 0; i < count; ++i) check = (check ^ bytes[i]) & 0x7F;
    return check;
}

// The start is at bytes 2 to 5, the end at 6 to 9, the serial at 10 to 13 and the meter type at
// 14. The caller must have a whole request in the buffer, as no length is checked here.
QuorvelRequest readQuorvelRequest(const unsigned char* bytes) {
    QuorvelRequest request;
    long from = Converter::GetInt32(bytes, 2);
    long to = Converter::GetInt32(bytes, 6);
    request.serial = Converter::GetInt32(bytes, 10);
    request.meterType = bytes[14];
    // A zero end means no upper limit; it has to be replaced before the conversion to local time,
    // which would turn it into some other value.
    if (to == 0) to = INT32_MAX;
    // Both stay 32-bit times: a far-future end converted to local time may not.
    request.dateFrom = toInt32(GmtToLocal(from));
    request.dateTo = toInt32(GmtToLocal(to));
    return request;
}

// The lines are built before the logger exists. That works because the function looks the logger
// up when a line is written, so init must have created it before the first caller line.
Quorvel::Quorvel()
    : lines(
          [this](const std::string& sender, const std::string& text, tools::TypeMessage type) {
              logger->SaveMessage(sender, text, type);
          },
          tools::FloodedLines::leftOutInEnglish),
      outFrame(kReplySize, 0) {}

// The connection goes back to the catalogue that handed it out. init creates the catalogue before
// it asks for a connection, so testing the connection covers both.
Quorvel::~Quorvel() {
    if (connection) catalogue->closeConnection(connection);
}

void Quorvel::message(const std::string& text, tools::TypeMessage type) { logger->SaveMessage(logSource, text, type); }

// The kind holds the words that stay the same from one client to the next; a code or a length that
// varies belongs in the text alone.
void Quorvel::callerLine(const std::string& kind, const std::string& text, tools::TypeMessage type) {
    lines.write(kind, logSource, text, type);
}

// The row and the configuration are kept as pointers and must outlive this object. The logger is
// created ahead of the steps that can return false, so each of those can leave its reason in the
// log.
bool Quorvel::init(Ports* row, tools::ConfigLoader* configuration) {
    port = row;
    config = configuration;
    catalogue = std::make_unique<ConnectionManager>(config->getValue("pathtocon"));
    // This log name has no leading zero, unlike the worker's own.
    logger = std::make_unique<tools::Logger>(config->getValue("pathtologdir"),
                                             "Relayworker_id" + Converter::ToString(port->idports) + ".log");
    logger->setDebugLevel();
    logger->setLogLevel(config->getValue("loglevel"));
    message("Starting Relayer procedure", tools::MSG_INFO);

    dbman = std::make_unique<tools::DBMan>(config->getValue("pathtos3"), config->getValue("pathtologdir"));
    const std::string dbPath = config->getValue("pathtodb");
    base = std::make_unique<tools::FollowedDataBase>(*dbman, dbPath);
    servedDate = std::make_unique<tools::ServedDate>(dbPath);
    base->follow();
    // A data base that cannot be opened here ends the start, unlike a failed read further down,
    // which is tried again.
    if (!db()) {
        message("Can not find data base file with path: " + dbPath, tools::MSG_ERROR);
        return false;
    }
    // A failed read is no missing name: the worker waits for the file to be readable.
    const std::string name = base->readUntilDone<std::string>(
        [&] { return dbman->getString(db(), kConnectionNameSql, {port->idports}); }, "the port's connection",
        tools::FollowedDataBase::kRetryReadSeconds,
        [this](const std::string& text) { message(text, tools::MSG_ERROR); });
    // Failed reads were waited out above, so an empty name means that the port has no connection
    // type with a name.
    if (name.empty()) {
        message("Can't retrieve connection name from DB.", tools::MSG_ERROR);
        return false;
    }
    if (!catalogue->exist(name)) {
        message("Can't load dynamic library for Connection: " + name, tools::MSG_ERROR);
        return false;
    }
    connection = catalogue->getConnectionByName(name);
    if (!connection) {
        message("Can't load dynamic library for Connection: " + name, tools::MSG_ERROR);
        return false;
    }
    // The connection needs the port's settings before listen calls standby on it.
    connection->setExternalParameter(*port);
    return true;
}

void Quorvel::start(Ports* row, tools::ConfigLoader* configuration) {
    if (!init(row, configuration)) {
        if (logger) message("Init error ", tools::MSG_ERROR);
        return;
    }
    if (!listen()) return;
    // This loop has no exit: start returns only when init or listen fails.
    for (;;) serveNextClient();
}

bool Quorvel::listen() {
    message("Protocol Quorvel started", tools::MSG_INFO);
    if (connection->standby()) return true;
    message("Can not open conection: " + connection->getDeviceName(), tools::MSG_ERROR);
    return false;
}

void Quorvel::serveNextClient() {
    // Nothing is asked until a client comes: no file is held meanwhile.
    base->letGo();
    // Clears the name of the previous client, so the waiting line is not put down to it;
    // acceptAdmittedPeer sets the next name.
    lines.peer("");
    callerLine("Waiting for client... ", tools::MSG_INFO);
    // Nothing has to be closed on this path: after a failed accept there is no client, and a
    // refused one was already disconnected by admitPeer.
    if (!outprotocol::acceptAdmittedPeer(*connection, *config, lines, logSource)) return;
    callerLine("Client connected", tools::MSG_INFO);
    // An exception ends the session of this client but not the server: it is logged here, and the
    // disconnect below runs on both paths.
    try {
        StartProtocol();
    } catch (const std::exception& error) {
        callerLine("Error: ", std::string("Error: ") + error.what(), tools::MSG_ERROR);
    }
    connection->disconnect();
    callerLine("All data has been send", tools::MSG_INFO);
}

// Runs one client's session: a request is read and answered in turn until GetInFrame returns false
// or the client asks to close. A false covers a closed or broken connection, silence, a late
// request and a wrong check byte alike.
void Quorvel::StartProtocol() {
    callerLine("Run", tools::MSG_DEBUG);
    while (GetInFrame()) {
        // A restore may have put another file in place since the last request.
        base->follow();
        // The file was let go while waiting for the client, so the follow above must come first,
        // or there would be no handle to query.
        GetOutFrame();
        // A close request gets its reply before the session ends. inFrame still holds the request
        // here, since building the reply writes to outFrame alone.
        if (inFrame[0] == kClose) {
            message("CloseConnection", tools::MSG_DEBUG);
            break;
        }
    }
    callerLine("Stop", tools::MSG_DEBUG);
}

// The last byte is compared with the check over all the bytes before it. As the check keeps its
// top bit clear, a last byte of 0x80 or more does not match.
bool Quorvel::InFrame_IsCorrectCrc() const {
    return quorvelCheckByte(inFrame.data(), kRequestSize - 1) == inFrame[kRequestSize - 1];
}

std::string Quorvel::InFrame_ToString() const {
    const int type = inFrame[0];
    // Entry 0 stands for types outside 1 to 11, so an arbitrary byte from the wire, such as 200,
    // cannot index past the names.
    return kRequestNames[type >= kVersion && type <= kQuality ? type : 0];
}

// Collects one request and tells how that ended. count is the number of bytes held, or the
// negative error code when a receive failed.
Quorvel::Arrival Quorvel::receiveRequest(int& count) {
    count = connection->receive(port->readtm, inFrame.data(), 1);
    // A connection closed between requests is a normal end and is told apart from an error; once a
    // first byte has arrived, the same code counts as a failure.
    if (count == -ENOTCONN) return Arrival::Closed;
    if (count <= 0) return count < 0 ? Arrival::Failed : Arrival::Silent;
    // The rest must follow within the read time-out of the first byte, or a
    // client trickling bytes would hold the only server for as long as it likes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(port->readtm, 0));
    while (count < kRequestSize) {
        // This turns negative after the deadline, and the clamp below makes it a wait of 0, so the
        // last looks take what is there without waiting.
        const long left = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        // Short waits, each for one byte, so no wait runs far past the deadline;
        // bytes already there are taken even after it.
        const int wait = static_cast<int>(std::clamp<long>(left, 0, kRequestWaitSliceMs));
        const int got = connection->receive(wait, inFrame.data() + count, 1);
        if (got < 0) {
            // The code replaces the byte count so that GetInFrame can log it.
            count = got;
            return Arrival::Failed;
        }
        // Both conditions are needed: an empty slice before the deadline means wait again, and a
        // byte that arrives after it is still taken.
        if (got == 0 && left <= 0) return Arrival::Late;
        count += got;
    }
    return Arrival::Whole;
}

// Reads and checks one request and copies its fields to the members that the block builders use. A
// false ends the session with no reply sent.
bool Quorvel::GetInFrame() {
    int count = 0;
    const Arrival arrival = receiveRequest(count);
    // Dumped before the checks, so that a short or damaged request can be seen in the log as well;
    // an error code below zero counts as no bytes.
    tools::logHexDump(logger.get(), logSource, "R<- ", inFrame.data(), static_cast<size_t>(std::max(count, 0)));
    if (arrival == Arrival::Closed) {
        callerLine("Client closed the connection", tools::MSG_INFO);
        return false;
    }
    if (arrival == Arrival::Failed) {
        callerLine("Receive error",
                   "Receive error, code " + Converter::ToString(count) + ": the connection is closed or broken",
                   tools::MSG_ERROR);
        return false;
    }
    // Silence ends up here too, with a count of 0: a client that sends nothing within the read
    // time-out loses its connection.
    if (count < kRequestSize) {
        callerLine("Short packet length = ", "Short packet length = " + Converter::ToString(count), tools::MSG_ERROR);
        if (arrival == Arrival::Late)
            callerLine("Request not complete",
                       "Request not complete " + Converter::ToString(port->readtm) +
                           " ms after its first byte: connection closed",
                       tools::MSG_ERROR);
        return false;
    }
    // This test stands before the decoding, so the members below are set only from a request whose
    // check byte matched.
    if (!InFrame_IsCorrectCrc()) {
        callerLine("Wrong CRC", tools::MSG_ERROR);
        return false;
    }
    message(InFrame_ToString(), tools::MSG_INFO);
    const QuorvelRequest request = readQuorvelRequest(inFrame.data());
    serial = request.serial;
    meterType = request.meterType;
    dateFrom = request.dateFrom;
    dateTo = request.dateTo;
    std::cout << "inFrameType=" << static_cast<int>(inFrame[0]) << std::endl;
    std::cout << "InFrame_Serial=" << serial << std::endl;
    std::cout << "InFrame_Date1=" << Converter::getDateStr(dateFrom) << std::endl;
    std::cout << "InFrame_Date2=" << Converter::getDateStr(dateTo) << std::endl;
    return true;
}

// Builds and sends the reply: the result code at byte 0, the payload length in four bytes from
// byte 1, the payload at kPayloadStart and the check byte right after it. The builders write the
// payload first, as its length is known only when they return.
bool Quorvel::GetOutFrame() {
    const auto span = [this](const char* table) {
        return forFeeder([this, table](int feeder) { return MakeDtBlock(feeder, table); });
    };
    tools::Read<int> made = 0;
    switch (inFrame[0]) {
    case kVersion: made = MakeVersionBlock(); break;
    case kAutoread: made = forFeeder([this](int feeder) { return MakeAutoreadBlocks(feeder); }); break;
    case kProfile: made = forFeeder([this](int feeder) { return MakeGrBlocks(feeder); }); break;
    case kMultim: made = forFeeder([this](int feeder) { return MakeMultimBlocks(feeder); }); break;
    case kJournal: made = forFeeder([this](int feeder) { return MakeJurnalBlocks(feeder); }); break;
    case kAutoreadSpan: made = span("d_autoread"); break;
    case kProfileSpan: made = span("d_gr"); break;
    case kMultimSpan: made = span("d_multim"); break;
    case kJournalSpan: made = span("d_jurnal"); break;
    default: break;
    }
    if (!made) {
        // A read that failed is no "no meter" and no empty answer.
        message("Data base read failed: " + tools::DBMan::status, tools::MSG_ERROR);
        // Replaces the code that forFeeder set before the read failed. The length then falls back
        // to 0, so nothing a builder had already written is sent.
        resultCode = kResultReadFailed;
    }
    const int length = made.valueOr(0);
    outFrame[0] = resultCode;
    Converter::UInt32ToUInt8Arr(static_cast<uint32_t>(length), outFrame.data(), 1);
    // Computed last, because it covers the result code and the length as well as the payload. The
    // version reply, with a payload of one byte, has its check at kPayloadStart + 1.
    outFrame[kPayloadStart + length] = quorvelCheckByte(outFrame.data(), kPayloadStart + length);
    const int total = kPayloadStart + length + 1;
    connection->send(port->writetm, outFrame.data(), total);
    tools::logHexDump(logger.get(), logSource, "S<- ", outFrame.data(), static_cast<size_t>(total));
    return true;
}

// Finds the feeder of the requested meter and runs the builder for it. Three outcomes are kept
// apart: a failed read is passed up, an unknown meter gives its own result code with an empty
// payload, and a known one leaves the data code with whatever the builder returns.
tools::Read<int> Quorvel::forFeeder(const std::function<tools::Read<int>(int feeder)>& make) {
    resultCode = kResultData;
    const tools::Read<int> feeder = dbman->getFiderId(serial, meterType, db());
    std::cout << "fider=" << feeder.valueOr(-1) << std::endl;
    if (!feeder) return feeder;
    if (*feeder < 0) {
        resultCode = kResultNoMeter;
        return 0;
    }
    const tools::Read<long> newest = servedDate->newestServable(*dbman, db());
    if (!newest) return newest.failure();
    // Set before the builder runs, since the span queries and the profile take it as their upper
    // bound.
    notAfter = *newest;
    return make(*feeder);
}

// Says nothing when all rows went out. A reply that was cut keeps its result code; the log line
// tells how many rows it holds.
void Quorvel::reportCut(const char* what, size_t sent, size_t total) {
    if (sent == total) return;
    message(std::string("Reply buffer full: ") + Converter::ToString(static_cast<long long>(sent)) + " of " +
                Converter::ToString(static_cast<long long>(total)) + " " + what + " sent",
            tools::MSG_ERROR);
}

int Quorvel::MakeVersionBlock() {
    resultCode = kResultData;
    outFrame[kPayloadStart] = 1;
    return 1;
}

// Writes one record of size bytes per row, whole records only.
template <class Row, class WriteRecord>
tools::Read<int> Quorvel::writeRecords(const tools::Read<std::list<Row>>& rows, int size, const char* what,
                                       WriteRecord writeRecord) {
    // A failed read is passed on as a failure, so that GetOutFrame does not take it for an empty
    // table.
    if (!rows) return rows.failure();
    int offset = kPayloadStart;
    size_t sent = 0;
    for (const Row& row : *rows) {
        // Stopping at the first record without room is enough, as the records are all of one size.
        // The rows left over show up as the difference between sent and the row count.
        if (!fits(offset, size)) break;
        writeRecord(row, outFrame.data(), offset);
        offset += size;
        ++sent;
    }
    reportCut(what, sent, rows->size());
    return offset - kPayloadStart;
}

// Each record holds the wire time at 0, Dr at 4, the four readings as 8-byte numbers at 5, 13, 21
// and 29, and a zero at 37.
tools::Read<int> Quorvel::MakeAutoreadBlocks(int feeder) {
    return writeRecords(dbman->getAutoread(feeder, dateFrom, servedTo(), db()), kAutoreadSize, "billing readings",
                        [](const DAutoread& row, unsigned char* out, int at) {
                            putWireTime(out, at, row.DT);
                            out[at + 4] = static_cast<unsigned char>(row.Dr);
                            Converter::DoubleToUInt8Arr(row.Zn1, out, at + 5);
                            Converter::DoubleToUInt8Arr(row.Zn2, out, at + 13);
                            Converter::DoubleToUInt8Arr(row.Zn3, out, at + 21);
                            Converter::DoubleToUInt8Arr(row.Zn4, out, at + 29);
                            // Written out because outFrame is not cleared between replies and
                            // could hold a byte of an earlier one here.
                            out[at + 37] = 0;
                        });
}

// Packs the profile into groups of consecutive values of one channel, so that time and channel are
// sent once per group. A group is a 4-byte length, a 4-byte start time and a channel byte,
// followed by 5 bytes for each value. The packing relies on the order of the rows: a value joins
// only the group of the row just before it.
tools::Read<int> Quorvel::MakeGrBlocks(int feeder) {
    // The end is left out, unless the bound cut it: an interval stamped at the bound is in.
    const long to = notAfter < dateTo ? notAfter + 1 : dateTo;
    const tools::Read<std::list<DGR>> rows = dbman->getDGr(feeder, dateFrom, to, db());
    if (!rows) return rows.failure();
    unsigned char* out = outFrame.data();
    int offset = kPayloadStart;
    int groupStart = -1;
    int groupValues = 0;
    long previousWire = 0;
    int previousChannel = 0;
    size_t sent = 0;
    for (const DGR& row : *rows) {
        const long wire = toInt32(LocalToGmt(row.DT));
        // Values in a group carry no time of their own, so each must lie exactly 1800 seconds
        // after the one before. Wire times are compared: when the clock changes, the wire step
        // becomes 5400 or -1800 and a new group begins. The test of groupStart keeps the first row
        // from joining a group that does not exist.
        const bool joins = groupStart >= 0 && wire == previousWire + kGroupStep && row.Dr == previousChannel;
        // A joining value needs 5 bytes, one that opens a group 14; checking both parts together
        // keeps a header from being written without a value.
        if (!fits(offset, joins ? kValueSize : kGroupHeader + kValueSize)) break;
        if (!joins) {
            groupStart = offset;
            groupValues = 0;
            Converter::Int32ToUInt8Arr(static_cast<int32_t>(wire), out, offset + 4);
            out[offset + 8] = static_cast<unsigned char>(row.Dr);
            offset += kGroupHeader;
        }
        Converter::UInt32ToUInt8Arr(profileUnits(row.VAL), out, offset);
        out[offset + 4] = static_cast<unsigned char>(row.rcode);
        offset += kValueSize;
        ++groupValues;
        // Rewritten after each value, so the group is complete wherever the loop stops. The length
        // leaves out its own four bytes: three values give 5 + 15 = 20 in a group that takes 24.
        Converter::UInt32ToUInt8Arr(static_cast<uint32_t>(5 + kValueSize * groupValues), out, groupStart);
        previousWire = wire;
        previousChannel = row.Dr;
        ++sent;
    }
    std::cout << "offset=" << offset << std::endl;
    reportCut("profile values", sent, rows->size());
    return offset - kPayloadStart;
}

tools::Read<int> Quorvel::MakeMultimBlocks(int feeder) {
    return writeRecords(dbman->getMultim(feeder, dateFrom, servedTo(), db()), kMultimSize, "instantaneous values",
                        [](const DMultim& row, unsigned char* out, int at) {
                            putWireTime(out, at, row.dt);
                            // The order of this list is the order on the wire; moving an entry
                            // changes the meaning of the reply for the client.
                            const float values[] = {row.WA,     row.WB,     row.WC,     row.VAA, row.VAB, row.VAC,
                                                    row.FREQ,   row.IA,     row.IB,     row.IC,  row.UA,  row.UB,
                                                    row.UC,     row.PFANGA, row.PFANGB, row.PFANGC, row.PHANGB,
                                                    row.PHANGC};
                            for (float value : values) {
                                // Advanced before the write to step over the time: the first value
                                // lands at 4 and the eighteenth at 72, which ends the record at
                                // 76.
                                at += 4;
                                Converter::FloatToUInt8Arr(value, out, at);
                            }
                        });
}

// An event takes 8 bytes, its wire time and then IDSOB as a 32-bit number.
tools::Read<int> Quorvel::MakeJurnalBlocks(int feeder) {
    return writeRecords(dbman->getJournal(feeder, dateFrom, servedTo(), db()), kEventSize, "events",
                        [](const DJournal& row, unsigned char* out, int at) {
                            putWireTime(out, at, row.dt);
                            Converter::Int32ToUInt8Arr(row.IDSOB, out, at + 4);
                        });
}

// Answers with the oldest and the newest time the feeder has in one table, within what may be
// served. The name picks a prepared pair of queries and is not put into any SQL text; a name that
// is not listed gives an empty payload.
tools::Read<int> Quorvel::MakeDtBlock(int feeder, const std::string& table) {
    const SpanQueries* queries = nullptr;
    for (const SpanQueries& candidate : kSpanQueries) {
        if (table == candidate.table) queries = &candidate;
    }
    if (!queries) return 0;
    // The same call serves both ends: the query decides whether the minimum or the maximum comes
    // back. The values follow the order of the placeholders, feeder first and then the bound.
    const tools::Read<long> first = dbman->getMaxDate(db(), queries->first, {feeder, notAfter});
    if (!first) return first.failure();
    const tools::Read<long> last = dbman->getMaxDate(db(), queries->last, {feeder, notAfter});
    if (!last) return last.failure();
    // Both reads have succeeded by now, so the payload holds either both times or nothing.
    putWireTime(outFrame.data(), kPayloadStart, *first);
    putWireTime(outFrame.data(), kPayloadStart + 4, *last);
    return 8;
}
