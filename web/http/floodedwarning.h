#pragma once

#include <chrono>
#include <string>

#include "floodedlines.h"
#include "logger.h"

// The web server's program log, Webpanel.log below the platform's log root.
// This is the one place the web server writes it: start-up lines and the
// record of what a writer saved are written whole through writeProgramLog;
// every line a client's request causes goes through FloodedWarning.
void writeProgramLog(const std::string& sender, const std::string& text, tools::TypeMessage type);

// The senders of its lines: the server's own, and a user's, followed by the name.
inline constexpr char kServerSender[] = "WebServer. ";
inline constexpr char kUserSenderPrefix[] = "WebServer. User: ";

// The rate limit of the lines a client's request causes (refused rights, a
// page's failed read or bad value, logins, refused or late connections):
// tools::FloodedLines (floodedlines.h) on the program log, ticked by the
// server loop.
class FloodedWarning {
public:
    static constexpr std::chrono::seconds kGap = tools::FloodedLines::kGap;
    static constexpr size_t kMaxSourcesPerFamily = tools::FloodedLines::kMaxSourcesPerFamily;
    static constexpr size_t kMaxKindsPerSource = tools::FloodedLines::kMaxKindsPerSource;

    static void write(const std::string& family, const std::string& kind, const std::string& source,
                      const std::string& sender, const std::string& text, tools::TypeMessage type) {
        lines().write(family, kind, source, sender, text, type);
    }
    // Ends every burst whose gap has passed: the tick of the server loop.
    static void endBursts() { lines().endBursts(); }
    // True while some burst holds lines left out: the loop must tick again.
    static bool burstsOpen() { return lines().burstsOpen(); }

private:
    static tools::FloodedLines& lines();
};

// The families of lines.
namespace logfamily {
inline constexpr char kRightsRefused[] = "rights refused";
// A page's failed read, bad value or failed write.
inline constexpr char kPageFault[] = "page fault";
inline constexpr char kLoginRefused[] = "login refused";
inline constexpr char kLoginSucceeded[] = "login succeeded";
inline constexpr char kClearTextPassword[] = "password stored in clear text";
inline constexpr char kConnectionRefused[] = "connection refused";
// Who holds the places while newcomers are refused for want of one.
inline constexpr char kPlacesHeld[] = "places held";
inline constexpr char kRequestLate[] = "request late";
inline constexpr char kRoomMade[] = "room made";
inline constexpr char kReplyRefused[] = "reply refused";
inline constexpr char kReplyNotTaken[] = "reply not taken";
inline constexpr char kReplyInMemory[] = "reply kept in memory";
}  // namespace logfamily
