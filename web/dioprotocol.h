#pragma once

#include <string>

// The four discrete inputs (pulse counters in /var/sd/din/din1..din4, four
// bytes of a signed count in the processor's byte order) and the four
// outputs, which this system does not drive.
class DIOProtocol {
public:
    // The pulse-counting side: makes /var/sd/din when it is missing.
    DIOProtocol();
    void start() {}
    // One pulse on input index 0 to 3.
    void dinCounter(int index);
    int dinEvent(int value) { return value; }

    // The count of input 1 to 4; -1 when it cannot be read.
    static int getDINCounter(int n);
    static void resetCounter(int n);
    static int setDOUT(int n, int value);
    static int getDOUTVal(int n);
};

class Replacement;

// The page tokens of the discrete inputs and outputs.
void set_digPortSignal(Replacement& page);
void setNullDigPortImp(Replacement& page);
std::string show_OnOffdigOutPort(const std::string& n);
std::string show_kolImpdigPort(const std::string& n);
void show_digPortMode(Replacement& page, const std::string& n);
void isCheckedDigPort(Replacement& page, const std::string& n);
