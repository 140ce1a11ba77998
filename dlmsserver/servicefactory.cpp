/*
 * Maps the OBIS code of a GET request to a new object of the service that answers it.
 * createService() looks the code up in one static table whose rows hold maker functions, then
 * calls the maker it finds. withMeter() serves the classes built from the common arguments alone,
 * while other makers also take a range, a period count or the whole name out of the request.
 */
#include "servicefactory.h"

#include <functional>
#include <map>

#include "billingservices.h"
#include "demandservices.h"
#include "eventjournalservice.h"
#include "identityservices.h"
#include "instantservices.h"
#include "phaseservices.h"
#include "profileservices.h"

namespace {

using Maker = std::function<IService*(int type, const DataBaseLocation&, const Schet&, service_info&)>;

// F is 255 in every key, so the rows spell out only A to E.
constexpr long long obis(int a, int b, int c, int d, int e) { return dlms_OBISNAME::number(a, b, c, d, e, 255); }

// Service must have a constructor taking the type, the location and the meter; the request itself
// goes unused.
template <class Service>
Maker withMeter() {
    return [](int type, const DataBaseLocation& base, const Schet& meter, service_info&) {
        return new Service(type, base, meter);
    };
}

// The load profile needs the range the request selected.
Maker profileData() {
    return [](int type, const DataBaseLocation& base, const Schet& meter, service_info& request) -> IService* {
        // Tested before the release below, so the profile service is not built without a range to
        // read.
        if (!request.selector || request.selector->isEmpty()) return new ErrorService();
        // release() hands the selector over and leaves the request's pointer null, so a second
        // call with the same request would get the ErrorService above.
        return new ProfileDataService(type, base, meter, request.selector.release());
    };
}

// The number of periods asked for is F - 100, F read unsigned (255 gives 155).
Maker billingPeriods() {
    return [](int type, const DataBaseLocation& base, const Schet& meter, service_info& request) {
        const int f = request.obisName->toArray()[dlms_OBISNAME::nameSize - 1];
        auto parameters = new dlms_Block();
        // F - 100 runs from -100 to 155, which a signed byte could not hold: 102 asks for 2
        // periods, 255 for 155.
        parameters->push_back(new dlms_Integer16(static_cast<short>(f - 100)));
        return new BillingDataService(type, base, meter, parameters);
    };
}

// The capture objects depend on the profile asked for, F as requested.
Maker capturedProfile() {
    return [](int type, const DataBaseLocation& base, const Schet& meter, service_info& request) {
        return new OthersReqService(type, base, meter, *request.obisName);
    };
}

// The map is built on the first call and then only read. Returning a reference keeps the iterator
// and the end() that createService() compares on the same map.
const std::map<long long, Maker>& table() {
    static const std::map<long long, Maker> makers{
        {obis(0, 0, 1, 0, 0), [](int type, const DataBaseLocation&, const Schet&, service_info&) {
             // TimeService is built from the type alone, so withMeter() does not fit it.
             return new TimeService(type);
         }},
        {obis(0, 0, 0, 1, 1), withMeter<CountBillingDataRecService>()},
        {obis(0, 0, 96, 1, 255), withMeter<SerialReqService>()},
        {obis(0, 0, 97, 97, 1), withMeter<FatalErrorReqService>()},
        {obis(0, 0, 97, 97, 2), withMeter<NonFatalErrorReqService>()},
        {obis(0, 0, 98, 133, 5), withMeter<DemandRegReqService>()},
        {obis(0, 0, 98, 133, 61), capturedProfile()},
        {obis(0, 0, 98, 133, 62), capturedProfile()},
        {obis(0, 0, 98, 133, 63), capturedProfile()},
        {obis(0, 0, 98, 133, 64), capturedProfile()},
        {obis(0, 0, 98, 133, 65), capturedProfile()},
        {obis(0, 0, 98, 135, 4), withMeter<AllConsumpReqService>()},
        {obis(0, 0, 99, 1, 0), profileData()},
        {obis(0, 0, 99, 98, 0), withMeter<EventJournalService>()},
        {obis(0, 0, 99, 128, 1), withMeter<ProfileDataParamsService>()},
        {obis(0, 0, 133, 0, 2), withMeter<ChannelCfgService>()},
        {obis(0, 0, 136, 0, 1), withMeter<MeterConfigService>()},
        {obis(0, 0, 136, 0, 2), withMeter<ChannelConfigService>()},
        {obis(0, 0, 142, 1, 1), withMeter<FirmwareIdReqService>()},
        {obis(0, 1, 98, 1, 0), billingPeriods()},
        {obis(1, 1, 14, 7, 0), withMeter<FreqReqService>()},
        {obis(1, 1, 98, 128, 1), withMeter<PhaseAnglesService>()},
        {obis(1, 1, 98, 128, 2), withMeter<NeutralReqService>()},
        {obis(1, 1, 98, 128, 3), withMeter<CurrentPowersService>()},
        {obis(1, 1, 98, 128, 4), withMeter<Phase_V_and_A_Service>()},
        {obis(1, 1, 98, 128, 5), withMeter<PowerFactorReqService>()},
        {obis(1, 1, 98, 128, 6), withMeter<PhaseOffsetReqService>()},
        {obis(1, 1, 98, 134, 3), withMeter<AllRmsReqService>()},
        {obis(1, 1, 98, 135, 1), withMeter<AllFreqReqService>()},
        {obis(1, 1, 98, 135, 2), withMeter<AllTemperaturesReqService>()},
        {obis(255, 255, 98, 133, 1), withMeter<CurrentZoneBillingDataService>()},
        {obis(255, 255, 98, 133, 2), withMeter<CurrentBillingDataService>()},
    };
    return makers;
}

}  // namespace

IService* ServiceFactory::createService(const DataBaseLocation& base, const Schet& meter, service_info* request) {
    if (request == nullptr || !request->obisName) return new ErrorService();
    auto row = table().find(request->obisName->getType());
    if (row == table().end()) return new ErrorService();
    // The type passed on is the sum of class and attribute: class 7 with attribute 2 gives 9.
    return row->second(request->classId + request->attributeId, base, meter, *request);
}
