// Saving through a temporary file: a save that fails at any point leaves the old file as it was
// and nothing else in its folder.
#include "common/save_file.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// An unopenable file yields a marker text, so a target that has vanished can't compare equal to an
// empty one.
QByteArray contents(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Hidden names are listed too, so a leftover temporary file shows up even if its name starts with
// a dot.
QStringList files_in(const QString &dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden); }

TEST(SaveFile, FailedWritesKeepTheOldFileAndLeaveNoTemporaryFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath("network.mvo");
    const QByteArray old(100000, 'o');
    ASSERT_TRUE(montavio::saveBytesAtomically(target, old));
    ASSERT_EQ(contents(target), old);

    struct Case {
        const char *what;
        std::function<bool(QIODevice &)> write;
    };
    // The writers fail after 5000 bytes, after none, and after 3 << 20 = 3145728 bytes, which is
    // more than the old file's 100000.
    const std::vector<Case> cases = {
        {"writer gives up midway", [](QIODevice &d) { d.write(QByteArray(5000, 'n')); return false; }},
        {"writer gives up at once", [](QIODevice &) { return false; }},
        {"large write, then gives up", [](QIODevice &d) { d.write(QByteArray(3 << 20, 'n')); return false; }},
    };
    for (const Case &c : cases) {
        QString error;
        EXPECT_FALSE(montavio::saveFileAtomically(target, c.write, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        EXPECT_EQ(contents(target), old) << c.what;
        // All cases share one folder, so a file left behind by one of them also fails the cases
        // after it.
        EXPECT_EQ(files_in(dir.path()), QStringList{"network.mvo"}) << c.what;
    }

    // a complete save replaces the file
    const QByteArray fresh(1234, 'f');
    QString error;
    EXPECT_TRUE(montavio::saveBytesAtomically(target, fresh, &error)) << error.toStdString();
    // The new content is shorter than the old, 1234 bytes against 100000, so a tail of the old
    // file left in place would show here.
    EXPECT_EQ(contents(target), fresh);
    EXPECT_EQ(files_in(dir.path()), QStringList{"network.mvo"});
}

TEST(SaveFile, MissingFolderOrNameIsReported) {
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(montavio::saveBytesAtomically(dir.filePath("no/such/folder/x.png"), "x", &error));
    EXPECT_TRUE(error.contains("does not exist")) << error.toStdString();
    // A refused save must not create the missing parent folders on its way.
    EXPECT_FALSE(QDir(dir.filePath("no")).exists());
    EXPECT_FALSE(montavio::saveBytesAtomically(QString(), "x", &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
