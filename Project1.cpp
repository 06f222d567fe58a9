// The program's start: the application's title, the main window (whose
// creation sets the ticker and loads the settings), the About window
// hidden, then the main window shown and the event loop.
#include <filesystem>

#include "Application.h"
#include "Unit1.h"
#include "Unit2.h"
#include "settings.h"

int main(int argc, char** argv) {
    velmora::Application application(argc, argv);
    std::filesystem::path settingsFile;
    try {
        settingsFile = velmora::settingsPath();
    } catch (const velmora::SettingsError& e) {
        velmora::Application::showError(QString::fromUtf8(e.what()));
        return 1;
    }
    TForm1 Form1(settingsFile);
    TForm2 Form2(&Form1);
    Form1.setAboutWindow(&Form2);
    Form1.show();
    return velmora::Application::exec();
}
