/*
 * Answers four profile-buffer requests, each with an array around one structure of register
 * entries. Angles, currents and voltages come from the newest row through withLastValues(); power
 * factors and phase offsets are constants and open no data base. For measured values a local
 * Saturation gathers what had to be held at a limit, so its note is logged only after the loop.
 */
#include "phaseservices.h"

#include <cmath>

#include "identityservices.h"
#include "registerentries.h"

std::unique_ptr<dlms_Block> PhaseAnglesService::getData() {
    if (!typeIs(kProfileBuffer)) return wrongType("PhaseAnglesService");
    const char* const sender = "PhaseAnglesService.";
    return withLastValues([&](const DMultim& values) {
        Saturation fit;
        // The order here is the order in the reply. The last angle has no source field and is sent
        // as 0.
        const struct {
            const char* name;
            float angle;
        } angles[] = {
            {"1.1.81.7.40.255", values.PFANGA}, {"1.1.81.7.51.255", values.PFANGB},
            {"1.1.81.7.62.255", values.PFANGC}, {"1.1.81.7.10.255", values.PHANGB},
            {"1.1.81.7.20.255", values.PHANGC}, {"1.1.81.7.21.255", 0.0f},
        };
        auto row = new dlms_Struct();
        // Whole degrees only; the scaler -1 sends them with a zero tenth.
        for (const auto& angle : angles) {
            // Truncation goes toward zero and comes before scaling: 36.87 gives 36, then 360, and
            // -12.9 gives -12, then -120. The signed type keeps negative angles.
            const int tenths = fit.fit<int>(std::trunc(angle.angle), 10.0);
            row->push_back(registerEntry(angle.name, new dlms_Integer32(tenths), -1, dlms_unit::degree));
        }
        if (fit.held() > 0) toLog(sender, fit.note(), tools::MSG_WARNING);
        return single(arrayOf(row));
    }, sender);
}

std::unique_ptr<dlms_Block> Phase_V_and_A_Service::getData() {
    if (!typeIs(kProfileBuffer)) return wrongType("Phase_V_and_A_Service");
    const char* const sender = "Phase_V_and_A_Service.";
    return withLastValues([&](const DMultim& values) {
        Saturation fit;
        // factor and scaler must stay inverse, 1000 with -3 and 10 with -1, or the reader gets a
        // wrong magnitude. 5.25 A goes out as 5250 and 230.5 V as 2305.
        const struct {
            const char* name;
            float value;
            double factor;
            int scaler;
            unsigned char unit;
        } phases[] = {
            {"1.1.31.7.0.255", values.IA, 1000.0, -3, dlms_unit::ampere},
            {"1.1.51.7.0.255", values.IB, 1000.0, -3, dlms_unit::ampere},
            {"1.1.71.7.0.255", values.IC, 1000.0, -3, dlms_unit::ampere},
            {"1.1.32.7.0.255", values.UA, 10.0, -1, dlms_unit::volt},
            {"1.1.52.7.0.255", values.UB, 10.0, -1, dlms_unit::volt},
            {"1.1.72.7.0.255", values.UC, 10.0, -1, dlms_unit::volt},
        };
        auto row = new dlms_Struct();
        for (const auto& phase : phases) {
            // 32 bits: currents in mA past 65 A, voltages in tenths past 6.5 kV.
            const unsigned sent = fit.fit<unsigned>(phase.value, phase.factor);
            row->push_back(registerEntry(phase.name, new dlms_Unsigned32(sent), phase.scaler, phase.unit));
        }
        if (fit.held() > 0) toLog(sender, fit.note(), tools::MSG_WARNING);
        return single(arrayOf(row));
    }, sender);
}

std::unique_ptr<dlms_Block> PowerFactorReqService::getData() {
    if (!typeIs(kProfileBuffer)) return wrongType("PowerFactorReqService", kWrongAttributeText);
    auto row = new dlms_Struct();
    for (const char* name : {"1.1.33.7.0.255", "1.1.53.7.0.255", "1.1.73.7.0.255", "1.1.13.7.0.255"}) {
        // 10000 with scaler -4 reads as 1.0 for each name.
        row->push_back(registerEntry(name, new dlms_Integer16(10000), -4, dlms_unit::none));
    }
    return single(arrayOf(row));
}

std::unique_ptr<dlms_Block> PhaseOffsetReqService::getData() {
    if (!typeIs(kProfileBuffer)) return wrongType("PhaseOffsetReqService", kWrongAttributeText);
    // The position gives the fifth group of the name: 315 goes under 1.1.96.50.1 and -470 under
    // 1.1.96.50.6, so reordering reassigns the values.
    static const short offsets[] = {315, -382, -491, -524, -140, -470};
    auto row = new dlms_Struct();
    int phase = 1;
    for (short offset : offsets) {
        row->push_back(registerEntry(obisText(1, 1, 96, 50, phase++), new dlms_Integer16(offset), 0,
                                     dlms_unit::none));
    }
    return single(arrayOf(row));
}
