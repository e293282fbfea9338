#pragma once
// The "STRONG options" dialog on the three STRONG settings records (m, s, c in the record).
#include <cstdint>

class MVO3setups;
class QWidget;
class UserDialogs;

// Built on the 144-byte record, not yet shown; the caller runs exec() and deletes it.
MVO3setups *build_strong_settings_dialog(UserDialogs *dialogs, std::uint8_t *records, QWidget *parent = nullptr);
// Modal run; true when OK copied the edits back.
bool run_strong_settings_dialog(UserDialogs *dialogs, std::uint8_t *records, QWidget *parent = nullptr);
