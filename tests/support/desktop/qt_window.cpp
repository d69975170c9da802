// A Qt Widgets window for the Linux accessibility tests (run with
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1), scripted over stdin one JSON command a line, like the GTK
// window (a QTextEdit in plain-text mode: Qt 6.4's QPlainTextEdit reports every line's characters at the
// first line's height): {"show": "view"|"entry"|"password", "text": ...} answers "ready <pid>", {"select": [start, end]}
// (UTF-16 units) answers "done", {"quit": true} answers "bye" and leaves. The clipboard, as another
// application sees it: {"copy": text} puts the text on it and answers "done"; {"clipboard": true}
// answers one JSON line {"formats": {format: data as Latin-1}} of what it holds. {"value": true} answers
// the focused field's text as one JSON line {"value": text}.
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QSocketNotifier>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("DazEviza Qt test window"));
    window.resize(640, 400);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Notes")));
    auto *view = new QTextEdit;
    auto *entry = new QLineEdit;
    entry->setPlaceholderText(QStringLiteral("Subject"));
    auto *password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    layout->addWidget(view);
    layout->addWidget(entry);
    layout->addWidget(new QLabel(QStringLiteral("Password")));
    layout->addWidget(password);
    window.show();
    QWidget *focused = view;

    auto answer = [](const QByteArray &line) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[65536];
        if (!std::fgets(buffer, sizeof buffer, stdin)) {
            QCoreApplication::quit();
            return;
        }
        const QJsonObject command = QJsonDocument::fromJson(QByteArray(buffer)).object();
        if (command.contains(QStringLiteral("show"))) {
            const QString text = command.value(QStringLiteral("text")).toString();
            const QString field = command.value(QStringLiteral("show")).toString();
            if (field == QStringLiteral("entry") || field == QStringLiteral("password")) {
                QLineEdit *line = field == QStringLiteral("entry") ? entry : password;
                line->setText(text);
                line->setCursorPosition(int(text.size()));
                focused = line;
            } else {
                view->setAcceptRichText(false);
                view->setPlainText(text);
                view->moveCursor(QTextCursor::End);
                focused = view;
            }
            window.activateWindow();
            window.raise();
            focused->setFocus();
            answer("ready " + QByteArray::number(::getpid()));
        } else if (command.contains(QStringLiteral("select"))) {
            const QJsonArray range = command.value(QStringLiteral("select")).toArray();
            const int start = range.at(0).toInt();
            const int end = range.at(1).toInt();
            if (auto *line = qobject_cast<QLineEdit *>(focused)) {
                line->setSelection(start, end - start);
            } else {
                QTextCursor cursor = view->textCursor();
                cursor.setPosition(start);
                cursor.setPosition(end, QTextCursor::KeepAnchor);
                view->setTextCursor(cursor);
            }
            answer("done");
        } else if (command.contains(QStringLiteral("copy"))) {
            QGuiApplication::clipboard()->setText(command.value(QStringLiteral("copy")).toString());
            answer("done");
        } else if (command.contains(QStringLiteral("clipboard"))) {
            QJsonObject formats;
            if (const QMimeData *data = QGuiApplication::clipboard()->mimeData()) {
                for (const QString &format : data->formats()) {
                    formats.insert(format, QString::fromLatin1(data->data(format)));
                }
            }
            answer(QJsonDocument(QJsonObject{{QStringLiteral("formats"), formats}}).toJson(QJsonDocument::Compact));
        } else if (command.contains(QStringLiteral("value"))) {
            const auto *line = qobject_cast<QLineEdit *>(focused);
            const QString text = line ? line->text() : view->toPlainText();
            answer(QJsonDocument(QJsonObject{{QStringLiteral("value"), text}}).toJson(QJsonDocument::Compact));
        } else if (command.contains(QStringLiteral("quit"))) {
            answer("bye");
            QCoreApplication::quit();
        } else {
            answer("error");
        }
    });
    return app.exec();
}
