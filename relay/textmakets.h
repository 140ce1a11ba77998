#pragma once

#include <string>

#include "imaket.h"

namespace outprotocol {
namespace mailmakets {

// A value as the text makets write it: rounded half up to digits decimals
// (negative values truncated), in the stream's default notation, padded with
// zeros to digits places after the point.
std::string formValue(double value, int digits);

// The frame common to the text makets: the header with the code, the local
// date of the day and the description, one line per polling port, meter and
// channel, and the trailer.
class TextMaket : public IMaket {
public:
    tools::spbyte<char> formMaket(long day) override;

protected:
    TextMaket(sqlite3* const& db, tools::DBMan* dbLayer, std::string code) : IMaket(db, dbLayer), code(std::move(code)) {}
    // The number the line head carries for a channel 1 to 4.
    virtual int channelNumber(int channel) const { return channel; }
    // The fields of a line, each ":" and a value or nothing.
    virtual std::string fields(const Schet& meter, int channel, long day) = 0;
    // The day sum and the value of each interval 1 to slots of the rows read.
    std::string profileFields(const std::list<DGR>& rows, int slots) const;

private:
    std::string header(long day);
    const std::string code;
};

// Hourly energy: the day sum and hours 1 to 24.
class Maket30817 : public TextMaket {
public:
    Maket30817(sqlite3* const& db, tools::DBMan* dbLayer) : TextMaket(db, dbLayer, "30817") {}

protected:
    std::string fields(const Schet& meter, int channel, long day) override;
};

// Half-hourly energy: the day sum and half-hours 1 to 48.
class Maket30917 : public TextMaket {
public:
    Maket30917(sqlite3* const& db, tools::DBMan* dbLayer) : TextMaket(db, dbLayer, "30917") {}

protected:
    std::string fields(const Schet& meter, int channel, long day) override;
};

// Readings at the start of the day by tariff zone; R- is written as channel 5.
class Maket30818 : public TextMaket {
public:
    Maket30818(sqlite3* const& db, tools::DBMan* dbLayer) : TextMaket(db, dbLayer, "30818") {}

protected:
    int channelNumber(int channel) const override { return channel == 4 ? 5 : channel; }
    std::string fields(const Schet& meter, int channel, long day) override;
};

}  // namespace mailmakets
}  // namespace outprotocol
