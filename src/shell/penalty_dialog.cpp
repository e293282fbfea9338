/*
 * Lays out the penalty table as a grid, one column per mode and one row per restriction. The
 * fields edit the dialog's buffer, and only OK copies it to the settings, which must outlive the
 * dialog.
 */
#include "shell/penalty_dialog.h"

#include "routing/traffic_penalties.h"
#include "common/settings.h"
#include "shell/setups_dialog.h"

#include <QGridLayout>
#include <QLabel>

std::unique_ptr<MVO3setups> make_penalty_dialog(QWidget *parent, UserDialogs *dialogs, Settings &settings) {
    auto dialog = std::make_unique<MVO3setups>(dialogs, parent);
    dialog->bind(MVO3setups::TrafficPenalties, settings.trafficPenalties().data());
    dialog->setWindowTitle("Traffic Restriction - Penalties");
    // Captions fill grid row 0, so restriction c sits in row c + 1. With mode 1 and c 2 the offset
    // is 4 * (7 * 1 + 2) = 36.
    for (int mode = 0; mode < TrafficPenalties::RowCount; ++mode)
        dialog->grid()->addWidget(new QLabel(kPenaltyRowCaptions[mode]), 0, mode);
    // one grid row per restriction, the caption on the first field only
    for (int c = 0; c < TrafficPenalties::ColumnCount; ++c)
        for (int mode = 0; mode < TrafficPenalties::RowCount; ++mode)
            dialog->add_row(EditInputs::Float, mode == 0 ? QString(kPenaltyColumnCaptions[c]) : QString(),
                            MVO3setups::TrafficPenalties, std::size_t(4 * (7 * mode + c)), c + 1, mode);
    dialog->finish();
    return dialog;
}

bool TrafficRestriction_settings(QWidget *parent, UserDialogs *dialogs, Settings &settings) {
    return make_penalty_dialog(parent, dialogs, settings)->exec() == QDialog::Accepted;
}
