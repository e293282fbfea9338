/*
 * Checks that the map settings and map export dialogs edit a buffer and touch the caller's record
 * only on OK. The tests find a row by its caption, type into it with checkedit(), then call OK()
 * or cancel(); init_buffer() fills the buffer with the defaults.
 */
#include "qt_app.h"
#include "shell/map_dialogs.h"
#include "shell/setups_dialog.h"
#include "shell/user_dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <cstring>

namespace {
// Captions are compared in full, and a missing one gives null, so callers that use the row
// directly rely on the caption being right.
EditInputs *row(MVO3setups &d, const QString &caption) {
    for (EditInputs *e : d.findChildren<EditInputs *>())
        if (e->label() && e->label()->text() == caption)
            return e;
    return nullptr;
}
} // namespace

TEST(MapDialogs, SettingsDialogEditsDefaultsAndLight) {
    ensure_app();
    ScriptedDialogs dialogs;
    MapSettings rec{};
    set_map_defaults(rec);
    rec.hikeBike = 1;
    MapSettings changed = rec;
    changed.viewLatMin = 10;
    changed.roadWidth[3] = 9;
    changed.lightAzimuth = 90;
    std::unique_ptr<MVO3setups> d(build_map_settings_dialog(&dialogs, changed, nullptr));
    EXPECT_EQ(d->windowTitle(), "Map settings");
    for (const char *caption : {"road type 0 width", "road type 10 width", "track width proportional",
                                "metropolos size", "light azimut [°]", "heights 5 color", "height 5 [m]",
                                "max. intersection", "global zoom", "climblayer shading"})
        EXPECT_TRUE(row(*d, QString::fromUtf8(caption))) << caption;
    // "Default" then OK: every default including the view, hikeBike kept, light recomputed.
    d->init_buffer();
    d->OK();
    MapSettings expect = rec;
    // memcmp compares padding bytes too, so both records descend from the same zero-initialised
    // one.
    EXPECT_EQ(std::memcmp(&changed, &expect, sizeof expect), 0);

    // An edit and OK: the light follows the new azimuth.
    std::unique_ptr<MVO3setups> e(build_map_settings_dialog(&dialogs, changed, nullptr));
    row(*e, QString::fromUtf8("light azimut [°]"))->checkedit("90");
    e->OK();
    EXPECT_FLOAT_EQ(changed.lightAzimuth, 90);
    // The stored value is the sine of the negated azimuth: sin(-90°) = -1.
    EXPECT_NEAR(changed.sinMinusAz, -1, 1e-6);
}

TEST(MapDialogs, ExportDialogEditsTheRequest) {
    ensure_app();
    ScriptedDialogs dialogs;
    MapExportRequest req{};
    req.minlat = 42.4, req.maxlat = 42.7, req.minlon = 1.4, req.maxlon = 1.8, req.megaPixels = 4.0;
    std::unique_ptr<MVO3setups> d(build_map_export_dialog(&dialogs, req, nullptr));
    EXPECT_EQ(d->windowTitle(), "Map settings");
    row(*d, "mapsize [Mega-px]")->checkedit("2.5");
    d->cancel();
    EXPECT_DOUBLE_EQ(req.megaPixels, 4.0);
    // Cancelling does not delete the dialog, so the same object can go on to test the defaults.
    d->init_buffer();
    d->OK();
    MapExportRequest def{};
    set_map_export_defaults(def);
    EXPECT_EQ(std::memcmp(&req, &def, sizeof def), 0);
}
