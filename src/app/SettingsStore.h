#pragma once
// Where the window keeps its settings. Keys are paths such as "Software\Brevant\Quillmor";
// values are strings. On Windows the store is the registry below HKEY_CURRENT_USER; elsewhere
// an INI file in the user's configuration folder (XDG_CONFIG_HOME), whose top level stands for
// the settings key.

#include "session/WindowSession.h"

#include <QString>

#include <memory>

class QSettings;

// quillmor::SETTINGS_KEY as Qt spells it.
inline const QString SETTINGS_KEY_TEXT = QString::fromUtf8(quillmor::SETTINGS_KEY);

class TSettingsStore {
public:
    TSettingsStore();
    // Writes out what was written. A failure here goes unreported; WriteString reports its own.
    ~TSettingsStore();
    TSettingsStore(const TSettingsStore &) = delete;
    TSettingsStore &operator=(const TSettingsStore &) = delete;

    // Whether `key` exists, counted from the open key (from the root when none is open).
    [[nodiscard]] bool KeyExists(const QString &key) const;
    // Makes `key` (counted as for KeyExists) the open key, creating it when `create` is set.
    // False when it does not exist and may not be created.
    bool OpenKey(const QString &key, bool create);
    // The string value `name` of the open key; empty when missing. A value of another type
    // raises "Invalid data type for '<name>'".
    [[nodiscard]] QString ReadString(const QString &name) const;
    // Stores a string value in the open key; raises "Failed to set data for '<name>'" when the
    // store cannot be written.
    void WriteString(const QString &name, const QString &value);

private:
    [[nodiscard]] QString Path(const QString &key) const;
    [[nodiscard]] QString ValuePath(const QString &name) const;

    std::unique_ptr<QSettings> settings;
    QString openKey; // "" for none; otherwise a path below HKEY_CURRENT_USER
};

// Where the window keeps the column map of the roles chosen in its Columns dialog: beside the
// INI file (Quillmor.columns), or on Windows in the user's application data.
[[nodiscard]] QString ColumnMapFile();

// The store as the window's session reads and writes it, its errors as results.
class TWindowSettings : public quillmor::t_WindowSettings {
public:
    [[nodiscard]] bool Read(const std::string &key, const std::string &name,
                            std::optional<std::string> &value, std::string &error) override;
    [[nodiscard]] bool Write(const std::string &key, const std::string &name,
                             const std::string &value, std::string &error) override;
};
