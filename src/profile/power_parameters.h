#pragma once
// The rider's parameters of the power model: 160 bytes of the settings record, viewed in
// place. Fields sit at their file offsets on a little-endian host. GUI-free.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

struct PowerParameters {
    double windStrength;  // Beaufort
    double windDirection; // degrees clockwise from north, the direction the wind blows towards
    double mass;          // kg, rider with bike or runner
    double rollingResistance;
    double temperature; // °C
    double airPressure; // hPa
    double Pvd;         // km/h at which the power curve has fallen to half
    double Pmax;        // W
    double PT;          // km/h, width of the power curve's fall
    double cwAvd;       // km/h, middle of the drag-area change
    double cwAmax;      // m², at low speed
    double cwAmin;      // m², at high speed
    double cwAT;        // km/h, width of the drag-area change
    std::int32_t fightWind;
    std::uint8_t pad108[4];
    double aBreak;              // m/s², braking deceleration
    double aRadial;             // m/s², radial acceleration in bends
    double formEfficiency;      // %, running
    double metabolicEfficiency; // %, running
    double bodyHeight;          // m, running
    double targetPower;         // W, running
};
static_assert(std::endian::native == std::endian::little, "the record is viewed in place");
static_assert(std::is_standard_layout_v<PowerParameters> && std::is_trivially_copyable_v<PowerParameters>);
static_assert(sizeof(PowerParameters) == 160);
static_assert(offsetof(PowerParameters, cwAT) == 96 && offsetof(PowerParameters, fightWind) == 104);
static_assert(offsetof(PowerParameters, aBreak) == 112 && offsetof(PowerParameters, targetPower) == 152);

// The values of a freshly made power model.
void set_power_defaults(PowerParameters &p);
PowerParameters default_power_parameters();

// The record viewed over its bytes (the settings image is 8-byte aligned).
PowerParameters &power_parameters_of(std::span<std::uint8_t, sizeof(PowerParameters)> bytes);
// A copy read from bytes of any alignment (a settings file read by another program).
PowerParameters power_parameters_from(std::span<const std::uint8_t, sizeof(PowerParameters)> bytes);

// One input row of the power window: the field, its caption and the slider range.
struct PowerParameterRow {
    double PowerParameters::*field;
    const char *caption;
    double min, max;
};
// The 19 rows in the order of the record.
std::span<const PowerParameterRow> power_parameter_rows();
