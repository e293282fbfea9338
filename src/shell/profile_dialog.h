#pragma once
// The dialog "Profil settings": the look and ranges of the profile diagram, edited through
// the settings dialog framework.
#include "profile/plot_settings.h"

class MVO3setups;
class QWidget;
class UserDialogs;

// Built on the record, not yet shown; the caller runs exec() and deletes it.
MVO3setups *build_profil_settings_dialog(UserDialogs *dialogs, PlotSettings &record, QWidget *parent = nullptr);
// Modal run; true when OK copied the edits back.
bool run_profil_settings_dialog(UserDialogs *dialogs, PlotSettings &record, QWidget *parent = nullptr);
