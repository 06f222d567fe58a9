// The application object: its name and icon, its title, and the error box that shows any
// error escaping an event handler before the program goes on.
#pragma once

#include <QApplication>
#include <functional>
#include <memory>

class QIcon;
class QMessageBox;

namespace velmora {

class Application : public QApplication {
    Q_OBJECT
public:
    // Names the application "velmora" (its X window class and desktop
    // entry) and gives every window the program's icon.
    Application(int& argc, char** argv);

    // The program's icon, rendered at 16 to 256 pixels from data/velmora.svg
    // and built in as a resource, so it needs no image plugin.
    static QIcon icon();

    // "Преобразователь текста для WML.": the caption of the program's
    // error boxes.
    static QString title();

    // Shows `message` in the error box: a full stop appended when it has
    // none, the title as the caption, the error icon, one OK button.
    static void showError(const QString& message);

    // The error box, not shown yet: `message`, the error icon and one OK
    // button, at least captionRoom(caption) wide, so that its title bar
    // shows the whole caption however short the message.
    static std::unique_ptr<QMessageBox> errorBox(const QString& caption, const QString& message);

    // The width a window needs for `caption` to show whole in its title
    // bar: the caption in the title bar's font, with the icon and the
    // minimise, maximise and close boxes beside it.
    static int captionRoom(const QString& caption);

    // Replaces the box, for tests: the presenter gets the caption and the
    // finished message. An empty function restores the box.
    using ErrorPresenter = std::function<void(const QString& caption, const QString& message)>;
    static void setErrorPresenter(ErrorPresenter presenter);

    bool notify(QObject* receiver, QEvent* event) override;
};

// Runs an event handler; an error it raises goes to the error box, so
// that no exception crosses the toolkit's frames. The program's error
// messages are UTF-8 on every platform (a Cyrillic path in them included),
// never the Windows ANSI code page.
template <class Handler>
void runHandler(Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        Application::showError(QString::fromUtf8(e.what()));
    }
}

}  // namespace velmora
