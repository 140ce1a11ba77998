#pragma once

// The base of the objects that answer the emulated meter's GET requests, one
// class per COSEM object, and the request record the server fills for them.
//
//   std::unique_ptr<IService> service(ServiceFactory::createService(base, meter, &request));
//   service->setLogger(log);
//   std::unique_ptr<dlms_Block> replies = service->getData();
//
// The reply list: one element is a normal answer (a dlms_ERROR alone is a
// data-access-result); two or more are a dlms_Integer32 with the number of
// array elements followed by one dlms_Block per data block; empty sends nothing.

#include <functional>
#include <memory>
#include <string>

#include "dbman.h"
#include "dlms_types.h"
#include "logger.h"
#include "records.h"
#include "clock/serveddate.h"

// One GET request as the server parsed it.
struct service_info {
    int classId = 0;
    int attributeId = 0;
    std::unique_ptr<dlms_OBISNAME> obisName;
    // For the load profile: start and end of the range as two date-times.
    std::unique_ptr<dlms_Block> selector;
};

// The data-access-result codes a service reports.
enum dlsm_service_errors : unsigned char {
    SERVICE_WRONG_TYPE = 3,
    SERVICE_OTHER_REASON = dlms_ERROR::otherReason,
};

// The three wordings of the line a service logs for a request of a type it
// does not answer; upper systems' log readers match each.
inline constexpr const char* kWrongTypeText = "Неверный индекс класса и индекса артибута в запросе";
inline constexpr const char* kWrongAttributeText = "Неверный индекс класса и индекса атрибута в запросе";
inline constexpr const char* kWrongIndexText = "Неверный индекс класса и индекс артибута в запросе";
// Logged when a read failed.
inline constexpr const char* kReadFailed = "Ошибка чтения базы данных";

// Where the services read: the data-base file and the SQLite library, and
// the trusted date the server serves by.
struct DataBaseLocation {
    std::string file;
    std::string library;
    std::shared_ptr<tools::ServedDate> date;
};

class IService {
public:
    IService() = default;
    explicit IService(int type) : type_(type) {}
    IService(int type, DataBaseLocation base, const Schet& meter) : base_(std::move(base)), meter_(meter), type_(type) {}
    IService(int type, DataBaseLocation base, const Schet& meter, dlms_Block* parameters)
        : base_(std::move(base)), parameters_(parameters), meter_(meter), type_(type) {}
    virtual ~IService() = default;
    IService(const IService&) = delete;
    IService& operator=(const IService&) = delete;

    virtual std::unique_ptr<dlms_Block> getData() = 0;
    // The OBIS number the service answers for; 0 for the error service.
    virtual long long getType() const = 0;

    void setLogger(tools::Logger* log) { log_ = log; }

    static std::unique_ptr<dlms_Block> error(dlsm_service_errors code = SERVICE_OTHER_REASON);

protected:
    // Code 3 after the log line, unless the request's type is accepted.
    std::unique_ptr<dlms_Block> wrongType(const std::string& className, const char* text = kWrongTypeText);
    bool typeIs(int accepted) const { return type_ == accepted; }
    // A reply list of one value, sent as that value's own encoding.
    static std::unique_ptr<dlms_Block> single(dlms_Object* value);
    // Opens the data base for read, hands it to read and closes it on every
    // path; null when it cannot be opened.
    std::unique_ptr<dlms_Block> withDataBase(
        const std::function<std::unique_ptr<dlms_Block>(tools::DBMan&, sqlite3*)>& read, const std::string& sender,
        const char* openFailure = "Невозможно открыть файл базы данных");
    void toLog(const std::string& sender, const std::string& text, tools::TypeMessage type) const;
    // Code 250 after the log line of a failed read (busy, locked, damaged
    // file), which is not the same as no data.
    std::unique_ptr<dlms_Block> readFailed(const std::string& sender) const;
    // The latest time a value the box's clock stamped may bear to be served
    // as the newest, by the server's trusted date.
    tools::Read<long> newestServable(tools::DBMan& manager, sqlite3* db) const {
        return base_.date->newestServable(manager, db);
    }

    const Schet& meter() const { return meter_; }
    const dlms_Block* parameters() const { return parameters_.get(); }

private:
    DataBaseLocation base_;
    std::unique_ptr<dlms_Block> parameters_;
    Schet meter_;
    int type_ = 0;
    tools::Logger* log_ = nullptr;
};

// The answer to everything no service serves: the data-access-result 250.
class ErrorService : public IService {
public:
    std::unique_ptr<dlms_Block> getData() override { return error(); }
    long long getType() const override { return 0; }
};
