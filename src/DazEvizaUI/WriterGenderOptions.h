// The options of the writer-gender picker: "Not set" (no gender) first, then each gender.
// A ComboBox over an optional gender takes "value" as its value role: "" is no gender, else the
// gender's wire value.
//
//   ComboBox { model: WriterGenderOptions {}; textRole: "text"; valueRole: "value"
//              currentIndex: model.indexOfValue(settings.writerGender)
//              onActivated: settings.writerGender = currentValue }
#pragma once

#include "DazEvizaCore/Generated/CorrectionEnumerations.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace dz {

class WriterGenderOptions : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
public:
    enum Role { TextRole = Qt::UserRole + 1, ValueRole };

    explicit WriterGenderOptions(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // The gender of a row; none for "Not set" and rows out of range.
    [[nodiscard]] static std::optional<WriterGender> genderAt(int row);
    // The row of a gender (0 for none).
    [[nodiscard]] static int rowOf(std::optional<WriterGender> gender);
    // The same through the value role: "" and unknown values are "Not set".
    Q_INVOKABLE int indexOfValue(const QString &value) const;
};

} // namespace dz
