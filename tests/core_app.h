#pragma once
// One QCoreApplication for a headless test program, made on first use: the STRONG thread's
// signals reach the planner as queued events.
#include <QCoreApplication>

inline void ensure_core_app() {
    static int argc = 1;
    static char name[] = "montavio-test";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}
