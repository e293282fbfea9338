/*
 * Builds and runs the options dialog as a grid of three columns, one per STRONG record, over a
 * single block of raw bytes. Two tables drive it: one names the columns and their modes, the other
 * gives each row's input kind, labels and offset within a record. Their combination yields the
 * byte position that each input edits. The modal variant owns the dialog it builds and reduces its
 * outcome to a bool.
 */
#include "shell/strong_dialog.h"

#include "routing/strong_settings.h"
#include "shell/setups_dialog.h"

#include <QGridLayout>
#include <QLabel>

#include <cstddef>
#include <memory>

MVO3setups *build_strong_settings_dialog(UserDialogs *dialogs, std::uint8_t *records, QWidget *parent) {
    using K = EditInputs::Kind;
    constexpr auto R = MVO3setups::StrongSettings;
    auto *d = new MVO3setups(dialogs, parent);
    d->bind(R, records);
    d->setWindowTitle("STRONG options");
    // columns s, m, c; the records are stored m, s, c
    struct Column {
        const char *head;
        STRONGsettings::Mode mode;
        bool points;
    };
    // The mode, not the column's position, selects the record. The s column stands first on
    // screen, yet its fields start one kRecordSize into the block, because m is stored first.
    const Column columns[] = {{"STRONG (s-mode) settings", STRONGsettings::S, false},
                              {"route hm/km (m-mode) settings", STRONGsettings::M, false},
                              {"maximum climbs (c-mode) settings", STRONGsettings::C, true}};
    struct Row {
        K kind;
        const char *hm, *points;
        std::size_t offset;
    };
    // The block is passed as plain bytes, so nothing checks a row against its field: the kind has
    // to match the type of the STRONGsettings member at that offset.
    const Row rows[] = {
        {K::Double, "data radius factor", "data radius factor", offsetof(STRONGsettings, radiusFactor)},
        {K::Double, "data radius absolut", "data radius absolut", offsetof(STRONGsettings, radiusAbsolut)},
        {K::Integer, "hm steps", "Points steps", offsetof(STRONGsettings, step)},
        {K::Integer, "hm max", "Points max", offsetof(STRONGsettings, maxTotal)},
        {K::Double, "hm/km max", "Points/km max", offsetof(STRONGsettings, maxhmperkm)},
        {K::Switch, "no climb restrictions", "no climb restrictions", offsetof(STRONGsettings, noRestrictions)},
        {K::ShortInteger, "restr.: min Hm", "restr.: min Hm", offsetof(STRONGsettings, dhmin)},
        {K::Float, "restr.: max descent/ascent", "restr.: max descent/ascent", offsetof(STRONGsettings, downtoupmax)},
        {K::Float, "restr.: min difficulty", "restr.: min difficulty", offsetof(STRONGsettings, minP)},
    };
    for (int c = 0; c < 3; ++c) {
        d->grid()->addWidget(new QLabel(columns[c].head), 0, c);
        // Row 0 holds the column's heading, so the inputs start at 1. The counter restarts for
        // each column, which keeps equal settings side by side.
        int row = 1;
        for (const Row &r : rows)
            d->add_row(r.kind, columns[c].points ? r.points : r.hm, R,
                       STRONGsettings::kRecordSize * std::size_t(columns[c].mode) + r.offset, row++, c);
    }
    d->finish();
    return d;
}

bool run_strong_settings_dialog(UserDialogs *dialogs, std::uint8_t *records, QWidget *parent) {
    // Deleting a QObject also removes it from its parent, so this ownership does not clash with
    // the parent passed in.
    std::unique_ptr<MVO3setups> d(build_strong_settings_dialog(dialogs, records, parent));
    return d->exec() == QDialog::Accepted;
}
