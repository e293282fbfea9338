/*
 * Carries out the program's questions, messages and choosers, either with Qt's modal dialogs or,
 * for runs without a user, on standard error. The Qt choosers share one cycle: the filter or title
 * is turned into a kind of file, the folder remembered for that kind opens the dialog, and the
 * choice is remembered for the next time. A cancelled chooser returns an empty value, which
 * callers have to test.
 */
#include "shell/user_dialogs.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <cstdio>

void WidgetDialogs::message(const QString &title, const QString &text, Icon icon) {
    switch (icon) {
    case Icon::Information:
        QMessageBox::information(parent_, title, text);
        break;
    case Icon::Warning:
        QMessageBox::warning(parent_, title, text);
        break;
    case Icon::Critical:
        QMessageBox::critical(parent_, title, text);
        break;
    }
}

bool WidgetDialogs::question(const QString &title, const QString &text) {
    return QMessageBox::question(parent_, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

UserDialogs::Answer WidgetDialogs::questionWithCancel(const QString &title, const QString &text) {
    // Cancel is the default button, so pressing Enter without choosing does not commit the user to
    // anything.
    switch (QMessageBox::question(parent_, title, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                  QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    default: // Cancel, Escape, the window's close button
        return Answer::Cancel;
    }
}

QString WidgetDialogs::openFileName(const QString &title, const QString &filter) {
    const montavio::FileKind kind = montavio::file_kind(filter);
    const QString name = QFileDialog::getOpenFileName(parent_, title, folders_.folder(kind), filter);
    folders_.remember(kind, name, false);
    return name;
}

QStringList WidgetDialogs::openFileNames(const QString &title, const QString &filter) {
    const montavio::FileKind kind = montavio::file_kind(filter);
    const QStringList names = QFileDialog::getOpenFileNames(parent_, title, folders_.folder(kind), filter);
    // front() needs a non-empty list, hence the test for a cancelled dialog. The first name stands
    // for the whole selection.
    if (!names.isEmpty())
        folders_.remember(kind, names.front(), false);
    return names;
}

QString WidgetDialogs::saveFileName(const QString &title, const QString &filter) {
    const montavio::FileKind kind = montavio::file_kind(filter);
    const QString name = QFileDialog::getSaveFileName(parent_, title, folders_.folder(kind), filter);
    folders_.remember(kind, name, false);
    return name;
}

QString WidgetDialogs::existingDirectory(const QString &title) {
    // A directory chooser has no filter, so the title decides the kind; rewording a title can
    // therefore change which folder is offered.
    const montavio::FileKind kind = montavio::file_kind(title);
    const QString dir = QFileDialog::getExistingDirectory(parent_, title, folders_.folder(kind));
    folders_.remember(kind, dir, true);
    return dir;
}

QColor WidgetDialogs::color(const QColor &initial, const QString &title) {
    return QColorDialog::getColor(initial, parent_, title, QColorDialog::ShowAlphaChannel);
}

QString WidgetDialogs::text(const QString &title, const QString &label, const QString &initial, bool *ok) {
    // Cancelling and confirming an empty field both return an empty string; only ok tells them
    // apart.
    return QInputDialog::getText(parent_, title, label, QLineEdit::Normal, initial, ok);
}

void BatchDialogs::message(const QString &title, const QString &text, Icon) {
    // The icon is dropped, so all severities look alike in the output. The qPrintable buffers live
    // until the call ends, which is long enough here.
    std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
}

bool BatchDialogs::question(const QString &title, const QString &text) {
    std::fprintf(stderr, "%s: %s -> No\n", qPrintable(title), qPrintable(text));
    // The inherited questionWithCancel builds on this reply, so a batch run answers it with No and
    // never with Cancel.
    return false;
}
