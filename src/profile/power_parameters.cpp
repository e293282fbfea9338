/*
 * Fills the rider's parameter record with start values, converts between the record and raw bytes,
 * and supplies the table that ties fields to input rows. Both conversions take a span of exactly
 * the record's size, so a buffer of another fixed length does not compile. One of them aliases the
 * bytes, the other copies them.
 */
#include "profile/power_parameters.h"

#include <cstring>

void set_power_defaults(PowerParameters &p) {
    // Zeroes pad108 as well: RidingTime compares riders byte by byte, so stray padding would make
    // equal riders differ.
    p = PowerParameters{};
    p.windStrength = 3;
    p.windDirection = 15;
    p.mass = 85;
    p.rollingResistance = 0.006;
    p.temperature = 20;
    p.airPressure = 1013.25;
    p.Pvd = 30;
    p.Pmax = 320;
    p.PT = 1.94;
    p.cwAvd = 23 / 3.6;
    p.cwAmax = 0.45;
    p.cwAmin = 0.25;
    p.cwAT = 10;
    p.fightWind = 0;
    p.aBreak = 2;
    p.aRadial = 5;
    p.formEfficiency = 93;
    p.metabolicEfficiency = 24;
    p.bodyHeight = 1.8;
    p.targetPower = 320;
}

PowerParameters default_power_parameters() {
    PowerParameters p;
    set_power_defaults(p);
    return p;
}

PowerParameters &power_parameters_of(std::span<std::uint8_t, sizeof(PowerParameters)> bytes) {
    // Writes through the reference change the caller's bytes, which must outlive it.
    return *reinterpret_cast<PowerParameters *>(bytes.data());
}

PowerParameters power_parameters_from(std::span<const std::uint8_t, sizeof(PowerParameters)> bytes) {
    PowerParameters p;
    std::memcpy(&p, bytes.data(), sizeof p);
    return p;
}

std::span<const PowerParameterRow> power_parameter_rows() {
    using P = PowerParameters;
    // fightWind has no row because a row can point at double members only. Static storage keeps
    // the returned span valid after the call.
    static const PowerParameterRow rows[] = {
        {&P::windStrength, "wind strength [bft]", 0, 12},
        {&P::windDirection, "wind direction [°]", 0, 360},
        {&P::mass, "mass [kg]", 0, 200},
        {&P::rollingResistance, "rolling resistence", 0, 1},
        {&P::temperature, "temperatur [°C]", -40, 50},
        {&P::airPressure, "air pressure [hPa]", 900, 1100},
        {&P::Pvd, "Pvd [km/h]", 0, 50},
        {&P::Pmax, "Pmax [W]", 0, 500},
        {&P::PT, "PT [km/h]", 0, 10},
        {&P::cwAvd, "cwAvd [km/h]", 0, 50},
        {&P::cwAmax, "cwAmax", 0.2, 0.7},
        {&P::cwAmin, "cwAmin", 0, 0.7},
        {&P::cwAT, "cwAT [km/h]", 0, 30},
        {&P::aBreak, "a break  [m/s²]", 0, 10},
        {&P::aRadial, "a radial [m/s²]", 0, 10},
        {&P::formEfficiency, "run: form efficiency [%]", 0, 100},
        {&P::metabolicEfficiency, "run: metabolic efficiency [%]", 0, 100},
        {&P::bodyHeight, "run: body height [m]", 0, 3},
        {&P::targetPower, "run: target power [W]", 0, 2000},
    };
    return rows;
}
