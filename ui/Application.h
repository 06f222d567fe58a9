// The application object: its title, and the error box that shows any
// error escaping an event handler before the program goes on.
#pragma once

#include <QApplication>
#include <functional>

namespace velmora {

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    // "Преобразователь текста для WML.": the task bar's name for the
    // program and the caption of its error boxes.
    static QString title();

    // Shows `message` in the error box: a full stop appended when it has
    // none, the title as the caption, the error icon, one OK button.
    static void showError(const QString& message);

    // Replaces the box, for tests: the presenter gets the caption and the
    // finished message. An empty function restores the box.
    using ErrorPresenter = std::function<void(const QString& caption, const QString& message)>;
    static void setErrorPresenter(ErrorPresenter presenter);

    bool notify(QObject* receiver, QEvent* event) override;
};

// Runs an event handler; an error it raises goes to the error box, so
// that no exception crosses the toolkit's frames.
template <class Handler>
void runHandler(Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        Application::showError(QString::fromLocal8Bit(e.what()));
    }
}

}  // namespace velmora
