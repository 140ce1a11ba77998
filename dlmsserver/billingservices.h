#pragma once

// The register (billing) readings of the addressed meter as an SL7000 sends
// them: the stored billing periods, their number, and the current totals and
// tariff-zone registers. All read the feeder's d_autoread rows.

#include <functional>
#include <list>

#include "iservice.h"
#include "saturate.h"

// What the billing services share: the energy value of a register and the
// unused register the readers expect after the direction registers.
class BillingService : public IService {
public:
    BillingService(int type, DataBaseLocation base, const Schet& meter, dlms_Block* parameters = nullptr)
        : IService(type, std::move(base), meter, parameters) {}

    // REG(255.n.255.8.0.255, 0, 0, no unit).
    static dlms_Struct* getNullRecord(int n);

protected:
    // The stored kWh as Wh, rounded halves away from zero, in a long64:
    // a concentrator's registers run past the 4.3 GWh of 32 bits.
    dlms_Integer64* energy(float value);
    // Starts a reply: nothing saturated yet.
    void beginReply() { fit_ = Saturation(); }
    void logSaturation(const std::string& sender) const;
    // Error 250 for readings that could not be had: logged as a failed read,
    // or as none when the read found none.
    std::unique_ptr<dlms_Block> nothingRead(const tools::Read<std::list<DAutoread>>& rows, const std::string& sender,
                                            const char* none) const;
    // The reply holding what build makes of the current readings (oldest
    // first, at most four); error 250 after a log line when the data base
    // cannot be opened, the read fails or there are none (noReadings).
    std::unique_ptr<dlms_Block> withCurrentReadings(
        const std::string& sender, const char* noReadings,
        const std::function<dlms_Object*(const std::list<DAutoread>&)>& build);

private:
    Saturation fit_;
};

class BillingDataService : public BillingService {
public:
    // Periods sent at most, and when the request names none.
    static constexpr int mostPeriods = 18;

    using BillingService::BillingService;
    std::unique_ptr<dlms_Block> getData() override;
    long long getType() const override { return dlms_OBISNAME::number(0, 1, 98, 1, 0, 255); }

    // REG(1.1.c'.8.0.255, E(v), 0, Wh), c' = c + 20 * (zone - 1).
    dlms_Struct* getNextRecord(int c, int zone, float v);
    // XREG(1.1.c.8.d.255, E(v), 0, Wh, null, null).
    dlms_Struct* getSomeRecord(int c, int d, float v);
    // XREG(obis, 0, 0, A, null, DT(t)).
    static dlms_Struct* getSomeLastRecord(long t, const std::string& obis);

private:
    using Row = std::list<DAutoread>::const_iterator;

    int periodsAsked() const;
    // The entry of the period that begins at row; row moves past its rows.
    dlms_Struct* periodEntry(Row& row, Row end);
    void addDirections(Row& row, Row end, dlms_Struct* energyList, dlms_Struct* rateList);
    void addMissingDirection(int k, const int (&zones)[4], dlms_Struct* energyList, dlms_Struct* rateList);
};

class CountBillingDataRecService : public BillingService {
public:
    using BillingService::BillingService;
    std::unique_ptr<dlms_Block> getData() override;
    long long getType() const override { return dlms_OBISNAME::number(0, 0, 0, 1, 1, 255); }
};

class CurrentBillingDataService : public BillingService {
public:
    using BillingService::BillingService;
    std::unique_ptr<dlms_Block> getData() override;
    long long getType() const override { return dlms_OBISNAME::number(255, 255, 98, 133, 2, 255); }

    // REG(1.1.c.8.0.255, E(v), 0, unit).
    dlms_Struct* getNextRecord(int c, float v, unsigned char unit);

private:
    // The registers of the directions stored at the first time.
    dlms_Array* totals(const std::list<DAutoread>& rows);
    void addDirection(dlms_Struct* list, int r, float total);
};

class CurrentZoneBillingDataService : public BillingService {
public:
    using BillingService::BillingService;
    std::unique_ptr<dlms_Block> getData() override;
    long long getType() const override { return dlms_OBISNAME::number(255, 255, 98, 133, 1, 255); }

    // XREG(1.1.c.8.d.255, E(v), 0, Wh or varh, status 5330718, null).
    dlms_Struct* getNextRecord(int c, int d, float v);

private:
    // The tariff registers of the rows of the first time.
    dlms_Array* zones(const std::list<DAutoread>& rows);
    void logReading(const DAutoread& row) const;
};
