#include "ui/print.h"

#include <QPushButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintEngine>
#include <QThread>

#include <system_error>
#include <thread>

#include "mailbox/mailbox.h"
#include "mime/mime.h"
#include "platform/file_stream.h"
#include "platform/message_box.h"
#include "platform/printer_profile.h"
#include "platform/resource_ids.h"
#include "ui/main_window.h"
#include "ui/qt_window_system.h"

PrinterData printer_data;

namespace {

constexpr int lines_per_page = 57;
constexpr int line_heights_per_page = 66;
constexpr int piece_buffer = 256;  // lines of more than 255 characters print as several
constexpr int tab_stop = 8;

// The job options that the Properties of Qt's print dialog set (pages per
// sheet, banners, ...) travel in this property of Qt's CUPS print engine.
constexpr auto cups_options_key = QPrintEngine::PrintEnginePropertyKey(0xfe00);

std::thread print_worker;
PrintDialogRunner dialog_runner;
PrintLineHook line_hook;

// Boxes and the beep belong to the main thread; the print thread posts them.
void on_main_thread(std::function<void()> work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread())
        work();
    else
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

void report(StringId id, std::optional<std::string> argument = std::nullopt)
{
    on_main_thread([id, argument] { show_message(id, MB_OK | MB_ERROR, argument ? argument->c_str() : nullptr); });
}

void beep()
{
    on_main_thread([] { window_system().beep(); });
}

JobProperties job_properties_of(QPrinter& printer)
{
    JobProperties p;
    p.chosen = true;
    p.printer_name = printer.printerName();
    p.output_file = printer.outputFileName();
    p.page_layout = printer.pageLayout();
    p.copies = printer.copyCount();
    p.collate = printer.collateCopies();
    p.duplex = printer.duplex();
    p.color = printer.colorMode();
    if (printer.outputFormat() == QPrinter::NativeFormat)
        p.cups_options = printer.printEngine()->property(cups_options_key);
    return p;
}

// After the printer is named: naming it takes its defaults.
void apply_job_properties(QPrinter& printer, const JobProperties& p)
{
    if (!p.chosen)
        return;
    printer.setOutputFileName(p.output_file);
    printer.setPageLayout(p.page_layout);
    printer.setCopyCount(p.copies);
    printer.setCollateCopies(p.collate);
    printer.setDuplex(p.duplex);
    printer.setColorMode(p.color);
    if (p.cups_options.isValid() && printer.outputFormat() == QPrinter::NativeFormat)
        printer.printEngine()->setProperty(cups_options_key, p.cups_options);
}

int run_print_dialog(QPrinter& printer)
{
    if (dialog_runner)
        return dialog_runner(printer);
    QPrintDialog dialog(&printer, main_window.main_client);
    dialog.setWindowTitle(QStringLiteral("Printer Setup"));
    // Every job prints the whole message: no page ranges to choose.
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize |
                      QAbstractPrintDialog::PrintCollateCopies);
    // The dialog sets up the jobs to come; it prints nothing itself.
    if (auto* buttons = dialog.findChild<QDialogButtonBox*>())
        if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok))
            ok->setText(QStringLiteral("OK"));
    const ModalScope open;
    return dialog.exec();
}

void release_printer_data()
{
    printer_data.print_queue_name.reset();
    printer_data.print_driver_name.reset();
    printer_data.job_properties.reset();
    printer_data.printer_name.clear();
}

// The printer picked in the dialog in place of the default one takes over
// the queue and the driver.
void take_chosen_printer(const JobProperties& chosen)
{
    const std::string name = chosen.printer_name.toStdString();
    if (name.empty() || name == printer_data.print_queue_name)
        return;
    std::string driver;
    std::string queue;
    parse_printer_description(system_profile().profile_string("PM_SPOOLER_PRINTER", name), driver, queue);
    printer_data.printer_name = name;
    printer_data.print_queue_name = queue.empty() ? name : queue;
    printer_data.print_driver_name = driver;
}

struct PrintJob {
    std::string queue;
    JobProperties properties;
};

PrintJob job_of_printer_data()
{
    std::lock_guard guard(printer_data.lock);
    PrintJob job;
    job.queue = printer_data.print_queue_name.value_or("");
    if (printer_data.job_properties)
        job.properties = *printer_data.job_properties;
    return job;
}

// The line with its tabs turned into spaces to the next stop of eight
// columns, as a terminal shows mail.
QString expand_tabs(const QString& line)
{
    if (!line.contains(QLatin1Char('\t')))
        return line;
    QString out;
    for (QChar c : line) {
        if (c == QLatin1Char('\t'))
            out += QString(tab_stop - out.size() % tab_stop, QLatin1Char(' '));
        else
            out += c;
    }
    return out;
}

// A fixed-pitch font of family whose lines fit one line height, so that
// columns line up on paper as in the view.
QFont fitted_font(const QString& family, qreal line_height, QPaintDevice* device)
{
    QFont font(family);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    int pixels = std::max(1, static_cast<int>(line_height));
    font.setPixelSize(pixels);
    const qreal height = QFontMetricsF(font, device).height();
    if (height > line_height) {
        pixels = std::max(1, static_cast<int>(pixels * line_height / height));
        font.setPixelSize(pixels);
        while (pixels > 1 && QFontMetricsF(font, device).height() > line_height)
            font.setPixelSize(--pixels);
    }
    return font;
}

}  // namespace

int setup_printer(bool show_dialog)
{
    std::unique_lock guard(printer_data.lock);
    if (!show_dialog && printer_data.job_properties)
        return 0;
    release_printer_data();
    DefaultPrinter found;
    read_default_printer(found);
    if (found.queue_name.empty()) {
        guard.unlock();
        if (show_dialog)
            report(STR_NO_PRINTER_TO_SET_UP);
        else if (found.printer_name.empty())
            report(STR_NOTHING_PRINTED_NO_PRINTER);
        else
            report(STR_NOTHING_PRINTED_NO_QUEUE, found.printer_name);
        return -1;
    }
    printer_data.printer_name = found.printer_name;
    printer_data.print_driver_name = found.driver_name;
    printer_data.print_queue_name = found.queue_name;
    if (!show_dialog) {
        printer_data.job_properties = std::make_unique<JobProperties>();
        return 0;
    }
    guard.unlock();  // not held while the user chooses

    QPrinter printer(QPrinter::HighResolution);
    printer.setPrinterName(QString::fromStdString(found.queue_name));
    auto properties = std::make_unique<JobProperties>();
    if (run_print_dialog(printer) == QDialog::Accepted)
        *properties = job_properties_of(printer);

    guard.lock();
    take_chosen_printer(*properties);
    printer_data.job_properties = std::move(properties);
    return 0;
}

int print_lines(QPrinter& printer, FileStream& text, long amount, const QString& family)
{
    QPainter painter;
    if (!painter.begin(&printer))
        return -1;
    // The page and line heights in hundredths of an inch, as the old device
    // reported them, then in the printer's own units for drawing.
    const int dpi = printer.logicalDpiY();
    const long page_height = static_cast<long>(printer.height()) * 100 / dpi;
    const long line_height = page_height / line_heights_per_page;
    const qreal step = static_cast<qreal>(line_height) * dpi / 100;
    const QFont font = fitted_font(family, step, &printer);
    painter.setFont(font);
    // Line k of a page stands in the k-th band of one line height from the
    // top, so that the first line prints whole.
    const qreal descent = QFontMetricsF(font, &printer).descent();

    int page = 0;
    int line = 0;
    bool ok = true;
    // A line longer than 255 characters prints as several, cut between
    // characters, not between bytes.
    std::string bytes;
    auto print_line = [&](QStringView row) {
        if (row.startsWith(QLatin1Char('\f')) || line >= lines_per_page) {
            ok = printer.newPage() && ok;
            ++page;
            line = 0;
            if (row.startsWith(QLatin1Char('\f')))
                row = row.mid(1);
        }
        if (line_hook)
            line_hook(page, line);
        const QString shown = expand_tabs(row.toString());
        if (!shown.isEmpty())
            painter.drawText(QPointF(0, (line + 1) * step - descent), shown);
        ++line;
    };
    char piece[piece_buffer];
    while (ok && amount > 0) {
        size_t length = text.get_piece(piece, piece_buffer);
        if (length == 0)
            break;
        amount -= static_cast<long>(length);
        const bool ends = piece[length - 1] == '\n';
        bytes.append(piece, ends ? length - 1 : length);
        if (!ends && amount > 0)
            continue;
        const QString whole = decode_mail_text(bytes);
        bytes.clear();
        qsizetype at = 0;
        do {
            qsizetype n = std::min<qsizetype>(whole.size() - at, piece_buffer - 1);
            if (n > 0 && at + n < whole.size() && whole[at + n - 1].isHighSurrogate())
                --n;  // a character in two halves stays whole
            print_line(QStringView(whole).mid(at, n));
            at += n;
        } while (ok && at < whole.size());
    }
    if (!painter.end())
        ok = false;
    return ok ? 0 : -1;
}

void print_thread(int number, const QString& family)
{
    struct ClearPrinting {
        ~ClearPrinting() { printer_data.printing = false; }
    } clear_printing;

    std::unique_ptr<FileStream> copy = FileStream::open_temporary();
    if (!copy) {
        beep();
        return;
    }
    // The only step on the working copy, one unit under its lock; a message
    // that cannot be copied whole is not printed.
    if (copy_message(number, *copy, false) != 0 || copy->flush() != 0) {
        beep();
        return;
    }
    // What is printed is what the view shows: the text decoded.
    std::string stored(static_cast<size_t>(std::max(copy->tell(), 0L)), '\0');
    copy->rewind();
    size_t got = 0;
    for (size_t n; got < stored.size() && (n = copy->read(stored.data() + got, stored.size() - got)) > 0;)
        got += n;
    if (got != stored.size()) {
        beep();
        return;
    }
    const std::string shown = shown_message_text(stored);
    copy = FileStream::open_temporary();
    if (!copy || copy->write(shown.data(), shown.size()) != shown.size() || copy->flush() != 0) {
        beep();
        return;
    }
    const long amount = static_cast<long>(shown.size());
    copy->rewind();
    on_main_thread([number] { show_read_mark(number); });

    if (setup_printer(false) != 0)
        return;
    const PrintJob job = job_of_printer_data();
    QPrinter printer(QPrinter::HighResolution);
    const QString queue = QString::fromStdString(job.queue);
    printer.setPrinterName(queue);
    apply_job_properties(printer, job.properties);
    printer.setDocName(QString::fromStdString(load_string(STR_KESH_MAIL)));

    // Qt keeps its default printer when it does not know the one named: the
    // job would go to another printer. It hands the spooler the job only as
    // the painter ends, so the spooler's answer is its last one.
    const bool native = printer.outputFormat() == QPrinter::NativeFormat;
    const bool known = printer.isValid() && (!native || printer.printerName() == queue);
    int printed = known ? print_lines(printer, *copy, amount, family) : -1;
    if (printed == 0 && native && last_spooler_result() != 0)
        printed = -1;
    if (printed != 0)
        report(STR_NOTHING_PRINTED_REFUSED, job.queue);
}

void print_command()
{
    if (printer_data.printing) {
        show_message(STR_CURRENTLY_PRINTING, MB_OK | MB_INFORMATION);
        return;
    }
    printer_data.printing = true;
    wait_for_print_job();  // the last job is over; its thread is ending
    // The thread reads the working copy, which only this thread may write.
    if (mailbox_state.working_copy.pending())
        mailbox_state.working_copy.finish();
    const int number = mailbox_state.current_message;
    try {
        print_worker = std::thread(print_thread, number, main_window.text_font.family());
    } catch (const std::system_error&) {
        printer_data.printing = false;
        window_system().beep();
    }
}

void printer_setup_command()
{
    {
        std::lock_guard guard(printer_data.lock);
        printer_data.print_queue_name.reset();
        printer_data.print_driver_name.reset();
    }
    setup_printer(true);
}

void wait_for_print_job()
{
    if (print_worker.joinable())
        print_worker.join();
}

void reset_printer_data()
{
    wait_for_print_job();
    std::lock_guard guard(printer_data.lock);
    release_printer_data();
    printer_data.printing = false;
}

void set_print_dialog_runner(PrintDialogRunner runner)
{
    dialog_runner = std::move(runner);
}

void set_print_line_hook(PrintLineHook hook)
{
    line_hook = std::move(hook);
}
