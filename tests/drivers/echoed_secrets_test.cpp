// Every driver family logs on to its simulated meter over a line that
// echoes (a two-wire RS-485 converter hears its own transmission): the
// frame that carries a secret (a password, the cipher or scramble made of
// it, an identity, a correction constant) comes back before the meter's
// answer, whole, behind a stray byte, with its first or last bytes lost,
// split across reads, or a byte at a read; or on a slow line, up to 6 s
// behind the answer. Whatever the driver makes of its echo, no form of the
// secret reaches the log at any level, and the meter's own answer is
// dumped, but for bytes that repeat one of the secret's (any of them may be
// what is left of its echo).

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "c1218meter.h"
#include "epqsframe.h"
#include "epqsmeter.h"
#include "helpers/echoing_line.h"
#include "helpers/epqs_secrets.h"
#include "helpers/plugin_meter.h"
#include "a1140meter.h"
#include "alphameter.h"
#include "elvinmeter.h"
#include "iecmeter.h"
#include "meterengine.h"
#include "meters.h"
#include "mercurymeter.h"
#include "nikmeter.h"
#include "secretmask.h"
#include "temp_root.h"

namespace echoed_secrets {

using Frame = std::vector<unsigned char>;
using testing_support::Echo;
using testing_support::EchoingLine;

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string hexOf(const Frame& bytes) {
    std::string hex = tools::hexDump("", bytes.data(), bytes.size());
    if (!hex.empty()) hex.pop_back();
    return hex;
}

// The forms of a secret found in the log: any three of its bytes in a row,
// as characters or in hexadecimal.
std::vector<std::string> formsFound(const std::string& log, const Frame& secret) {
    std::vector<std::string> found;
    for (std::size_t at = 0; at + 3 <= secret.size(); ++at) {
        const Frame three(secret.begin() + static_cast<long>(at), secret.begin() + static_cast<long>(at) + 3);
        const std::string text(three.begin(), three.end());
        if (log.find(text) != std::string::npos) found.push_back("the characters " + text);
        if (log.find(hexOf(three)) != std::string::npos) found.push_back("the bytes " + hexOf(three));
    }
    return found;
}

// An IEC 62056-21 reply as its text dump shows it: seven bits, the control
// characters by name.
std::string iecText(const Frame& reply) {
    std::string text;
    for (unsigned char byte : reply) {
        switch (byte & 0x7F) {
            case 0x01: text += "<SOH>"; break;
            case 0x02: text += "<STX>"; break;
            case 0x03: text += "<ETX>"; break;
            case 0x06: text += "<ACK>"; break;
            case 0x15: text += "<NAK>"; break;
            default: text += static_cast<char>(byte & 0x7F);
        }
    }
    return text;
}

// The bytes of every debug line in order, as the dumps show them ("**" for
// one hidden), one blank apart: a frame dumped in pieces reads whole.
std::string dumpedBytes(const testing_support::RecordingLogger& log) {
    std::string bytes;
    for (const auto& [type, text] : log.lines) {
        if (type != tools::MSG_DEBUG) continue;
        std::istringstream words(text);
        for (std::string word; words >> word;) {
            word.erase(0, word.find_first_not_of("<>"));
            const bool hex = word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])) &&
                             std::isxdigit(static_cast<unsigned char>(word[1])) && word == upper(word);
            if (hex || word == "**") bytes += word + " ";
        }
    }
    return bytes;
}

struct Row {
    const char* what;
    const char* plugin;
    const char* name;
    std::function<std::unique_ptr<metersim::Engine>()> engine;
    std::string serial, address, password;
    // Plugins.conf.
    std::string settings;
    // The first frame the line echoes.
    std::function<bool(const Frame&)> echoFrom;
    // What sends the secret.
    std::function<void(protocol::Protocol&)> act;
    // The secrets as the driver sent them, and as the split looks for them.
    std::function<std::vector<Frame>(const EchoingLine&)> secrets;
    std::string secretOnLine;
    // The first byte of an answer that is dumped (a C12.18 acknowledgement
    // and an EPQS length byte are read apart), and the bytes of the answer
    // to the secret's frame that are the meter's own secret, hidden by design.
    std::size_t answerDumpedFrom = 0;
    tools::DumpMask answerSecret{};
};

Frame bytesOf(const std::string& text) { return Frame(text.begin(), text.end()); }

bool anyFrame(const Frame&) { return true; }

auto holding(const std::string& secret) {
    return [secret](const Frame& frame) {
        auto sevenBits = [](unsigned char byte, char c) { return (byte & 0x7F) == static_cast<unsigned char>(c); };
        return std::search(frame.begin(), frame.end(), secret.begin(), secret.end(), sevenBits) != frame.end();
    };
}

// The count bytes at from of each frame sent that is one of its kind.
auto bytesOfFrames(std::function<bool(const Frame&)> kind, std::size_t from, std::size_t count) {
    return [kind, from, count](const EchoingLine& line) {
        std::vector<Frame> found;
        for (const Frame& frame : line.sent) {
            if (kind(frame) && frame.size() >= from + count) {
                found.emplace_back(frame.begin() + static_cast<long>(from), frame.begin() + static_cast<long>(from + count));
            }
        }
        return found;
    };
}

// The secret as text, in every frame sent that holds it.
auto framesHolding(const std::string& secret) {
    return [secret](const EchoingLine& line) {
        std::vector<Frame> found;
        for (const Frame& frame : line.sent) {
            if (holding(secret)(frame)) found.push_back(bytesOf(secret));
        }
        return found;
    };
}

void logOn(protocol::Protocol& driver) { driver.HandShakeRemoute(1); }
void logOnAndSetTime(protocol::Protocol& driver) {
    if (driver.HandShakeRemoute(1)) driver.SetTime();
}
void logOnAndReadProfile(protocol::Protocol& driver) {
    if (driver.HandShakeRemoute(1)) delete driver.getDGr(tools::now() - 3600);
}
void setTime(protocol::Protocol& driver) { driver.SetTime(); }

bool alphaPasswordFrame(const Frame& frame) { return frame.size() == 11 && frame[2] == 0x01; }
bool a1800Authentication(const Frame& frame) { return frame.size() > 6 && frame[6] == 0x53; }
bool epqsCorrection(const Frame& frame) {
    return frame.size() == protocol::epqs::kCorrectionSize || frame.size() == protocol::epqs::kAnswerSize;
}
// The correction constant and the answer, where each request holds it.
std::vector<Frame> epqsSecrets(const EchoingLine& line) {
    std::vector<Frame> found = bytesOfFrames(
        [](const Frame& f) { return f.size() == protocol::epqs::kCorrectionSize; }, protocol::epqs::kConstantAt, 8)(line);
    for (const Frame& answer :
         bytesOfFrames([](const Frame& f) { return f.size() == protocol::epqs::kAnswerSize; }, protocol::epqs::kAnswerAt, 8)(line)) {
        found.push_back(answer);
    }
    return found;
}

constexpr long kAnswerBytesCompared = 24;
const std::string kDlmsPassword = "12345678";
const std::string kNikPassword = "6085137490316857";
const std::string kMercuryPassword("\x01\x02\x03\x04\x05\x06");
const std::string kIecPassword = "73915482";
const std::string kElvinPassword = "5173";
// "ZqbxnM?k-I<x" as it goes on the line: its characters in hexadecimal.
const std::string kA1140Identity = "5A7162786E4D3F6B2D493C78";
constexpr unsigned kA1800Tickets = 1;
constexpr unsigned kA1800TicketsSpoilingAPacket = 4;

std::vector<Row> rows() {
    const long now = tools::now();
    // A meter clock half a minute behind, so that the clock is corrected.
    auto epqs = [](metersim::EpqsDialect dialect) {
        return [dialect] {
            metersim::EpqsDescription meter = testing_support::epqsTestMeter(dialect);
            meter.clockOffset = -30;
            // A challenge's random byte followed by the reply's zeros can
            // repeat a secret byte and the zeros after it in the request,
            // and is hidden then: the challenges are the same every run.
            meter.challengeSeed = 1;
            return std::make_unique<metersim::EpqsEngine>(meter);
        };
    };
    auto alpha = [now](const char* name) {
        return [now, name] { return std::make_unique<metersim::AlphaEngine>(*metersim::namedAlphaMeter(name, now)); };
    };
    const auto alphaScramble = bytesOfFrames(alphaPasswordFrame, 5, 4);
    // The same tickets every run: a cipher's bytes decide how its echo
    // mixes with the meter's next packet.
    auto a1800 = [](unsigned ticketSeed) {
        return [ticketSeed] {
            metersim::C1218Description meter = metersim::a1800Meter();
            meter.ticketSeed = ticketSeed;
            return std::make_unique<metersim::C1218Engine>(meter);
        };
    };
    return {
        {"SL7000: the password in the association request", "meter-sl.so", "SL7000",
         [] { return std::make_unique<metersim::MeterEngine>(metersim::plainMeter()); }, "1", "1", kDlmsPassword, "",
         holding(kDlmsPassword), logOn, framesHolding(kDlmsPassword), kDlmsPassword},
        {"NIK: the password in the association request", "meter-nik.so", "NIK",
         [now] { return std::make_unique<metersim::MeterEngine>(metersim::nikMeter(metersim::demoNik(now))); },
         "12345678", "", kNikPassword, "", holding(kNikPassword), logOn, framesHolding(kNikPassword), kNikPassword},
        {"Mercury: the password's digits in the open-channel request", "meter-mercury.so", "Mercury",
         [now] { return std::make_unique<metersim::MercuryEngine>(*metersim::mercuryMeter("mercury-230", now)); },
         "1234", "300", "123456", "", holding(kMercuryPassword), logOn, framesHolding(kMercuryPassword),
         kMercuryPassword},
        {"ZMD_IEC: the password command before the clock is set", "meter-zmd-iec.so", "ZMD_IEC",
         [now] { return std::make_unique<metersim::IecMeterEngine>(metersim::zmdIecMeter(now)); }, "45678901", "",
         kIecPassword, "", holding(kIecPassword), logOnAndSetTime, framesHolding(kIecPassword), kIecPassword},
        {"LZQJ: the password with the clock written", "meter-lzqj.so", "LZQJ",
         [now] { return std::make_unique<metersim::IecMeterEngine>(metersim::lzqjMeter(now)); }, "45678901", "07",
         kIecPassword, "", holding(kIecPassword), logOnAndSetTime, framesHolding(kIecPassword), kIecPassword},
        {"Elvin: the password command before the clock is set", "meter-elvin.so", "Elvin",
         [now] { return std::make_unique<metersim::ElvinMeterEngine>(*metersim::namedElvinMeter("mp14t", now)); },
         "12345", "", "", "", holding(kElvinPassword), logOnAndSetTime, framesHolding(kElvinPassword), kElvinPassword},
        {"A1140: the profile area's identity", "meter-a1140.so", "A1140",
         [now] { return std::make_unique<metersim::A1140Engine>(metersim::a1140Meter(now)); }, "1", "1", "", "",
         holding(kA1140Identity), logOnAndReadProfile, framesHolding(kA1140Identity), kA1140Identity},
        {"A1800: the cipher of the meter's ticket", "meter-a1800.so", "A1800", a1800(kA1800Tickets), "1", "1", "", "",
         a1800Authentication, logOn, bytesOfFrames(a1800Authentication, 9, 8), "", 1, {7, 10}},
        {"A1800: the cipher of a ticket whose late echo spoils the next packet and ends in line noise gathered "
         "past its bound",
         "meter-a1800.so", "A1800", a1800(kA1800TicketsSpoilingAPacket), "1", "1", "", "", a1800Authentication, logOn,
         bytesOfFrames(a1800Authentication, 9, 8), "", 1, {7, 10}},
        {"EPQS: the correction constant and the answer to the meter's challenge", "meter-epqs.so", "EPQS",
         epqs(metersim::EpqsDialect::Epqs), "0123456789", "", "", testing_support::bothSecrets(), epqsCorrection,
         setTime, epqsSecrets, "", 1},
        {"LZQM: the correction constant and the answer to the meter's challenge", "meter-lzqm.so", "LZQM",
         epqs(metersim::EpqsDialect::Lzqm), "0123456789", "", "", testing_support::bothSecrets(), epqsCorrection,
         setTime, epqsSecrets, "", 1},
        {"Alpha: the scrambled password", "meter-alpha.so", "ALPHA", alpha("alpha"), "100045", "45", "5173", "",
         alphaPasswordFrame, logOn, alphaScramble, ""},
        {"EA: the scrambled password", "meter-ea.so", "ABBEAlpha1_1", alpha("ea"), "100023", "23", "5173", "",
         alphaPasswordFrame, logOn, alphaScramble, ""},
    };
}

// What a dump of bytes may look like: each byte as it is, but for those of
// `hidden` and those that may be hidden (their values among `mayHide`).
std::regex dumpOf(const std::string& hiddenForm, const std::vector<std::string>& bytes, const std::vector<bool>& hidden,
                  const std::vector<bool>& mayHide) {
    std::string pattern;
    auto escaped = [](const std::string& text) {
        std::string out;
        for (char c : text) out += std::string(std::isalnum(static_cast<unsigned char>(c)) ? "" : "\\") + c;
        return out;
    };
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        if (hidden[k]) {
            pattern += escaped(hiddenForm);
        } else if (mayHide[k]) {
            pattern += "(" + escaped(bytes[k]) + "|" + escaped(hiddenForm) + ")";
        } else {
            pattern += escaped(bytes[k]);
        }
    }
    return std::regex(pattern);
}

// Every answer to a frame that carried a secret is dumped, its first bytes
// (all that EPQS keeps of a long reply) as they came but for the meter's
// own secrets in them; a byte that repeats one of the secret's may be hidden
// (it may be what is left of the secret's echo).
void expectAnswersShown(const Row& row, const EchoingLine& line, const testing_support::PluginMeter& meter) {
    const std::string log = meter.allLines();
    const std::string dumped = dumpedBytes(meter.log);
    std::vector<bool> secretValue(256, false);
    for (const Frame& secret : row.secrets(line)) {
        for (unsigned char byte : secret) secretValue[byte] = true;
    }
    for (std::size_t k = 0; k < line.sent.size(); ++k) {
        if (!row.echoFrom(line.sent[k]) || line.answers[k].empty()) continue;
        const auto from = line.answers[k].begin() + static_cast<long>(row.answerDumpedFrom);
        const Frame answer(from, from + std::min<long>(kAnswerBytesCompared, line.answers[k].end() - from));
        std::vector<std::string> hex, text;
        std::vector<bool> hidden, mayHide;
        for (std::size_t at = 0; at < answer.size(); ++at) {
            hex.push_back(hexOf({answer[at]}) + " ");
            text.push_back(iecText({answer[at]}));
            hidden.push_back(at >= row.answerSecret.from && at - row.answerSecret.from < row.answerSecret.count);
            mayHide.push_back(secretValue[answer[at]]);
        }
        EXPECT_TRUE(std::regex_search(dumped, dumpOf("** ", hex, hidden, mayHide)) ||
                    std::regex_search(log, dumpOf("*", text, hidden, mayHide)))
            << tools::hexDump("", answer.data(), answer.size(), row.answerSecret) << "\n" << log;
    }
}

// A line the secret's frame is echoed on: at once in one of its forms, or
// on a slow line (300 or 9600 Bd, a meter answering 1.2 s after each frame,
// the echo of every frame before the secret's lost) whole behind the
// meter's answer, from 50 ms to 6 s late.
struct LineKind {
    std::string what;
    Echo echo;
    testing_support::Pace pace{};
};

std::vector<LineKind> lineKinds() {
    std::vector<LineKind> kinds;
    for (Echo echo : {Echo::None, Echo::Whole, Echo::StrayByteInFront, Echo::LeadingBytesLost, Echo::TrailingBytesLost,
                      Echo::SplitAcrossReads, Echo::ByteByByte}) {
        kinds.push_back({testing_support::echoName(echo), echo});
    }
    constexpr long long kPacingMs = 1200;
    for (const auto& [baud, byteMs] : {std::pair<const char*, long long>{"300 Bd", 37}, {"9600 Bd", 1}}) {
        for (long long late : {50LL, 1000LL, 6000LL}) {
            kinds.push_back({std::string(testing_support::echoName(Echo::AfterTheAnswer)) + " " + std::to_string(late) +
                                 " ms late at " + baud,
                             Echo::AfterTheAnswer, {byteMs, kPacingMs, late}});
        }
    }
    return kinds;
}

// The read time-out of a port on a slow line: the meter's answer 1.2 s
// after a frame comes within it.
constexpr int kSlowLineReadTimeoutMs = 3000;

TEST(EchoedSecrets, NoFormOfASecretReachesTheLogFromAnEchoingLineTheMetersAnswerIsDumped) {
    const testing_support::PinnedTimeZone zone{"MSK-3"};
    const long start = testing_support::localTime(2024, 5, 15, 10, 7, 0);
    testing_support::FakeClock clock{start};
    for (const Row& row : rows()) {
        for (const LineKind& kind : lineKinds()) {
            SCOPED_TRACE(std::string(row.what) + ", " + kind.what);
            // Each run from the same moment, however long the last one took on a slow line.
            clock.set(start);
            testing_support::TempRoot root;
            if (!row.settings.empty()) testing_support::writePluginSettings(root, row.settings);
            std::unique_ptr<metersim::Engine> engine = row.engine();
            EchoingLine line(*engine, kind.echo, row.echoFrom, row.secretOnLine, kind.pace);
            testing_support::PluginMeter meter(*engine, row.plugin, row.name);
            ASSERT_NE(meter.driver, nullptr);
            if (kind.pace.byteMs > 0) meter.readTimeoutMs = kSlowLineReadTimeoutMs;
            meter.init(row.serial, row.address, row.password, &line);
            row.act(*meter.driver);

            const std::string log = meter.allLines();
            const std::vector<Frame> secrets = row.secrets(line);
            ASSERT_FALSE(secrets.empty()) << "the secret was never sent";
            for (const Frame& secret : secrets) EXPECT_EQ(formsFound(log, secret), std::vector<std::string>{}) << log;
            if (kind.echo == Echo::None) expectAnswersShown(row, line, meter);
        }
    }
}

}  // namespace echoed_secrets
