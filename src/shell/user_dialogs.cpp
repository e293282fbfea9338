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

QString WidgetDialogs::openFileName(const QString &title, const QString &filter) {
    return QFileDialog::getOpenFileName(parent_, title, QString(), filter);
}

QStringList WidgetDialogs::openFileNames(const QString &title, const QString &filter) {
    return QFileDialog::getOpenFileNames(parent_, title, QString(), filter);
}

QString WidgetDialogs::saveFileName(const QString &title, const QString &filter) {
    return QFileDialog::getSaveFileName(parent_, title, QString(), filter);
}

QString WidgetDialogs::existingDirectory(const QString &title) {
    return QFileDialog::getExistingDirectory(parent_, title);
}

QColor WidgetDialogs::color(const QColor &initial, const QString &title) {
    return QColorDialog::getColor(initial, parent_, title, QColorDialog::ShowAlphaChannel);
}

QString WidgetDialogs::text(const QString &title, const QString &label, const QString &initial, bool *ok) {
    return QInputDialog::getText(parent_, title, label, QLineEdit::Normal, initial, ok);
}

void BatchDialogs::message(const QString &title, const QString &text, Icon) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
}

bool BatchDialogs::question(const QString &title, const QString &text) {
    std::fprintf(stderr, "%s: %s -> No\n", qPrintable(title), qPrintable(text));
    return false;
}
