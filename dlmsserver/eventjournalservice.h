#pragma once

// The event journal: the meter's newest events translated from the system's
// common event codes into SL7000 codes, sent in data blocks.

#include <list>

#include "iservice.h"

class EventJournalService : public IService {
public:
    // Entries per data block.
    static constexpr int entriesPerBlock = 146;

    EventJournalService(int type, DataBaseLocation base, const Schet& meter)
        : IService(type, std::move(base), meter) {}
    std::unique_ptr<dlms_Block> getData() override;
    long long getType() const override { return dlms_OBISNAME::number(0, 0, 99, 98, 0, 255); }

    // The SL7000 codes of one common event code; empty when it has none.
    static std::list<int> gostcodeToSl(int commonCode);
    // Same local date.
    static bool CcompareDays_(long first, long second);

private:
    std::unique_ptr<dlms_Block> journal(const std::list<DJournal>& events, int allEvents) const;
};
