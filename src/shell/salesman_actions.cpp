// The main window's travelling-salesman driver.
#include "shell/mainwindow.h"

void MainWindow::salesman(KOO *, KOO *) { not_available("Travelling salesman"); }
