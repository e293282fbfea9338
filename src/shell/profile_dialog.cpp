/*
 * Builds the plot settings dialog from a table and runs it modally. Each table entry ties an
 * editor kind and a caption to a byte offset in the record. The fields work on the dialog's
 * buffer, so the record changes only when OK is pressed.
 */
#include "shell/profile_dialog.h"

#include "shell/setups_dialog.h"

#include <cstddef>
#include <memory>

MVO3setups *build_profil_settings_dialog(UserDialogs *dialogs, PlotSettings &record, QWidget *parent) {
    using K = EditInputs::Kind;
    auto *d = new MVO3setups(dialogs, parent);
    // The dialog sees the record as plain bytes and keeps this pointer for OK, so the record must
    // outlive it. Binding comes before the rows, because each row reads its first value from the
    // buffer.
    d->bind(MVO3setups::PlotSettings, reinterpret_cast<std::uint8_t *>(&record));
    d->setWindowTitle("Profil settings");
    // The kind must match the width of the field: Double reads and writes eight bytes, Integer
    // four, Switch only the first. The size counts only for text, closing zero included, and is 0
    // elsewhere.
    struct Row {
        K kind;
        const char *caption;
        std::size_t offset;
        int size;
    };
    const Row rows[] = {
        {K::Integer, "width [px]", offsetof(PlotSettings, width), 0},
        {K::Integer, "height [px]", offsetof(PlotSettings, height), 0},
        {K::Text, "font name", offsetof(PlotSettings, fontName), int(sizeof record.fontName)},
        {K::Integer, "titel font size", offsetof(PlotSettings, titleFontSize), 0},
        {K::Integer, "normal font size", offsetof(PlotSettings, normalFontSize), 0},
        {K::Colour, "font color", offsetof(PlotSettings, fontColor), 0},
        {K::Colour, "background color", offsetof(PlotSettings, backgroundColor), 0},
        {K::Colour, "lattice color", offsetof(PlotSettings, latticeColor), 0},
        {K::Switch, "draw title", offsetof(PlotSettings, drawTitle), 0},
        {K::Switch, "draw xlabel", offsetof(PlotSettings, drawXLabel), 0},
        {K::Switch, "draw ylabel", offsetof(PlotSettings, drawYLabel), 0},
        {K::Switch, "draw x grid", offsetof(PlotSettings, drawXGrid), 0},
        {K::Switch, "draw y grid", offsetof(PlotSettings, drawYGrid), 0},
        {K::Double, "xmin", offsetof(PlotSettings, xmin), 0},
        {K::Double, "xmax", offsetof(PlotSettings, xmax), 0},
        {K::Double, "ymin", offsetof(PlotSettings, ymin), 0},
        {K::Double, "ymax", offsetof(PlotSettings, ymax), 0},
        {K::Integer, "margin", offsetof(PlotSettings, margin), 0},
        {K::Switch, "fill single color", offsetof(PlotSettings, fillSingleColor), 0},
        {K::Colour, "fill color", offsetof(PlotSettings, fillColor), 0},
        {K::Switch, "draw line", offsetof(PlotSettings, drawLine), 0},
        {K::Colour, "line color", offsetof(PlotSettings, lineColor), 0},
        {K::Double, "nr. of shown data points", offsetof(PlotSettings, shownPoints), 0},
        {K::Switch, "autoscale", offsetof(PlotSettings, autoscale), 0},
    };
    int row = 0;
    // Table order is screen order, all in column 0.
    for (const Row &r : rows)
        d->add_row(r.kind, r.caption, MVO3setups::PlotSettings, r.offset, row++, 0, r.size);
    d->finish();
    return d;
}

bool run_profil_settings_dialog(UserDialogs *dialogs, PlotSettings &record, QWidget *parent) {
    // Deletes the dialog on return even when it has a parent; Qt then removes it from the parent's
    // children.
    std::unique_ptr<MVO3setups> d(build_profil_settings_dialog(dialogs, record, parent));
    return d->exec() == QDialog::Accepted;
}
