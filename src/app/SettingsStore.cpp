#include "app/SettingsStore.h"

#include "app/ErrorBox.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <optional>

// Everything the window keeps lies below the settings key; this file is that key.
TSettingsStore::TSettingsStore() {
#if defined(Q_OS_WIN)
    settings = std::make_unique<QSettings>("HKEY_CURRENT_USER\\" + SETTINGS_KEY_TEXT,
                                           QSettings::NativeFormat);
#else
    settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                           QStringLiteral("Brevant"), QStringLiteral("Quillmor"));
#endif
}

TSettingsStore::~TSettingsStore() {
    settings->sync();
}

QString TSettingsStore::Path(const QString &key) const {
    if (key.startsWith('\\'))
        return key.mid(1);
    return openKey.isEmpty() ? key : openKey + '\\' + key;
}

// The QSettings group of a key path: the settings key is the top level, keys below it groups;
// none for a key outside the settings key.
static std::optional<QString> GroupOf(const QString &path) {
    if (path != SETTINGS_KEY_TEXT && !path.startsWith(SETTINGS_KEY_TEXT + '\\'))
        return std::nullopt;
    return path.mid(SETTINGS_KEY_TEXT.size() + 1).replace('\\', '/');
}

QString ColumnMapFile() {
#if defined(Q_OS_WIN)
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/Quillmor.columns");
#else
    const QSettings ini(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Brevant"),
                        QStringLiteral("Quillmor"));
    return QFileInfo(ini.fileName()).absolutePath() + QStringLiteral("/Quillmor.columns");
#endif
}

bool TSettingsStore::KeyExists(const QString &key) const {
    const std::optional<QString> group = GroupOf(Path(key));
    if (!group)
        return false;
    if (group->isEmpty()) {
#if defined(Q_OS_WIN)
        return !settings->allKeys().isEmpty() || !settings->childGroups().isEmpty();
#else
        return QFileInfo::exists(settings->fileName());
#endif
    }
    settings->beginGroup(*group);
    const bool exists = !settings->childKeys().isEmpty() || !settings->childGroups().isEmpty();
    settings->endGroup();
    return exists;
}

bool TSettingsStore::OpenKey(const QString &key, bool create) {
    if (!create && !KeyExists(key))
        return false;
    const QString path = Path(key);
    if (!GroupOf(path))
        return false;
    openKey = path;
    return true;
}

QString TSettingsStore::ValuePath(const QString &name) const {
    const QString group =
        GroupOf(openKey.isEmpty() ? SETTINGS_KEY_TEXT : openKey).value_or(QString());
    return group.isEmpty() ? name : group + '/' + name;
}

QString TSettingsStore::ReadString(const QString &name) const {
    const QVariant value = settings->value(ValuePath(name));
    if (!value.isValid())
        return {};
    if (value.typeId() != QMetaType::QString)
        throw EPlatformError(QStringLiteral("Invalid data type for '%1'").arg(name));
    return value.toString();
}

void TSettingsStore::WriteString(const QString &name, const QString &value) {
    if (!settings->isWritable())
        throw EPlatformError(QStringLiteral("Failed to set data for '%1'").arg(name));
    settings->setValue(ValuePath(name), value);
    settings->sync();
    if (settings->status() != QSettings::NoError)
        throw EPlatformError(QStringLiteral("Failed to set data for '%1'").arg(name));
}

bool TWindowSettings::Read(const std::string &key, const std::string &name,
                           std::optional<std::string> &value, std::string &error) {
    value.reset();
    try {
        TSettingsStore store;
        const QString path = '\\' + QString::fromStdString(key);
        if (!store.KeyExists(path) || !store.OpenKey(path, false))
            return true;
        const QString text = store.ReadString(QString::fromStdString(name));
        if (!text.isEmpty())
            value = text.toStdString();
        return true;
    } catch (const EPlatformError &failed) {
        error = failed.Message().toStdString();
        return false;
    }
}

bool TWindowSettings::Write(const std::string &key, const std::string &name,
                            const std::string &value, std::string &error) {
    try {
        TSettingsStore store;
        store.OpenKey('\\' + QString::fromStdString(key), true);
        store.WriteString(QString::fromStdString(name), QString::fromStdString(value));
        return true;
    } catch (const EPlatformError &failed) {
        error = failed.Message().toStdString();
        return false;
    }
}
