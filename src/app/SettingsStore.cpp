#include "app/SettingsStore.h"

#include "app/ErrorBox.h"

#include <QFileInfo>
#include <QSettings>

#include <optional>

// Everything the window keeps lies below the settings key; this file is that key.
TSettingsStore::TSettingsStore() {
#if defined(Q_OS_WIN)
    settings =
        std::make_unique<QSettings>("HKEY_CURRENT_USER\\" + SETTINGS_KEY, QSettings::NativeFormat);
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
    if (path != SETTINGS_KEY && !path.startsWith(SETTINGS_KEY + '\\'))
        return std::nullopt;
    return path.mid(SETTINGS_KEY.size() + 1).replace('\\', '/');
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
    const QString group = GroupOf(openKey.isEmpty() ? SETTINGS_KEY : openKey).value_or(QString());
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
