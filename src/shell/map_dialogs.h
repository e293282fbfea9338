#pragma once
// The two "Map settings" dialogs: the map settings record, and the map export request.
#include "map/map_settings.h"

#include <cstdint>

class MVO3setups;
class QWidget;
class UserDialogs;

// Built on the record, not yet shown; the caller runs exec() and deletes it.
MVO3setups *build_map_settings_dialog(UserDialogs *dialogs, MapSettings &record, QWidget *parent = nullptr);
MVO3setups *build_map_export_dialog(UserDialogs *dialogs, MapExportRequest &request, QWidget *parent = nullptr);

// Modal runs; true when OK copied the edits back (light values recomputed for the settings).
bool run_map_settings_dialog(UserDialogs *dialogs, MapSettings &record, QWidget *parent = nullptr);
bool run_map_export_dialog(UserDialogs *dialogs, MapExportRequest &request, QWidget *parent = nullptr);
