/*
 * Edits settings records through private copies. bind() fills a buffer from a record, add_row()
 * places an editor on a field of that buffer, and finish() adds the buttons. Edits go into the
 * buffer as the user makes them; OK copies the buffers back to the bound records, while Cancel
 * leaves the records as they were. Default fills the same buffers, so it too takes effect only
 * with OK. The order is bind, add_row, finish, then exec.
 */
#include "shell/setups_dialog.h"

#include "shell/user_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QScrollArea>
#include <algorithm>
#include <span>

using namespace settings_layout;

// All buffers share the size of the climb record, whatever they hold. bind() and OK() copy
// kRecordSize[r] bytes, so a larger record would run past its buffer.
static_assert(kClimbSettingsSize >= kMapSettingsSize && kClimbSettingsSize >= kPlotSettingsSize &&
              kClimbSettingsSize >= kStrongSettingsSize && kClimbSettingsSize >= kTrafficPenaltiesSize &&
              kClimbSettingsSize >= kMapExportSize);

std::uint32_t palette_window_colour() {
    return QApplication::palette().color(QPalette::Window).rgba();
}

void set_defaults_gui(Settings &s) {
    set_defaults(s, palette_window_colour());
}

// ---------------------------------------------------------------- ColorButton

ColorButton::ColorButton(std::uint8_t *value, UserDialogs *dialogs, QWidget *parent)
    : QPushButton(parent), value_(value), dialogs_(dialogs) {
    connect(this, &QPushButton::clicked, this, &ColorButton::edit_color);
}

std::uint32_t ColorButton::colour() const {
    return le_get<std::uint32_t>(value_);
}

void ColorButton::edit_color() {
    if (!dialogs_)
        return;
    const QColor chosen = dialogs_->color(QColor::fromRgba(colour()), "Select color");
    // A cancelled dialog returns an invalid colour: keep the old one.
    if (!chosen.isValid())
        return;
    // Changes only the bytes behind the button; update() then schedules a repaint that reads them
    // again.
    le_put<std::uint32_t>(value_, chosen.rgba());
    update();
}

// The base class is not called, so the button shows neither frame nor caption, only the colour.
void ColorButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(colour()));
}

// ---------------------------------------------------------------- EditInputs

EditInputs::EditInputs(Kind kind, const QString &caption, std::uint8_t *field, int size, UserDialogs *dialogs,
                       QWidget *parent)
    : QWidget(parent), kind_(kind), field_(field), size_(size), dialogs_(dialogs) {
    auto *box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(caption, this);
    QWidget *editor = nullptr;
    switch (kind) {
    case Double:
    case Float:
    case Integer:
    case ShortInteger:
    case Text:
        edit_ = new QLineEdit(this);
        // Leaves room for the closing zero: size 32 allows 31 characters. A character can take
        // several bytes, so checkedit() also checks the byte length.
        if (kind == Text && size_ > 1)
            edit_->setMaxLength(size_ - 1);
        // textEdited fires for user input but not for setText(), so refresh() and the hints set in
        // checkedit() do not come back as edits.
        connect(edit_, &QLineEdit::textEdited, this, &EditInputs::checkedit);
        editor = edit_;
        break;
    case Switch:
        check_ = new QCheckBox(this);
        connect(check_, &QCheckBox::clicked, this, &EditInputs::checkbox);
        editor = check_;
        break;
    case Colour:
        colour_ = new ColorButton(field_, dialogs_, this);
        editor = colour_;
        break;
    case Folder:
        // The caption goes on the button as well, because refresh() replaces the label's text with
        // the stored path.
        folderButton_ = new QPushButton(caption, this);
        connect(folderButton_, &QPushButton::clicked, this, &EditInputs::select_folder);
        editor = folderButton_;
        break;
    }
    box->addWidget(label_, 2);
    box->addWidget(editor, 1);
    // Reads the field at once, so the buffer must already hold the record when the row is created.
    refresh();
}

QString EditInputs::valueText() const {
    switch (kind_) {
    case Double:
        // Six significant digits are for display only: 1234.5678 shows as 1234.57, while the
        // buffer keeps the full value until the user edits the line.
        return QString::number(le_get<double>(field_), 'g', 6);
    case Float:
        return QString::number(le_get<float>(field_), 'g', 6);
    case Integer:
        return QString::number(le_get<std::int32_t>(field_));
    case ShortInteger:
        return QString::number(le_get<std::int16_t>(field_));
    case Text:
    case Folder:
        // A negative size is raised to 0, since it would turn into a huge length as size_t.
        return QString::fromLocal8Bit(
            fixed_text(std::span<const std::uint8_t>(field_, std::size_t(std::max(size_, 0)))));
    default:
        return {};
    }
}

void EditInputs::refresh() {
    switch (kind_) {
    case Switch:
        check_->setChecked(field_[0] != 0);
        break;
    case Colour:
        colour_->update();
        break;
    case Folder:
        label_->setText(valueText());
        break;
    default:
        edit_->setText(valueText());
        break;
    }
}

// Stores each edit in the buffer as it is typed. A number that does not parse leaves the last good
// value in the field and puts a hint in the line.
void EditInputs::checkedit(QString newtext) {
    bool ok = false;
    switch (kind_) {
    case Double: {
        const double v = newtext.toDouble(&ok);
        if (ok)
            le_put<double>(field_, v);
        else
            edit_->setText("type float!");
        break;
    }
    case Float: {
        const float v = newtext.toFloat(&ok);
        if (ok)
            le_put<float>(field_, v);
        else
            edit_->setText("type float!");
        break;
    }
    case Integer: {
        const int v = newtext.toInt(&ok, 10);
        if (ok)
            le_put<std::int32_t>(field_, v);
        else
            edit_->setText("type integer");
        break;
    }
    case ShortInteger: {
        // Also fails outside -32768 to 32767, so 40000 is not stored.
        const short v = newtext.toShort(&ok, 10);
        if (ok)
            le_put<std::int16_t>(field_, v);
        else
            edit_->setText("type integer");
        break;
    }
    case Text: {
        // Cut to the buffer, a whole character at a time so no partial character is stored.
        QString text = newtext;
        QByteArray bytes = text.toLocal8Bit();
        // Stops at size_ - 1 bytes to leave room for the zero. With size 8, four two-byte
        // characters make 8 bytes and are cut to three, 6 bytes.
        while (bytes.size() >= size_ && !text.isEmpty()) {
            text.chop(1);
            bytes = text.toLocal8Bit();
        }
        if (size_ > 0)
            set_fixed_text(std::span<std::uint8_t>(field_, std::size_t(size_)), bytes);
        // Sets the line only when something was cut, because setText() moves the cursor to the
        // end.
        if (text != newtext)
            edit_->setText(text);
        break;
    }
    default:
        break;
    }
}

void EditInputs::checkbox() {
    if (check_)
        field_[0] = check_->isChecked() ? 1 : 0;
}

void EditInputs::select_folder() {
    if (kind_ != Folder || !dialogs_)
        return;
    const QString dir = dialogs_->existingDirectory("select directory");
    if (dir.isEmpty())
        return;
    // A path that does not fit is refused with a warning, not shortened as in Text rows, and the
    // label keeps the old path. The warning gets size_ - 1, the longest text that leaves room for
    // the zero.
    if (!set_fixed_text(std::span<std::uint8_t>(field_, std::size_t(std::max(size_, 0))),
                        dir.toLocal8Bit())) {
        dialogs_->message("Warning", path_too_long_text(dir, size_ - 1), UserDialogs::Icon::Warning);
        return;
    }
    label_->setText(dir);
}

// ---------------------------------------------------------------- MVO3setups

MVO3setups::MVO3setups(UserDialogs *dialogs, QWidget *parent) : QDialog(parent), dialogs_(dialogs) {
    gridHolder_ = new QWidget;
    grid_ = new QGridLayout(gridHolder_);
}

MVO3setups::~MVO3setups() {
    // Before finish() the grid's widget has no owner yet.
    if (!scroll_)
        delete gridHolder_;
}

// The pointer is kept for OK(), so the record must outlive the dialog. A null destination leaves
// the buffer as it is, and OK() and init_dest() skip that record.
void MVO3setups::bind(Record r, std::uint8_t *destination) {
    dest_[r] = destination;
    if (destination)
        std::copy_n(destination, kRecordSize[r], buffers_[r].begin());
}

EditInputs *MVO3setups::add_row(EditInputs::Kind kind, const QString &caption, Record r, std::size_t offset,
                                int row, int column, int textSize) {
    Q_ASSERT(offset < kRecordSize[r]);
    Q_ASSERT(textSize <= 0 || offset + std::size_t(textSize) <= kRecordSize[r]);
    // The row points straight into buffers_, a member array that never moves during the dialog's
    // life.
    auto *input = new EditInputs(kind, caption, buffers_[r].data() + offset, textSize, dialogs_, gridHolder_);
    grid_->addWidget(input, row, column);
    rows_.push_back(input);
    return input;
}

void MVO3setups::finish() {
    defaultButton_ = new QPushButton("Default", this);
    okButton_ = new QPushButton("OK", this);
    cancelButton_ = new QPushButton("Cancel", this);
    connect(defaultButton_, &QPushButton::clicked, this, &MVO3setups::init_buffer);
    connect(okButton_, &QPushButton::clicked, this, &MVO3setups::OK);
    connect(cancelButton_, &QPushButton::clicked, this, &MVO3setups::cancel);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    // The scroll area takes ownership of the grid's widget here, which is why the destructor
    // deletes it only while scroll_ is null.
    scroll_->setWidget(gridHolder_);
    auto *layout = new QGridLayout(this);
    layout->addWidget(scroll_, 0, 0, 1, 3);
    layout->addWidget(defaultButton_, 1, 0);
    layout->addWidget(okButton_, 1, 1);
    layout->addWidget(cancelButton_, 1, 2);
}

void MVO3setups::OK() {
    // Each bound record is written back whole. Bytes without a row return with the value from
    // bind() or from Default.
    for (int r = 0; r < RecordCount; ++r)
        if (dest_[r])
            std::copy_n(buffers_[r].begin(), kRecordSize[r], dest_[r]);
    // Runs after the copy and on the record itself, so it works from the edited values.
    if (dest_[MapSettings])
        recompute_light(std::span<std::uint8_t, kMapSettingsSize>(dest_[MapSettings], kMapSettingsSize));
    accept();
}

void MVO3setups::cancel() {
    reject();
}

// Writes defaults to wherever dest_ points and skips null entries. Called directly, it overwrites
// the bound records without waiting for OK.
void MVO3setups::init_dest() {
    if (auto *p = dest_[StrongSettings])
        strong_settings_defaults(std::span<std::uint8_t, kStrongSettingsSize>(p, kStrongSettingsSize));
    if (auto *p = dest_[ClimbSettings])
        climb_settings_defaults(std::span<std::uint8_t, kClimbSettingsSize>(p, kClimbSettingsSize));
    if (auto *p = dest_[PlotSettings])
        plot_settings_defaults(std::span<std::uint8_t, kPlotSettingsSize>(p, kPlotSettingsSize),
                               palette_window_colour());
    if (auto *p = dest_[MapSettings])
        map_settings_defaults(std::span<std::uint8_t, kMapSettingsSize>(p, kMapSettingsSize));
    if (auto *p = dest_[MapExport])
        map_export_defaults(std::span<std::uint8_t, kMapExportSize>(p, kMapExportSize));
    if (auto *p = dest_[TrafficPenalties])
        traffic_penalties_defaults(std::span<std::uint8_t, kTrafficPenaltiesSize>(p, kTrafficPenaltiesSize));
}

// Points dest_ at the buffers for a moment, so that init_dest() fills them instead of the records.
// Unbound entries stay null and are skipped.
void MVO3setups::init_buffer() {
    const auto saved = dest_;
    for (int r = 0; r < RecordCount; ++r)
        if (dest_[r])
            dest_[r] = buffers_[r].data();
    init_dest();
    // Must be restored before OK(), which would otherwise copy the buffers onto themselves and
    // lose the edits.
    dest_ = saved;
    // The editors hold their own text and check state, so they must be reloaded from the changed
    // buffers.
    for (EditInputs *row : rows_)
        row->refresh();
}
