#pragma once
// The settings dialog framework: one modal dialog class that edits private buffer
// copies of settings records through labelled input rows, and supplies the defaults
// of every record kind.
#include "common/settings.h"

#include <QDialog>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class UserDialogs;

// The application palette's window colour as 32-bit ARGB (the profile background default).
std::uint32_t palette_window_colour();
// set_defaults with the palette's window colour as profile background.
void set_defaults_gui(Settings &s);

// Button painted in the colour of a 32-bit ARGB value in a buffer.
class ColorButton : public QPushButton {
    Q_OBJECT
  public:
    ColorButton(std::uint8_t *value, UserDialogs *dialogs, QWidget *parent = nullptr);
    std::uint32_t colour() const;

  public slots:
    void edit_color();

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    std::uint8_t *value_;
    UserDialogs *dialogs_;
};

// One input row bound to one field of a buffer; the kind decides the editor.
class EditInputs : public QWidget {
    Q_OBJECT
  public:
    enum Kind { Double, Float, Integer, ShortInteger, Text, Switch, Colour, Folder };

    // field points at the field's first byte; size is the buffer size of Text and
    // Folder rows (text plus its zero), ignored otherwise. dialogs is needed by
    // Colour and Folder rows.
    EditInputs(Kind kind, const QString &caption, std::uint8_t *field, int size = 0,
               UserDialogs *dialogs = nullptr, QWidget *parent = nullptr);

    Kind kind() const { return kind_; }
    QLabel *label() const { return label_; }
    QLineEdit *lineEdit() const { return edit_; }
    QCheckBox *checkBox() const { return check_; }
    ColorButton *colorButton() const { return colour_; }
    QPushButton *folderButton() const { return folderButton_; }

  public slots:
    void checkedit(QString newtext);
    void checkbox();
    void select_folder();
    // Shows the buffer's current value again.
    void refresh();

  private:
    QString valueText() const;

    Kind kind_;
    std::uint8_t *field_;
    int size_;
    UserDialogs *dialogs_;
    QLabel *label_ = nullptr;
    QLineEdit *edit_ = nullptr;
    QCheckBox *check_ = nullptr;
    ColorButton *colour_ = nullptr;
    QPushButton *folderButton_ = nullptr;
};

class MVO3setups : public QDialog {
    Q_OBJECT
  public:
    enum Record {
        MapSettings,
        MapExport,
        PlotSettings,
        StrongSettings,
        ClimbSettings,
        TrafficPenalties,
        RecordCount
    };
    static constexpr std::array<std::size_t, RecordCount> kRecordSize = {
        settings_layout::kMapSettingsSize,   settings_layout::kMapExportSize,
        settings_layout::kPlotSettingsSize,  settings_layout::kStrongSettingsSize,
        settings_layout::kClimbSettingsSize, settings_layout::kTrafficPenaltiesSize};

    explicit MVO3setups(UserDialogs *dialogs, QWidget *parent = nullptr);
    ~MVO3setups() override;

    // Binds a destination record (kRecordSize bytes) and copies it into its buffer.
    void bind(Record r, std::uint8_t *destination);
    std::uint8_t *destination(Record r) const { return dest_[r]; }
    std::uint8_t *buffer(Record r) { return buffers_[r].data(); }

    // The grid the concrete dialog fills.
    QGridLayout *grid() const { return grid_; }
    // A row bound to the field at offset in the buffer of r, placed at (row, column).
    EditInputs *add_row(EditInputs::Kind kind, const QString &caption, Record r, std::size_t offset, int row,
                        int column, int textSize = 0);
    // Buttons and final layout; call after the rows are placed.
    void finish();

    QPushButton *defaultButton() const { return defaultButton_; }
    QPushButton *okButton() const { return okButton_; }
    QPushButton *cancelButton() const { return cancelButton_; }
    QScrollArea *scrollArea() const { return scroll_; }

  public slots:
    void OK();
    void init_buffer();
    void init_dest();
    void cancel();

  private:
    UserDialogs *dialogs_;
    std::array<std::uint8_t *, RecordCount> dest_{};
    struct alignas(8) Buffer : std::array<std::uint8_t, settings_layout::kClimbSettingsSize> {};
    std::array<Buffer, RecordCount> buffers_{};
    std::vector<EditInputs *> rows_;
    QWidget *gridHolder_ = nullptr;
    QGridLayout *grid_ = nullptr;
    QScrollArea *scroll_ = nullptr;
    QPushButton *defaultButton_ = nullptr;
    QPushButton *okButton_ = nullptr;
    QPushButton *cancelButton_ = nullptr;
};
