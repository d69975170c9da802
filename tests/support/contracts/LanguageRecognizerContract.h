// What every language recognizer must answer, as one test class that takes a backend factory
// (derive from it and pass the factory; see LoginItemServiceContract.h for the shape).
#pragma once

#include "Platform/LanguageRecognizer.h"

#include <QObject>

#include <functional>
#include <memory>

namespace dz::test {

class LanguageRecognizerContract : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<std::shared_ptr<LanguageRecognizer>()>;
    explicit LanguageRecognizerContract(Factory factory);

private Q_SLOTS:
    void dominantLanguage_data();
    void dominantLanguage();
    void sameAnswersFromManyThreads();

private:
    Factory m_factory;
};

} // namespace dz::test
