#pragma once
// The batch's own settings record, kept in "webdata.stg" beside the settings file: the batch
// base folder, the converter and the program started for self-invocation. Three fixed text
// fields of 260 bytes (local 8-bit text, zero-terminated), stored raw like the settings file.
// Qt Core.
#include <QString>

#include <array>
#include <cstdint>

struct BatchSettings {
    static constexpr int kFieldSize = 260;
    static constexpr int kRecordSize = 3 * kFieldSize;
    std::array<std::uint8_t, kRecordSize> bytes{};

    QString baseFolder() const { return field(0); }
    QString converter() const { return field(1); }
    QString program() const { return field(2); }
    // False (field unchanged) when the text does not fit.
    bool setBaseFolder(const QString &v) { return setField(0, v); }
    bool setConverter(const QString &v) { return setField(1, v); }
    bool setProgram(const QString &v) { return setField(2, v); }

private:
    QString field(int i) const;
    bool setField(int i, const QString &v);
};

// "webdata.stg" in the folder of the given settings file.
QString batch_settings_path(const QString &settingsFile);
// A missing file leaves the record empty (every value then has its default); a short one
// fills what it holds. False when an existing file cannot be read.
bool load_batch_settings(BatchSettings &s, const QString &path);
bool save_batch_settings(const BatchSettings &s, const QString &path, QString *error = nullptr);

// The values in use: an empty converter is looked up (osmconvert on the search path or in
// pbf-Data), an empty program is the running one.
QString effective_program(const BatchSettings &s);
