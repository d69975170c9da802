// What every pasteboard and every keyboard layout must do, as test classes that take a backend
// factory (see LoginItemServiceContract.h for the shape). A backend that cannot reach the
// desktop's pasteboard may fail every write, but then it holds nothing.
#pragma once

#include "Platform/KeyboardLayout.h"
#include "Platform/Pasteboard.h"

#include <QObject>

#include <functional>
#include <memory>

namespace dz::test {

class PasteboardContract : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<std::unique_ptr<Pasteboard>()>;
    explicit PasteboardContract(Factory factory);

private Q_SLOTS:
    void writtenItemsReadBack();
    void everyWriteMovesTheChangeCountOn();
    void emptyListEmptiesThePasteboard();

private:
    Factory m_factory;
};

class KeyboardLayoutContract : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<std::unique_ptr<KeyboardLayout>()>;
    explicit KeyboardLayoutContract(Factory factory);

private Q_SLOTS:
    void unknownInputSourceTypesNothing();
    void noKeyTypesAControlCharacter();

private:
    Factory m_factory;
};

} // namespace dz::test
