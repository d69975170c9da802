/*
 * Presents the generated gender table as a flat list with one extra row in front for no gender.
 * Row 0 is that extra row and row n stands for table entry n - 1, a shift that the lookups in both
 * directions must share.
 */
#include "DazEvizaUI/WriterGenderOptions.h"

#include "DazEvizaCore/Models/DisplayTitles.h"

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {
constexpr auto &genders = StringEnum<WriterGender>::cases;
}

WriterGenderOptions::WriterGenderOptions(QObject *parent) : QAbstractListModel(parent) {}

// The extra 1 is the "Not set" row. A valid parent gets 0 because the rows of a flat list have no
// children.
int WriterGenderOptions::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(genders.size()) + 1;
}

std::optional<WriterGender> WriterGenderOptions::genderAt(int row) {
    if (row < 1 || row > static_cast<int>(genders.size())) {
        return std::nullopt;
    }
    return genders[static_cast<std::size_t>(row - 1)].value;
}

int WriterGenderOptions::rowOf(std::optional<WriterGender> gender) {
    // An empty gender ends the loop before its first pass, so it is never dereferenced and falls
    // through to row 0.
    for (std::size_t i = 0; gender && i < genders.size(); ++i) {
        if (genders[i].value == *gender) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

int WriterGenderOptions::indexOfValue(const QString &value) const {
    for (std::size_t i = 0; i < genders.size(); ++i) {
        if (value == genders[i].rawValue) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

QVariant WriterGenderOptions::data(const QModelIndex &index, int role) const {
    // genderAt gives no gender for rows past the end too, so without this check they would read as
    // "Not set".
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const auto gender = genderAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TextRole:
        return gender ? title(*gender) : writerGenderNotSetTitle();
    case ValueRole:
        return gender ? QString(genders[static_cast<std::size_t>(index.row() - 1)].rawValue) : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> WriterGenderOptions::roleNames() const {
    return {{TextRole, "text"}, {ValueRole, "value"}};
}

} // namespace dz
