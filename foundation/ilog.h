#pragma once

#include <string>

namespace ptools {

// The log interface drivers and programs write through. Slot order is part of the
// plug-in ABI. No virtual destructor: an object is destroyed through its own class.
class ILog {
public:
    virtual int SetLogFile(const char* path) = 0;
    virtual int SaveMessage(std::string sender, std::string text, int type) = 0;

protected:
    ~ILog() = default;
};

}  // namespace ptools
