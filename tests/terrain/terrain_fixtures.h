#pragma once
// The application object that fonts and pixmaps need, and the demo region.
#include <QApplication>

inline void ensure_app() {
    static int argc = 1;
    static char name[] = "test_terrain";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
}

inline QString demo_hgt() { return QStringLiteral(MONTAVIO_DATA "/hgt"); }
inline QString demo_mvo() { return QStringLiteral(MONTAVIO_DATA "/demo/andorra.mvo"); }
