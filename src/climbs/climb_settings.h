#pragma once
// The climb analysis settings: 576 bytes inside the settings image, viewed in place. Fields sit
// at their file offsets on a little-endian host, like the map settings record.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

struct ClimbSettings {
    double minDifficulty;   // P a climb needs to be kept
    double minGradient;     // mean gradient a stretch must exceed (0.05 = 5 %)
    double maxDescentRatio; // descent allowed per metre of ascent
    double minHm;           // ascent a climb needs (m)
    std::uint8_t createHtml, createMap, createList;
    char projectFolder[260];
    char projectName[260];
    std::uint8_t pad555[5];
    double mapMegaPixels;
    std::uint8_t createClimblayer, pad569[7];
};
static_assert(std::is_standard_layout_v<ClimbSettings> && std::is_trivially_copyable_v<ClimbSettings>);
static_assert(sizeof(ClimbSettings) == 576);
static_assert(offsetof(ClimbSettings, createHtml) == 32 && offsetof(ClimbSettings, createList) == 34);
static_assert(offsetof(ClimbSettings, projectFolder) == 35 && offsetof(ClimbSettings, projectName) == 295);
static_assert(offsetof(ClimbSettings, mapMegaPixels) == 560 &&
              offsetof(ClimbSettings, createClimblayer) == 568);

// The defaults of the dialog's "Default" button.
void set_climb_defaults(ClimbSettings &s);
// The record viewed over its bytes (the settings image is 8-byte aligned).
ClimbSettings &climb_settings_of(std::span<std::uint8_t, 576> bytes);
const ClimbSettings &climb_settings_of(std::span<const std::uint8_t, 576> bytes);

// The two text fields as local 8-bit text (read up to the field's end without a zero).
QString project_folder(const ClimbSettings &s);
QString project_name(const ClimbSettings &s);
// Stores a text with its zero; false (field unchanged) when it does not fit.
bool set_project_folder(ClimbSettings &s, const QString &folder);
bool set_project_name(ClimbSettings &s, const QString &name);

// A file in the project folder: the folder, a separator unless it already ends with one, the name.
QString project_file(const QString &folder, const QString &fileName);
