#include "ui/dialog_about.h"

#include "platform/resource_ids.h"
#include "platform/window_system.h"
#include "ui/dialog_builder.h"
#include "ui/main_window.h"

int run_about_dialog(QWidget* owner)
{
    std::unique_ptr<TemplateDialog> dialog = build_dialog(DLG_ABOUT, owner);
    if (!dialog)
        return 1;
    // Escape and the close button end it as Ok does.
    dialog->set_command_handler([d = dialog.get()](int id) {
        if (id == DID_OK || id == DID_CANCEL)
            d->done(1);
    });
    const ModalScope open;
    return dialog->exec();
}
