/*
 * Drives the settings dialog and its edit rows with input events and direct calls, and checks what
 * lands in memory. Rows write to working buffers inside the dialog; the bound destinations change
 * on OK, when the buffers are copied over. Some tests build a single EditInputs on a local byte
 * array, others take the whole dialog from make_dialog, which binds records, adds rows and then
 * calls finish. File and colour choosers and messages go to ScriptedDialogs: replies are queued
 * before the step that asks, and the requests made are found in its asked list.
 */
#include "qt_app.h"
#include "common/settings.h"
#include "shell/setups_dialog.h"
#include "shell/user_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <gtest/gtest.h>

using namespace settings_layout;
using Kind = EditInputs::Kind;

namespace {


// Real input events, as a user would give them.
void type_text(QWidget *w, const QString &text) {
    // One pair of events per character, so a row sees each intermediate text: "12" passes through
    // "1". The key code is 0 because the text of the event carries the character. sendEvent
    // delivers at once, without focus or a running event loop.
    for (QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
}

// The point (-1, -1) stands for the middle of the widget. Pass a point where the sensitive part
// lies elsewhere, as with the indicator of a check box.
void click(QWidget *w, QPoint centre = {-1, -1}) {
    if (centre == QPoint(-1, -1))
        centre = w->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, w->mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // The list of held buttons is empty on release, since it describes the state after the event.
    QMouseEvent release(QEvent::MouseButtonRelease, centre, w->mapToGlobal(centre), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
}

// settings is the record the dialog works on, and reference is a copy taken at the start, against
// which tests prove that bytes did or did not change.
class SetupsDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        // The application must exist before set_defaults_gui, which takes the plot background from
        // the palette.
        ensure_app();
        set_defaults_gui(settings);
        reference = settings;
    }
    // A dialog on the traffic penalties and the map settings with one row of every kind.
    std::unique_ptr<MVO3setups> make_dialog() {
        auto d = std::make_unique<MVO3setups>(&dialogs);
        // Records are bound before the rows are added, because a row shows the value found in the
        // buffer when it is built. Changes a test wants to see in the rows must therefore be made
        // in settings before make_dialog.
        d->bind(MVO3setups::TrafficPenalties, settings.trafficPenalties().data());
        d->bind(MVO3setups::MapSettings, settings.mapSettings().data());
        d->setWindowTitle("Traffic Restriction - Penalties");
        // The numbers are the byte offset within the bound record, then the row and column in the
        // grid. Offset 24 of the penalties is thus byte 408 + 24 = 432 of the settings.
        give_way = d->add_row(Kind::Float, "give way", MVO3setups::TrafficPenalties, 0, 1, 0);
        one_way = d->add_row(Kind::Float, "one Way", MVO3setups::TrafficPenalties, 24, 7, 0);
        climbShading = d->add_row(Kind::Double, "climblayer shading", MVO3setups::MapSettings, 360, 8, 0);
        azimuth = d->add_row(Kind::Float, "light azimut [°]", MVO3setups::MapSettings, 368, 9, 0);
        elevation = d->add_row(Kind::Float, "light elevation [°]", MVO3setups::MapSettings, 372, 10, 0);
        drawWater = d->add_row(Kind::Switch, "draw water", MVO3setups::MapSettings, 288, 11, 0);
        trackColor = d->add_row(Kind::Colour, "track color", MVO3setups::MapSettings, 208, 12, 0);
        d->finish();
        return d;
    }
    // Reads the working copy in the dialog, not the bound settings, so a test can see an edit
    // before OK.
    float buffer_float(MVO3setups &d, MVO3setups::Record r, std::size_t off) {
        return le_get<float>(d.buffer(r) + off);
    }

    Settings settings, reference;
    ScriptedDialogs dialogs;
    // These rows belong to the dialog that make_dialog returned last and dangle once it is
    // destroyed.
    EditInputs *give_way = nullptr, *one_way = nullptr, *climbShading = nullptr, *azimuth = nullptr,
               *elevation = nullptr, *drawWater = nullptr, *trackColor = nullptr;
};

} // namespace

TEST_F(SetupsDialog, LayoutScrollAreaAndButtons) {
    auto d = make_dialog();
    auto *layout = qobject_cast<QGridLayout *>(d->layout());
    ASSERT_NE(layout, nullptr);
    int row, col, rowSpan, colSpan;
    // The scroll area spans all three columns of row 0, so it lies above the three buttons, which
    // take one column each in row 1.
    layout->getItemPosition(layout->indexOf(d->scrollArea()), &row, &col, &rowSpan, &colSpan);
    EXPECT_EQ(std::tie(row, col, rowSpan, colSpan), std::make_tuple(0, 0, 1, 3));
    EXPECT_TRUE(d->scrollArea()->widgetResizable());
    EXPECT_EQ(d->scrollArea()->widget()->layout(), d->grid());

    const QString texts[] = {"Default", "OK", "Cancel"};
    for (int i = 0; i < 3; ++i) {
        auto *button = qobject_cast<QPushButton *>(layout->itemAtPosition(1, i)->widget());
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), texts[i]);
    }
    // rows sit in the grid where the concrete dialog put them
    EXPECT_EQ(d->grid()->itemAtPosition(7, 0)->widget(), one_way);
    EXPECT_EQ(d->windowTitle(), "Traffic Restriction - Penalties");
}

TEST_F(SetupsDialog, RowsShowTheirKindAndLayOutLabelAndEditor) {
    std::uint8_t buf[64] = {};
    // Shown with six significant digits, so the text 1.23457e+06 is less exact than the stored
    // 1234567.
    le_put<double>(buf + 0, 1234567.0);
    le_put<float>(buf + 8, 0.1f);
    le_put<std::int32_t>(buf + 12, -5);
    le_put<std::int16_t>(buf + 16, 300);
    // Six bytes include the terminating zero, which tells the row where the text ends inside its
    // field of ten.
    std::memcpy(buf + 20, "Arial", 6);
    buf[30] = 7; // any non-zero byte is on
    std::memcpy(buf + 32, "/srtm", 6);
    struct Case {
        Kind kind;
        std::size_t offset;
        int size;
        QString shown;
    } cases[] = {{Kind::Double, 0, 0, "1.23457e+06"}, {Kind::Float, 8, 0, "0.1"},
                 {Kind::Integer, 12, 0, "-5"},        {Kind::ShortInteger, 16, 0, "300"},
                 {Kind::Text, 20, 10, "Arial"},       {Kind::Switch, 30, 0, ""},
                 {Kind::Folder, 32, 16, "/srtm"}};
    for (const Case &c : cases) {
        // The size is 0 for numbers and switches, whose width follows from the kind. Text and
        // folder rows need the real size of their field.
        EditInputs row(c.kind, "caption", buf + c.offset, c.size, &dialogs);
        auto *box = qobject_cast<QHBoxLayout *>(row.layout());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->contentsMargins(), QMargins(0, 0, 0, 0));
        EXPECT_EQ(box->stretch(0), 2);
        EXPECT_EQ(box->stretch(1), 1);
        EXPECT_EQ(box->itemAt(0)->widget(), row.label());
        switch (c.kind) {
        case Kind::Switch:
            EXPECT_TRUE(row.checkBox()->isChecked());
            EXPECT_EQ(row.label()->text(), "caption");
            EXPECT_EQ(row.lineEdit(), nullptr);
            break;
        case Kind::Folder:
            // A folder row swaps the roles: the label shows the stored path and the button carries
            // the caption.
            EXPECT_EQ(row.label()->text(), c.shown);
            EXPECT_EQ(row.folderButton()->text(), "caption");
            break;
        default:
            EXPECT_EQ(row.lineEdit()->text(), c.shown) << int(c.kind);
            EXPECT_EQ(row.label()->text(), "caption");
            EXPECT_EQ(row.checkBox(), nullptr);
        }
    }
}

TEST_F(SetupsDialog, NumberEditsTakeValidTextAndRejectTheRest) {
    std::uint8_t buf[16] = {};
    // The limits come from the stored type. 1e50 is too large for a float, 3000000000 exceeds the
    // 32-bit maximum of 2147483647, and 40000 exceeds the 16-bit maximum of 32767. Integers are
    // decimal only, so 0x10 is refused.
    struct Case {
        Kind kind;
        QString text;
        bool accepted;
        double value;
        QString shownOnError;
    } cases[] = {
        {Kind::Double, "2.5", true, 2.5, ""},
        {Kind::Double, "1e3", true, 1000, ""},
        {Kind::Double, "12a", false, 0, "type float!"},
        {Kind::Double, "", false, 0, "type float!"},
        {Kind::Float, "-0.25", true, -0.25, ""},
        {Kind::Float, "12a", false, 0, "type float!"},
        {Kind::Float, "1e50", false, 0, "type float!"},
        {Kind::Integer, "-42", true, -42, ""},
        {Kind::Integer, "4.5", false, 0, "type integer"},
        {Kind::Integer, "0x10", false, 0, "type integer"},
        {Kind::Integer, "3000000000", false, 0, "type integer"},
        {Kind::ShortInteger, "-32768", true, -32768, ""},
        {Kind::ShortInteger, "40000", false, 0, "type integer"},
    };
    for (const Case &c : cases) {
        // Clearing first makes the bytes behind the field zero, which the loop at the end relies
        // on to find a write that is too wide.
        std::memset(buf, 0, sizeof buf);
        // a previous valid value that a rejected edit must keep
        switch (c.kind) {
        case Kind::Double:
            le_put<double>(buf, 7.0);
            break;
        case Kind::Float:
            le_put<float>(buf, 7.0f);
            break;
        case Kind::Integer:
            le_put<std::int32_t>(buf, 7);
            break;
        default:
            le_put<std::int16_t>(buf, 7);
            break;
        }
        EditInputs row(c.kind, "n", buf, 0, &dialogs);
        row.checkedit(c.text);
        // A double holds each of the tested values exactly, so one variable serves all kinds and
        // can be compared without tolerance.
        double stored = 0;
        switch (c.kind) {
        case Kind::Double:
            stored = le_get<double>(buf);
            break;
        case Kind::Float:
            stored = le_get<float>(buf);
            break;
        case Kind::Integer:
            stored = le_get<std::int32_t>(buf);
            break;
        default:
            stored = le_get<std::int16_t>(buf);
            break;
        }
        // A rejected text must leave the earlier 7 in the buffer; the row reports the error in its
        // line edit only.
        EXPECT_EQ(stored, c.accepted ? c.value : 7.0) << c.text.toStdString();
        if (!c.accepted) {
            EXPECT_EQ(row.lineEdit()->text(), c.shownOnError) << c.text.toStdString();
        }
        // nothing beyond the field was touched
        const std::size_t width = c.kind == Kind::Double ? 8 : c.kind == Kind::ShortInteger ? 2 : 4;
        for (std::size_t i = width; i < sizeof buf; ++i)
            ASSERT_EQ(buf[i], 0) << c.text.toStdString();
    }
}

TEST_F(SetupsDialog, TypingIntoAFloatRow) {
    auto d = make_dialog();
    // Clearing from code must not run the check. An empty text is invalid, so the row would show
    // "type float!" and the typed digits would be appended to that.
    give_way->lineEdit()->clear();
    type_text(give_way->lineEdit(), "12");
    EXPECT_EQ(buffer_float(*d, MVO3setups::TrafficPenalties, 0), 12.0f);
    // The edit now holds "12a", which is replaced by the message while the buffer keeps the last
    // valid number.
    type_text(give_way->lineEdit(), "a");
    EXPECT_EQ(give_way->lineEdit()->text(), "type float!");
    EXPECT_EQ(buffer_float(*d, MVO3setups::TrafficPenalties, 0), 12.0f);
}

TEST_F(SetupsDialog, TextRowsNeverWritePastTheirBuffer) {
    std::uint8_t buf[12];
    std::memset(buf, 0x7F, sizeof buf); // bytes 8.. are a guard
    // Copies "old" with its zero, so bytes 4 to 7 still hold 0x7F and the clearing by the first
    // edit can be seen.
    std::memcpy(buf, "old", 4);
    EditInputs row(Kind::Text, "name", buf, 8, &dialogs);
    EXPECT_EQ(row.lineEdit()->text(), "old");

    row.checkedit("abc");
    EXPECT_STREQ(reinterpret_cast<char *>(buf), "abc");
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(buf[i], 0) << "rest of the field is cleared";

    // Twelve characters are cut to seven plus the terminating zero. The line edit is shortened as
    // well, so the user sees what is stored.
    row.checkedit("abcdefghijkl");
    EXPECT_STREQ(reinterpret_cast<char *>(buf), "abcdefg");
    EXPECT_EQ(row.lineEdit()->text(), "abcdefg");
    for (int i = 8; i < 12; ++i)
        EXPECT_EQ(buf[i], 0x7F);

    row.lineEdit()->clear();
    // The same limit has to hold when the text grows key by key: after "0123456" the remaining
    // digits are dropped.
    type_text(row.lineEdit(), "0123456789");
    EXPECT_STREQ(reinterpret_cast<char *>(buf), "0123456");
    for (int i = 8; i < 12; ++i)
        EXPECT_EQ(buf[i], 0x7F);
}

TEST_F(SetupsDialog, SwitchFollowsTheCheckBox) {
    auto d = make_dialog();
    // The dialog is shown so that the check box has its final geometry before the indicator is
    // located.
    d->show();
    QCheckBox *box = drawWater->checkBox();
    ASSERT_TRUE(box->isChecked());
    // The style knows where it draws the indicator. The middle of the widget could miss it, as the
    // box may be wider than its indicator.
    QStyleOptionButton option;
    option.initFrom(box);
    const QPoint indicator =
        box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center();
    click(box, indicator);
    EXPECT_EQ(d->buffer(MVO3setups::MapSettings)[288], 0);
    click(box, indicator);
    EXPECT_EQ(d->buffer(MVO3setups::MapSettings)[288], 1);
    EXPECT_EQ(settings.bytes[288], 1);
}

TEST_F(SetupsDialog, FolderChooserStoresFittingPathsOnly) {
    std::uint8_t buf[24];
    std::memset(buf, 0x7F, sizeof buf);
    std::memcpy(buf, "/old", 5);
    EditInputs row(Kind::Folder, "SRTM3 folder", buf, 16, &dialogs);

    // Replies are used up in order: a path that fits, an empty string for a cancelled chooser, and
    // 16 characters, which would need 17 bytes with the terminator in a field of 16.
    dialogs.replies = {QString("/new/dir"), QString(), QString(16, 'x')};
    row.select_folder();
    EXPECT_STREQ(reinterpret_cast<char *>(buf), "/new/dir");
    EXPECT_EQ(row.label()->text(), "/new/dir");

    row.select_folder(); // cancelled
    EXPECT_STREQ(reinterpret_cast<char *>(buf), "/new/dir");

    row.select_folder(); // one byte too long for the field
    EXPECT_STREQ(reinterpret_cast<char *>(buf), "/new/dir");
    EXPECT_EQ(row.label()->text(), "/new/dir");
    for (int i = 16; i < 24; ++i)
        EXPECT_EQ(buf[i], 0x7F);

    // Three choosers and one warning. The warning comes last, so neither the accepted nor the
    // cancelled choice raised a message.
    ASSERT_EQ(dialogs.asked.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dialogs.asked[i].kind, "directory");
        EXPECT_EQ(dialogs.asked[i].title, "select directory");
    }
    EXPECT_EQ(dialogs.asked[3].kind, "message");
    EXPECT_EQ(dialogs.asked[3].title, "Warning");
}

TEST_F(SetupsDialog, ColourButtonPaintsAndKeepsTheColourWhenCancelled) {
    auto d = make_dialog();
    d->show();
    auto *button = trackColor->colorButton();
    // Renders the button and reads its middle pixel, so the test sees what is painted and not just
    // the stored value.
    auto centre_colour = [&] {
        return button->grab().toImage().pixelColor(button->width() / 2, button->height() / 2);
    };
    EXPECT_EQ(centre_colour(), QColor(0, 255, 0));

    // The invalid QColor at the end plays the cancelled chooser.
    dialogs.replies = {QColor(10, 20, 30, 40), QColor()};
    click(button);
    // The colour is stored as one 32-bit word with alpha on top, so (10, 20, 30, 40) becomes
    // 0x280A141E and the transparency is kept.
    EXPECT_EQ(le_get<std::uint32_t>(d->buffer(MVO3setups::MapSettings) + 208), QColor(10, 20, 30, 40).rgba());
    click(button); // cancelled: invalid colour
    EXPECT_EQ(le_get<std::uint32_t>(d->buffer(MVO3setups::MapSettings) + 208), QColor(10, 20, 30, 40).rgba());
    ASSERT_EQ(dialogs.asked.size(), 2u);
    EXPECT_EQ(dialogs.asked[0].title, "Select color");

    // An opaque colour this time, because the painted pixel is compared exactly and a translucent
    // one could mix with what lies behind it.
    dialogs.replies = {QColor(200, 0, 0)};
    button->edit_color();
    EXPECT_EQ(centre_colour(), QColor(200, 0, 0));
    // All these choices stayed in the buffer, since OK was never pressed.
    EXPECT_EQ(le_get<std::uint32_t>(&settings.bytes[208]), le_get<std::uint32_t>(&reference.bytes[208]));
}

TEST_F(SetupsDialog, CancelKeepsTheDestinationsWhateverWasDone) {
    // edit, then Default, then Cancel
    auto d = make_dialog();
    // The destination gets a value other than the default, otherwise defaults leaking through on
    // Cancel would go unseen. reference is taken again to include the 99, and binding again brings
    // it into the buffer of the dialog.
    le_put<float>(&settings.bytes[408], 99.0f);
    reference = settings;
    d->bind(MVO3setups::TrafficPenalties, settings.trafficPenalties().data());
    give_way->checkedit("3");
    click(d->defaultButton());
    // An edit after Default makes sure that Cancel also drops changes to the second record.
    climbShading->checkedit("0.7");
    click(d->cancelButton());
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_EQ(settings.bytes, reference.bytes);
}

TEST_F(SetupsDialog, OkCopiesBuffersAndRecomputesTheLight) {
    auto d = make_dialog();
    one_way->checkedit("33");
    azimuth->checkedit("90");
    elevation->checkedit("90");
    drawWater->checkBox()->setChecked(false);
    // Called by hand after setChecked, so storing the state in the buffer does not depend on which
    // signal a change from code sends.
    drawWater->checkbox();
    click(d->okButton());
    EXPECT_EQ(d->result(), QDialog::Accepted);

    EXPECT_EQ(le_get<float>(&settings.bytes[408 + 24]), 33.0f);
    EXPECT_EQ(settings.bytes[288], 0);
    // These four floats have no row; OK derives them from the edited angles. Azimuth 90 gives
    // sin(-90) = -1 and cos(-90) = 0, elevation 90 gives cos 0 and sin 1.
    EXPECT_NEAR(le_get<float>(&settings.bytes[380]), -1.0f, 1e-6);
    EXPECT_NEAR(le_get<float>(&settings.bytes[384]), 0.0f, 1e-6);
    EXPECT_NEAR(le_get<float>(&settings.bytes[388]), 0.0f, 1e-6);
    EXPECT_NEAR(le_get<float>(&settings.bytes[392]), 1.0f, 1e-6);
    // nothing outside the bound records moved
    for (std::size_t i = kRouteTypeMin; i < kRecordSize; ++i)
        ASSERT_EQ(settings.bytes[i], reference.bytes[i]) << i;
}

TEST_F(SetupsDialog, DefaultRefreshesTheRowsAndOkWritesTheDefaults) {
    // start from a record far from the defaults
    le_put<float>(&settings.bytes[408], 9.0f);
    le_put<double>(&settings.bytes[360], 0.9);
    settings.bytes[288] = 0;
    le_put<std::uint32_t>(&settings.bytes[208], 0xFF0000FF);
    le_put<double>(&settings.bytes[0], -10.0); // view box is part of the defaults too
    settings.setHikeBike(true);                // but the hike/bike flag is not
    auto d = make_dialog();
    d->show();
    EXPECT_EQ(give_way->lineEdit()->text(), "9");
    EXPECT_FALSE(drawWater->checkBox()->isChecked());

    // Default has to refill the buffers and also refresh the visible rows; the checks below read
    // the widgets for that reason.
    click(d->defaultButton());
    EXPECT_EQ(give_way->lineEdit()->text(), "0.02");
    EXPECT_EQ(climbShading->lineEdit()->text(), "0.2");
    EXPECT_TRUE(drawWater->checkBox()->isChecked());
    EXPECT_EQ(trackColor->colorButton()->colour(), 0xFF00FF00u);
    EXPECT_EQ(le_get<float>(&settings.bytes[408]), 9.0f) << "Default alone does not reach the destination";

    click(d->okButton());
    EXPECT_TRUE(settings.hikeBike());
    // The flag is the one wanted difference from the defaults. Once it is reset, the whole record
    // can be compared, including the view box that has no row in this dialog.
    settings.setHikeBike(false);
    EXPECT_EQ(settings.bytes, reference.bytes);
}

// The dialog serves here only to write defaults, with no rows, no finish and no show. init_dest
// fills the bound destinations directly, and the cancel that follows must not undo that.
TEST_F(SetupsDialog, HiddenDefaultWritingMatchesSetDefaults) {
    Settings s;
    s.bytes.fill(0xAB);
    // The export request is a buffer of its own, outside the settings record, so it is bound by
    // plain pointer.
    std::uint8_t exportRequest[kMapExportSize];
    std::memset(exportRequest, 0xAB, sizeof exportRequest);
    {
        // The inner scope destroys the dialog before the checks, so they also cover what its
        // destructor does.
        MVO3setups d(&dialogs);
        d.bind(MVO3setups::StrongSettings, s.strongSettings().data());
        d.bind(MVO3setups::ClimbSettings, s.climbSettings().data());
        d.bind(MVO3setups::PlotSettings, s.plotSettings().data());
        d.bind(MVO3setups::MapSettings, s.mapSettings().data());
        d.bind(MVO3setups::TrafficPenalties, s.trafficPenalties().data());
        d.bind(MVO3setups::MapExport, exportRequest);
        d.init_dest();
        d.cancel();
    }
    EXPECT_TRUE(dialogs.asked.empty());
    const std::pair<std::size_t, std::size_t> parts[] = {{kMapSettings, kMapSettingsSize},
                                                         {kTrafficPenalties, kTrafficPenaltiesSize},
                                                         {kStrongSettings, kStrongSettingsSize},
                                                         {kClimbSettings, kClimbSettingsSize},
                                                         {kPlotSettings, kPlotSettingsSize}};
    for (auto [off, len] : parts)
        for (std::size_t i = off; i < off + len; ++i)
            if (i != 396) { // hike/bike is left to set_defaults
                ASSERT_EQ(s.bytes[i], reference.bytes[i]) << i;
            }
    // This byte follows directly after the traffic penalties, so a write past the end of that part
    // would be caught here.
    EXPECT_EQ(s.bytes[kRouteTypeMin], 0xAB) << "unbound bytes untouched";
    EXPECT_EQ(le_get<std::uint32_t>(&reference.bytes[kPlotSettings]), palette_window_colour());

    // No reference record exists for the export request, so a few of its fields are checked
    // against literal defaults.
    EXPECT_EQ(le_get<double>(exportRequest + 8), 12.0);
    EXPECT_EQ(le_get<double>(exportRequest + 32), 8.0);
    EXPECT_EQ(exportRequest[41], 1);
    EXPECT_EQ(exportRequest[42], 0);
}

// Before finish() the rows' holder has no owner but the dialog; after it the scroll area owns
// it. Either way the rows go with the dialog (no leak, no second delete) and an edit never
// reaches the destination without OK.
TEST_F(SetupsDialog, UnfinishedDialogIsDestroyedCleanly) {
    for (const bool finished : {false, true}) {
        SCOPED_TRACE(finished ? "finished" : "unfinished");
        // A QPointer turns null when its object is destroyed, so the deletion can be checked after
        // the scope without touching freed memory.
        QPointer<EditInputs> row;
        QPointer<QWidget> holder;
        {
            MVO3setups d(&dialogs);
            d.bind(MVO3setups::TrafficPenalties, settings.trafficPenalties().data());
            row = d.add_row(Kind::Float, "give way", MVO3setups::TrafficPenalties, 0, 0, 0);
            // The holder is reached through the row, as its parent widget, and has to be fetched
            // while the dialog is alive.
            holder = row->parentWidget();
            ASSERT_TRUE(holder);
            if (finished)
                d.finish();
            // The edit is made in both runs, to show that a row already works on the buffer before
            // finish.
            row->checkedit("7");
            EXPECT_EQ(buffer_float(d, MVO3setups::TrafficPenalties, 0), 7.0f);
        }
        EXPECT_TRUE(row.isNull());
        EXPECT_TRUE(holder.isNull());
        // Destroying the dialog without OK counts as a cancel: the 7 is gone with the buffer.
        EXPECT_EQ(settings.bytes, reference.bytes);
    }
    EXPECT_TRUE(dialogs.asked.empty());
}
