#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ConfigLoader.h"
#include "data/logreader.h"

namespace tools {
class Logger;
}

// The four discrete inputs (pulse counters in /var/sd/din/din1..din4, four
// bytes of a signed count in the processor's byte order; day logs
// PortDIN_id1.log..PortDIN_id4.log below /var/sd/log/) and the four
// outputs, which this system does not drive.
class DIOProtocol {
public:
    // The pulse-counting side: reads the inputs' modes from Pollmaster.conf
    // and makes /var/sd/din when it is missing.
    DIOProtocol();
    ~DIOProtocol();
    DIOProtocol(const DIOProtocol&) = delete;
    DIOProtocol& operator=(const DIOProtocol&) = delete;
    void start() {}
    // One pulse on input index 0 to 3.
    void dinCounter(int index);
    int dinEvent(int value) { return value; }
    // A signal on input index 0 to 3, by the input's mode: a counting input
    // counts it, an alarm input writes it to its day log, others ignore it.
    void dinSignal(int index);

    // The count of input 1 to 4; -1 when it cannot be read.
    static int getDINCounter(int n);
    // False for a number that is no input, or a counter that could not be written.
    static bool resetCounter(int n);
    // Today's log of input 1 to 4; nothing when there is none.
    static std::optional<tools::LogText> getLog(int n);
    static int setDOUT(int n, int value);
    static int getDOUTVal(int n);

private:
    struct InputLogs;
    // The four loggers are shared by all objects and freed with the last.
    static std::shared_ptr<InputLogs> sharedLogs();

    tools::ConfigLoader config_;
    std::shared_ptr<InputLogs> logs_;
};

class Replacement;
struct PageHandlers;

// The page tokens of the discrete inputs and outputs.
void set_digPortSignal(Replacement& page);
void setNullDigPortImp(Replacement& page);
std::string show_OnOffdigOutPort(const std::string& n);
std::string show_kolImpdigPort(const std::string& n);
// Today's log of input n as a table, made as the page is sent; "Логи
// отсутствуют!" when it is empty.
void showLogDigPortSign(Replacement& page, const std::string& n);
void show_digPortMode(Replacement& page, const std::string& n);
void isCheckedDigPort(Replacement& page, const std::string& n);

// The discrete inputs and outputs page's tokens.
void registerDiscreteInputTokens(PageHandlers& handlers);
