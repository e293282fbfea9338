/*
 * Describes the settings dialog as a table of rows, each naming a field by its byte offset in the
 * record, and lets the generic setup dialog do the editing. One function builds the dialog and the
 * other runs it modally and disposes of it.
 */
#include "shell/climb_dialog.h"

#include "shell/setups_dialog.h"

#include <cstddef>
#include <memory>

MVO3setups *build_climb_settings_dialog(UserDialogs *dialogs, ClimbSettings &record, QWidget *parent) {
    using K = EditInputs::Kind;
    constexpr auto C = MVO3setups::ClimbSettings;
    auto *d = new MVO3setups(dialogs, parent);
    // The dialog works on the record's raw bytes through this pointer, so the record must outlive
    // the dialog.
    d->bind(C, reinterpret_cast<std::uint8_t *>(&record));
    d->setWindowTitle("Climb Analyse settings");
    struct Row {
        K kind;
        const char *caption;
        std::size_t offset;
        int textSize;
    };
    // The order here is the order on screen. textSize is the capacity of the field's character
    // array, needed only for the Folder and Text rows; numbers and switches pass 0. A new setting
    // needs a line here with the kind that matches its field type.
    const Row rows[] = {
        {K::Double, "min difficulty", offsetof(ClimbSettings, minDifficulty), 0},
        {K::Double, "min gradient", offsetof(ClimbSettings, minGradient), 0},
        {K::Double, "max descent/ascent", offsetof(ClimbSettings, maxDescentRatio), 0},
        {K::Double, "min Hm", offsetof(ClimbSettings, minHm), 0},
        {K::Switch, "create html data", offsetof(ClimbSettings, createHtml), 0},
        {K::Switch, "create climb map", offsetof(ClimbSettings, createMap), 0},
        {K::Switch, "create climb text list", offsetof(ClimbSettings, createList), 0},
        {K::Folder, "project folder", offsetof(ClimbSettings, projectFolder),
         int(sizeof record.projectFolder)},
        {K::Text, "project name", offsetof(ClimbSettings, projectName), int(sizeof record.projectName)},
        {K::Double, "mapsize [Mega-px]", offsetof(ClimbSettings, mapMegaPixels), 0},
        {K::Switch, "create Climblayer", offsetof(ClimbSettings, createClimblayer), 0},
    };
    int row = 0;
    for (const Row &r : rows)
        d->add_row(r.kind, r.caption, C, r.offset, row++, 0, r.textSize);
    d->finish();
    return d;
}

bool run_climb_settings_dialog(UserDialogs *dialogs, ClimbSettings &record, QWidget *parent) {
    // The unique_ptr deletes the dialog as soon as the run ends, instead of leaving it to the
    // parent; Qt detaches a deleted child from its parent, so it isn't freed twice.
    std::unique_ptr<MVO3setups> d(build_climb_settings_dialog(dialogs, record, parent));
    return d->exec() == QDialog::Accepted;
}
