#pragma once
// The main window as the window tests start it: a settings file of its own in a fresh
// temporary folder (so no earlier run leaks in) and scripted answers to every question.
#include "qt_app.h"

#include "elevation/height_server.h"
#include "shell/mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ensure_app();
        ASSERT_TRUE(dir.isValid());
        window = std::make_unique<MainWindow>(nullptr, dir.filePath("settings.stg"));
        window->setDialogs(&dialogs);
    }
    void TearDown() override { window.reset(); }

    // The Andorra demo region on a window large enough for clicks well apart, its heights
    // from the SRTM3 tiles beside it. A failed load returns from here only: callers check
    // HasFatalFailure() before going on.
    void openDemoRegion() {
        window->resize(1280, 960);
        QApplication::processEvents();
        const QString hgt = QString(MONTAVIO_DATA) + "/hgt";
        window->settings.setFolder(0, hgt);
        window->settings.setHeightResolution(0);
        window->heightServer->setSource(HeightResolution::SRTM3, hgt);
        ASSERT_TRUE(window->load_mvo_into_window(QString(MONTAVIO_DATA) + "/demo/andorra.mvo"));
    }

    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> window;
};

// The window with the demo region open from the start.
class DemoRegionTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (!HasFatalFailure())
            openDemoRegion();
    }
};

// Lets the window handle events until the condition holds; false when the time ran out (two
// minutes by default: a loaded machine stretches a STRONG calculation far beyond its usual second).
template <class Condition> bool wait_until(Condition done, int timeoutMs = 120000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QTest::qWait(2);
    }
    return true;
}
