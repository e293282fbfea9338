#pragma once
// The "Climb Analyse settings" dialog on the climb analysis settings record.
#include "climbs/climb_settings.h"

class MVO3setups;
class QWidget;
class UserDialogs;

// Built on the record, not yet shown; the caller runs exec() and deletes it.
MVO3setups *build_climb_settings_dialog(UserDialogs *dialogs, ClimbSettings &record,
                                        QWidget *parent = nullptr);
// Modal run; true when OK copied the edits back.
bool run_climb_settings_dialog(UserDialogs *dialogs, ClimbSettings &record, QWidget *parent = nullptr);
