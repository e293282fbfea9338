/*
 * Builds two settings forms directly over a caller's struct and runs them modally. A builder ties
 * the struct's bytes to a source tag with bind, then adds rows that name a value by kind, tag,
 * byte offset and grid place, and closes the layout with finish. The run functions build such a
 * form, show it and turn the dialog result into a bool. The struct is reached by address, so it
 * has to outlive the dialog.
 */
#include "shell/map_dialogs.h"

#include "shell/setups_dialog.h"

#include <cstddef>
#include <memory>

namespace {
using K = EditInputs::Kind;
// Tag passed with the rows of the settings form; it has to be the one given to bind, since the
// offsets count from that bound record.
constexpr auto R = MVO3setups::MapSettings;
} // namespace

MVO3setups *build_map_settings_dialog(UserDialogs *dialogs, MapSettings &record, QWidget *parent) {
    auto *d = new MVO3setups(dialogs, parent);
    // The form sees raw bytes, so the compiler cannot check a row: its kind has to match the type
    // of the member at its offset.
    d->bind(MVO3setups::MapSettings, reinterpret_cast<std::uint8_t *>(&record));
    d->setWindowTitle("Map settings");
    // One row per road type: width, colour, dash pattern.
    for (int i = 0; i < 11; ++i) {
        // Steps through the arrays by hand at 4 bytes an element, so i = 3 edits the width 12
        // bytes into roadWidth.
        d->add_row(K::Float, QString("road type %1 width").arg(i), R, offsetof(MapSettings, roadWidth) + 4 * i, i, 0);
        d->add_row(K::Colour, "color", R, offsetof(MapSettings, roadColor) + 4 * i, i, 1);
        d->add_row(K::Float, "dash 1", R, offsetof(MapSettings, dash1) + 4 * i, i, 2);
        d->add_row(K::Float, "dash 2", R, offsetof(MapSettings, dash2) + 4 * i, i, 3);
    }
    struct Row {
        K kind;
        const char *caption;
        std::size_t offset;
    };
    // The order here is the layout: an entry inserted in the middle moves the ones after it one
    // cell on.
    const Row rows[] = {
        {K::Colour, "track color", offsetof(MapSettings, trackColor)},
        {K::Float, "track width", offsetof(MapSettings, trackWidth)},
        {K::Switch, "track width proportional", offsetof(MapSettings, trackWidthProportional)},
        {K::Float, "global zoom", offsetof(MapSettings, globalZoom)},
        {K::Colour, "summit color", offsetof(MapSettings, summitColor)},
        {K::Float, "summit size", offsetof(MapSettings, summitSize)},
        {K::Float, "metropolos size", offsetof(MapSettings, metropolisSize)},
        {K::Colour, "metropolos color", offsetof(MapSettings, metropolisColor)},
        {K::Float, "city size", offsetof(MapSettings, citySize)},
        {K::Colour, "city color", offsetof(MapSettings, cityColor)},
        {K::Float, "town size", offsetof(MapSettings, townSize)},
        {K::Colour, "town color", offsetof(MapSettings, townColor)},
        {K::Float, "village size", offsetof(MapSettings, villageSize)},
        {K::Colour, "village color", offsetof(MapSettings, villageColor)},
        {K::Float, "locality size", offsetof(MapSettings, localitySize)},
        {K::Colour, "locality color", offsetof(MapSettings, localityColor)},
        {K::Float, "col size", offsetof(MapSettings, colSize)},
        {K::Colour, "col color", offsetof(MapSettings, colColor)},
        {K::Switch, "draw contour", offsetof(MapSettings, drawContour)},
        {K::Switch, "draw summit", offsetof(MapSettings, drawSummit)},
        {K::Switch, "draw points", offsetof(MapSettings, drawPoints)},
        {K::Switch, "draw street contour", offsetof(MapSettings, drawStreetContour)},
        {K::Switch, "draw wood", offsetof(MapSettings, drawWood)},
        {K::Colour, "wood color", offsetof(MapSettings, woodColor)},
        {K::Switch, "draw water", offsetof(MapSettings, drawWater)},
        {K::Colour, "water color", offsetof(MapSettings, waterColor)},
        {K::Switch, "draw scale", offsetof(MapSettings, drawScale)},
        {K::Switch, "draw street label", offsetof(MapSettings, drawStreetLabel)},
        {K::Float, "max. intersection", offsetof(MapSettings, maxIntersection)},
        {K::Double, "climblayer shading", offsetof(MapSettings, climbShading)},
        {K::Float, "light azimut [°]", offsetof(MapSettings, lightAzimuth)},
        {K::Float, "light elevation [°]", offsetof(MapSettings, lightElevation)},
        {K::Float, "light intensity", offsetof(MapSettings, lightIntensity)},
    };
    int n = 0;
    for (const Row &r : rows) {
        // Four entries to a grid row, below the eleven road types: n = 5 lands in row 12, column
        // 1.
        d->add_row(r.kind, QString::fromUtf8(r.caption), R, r.offset, 11 + n / 4, n % 4);
        ++n;
    }
    // First free row after the table, rounding a part-filled row up: 33 entries reach row 19, so
    // this is 11 + 36 / 4 = 20.
    const int classRow = 11 + (n + 3) / 4;
    for (int k = 0; k < 5; ++k) {
        // The limits are doubles and the colours 4 bytes wide, so the two arrays advance by
        // different steps: k = 2 is 16 bytes into heightClass but 8 into heightColor.
        d->add_row(K::Double, QString("height %1 [m]").arg(k + 1), R, offsetof(MapSettings, heightClass) + 8 * k,
                   classRow + k, 0);
        d->add_row(K::Colour, QString("heights %1 color").arg(k + 1), R, offsetof(MapSettings, heightColor) + 4 * k,
                   classRow + k, 1);
    }
    d->finish();
    return d;
}

MVO3setups *build_map_export_dialog(UserDialogs *dialogs, MapExportRequest &request, QWidget *parent) {
    constexpr auto E = MVO3setups::MapExport;
    auto *d = new MVO3setups(dialogs, parent);
    // The request is bound under its own tag, so the rows below must pass E; R would refer to the
    // settings record.
    d->bind(E, reinterpret_cast<std::uint8_t *>(&request));
    d->setWindowTitle("Map settings");
    d->add_row(K::Double, "minlat", E, offsetof(MapExportRequest, minlat), 0, 0);
    d->add_row(K::Double, "minlon", E, offsetof(MapExportRequest, minlon), 0, 1);
    d->add_row(K::Double, "maxlat", E, offsetof(MapExportRequest, maxlat), 1, 0);
    d->add_row(K::Double, "maxlon", E, offsetof(MapExportRequest, maxlon), 1, 1);
    d->add_row(K::Double, "mapsize [Mega-px]", E, offsetof(MapExportRequest, megaPixels), 2, 0);
    d->add_row(K::Switch, "draw climblayer", E, offsetof(MapExportRequest, drawClimblayer), 3, 0);
    d->add_row(K::Switch, "draw STRONG layer", E, offsetof(MapExportRequest, drawStrongLayer), 3, 1);
    d->add_row(K::Switch, "draw current track", E, offsetof(MapExportRequest, drawTrack), 4, 0);
    d->finish();
    return d;
}

bool run_map_settings_dialog(UserDialogs *dialogs, MapSettings &record, QWidget *parent) {
    // Frees the dialog on leaving, whichever button closed it; the builder hands over ownership.
    std::unique_ptr<MVO3setups> d(build_map_settings_dialog(dialogs, record, parent));
    return d->exec() == QDialog::Accepted;
}

bool run_map_export_dialog(UserDialogs *dialogs, MapExportRequest &request, QWidget *parent) {
    std::unique_ptr<MVO3setups> d(build_map_export_dialog(dialogs, request, parent));
    return d->exec() == QDialog::Accepted;
}
