#pragma once

// d_GR is keyed (idFiders, Dr, DT) in files made now: a channel's rows by
// time lie together, a feeder's rows by time do not. A reader of a feeder's
// rows whatever the channel walks the feeder's channels, one seek each, and
// seeks each channel's rows by time, so what it costs stays flat in the
// history kept. Files made before are keyed (idFiders, DT, Dr) and get the
// key d_GR_channel (idFiders, Dr, DT) (DBMan::addChannelIndexes), which the
// same statements take.

// "channels(feeder, channel)": for each feeder the query `feeders` gives (a
// text literal; its column named feeder) its d_GR channels in order, one
// seek each; the feeder's last row, channel null, stands for its rows
// without a channel: a row's strand is "idFiders is feeder and Dr is channel".
#define KESTROVA_PROFILE_CHANNELS(feeders)                                                                    \
    "channels(feeder, channel) as (select feeder, (select min(Dr) from d_GR where idFiders is feeder and Dr " \
    "is not null) from (" feeders ") union all select feeder, (select min(Dr) from d_GR where idFiders is "   \
    "feeder and Dr > channel) from channels where channel is not null)"

// The channels of the feeder bound first (?1), to open a statement.
#define KESTROVA_FEEDER_CHANNELS "with recursive " KESTROVA_PROFILE_CHANNELS("select ?1 as feeder") " "
