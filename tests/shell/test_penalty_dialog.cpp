/*
 * Checks the traffic penalty dialog against the penalty table and against the bytes kept in
 * Settings. The helpers read the dialog's grid cell by cell and type into its fields with key
 * events, and the tests then decode the stored record to see what a button wrote. Each dialog is
 * built on a Settings filled by set_defaults, so the expected numbers are the table's defaults
 * unless OK has stored an edit. ensure_app comes first because widgets need a QApplication.
 */
#include "qt_app.h"
#include "routing/traffic_penalties.h"
#include "shell/penalty_dialog.h"
#include "common/settings.h"
#include "shell/setups_dialog.h"
#include "shell/user_dialogs.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>

namespace {


// An empty cell or an unexpected widget gives a marker text, so a layout change shows up as a
// failed comparison instead of a crash.
QString text_at(QGridLayout *g, int row, int col) {
    QLayoutItem *item = g->itemAtPosition(row, col);
    if (!item || !item->widget())
        return "<none>";
    if (auto *label = qobject_cast<QLabel *>(item->widget()))
        return label->text();
    if (auto *row = qobject_cast<EditInputs *>(item->widget()))
        return row->label()->text();
    return "<other>";
}

// The cell must hold a widget, as the lookup is not checked; a widget of another type gives null.
EditInputs *field(QGridLayout *g, int row, int col) {
    return qobject_cast<EditInputs *>(g->itemAtPosition(row, col)->widget());
}

// Real key presses, as a user would type over the selected text.
void type_over(QLineEdit *w, const QString &text) {
    // With everything selected, the first character replaces the old text and the rest append to
    // it.
    w->selectAll();
    for (QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &press);
    }
}

TrafficPenalties penalties_of(Settings &s) { return TrafficPenalties::fromBytes(s.trafficPenalties()); }

} // namespace

TEST(PenaltyDialog, LayoutAndDefaultsMatchTheTable) {
    ensure_app();
    Settings settings;
    set_defaults(settings);
    BatchDialogs dialogs;
    auto dialog = make_penalty_dialog(nullptr, &dialogs, settings);
    EXPECT_EQ(dialog->windowTitle(), "Traffic Restriction - Penalties");
    QGridLayout *g = dialog->grid();
    EXPECT_EQ(text_at(g, 0, 0), "short-Mode (km)");
    EXPECT_EQ(text_at(g, 0, 1), "flat-Mode (Hm)");
    EXPECT_EQ(text_at(g, 0, 2), "fast-Mode (s)");
    const char *rows[] = {"give way", "stop", "traffic lights", "forbidden", "bicycle No", "turn forbidden", "one Way"};
    const TrafficPenalties defaults;
    // Grid row 0 holds the headings, so penalty r sits in row r + 1, while the table is indexed by
    // mode first: "stop" in fast mode is cell (2, 2) and rows[2][1].
    for (int r = 0; r < 7; ++r) {
        EXPECT_EQ(text_at(g, r + 1, 0), rows[r]);
        EXPECT_EQ(text_at(g, r + 1, 1), "");
        for (int m = 0; m < 3; ++m)
            EXPECT_EQ(field(g, r + 1, m)->lineEdit()->text().toFloat(), defaults.rows[m][r]) << r << " " << m;
    }
    // the settings' record holds the table's defaults
    const TrafficPenalties stored = penalties_of(settings);
    for (int m = 0; m < 3; ++m)
        for (int c = 0; c < 7; ++c)
            EXPECT_EQ(stored.rows[m][c], defaults.rows[m][c]);
}

TEST(PenaltyDialog, OkWritesBackCancelAndDefaultDoNot) {
    ensure_app();
    BatchDialogs dialogs;
    struct Case {
        const char *button;
        float expectedOneWayShort;
    };
    for (const Case c : {Case{"OK", 7.5f}, Case{"Cancel", 20.0f}, Case{"Default+OK", 20.0f}}) {
        SCOPED_TRACE(c.button);
        Settings settings;
        set_defaults(settings);
        auto dialog = make_penalty_dialog(nullptr, &dialogs, settings);
        // Row 7, column 0 is the one-way penalty in short mode, read back below as
        // rows[0][OneWay].
        type_over(field(dialog->grid(), 7, 0)->lineEdit(), "7.5");
        const QString b = c.button;
        if (b == "OK")
            dialog->okButton()->click();
        else if (b == "Cancel")
            dialog->cancelButton()->click();
        else {
            dialog->defaultButton()->click();
            EXPECT_EQ(field(dialog->grid(), 7, 0)->lineEdit()->text(), "20");
            dialog->okButton()->click();
        }
        EXPECT_FLOAT_EQ(penalties_of(settings).rows[0][TrafficPenalties::OneWay], c.expectedOneWayShort);
    }
    // the modal run returns whether OK closed it
    Settings settings;
    set_defaults(settings);
    // Queued before the call below, which blocks in its own event loop; the timer fires there and
    // clicks OK, without which the test would hang.
    QTimer::singleShot(0, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<MVO3setups *>(w); d && d->isVisible())
                d->okButton()->click();
    });
    EXPECT_TRUE(TrafficRestriction_settings(nullptr, &dialogs, settings));
}
