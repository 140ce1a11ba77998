// A connection that hands back what was sent to it, for the catalogue and
// polling tests; a port whose address is "refuse" cannot be connected. Built
// also as broken variants: without destroy, with an unresolved symbol, and one
// that makes no object once KESTROVA_LOOPBACK_REFUSE_CREATE is set.
#include <cstdlib>
#include <deque>
#include <string>

#include "connection.h"
#include "ledger.h"
#include "plugin_export.h"

namespace {

class LoopbackConnection final : public connection::Connection {
public:
    std::string getDeviceName() override { return device_; }
    void setDeviceName(std::string name) override { device_ = std::move(name); }
    void setExternalParameter(Ports port) override { device_ = port.ipadres; }
    int getConnectionStatus() override { return status_; }
    // The plug-in's own file, so a test can tell copies apart.
    std::string getDescriptions() override { return ledger::ownPath(); }
    std::string getName() override { return "LOOP"; }
    bool connecting() override {
        if (device_ == "refuse") {
            lastError = "refused by the test";
            return false;
        }
        status_ = 1;
        return true;
    }
    bool disconnect() override {
        status_ = 4;
        return true;
    }
    bool standby() override {
        status_ = 3;
        return true;
    }
    std::string getVersion() override { return "1.0"; }
    int send(int, unsigned char* data, int length) override {
        if (status_ != 1) {
            lastError = "not connected";
            return -1;
        }
        pending_.insert(pending_.end(), data, data + length);
        sentTotal += length;
        return length;
    }
    int receive(int, unsigned char* buffer, int length) override {
        int count = 0;
        for (; count < length && !pending_.empty(); ++count) {
            buffer[count] = pending_.front();
            pending_.pop_front();
        }
        receivedTotal += count;
        return count == length ? length : -2;
    }

private:
    ledger::Mark mark_{static_cast<connection::Connection*>(this)};
    std::string device_;
    int status_ = 0;
    std::deque<unsigned char> pending_;
};

}  // namespace

#if defined(LOOPBACK_WITHOUT_DESTROY)
KESTROVA_PLUGIN_EXPORT connection::Connection* create() { return new LoopbackConnection; }
#elif defined(LOOPBACK_UNRESOLVED)
extern "C" __attribute__((visibility("default"))) void kestrova_symbol_nobody_defines();
KESTROVA_PLUGIN_EXPORT connection::Connection* create() {
    kestrova_symbol_nobody_defines();
    return new LoopbackConnection;
}
KESTROVA_PLUGIN_EXPORT void destroy(connection::Connection* object) { delete static_cast<LoopbackConnection*>(object); }
#elif defined(LOOPBACK_REFUSING_CREATE)
KESTROVA_PLUGIN_EXPORT connection::Connection* create() {
    return std::getenv("KESTROVA_LOOPBACK_REFUSE_CREATE") ? nullptr : new LoopbackConnection;
}
KESTROVA_PLUGIN_EXPORT void destroy(connection::Connection* object) { delete static_cast<LoopbackConnection*>(object); }
#else
KESTROVA_PLUGIN(connection::Connection, LoopbackConnection)
#endif
