// The program's icons, which dialogs name, are the main window's Qt resource.

#include <QFile>
#include <QIcon>

#include "ui/dialog_builder.h"

// The resource lives in a static library, whose unreferenced objects the
// linker would drop; naming its initialiser keeps it. Q_INIT_RESOURCE must
// stand outside any namespace. A dialog may come before the main window.
static void load_icon_resource()
{
    Q_INIT_RESOURCE(main_window);
}

QIcon program_icon(const std::string& name)
{
    static const bool loaded = (load_icon_resource(), true);
    (void)loaded;
    const QString path = QStringLiteral(":/main_window/%1.xpm").arg(QString::fromStdString(name));
    return QFile::exists(path) ? QIcon(path) : QIcon();
}
