// The program's start: the application's title, the main window (whose
// creation sets the ticker and loads the settings), the About window
// hidden, then the main window shown and the event loop.
#include <QFile>

#include "Application.h"
#include "Unit1.h"
#include "Unit2.h"
#include "settings.h"

int main(int argc, char** argv) {
    velmora::Application application(argc, argv);
    const QByteArray executable = QFile::encodeName(QCoreApplication::applicationFilePath());
    TForm1 Form1(velmora::settingsPathFor(executable.toStdString()));
    TForm2 Form2(&Form1);
    Form1.setAboutWindow(&Form2);
    Form1.show();
    return velmora::Application::exec();
}
