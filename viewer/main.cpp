// KorvelViewer: one window per process; every start makes a new one.
#include <QApplication>

#include <string>
#include <vector>

#include "movieplaycontrol/model/temp_mv.h"
#include "platform/forms/messagebox.h"
#include "platform/forms/translations.h"
#include "platform/kernel/folders.h"
#include "viewer/frmmain.h"

int main(int argc, char** argv)
{
    // The arguments as the process got them, before Qt takes its own options out of argv.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    QApplication application(argc, argv);
    // Qt's own dialogs and buttons speak the user's language, as the program does.
    ql::forms::installQtTranslations();
    // What a killed viewer (or any killed user of the movie objects) left in the temp folder.
    ql::model::removeAbandonedTemporaryMvFiles(ql::tempFolder());
    ql::forms::ScopedQtMessageBoxes boxes;
    int status = 0;
    {
        ql::viewer::frmMain window(ql::viewer::processEnvironment());
        window.Load(arguments);
        if (window.showAsStarted())
            status = application.exec();
    }
    return status;
}
