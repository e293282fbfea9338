/*
 * Shows the course-point rows in an editable table and connects the buttons to the row functions.
 * Two copies of the data exist: the table being edited and rowList, the stored list. New, delete
 * and sort change just the table, and save writes the table's content. Loading and aligning change
 * rowList and rebuild the table from it, which replaces edits not yet stored with OK.
 */
#include "formats/course_point_widget.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>

GCrsPntTabel::GCrsPntTabel(QWidget *parent) : QTableWidget(0, kCpColumns, parent) {
    setHorizontalHeaderLabels({"Mark", "Distance", "Number", "Name", "Details", "Category"});
    const int widths[kCpColumns] = {70, 70, 70, 100, 200, 150};
    for (int c = 0; c < kCpColumns; ++c)
        setColumnWidth(c, widths[c]);
    verticalHeader()->hide();
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet("QTableWidget { background-color: #f0f0f0; }");
}

void GCrsPntTabel::appendRow(const CoursePointRow &raw) {
    const int r = rowCount();
    insertRow(r);
    // The category column gets a combo box instead of an item, so the loop stops before it.
    // value(c) yields an empty text for a short row.
    for (int c = 0; c < kCpCategory; ++c) {
        auto *item = new QTableWidgetItem(raw.value(c));
        // These comparisons rely on the enum order: Mark, Distance and Number are right-aligned,
        // Mark and Distance read-only, Name and Details white.
        if (c <= kCpNumber)
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (c <= kCpDistance)
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        if (c >= kCpName)
            item->setBackground(Qt::white);
        setItem(r, c, item);
    }
    auto *combo = new QComboBox(this);
    combo->addItems(course_point_categories());
    // A combo box that is not editable ignores a text missing from its list, so unknown categories
    // are mapped to GENERIC first.
    combo->setCurrentText(category_or_generic(raw.value(kCpCategory)));
    combo->setStyleSheet("QComboBox { background-color: white; }");
    setCellWidget(r, kCpCategory, combo);
}

void GCrsPntTabel::rebuild(const CoursePointRows &rows) {
    // Dropping to zero rows also removes the old combo boxes.
    setRowCount(0);
    for (const CoursePointRow &r : rows)
        appendRow(r);
}

CoursePointRows GCrsPntTabel::rows() const {
    CoursePointRows out;
    for (int r = 0; r < rowCount(); ++r) {
        CoursePointRow row;
        // A cell without an item reads as empty text, which keeps the columns in position.
        for (int c = 0; c < kCpCategory; ++c)
            row << (item(r, c) ? item(r, c)->text() : QString());
        const auto *combo = qobject_cast<const QComboBox *>(cellWidget(r, kCpCategory));
        row << (combo ? combo->currentText() : QString("GENERIC"));
        out << row;
    }
    return out;
}

GCrsPntWidget::GCrsPntWidget(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setWindowTitle("Garmin Course Points");
    // Together with the NoFocus policies, this leaves the keyboard focus with the window the user
    // is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setMinimumHeight(300);
    table_ = new GCrsPntTabel(this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    auto *row = new QHBoxLayout;
    // The labels are also the keys that button() looks up, so changing one affects its callers.
    const std::pair<const char *, void (GCrsPntWidget::*)()> entries[] = {
        {"New Row", &GCrsPntWidget::GCrsPntNew},     {"Delet Row", &GCrsPntWidget::GCrsPntDel},
        {"Load List", &GCrsPntWidget::GCrsPntLoad},  {"Sort List", &GCrsPntWidget::GCrsPntSort},
        {"Save List", &GCrsPntWidget::GCrsPntSave},  {"OK", &GCrsPntWidget::GCrsPntOK},
        {"Cancel/Close", &GCrsPntWidget::GCrsPntCancel}};
    for (const auto &[text, slot] : entries) {
        auto *b = new QPushButton(text, this);
        b->setFixedWidth(100);
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QPushButton::clicked, this, slot);
        row->addWidget(b);
        buttons_.push_back(b);
    }
    layout->addLayout(row);
    // The column widths add up to 660; 30 more makes the window 690 wide.
    resize(70 + 70 + 70 + 100 + 200 + 150 + 30, 300);
}

// Needs the exact label and returns null when no button carries it.
QPushButton *GCrsPntWidget::button(const QString &text) const {
    for (QPushButton *b : buttons_)
        if (b->text() == text)
            return b;
    return nullptr;
}

void GCrsPntWidget::alignWithTrack(const QStringList &trackNumbers, int newMark, double distanceKm) {
    align_course_points(rowList, trackNumbers, newMark, distanceKm);
    rebuildTable();
}

// The argument is the row count after the insertion: with three rows present the new one is
// "Name4".
void GCrsPntWidget::GCrsPntNew() { table_->appendRow(new_course_point_row(table_->rowCount() + 1)); }

void GCrsPntWidget::GCrsPntDel() {
    // currentRow() is -1 when no cell is current, and then nothing is removed.
    const int r = table_->currentRow();
    if (r >= 0 && r < table_->rowCount())
        table_->removeRow(r);
}

void GCrsPntWidget::GCrsPntLoad() {
    const QString path = chooseFile ? chooseFile("Load Course Points List", "(*.txt)", false) : QString();
    if (path.isEmpty())
        return;
    ReadReport report;
    // With no data lines or a failed read the count is 0 and the table keeps its edits.
    if (load_course_point_list(rowList, path, &report) > 0)
        rebuildTable();
    // The local report hides the callback of the same name, hence this->.
    if (!report.complete && this->report)
        this->report(QString("%1 could not be read: %2").arg(path, report.error));
}

// rowList keeps its old order and texts until OK.
void GCrsPntWidget::GCrsPntSort() {
    CoursePointRows rows = table_->rows();
    sort_course_points(rows);
    table_->rebuild(rows);
}

void GCrsPntWidget::GCrsPntSave() {
    const QString path = chooseFile ? chooseFile("Save Course Points List", "(*.txt)", true) : QString();
    if (path.isEmpty())
        return;
    QString error;
    if (!save_course_point_list(table_->rows(), path, &error) && report)
        report(QString("%1 could not be written: %2").arg(path, error));
}

void GCrsPntWidget::GCrsPntOK() { store_course_points(rowList, table_->rows()); }

// Emptying the table discards its edits; rowList survives, so rebuildTable() can show the stored
// rows again.
void GCrsPntWidget::GCrsPntCancel() {
    close();
    table_->setRowCount(0);
}
