#pragma once
// The dialog "Traffic Restriction - Penalties": the three penalty rows of the routing modes,
// edited through the settings dialog framework.
#include <memory>

class MVO3setups;
class QWidget;
class UserDialogs;
struct Settings;

// The dialog bound to the settings' penalty record, ready for exec().
std::unique_ptr<MVO3setups> make_penalty_dialog(QWidget *parent, UserDialogs *dialogs, Settings &settings);
// Runs it modally; true when closed with OK.
bool TrafficRestriction_settings(QWidget *parent, UserDialogs *dialogs, Settings &settings);
